// The resource ids of one language of the viewer, English first.
#pragma once

#include <cstdint>

struct LanguageResources {
    const char* suffix; // "_EN" or "_DE": the language after the '_', and part of the help file's name
    uint16_t mainResources;
    uint16_t embeddedPopup;
    uint16_t fullPagePopup;
    uint16_t imageInfoDialog;
    uint16_t preferencesDialog;
    uint16_t fileDialog;
    uint16_t helpTable;
    uint16_t strings[7]; // 713 to 719 or 1013 to 1019

    // The popup's id for a popupKind of 1 (embedded) or 2 (full page); the
    // main resources for 0.
    uint16_t resourceAt(int index) const;
};

inline constexpr int kLanguageCount = 2;
extern const LanguageResources kLanguages[kLanguageCount];

// The row of a language code as the platform names the user's language
// ("de", "en"; any case), English when the code is null or no row has it.
const LanguageResources* chooseLanguage(const char* language);
