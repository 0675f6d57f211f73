// One sheet of paper for printing: a printer presentation space of the
// paper's size at a resolution, and the result written as PNG or PDF.
#pragma once

#include <memory>
#include <string>

struct PaperOptions {
    bool letter = false; // A4 (210 x 297 mm) unless Letter (8.5 x 11 in)
    int dpi = 300;       // 150 to 600
};

class PrinterSheet {
public:
    virtual ~PrinterSheet() = default;
    // The printer presentation space (an HPS), what NPEmbedPrint carries.
    virtual void* space() const = 0;
    virtual int width() const = 0; // pels
    virtual int height() const = 0;
    virtual int dpi() const = 0;
    // Text with its top left corner at (x, y) pels from the sheet's top left,
    // in a font of the given points.
    virtual void drawText(int x, int y, int heightPels, const std::string& text, int points) = 0;
    // Writes the sheet: a PNG for a name ending in ".png", else a PDF of
    // the paper's size holding the sheet at its resolution.
    virtual bool write(const std::string& path, std::string* error) = 0;
};

// A blank sheet; null with an error where there is no printer (no window
// system in this build).
std::unique_ptr<PrinterSheet> makePrinterSheet(const PaperOptions& paper, std::string* error);
