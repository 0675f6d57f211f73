/*
 * Keeps one row of resource ids per language and picks the row for a language code. The rows are
 * constants that last as long as the module, so callers can hold plain pointers to them and tell
 * the language by a row's address.
 */
#include "viewer/LanguageResources.h"

#include <cstring>
#include <string>

#include "resources/ViewerResourceIds.h"

namespace {
using namespace viewer_ids;
constexpr uint16_t de(uint16_t id) {
    return static_cast<uint16_t>(id + kGermanOffset);
}
} // namespace

// Row order matters: chooseLanguage falls back on row 0, and viewerTexts takes the address of row
// 1 for German.
const LanguageResources kLanguages[kLanguageCount] = {
    {"_EN",
     MAIN_RESOURCES,
     EMBEDDED_POPUP,
     FULLPAGE_POPUP,
     IMAGE_INFO_DIALOG,
     PREFERENCES_DIALOG,
     FILE_DIALOG,
     HELP_TABLE,
     {STR_UNSUPPORTED_FORMAT, STR_EXPORT_TITLE, STR_OVERWRITE_QUESTION, STR_ALL_TYPES, STR_EXTENSION_ERROR,
      STR_SIMPLE_NAME, STR_NEAREST_NEIGHBOR_NAME}},
    {"_DE",
     de(MAIN_RESOURCES),
     de(EMBEDDED_POPUP),
     de(FULLPAGE_POPUP),
     de(IMAGE_INFO_DIALOG),
     de(PREFERENCES_DIALOG),
     FILE_DIALOG_GERMAN,
     de(HELP_TABLE),
     {de(STR_UNSUPPORTED_FORMAT), de(STR_EXPORT_TITLE), de(STR_OVERWRITE_QUESTION), de(STR_ALL_TYPES),
      de(STR_EXTENSION_ERROR), de(STR_SIMPLE_NAME), de(STR_NEAREST_NEIGHBOR_NAME)}},
};

uint16_t LanguageResources::resourceAt(int index) const {
    switch (index) {
    case 1:
        return embeddedPopup;
    case 2:
        return fullPagePopup;
    default:
        return mainResources;
    }
}

const LanguageResources* chooseLanguage(const char* language) {
    if (!language)
        return &kLanguages[0];
    std::string upper = language;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    // The + 1 skips the underscore, and the whole code must match: "de" becomes "DE" and finds
    // "_DE", while "de_DE" finds no row and gets English.
    for (const LanguageResources& row : kLanguages)
        if (upper == row.suffix + 1)
            return &row;
    return &kLanguages[0];
}
