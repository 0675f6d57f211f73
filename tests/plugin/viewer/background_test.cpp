// What shows through transparent pixels (the preference's values are read in
// config/, Preferences): the checkerboard, and the composition of 32- and 64-bit pixels, compared with
// the result computed here in floating point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "viewer/ViewerBackground.h"

namespace {

TEST(ViewerBackground, CheckerboardOfEightPixelSquaresFromThePageCorner) {
    const ViewerBackground b = ViewerBackground::checkerboard();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // White where the square numbers of x and y are both even or both odd: (0, 0) is
            // white, (8, 0) grey, (8, 8) white again.
            uint32_t grey = ((x / 8) % 2 == (y / 8) % 2) ? 0xFF : 0xCC;
            ASSERT_EQ(b.colourAt(x, y), grey << 16 | grey << 8 | grey) << x << "," << y;
        }
}

// One source pixel in (red, green, blue, alpha) of the depth's range.
struct Pixel {
    unsigned r, g, b, a;
};

// value and alpha run from 0 to max, while the colour behind is 8-bit at both depths. The source
// is not premultiplied: value 100 over 200 with alpha 51 of 255 gives 100 * 0.2 + 200 * 0.8 = 180.
uint8_t expected(unsigned value, unsigned behind8, unsigned alpha, unsigned max) {
    double v = value / double(max), a = alpha / double(max), behind = behind8 / 255.0;
    return static_cast<uint8_t>(std::lround((v * a + behind * (1 - a)) * 255));
}

// A bottom-up bitmap of w x h at the depth whose pixel (x, row from the
// top) is made by f; rows padded to 4 bytes.
template <typename F> std::vector<unsigned char> bitmap(int w, int h, int bits, int* rowBytes, F f) {
    *rowBytes = (w * bits + 31) / 32 * 4;
    std::vector<unsigned char> data(static_cast<size_t>(*rowBytes) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Pixel p = f(x, y);
            // Row y from the top is stored h - 1 - y rows into the data, so with h = 29 the top
            // row comes last, at row 28.
            unsigned char* q = &data[static_cast<size_t>(h - 1 - y) * *rowBytes + x * bits / 8];
            if (bits == 32) {
                q[0] = static_cast<unsigned char>(p.b);
                q[1] = static_cast<unsigned char>(p.g);
                q[2] = static_cast<unsigned char>(p.r);
                q[3] = static_cast<unsigned char>(p.a);
            } else {
                // Same channel order as at 32 bits, each sample with its low byte first; writing
                // single bytes makes this independent of the machine's byte order.
                const unsigned v[4] = {p.b, p.g, p.r, p.a};
                for (int i = 0; i < 4; ++i) {
                    q[2 * i] = static_cast<unsigned char>(v[i] & 0xFF);
                    q[2 * i + 1] = static_cast<unsigned char>(v[i] >> 8);
                }
            }
        }
    return data;
}

TEST(ViewerBackground, ComposesEachDepthOverEachBackground) {
    struct Depth {
        int bits;
        unsigned max;
    } depths[] = {{32, 255}, {64, 65535}};
    const ViewerBackground backgrounds[] = {ViewerBackground::white(), ViewerBackground::checkerboard(),
                                            ViewerBackground{false, 0, 0, 0},
                                            ViewerBackground{false, 0x33, 0x66, 0xCC}};
    const int w = 37, h = 29; // odd sizes: row padding
    for (const Depth& d : depths)
        for (const ViewerBackground& back : backgrounds) {
            SCOPED_TRACE(d.bits);
            // Alphas over the whole range, both ends included.
            auto pixel = [&](int x, int y) {
                // The remainder runs from 0 to 40 and is scaled to the depth: at 8 bits 0 gives 0,
                // 20 gives 127 and 40 gives exactly 255.
                unsigned a = static_cast<unsigned>((x * 7 + y * 13) % 41) * d.max / 40;
                return Pixel{(x * 977u) % (d.max + 1), (y * 1231u) % (d.max + 1),
                             ((x + y) * 613u) % (d.max + 1), a};
            };
            int rowBytes = 0;
            auto source = bitmap(w, h, d.bits, &rowBytes, pixel);
            // A region off the corner, placed on the page at (100, 200).
            const int rx = 3, ry = 5, rw = 30, rh = 20;
            // The filler makes a pixel that was not written show up, since its alpha byte would be
            // 0x5A and not 0xFF.
            std::vector<unsigned char> out(static_cast<size_t>(rw) * rh * 4, 0x5A);
            composeOverBackground(source.data(), rowBytes, h, d.bits, rx, ry, rw, rh, back, 100, 200,
                                  out.data());
            int wrong = 0;
            for (int y = 0; y < rh; ++y)
                for (int x = 0; x < rw; ++x) {
                    Pixel p = pixel(rx + x, ry + y);
                    // The background is looked up by page position, not by position in the region.
                    // The region's corner (100, 200) lies in square (12, 25) of the checkerboard,
                    // which is grey, and the next square begins after 4 pixels.
                    uint32_t behind = back.colourAt(100 + x, 200 + y);
                    // The output is bottom-up like the source but holds just the region, 30 * 4 =
                    // 120 bytes a row.
                    const unsigned char* q = &out[(static_cast<size_t>(rh - 1 - y) * rw + x) * 4];
                    // Exact for 8 bits; 16-bit samples may round one step apart.
                    const int slack = d.bits == 32 ? 0 : 1;
                    wrong += std::abs(q[2] - expected(p.r, behind >> 16 & 0xFF, p.a, d.max)) > slack ||
                             std::abs(q[1] - expected(p.g, behind >> 8 & 0xFF, p.a, d.max)) > slack ||
                             std::abs(q[0] - expected(p.b, behind & 0xFF, p.a, d.max)) > slack ||
                             q[3] != 0xFF;
                }
            EXPECT_EQ(wrong, 0);
        }
}

TEST(ViewerBackground, OpaqueAndTransparentEndsAreExact) {
    int rowBytes = 0;
    auto source = bitmap(2, 1, 32, &rowBytes, [](int x, int) {
        return x == 0 ? Pixel{10, 20, 30, 255} : Pixel{10, 20, 30, 0};
    });
    unsigned char out[8];
    composeOverBackground(source.data(), rowBytes, 1, 32, 0, 0, 2, 1, ViewerBackground{false, 200, 150, 100},
                          0, 0, out);
    // Bytes run blue, green, red, alpha. The first pixel keeps its own colour, the second takes
    // the background's, and both come out opaque.
    const unsigned char want[8] = {30, 20, 10, 255, 100, 150, 200, 255};
    EXPECT_EQ(std::memcmp(out, want, 8), 0);
}

} // namespace
