// Text through FreeType with DejaVu Sans. Every face name maps to DejaVu Sans
// (its bold cut when the name says "Bold") at the point size of the name,
// 96 pels per inch. All calls run with State::mutex held, which also guards
// the FreeType library and faces.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ps.h"

namespace pm {
namespace {

// The mean advance of every glyph with a width, in font units: the face's
// average character width, as TrueType defines it (OS/2 table, version 3).
struct AverageWidth {
    double units = 0;      // mean advance in font units, 0 when unknown
    double unitsPerEm = 1; // of the face
};

// One process-wide set of faces, filled by the first call of fonts(). When the bold file cannot be
// opened, bold holds the same FT_Face as regular, so the two must not be released as if they were
// separate. Both stay null when nothing could be loaded, and the text functions then fall back.
struct Fonts {
    FT_Library library = nullptr;
    FT_Face regular = nullptr;
    FT_Face bold = nullptr;
    AverageWidth regularAverage;
    AverageWidth boldAverage;
    bool tried = false;
};

// Averages the advances of glyph indices 0 to num_glyphs - 1 and leaves out those of zero width:
// advances of 1000, 0 and 2000 give 1500, not 1000. On a null or empty face or a failed query,
// units stays 0, which tells fontMetrics to measure a letter instead.
AverageWidth averageWidthOf(FT_Face face) {
    AverageWidth avg;
    if (!face || face->num_glyphs <= 0 || face->units_per_EM == 0)
        return avg;
    std::vector<FT_Fixed> advances(static_cast<size_t>(face->num_glyphs));
    // FT_LOAD_NO_SCALE yields font units, so no pixel size has to be set first (fonts() has set
    // none yet) and one mean serves all sizes.
    if (FT_Get_Advances(face, 0, static_cast<FT_UInt>(face->num_glyphs), FT_LOAD_NO_SCALE, advances.data()) !=
        0)
        return avg;
    double sum = 0;
    long count = 0;
    for (FT_Fixed a : advances)
        if (a > 0) {
            sum += static_cast<double>(a);
            ++count;
        }
    if (count > 0) {
        avg.units = sum / static_cast<double>(count);
        avg.unitsPerEm = face->units_per_EM;
    }
    return avg;
}

Fonts& fonts() {
    static Fonts f;
    if (!f.tried) {
        // Set before the attempt, so a failed load is not repeated on every text call; the
        // fallback then lasts as long as the process.
        f.tried = true;
        if (FT_Init_FreeType(&f.library) != 0) {
            f.library = nullptr;
            return f;
        }
        const char* dir = std::getenv("KEZ_FONT_DIR");
        // An empty variable counts as unset; otherwise the files would be looked for in the root
        // directory.
        std::string base = dir && *dir ? dir : "/usr/share/fonts/truetype/dejavu";
        if (FT_New_Face(f.library, (base + "/DejaVuSans.ttf").c_str(), 0, &f.regular) != 0)
            f.regular = nullptr;
        if (FT_New_Face(f.library, (base + "/DejaVuSans-Bold.ttf").c_str(), 0, &f.bold) != 0)
            f.bold = f.regular;
        f.regularAverage = averageWidthOf(f.regular);
        f.boldAverage = f.bold == f.regular ? f.regularAverage : averageWidthOf(f.bold);
    }
    return f;
}

// Sets the pixel size on the shared face before handing it out. The size is state of the FT_Face,
// so a caller must finish with it before asking for the same face at another size.
FT_Face faceFor(const FontChoice& font) {
    Fonts& f = fonts();
    FT_Face face = font.bold && f.bold ? f.bold : f.regular;
    if (face)
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font.pixelSize));
    return face;
}

// Next code point of UTF-8 text; a byte that does not start a valid
// sequence is taken as Latin-1.
uint32_t nextCodePoint(const unsigned char*& p, const unsigned char* end) {
    unsigned char c = *p;
    // Number of continuation bytes the lead byte asks for. C0 and C1 could start nothing but
    // overlong forms, and F5 upward would pass U+10FFFF, so these count as single bytes.
    int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    // A sequence cut off by the end of the text fails this test, so no byte at or past end is
    // read.
    if (extra > 0 && end - p > extra) {
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07. For E2 82 AC, 0xE2
        // & 0x0F is 2, the next byte makes it 0x82, and the last 0x20AC.
        uint32_t cp = c & (0x3F >> extra);
        bool ok = true;
        for (int i = 1; i <= extra && ok; ++i) {
            ok = (p[i] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (ok) {
            p += extra + 1;
            return cp;
        }
    }
    // At least one byte is consumed on either path, so the callers' loops end. The caller must
    // ensure p < end.
    ++p;
    return c;
}

// Mixes the three low bytes separately and sets the top byte to FF; full coverage returns color as
// it is. Adding 127 before the division rounds to nearest: 200 over 100 at alpha 128 is (25600 +
// 12700 + 127) / 255 = 150.
inline uint32_t blend(uint32_t dst, uint32_t color, unsigned alpha) {
    if (alpha == 255)
        return color;
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        unsigned d = (dst >> shift) & 255, c = (color >> shift) & 255;
        out |= ((c * alpha + d * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

} // namespace

// Expects "<points>.<face>". Points become pels by 96/72, with 36 added to round: "10.WarpSans"
// gives 996 / 72 = 13, "12.WarpSans Bold" gives 1188 / 72 = 16 and bold. Without the dot, or
// outside 1 to 200 points, pixelSize keeps its default from FontChoice. The search for "Bold" is
// case-sensitive.
FontChoice parseFontNameSize(const std::string& nameSize) {
    FontChoice f;
    char* end = nullptr;
    long points = std::strtol(nameSize.c_str(), &end, 10);
    if (end && *end == '.' && points > 0 && points <= 200)
        f.pixelSize = static_cast<int>((points * 96 + 36) / 72);
    f.bold = nameSize.find("Bold") != std::string::npos;
    return f;
}

// Adds up advances with the same decoding and per-glyph rounding as drawText, so layout and
// drawing agree; change both together. Advances are in 64ths of a pel, so 500 becomes (500 + 32)
// >> 6 = 8. Without a face, each byte counts as half the pixel size.
LONG measureText(const FontChoice& font, const char* text, size_t length) {
    FT_Face face = faceFor(font);
    if (!face)
        return static_cast<LONG>(length) * font.pixelSize / 2;
    LONG pen = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        uint32_t cp = nextCodePoint(p, end);
        if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0)
            pen += static_cast<LONG>((face->glyph->advance.x + 32) >> 6);
    }
    return pen;
}

// Gives both heights as positive distances from the baseline, though FreeType's descender is
// negative below it. Without a face they are shares of the pixel size: 16 gives 12, 4 and a width
// of 8.
void fontMetrics(const FontChoice& font, LONG& ascender, LONG& descender, LONG& averageWidth) {
    FT_Face face = faceFor(font);
    if (!face) {
        ascender = font.pixelSize * 3 / 4;
        descender = font.pixelSize / 4;
        averageWidth = font.pixelSize / 2;
        return;
    }
    // Both heights round up to whole pels, so the line box is not smaller than the face's own
    // metrics.
    ascender = static_cast<LONG>((face->size->metrics.ascender + 63) >> 6);
    descender = static_cast<LONG>((-face->size->metrics.descender + 63) >> 6);
    // The face's own average over all its glyphs, at this size, to the
    // nearest pel; dialog units are a quarter of it. The width of one
    // letter would make every dialog as narrow as that letter.
    const Fonts& f = fonts();
    // Must make the same choice as faceFor, or the width would belong to a face other than the one
    // drawn.
    const AverageWidth& avg = font.bold && f.bold ? f.boldAverage : f.regularAverage;
    if (avg.units > 0)
        averageWidth = std::max<LONG>(1, std::lround(avg.units * font.pixelSize / avg.unitsPerEm));
    else
        averageWidth = measureText(font, "x", 1);
}

// Draws from x on the baseline y, in surface coordinates with y growing upward, and returns the
// distance advanced. The clip rectangles are the sole bound on the pels written, so they must lie
// inside the surface. They must not overlap either, or partly covered pels would be blended twice.
LONG drawText(Target& t, const FontChoice& font, LONG x, LONG y, const char* text, size_t length,
              uint32_t color) {
    FT_Face face = faceFor(font);
    if (!face)
        return 0;
    LONG pen = x;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        uint32_t cp = nextCodePoint(p, end);
        // A glyph that fails to load adds no advance, just as in measureText.
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0)
            continue;
        FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        LONG left = pen + g->bitmap_left, top = y + g->bitmap_top; // top row lies at y + top - 1
        for (unsigned row = 0; row < bm.rows; ++row) {
            // Bitmap rows run downward while y grows upward. With y 100 and bitmap_top 9, row 0
            // lands on 108 and row 8 on the baseline row 100.
            LONG sy = top - 1 - static_cast<LONG>(row);
            const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
            for (const RECTL& c : t.clip) {
                if (sy < c.yBottom || sy >= c.yTop)
                    continue;
                // When the glyph lies beside the rectangle, x0 is not below x1 and the loop does
                // nothing. Otherwise sx - left stays within the bitmap row.
                LONG x0 = std::max(left, c.xLeft),
                     x1 = std::min(left + static_cast<LONG>(bm.width), c.xRight);
                uint32_t* out = t.surface->row(sy);
                for (LONG sx = x0; sx < x1; ++sx) {
                    unsigned a = src[sx - left];
                    if (a)
                        out[sx] = blend(out[sx], color, a);
                }
            }
        }
        pen += static_cast<LONG>((g->advance.x + 32) >> 6);
    }
    return pen - x;
}

} // namespace pm

using namespace pm;

extern "C" {

// Stores the string unparsed and accepts any text; parseFontNameSize deals with malformed names
// each time the font is used.
BOOL APIENTRY GpiSetFontNameSize(HPS hps, PCSZ pszNameSize) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !pszNameSize)
        return FALSE;
    ps->attrs.font = pszNameSize;
    return TRUE;
}

BOOL APIENTRY GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, PFONTMETRICS pfm) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !pfm || lMetricsLength < static_cast<LONG>(sizeof(FONTMETRICS)))
        return FALSE;
    // Results are gathered in a local and copied out last, so a refused call leaves the caller's
    // structure untouched.
    FontChoice font = parseFontNameSize(spaceFont(*ps));
    FONTMETRICS m{};
    std::strcpy(m.szFamilyname, "DejaVu Sans");
    std::strcpy(m.szFacename, font.bold ? "DejaVu Sans Bold" : "DejaVu Sans");
    fontMetrics(font, m.lMaxAscender, m.lMaxDescender, m.lAveCharWidth);
    m.lMaxBaselineExt = m.lMaxAscender + m.lMaxDescender;
    m.lMaxCharInc = font.pixelSize;
    m.lEmHeight = font.pixelSize;
    // The part of the line height beyond the em: 16 + 4 at pixel size 16 gives 4.
    m.lInternalLeading = std::max<LONG>(0, m.lMaxBaselineExt - font.pixelSize);
    *pfm = m;
    return TRUE;
}

// An empty string may come with a null pointer. The target's origin is added for drawing alone;
// the position stored afterwards stays in the caller's coordinates, so a start at (10, 20) with an
// advance of 30 leaves (40, 20).
LONG APIENTRY GpiCharStringAt(HPS hps, PPOINTL pptlPoint, LONG lCount, PCSZ pchString) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !pptlPoint || lCount < 0 || (lCount > 0 && !pchString))
        return GPI_ERROR;
    Target t;
    if (!resolveTarget(*ps, t))
        return GPI_ERROR;
    FontChoice font = parseFontNameSize(spaceFont(*ps));
    uint32_t color = ps->attrs.color == CLR_DEFAULT ? 0xFF000000 : resolveColor(*ps, ps->attrs.color);
    LONG advance = drawText(t, font, pptlPoint->x + t.origin.x, pptlPoint->y + t.origin.y, pchString,
                            static_cast<size_t>(lCount), color);
    ps->attrs.position = POINTL{pptlPoint->x + advance, pptlPoint->y};
    return GPI_OK;
}

// Takes no lock here, because GpiCharStringAt locks the state mutex itself.
LONG APIENTRY GpiCharString(HPS hps, LONG lCount, PCSZ pchString) {
    POINTL p;
    if (!GpiQueryCurrentPosition(hps, &p))
        return GPI_ERROR;
    return GpiCharStringAt(hps, &p, lCount, pchString);
}

// The points are relative to the start of the baseline. Width 30, ascender 12 and descender 4 give
// a top left of (0, 12), a bottom right of (30, -4) and a concatenation point of (30, 0). An array
// too short for all points is refused.
BOOL APIENTRY GpiQueryTextBox(HPS hps, LONG lCount1, PCSZ pchString, LONG lCount2, PPOINTL aptl) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !aptl || lCount1 < 0 || (lCount1 > 0 && !pchString) || lCount2 < TXTBOX_COUNT)
        return FALSE;
    FontChoice font = parseFontNameSize(spaceFont(*ps));
    LONG asc, desc, avg;
    fontMetrics(font, asc, desc, avg);
    LONG w = measureText(font, pchString, static_cast<size_t>(lCount1));
    aptl[TXTBOX_TOPLEFT] = POINTL{0, asc};
    aptl[TXTBOX_BOTTOMLEFT] = POINTL{0, -desc};
    aptl[TXTBOX_TOPRIGHT] = POINTL{w, asc};
    aptl[TXTBOX_BOTTOMRIGHT] = POINTL{w, -desc};
    aptl[TXTBOX_CONCAT] = POINTL{w, 0};
    return TRUE;
}

// Draws a single line and returns the number of bytes shown, after the cut at a line break and the
// removal of "~", not the number passed in. A negative count means zero-terminated text.
LONG APIENTRY WinDrawText(HPS hps, LONG cchText, PCSZ lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                          ULONG flCmd) {
    if (!lpchText || !prcl)
        return 0;
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps)
        return 0;
    const RECTL rc = clampRect(*prcl);
    std::string text(lpchText, cchText < 0 ? std::strlen(lpchText) : static_cast<size_t>(cchText));
    if (auto nl = text.find_first_of("\r\n"); nl != std::string::npos)
        text.resize(nl);
    // "~" marks the mnemonic: hidden, and the next character is underlined.
    size_t mnemonic = std::string::npos;
    if (flCmd & DT_MNEMONIC) {
        std::string shown;
        for (size_t i = 0; i < text.size(); ++i) {
            // Every "~" with a character after it is dropped, but the first alone sets the
            // mnemonic; one at the very end stays as text. "E~xit" becomes "Exit" with mnemonic 1.
            if (text[i] == '~' && i + 1 < text.size()) {
                if (mnemonic == std::string::npos)
                    mnemonic = shown.size();
                continue;
            }
            shown += text[i];
        }
        text = shown;
    }
    FontChoice font = parseFontNameSize(spaceFont(*ps));
    LONG asc, desc, avg;
    fontMetrics(font, asc, desc, avg);
    LONG width = measureText(font, text.data(), text.size());
    LONG x = rc.xLeft;
    if (flCmd & DT_CENTER)
        x = rc.xLeft + (rc.xRight - rc.xLeft - width) / 2;
    else if (flCmd & DT_RIGHT)
        x = rc.xRight - width;
    // Text sits at the top unless a flag says otherwise. Centred in 0 to 20 with ascender 12 and
    // descender 4, the baseline is 4 / 2 + 4 = 6, so the text covers 2 to 18.
    LONG baseline = rc.yTop - asc;
    if (flCmd & DT_VCENTER)
        baseline = rc.yBottom + (rc.yTop - rc.yBottom - (asc + desc)) / 2 + desc;
    else if (flCmd & DT_BOTTOM)
        baseline = rc.yBottom + desc;
    // Answered before the target is resolved: nothing is drawn, and the caller's rectangle becomes
    // the text's box.
    if (flCmd & DT_QUERYEXTENT) {
        *prcl = RECTL{x, baseline - desc, x + width, baseline + asc};
        return static_cast<LONG>(text.size());
    }
    Target t;
    if (!resolveTarget(*ps, t))
        return 0;
    // Limiting the clip to the rectangle cuts off text too long for it, and the erase and
    // underline with it.
    Region clip = intersect(t.clip, offset(rc, t.origin.x, t.origin.y));
    Target bounded{t.surface, t.origin, clip};
    if (flCmd & DT_ERASERECT)
        fillRegion(*t.surface, clip, offset(rc, t.origin.x, t.origin.y), resolveColor(*ps, clrBack));
    uint32_t color = resolveColor(*ps, clrFore);
    drawText(bounded, font, x + t.origin.x, baseline + t.origin.y, text.data(), text.size(), color);
    if (mnemonic != std::string::npos && mnemonic < text.size()) {
        // The underline covers the whole UTF-8 character, so continuation bytes are counted in;
        // measuring part of a sequence would give the width of Latin-1 letters.
        size_t len = 1;
        while (mnemonic + len < text.size() &&
               (static_cast<unsigned char>(text[mnemonic + len]) & 0xC0) == 0x80)
            ++len;
        LONG ux = x + measureText(font, text.data(), mnemonic);
        LONG uw = measureText(font, text.data() + mnemonic, len);
        fillRegion(*t.surface, clip,
                   RECTL{ux + t.origin.x, baseline - 2 + t.origin.y, ux + uw + t.origin.x,
                         baseline - 1 + t.origin.y},
                   color);
    }
    return static_cast<LONG>(text.size());
}

} // extern "C"
