// GEM raster images (IMG, XIMG): 1 to 8 bit planes with the GEM run codes
// (pattern, scan-line repeat, literal and solid runs), XIMG palettes, and
// XIMG chunky pixels of 15/16, 24 and 32 bits. The header length word is
// always used to find the data. Without an XIMG palette one plane is black
// on white, three and four planes use the common default colours, other
// depths are grey. Written as 1 plane (plain header) and as 4 and 8 planes
// with an XIMG palette.
#include "formats.h"
#include "raster.h"

#include <algorithm>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

// Converts between plane or chunky rows packed with run codes and the library's bottom-first page
// rows. gemHeader must run first: it checks the fixed fields, fills the palette and stores the
// geometry and the byte range of the data in the ImageInfo, where gemData picks it up. gemData
// then lets RunDecoder expand one scan line, plane after plane, and merges the planes into pixels,
// once for each repeat of the line. gemWrite goes the other way, splitting pixels into planes and
// packing each plane row separately with encodeRow.
struct GemState {
    int64_t dataAt;
    int64_t dataEnd;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t patternLength;
};

// Indexed by the merged plane bits: 0 is white paper, 7 is black.
constexpr uint8_t kThreePlanes[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0},
                                        {0, 0, 255},     {0, 255, 0},   {255, 0, 0},   {0, 0, 0}};
// Entries 1 to 6 are full-strength colours and 9 to 14 the same hues at 0xae; 7 and 8 are the two
// greys between white at 0 and black at 15.
constexpr uint8_t kFourPlanes[16][3] = {
    {0xff, 0xff, 0xff}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
    {0x00, 0x00, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xae, 0xae, 0xae},
    {0x55, 0x55, 0x55}, {0xae, 0x00, 0x00}, {0x00, 0xae, 0x00}, {0xae, 0xae, 0x00},
    {0x00, 0x00, 0xae}, {0xae, 0x00, 0xae}, {0x00, 0xae, 0xae}, {0x00, 0x00, 0x00},
};

bool planesValid(int p)
{
    return (p >= 1 && p <= 8) || p == 15 || p == 16 || p == 24 || p == 32;
}

// The fixed fields of the 16-byte header.
bool fieldsValid(const uint8_t *p)
{
    // The fixed fields fill 8 words, so a shorter header is refused. The upper limit of 8 on the
    // pattern length also protects the 8-byte pattern buffer in RunDecoder::row.
    const int version = be16(p), words = be16(p + 2), planes = be16(p + 4), pattern = be16(p + 6);
    if (version > 3 || words < 8 || words > 0x4000 || !planesValid(planes) || pattern < 1 || pattern > 8)
        return false;
    return be16(p + 12) != 0 && be16(p + 14) != 0;
}

bool gemRecognise(const uint8_t *p, size_t n)
{
    // The length test must come first, since fieldsValid reads up to byte 15. A plain header has
    // no signature, so plausible fields are all there is to go by.
    if (n < 16 || !fieldsValid(p))
        return false;
    if (be16(p + 4) > 8 && !(n >= 20 && std::memcmp(p + 16, "XIMG", 4) == 0))
        return false;
    return true;
}

// Bytes of one row of one plane (bit planes) or of chunky pixels.
uint64_t rowLength(const GemState &st)
{
    const uint64_t w = static_cast<uint64_t>(st.width);
    // Chunky rows are padded in whole pixels, not bytes. A width of 10 gives 16 pixels or 32 bytes
    // at 15 and 16 planes, 48 bytes at 24, and an unpadded 40 at 32; a bit plane takes 2 bytes.
    switch (st.planes) {
    case 15:
    case 16: return (w + 7) / 8 * 8 * 2;
    case 24: return (w + 15) / 16 * 16 * 3;
    case 32: return w * 4;
    default: return (w + 7) / 8;
    }
}

Status gemHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    int64_t fileSize = 0;
    KEZ_TRY(in.size(fileSize));
    uint8_t h[16];
    // Nothing here seeks: the stream must be at offset 0, and the tag at byte 16 and the palette
    // at byte 22 are reached by reading on in order.
    KEZ_TRY(in.read(h, sizeof h));
    if (!fieldsValid(h))
        return Status::BadHeader;
    GemState st{};
    const int words = be16(h + 2);
    st.planes = be16(h + 4);
    st.patternLength = be16(h + 6);
    st.width = be16(h + 12);
    st.height = be16(h + 14);
    st.dataAt = static_cast<int64_t>(words) * 2;
    st.dataEnd = fileSize;
    if (st.dataAt > fileSize)
        return Status::Truncated;
    bool ximg = false;
    // Tag and palette type end at byte 22, which is 11 words. In a shorter header those bytes may
    // already be pixel data.
    if (words >= 11) {
        uint8_t x[6];
        KEZ_TRY(in.read(x, sizeof x));
        ximg = std::memcmp(x, "XIMG", 4) == 0;
        if (ximg && be16(x + 4) != 0)
            return Status::Unsupported; // CMY, HLS and Pantone palettes
    }
    if (st.planes > 8 && !ximg)
        return Status::Unsupported;

    info.width = st.width;
    info.height = st.height;
    if (st.planes > 8) {
        info.bpp = 24;
    } else {
        // Depths without a page format of their own are widened: 2 and 3 planes become 4 bits, 5
        // to 7 become 8. Only the first 1 << planes palette entries are filled.
        info.bpp = st.planes == 1 ? 1 : st.planes <= 4 ? 4 : 8;
        const int colours = 1 << st.planes;
        // Each colour takes three words, so 16 colours need 59 words. A tagged file with a shorter
        // header gets the default colours instead.
        if (ximg && words >= 11 + 3 * colours) {
            std::vector<uint8_t> pal(static_cast<size_t>(colours) * 6);
            KEZ_TRY(in.read(pal.data(), pal.size()));
            for (int i = 0; i < colours; ++i) {
                uint8_t c[3];
                for (int k = 0; k < 3; ++k) {
                    // Components run from 0 to 1000 and are rounded to 0..255: 500 gives 128.
                    // Without the clamp a larger value would wrap in the byte.
                    unsigned v = std::min<unsigned>(be16(pal.data() + i * 6 + k * 2), 1000);
                    c[k] = static_cast<uint8_t>((v * 255 + 500) / 1000);
                }
                info.palette[i] = {c[0], c[1], c[2]};
            }
        } else if (st.planes == 3) {
            for (int i = 0; i < 8; ++i)
                info.palette[i] = {kThreePlanes[i][0], kThreePlanes[i][1], kThreePlanes[i][2]};
        } else if (st.planes == 4) {
            for (int i = 0; i < 16; ++i)
                info.palette[i] = {kFourPlanes[i][0], kFourPlanes[i][1], kFourPlanes[i][2]};
        } else {
            // Black on white: value 0 is the paper.
            for (int i = 0; i < colours; ++i) {
                // Two planes give 255, 170, 85 and 0. There are at least two colours, so the
                // divisor is not zero.
                uint8_t v = static_cast<uint8_t>(255 - i * 255 / (colours - 1));
                info.palette[i] = {v, v, v};
            }
        }
    }
    KEZ_TRY(checkSize(info.width, info.height, info.bpp));
    // The best case of the run codes: one byte of solid run gives 127 bytes,
    // and a scan-line repeat multiplies a line by up to 255.
    const uint64_t perLine = rowLength(st) * (st.planes > 8 ? 1 : st.planes);
    const uint64_t total = perLine * static_cast<uint64_t>(st.height);
    // Not negative, because dataAt was checked against the file size above; the cast relies on
    // that.
    const uint64_t available = static_cast<uint64_t>(fileSize - st.dataAt);
    if (total > (available + 1) * 127 * 255)
        return Status::Truncated;
    info.setState(st);
    return Status::Ok;
}

// Expands run codes one plane row at a time while counting down the bytes left in the data. Runs
// do not carry over into the next row: whatever goes past the row's end is dropped.
class RunDecoder {
public:
    RunDecoder(Stream &in, int64_t size, int pattern) : in_(in), left_(size), pattern_(pattern) {}
    Status next(uint8_t &v)
    {
        if (left_-- <= 0)
            return Status::Truncated;
        return in_.readU8(v);
    }
    // Decodes one plane row of n bytes. At the start of a scan line a repeat
    // code may come first; it is returned in `repeat`.
    Status row(uint8_t *dst, size_t n, bool lineStart, int &repeat)
    {
        size_t i = 0;
        // Codes that yield no bytes, such as a literal of length 0, still use up the byte budget,
        // so the loop ends even on a stream made of them.
        while (i < n) {
            uint8_t c;
            KEZ_TRY(next(c));
            if (c == 0) {
                uint8_t k;
                KEZ_TRY(next(k));
                if (k == 0) {
                    // 00 00 FF nn: scan-line repeat, only before a line's data.
                    uint8_t ff, count;
                    KEZ_TRY(next(ff));
                    KEZ_TRY(next(count));
                    // A repeat applies to all planes of the line, so it is accepted only ahead of
                    // the first plane's first byte.
                    if (ff != 0xff || !lineStart || i != 0)
                        return Status::Corrupt;
                    repeat = count;
                    continue;
                }
                uint8_t pat[8];
                for (int p = 0; p < pattern_; ++p)
                    KEZ_TRY(next(pat[p]));
                // With a pattern length of 2, the codes 00 03 AA 55 give AA 55 AA 55 AA 55.
                for (int r = 0; r < k; ++r)
                    for (int p = 0; p < pattern_; ++p, ++i)
                        if (i < n)
                            dst[i] = pat[p];
            } else if (c == 0x80) {
                uint8_t k;
                KEZ_TRY(next(k));
                // Literal bytes beyond the row are still read, though not stored; otherwise the
                // next code would be taken from the middle of the literal.
                for (int r = 0; r < k; ++r, ++i) {
                    uint8_t b;
                    KEZ_TRY(next(b));
                    if (i < n)
                        dst[i] = b;
                }
            } else {
                // The top bit picks the fill and the low seven bits the length: 85 is five bytes
                // of FF, 05 five bytes of 00. The length is not zero, as 00 and 80 were handled
                // above.
                const uint8_t fill = (c & 0x80) ? 0xff : 0x00;
                for (int r = 0; r < (c & 0x7f); ++r, ++i)
                    if (i < n)
                        dst[i] = fill;
            }
        }
        return Status::Ok;
    }

private:
    Stream &in_;
    int64_t left_;
    int pattern_;
};

Status gemData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const GemState st = info.getState<GemState>();
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    const size_t len = static_cast<size_t>(rowLength(st));
    const int rows = st.planes > 8 ? 1 : st.planes;
    std::vector<uint8_t> line(len * rows);
    KEZ_TRY(in.seek(st.dataAt));
    RunDecoder dec(in, st.dataEnd - st.dataAt, st.patternLength);
    // Only the inner loop advances y, by as many rows as the decoded line is repeated.
    for (int y = 0; y < st.height;) {
        int repeat = 1;
        for (int p = 0; p < rows; ++p)
            KEZ_TRY(dec.row(line.data() + p * len, len, p == 0, repeat));
        // A stored count of 0 would use up a line's data without producing a row, so it counts as
        // 1.
        if (repeat < 1)
            repeat = 1;
        for (int r = 0; r < repeat && y < st.height; ++r, ++y) {
            uint8_t *row = topRow(data, stride, st.height, y);
            std::memset(row, 0, stride);
            for (int x = 0; x < st.width; ++x) {
                switch (st.planes) {
                case 15:
                case 16: {
                    const unsigned v = be16(line.data() + x * 2);
                    // Both depths are split as 5-6-5 bits. Copying the high bits into the low ones
                    // makes full scale 255: 31 becomes 248 | 7.
                    const unsigned r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
                    putRgb(row, x, 24, static_cast<uint8_t>(r5 << 3 | r5 >> 2),
                           static_cast<uint8_t>(g6 << 2 | g6 >> 4), static_cast<uint8_t>(b5 << 3 | b5 >> 2));
                    break;
                }
                case 24: putRgb(row, x, 24, line[x * 3], line[x * 3 + 1], line[x * 3 + 2]); break;
                // The first of the four bytes is skipped.
                case 32: putRgb(row, x, 24, line[x * 4 + 1], line[x * 4 + 2], line[x * 4 + 3]); break;
                default: {
                    // Plane 0 is the least significant bit.
                    unsigned v = 0;
                    // Pixel 10 is bit 5 of byte 1 in each plane; if it is set in planes 0 and 2
                    // only, the index is 5.
                    for (int p = 0; p < rows; ++p)
                        v |= static_cast<unsigned>((line[p * len + (x >> 3)] >> (7 - (x & 7))) & 1) << p;
                    putIndex(row, x, info.bpp, v);
                    break;
                }
                }
            }
        }
    }
    return Status::Ok;
}

// One plane row as solid runs of 00 and FF and literals.
void encodeRow(const uint8_t *src, size_t n, std::vector<uint8_t> &out)
{
    size_t i = 0;
    while (i < n) {
        // 00 00 12 34 FF becomes 02 80 02 12 34 81. Runs stop at 127 to fit seven bits and are at
        // least 1, so a solid code cannot be mistaken for the 00 or 80 escapes.
        if (src[i] == 0x00 || src[i] == 0xff) {
            size_t run = 1;
            while (i + run < n && run < 127 && src[i + run] == src[i])
                ++run;
            out.push_back(static_cast<uint8_t>((src[i] ? 0x80 : 0x00) | run));
            i += run;
            continue;
        }
        // The first byte is known to be neither 00 nor FF. Even a single one of those ends the
        // literal, as it costs just one byte as a solid run.
        size_t lit = 1;
        while (i + lit < n && lit < 255 && src[i + lit] != 0x00 && src[i + lit] != 0xff)
            ++lit;
        out.push_back(0x80);
        out.push_back(static_cast<uint8_t>(lit));
        out.insert(out.end(), src + i, src + i + lit);
        i += lit;
    }
}

Status gemWrite(Stream &out, const WriteRequest &req)
{
    // The header holds both sizes as 16-bit words.
    if (req.width > 0xffff || req.height > 0xffff)
        return Status::TooLarge;
    const int planes = req.bpp;
    const int colours = 1 << planes;
    const int words = planes == 1 ? 8 : 11 + 3 * colours;
    // The zero fill also supplies the palette type word at byte 20, which gemHeader requires to be
    // 0.
    std::vector<uint8_t> head(static_cast<size_t>(words) * 2, 0);
    putBe16(head.data(), 1);
    putBe16(head.data() + 2, static_cast<uint32_t>(words));
    putBe16(head.data() + 4, static_cast<uint32_t>(planes));
    // encodeRow emits no pattern runs, but the field must still lie in 1 to 8 for fieldsValid.
    putBe16(head.data() + 6, 2);
    putBe16(head.data() + 8, 85); // 85 micrometres: about 300 dpi
    putBe16(head.data() + 10, 85);
    putBe16(head.data() + 12, static_cast<uint32_t>(req.width));
    putBe16(head.data() + 14, static_cast<uint32_t>(req.height));
    if (planes > 1) {
        std::memcpy(head.data() + 16, "XIMG", 4);
        for (int i = 0; i < colours; ++i) {
            const KezRgb &c = req.palette[i];
            // Rounded so that reading restores the same byte: 128 is stored as 502, which
            // gemHeader turns back into 128.
            putBe16(head.data() + 22 + i * 6, (c.r * 1000u + 127) / 255);
            putBe16(head.data() + 24 + i * 6, (c.g * 1000u + 127) / 255);
            putBe16(head.data() + 26 + i * 6, (c.b * 1000u + 127) / 255);
        }
    }
    KEZ_TRY(out.write(head.data(), head.size()));
    const size_t len = (static_cast<size_t>(req.width) + 7) / 8;
    std::vector<uint8_t> line(len * planes), packed;
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.topRow(y);
        // The bits are only ORed in below, so those of the previous line must go first.
        std::fill(line.begin(), line.end(), 0);
        for (int x = 0; x < req.width; ++x) {
            // A plain mono GEM image has 1 for black.
            unsigned v = getIndex(row, x, req.bpp);
            if (planes == 1)
                v = darkBit(req.palette, v);
            for (int p = 0; p < planes; ++p)
                if ((v >> p) & 1)
                    line[p * len + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        packed.clear();
        // Lowest plane first, as gemData merges them. Each plane is packed by itself because a run
        // may not cross into the next one.
        for (int p = 0; p < planes; ++p)
            encodeRow(line.data() + p * len, len, packed);
        KEZ_TRY(out.write(packed.data(), packed.size()));
    }
    return Status::Ok;
}

} // namespace

// clang-format off
const Format kGem = {"IMG", "GEM Raster Image", "IMG XIMG",
                     KEZ_FT_READ | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8, gemRecognise, nullptr, gemHeader,
                     gemData, gemWrite, prefixNeed<20>()};
// clang-format on

} // namespace kez::formats
