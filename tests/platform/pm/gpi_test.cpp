// Graphics: boxes, colours, bitmaps of every depth, memory and printer
// presentation spaces, text.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "os2.h"
#include "os2/pmauto.h"

namespace {

// A memory presentation space with a white bitmap of w x h pels.
class MemorySpace {
public:
    // The calls build on each other: the device context has to exist before a space can be
    // associated with it, and the bitmap is selected last so that drawing and GpiQueryPel have
    // pels to work on.
    MemorySpace(LONG w, LONG h) {
        hab = WinInitialize(0);
        hdc = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, 0);
        SIZEL size{w, h};
        // PU_PELS makes one page unit one pel, so coordinates in the tests are bitmap pels.
        hps = GpiCreatePS(hab, hdc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
        BITMAPINFOHEADER2 bmp{};
        bmp.cbFix = sizeof bmp;
        bmp.cx = static_cast<ULONG>(w);
        bmp.cy = static_cast<ULONG>(h);
        bmp.cPlanes = 1;
        bmp.cBitCount = 24;
        // No CBM_INIT and no data are passed. The tests read 0xFFFFFF from pels they did not draw,
        // so they depend on a new bitmap starting out white.
        hbm = GpiCreateBitmap(hps, &bmp, 0, nullptr, nullptr);
        GpiSetBitmap(hps, hbm);
    }
    // Teardown runs in reverse. The bitmap is deselected first because GpiDeleteBitmap refuses one
    // that is still selected, and the space goes before its device context because DevCloseDC
    // fails while the two are associated. BitmapLifecycleAsTheExportPreviewUsesIt checks both
    // rules.
    ~MemorySpace() {
        GpiSetBitmap(hps, 0);
        GpiDeleteBitmap(hbm);
        GpiDestroyPS(hps);
        DevCloseDC(hdc);
    }
    // Returns the colour as 0xRRGGBB, with y counted upwards from the bottom row.
    LONG pel(LONG x, LONG y) const {
        POINTL p{x, y};
        return GpiQueryPel(hps, &p);
    }
    HAB hab = 0;
    HDC hdc = 0;
    HPS hps = 0;
    HBITMAP hbm = 0;
};

// A bitmap header plus 256 colour entries, as the renderer builds them.
struct BitmapInfo {
    // Must stay the first member with colors right behind it, because get() hands out the whole
    // object as a BITMAPINFO2.
    BITMAPINFOHEADER2 header{};
    RGB2 colors[256]{};
    BitmapInfo(LONG w, LONG h, int bits) {
        header.cbFix = sizeof header;
        header.cx = static_cast<ULONG>(w);
        header.cy = static_cast<ULONG>(h);
        header.cPlanes = 1;
        header.cBitCount = static_cast<USHORT>(bits);
        // Palette depths announce a full table, for example 1 << 4 = 16 entries at 4 bits and 256
        // at 8. Deeper bitmaps have no table, so the count is 0.
        header.cclrUsed = bits <= 8 ? 1u << bits : 0;
    }
    // Points into this object, so the result is valid only as long as the object lives.
    PBITMAPINFO2 get() { return reinterpret_cast<PBITMAPINFO2>(this); }
    // Splits 0xRRGGBB into the blue, green, red order of RGB2: 0x123456 becomes {0x56, 0x34, 0x12,
    // 0}. The index is not checked and must be from 0 to 255.
    void setColor(int i, ULONG rgb) { colors[i] = RGB2{BYTE(rgb), BYTE(rgb >> 8), BYTE(rgb >> 16), 0}; }
};

// Bitmap rows are padded to a multiple of 4 bytes. Three pels of 24 bits are 72 bits, (72 + 31) /
// 32 = 3 words, so 12 bytes of which 9 hold colour. The cast comes first so that the product is
// computed in size_t.
size_t rowBytes(LONG w, int bits) {
    return ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
}

// GpiBox takes the current position as one corner, which is why GpiMove comes first, and b as the
// opposite one. The two zeros ask for square corners. Results are not checked here; callers look
// at the pels instead.
void box(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, LONG control) {
    POINTL a{x0, y0}, b{x1, y1};
    GpiMove(hps, &a);
    GpiBox(hps, control, &b, 0, 0);
}

TEST(GpiBox, CornersAreInclusiveForEachControl) {
    MemorySpace ms(20, 20);
    GpiSetColor(ms.hps, CLR_RED);
    box(ms.hps, 5, 7, 2, 3, DRO_OUTLINE); // corners in any order
    EXPECT_EQ(ms.pel(2, 3), 0xFF0000);
    EXPECT_EQ(ms.pel(5, 7), 0xFF0000);
    EXPECT_EQ(ms.pel(2, 7), 0xFF0000);
    EXPECT_EQ(ms.pel(3, 4), 0xFFFFFF); // inside is left alone
    // The corner (5, 7) itself is painted, so the first untouched pels are at x = 6 and at y = 8.
    // An outline one pel too large would show here.
    EXPECT_EQ(ms.pel(6, 7), 0xFFFFFF);
    EXPECT_EQ(ms.pel(5, 8), 0xFFFFFF);
    GpiSetColor(ms.hps, CLR_DARKGRAY);
    // Covers x from 10 to 12 and y from 10 to 11, both ends included, so x = 13 stays white.
    box(ms.hps, 10, 10, 12, 11, DRO_FILL);
    EXPECT_EQ(ms.pel(10, 10), 0x808080);
    EXPECT_EQ(ms.pel(12, 11), 0x808080);
    EXPECT_EQ(ms.pel(13, 11), 0xFFFFFF);
    GpiSetColor(ms.hps, CLR_PALEGRAY);
    // Two equal corners still make a box of one pel, not an empty one.
    box(ms.hps, 0, 0, 0, 0, DRO_OUTLINEFILL);
    EXPECT_EQ(ms.pel(0, 0), 0xCCCCCC);
    // The control value is none of the three DRO choices and the corner is null as well; the next
    // call passes a valid corner with control 0, so only the control is wrong there.
    EXPECT_EQ(GpiBox(ms.hps, 7, nullptr, 0, 0), GPI_ERROR);
    POINTL p{1, 1};
    EXPECT_EQ(GpiBox(ms.hps, 0, &p, 0, 0), GPI_ERROR);
    // This handle did not come from GpiCreatePS; the other arguments are valid.
    EXPECT_EQ(GpiBox(0xBAD, DRO_FILL, &p, 0, 0), GPI_ERROR);
}

TEST(Colors, DefaultTableRgbModeAndSaveRestore) {
    MemorySpace ms(4, 4);
    EXPECT_EQ(GpiQueryRGBColor(ms.hps, 0, CLR_DARKGRAY), 0x808080);
    EXPECT_EQ(GpiQueryRGBColor(ms.hps, 0, CLR_PALEGRAY), 0xCCCCCC);
    EXPECT_EQ(GpiQueryRGBColor(ms.hps, 0, CLR_WHITE), 0xFFFFFF);
    EXPECT_EQ(GpiQueryRGBColor(ms.hps, 0, CLR_BLACK), 0x000000);
    // The reverse lookup: an RGB value that is in the table gives back its index.
    EXPECT_EQ(GpiQueryColorIndex(ms.hps, 0, 0x808080), CLR_DARKGRAY);
    // The result is the number of saved states, so the first save returns 1. The state saved here
    // still has the default colour table.
    LONG depth = GpiSavePS(ms.hps);
    EXPECT_EQ(depth, 1);
    LONG table[2] = {0x123456, 0x654321};
    // Consecutive entries from index 20 on: table[0] becomes colour 20 and table[1] colour 21.
    EXPECT_TRUE(GpiCreateLogColorTable(ms.hps, 0, LCOLF_CONSECRGB, 20, 2, table));
    EXPECT_EQ(GpiQueryRGBColor(ms.hps, 0, 21), 0x654321);
    // In RGB mode a colour is its own RGB value, so the index query returns its argument unchanged
    // and GpiSetColor below takes 0x00FF00 directly.
    EXPECT_TRUE(GpiCreateLogColorTable(ms.hps, 0, LCOLF_RGB, 0, 2, table));
    EXPECT_EQ(GpiQueryColorIndex(ms.hps, 0, 0x123456), 0x123456);
    GpiSetColor(ms.hps, 0x00FF00);
    box(ms.hps, 0, 0, 0, 0, DRO_FILL);
    EXPECT_EQ(ms.pel(0, 0), 0x00FF00);
    // -1 goes back to the most recent save and removes it from the stack, which brings back the
    // default table and leaves nothing for the second restore.
    EXPECT_TRUE(GpiRestorePS(ms.hps, -1));
    // Back to index mode: 2 is the default red again.
    GpiSetColor(ms.hps, 2);
    box(ms.hps, 1, 1, 1, 1, DRO_FILL);
    EXPECT_EQ(ms.pel(1, 1), 0xFF0000);
    EXPECT_FALSE(GpiRestorePS(ms.hps, -1)); // nothing saved any more
    // LCOLF_INDRGB expects pairs of index and colour, so an odd count of 3 is refused.
    EXPECT_FALSE(GpiCreateLogColorTable(ms.hps, 0, LCOLF_INDRGB, 0, 3, table));
    // 0x1000000 needs a 25th bit and so is no RGB value.
    EXPECT_EQ(GpiQueryColorIndex(ms.hps, 0, 0x1000000), GPI_ALTERROR);
}

// Colours of a 4 x 2 test picture, bottom row first.
const ULONG kPicture[2][4] = {{0xFF0000, 0x00FF00, 0x0000FF, 0x808080},
                              {0xFFFFFF, 0x000000, 0x123456, 0xFEDCBA}};

// Builds the picture at one depth: palette depths index a table holding the
// picture's colours, direct depths store them (with noise in the low bytes
// of 16-bit channels, which must not show).
std::vector<uint8_t> buildPicture(int bits, BitmapInfo& info) {
    const LONG w = 4, h = 2;
    // Starting from zero matters: the 4-bit case combines two pels into a byte with OR, and the
    // padding and the fourth channel of 64-bit pels are never written.
    std::vector<uint8_t> px(rowBytes(w, bits) * h, 0);
    for (LONG y = 0; y < h; ++y) {
        uint8_t* row = px.data() + rowBytes(w, bits) * y;
        for (LONG x = 0; x < w; ++x) {
            ULONG c = kPicture[y][x];
            // Runs from 0 to 7 over both rows, giving each pel its own palette entry.
            int index = static_cast<int>(y * w + x);
            BYTE b = BYTE(c), g = BYTE(c >> 8), r = BYTE(c >> 16);
            switch (bits) {
            case 4:
                info.setColor(index, c);
                // The left pel of a pair sits in the high half of the byte. Pels 2 and 3 of the
                // bottom row have indices 2 and 3 and become 0x23.
                row[x / 2] |= static_cast<uint8_t>(index << ((x & 1) ? 0 : 4));
                break;
            case 8:
                // Entries 100 to 107 hold the colours and the others stay black. A reader that
                // kept only the low four bits of an index would turn 100 into 4 and draw black.
                info.setColor(index + 100, c);
                row[x] = static_cast<uint8_t>(index + 100);
                break;
            case 24:
                row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
                break;
            case 32:
                // The fourth byte carries no colour. 0x77 must not leak into the pel value that
                // the tests compare.
                row[4 * x] = b, row[4 * x + 1] = g, row[4 * x + 2] = r, row[4 * x + 3] = 0x77;
                break;
            case 48:
            case 64: {
                // 6 or 8 bytes for each pel, two for each channel.
                int size = bits / 8;
                BYTE vals[3] = {b, g, r};
                for (int ch = 0; ch < 3; ++ch) {
                    row[size * x + 2 * ch] = 0x5A;
                    // Channels are 16-bit little-endian values, so the second byte is the
                    // significant one: a channel of 0xFF is stored as 0xFF5A and must come out as
                    // 0xFF.
                    row[size * x + 2 * ch + 1] = vals[ch];
                }
                break;
            }
            }
        }
    }
    return px;
}

class DrawBitsDepth : public ::testing::TestWithParam<int> {};

TEST_P(DrawBitsDepth, UnscaledPelsMatchThePicture) {
    int bits = GetParam();
    BitmapInfo info(4, 2, bits);
    auto px = buildPicture(bits, info);
    MemorySpace ms(10, 10);
    // The first two points are the target with both corners included, x 3 to 6 and y 5 to 6. The
    // last two are the source, whose upper right corner is excluded, x 0 to 3 and y 0 to 1. Both
    // are 4 x 2, so nothing is scaled.
    POINTL pts[4] = {{3, 5}, {6, 6}, {0, 0}, {4, 2}};
    ASSERT_EQ(GpiDrawBits(ms.hps, px.data(), info.get(), 4, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 4; ++x)
            EXPECT_EQ(static_cast<ULONG>(ms.pel(3 + x, 5 + y)), kPicture[y][x])
                << bits << " bits at " << x << "," << y;
    // The neighbours to the left, to the right and above show that the target was not exceeded.
    EXPECT_EQ(ms.pel(2, 5), 0xFFFFFF);
    EXPECT_EQ(ms.pel(7, 5), 0xFFFFFF);
    EXPECT_EQ(ms.pel(3, 7), 0xFFFFFF);
}

TEST_P(DrawBitsDepth, SourceRectangleExcludesItsUpperRightCorner) {
    int bits = GetParam();
    BitmapInfo info(4, 2, bits);
    auto px = buildPicture(bits, info);
    MemorySpace ms(10, 10);
    // Source x runs from 1 up to but not including 3, in row 1 only. That gives two pels for the
    // target pels (0, 0) and (1, 0).
    POINTL pts[4] = {{0, 0}, {1, 0}, {1, 1}, {3, 2}};
    ASSERT_EQ(GpiDrawBits(ms.hps, px.data(), info.get(), 4, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    EXPECT_EQ(static_cast<ULONG>(ms.pel(0, 0)), kPicture[1][1]);
    EXPECT_EQ(static_cast<ULONG>(ms.pel(1, 0)), kPicture[1][2]);
    EXPECT_EQ(ms.pel(2, 0), 0xFFFFFF);
    EXPECT_EQ(ms.pel(0, 1), 0xFFFFFF);
}

TEST_P(DrawBitsDepth, StretchAndCompressByStepping) {
    int bits = GetParam();
    BitmapInfo info(4, 2, bits);
    auto px = buildPicture(bits, info);
    MemorySpace ms(16, 16);
    // 4 x 2 into 8 x 4: every source pel becomes a 2 x 2 block.
    POINTL grow[4] = {{0, 0}, {7, 3}, {0, 0}, {4, 2}};
    ASSERT_EQ(GpiDrawBits(ms.hps, px.data(), info.get(), 4, grow, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 8; ++x)
            EXPECT_EQ(static_cast<ULONG>(ms.pel(x, y)), kPicture[y / 2][x / 2])
                << bits << " bits at " << x << "," << y;
    // 4 x 2 into 2 x 1: pels 0 and 2 of the bottom row.
    POINTL shrink[4] = {{10, 10}, {11, 10}, {0, 0}, {4, 2}};
    // Pels that do not fit are dropped, not blended with their neighbours, so the two results are
    // exact picture colours.
    ASSERT_EQ(GpiDrawBits(ms.hps, px.data(), info.get(), 4, shrink, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    EXPECT_EQ(static_cast<ULONG>(ms.pel(10, 10)), kPicture[0][0]);
    EXPECT_EQ(static_cast<ULONG>(ms.pel(11, 10)), kPicture[0][2]);
}

// Each test of the suite runs once per depth. 16 bits is left out because GpiDrawBits rejects it,
// as DrawBitsErrors checks, and 1 bit follows different colour rules that have their own test.
INSTANTIATE_TEST_SUITE_P(Depths, DrawBitsDepth, ::testing::Values(4, 8, 24, 32, 48, 64));

// 1-bit bitmaps ignore their colour table: 0 bits show the colour, 1 bits
// the background colour, in index mode and in RGB mode as the renderer uses it.
TEST(DrawBitsMono, ZeroBitsTakeTheColourAndOneBitsTheBackColour) {
    BitmapInfo info(10, 1, 1);
    // Neither table colour is expected in any pel below; seeing one would mean that the table had
    // been used.
    info.setColor(0, 0x112233);
    info.setColor(1, 0x445566);
    uint32_t bits = 0;
    // Leftmost pel in the most significant bit: pattern 1010000001.
    uint8_t row[4] = {0xA0, 0x40, 0, 0};
    std::memcpy(&bits, row, 4);
    MemorySpace ms(12, 4);
    GpiSetColor(ms.hps, CLR_RED);
    GpiSetBackColor(ms.hps, CLR_BLUE);
    // Ten source pels go onto x 0 to 9 of the bottom row, again with an inclusive target and an
    // exclusive source.
    POINTL pts[4] = {{0, 0}, {9, 0}, {0, 0}, {10, 1}};
    ASSERT_EQ(GpiDrawBits(ms.hps, row, info.get(), 4, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    // The same pattern spelled out: 0xA0 sets pels 0 and 2, and the second bit of 0x40 sets pel 9.
    const bool ones[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    for (LONG x = 0; x < 10; ++x)
        EXPECT_EQ(ms.pel(x, 0), ones[x] ? 0x0000FF : 0xFF0000) << x;

    // The renderer's sequence: RGB table {C1, C0}, back colour C1, colour C0.
    const LONG c0 = 0xF0E0D0, c1 = 0x102030;
    LONG table[2] = {c1, c0};
    // From here on colours are RGB values, so both colours have to be set again after the switch.
    // In RGB mode the index queries below return c1 and c0 themselves.
    ASSERT_TRUE(GpiCreateLogColorTable(ms.hps, 0, LCOLF_RGB, 0, 2, table));
    GpiSetBackColor(ms.hps, GpiQueryColorIndex(ms.hps, 0, c1));
    GpiSetColor(ms.hps, GpiQueryColorIndex(ms.hps, 0, c0));
    POINTL pts2[4] = {{0, 2}, {9, 2}, {0, 0}, {10, 1}};
    ASSERT_EQ(GpiDrawBits(ms.hps, row, info.get(), 4, pts2, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    for (LONG x = 0; x < 10; ++x)
        EXPECT_EQ(ms.pel(x, 2), ones[x] ? c1 : c0) << x;

    // Stretched: the first three source pels (1, 0, 1) become blocks of 2 x 2.
    POINTL pts3[4] = {{0, 0}, {5, 1}, {0, 0}, {3, 1}};
    ASSERT_EQ(GpiDrawBits(ms.hps, row, info.get(), 4, pts3, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 6; ++x)
            EXPECT_EQ(ms.pel(x, y), ones[x / 2] ? c1 : c0) << x << "," << y;
}

TEST(DrawBitsErrors, BadArgumentsFailWithoutDrawing) {
    BitmapInfo info(4, 2, 24);
    // Black source pels, so that any drawing would be visible on the white bitmap.
    std::vector<uint8_t> px(rowBytes(4, 24) * 2, 0);
    MemorySpace ms(8, 8);
    // Valid points for the calls at the end, where something else is wrong.
    POINTL ok[4] = {{0, 0}, {3, 1}, {0, 0}, {4, 2}};
    // One call to GpiDrawBits. Each row of the table departs from a valid call in a single
    // respect, named by what, so a failure points to the check that is missing.
    struct Case {
        const char* what;
        LONG count;
        POINTL pts[4];
        int bits;
        ULONG compression;
        bool nullBits;
        LONG rop;
    };
    const Case cases[] = {
        {"three points", 3, {{0, 0}, {3, 1}, {0, 0}, {4, 2}}, 24, 0, false, ROP_SRCCOPY},
        {"16 bits", 4, {{0, 0}, {3, 1}, {0, 0}, {4, 2}}, 16, 0, false, ROP_SRCCOPY},
        {"compressed", 4, {{0, 0}, {3, 1}, {0, 0}, {4, 2}}, 24, 1, false, ROP_SRCCOPY},
        {"no bits", 4, {{0, 0}, {3, 1}, {0, 0}, {4, 2}}, 24, 0, true, ROP_SRCCOPY},
        {"source past the right", 4, {{0, 0}, {3, 1}, {1, 0}, {5, 2}}, 24, 0, false, ROP_SRCCOPY},
        {"empty source", 4, {{0, 0}, {3, 1}, {2, 0}, {2, 2}}, 24, 0, false, ROP_SRCCOPY},
        {"negative source", 4, {{0, 0}, {3, 1}, {-1, 0}, {2, 2}}, 24, 0, false, ROP_SRCCOPY},
        {"inverted target", 4, {{3, 1}, {0, 0}, {0, 0}, {4, 2}}, 24, 0, false, ROP_SRCCOPY},
        {"other raster operation", 4, {{0, 0}, {3, 1}, {0, 0}, {4, 2}}, 24, 0, false, ROP_SRCPAINT},
    };
    for (const Case& c : cases) {
        BitmapInfo bad(4, 2, c.bits);
        bad.header.ulCompression = c.compression;
        POINTL pts[4];
        // The case is const while the call takes a pointer to modifiable points, so it gets a
        // copy.
        std::memcpy(pts, c.pts, sizeof pts);
        EXPECT_EQ(
            GpiDrawBits(ms.hps, c.nullBits ? nullptr : px.data(), bad.get(), c.count, pts, c.rop, BBO_IGNORE),
            GPI_ERROR)
            << c.what;
        // (0, 0) lies in the target of each case, so a call that drew before it failed would leave
        // it black.
        EXPECT_EQ(ms.pel(0, 0), 0xFFFFFF) << c.what;
    }
    EXPECT_EQ(GpiDrawBits(0xBAD, px.data(), info.get(), 4, ok, ROP_SRCCOPY, BBO_IGNORE), GPI_ERROR);
    // An empty source bitmap. This changes the shared header, so it has to come after the bad
    // handle check, which needs a valid one.
    info.header.cx = 0;
    EXPECT_EQ(GpiDrawBits(ms.hps, px.data(), info.get(), 4, ok, ROP_SRCCOPY, BBO_IGNORE), GPI_ERROR);
}

TEST(MemorySpaces, BitmapLifecycleAsTheExportPreviewUsesIt) {
    HAB hab = WinInitialize(0);
    HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, 0);
    ASSERT_NE(hdc, 0u);
    SIZEL size{3, 2};
    HPS hps = GpiCreatePS(hab, hdc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    ASSERT_NE(hps, 0u);
    SIZEL page{};
    // The return value holds the option flags of the space, while the page size comes back through
    // the second argument.
    EXPECT_EQ(GpiQueryPS(hps, &page) & PU_PELS, static_cast<ULONG>(PU_PELS));
    EXPECT_EQ(page.cx, 3);
    EXPECT_EQ(page.cy, 2);
    BitmapInfo info(3, 2, 24);
    std::vector<uint8_t> px(rowBytes(3, 24) * 2, 0);
    // Bytes are stored blue first, so this pel reads back as 0x102030.
    px[0] = 0x30, px[1] = 0x20, px[2] = 0x10; // pel (0, 0)
    HBITMAP hbm = GpiCreateBitmap(hps, &info.header, CBM_INIT, px.data(), info.get());
    ASSERT_NE(hbm, 0u);
    // GpiSetBitmap returns the bitmap selected before: none at first, and hbm when it is
    // deselected further down.
    EXPECT_EQ(GpiSetBitmap(hps, hbm), 0u);
    POINTL p{0, 0};
    EXPECT_EQ(GpiQueryPel(hps, &p), 0x102030);
    EXPECT_FALSE(GpiDeleteBitmap(hbm)); // still selected
    EXPECT_EQ(GpiSetBitmap(hps, 0), hbm);
    // The refused close leaves the device context open, so closing it again succeeds once the
    // space is gone.
    EXPECT_EQ(DevCloseDC(hdc), 0u); // the space is still associated
    EXPECT_TRUE(GpiDestroyPS(hps));
    EXPECT_NE(DevCloseDC(hdc), 0u);
    // The bitmap outlives its space, as the value set's thumbnail does.
    HDC hdc2 = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, 0);
    HPS hps2 = GpiCreatePS(hab, hdc2, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    EXPECT_EQ(GpiSetBitmap(hps2, hbm), 0u);
    std::vector<uint8_t> back(rowBytes(3, 32) * 2);
    // The bitmap has 24 bits and is read back with 32, so the query also converts. Pel (0, 0)
    // occupies bytes 0 to 3, with blue in back[0] and red in back[2].
    BitmapInfo query(3, 2, 32);
    // The result is the number of rows copied.
    EXPECT_EQ(GpiQueryBitmapBits(hps2, 0, 2, back.data(), query.get()), 2);
    EXPECT_EQ(back[0], 0x30);
    EXPECT_EQ(back[2], 0x10);
    GpiSetBitmap(hps2, 0);
    EXPECT_TRUE(GpiDeleteBitmap(hbm));
    GpiDestroyPS(hps2);
    DevCloseDC(hdc2);
    // Only numbers are set up here. The pels would take 300000 bytes a row and 30000000000 in all,
    // more than 32 bits can count, and the creation must fail with 0 instead of working with a
    // wrapped size.
    BitmapInfo huge(100000, 100000, 24);
    HDC hdc3 = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, 0);
    HPS hps3 = GpiCreatePS(hab, hdc3, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    EXPECT_EQ(GpiCreateBitmap(hps3, &huge.header, 0, nullptr, nullptr), 0u);
    GpiDestroyPS(hps3);
    DevCloseDC(hdc3);
}

TEST(MemorySpaces, BitBltCopiesBetweenSpaces) {
    MemorySpace a(4, 4), b(8, 8);
    GpiSetColor(a.hps, CLR_GREEN);
    box(a.hps, 0, 0, 1, 1, DRO_FILL);
    // The source is the green 2 x 2 square, its upper right corner excluded. The target reaches
    // from 2 to 5 with (5, 5) painted, so the square is doubled to 4 x 4.
    POINTL pts[4] = {{2, 2}, {5, 5}, {0, 0}, {2, 2}};
    ASSERT_EQ(GpiBitBlt(b.hps, a.hps, 4, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    EXPECT_EQ(b.pel(2, 2), 0x00FF00);
    EXPECT_EQ(b.pel(5, 5), 0x00FF00);
    EXPECT_EQ(b.pel(6, 6), 0xFFFFFF);
}

TEST(Text, DejaVuDrawsInkWhereTheTextBoxSaysAndWiderTextIsWider) {
    MemorySpace ms(200, 40);
    ASSERT_TRUE(GpiSetFontNameSize(ms.hps, "9.WarpSans"));
    FONTMETRICS fm;
    ASSERT_TRUE(GpiQueryFontMetrics(ms.hps, sizeof fm, &fm));
    // 9 points at 96 pels per inch are 9 * 96 / 72 = 12 pels; in the same way 18 points give the
    // 24 checked at the end.
    EXPECT_EQ(fm.lEmHeight, 12);
    EXPECT_GT(fm.lMaxAscender, 6);
    POINTL box1[TXTBOX_COUNT], box2[TXTBOX_COUNT];
    ASSERT_TRUE(GpiQueryTextBox(ms.hps, 3, "Hil", TXTBOX_COUNT, box1));
    // This text begins with the three letters measured above, so its box has to be wider.
    ASSERT_TRUE(GpiQueryTextBox(ms.hps, 10, "Hilfe Help", TXTBOX_COUNT, box2));
    EXPECT_GT(box1[TXTBOX_CONCAT].x, 10);
    EXPECT_GT(box2[TXTBOX_CONCAT].x, box1[TXTBOX_CONCAT].x);
    GpiSetColor(ms.hps, CLR_BLACK);
    POINTL at{5, 10};
    ASSERT_EQ(GpiCharStringAt(ms.hps, &at, 3, "Hil"), GPI_OK);
    int ink = 0, outside = 0;
    for (LONG y = 0; y < 40; ++y)
        for (LONG x = 0; x < 200; ++x) {
            // Black on white makes the three channels move together, so the lowest byte is enough.
            // Pels of 0x80 and lighter, such as pale smoothed edges, do not count as ink.
            bool dark = (ms.pel(x, y) & 0xFF) < 0x80;
            // Text box points are relative to the start of the text, so the drawing position (5,
            // 10) is added. TXTBOX_CONCAT is where a following string would begin and serves as
            // the width.
            bool inBox = x >= 5 && x < 5 + box1[TXTBOX_CONCAT].x && y >= 10 + box1[TXTBOX_BOTTOMLEFT].y &&
                         y < 10 + box1[TXTBOX_TOPLEFT].y;
            if (dark && inBox)
                ++ink;
            if (dark && !inBox)
                ++outside;
        }
    // Without a minimum of ink, the check for nothing outside the box would also pass on an empty
    // bitmap.
    EXPECT_GT(ink, 20);
    EXPECT_EQ(outside, 0);
    POINTL pos;
    GpiQueryCurrentPosition(ms.hps, &pos);
    // Drawing moves the current position to the end of the text, by the same width that the text
    // box reported.
    EXPECT_EQ(pos.x, 5 + box1[TXTBOX_CONCAT].x);
    ASSERT_TRUE(GpiSetFontNameSize(ms.hps, "18.Helv Bold"));
    ASSERT_TRUE(GpiQueryFontMetrics(ms.hps, sizeof fm, &fm));
    EXPECT_EQ(fm.lEmHeight, 24);
}

TEST(Printer, PageSizedSurfaceAtAChosenResolution) {
    HAB hab = WinInitialize(0);
    HDC hdc = PltCreatePrinterDC(850, 1100, 100);
    ASSERT_NE(hdc, 0u);
    EXPECT_EQ(PltQueryPrinterResolution(hdc), 100);
    // A size of zero makes the space take the dimensions of its device, here the page of 850 x
    // 1100 pels.
    SIZEL none{0, 0};
    HPS hps = GpiCreatePS(hab, hdc, &none, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    ASSERT_NE(hps, 0u);
    SIZEL page{};
    GpiQueryPS(hps, &page);
    EXPECT_EQ(page.cx, 850);
    EXPECT_EQ(page.cy, 1100);
    GpiSetColor(hps, CLR_DARKGRAY);
    box(hps, 100, 100, 199, 149, DRO_OUTLINEFILL);
    POINTL p{150, 120};
    EXPECT_EQ(GpiQueryPel(hps, &p), 0x808080);
    std::string file = std::string(KEZ_TEST_BINARY_DIR) + "/page.png";
    // The page is written while the space is still associated with the device context. The file
    // stays in the test directory afterwards.
    EXPECT_TRUE(PltWritePrinterPage(hdc, file.c_str()));
    EXPECT_TRUE(GpiDestroyPS(hps));
    EXPECT_NE(DevCloseDC(hdc), 0u);
    // A page without width, and below it a resolution of 0, give no device context.
    EXPECT_EQ(PltCreatePrinterDC(0, 10, 100), 0u);
    EXPECT_EQ(PltCreatePrinterDC(10, 10, 0), 0u);
}

} // namespace

namespace {

// Long rows take the vector path; odd widths and offsets exercise its head
// and tail. Every pel must match the bytes it came from.
TEST(DrawBitsLongRows, EveryPelOfAWideOddRowMatches) {
    for (LONG width : {517L, 1037L}) {
        for (LONG at : {0L, 1L, 3L}) {
            const LONG height = 3;
            BitmapInfo info(width, height, 24);
            std::vector<uint8_t> px(rowBytes(width, 24) * height);
            // A fixed seed gives the same bytes on each run, so a failure can be repeated.
            uint32_t seed = 12345;
            for (auto& b : px) {
                seed = seed * 1103515245u + 12345u;
                // Takes bits 16 to 23, since the low bits of such a generator repeat after a short
                // period.
                b = static_cast<uint8_t>(seed >> 16);
            }
            // The offset is at most 3, so the 8 extra pels leave at least 5 untouched ones to the
            // right of the target.
            MemorySpace ms(width + 8, height);
            POINTL pts[4] = {{at, 0}, {at + width - 1, height - 1}, {0, 0}, {width, height}};
            ASSERT_EQ(GpiDrawBits(ms.hps, px.data(), info.get(), 4, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
            // Mismatches are counted and checked once, which keeps a broken row from printing a
            // message for each pel.
            size_t wrong = 0;
            for (LONG y = 0; y < height; ++y)
                for (LONG x = 0; x < width; ++x) {
                    // Steps by the padded row: 517 pels are 1551 bytes of colour in a row of 1552.
                    const uint8_t* p = px.data() + rowBytes(width, 24) * y + 3 * x;
                    LONG expected = (p[2] << 16) | (p[1] << 8) | p[0];
                    if (ms.pel(at + x, y) != expected)
                        ++wrong;
                }
            EXPECT_EQ(wrong, 0u) << width << " wide at " << at;
            // The pel just past the target shows a tail that writes too far.
            EXPECT_EQ(ms.pel(at + width, 0), 0xFFFFFF);
        }
    }
}

} // namespace

namespace {

// Corners far outside the surface draw only the visible part and allocate
// nothing for the invisible rest.
TEST(DrawBitsExtremes, HugeStretchedTargetsAreClippedNotAllocated) {
    BitmapInfo info(4, 2, 24);
    // With all bytes equal, each source pel is 0x404040, so the result does not depend on which
    // one the huge scale picks.
    std::vector<uint8_t> px(rowBytes(4, 24) * 2, 0x40);
    MemorySpace ms(8, 8);
    // The target is 4000000001 pels wide and high, more than a signed 32-bit difference can hold,
    // while the surface shows only 8 x 8 of them.
    POINTL pts[4] = {{-2000000000, -2000000000}, {2000000000, 2000000000}, {0, 0}, {4, 2}};
    ASSERT_EQ(GpiDrawBits(ms.hps, px.data(), info.get(), 4, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    EXPECT_EQ(ms.pel(0, 0), 0x404040);
    EXPECT_EQ(ms.pel(7, 7), 0x404040);
    GpiSetColor(ms.hps, CLR_RED);
    // With both ends included this box is 2 to the power of 32 pels wide, which would wrap to 0 in
    // 32 bits. Its outline is far away, so the red at (3, 3) comes from the fill.
    box(ms.hps, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, DRO_OUTLINEFILL);
    EXPECT_EQ(ms.pel(3, 3), 0xFF0000);
    RECTL huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    EXPECT_TRUE(WinFillRect(ms.hps, &huge, CLR_BLUE));
    EXPECT_EQ(ms.pel(3, 3), 0x0000FF);
}

} // namespace

namespace {

// Areas large enough to be drawn in bands by several threads give exactly
// the pels a straightforward loop gives.
TEST(DrawBitsLongRows, LargeAreasDrawnInBandsMatchPelForPel) {
    const LONG w = 1200, h = 700;
    for (bool stretched : {false, true}) {
        // The stretched source is half as large each way, so a source pel covers 2 x 2 target
        // pels.
        const LONG sw = stretched ? 600 : w, sh = stretched ? 350 : h;
        BitmapInfo info(sw, sh, 24);
        std::vector<uint8_t> px(rowBytes(sw, 24) * sh);
        uint32_t seed = 99;
        for (auto& b : px) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        MemorySpace ms(w, h);
        POINTL pts[4] = {{0, 0}, {w - 1, h - 1}, {0, 0}, {sw, sh}};
        ASSERT_EQ(GpiDrawBits(ms.hps, px.data(), info.get(), 4, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
        BitmapInfo query(w, h, 32);
        std::vector<uint8_t> back(rowBytes(w, 32) * h);
        // One query fetches the whole result, which avoids 840000 single GpiQueryPel calls.
        ASSERT_EQ(GpiQueryBitmapBits(ms.hps, 0, h, back.data(), query.get()), h);
        size_t wrong = 0;
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                // The reference mapping truncates: with sw = 600, x = 1199 gives 1199 * 600 / 1200
                // = 599, the last source column. Unscaled, it gives x itself.
                LONG sx = x * sw / w, sy = y * sh / h;
                const uint8_t* p = px.data() + rowBytes(sw, 24) * sy + 3 * sx;
                const uint8_t* q = back.data() + rowBytes(w, 32) * y + 4 * x;
                // Compares blue, green and red only; the fourth byte of the 32-bit pels is left
                // out.
                if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2])
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0u) << (stretched ? "stretched" : "unscaled");
    }
}

} // namespace
