// RISC OS sprite files (SPR, SPRITE): every sprite of the file is one image.
// Old screen mode numbers and RISC OS 3.5 / 5 mode words; 1, 2, 4, 8 bits
// with palettes or the desktop default palettes, 16, 24 and 32 bits, CMYK;
// old-style masks, 1-bit and 8-bit (wide) masks, read as 32 bits with alpha.
// All offsets in the file are counted from 4 bytes before its start. Written
// with RISC OS 3.5 mode words at 90 dpi: 1, 4 and 8 bits with a palette, and
// 24-bit pictures as 32-bit sprites.
#include "formats.h"
#include "page_index.h"
#include "raster.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

// Reads and writes sprite files for the kSpr format entry. Sprites are chained by their size
// fields, so locate walks from one to the next, both to count them and to find one, using a page
// index to resume. sprHeader checks one sprite's header, picks the page depth and palette and
// leaves an SprState in the ImageInfo. sprData relies on that state for offsets and row sizes, so
// it needs sprHeader to have run first. modeBits decides the depth for recognition and reading
// alike, and sprWrite builds a mode word it can decode.
struct SprState {
    int64_t imageAt; // file offsets
    int64_t maskAt;  // -1: no mask
    int32_t width;   // pixels
    int32_t height;
    int32_t rowBytes; // bytes per stored row
    int32_t maskRowBytes;
    uint8_t bits; // bits per stored pixel
    // Bit offset of the leftmost pixel in each stored row. Only old mode numbers may have it above
    // 0, and an old-style mask shares it.
    uint8_t firstBit;
    uint8_t cmyk;
    uint8_t maskKind; // 0 none, 1 same depth (old), 2 one bit, 3 eight bits
    // The palette, for masked pages (32 bits): the header's palette is a grey
    // ramp for them.
    KezRgb colours[256];
};

// Default colours for 4-bit sprites as 0xRRGGBB, unlike the 0xBBGGRR00 order of palette entries in
// the file.
constexpr uint32_t kWimp16[16] = {0xFFFFFF, 0xDDDDDD, 0xBBBBBB, 0x999999, 0x777777, 0x555555,
                                  0x333333, 0x000000, 0x004499, 0xEEEE00, 0x00CC00, 0xDD0000,
                                  0xEEEEBB, 0x558800, 0xFFBB00, 0x00BBFF};

// Bits per pixel of an old screen mode; 0 for text and unknown modes.
int oldModeBits(uint32_t mode)
{
    // Modes 3, 6 and 7 are text modes.
    static const uint8_t bits[50] = {1, 2, 4, 0, 1, 2, 0, 0, 2, 4, 8, 2, 4, 8, 4, 8, 4,
                                     4, 1, 2, 4, 8, 4, 1, 8, 1, 2, 4, 8, 1, 2, 4, 8, 1,
                                     2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 1, 2, 4, 8, 4, 8};
    return mode < 50 ? bits[mode] : 0;
}

// Bits per pixel (and CMYK) of a mode word; 0 when not supported.
int modeBits(uint32_t mode, bool &cmyk, bool &newFormat, bool &wideMask)
{
    cmyk = false;
    wideMask = false;
    // Values below 256 are old mode numbers. The flags are set before any return, so callers may
    // read them even when the result is 0.
    if (mode < 256) {
        newFormat = false;
        return oldModeBits(mode);
    }
    newFormat = true;
    if ((mode & 1) == 0)
        return 0; // a pointer to a mode selector: not in a file
    // Bit 31 tells an 8-bit mask from a 1-bit one; it matters only if the sprite has a mask.
    wideMask = (mode >> 31) != 0;
    // Bits 27 to 30 hold the type. The word 0x301680B5 that sprWrite makes for 24-bit pictures
    // gives 6 here, so 32 bits per pixel.
    unsigned type = (mode >> 27) & 15;
    if (type == 15)
        type = (mode >> 20) & 127; // RISC OS 5 form
    switch (type) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    case 5: return 16;
    case 6: return 32;
    case 7: cmyk = true; return 32;
    case 8: return 24;
    default: return 0;
    }
}

// Reads from the stream's current position, so the caller must seek to 0 first.
Status areaHeader(Stream &in, int64_t &fileSize, uint32_t &count, int64_t &first)
{
    KEZ_TRY(in.size(fileSize));
    uint8_t h[12];
    KEZ_TRY(in.read(h, sizeof h));
    count = le32(h);
    // Turns the stored offset into a file offset: 16 becomes 12, the first byte after this header.
    // The sum is done in 64 bits so that a stored value below 4 goes negative and is refused
    // instead of wrapping.
    first = static_cast<int64_t>(le32(h + 4)) - 4;
    if (count == 0 || first < 12 || first + 44 > fileSize)
        return Status::BadHeader;
    return Status::Ok;
}

bool sprRecognise(const uint8_t *p, size_t n)
{
    if (n < 12 + 44)
        return false;
    // 64-bit sums: the fields are arbitrary 32-bit values.
    const uint64_t count = le32(p), first = le32(p + 4), free = le32(p + 8);
    // The first sprite's whole header must lie in the n bytes given, as it is read below. Testing
    // first against 16 also keeps first - 4 from wrapping.
    if (count == 0 || count > 0x100000 || first < 16 || free < first + 44 || first - 4 + 44 > n)
        return false;
    const uint8_t *s = p + (first - 4);
    const uint32_t size = le32(s), imageOff = le32(s + 32), maskOff = le32(s + 36);
    const uint32_t firstBit = le32(s + 24), lastBit = le32(s + 28);
    if (size < 44 || imageOff < 44 || imageOff > size || maskOff < 44 || maskOff > size || firstBit > 31 ||
        lastBit > 31 || le32(s + 16) > 0xffff || le32(s + 20) > 0xffff)
        return false;
    // The name is printable and NUL-padded.
    for (int i = 0; i < 12 && s[4 + i] != 0; ++i)
        if (s[4 + i] < 32 || s[4 + i] > 126)
            return false;
    // Only the depth counts here; the three flags are required by the call and dropped.
    bool cmyk, nf, wide;
    return modeBits(le32(s + 40), cmyk, nf, wide) != 0;
}

// Tag of the walk over the sprites in the page index.
constexpr char kSprWalk = 0;

// File offset of sprite `index` and its size.
Status locate(Stream &in, int index, int64_t &at, int64_t &size, int *countOut)
{
    int64_t fileSize, first;
    uint32_t count;
    KEZ_TRY(in.seek(0));
    KEZ_TRY(areaHeader(in, fileSize, count, first));
    // The area header gives the count: a file beyond the page limit is
    // refused before any sprite is walked.
    if (countOut && count > static_cast<uint32_t>(kMaxPages))
        return Status::TooManyPages;
    if (index >= kMaxPages)
        return Status::NoSuchImage;
    PageIndex pages(in, &kSprWalk);
    int known = 0;
    // The walk resumes at sprite `known`, whose offset is in at. Counting has no target sprite, so
    // it asks with INT_MAX.
    pages.start(countOut ? INT_MAX : index, first, known, at);
    pages.note(0, first);
    for (uint32_t i = static_cast<uint32_t>(known); i < count; ++i) {
        if (at + 44 > fileSize)
            return Status::Truncated;
        uint8_t w[4];
        KEZ_TRY(in.seek(at));
        KEZ_TRY(in.read(w, 4));
        size = le32(w);
        // A size of at least 44 makes each step move forward, so a zero size cannot hold the walk
        // in place. The upper test keeps the sprite inside the file.
        if (size < 44 || at + size > fileSize)
            return Status::Truncated;
        if (countOut == nullptr && static_cast<int>(i) == index)
            return Status::Ok;
        at += size;
        if (i + 1 == 0x7fffffff)
            break;
        // After the last sprite, at is the end of the chain and not a sprite, so it is not noted.
        if (i + 1 < count)
            pages.note(static_cast<int>(i + 1), at);
    }
    if (countOut) {
        *countOut = static_cast<int>(std::min<uint32_t>(count, 0x7fffffff));
        return Status::Ok;
    }
    // Reached when index is not below the file's count, after the rest of the chain has been
    // walked.
    return Status::NoSuchImage;
}

Status sprCount(Stream &in, int &count)
{
    int64_t at, size;
    return locate(in, 0, at, size, &count);
}

// The lowest byte is ignored: 0x11223300 gives red 0x33, green 0x22, blue 0x11.
KezRgb rgbOf(uint32_t bbggrr00)
{
    return {static_cast<uint8_t>(bbggrr00 >> 8), static_cast<uint8_t>(bbggrr00 >> 16),
            static_cast<uint8_t>(bbggrr00 >> 24)};
}

void defaultPalette(int bits, KezRgb *pal)
{
    switch (bits) {
    case 1:
        pal[0] = {255, 255, 255};
        pal[1] = {0, 0, 0};
        break;
    case 2: {
        const uint8_t v[4] = {0xff, 0xbb, 0x77, 0x00};
        for (int i = 0; i < 4; ++i)
            pal[i] = {v[i], v[i], v[i]};
        break;
    }
    case 4:
        for (int i = 0; i < 16; ++i)
            pal[i] = {static_cast<uint8_t>(kWimp16[i] >> 16), static_cast<uint8_t>(kWimp16[i] >> 8),
                      static_cast<uint8_t>(kWimp16[i])};
        break;
    default:
        // The low two bits are shared by all three channels, and each channel adds two bits of its
        // own. Multiplying by 0x11 spreads 0 to 15 over 0 to 255. Index 0x15 gives red 13, green 1
        // and blue 1, which become 0xDD, 0x11 and 0x11.
        for (int b = 0; b < 256; ++b) {
            const int t = b & 3;
            const int r = ((b >> 4 & 1) << 3 | (b >> 2 & 1) << 2 | t) * 0x11;
            const int g = ((b >> 6 & 1) << 3 | (b >> 5 & 1) << 2 | t) * 0x11;
            const int bl = ((b >> 7 & 1) << 3 | (b >> 3 & 1) << 2 | t) * 0x11;
            pal[b] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(bl)};
        }
        break;
    }
}

Status sprHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    int64_t at, size;
    KEZ_TRY(locate(in, req.index, at, size, nullptr));
    uint8_t s[44];
    KEZ_TRY(in.seek(at));
    KEZ_TRY(in.read(s, sizeof s));
    // Both fields are stored less one. A stored 0xFFFFFFFF wraps to 0, which the range check below
    // refuses.
    const uint32_t words = le32(s + 16) + 1, rows = le32(s + 20) + 1;
    const uint32_t firstBit = le32(s + 24), lastBit = le32(s + 28);
    const uint32_t imageOff = le32(s + 32), maskOff = le32(s + 36), mode = le32(s + 40);
    bool cmyk, newFormat, wideMask;
    const int bits = modeBits(mode, cmyk, newFormat, wideMask);
    if (bits == 0)
        return Status::Unsupported;
    if (words == 0 || rows == 0 || words > 0x100000 || rows > 0x100000 || firstBit > 31 || lastBit > 31)
        return Status::BadHeader;
    if (newFormat && firstBit != 0)
        return Status::BadHeader;
    // Bits left in a row once the unused ones at both ends are taken off. Two words with firstBit
    // 0 and lastBit 15 leave 64 - 16 = 48 bits, or 12 pixels at 4 bits. One word with firstBit 20
    // and lastBit 10 gives -9, refused by the next test.
    const int64_t usedBits = static_cast<int64_t>(words) * 32 - firstBit - (31 - lastBit);
    if (usedBits < bits)
        return Status::BadHeader;
    SprState st{};
    st.width = static_cast<int32_t>(usedBits / bits);
    st.height = static_cast<int32_t>(rows);
    st.bits = static_cast<uint8_t>(bits);
    st.firstBit = static_cast<uint8_t>(firstBit);
    st.cmyk = cmyk;
    st.rowBytes = static_cast<int32_t>(words * 4);
    // Checked at 32 bits, the deepest page this reader makes, because the mask has not been looked
    // at yet.
    KEZ_TRY(checkSize(st.width, st.height, 32));
    // Image and mask must lie inside the sprite.
    const uint64_t imageBytes = static_cast<uint64_t>(words) * 4 * rows;
    if (imageOff < 44 || imageOff + imageBytes > static_cast<uint64_t>(size))
        return Status::Truncated;
    st.imageAt = at + imageOff;
    st.maskAt = -1;
    // Equal offsets mean that the sprite has no mask; sprWrite marks its sprites the same way.
    if (maskOff != imageOff) {
        if (!newFormat) {
            st.maskKind = 1;
            st.maskRowBytes = st.rowBytes;
        } else if (wideMask) {
            st.maskKind = 3;
            // One byte per pixel, rounded up to whole 4-byte words: width 5 takes 8 bytes.
            st.maskRowBytes = static_cast<int32_t>((static_cast<int64_t>(st.width) + 3) / 4 * 4);
        } else {
            st.maskKind = 2;
            // One bit per pixel, rounded up to whole words: width 33 takes 8 bytes.
            st.maskRowBytes = static_cast<int32_t>((static_cast<int64_t>(st.width) + 31) / 32 * 4);
        }
        if (maskOff < 44 ||
            maskOff + static_cast<uint64_t>(st.maskRowBytes) * rows > static_cast<uint64_t>(size))
            return Status::Truncated;
        st.maskAt = at + maskOff;
    }

    info.width = st.width;
    info.height = st.height;
    // There is no 2-bit page, so 2-bit sprites become 4-bit pages; 16, 24 and 32 bits all become
    // 24.
    info.bpp = bits == 1 ? 1 : bits <= 4 ? 4 : bits == 8 ? 8 : 24;
    if (st.maskKind)
        info.bpp = 32;
    if (bits <= 8) {
        defaultPalette(bits, info.palette);
        // The palette fills the gap between the 44-byte header and whichever of image and mask
        // comes first. If the gap is empty or not a multiple of 8 bytes, the default palette
        // stays.
        const uint32_t end = std::min(imageOff, maskOff);
        if (end > 44 && (end - 44) % 8 == 0) {
            const uint32_t entries = std::min<uint32_t>((end - 44) / 8, 256);
            std::vector<uint8_t> pal(entries * 8);
            KEZ_TRY(in.seek(at + 44));
            KEZ_TRY(in.read(pal.data(), pal.size()));
            // 8-bit sprites may hold 16 or 64 entries: the rest stay default.
            for (uint32_t i = 0; i < entries && i < (1u << bits); ++i)
                info.palette[i] = rgbOf(le32(pal.data() + i * 8));
        }
    }
    KEZ_TRY(checkSize(info.width, info.height, info.bpp));
    std::memcpy(st.colours, info.palette, sizeof st.colours);
    info.setState(st);
    return Status::Ok;
}

Status sprData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    // Row offsets and sizes come from here unchecked, since sprHeader has already placed image and
    // mask inside the sprite.
    const SprState st = info.getState<SprState>();
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    std::vector<uint8_t> row(static_cast<size_t>(st.rowBytes)), mask(static_cast<size_t>(st.maskRowBytes));
    for (int y = 0; y < st.height; ++y) {
        KEZ_TRY(in.seek(st.imageAt + static_cast<int64_t>(y) * st.rowBytes));
        KEZ_TRY(in.read(row.data(), row.size()));
        if (st.maskKind) {
            KEZ_TRY(in.seek(st.maskAt + static_cast<int64_t>(y) * st.maskRowBytes));
            KEZ_TRY(in.read(mask.data(), mask.size()));
        }
        uint8_t *out = topRow(data, stride, st.height, y);
        // putIndex ORs bits into the row, so it must start at zero.
        std::memset(out, 0, stride);
        for (int x = 0; x < st.width; ++x) {
            // Leftmost pixels are in the least significant bits.
            auto field = [&](const uint8_t *r, int bits, int first) -> unsigned {
                // With first 8, bits 4 and x 3, pos is 20: byte 2, shifted by 4, its high half.
                // The width was derived from the used bits, so pos stays within the stored row.
                const size_t pos = static_cast<size_t>(first) + static_cast<size_t>(x) * bits;
                if (bits >= 8)
                    return r[pos >> 3];
                return (r[pos >> 3] >> (pos & 7)) & ((1u << bits) - 1);
            };
            uint8_t alpha = 255;
            switch (st.maskKind) {
            // An old-style mask has a full pixel field for each pixel, and any value but 0 is
            // opaque.
            case 1: alpha = field(mask.data(), st.bits, st.firstBit) == 0 ? 0 : 255; break;
            case 2: alpha = field(mask.data(), 1, 0) ? 255 : 0; break;
            case 3: alpha = mask[static_cast<size_t>(x)]; break;
            default: break;
            }
            uint8_t r, g, b;
            if (st.bits <= 8) {
                const unsigned v = field(row.data(), st.bits, st.firstBit);
                // Without a mask the index goes straight to the page, which has its own palette; a
                // masked page needs the colour looked up.
                if (info.bpp <= 8) {
                    putIndex(out, x, info.bpp, v);
                    continue;
                }
                r = st.colours[v].r;
                g = st.colours[v].g;
                b = st.colours[v].b;
            } else if (st.bits == 16) {
                const unsigned v = le16(row.data() + x * 2);
                // Repeats the top bits at the bottom so that 31 becomes 255 and not 248; 16
                // becomes 132.
                auto x5 = [](unsigned c) { return static_cast<uint8_t>(c << 3 | c >> 2); };
                r = x5(v & 31);
                g = x5((v >> 5) & 31);
                b = x5((v >> 10) & 31);
            } else if (st.bits == 24) {
                const uint8_t *p = row.data() + x * 3;
                r = p[0];
                g = p[1];
                b = p[2];
            } else {
                const uint8_t *p = row.data() + x * 4;
                if (st.cmyk) {
                    // Bytes are cyan, magenta, yellow, black. For 0, 128, 255, 51, k is 204,
                    // giving red 204, green 127 * 204 / 255 = 101 and blue 0.
                    const unsigned k = 255 - p[3];
                    r = static_cast<uint8_t>((255 - p[0]) * k / 255);
                    g = static_cast<uint8_t>((255 - p[1]) * k / 255);
                    b = static_cast<uint8_t>((255 - p[2]) * k / 255);
                } else {
                    // The fourth byte is ignored; alpha comes from a mask alone.
                    r = p[0];
                    g = p[1];
                    b = p[2];
                }
            }
            putRgb(out, x, info.bpp, r, g, b, alpha);
        }
    }
    return Status::Ok;
}

Status sprWrite(Stream &out, const WriteRequest &req)
{
    const int bits = req.bpp == 24 ? 32 : req.bpp;
    const uint64_t rowBits = static_cast<uint64_t>(req.width) * bits;
    const uint64_t words = (rowBits + 31) / 32;
    const uint32_t paletteBytes = req.bpp <= 8 ? (1u << req.bpp) * 8 : 0;
    const uint64_t imageBytes = words * 4 * static_cast<uint64_t>(req.height);
    const uint64_t spriteSize = 44 + paletteBytes + imageBytes;
    // The area header stores spriteSize + 16 in 32 bits, so a larger sprite is refused before
    // anything is written.
    if (spriteSize + 12 + 4 > 0xffffffffu)
        return Status::TooLarge;
    uint8_t area[12];
    putLe32(area, 1);
    putLe32(area + 4, 16);
    // The end of the sprite, counted like the other offsets from 4 bytes before the file: 12 +
    // spriteSize + 4.
    putLe32(area + 8, static_cast<uint32_t>(spriteSize + 16));
    KEZ_TRY(out.write(area, sizeof area));
    uint8_t s[44] = {};
    putLe32(s, static_cast<uint32_t>(spriteSize));
    std::memcpy(s + 4, "image", 5);
    putLe32(s + 16, static_cast<uint32_t>(words - 1));
    putLe32(s + 20, static_cast<uint32_t>(req.height - 1));
    // Last used bit of the last word. Width 5 at 4 bits has 20 bits, so 19 is stored, and
    // sprHeader gets back 32 - 12 = 20 bits.
    putLe32(s + 28, static_cast<uint32_t>((rowBits - 1) % 32));
    putLe32(s + 32, 44 + paletteBytes);
    putLe32(s + 36, 44 + paletteBytes);
    // The reverse of the type switch in modeBits; the values must stay in step.
    const uint32_t type = bits == 1 ? 1 : bits == 4 ? 3 : bits == 8 ? 4 : 6;
    putLe32(s + 40, type << 27 | 90u << 14 | 90u << 1 | 1u);
    KEZ_TRY(out.write(s, sizeof s));
    for (uint32_t i = 0; i < paletteBytes / 8; ++i) {
        const KezRgb &c = req.palette[i];
        const uint32_t v = static_cast<uint32_t>(c.r) << 8 | static_cast<uint32_t>(c.g) << 16 |
                           static_cast<uint32_t>(c.b) << 24;
        uint8_t e[8];
        putLe32(e, v);
        putLe32(e + 4, v);
        KEZ_TRY(out.write(e, 8));
    }
    std::vector<uint8_t> row(static_cast<size_t>(words * 4));
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *src = req.topRow(y);
        // Clears the previous row's bits before the OR below, and leaves padding and the fourth
        // byte of 32-bit pixels at 0.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < req.width; ++x) {
            if (bits == 32) {
                // Page rows hold blue, green, red; the sprite wants red first.
                row[x * 4] = src[x * 3 + 2];
                row[x * 4 + 1] = src[x * 3 + 1];
                row[x * 4 + 2] = src[x * 3];
            } else if (bits == 8) {
                row[x] = src[x];
            } else {
                const size_t pos = static_cast<size_t>(x) * bits;
                // Pages keep the leftmost pixel in the high bits, sprites in the low bits. At 4
                // bits, pixel 0 moves from the high half of byte 0 to its low half.
                row[pos >> 3] |= static_cast<uint8_t>(getIndex(src, x, bits) << (pos & 7));
            }
        }
        KEZ_TRY(out.write(row.data(), row.size()));
    }
    return Status::Ok;
}

} // namespace

// clang-format off
const Format kSpr = {"SPR", "RISC OS Sprite", "SPR SPRITE",
                     KEZ_FT_READ | KEZ_FT_MULTIIMAGE | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 |
                         KEZ_FT_WRITE_24,
                     sprRecognise, sprCount, sprHeader, sprData, sprWrite};
// clang-format on

} // namespace kez::formats
