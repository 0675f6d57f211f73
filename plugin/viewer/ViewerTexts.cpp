#include "ViewerTexts.h"

namespace {

constexpr ViewerTexts kTexts[kLanguageCount] = {
    {"Cannot show this file",
     "Cannot show this page",
     "Download failed",
     "page %d of %d",
     "loading %d%%",
     "loading %d KB",
     "damaged file: the lower part is missing",
     "Damaged file: the lower part is missing",
     "exported to %s",
     "export failed: %s",
     "not exported: %s",
     {"Actual size", "Fit in window", "Fit width"},
     "no options",
     "The help file %s was not found."},
    {"Diese Datei kann nicht angezeigt werden",
     "Diese Seite kann nicht angezeigt werden",
     "Download fehlgeschlagen",
     "Seite %d von %d",
     "lädt %d%%",
     "lädt %d KB",
     "beschädigte Datei: der untere Teil fehlt",
     "Datei beschädigt: der untere Teil fehlt",
     "exportiert nach %s",
     "Export fehlgeschlagen: %s",
     "nicht exportiert: %s",
     {"Originalgröße", "Ganze Seite", "Seitenbreite"},
     "keine Optionen",
     "Die Hilfedatei %s wurde nicht gefunden."},
};

} // namespace

const ViewerTexts& viewerTexts(const LanguageResources* language) {
    return language == &kLanguages[1] ? kTexts[1] : kTexts[0];
}
