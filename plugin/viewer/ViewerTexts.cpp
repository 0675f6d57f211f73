/*
 * Supplies the viewer's texts from two sources: constant rows per language, and the strings held
 * in the fields of ResourceTexts. viewerTexts picks a constant row by the address of the language
 * row. Lookup and clearing of the fields both walk kRows, which ties an id to its field, so a text
 * left out of that table would be neither found nor cleared.
 */
#include "viewer/ViewerTexts.h"

namespace {

// Rows are filled by position, so a text added to ViewerTexts needs its place in both, and its %
// conversions must agree in type and order between them.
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
     "The help file %s was not found.",
     "Not enough memory to show the page at this zoom",
     "npkez, a bitmap viewer plug-in for web pages"},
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
     "Die Hilfedatei %s wurde nicht gefunden.",
     "Nicht genug Speicher, um die Seite in dieser Vergrößerung zu zeigen",
     "npkez, ein Bildbetrachter als Plug-in für Webseiten"},
};

} // namespace

// Only the address counts: null, or a pointer to a copy of the German row, gives English.
const ViewerTexts& viewerTexts(const LanguageResources* language) {
    return language == &kLanguages[1] ? kTexts[1] : kTexts[0];
}

const ResourceTexts::Row ResourceTexts::kRows[7] = {
    {ResourceText::UnsupportedFormat, &ResourceTexts::unsupportedFormat, 50},
    {ResourceText::ExportTitle, &ResourceTexts::exportTitle, 50},
    {ResourceText::OverwriteQuestion, &ResourceTexts::overwriteQuestion, 50},
    {ResourceText::AllTypes, &ResourceTexts::allTypes, 50},
    {ResourceText::ExtensionError, &ResourceTexts::extensionError, 160},
    {ResourceText::SimpleName, &ResourceTexts::simpleName, 11},
    {ResourceText::NearestNeighborName, &ResourceTexts::nearestNeighborName, 21},
};

const std::string& ResourceTexts::operator[](ResourceText id) const {
    for (const Row& row : kRows)
        if (row.id == id)
            return this->*row.field;
    // Static, so that the reference returned for an id without a row stays valid after the call.
    static const std::string none;
    return none;
}

void ResourceTexts::clear() {
    for (const Row& row : kRows)
        (this->*row.field).clear();
}
