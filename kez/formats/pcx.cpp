// ZSoft PC Paintbrush (PCX, PCC): every bits x planes combination (1x1 to
// 1x4, 2x1, 4x1, 8x1, 8x3, 8x4), header and trailing 256-colour palettes
// (6-bit values scaled), and for files without palette information the EGA
// default and the CGA palettes. The RLE data is decoded as one stream, since
// writers let runs cross plane and line ends. Written as version 5 with RLE:
// 1 bit (1x1), 4 bits (1x4 planar), 8 bits (with the trailing palette), 24
// bits (8x3).
#include "formats.h"
#include "raster.h"

#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

struct PcxState {
    int64_t dataOffset;
    int64_t dataEnd;
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;
    uint8_t bits;
    uint8_t planes;
    uint8_t rle;
};

constexpr uint8_t kEga[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xaa}, {0x00, 0xaa, 0x00}, {0x00, 0xaa, 0xaa},
    {0xaa, 0x00, 0x00}, {0xaa, 0x00, 0xaa}, {0xaa, 0x55, 0x00}, {0xaa, 0xaa, 0xaa},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xff}, {0x55, 0xff, 0x55}, {0x55, 0xff, 0xff},
    {0xff, 0x55, 0x55}, {0xff, 0x55, 0xff}, {0xff, 0xff, 0x55}, {0xff, 0xff, 0xff},
};

bool comboValid(int bits, int planes)
{
    switch (bits) {
    case 1: return planes >= 1 && planes <= 4;
    case 2:
    case 4: return planes == 1;
    case 8: return planes == 1 || planes == 3 || planes == 4;
    default: return false;
    }
}

// The recogniser reads up to the plane count at offset 65.
constexpr size_t kRecogniseBytes = 66;

bool pcxRecognise(const uint8_t *p, size_t n)
{
    if (n < kRecogniseBytes || p[0] != 0x0a)
        return false;
    if (p[1] != 0 && p[1] != 2 && p[1] != 3 && p[1] != 4 && p[1] != 5)
        return false;
    if (p[2] > 1 || !comboValid(p[3], p[65]))
        return false;
    return le16(p + 8) >= le16(p + 4) && le16(p + 10) >= le16(p + 6);
}

// The picture's fields of the 128-byte header, checked.
Status takeHeaderFields(const uint8_t (&h)[128], int64_t fileSize, PcxState &st)
{
    if (h[0] != 0x0a || h[2] > 1)
        return Status::BadMagic;
    st.bits = h[3];
    st.planes = h[65];
    st.rle = h[2];
    if (!comboValid(st.bits, st.planes))
        return Status::Unsupported;
    const int xmin = le16(h + 4), ymin = le16(h + 6), xmax = le16(h + 8), ymax = le16(h + 10);
    if (xmax < xmin || ymax < ymin)
        return Status::BadHeader;
    st.width = xmax - xmin + 1;
    st.height = ymax - ymin + 1;
    st.bytesPerLine = le16(h + 66);
    if (static_cast<int64_t>(st.bytesPerLine) * 8 < static_cast<int64_t>(st.width) * st.bits)
        return Status::BadHeader;
    st.dataOffset = 128;
    st.dataEnd = fileSize;
    return Status::Ok;
}

// The 256-colour palette behind the data of version 5 files, which then ends
// the data; without one the page keeps a grey ramp.
Status readTrailingPalette(Stream &in, int version, int64_t fileSize, PcxState &st, ImageInfo &info)
{
    info.greyPalette(256);
    if (version < 5 || fileSize < 128 + 769)
        return Status::Ok;
    uint8_t pal[769];
    KEZ_TRY(in.seek(fileSize - 769));
    KEZ_TRY(in.read(pal, sizeof pal));
    if (pal[0] != 0x0c)
        return Status::Ok;
    st.dataEnd = fileSize - 769;
    // Some writers stored 6-bit VGA values. A table of only dark colours (a
    // small or dark picture) is no sign of that: the 6-bit full scale must
    // occur as well.
    bool sixBit = true, fullScale = false;
    for (int i = 1; i < 769; ++i) {
        sixBit &= pal[i] <= 63;
        fullScale |= pal[i] == 63;
    }
    sixBit &= fullScale;
    for (int i = 0; i < 256; ++i) {
        const uint8_t *e = pal + 1 + i * 3;
        info.palette[i] =
            sixBit ? KezRgb{static_cast<uint8_t>(e[0] * 255 / 63), static_cast<uint8_t>(e[1] * 255 / 63),
                            static_cast<uint8_t>(e[2] * 255 / 63)}
                   : KezRgb{e[0], e[1], e[2]};
    }
    return Status::Ok;
}

// The palette of a page of up to 4 bits: the header's 16 entries, or, for
// files without palette information, black and white (1 bit), a CGA palette
// (2 bits) or the EGA default.
void headerPalette(const uint8_t (&h)[128], int bits, int depth, ImageInfo &info)
{
    const int colours = 1 << depth;
    bool headerEmpty = true;
    for (int i = 0; i < colours * 3; ++i)
        headerEmpty &= h[16 + i] == 0;
    // Versions 0 and 3 have no palette information; empty headers occur
    // in other versions as well.
    bool useEga = h[1] == 0 || h[1] == 3 || headerEmpty;
    // A mono file whose two header entries are equal relies on black and white.
    if (depth == 1 && std::memcmp(h + 16, h + 19, 3) == 0)
        useEga = true;
    if (bits == 2 && useEga) {
        // CGA: background colour in the high nibble of byte 16; byte 19
        // picks palette 1 (cyan, magenta, white) or 0 (green, red,
        // brown) and the bright variant.
        const int background = h[16] >> 4, set = (h[19] & 0x40) ? 1 : 0, bright = (h[19] & 0x20) ? 8 : 0;
        static const int kCga[2][3] = {{2, 4, 6}, {3, 5, 7}};
        info.palette[0] = {kEga[background][0], kEga[background][1], kEga[background][2]};
        for (int i = 1; i < 4; ++i) {
            const uint8_t *c = kEga[kCga[set][i - 1] + bright];
            info.palette[i] = {c[0], c[1], c[2]};
        }
        return;
    }
    for (int i = 0; i < colours; ++i) {
        if (depth == 1 && useEga)
            info.palette[i] = i ? KezRgb{255, 255, 255} : KezRgb{0, 0, 0};
        else if (useEga)
            info.palette[i] = {kEga[i][0], kEga[i][1], kEga[i][2]};
        else
            info.palette[i] = {h[16 + i * 3], h[17 + i * 3], h[18 + i * 3]};
    }
}

// The data must be able to hold the page: a run of two bytes gives at most
// 63, a literal byte one, so the shortest RLE stream is all full runs and
// one run or literal for the rest.
bool dataCanHold(const PcxState &st)
{
    uint64_t lineBytes = static_cast<uint64_t>(st.bytesPerLine) * st.planes;
    uint64_t total = lineBytes * static_cast<uint64_t>(st.height);
    uint64_t available = st.dataEnd > 128 ? static_cast<uint64_t>(st.dataEnd - 128) : 0;
    const uint64_t rest = total % 63;
    const uint64_t shortest = total / 63 * 2 + (rest == 0 ? 0 : rest == 1 ? 1 : 2);
    return (st.rle ? shortest : total) <= available;
}

Status pcxHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    int64_t fileSize = 0;
    KEZ_TRY(in.size(fileSize));
    uint8_t h[128];
    KEZ_TRY(in.read(h, sizeof h));
    PcxState st{};
    KEZ_TRY(takeHeaderFields(h, fileSize, st));
    info.width = st.width;
    info.height = st.height;
    const int depth = st.bits * st.planes;
    info.bpp = depth == 1 ? 1 : depth <= 4 ? 4 : depth == 8 ? 8 : depth == 24 ? 24 : 32;
    if (info.bpp == 8)
        KEZ_TRY(readTrailingPalette(in, h[1], fileSize, st, info));
    else if (info.bpp <= 4)
        headerPalette(h, st.bits, depth, info);
    if (!dataCanHold(st))
        return Status::Truncated;
    KEZ_TRY(checkSize(info.width, info.height, info.bpp));
    info.setState(st);
    return Status::Ok;
}

Status pcxData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const PcxState st = info.getState<PcxState>();
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    const size_t bpl = static_cast<size_t>(st.bytesPerLine);
    std::vector<uint8_t> line(bpl * st.planes);
    KEZ_TRY(in.seek(st.dataOffset));
    int64_t left = st.dataEnd - st.dataOffset;
    // A run that passes a line end continues on the next line.
    int run = 0;
    uint8_t value = 0;
    for (int y = 0; y < st.height; ++y) {
        if (st.rle) {
            for (size_t i = 0; i < line.size();) {
                if (run == 0) {
                    if (left-- <= 0)
                        return Status::Truncated;
                    uint8_t c;
                    KEZ_TRY(in.readU8(c));
                    if ((c & 0xc0) == 0xc0) {
                        run = c & 0x3f;
                        if (left-- <= 0)
                            return Status::Truncated;
                        KEZ_TRY(in.readU8(value));
                        if (run == 0)
                            continue;
                    } else {
                        run = 1;
                        value = c;
                    }
                }
                line[i++] = value;
                --run;
            }
        } else {
            KEZ_TRY(in.read(line.data(), line.size()));
        }
        uint8_t *row = topRow(data, stride, st.height, y);
        std::memset(row, 0, stride);
        if (info.bpp >= 24) {
            for (int x = 0; x < st.width; ++x)
                putRgb(row, x, info.bpp, line[x], line[bpl + x], line[2 * bpl + x],
                       st.planes == 4 ? line[3 * bpl + x] : 255);
        } else if (st.planes == 1) {
            for (int x = 0; x < st.width; ++x) {
                unsigned v;
                if (st.bits == 8)
                    v = line[x];
                else if (st.bits == 4)
                    v = (x & 1) ? line[x >> 1] & 15 : line[x >> 1] >> 4;
                else if (st.bits == 2)
                    v = (line[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                else
                    v = (line[x >> 3] >> (7 - (x & 7))) & 1;
                putIndex(row, x, info.bpp, v);
            }
        } else {
            // Planar: plane 0 holds the least significant bit.
            for (int x = 0; x < st.width; ++x) {
                unsigned v = 0;
                for (int p = 0; p < st.planes; ++p)
                    v |= ((line[p * bpl + (x >> 3)] >> (7 - (x & 7))) & 1u) << p;
                putIndex(row, x, info.bpp, v);
            }
        }
    }
    return Status::Ok;
}

void encodeLine(const uint8_t *src, size_t n, std::vector<uint8_t> &out)
{
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 63 && src[i + run] == src[i])
            ++run;
        if (run > 1 || (src[i] & 0xc0) == 0xc0)
            out.push_back(static_cast<uint8_t>(0xc0 | run));
        out.push_back(src[i]);
        i += run;
    }
}

Status pcxWrite(Stream &out, const WriteRequest &req)
{
    if (req.width > 0xffff || req.height > 0xffff)
        return Status::TooLarge;
    const int planes = req.bpp == 4 ? 4 : req.bpp == 24 ? 3 : 1;
    const int bits = req.bpp == 1 || req.bpp == 4 ? 1 : 8;
    int bpl = (req.width * bits + 7) / 8;
    bpl += bpl & 1;
    uint8_t h[128] = {};
    h[0] = 0x0a;
    h[1] = 5;
    h[2] = 1;
    h[3] = static_cast<uint8_t>(bits);
    putLe16(h + 8, static_cast<uint32_t>(req.width - 1));
    putLe16(h + 10, static_cast<uint32_t>(req.height - 1));
    putLe16(h + 12, 72);
    putLe16(h + 14, 72);
    if (req.bpp <= 4)
        for (int i = 0; i < (1 << req.bpp); ++i) {
            h[16 + i * 3] = req.palette[i].r;
            h[17 + i * 3] = req.palette[i].g;
            h[18 + i * 3] = req.palette[i].b;
        }
    h[65] = static_cast<uint8_t>(planes);
    putLe16(h + 66, static_cast<uint32_t>(bpl));
    h[68] = 1;
    KEZ_TRY(out.write(h, sizeof h));
    std::vector<uint8_t> line(static_cast<size_t>(bpl) * planes), packed;
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.topRow(y);
        std::fill(line.begin(), line.end(), 0);
        for (int x = 0; x < req.width; ++x) {
            if (req.bpp == 24) {
                line[x] = row[x * 3 + 2];
                line[bpl + x] = row[x * 3 + 1];
                line[2 * bpl + x] = row[x * 3];
            } else if (req.bpp == 8) {
                line[x] = row[x];
            } else {
                unsigned v = getIndex(row, x, req.bpp);
                for (int p = 0; p < planes; ++p)
                    if ((v >> p) & 1)
                        line[p * bpl + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        }
        packed.clear();
        // Runs stop at plane ends, as ZSoft's own readers expect.
        for (int p = 0; p < planes; ++p)
            encodeLine(line.data() + static_cast<size_t>(p) * bpl, static_cast<size_t>(bpl), packed);
        KEZ_TRY(out.write(packed.data(), packed.size()));
    }
    if (req.bpp == 8) {
        uint8_t pal[769];
        pal[0] = 0x0c;
        for (int i = 0; i < 256; ++i) {
            pal[1 + i * 3] = req.palette[i].r;
            pal[2 + i * 3] = req.palette[i].g;
            pal[3 + i * 3] = req.palette[i].b;
        }
        KEZ_TRY(out.write(pal, sizeof pal));
    }
    return Status::Ok;
}

} // namespace

// clang-format off
const Format kPcx = {"PCX", "ZSoft PC Paintbrush", "PCX PCC",
                     KEZ_FT_READ | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24,
                     pcxRecognise, nullptr, pcxHeader, pcxData, pcxWrite, prefixNeed<kRecogniseBytes>()};
// clang-format on

} // namespace kez::formats
