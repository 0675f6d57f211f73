// Truevision Targa (TGA, VST, AFI): image types 1, 2, 3 and their RLE forms
// 9, 10, 11; 8-bit colour-mapped and grey, 16-bit grey with alpha, 15, 16,
// 24 and 32-bit colour; every origin; the version 2 footer and the alpha
// rule of its extension area. Written as 8 (colour map, or grey when the
// palette is a grey ramp), 24 and 32 bits, RLE with the option "rle".
#include "formats.h"
#include "raster.h"

#include <algorithm>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

constexpr char kSignature[] = "TRUEVISION-XFILE.";

struct TgaState {
    int64_t dataOffset;
    int32_t width;
    int32_t height;
    uint8_t type; // 1, 2, 3 (RLE forms reduced to these)
    uint8_t rle;
    uint8_t depth; // bits per stored pixel
    uint8_t rightToLeft;
    uint8_t topDown;
    uint8_t alpha;      // 32-bit output: 1 straight, 2 premultiplied
    uint8_t alphaTrust; // alpha declared real by the extension area
};

bool depthFits(int type, int depth)
{
    switch (type) {
    case 1: return depth == 8;
    case 2: return depth == 15 || depth == 16 || depth == 24 || depth == 32;
    case 3: return depth == 8 || depth == 16;
    default: return false;
    }
}

// The identification rules of file(1): field values a real header must have.
bool tgaRecognise(const uint8_t *p, size_t n)
{
    if (n < 18)
        return false;
    const int mapType = p[1], type = p[2];
    if (mapType > 1)
        return false;
    const int base = type & ~8;
    if (base < 1 || base > 3)
        return false;
    if ((mapType == 1) != (base == 1))
        return false;
    if (mapType == 0) {
        for (int i = 3; i < 8; ++i)
            if (p[i] != 0)
                return false;
    } else {
        const int entry = p[7];
        if (entry != 15 && entry != 16 && entry != 24 && entry != 32)
            return false;
        if (le16(p + 5) == 0)
            return false;
    }
    if (le16(p + 12) == 0 || le16(p + 14) == 0)
        return false;
    if (!depthFits(base, p[16]))
        return false;
    return (p[17] & 0xc0) == 0 && (p[17] & 0x0f) <= 8;
}

void decode16(uint16_t w, uint8_t &r, uint8_t &g, uint8_t &b)
{
    auto x5 = [](unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
    r = x5((w >> 10) & 31);
    g = x5((w >> 5) & 31);
    b = x5(w & 31);
}

// Refuses a header that recognition would refuse, saying why. Reading with
// the type given is more lenient than recognising: the colour-map fields of
// a file without a map are not looked at.
Status checkHeader(const uint8_t (&h)[18])
{
    uint8_t checked[18];
    std::memcpy(checked, h, sizeof h);
    if (checked[1] == 0)
        std::memset(checked + 3, 0, 5);
    if (tgaRecognise(checked, sizeof checked))
        return Status::Ok;
    // An image type of 0 holds no picture, 32 and 33 are obsolete.
    if (h[1] <= 1 && (h[2] == 0 || h[2] == 32 || h[2] == 33))
        return Status::Unsupported;
    if (h[1] <= 1 && (h[2] & ~8) >= 1 && (h[2] & ~8) <= 3 && (h[16] == 16 || h[16] == 24 || h[16] == 32) &&
        (h[2] & ~8) == 1)
        return Status::Unsupported; // 16-bit or wider colour-map indices
    return Status::BadHeader;
}

// The picture's fields of a checked header.
void takeHeaderFields(const uint8_t (&h)[18], TgaState &st)
{
    st.type = static_cast<uint8_t>(h[2] & ~8);
    st.rle = (h[2] & 8) ? 1 : 0;
    st.depth = h[16];
    st.width = le16(h + 12);
    st.height = le16(h + 14);
    st.rightToLeft = (h[17] & 0x10) ? 1 : 0;
    st.topDown = (h[17] & 0x20) ? 1 : 0;
}

// Where the colour map lies (after the image ID) and its entries. A file
// without a map has one of no bytes.
struct ColourMap {
    int first;
    int length;
    int entryBytes;
    int64_t at;
    int64_t bytes;
};

ColourMap colourMapOf(const uint8_t (&h)[18])
{
    ColourMap map;
    map.first = le16(h + 3);
    map.length = le16(h + 5);
    map.entryBytes = h[1] ? (h[7] + 7) / 8 : 0;
    map.at = 18 + h[0];
    map.bytes = h[1] ? static_cast<int64_t>(map.length) * map.entryBytes : 0;
    return map;
}

// The attributes type of the extension area that a version 2 footer points
// to; -1 without footer or extension area.
Status readAttributesType(Stream &in, int64_t fileSize, int &attributesType)
{
    attributesType = -1;
    if (fileSize < 18 + 26)
        return Status::Ok;
    uint8_t f[26];
    KEZ_TRY(in.seek(fileSize - 26));
    KEZ_TRY(in.read(f, sizeof f));
    if (std::memcmp(f + 8, kSignature, sizeof kSignature) != 0)
        return Status::Ok;
    uint32_t ext = le32(f);
    if (ext != 0 && ext >= 18 && static_cast<int64_t>(ext) + 495 <= fileSize - 26) {
        uint8_t a;
        KEZ_TRY(in.seek(static_cast<int64_t>(ext) + 494));
        KEZ_TRY(in.readU8(a));
        attributesType = a;
    }
    return Status::Ok;
}

// Uncompressed data must be all there; RLE data must at least hold one run
// packet per 128 pixels, so that a tiny file cannot claim a huge page.
Status checkDataSize(const TgaState &st, int64_t fileSize)
{
    const int bytesPerPixel = (st.depth + 7) / 8;
    const uint64_t pixels = static_cast<uint64_t>(st.width) * static_cast<uint64_t>(st.height);
    const uint64_t available = static_cast<uint64_t>(fileSize - st.dataOffset);
    if (!st.rle) {
        if (pixels * bytesPerPixel > available)
            return Status::Truncated;
    } else if ((pixels + 127) / 128 * (1 + bytesPerPixel) > available) {
        return Status::Truncated;
    }
    return Status::Ok;
}

// The colour map into the palette from its first index on; entries past 255
// are dropped.
Status readColourMap(Stream &in, const ColourMap &map, ImageInfo &info)
{
    KEZ_TRY(in.seek(map.at));
    std::vector<uint8_t> bytes(static_cast<size_t>(map.bytes));
    KEZ_TRY(in.read(bytes.data(), bytes.size()));
    for (int i = 0; i < map.length && map.first + i < 256; ++i) {
        const uint8_t *e = bytes.data() + static_cast<size_t>(i) * map.entryBytes;
        KezRgb &c = info.palette[map.first + i];
        if (map.entryBytes == 2)
            decode16(le16(e), c.r, c.g, c.b);
        else
            c = {e[2], e[1], e[0]};
    }
    return Status::Ok;
}

// The page depth, and the alpha of 32-bit pages: grey with alpha is
// straight alpha; 32-bit colour with attribute bits carries alpha unless the
// extension area's attributes type says that the bits hold none (0 to 2).
// Type 4 is premultiplied; types 3 and 4 vouch for an all-zero alpha.
void choosePageDepth(int attrBits, int attributesType, TgaState &st, ImageInfo &info)
{
    if (st.type == 1) {
        info.bpp = 8;
    } else if (st.type == 3 && st.depth == 8) {
        info.bpp = 8;
        info.greyPalette(256);
    } else if (st.type == 3) {
        info.bpp = 32; // grey with an alpha byte
        st.alpha = 1;
    } else if (st.depth == 32 && attrBits > 0 && attributesType != 0 && attributesType != 1 &&
               attributesType != 2) {
        info.bpp = 32;
        st.alpha = attributesType == 4 ? 2 : 1;
        st.alphaTrust = attributesType == 3 || attributesType == 4;
    } else {
        info.bpp = 24;
    }
}

Status tgaHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    int64_t fileSize = 0;
    KEZ_TRY(in.size(fileSize));
    uint8_t h[18];
    KEZ_TRY(in.read(h, sizeof h));
    KEZ_TRY(checkHeader(h));
    TgaState st{};
    takeHeaderFields(h, st);
    const ColourMap map = colourMapOf(h);
    st.dataOffset = map.at + map.bytes;
    if (st.dataOffset > fileSize)
        return Status::Truncated;
    int attributesType;
    KEZ_TRY(readAttributesType(in, fileSize, attributesType));
    KEZ_TRY(checkDataSize(st, fileSize));
    info.width = st.width;
    info.height = st.height;
    if (st.type == 1)
        KEZ_TRY(readColourMap(in, map, info));
    choosePageDepth(h[17] & 0x0f, attributesType, st, info);
    KEZ_TRY(checkSize(info.width, info.height, info.bpp));
    info.setState(st);
    return Status::Ok;
}

// Yields stored pixels one at a time from raw or RLE data. RLE packets may run
// across scan lines, as older writers produced them.
class PixelSource {
public:
    PixelSource(Stream &in, int bytes, bool rle) : in_(in), bytes_(bytes), rle_(rle) {}
    Status next(uint8_t *px)
    {
        if (!rle_)
            return in_.read(px, bytes_);
        if (left_ == 0) {
            uint8_t h;
            KEZ_TRY(in_.readU8(h));
            left_ = (h & 0x7f) + 1;
            repeat_ = (h & 0x80) != 0;
            if (repeat_)
                KEZ_TRY(in_.read(value_, bytes_));
        }
        --left_;
        if (repeat_) {
            std::memcpy(px, value_, bytes_);
            return Status::Ok;
        }
        return in_.read(px, bytes_);
    }

private:
    Stream &in_;
    int bytes_;
    bool rle_;
    int left_ = 0;
    bool repeat_ = false;
    uint8_t value_[4] = {};
};

Status tgaData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const TgaState st = info.getState<TgaState>();
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    KEZ_TRY(in.seek(st.dataOffset));
    const int bytes = (st.depth + 7) / 8;
    PixelSource src(in, bytes, st.rle != 0);
    bool anyAlpha = false;
    uint8_t px[4];
    for (int fy = 0; fy < st.height; ++fy) {
        // The page is bottom row first, as a bottom-up file is.
        const int pageRow = st.topDown ? st.height - 1 - fy : fy;
        uint8_t *row = data + static_cast<size_t>(pageRow) * stride;
        for (int fx = 0; fx < st.width; ++fx) {
            KEZ_TRY(src.next(px));
            const int x = st.rightToLeft ? st.width - 1 - fx : fx;
            if (info.bpp == 8) {
                row[x] = px[0];
            } else if (st.type == 3) {
                putRgb(row, x, 32, px[0], px[0], px[0], px[1]);
                anyAlpha |= px[1] != 0;
            } else if (bytes == 2) {
                uint8_t r, g, b;
                decode16(le16(px), r, g, b);
                putRgb(row, x, info.bpp, r, g, b);
            } else {
                putRgb(row, x, info.bpp, px[2], px[1], px[0], bytes == 4 ? px[3] : 255);
                anyAlpha |= bytes == 4 && px[3] != 0;
            }
        }
    }
    if (info.bpp == 32) {
        // Many writers declare alpha bits and leave them zero: without an
        // extension area vouching for it, an all-zero alpha means opaque.
        const bool opaque = !anyAlpha && !st.alphaTrust;
        for (int y = 0; y < st.height; ++y) {
            uint8_t *p = data + static_cast<size_t>(y) * stride;
            for (int x = 0; x < st.width; ++x, p += 4) {
                if (opaque) {
                    p[3] = 255;
                } else if (st.alpha == 2 && p[3] != 0) {
                    for (int c = 0; c < 3; ++c)
                        p[c] = static_cast<uint8_t>(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
                }
            }
        }
    }
    return Status::Ok;
}

// One scan line of pixels (each `bytes` long) as RLE packets.
void encodeRle(const uint8_t *px, int count, int bytes, std::vector<uint8_t> &out)
{
    int i = 0;
    while (i < count) {
        int run = 1;
        while (i + run < count && run < 128 &&
               std::memcmp(px + (i + run) * bytes, px + i * bytes, bytes) == 0)
            ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), px + i * bytes, px + (i + 1) * bytes);
            i += run;
            continue;
        }
        int lit = 1;
        while (i + lit < count && lit < 128 &&
               !(i + lit + 1 < count &&
                 std::memcmp(px + (i + lit) * bytes, px + (i + lit + 1) * bytes, bytes) == 0))
            ++lit;
        out.push_back(static_cast<uint8_t>(lit - 1));
        out.insert(out.end(), px + i * bytes, px + (i + lit) * bytes);
        i += lit;
    }
}

Status tgaWrite(Stream &out, const WriteRequest &req)
{
    if (req.width > 0xffff || req.height > 0xffff)
        return Status::TooLarge;
    const bool rle = req.options->has("rle");
    const bool grey = req.bpp == 8 && isGreyRamp(req.palette, 256);
    const int bytes = req.bpp / 8;
    uint8_t h[18] = {};
    h[1] = req.bpp == 8 && !grey ? 1 : 0;
    h[2] = static_cast<uint8_t>((req.bpp == 8 ? (grey ? 3 : 1) : 2) | (rle ? 8 : 0));
    if (h[1]) {
        putLe16(h + 5, 256);
        h[7] = 24;
    }
    putLe16(h + 12, static_cast<uint32_t>(req.width));
    putLe16(h + 14, static_cast<uint32_t>(req.height));
    h[16] = static_cast<uint8_t>(req.bpp);
    h[17] = req.bpp == 32 ? 8 : 0; // bottom-left origin, like the page
    KEZ_TRY(out.write(h, sizeof h));
    if (h[1]) {
        uint8_t map[256 * 3];
        for (int i = 0; i < 256; ++i) {
            map[i * 3] = req.palette[i].b;
            map[i * 3 + 1] = req.palette[i].g;
            map[i * 3 + 2] = req.palette[i].r;
        }
        KEZ_TRY(out.write(map, sizeof map));
    }
    int64_t pos = 18 + (h[1] ? 768 : 0);
    std::vector<uint8_t> packed;
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.data + static_cast<size_t>(y) * req.stride;
        if (rle) {
            packed.clear();
            encodeRle(row, req.width, bytes, packed);
            KEZ_TRY(out.write(packed.data(), packed.size()));
            pos += static_cast<int64_t>(packed.size());
        } else {
            KEZ_TRY(out.write(row, static_cast<size_t>(req.width) * bytes));
            pos += static_cast<int64_t>(req.width) * bytes;
        }
    }
    // Version 2 footer; 32-bit images get an extension area that marks the
    // alpha channel as real, so that a fully transparent image stays so.
    uint32_t extAt = 0;
    if (req.bpp == 32) {
        if (pos > 0xffffffffLL - 495)
            return Status::TooLarge;
        extAt = static_cast<uint32_t>(pos);
        uint8_t ext[495] = {};
        putLe16(ext, 495);
        ext[494] = 3;
        KEZ_TRY(out.write(ext, sizeof ext));
    }
    uint8_t f[26] = {};
    putLe32(f, extAt);
    std::memcpy(f + 8, kSignature, sizeof kSignature);
    return out.write(f, sizeof f);
}

} // namespace

// clang-format off
const Format kTga = {"TGA", "Truevision Targa", "TGA VST AFI",
                     KEZ_FT_READ | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32, tgaRecognise, nullptr,
                     tgaHeader, tgaData, tgaWrite, prefixNeed<18>()};
// clang-format on

} // namespace kez::formats
