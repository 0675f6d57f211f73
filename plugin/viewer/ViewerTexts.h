// The viewer's texts that are made while it runs (status line, messages, the
// names of the full-page starts), one row per language in the order of the
// language rows.
#pragma once

#include <string>

#include "viewer/LanguageResources.h"

// The seven texts of the module's string table, loaded at every attach, in
// the order of a language row's string ids.
enum class ResourceText : int {
    UnsupportedFormat,
    ExportTitle,
    OverwriteQuestion,
    AllTypes,
    ExtensionError,
    SimpleName,
    NearestNeighborName,
};

struct ResourceTexts {
    std::string unsupportedFormat;
    std::string exportTitle;
    std::string overwriteQuestion;
    std::string allTypes;
    std::string extensionError;
    std::string simpleName;
    std::string nearestNeighborName;

    // One row per text: its id, the field that holds it and the room the
    // string table gives it in bytes with the terminating zero (a longer
    // string is cut to fit).
    struct Row {
        ResourceText id;
        std::string ResourceTexts::*field;
        int capacity;
    };
    static const Row kRows[7];

    const std::string& operator[](ResourceText id) const;
    void clear();
};

struct ViewerTexts {
    const char* cannotShow;
    const char* cannotShowPage; // a later page of a file that opened
    const char* downloadFailed;
    const char* page;    // "page %d of %d"
    const char* loading; // "loading %d%%"
    const char* loadingBytes;
    // A picture shown as far as its file could be read.
    const char* damaged;          // status line
    const char* damagedInfo;      // image information
    const char* exported;         // "exported to %s"
    const char* exportFailed;     // "export failed: %s"
    const char* exportNotWritten; // "not exported: %s"
    // The full-page starts, in the order of FitMode (actual, window, width).
    const char* fitNames[3];
    const char* noOptions; // for a type whose writer takes no options
    const char* noHelp;    // "no help file: %s"
    // The page cannot be shown at the zoom for want of memory.
    const char* noMemoryForZoom;
    const char* aboutLine; // the About box's second line
};

const ViewerTexts& viewerTexts(const LanguageResources* language);
