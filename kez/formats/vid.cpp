// M-Motion video frame grabs (VID): "YUV12C" (4:1:1, four pixels in three
// little-endian words of 7-bit Y, U and V) and "YUV16C" (4:2:2, Y0 U Y1 V
// bytes, chroma biased by 128). A 16-byte header holds width and height.
// Experimental: the layout comes from a single public reader and no sample
// file was available; rows are taken as top-down. Written as YUV12C from 24
// bits.
#include "formats.h"
#include "raster.h"

#include <algorithm>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

// Converts between packed rows of luma and colour differences and the 24-bit page. Reading takes
// two steps: vidHeader checks the header and leaves a VidState in the ImageInfo, then vidData
// takes that state back, unpacks each row by its layout and sends the pixels through toRgb.
// vidWrite goes the other way and puts each bit where vidData looks for it, so the two must change
// together. All three size a stored row with rowLength.
struct VidState {
    int32_t width;
    int32_t height;
    uint8_t yuv16;
};

// Asks for 16 bytes although the mark takes six, so a match also means that the whole header is
// there.
bool vidRecognise(const uint8_t *p, size_t n)
{
    return n >= 16 && (std::memcmp(p, "YUV12C", 6) == 0 || std::memcmp(p, "YUV16C", 6) == 0);
}

// Bytes of one row: six per group of four pixels (YUV12C), four per pair
// (YUV16C).
uint64_t rowLength(int64_t width, bool yuv16)
{
    // A partial group is stored whole: a width of 5 takes two groups of four (12 bytes) in YUV12C
    // and three pairs (also 12 bytes) in YUV16C.
    return yuv16 ? static_cast<uint64_t>((width + 1) / 2) * 4 : static_cast<uint64_t>((width + 3) / 4) * 6;
}

Status vidHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    int64_t fileSize = 0;
    KEZ_TRY(in.size(fileSize));
    uint8_t h[16];
    KEZ_TRY(in.read(h, sizeof h));
    if (!vidRecognise(h, sizeof h))
        return Status::BadMagic;
    VidState st{};
    st.yuv16 = std::memcmp(h, "YUV16C", 6) == 0 ? 1 : 0;
    st.width = le16(h + 12);
    st.height = le16(h + 14);
    if (st.width == 0 || st.height == 0)
        return Status::BadHeader;
    // The subtraction cannot go below zero, as 16 bytes have just been read. Both dimensions come
    // from 16-bit fields, so the 64-bit product cannot overflow.
    if (rowLength(st.width, st.yuv16) * static_cast<uint64_t>(st.height) >
        static_cast<uint64_t>(fileSize - 16))
        return Status::Truncated;
    info.width = st.width;
    info.height = st.height;
    info.bpp = 24;
    KEZ_TRY(checkSize(info.width, info.height, 24));
    info.setState(st);
    return Status::Ok;
}

uint8_t clamp8(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// The reader's colour conversion: U and V were scaled by 127/226 and 127/179.
void toRgb(int y, int u, int v, uint8_t *bgr)
{
    // The division truncates toward zero: u = -16 lowers blue by 28.
    const int b = clamp8(y + u * 226 / 127);
    const int r = clamp8(y + v * 179 / 127);
    // Green is derived from luma and the clamped red and blue, so it has to come last. The weights
    // 218 - 65 - 25 leave 128, which the shift by 7 divides out, so a grey pixel stays grey to
    // within one level.
    const int g = clamp8(((218 * y) >> 7) - ((65 * r) >> 7) - ((25 * b) >> 7));
    bgr[0] = static_cast<uint8_t>(b);
    bgr[1] = static_cast<uint8_t>(g);
    bgr[2] = static_cast<uint8_t>(r);
}

Status vidData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const VidState st = info.getState<VidState>();
    const size_t stride = static_cast<size_t>(rowBytes(info.width, 24));
    std::vector<uint8_t> line(static_cast<size_t>(rowLength(st.width, st.yuv16)));
    KEZ_TRY(in.seek(16));
    uint8_t px[4][3];
    for (int y = 0; y < st.height; ++y) {
        KEZ_TRY(in.read(line.data(), line.size()));
        uint8_t *row = topRow(data, stride, st.height, y);
        // Clears what lies between the last pixel and the end of the stride, which the loops below
        // do not write.
        std::memset(row, 0, stride);
        if (st.yuv16) {
            for (int x = 0; x < st.width; x += 2) {
                const uint8_t *g = line.data() + static_cast<size_t>(x / 2) * 4;
                // Both pixels of a pair share U and V. They go through px so that an odd width can
                // drop the second one instead of writing it past the last column.
                toRgb(g[0], g[1] - 128, g[3] - 128, px[0]);
                toRgb(g[2], g[1] - 128, g[3] - 128, px[1]);
                for (int k = 0; k < 2 && x + k < st.width; ++k)
                    std::memcpy(row + static_cast<size_t>(x + k) * 3, px[k], 3);
            }
            continue;
        }
        for (int x = 0; x < st.width; x += 4) {
            const uint8_t *g = line.data() + static_cast<size_t>(x / 4) * 6;
            // Y0 lies in bits 5-11 of w0, Y1 in bits 9-15 of w1 and Y3 in bits 1-7 of w2. Y2 is
            // split: its high four bits end w1 and its low three begin w2.
            const unsigned w0 = le16(g), w1 = le16(g + 2), w2 = le16(g + 4);
            const int y0 = (w0 >> 4) & 0xfe, y1 = (w1 >> 8) & 0xfe;
            const int y2 = ((w1 << 4) & 0xf0) | ((w2 >> 12) & 0x0e), y3 = w2 & 0xfe;
            // U is collected from bits 15-14 and 3-2 of w0, 7-6 of w1 and 11 of w2. The cast
            // restores the sign: 0xf0 becomes -16.
            const int u = static_cast<int8_t>(((w0 >> 8) & 0xc0) | ((w0 << 2) & 0x30) | ((w1 >> 4) & 0x0c) |
                                              ((w2 >> 10) & 0x02));
            // Each piece of V sits two bits below the matching piece of U.
            const int v = static_cast<int8_t>(((w0 >> 6) & 0xc0) | ((w0 << 4) & 0x30) | ((w1 >> 2) & 0x0c) |
                                              ((w2 >> 8) & 0x02));
            const int ys[4] = {y0, y1, y2, y3};
            for (int k = 0; k < 4 && x + k < st.width; ++k)
                toRgb(ys[k], u, v, row + static_cast<size_t>(x + k) * 3);
        }
    }
    return Status::Ok;
}

Status vidWrite(Stream &out, const WriteRequest &req)
{
    // The header fields have 16 bits; a larger size would lose its high bits.
    if (req.width > 0xffff || req.height > 0xffff)
        return Status::TooLarge;
    uint8_t h[16] = {'Y', 'U', 'V', '1', '2', 'C'};
    putLe16(h + 12, static_cast<uint32_t>(req.width));
    putLe16(h + 14, static_cast<uint32_t>(req.height));
    KEZ_TRY(out.write(h, sizeof h));
    std::vector<uint8_t> line(static_cast<size_t>(rowLength(req.width, false)));
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.topRow(y);
        for (int x = 0; x < req.width; x += 4) {
            int ys[4] = {}, su = 0, sv = 0, n = 0;
            for (int k = 0; k < 4; ++k) {
                // Pixels past the right edge repeat the last one.
                const uint8_t *p = row + static_cast<size_t>(std::min(x + k, req.width - 1)) * 3;
                const int b = p[0], g = p[1], r = p[2];
                const int yy = (299 * r + 587 * g + 114 * b + 500) / 1000;
                ys[k] = yy;
                su += b - yy;
                sv += r - yy;
                ++n;
            }
            // Inverse of the reader's scaling, then 7 bits (even values).
            auto scale = [](int sum, int n, int num) {
                // The largest b - yy is 226 (pure blue: 255 - 29) and the largest r - yy is 179,
                // so the result spans about -127 to 127. Four pure blue pixels give 904 * 127 / (4
                // * 226) = 127, stored as 126.
                const int v = sum * 127 / (n * num);
                // The mask also turns a negative value into its byte form: -127 becomes 0x80,
                // which the reader's int8_t cast sees as -128.
                return std::clamp(v, -128, 127) & 0xfe;
            };
            const unsigned u = static_cast<unsigned>(scale(su, n, 226)) & 0xff;
            const unsigned v = static_cast<unsigned>(scale(sv, n, 179)) & 0xff;
            const unsigned y0 = static_cast<unsigned>(ys[0]) & 0xfe, y1 = static_cast<unsigned>(ys[1]) & 0xfe;
            const unsigned y2 = static_cast<unsigned>(ys[2]) & 0xfe, y3 = static_cast<unsigned>(ys[3]) & 0xfe;
            // The same bit positions as in vidData, with the shifts reversed.
            const unsigned w0 =
                (u & 0xc0) << 8 | (v & 0xc0) << 6 | y0 << 4 | (u & 0x30) >> 2 | (v & 0x30) >> 4;
            const unsigned w1 = y1 << 8 | (u & 0x0c) << 4 | (v & 0x0c) << 2 | y2 >> 4;
            const unsigned w2 = (y2 & 0x0e) << 12 | (u & 0x02) << 10 | (v & 0x02) << 8 | y3;
            uint8_t *g = line.data() + static_cast<size_t>(x / 4) * 6;
            putLe16(g, w0 & 0xffff);
            putLe16(g + 2, w1 & 0xffff);
            putLe16(g + 4, w2 & 0xffff);
        }
        KEZ_TRY(out.write(line.data(), line.size()));
    }
    return Status::Ok;
}

} // namespace

// clang-format off
const Format kVid = {"VID", "M-Motion YUV12C Frame Buffer", "VID", KEZ_FT_READ | KEZ_FT_WRITE_24, vidRecognise, nullptr,
                     vidHeader, vidData, vidWrite, prefixNeed<16>()};
// clang-format on

} // namespace kez::formats
