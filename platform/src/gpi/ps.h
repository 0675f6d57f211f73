// Presentation spaces, device contexts and bitmaps, and how a drawing call
// finds the pixels it may touch.
#pragma once

#include <optional>

#include "../pm/state.h"

namespace pm {

struct Bitmap {
    HBITMAP handle = 0;
    Surface surface;
    HPS selectedIn = 0;
};

struct DeviceContext {
    HDC handle = 0;
    LONG type = 0;
    HPS ps = 0;
    std::shared_ptr<Bitmap> page; // printer contexts draw into a page-sized surface
    LONG dpi = 0;
};

enum class PsKind { Window, Memory, Printer };

struct PsAttributes {
    LONG color = CLR_DEFAULT;
    LONG backColor = CLR_DEFAULT;
    bool rgbMode = false;
    std::map<LONG, uint32_t> table; // logical colour table entries set by the caller
    POINTL position{0, 0};
    std::string font; // empty: the window's presentation parameter or the system font
};

struct PresentationSpace {
    HPS handle = 0;
    PsKind kind = PsKind::Window;
    HWND hwnd = 0;
    std::optional<RECTL> paintClip; // window coordinates; set for WinBeginPaint spaces
    bool fromBeginPaint = false;
    HDC hdc = 0;
    std::shared_ptr<Bitmap> bitmap;
    SIZEL page{0, 0};
    ULONG options = 0;
    PsAttributes attrs;
    std::vector<PsAttributes> saved;
};

// Where a drawing call goes: the surface, the offset from the space's
// coordinates to the surface's, and the rectangles it may write (surface
// coordinates). Valid while State::mutex is held.
struct Target {
    Surface* surface = nullptr;
    POINTL origin{0, 0};
    Region clip;
};

PresentationSpace* findSpace(HPS hps);
bool resolveTarget(PresentationSpace& ps, Target& target);
HPS createWindowSpace(HWND hwnd, const RECTL* paintClip, bool fromBeginPaint);
void destroySpace(HPS hps);

// The colour (0xAARRGGBB) that a colour value names in this space.
uint32_t resolveColor(const PresentationSpace& ps, LONG value);

// Text, in text.cpp.
struct FontChoice {
    int pixelSize = 12;
    bool bold = false;
};
FontChoice parseFontNameSize(const std::string& nameSize);
std::string spaceFont(const PresentationSpace& ps);
// Draws UTF-8 (or Latin-1) text with the baseline at (x, y) in surface
// coordinates; returns the advance in pels.
LONG drawText(Target& target, const FontChoice& font, LONG x, LONG y, const char* text, size_t length,
              uint32_t color);
LONG measureText(const FontChoice& font, const char* text, size_t length);
void fontMetrics(const FontChoice& font, LONG& ascender, LONG& descender, LONG& averageWidth);

// Bitmap conversion, in drawbits.cpp: draws a source bitmap into a target.
struct SourceBits {
    const uint8_t* bits;
    LONG width;
    LONG height;
    int bitCount;
    ptrdiff_t stride; // bytes from one row to the row above it
    uint32_t palette[256];
    bool monoUsesColors; // 1-bit: use fore/back instead of the colour table
};
bool readBitmapHeader(const BITMAPINFO2* info, const void* bits, SourceBits& out);
// Target rectangle inclusive in surface coordinates, source lower-left
// inclusive and upper-right exclusive.
void blitBits(Target& target, const SourceBits& src, const RECTL& dst, const RECTL& srcRect, uint32_t fore,
              uint32_t back);

} // namespace pm
