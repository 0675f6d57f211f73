/*
 * Draws text onto one printed page and saves that page as a PNG or PDF. makePrinterSheet checks
 * the resolution, turns the paper size into pels and opens a device context with a presentation
 * space on it; the sheet then owns both handles. Drawing goes to the presentation space, while
 * write takes the page from the device context, so what is drawn after a write is missing from
 * that file.
 */
#include "Printer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <os2.h>
#include <os2/pmauto.h>
#include <os2/pmgpi.h>
#include <os2/pmwin.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace {

// Lowers only s, so tail must be given in lower case: "A.PDF" matches ".pdf".
bool endsWith(const std::string& s, const char* tail) {
    std::string t = tail;
    if (s.size() < t.size())
        return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i])
            return false;
    return true;
}

class PmSheet final : public PrinterSheet {
public:
    PmSheet(HDC dc, HPS ps, int cx, int cy, int dpi, bool letter)
        : dc_(dc), ps_(ps), cx_(cx), cy_(cy), dpi_(dpi), letter_(letter) {}
    ~PmSheet() override {
        // The presentation space is associated with the device context, so it goes first.
        GpiDestroyPS(ps_);
        DevCloseDC(dc_);
    }

    void* space() const override { return reinterpret_cast<void*>(static_cast<uintptr_t>(ps_)); }
    int width() const override { return cx_; }
    int height() const override { return cy_; }
    int dpi() const override { return dpi_; }

    void drawText(int x, int y, int heightPels, const std::string& text, int points) override {
        std::string font = std::to_string(points) + ".Helv";
        GpiSetFontNameSize(ps_, font.c_str());
        FONTMETRICS fm{};
        GpiQueryFontMetrics(ps_, sizeof fm, &fm);
        GpiSetColor(ps_, CLR_BLACK);
        // GPI counts y upwards from the bottom edge and places text by its baseline. With cy_
        // 3508, y 100, a box of 50 and a descender of 10 the baseline lands at 3368, ten pels
        // above the box's bottom at 3358.
        POINTL at{x, cy_ - y - heightPels + fm.lMaxDescender};
        GpiCharStringAt(ps_, &at, static_cast<LONG>(text.size()), text.c_str());
    }

    bool write(const std::string& path, std::string* error) override {
        if (endsWith(path, ".png")) {
            if (PltWritePrinterPage(dc_, path.c_str()))
                return true;
            *error = "cannot write the printed page " + path;
            return false;
        }
        if (!endsWith(path, ".pdf")) {
            *error = "the printed page is written as .pdf or .png, not as " + path;
            return false;
        }
        // The sheet goes into the PDF as one picture at its resolution.
        std::string raster = path + ".sheet.png";
        if (!PltWritePrinterPage(dc_, raster.c_str())) {
            *error = "cannot write the printed page " + path;
            return false;
        }
        cairo_surface_t* image = cairo_image_surface_create_from_png(raster.c_str());
        std::error_code ec;
        // The pixels are in memory by now, so the intermediate file goes whether or not reading it
        // worked.
        std::filesystem::remove(raster, ec);
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(image);
            *error = "cannot read back the printed page";
            return false;
        }
        double widthPt = letter_ ? 612.0 : 595.2756;
        double heightPt = letter_ ? 792.0 : 841.8898;
        cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), widthPt, heightPt);
        cairo_t* cr = cairo_create(pdf);
        // One pel becomes 72 / dpi points: at 300 dpi the factor is 0.24, and 2480 pels cover
        // 595.2 points of A4's width.
        cairo_scale(cr, 72.0 / dpi_, 72.0 / dpi_);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_show_page(cr);
        cairo_destroy(cr);
        // Finishing flushes the PDF to disk; the status is read after it so that a failed write is
        // noticed.
        cairo_surface_finish(pdf);
        bool ok = cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(pdf);
        cairo_surface_destroy(image);
        if (!ok)
            *error = "cannot write the PDF " + path;
        return ok;
    }

private:
    HDC dc_;
    HPS ps_;
    int cx_, cy_, dpi_;
    bool letter_;
};

} // namespace

std::unique_ptr<PrinterSheet> makePrinterSheet(const PaperOptions& paper, std::string* error) {
    if (paper.dpi < 150 || paper.dpi > 600) {
        *error = "the printer resolution must be between 150 and 600 dpi";
        return nullptr;
    }
    // Paper sizes in pels at the resolution: A4 210 x 297 mm, Letter 8.5 x 11 in.
    int cx = paper.letter ? paper.dpi * 85 / 10 : static_cast<int>(paper.dpi * 210 / 25.4 + 0.5);
    // At 300 dpi A4 comes to 2480 x 3508 pels, Letter to 2550 x 3300.
    int cy = paper.letter ? paper.dpi * 11 : static_cast<int>(paper.dpi * 297 / 25.4 + 0.5);
    HDC dc = PltCreatePrinterDC(cx, cy, paper.dpi);
    SIZEL size{0, 0};
    HPS ps = dc ? GpiCreatePS(WinQueryAnchorBlock(HWND_DESKTOP), dc, &size, PU_PELS | GPIA_ASSOC) : 0;
    if (!ps) {
        if (dc)
            DevCloseDC(dc);
        *error = "cannot open the printer";
        return nullptr;
    }
    return std::make_unique<PmSheet>(dc, ps, cx, cy, paper.dpi, paper.letter);
}
