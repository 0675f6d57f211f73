// OS/2 and Windows bitmaps: core (12-byte), OS/2 2.x (16..64-byte) and Windows
// 40, 52, 56, 108, 124-byte headers; 1, 2, 4, 8, 16, 24, 32 bits; RLE4, RLE8
// (pixels the runs skip make a 32-bit page on which they are transparent);
// bit fields; top-down rows (RLE too); OS/2 bitmap arrays ("BA") as several
// images; DIBs without the file header (the clipboard form). The planes
// field is ignored, as browsers and Pillow ignore it.
// Written as 1, 4, 8, 24 (40-byte header, RLE4/RLE8 with "rle") and 32 bits
// (108-byte header with an alpha mask).
// A 124-byte header's embedded ICC profile converts the colours to sRGB, as
// browsers show them (its colour table, or the rows of a page of 16 bits and
// more), unless "no_icc" asks for the stored values; linked profiles and
// calibrated colour spaces are ignored, as browsers ignore them.
#include "colour_profile.h"
#include "formats.h"
#include "page_index.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace kez::formats {
namespace {

enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5, kAlphaBitfields = 6 };

struct BmpState {
    int64_t dataOffset;
    uint32_t compression;
    uint32_t masks[4]; // red, green, blue, alpha for bit fields
    int32_t fileBpp;
    int32_t width;
    int32_t height;
    uint8_t topDown;
    uint8_t rleAlpha;    // RLE runs skip pixels: a 32-bit page, those transparent
    KezRgb colours[256]; // the colour table, for such a page (whose palette is not kept)
    int64_t profileAt;   // an embedded ICC profile for the rows, 0 when none applies
    uint32_t profileSize;
};

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Tag of the walk over the elements of a bitmap array in the page index.
constexpr char kArrayWalk = 0;

// Offset of the file header of image `index`: 0 for a plain file, otherwise
// the "BM" header inside the index-th element of an OS/2 bitmap array.
Status locate(Stream &in, int index, int64_t fileSize, int64_t &at, int *count)
{
    uint8_t sig[2];
    KEZ_TRY(in.seek(0));
    KEZ_TRY(in.read(sig, 2));
    if (sig[0] == 'B' && sig[1] == 'M') {
        if (count)
            *count = 1;
        if (index > 0)
            return Status::NoSuchImage;
        at = 0;
        return Status::Ok;
    }
    if (sig[0] != 'B' || sig[1] != 'A')
        return Status::BadMagic;
    // Images beyond the page limit are never read (counting such a file
    // gives TooManyPages).
    if (count == nullptr && index >= kMaxPages)
        return Status::NoSuchImage;
    // Each element: "BA", size, offset of the next element (0 = last),
    // display size, then the embedded file header. The chain must move forward,
    // which also rules out loops. The walk starts at the nearest element
    // already found by an earlier call.
    PageIndex pages(in, &kArrayWalk);
    int64_t pos = 0;
    int n = 0;
    pages.start(count ? INT_MAX : index, 0, n, pos);
    pages.note(0, 0);
    for (;;) {
        uint8_t h[14];
        KEZ_TRY(in.seek(pos));
        KEZ_TRY(in.read(h, sizeof h));
        if (h[0] != 'B' || h[1] != 'A')
            return Status::BadHeader;
        if (count == nullptr && n == index) {
            at = pos + 14;
            return Status::Ok;
        }
        if (++n > kMaxPages)
            return Status::TooManyPages;
        uint32_t next = le32(h + 6);
        if (next == 0)
            break;
        if (static_cast<int64_t>(next) <= pos || static_cast<int64_t>(next) >= fileSize)
            return Status::BadHeader;
        pos = next;
        pages.note(n, pos);
    }
    if (count) {
        *count = n;
        return Status::Ok;
    }
    return Status::NoSuchImage;
}

// The start of a Windows info header read as a DIB without its file
// header (as the clipboard holds one): the header sizes of the Windows
// formats only, and fields that a real picture has. Strict, since it
// decides for files without any signature.
bool dibHeaderStrict(const uint8_t *ih, size_t n)
{
    if (n < 40)
        return false;
    const uint32_t hsize = le32(ih);
    if (hsize != 40 && hsize != 108 && hsize != 124)
        return false;
    const int32_t w = static_cast<int32_t>(le32(ih + 4)), h = static_cast<int32_t>(le32(ih + 8));
    const uint32_t planes = le16(ih + 12), bpp = le16(ih + 14), compression = le32(ih + 16);
    const uint32_t imageSize = le32(ih + 20), xRes = le32(ih + 24), yRes = le32(ih + 28);
    const uint32_t used = le32(ih + 32), important = le32(ih + 36);
    if (w <= 0 || w > kMaxDimension || h == 0 || h < -kMaxDimension || h > kMaxDimension || planes != 1)
        return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    switch (compression) {
    case kRgb: break;
    case kRle8:
        if (bpp != 8 || h < 0 || imageSize == 0)
            return false;
        break;
    case kRle4:
        if (bpp != 4 || h < 0 || imageSize == 0)
            return false;
        break;
    case kBitfields:
        if (bpp != 16 && bpp != 32)
            return false;
        break;
    default: return false;
    }
    const uint32_t tableMax = bpp <= 8 ? 1u << bpp : 256;
    if (used > tableMax || important > (used ? used : tableMax))
        return false;
    // No more than 1 000 000 pixels per metre (25 400 dpi).
    if (xRes > 1000000 || yRes > 1000000)
        return false;
    if (compression == kRgb || compression == kBitfields) {
        const uint64_t need =
            rowBytes(w, static_cast<int>(bpp)) * static_cast<uint64_t>(h < 0 ? -int64_t{h} : h);
        if (imageSize != 0 && imageSize < need)
            return false;
    }
    if (hsize >= 108) {
        if (n < 60)
            return false;
        // Colour space: calibrated, "sRGB", "Win ", "LINK" or "MBED".
        const uint32_t space = le32(ih + 56);
        if (space != 0 && space != 0x73524742 && space != 0x57696e20 && space != 0x4c494e4b &&
            space != 0x4d424544)
            return false;
    }
    return true;
}

// A header the reader takes when the name says that the file is a DIB: any
// header size it reads, one plane.
bool dibHeaderLoose(const uint8_t *ih, size_t n)
{
    if (n < 16)
        return false;
    const uint32_t hsize = le32(ih);
    return (hsize == 12 || (hsize >= 16 && hsize <= 124)) && le16(ih + (hsize == 12 ? 8 : 12)) == 1;
}

bool namedDib(const char *name)
{
    if (name == nullptr)
        return false;
    const size_t len = std::strlen(name);
    return len >= 4 && name[len - 4] == '.' && (name[len - 3] | 0x20) == 'd' &&
           (name[len - 2] | 0x20) == 'i' && (name[len - 1] | 0x20) == 'b';
}

// The first bytes of the file, fewer when it is short.
Status readStart(Stream &in, uint8_t (&start)[64], size_t &got)
{
    KEZ_TRY(in.seek(0));
    return in.readSome(start, sizeof start, got);
}

bool signed2(const uint8_t *p, size_t n)
{
    return n >= 2 && p[0] == 'B' && (p[1] == 'M' || p[1] == 'A');
}

int maskShift(uint32_t m)
{
    return m ? __builtin_ctz(m) : 0;
}
int maskBits(uint32_t m)
{
    return m ? __builtin_popcount(m >> maskShift(m)) : 0;
}

// A bit field must be one contiguous run of bits.
bool maskValid(uint32_t m)
{
    if (m == 0)
        return true;
    uint32_t v = m >> maskShift(m);
    return (v & (v + 1)) == 0;
}

Status bmpCount(Stream &in, int &count)
{
    // A DIB without a file header holds one picture; whether it is one is
    // settled when its header is read.
    uint8_t start[64];
    size_t got = 0;
    KEZ_TRY(readStart(in, start, got));
    if (!signed2(start, got) && dibHeaderLoose(start, got)) {
        count = 1;
        return Status::Ok;
    }
    int64_t size;
    KEZ_TRY(in.size(size));
    int64_t at;
    return locate(in, 0, size, at, &count);
}

// Where the info header of the image lies, and the pixel offset of its file
// header (none for a DIB without one: its pixels follow its tables).
struct DibPlace {
    bool headerless = false;
    int64_t infoAt = 0;
    uint32_t offBits = 0;
};

Status findInfoHeader(Stream &in, const ReadRequest &req, int64_t fileSize, DibPlace &place)
{
    // A DIB without a file header starts with its info header: taken when
    // the name says .dib, or when the header passes the strict check.
    uint8_t start[64];
    size_t got = 0;
    KEZ_TRY(readStart(in, start, got));
    place.headerless = !signed2(start, got) && (dibHeaderStrict(start, got) ||
                                                (namedDib(req.fileName) && dibHeaderLoose(start, got)));
    if (place.headerless)
        return req.index > 0 ? Status::NoSuchImage : Status::Ok;
    int64_t base;
    KEZ_TRY(locate(in, req.index, fileSize, base, nullptr));
    KEZ_TRY(in.seek(base));
    uint8_t fh[14];
    KEZ_TRY(in.read(fh, sizeof fh));
    // FIXME: icons and pointers inside arrays ("IC", "CI", "PT", "CP": a mask
    // and a colour bitmap each) are counted as images but not read.
    if (fh[0] != 'B' || fh[1] != 'M')
        return fh[0] == 'B' && fh[1] == 'A' ? Status::BadHeader : Status::Unsupported;
    place.offBits = le32(fh + 10);
    place.infoAt = base + 14;
    return Status::Ok;
}

// An info header as stored, and its fields in one form for the core
// (12-byte) header and the longer ones.
struct DibFields {
    uint8_t raw[124] = {};
    uint32_t hsize = 0;
    int64_t width = 0;
    int64_t height = 0; // negative: rows stored top down
    uint32_t planes = 0;
    uint32_t bpp = 0;
    uint32_t compression = kRgb;
    uint32_t colours = 0; // colours used; 0 when the header does not say
    bool core = false;    // 12 bytes, with 3-byte colour table entries
    bool os2v2 = false;   // OS/2 2.x
};

// Reads the info header at infoAt; the stream is left just after it.
Status readInfoHeader(Stream &in, int64_t infoAt, DibFields &f)
{
    uint8_t *ih = f.raw;
    KEZ_TRY(in.seek(infoAt));
    KEZ_TRY(in.read(ih, 4));
    f.hsize = le32(ih);
    if (f.hsize != 12 && (f.hsize < 16 || f.hsize > 124))
        return Status::BadHeader;
    KEZ_TRY(in.read(ih + 4, f.hsize - 4));
    f.core = f.hsize == 12;
    // OS/2 2.x headers are 16 to 64 bytes; 40 is Windows (identical layout).
    f.os2v2 = !f.core && f.hsize != 40 && f.hsize != 52 && f.hsize != 56 && f.hsize != 108 && f.hsize != 124;
    if (f.core) {
        f.width = le16(ih + 4);
        f.height = le16(ih + 6);
        f.planes = le16(ih + 8);
        f.bpp = le16(ih + 10);
    } else {
        f.width = static_cast<int32_t>(le32(ih + 4));
        f.height = static_cast<int32_t>(le32(ih + 8));
        f.planes = le16(ih + 12);
        f.bpp = le16(ih + 14);
        if (f.hsize >= 20)
            f.compression = le32(ih + 16);
        if (f.hsize >= 36)
            f.colours = le32(ih + 32);
    }
    return Status::Ok;
}

// Checks the fields against each other and takes the picture's shape into
// the state: a negative height means top-down rows.
Status takeInfoFields(const DibFields &f, BmpState &st)
{
    const uint32_t bpp = f.bpp, compression = f.compression;
    int64_t h = f.height;
    // The planes field is not looked at (browsers and Pillow ignore it).
    if (f.os2v2 && compression >= 3)
        return Status::Unsupported; // OS/2 Huffman and RLE24
    if (compression == kJpeg || compression == kPng)
        return Status::Unsupported;
    if (compression > kAlphaBitfields)
        return Status::BadHeader;
    // Top-down rows, RLE ones too (read as Chromium and Pillow read them).
    if (h < 0) {
        h = -h;
        st.topDown = 1;
    }
    if (f.width <= 0 || h <= 0)
        return Status::BadHeader;
    if (f.width > kMaxDimension || h > kMaxDimension)
        return Status::TooLarge;
    switch (bpp) {
    case 1:
    case 2:
    case 4:
    case 8:
        if (compression == kBitfields || compression == kAlphaBitfields)
            return Status::BadHeader;
        break;
    case 16:
    case 24:
    case 32:
        if (compression == kRle4 || compression == kRle8)
            return Status::BadHeader;
        break;
    default: return Status::BadHeader;
    }
    if ((compression == kRle8 && bpp != 8) || (compression == kRle4 && bpp != 4))
        return Status::BadHeader;
    st.compression = compression;
    st.fileBpp = static_cast<int32_t>(bpp);
    st.width = static_cast<int32_t>(f.width);
    st.height = static_cast<int32_t>(h);
    return Status::Ok;
}

// The bit masks of 16- and 32-bit pixels: the stored ones (inside the header
// from 52 bytes on, else right after it, which moves the colour table at
// tableAt further on) or the defaults. The stream is just after the info
// header.
Status readMasks(Stream &in, const DibFields &f, BmpState &st, int64_t &tableAt)
{
    if (st.compression == kBitfields || st.compression == kAlphaBitfields) {
        int n = st.compression == kAlphaBitfields ? 4 : 3;
        if (f.hsize >= 52) {
            for (int i = 0; i < 4 && 40 + 4 * i + 4 <= static_cast<int>(f.hsize); ++i)
                st.masks[i] = le32(f.raw + 40 + 4 * i);
        } else {
            uint8_t m[16];
            KEZ_TRY(in.read(m, 4 * n));
            for (int i = 0; i < n; ++i)
                st.masks[i] = le32(m + 4 * i);
            tableAt += 4 * n;
        }
        if (f.bpp == 24)
            return Status::BadHeader;
    } else if (f.bpp == 16) {
        st.masks[0] = 0x7c00;
        st.masks[1] = 0x03e0;
        st.masks[2] = 0x001f;
    } else if (f.bpp == 32) {
        st.masks[0] = 0x00ff0000;
        st.masks[1] = 0x0000ff00;
        st.masks[2] = 0x000000ff;
        // The fourth byte of uncompressed 32-bit rows is unused.
    }
    for (uint32_t m : st.masks)
        if (!maskValid(m))
            return Status::BadHeader;
    return Status::Ok;
}

// The colour table at tableAt into the palette, and its length in bytes. A
// DIB of more than 8 bits may carry a table for displays with a palette,
// which is only skipped.
Status readColourTable(Stream &in, const DibFields &f, uint32_t offBits, int64_t tableAt, ImageInfo &info,
                       int64_t &tableBytes)
{
    uint32_t colours = f.colours;
    if (f.bpp > 8) {
        tableBytes = static_cast<int64_t>(std::min<uint32_t>(colours, 256)) * 4;
        return Status::Ok;
    }
    uint32_t maxColours = 1u << f.bpp;
    if (colours == 0 || colours > maxColours)
        colours = maxColours;
    int entry = f.core ? 3 : 4;
    // The table must not run into the pixel data; short tables are common
    // in files that give no colour count (or an impossible one), so take
    // what fits. A count the header gives is read whole, as browsers read
    // it, even where the pixel data start inside the table.
    if (offBits > tableAt && (f.colours == 0 || f.colours > maxColours)) {
        int64_t room = (static_cast<int64_t>(offBits) - tableAt) / entry;
        if (room < colours)
            colours = static_cast<uint32_t>(room);
    }
    KEZ_TRY(in.seek(tableAt));
    uint8_t pal[256 * 4];
    KEZ_TRY(in.read(pal, colours * entry));
    for (uint32_t i = 0; i < colours; ++i)
        info.palette[i] = {pal[i * entry + 2], pal[i * entry + 1], pal[i * entry]};
    tableBytes = static_cast<int64_t>(colours) * entry;
    return Status::Ok;
}

// The pixels start inside the file, and uncompressed ones are all there.
Status checkPixelData(const BmpState &st, int64_t fileSize)
{
    if (st.dataOffset >= fileSize)
        return Status::Truncated;
    if (st.compression == kRgb || st.compression == kBitfields || st.compression == kAlphaBitfields) {
        uint64_t need = rowBytes(st.width, st.fileBpp) * static_cast<uint64_t>(st.height);
        if (need > static_cast<uint64_t>(fileSize - st.dataOffset))
            return Status::Truncated;
    }
    return Status::Ok;
}

// Walks the runs of RLE8 or RLE4 data, calling put(x, y, index) for every
// pixel inside the picture (y counted in stored order, x and y only grow, so
// no pixel is put twice). Runs beyond the picture are dropped.
template <class Put> Status walkRle(Stream &in, const BmpState &st, Put put)
{
    const bool four = st.compression == kRle4;
    const int w = st.width, h = st.height;
    auto at = [&](int x, int y, unsigned v) {
        if (x < w && y < h)
            put(x, y, v);
    };
    int x = 0, y = 0;
    for (;;) {
        uint8_t code[2];
        KEZ_TRY(in.read(code, 2));
        if (code[0] > 0) {
            for (int i = 0; i < code[0]; ++i, ++x)
                at(x, y, four ? ((i & 1) ? code[1] & 0x0f : code[1] >> 4) : code[1]);
            continue;
        }
        switch (code[1]) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return Status::Ok;
        case 2: { // delta
            uint8_t d[2];
            KEZ_TRY(in.read(d, 2));
            x += d[0];
            y += d[1];
            break;
        }
        default: { // absolute run, padded to a 16-bit boundary
            int n = code[1];
            int bytes = four ? (n + 1) / 2 : n;
            uint8_t lit[256];
            KEZ_TRY(in.read(lit, static_cast<size_t>((bytes + 1) & ~1)));
            for (int i = 0; i < n; ++i, ++x)
                at(x, y, four ? ((i & 1) ? lit[i >> 1] & 0x0f : lit[i >> 1] >> 4) : lit[i]);
            break;
        }
        }
        if (y >= h)
            return Status::Ok;
        if (x > w + 255 * 2)
            return Status::Corrupt;
    }
}

// True when the RLE data at the stream's position leaves pixels unset (by
// delta or end-of-line skips, or an early end of bitmap); such pictures are
// delivered with those pixels transparent, as browsers show them.
Status rleSkips(Stream &in, const BmpState &st, bool &skips)
{
    uint64_t set = 0;
    KEZ_TRY(walkRle(in, st, [&](int, int, unsigned) { ++set; }));
    skips = set < static_cast<uint64_t>(st.width) * static_cast<uint64_t>(st.height);
    return Status::Ok;
}

// The page row of stored row y.
size_t pageRowOf(const BmpState &st, int y)
{
    return static_cast<size_t>(st.topDown ? st.height - 1 - y : y);
}

// RLE8 or RLE4 data into index rows (bottom row first); the pixels never set
// stay 0.
Status decodeRle(Stream &in, const BmpState &st, uint8_t *data, size_t stride)
{
    const bool four = st.compression == kRle4;
    std::memset(data, 0, stride * static_cast<size_t>(st.height));
    return walkRle(in, st, [&](int x, int y, unsigned v) {
        uint8_t *row = data + pageRowOf(st, y) * stride;
        if (four) {
            if (x & 1)
                row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0xf0) | (v & 0x0f));
            else
                row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0x0f) | (v << 4));
        } else {
            row[x] = static_cast<uint8_t>(v);
        }
    });
}

// RLE data with skipped pixels into a 32-bit page: the palette's colours,
// opaque, where the runs put a pixel; transparent black elsewhere.
Status decodeRleWithAlpha(Stream &in, const BmpState &st, uint8_t *data, size_t stride)
{
    const KezRgb *palette = st.colours;
    std::memset(data, 0, stride * static_cast<size_t>(st.height));
    return walkRle(in, st, [&](int x, int y, unsigned v) {
        uint8_t *p = data + pageRowOf(st, y) * stride + static_cast<size_t>(x) * 4;
        p[0] = palette[v].b;
        p[1] = palette[v].g;
        p[2] = palette[v].r;
        p[3] = 255;
    });
}

// Where the embedded ICC profile of a 124-byte header lies (its offset
// counts from the info header); `at` 0 when there is none, or it is too
// large or outside the file (then the stored colours show).
Status embeddedProfile(const DibFields &f, int64_t infoAt, int64_t fileSize, int64_t &at, uint32_t &size)
{
    at = 0;
    size = 0;
    constexpr uint32_t kEmbedded = 0x4d424544; // 'MBED'
    if (f.hsize != 124 || le32(f.raw + 56) != kEmbedded)
        return Status::Ok;
    const uint32_t offset = le32(f.raw + 112), bytes = le32(f.raw + 116);
    if (bytes < 132 || bytes > kMaxIccProfileBytes || offset < f.hsize ||
        static_cast<uint64_t>(infoAt) + offset + bytes > static_cast<uint64_t>(fileSize))
        return Status::Ok;
    at = infoAt + offset;
    size = bytes;
    return Status::Ok;
}

Status readProfile(Stream &in, const BmpState &st, std::vector<uint8_t> &profile)
{
    const int64_t back = in.tell();
    profile.resize(st.profileSize);
    KEZ_TRY(in.seek(st.profileAt));
    KEZ_TRY(in.read(profile.data(), profile.size()));
    return in.seek(back);
}

Status bmpHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    int64_t fileSize;
    KEZ_TRY(in.size(fileSize));
    DibPlace place;
    KEZ_TRY(findInfoHeader(in, req, fileSize, place));
    DibFields f;
    KEZ_TRY(readInfoHeader(in, place.infoAt, f));
    BmpState st{};
    KEZ_TRY(takeInfoFields(f, st));
    int64_t tableAt = place.infoAt + f.hsize;
    KEZ_TRY(readMasks(in, f, st, tableAt));
    int64_t tableBytes = 0;
    KEZ_TRY(readColourTable(in, f, place.offBits, tableAt, info, tableBytes));
    if (!(req.options && req.options->has("no_icc"))) {
        KEZ_TRY(embeddedProfile(f, place.infoAt, fileSize, st.profileAt, st.profileSize));
        if (st.profileAt != 0 && f.bpp <= 8) {
            // Palette pictures: the colours are the table's.
            std::vector<uint8_t> profile;
            KEZ_TRY(readProfile(in, st, profile));
            ColourTransform(profile.data(), profile.size(), PixelLayout::palette())
                .convert(reinterpret_cast<uint8_t *>(info.palette), 256);
            st.profileAt = 0;
        }
    }
    // Offsets of images inside an array count from the start of the file.
    st.dataOffset = place.headerless ? tableAt + tableBytes : place.offBits;
    KEZ_TRY(checkPixelData(st, fileSize));
    info.width = st.width;
    info.height = st.height;
    if (f.bpp <= 8)
        info.bpp = f.bpp == 2 ? 4 : static_cast<int>(f.bpp);
    else
        info.bpp = st.masks[3] != 0 ? 32 : 24;
    if (st.compression == kRle4 || st.compression == kRle8) {
        bool skips = false;
        KEZ_TRY(in.seek(st.dataOffset));
        KEZ_TRY(rleSkips(in, st, skips));
        st.rleAlpha = skips;
        if (skips) {
            info.bpp = 32;
            std::memcpy(st.colours, info.palette, sizeof st.colours);
        }
    }
    info.setState(st);
    return Status::Ok;
}

unsigned expand(uint32_t v, uint32_t mask)
{
    int bits = maskBits(mask);
    if (bits == 0)
        return 0;
    uint32_t f = (v & mask) >> maskShift(mask);
    if (bits >= 8)
        return f >> (bits - 8);
    // Replicate the bits downwards, so that full scale maps to 255.
    unsigned r = 0;
    for (int pos = 8 - bits;; pos -= bits) {
        if (pos >= 0)
            r |= f << pos;
        else {
            r |= f >> -pos;
            break;
        }
        if (pos == 0)
            break;
    }
    return r;
}

Status directRows(Stream &in, const ImageInfo &info, const BmpState &st, uint8_t *data, size_t stride);

Status bmpData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    BmpState st = info.getState<BmpState>();
    KEZ_TRY(in.seek(st.dataOffset));
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    if (st.compression == kRle4 || st.compression == kRle8)
        return st.rleAlpha ? decodeRleWithAlpha(in, st, data, stride) : decodeRle(in, st, data, stride);
    KEZ_TRY(directRows(in, info, st, data, stride));
    if (st.profileAt != 0) {
        std::vector<uint8_t> profile;
        KEZ_TRY(readProfile(in, st, profile));
        ColourTransform(profile.data(), profile.size(), PixelLayout::page(info.bpp))
            .convertRows(data, stride, info.width, info.height);
    }
    return Status::Ok;
}

// The rows of a picture without RLE, in the page's depth.
Status directRows(Stream &in, const ImageInfo &info, const BmpState &st, uint8_t *data, size_t stride)
{
    const size_t fileStride = static_cast<size_t>(rowBytes(st.width, st.fileBpp));
    std::vector<uint8_t> row(fileStride);
    for (int r = 0; r < st.height; ++r) {
        KEZ_TRY(in.read(row.data(), fileStride));
        // Stored rows are bottom first unless the file is top-down.
        int y = st.topDown ? st.height - 1 - r : r;
        uint8_t *out = data + static_cast<size_t>(y) * stride;
        switch (st.fileBpp) {
        case 1:
        case 4:
        case 8: std::memcpy(out, row.data(), stride); break;
        case 2:
            std::memset(out, 0, stride);
            for (int x = 0; x < st.width; ++x) {
                unsigned v = (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                out[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
            }
            break;
        case 24:
            if (st.compression == kRgb) {
                std::memcpy(out, row.data(), stride);
                break;
            }
            [[fallthrough]];
        default: {
            const int bytes = st.fileBpp / 8;
            const int outBytes = info.bpp / 8;
            std::memset(out, 0, stride);
            for (int x = 0; x < st.width; ++x) {
                const uint8_t *p = row.data() + static_cast<size_t>(x) * bytes;
                uint32_t v = bytes == 2 ? le16(p) : le32(p);
                uint8_t *o = out + static_cast<size_t>(x) * outBytes;
                o[0] = static_cast<uint8_t>(expand(v, st.masks[2]));
                o[1] = static_cast<uint8_t>(expand(v, st.masks[1]));
                o[2] = static_cast<uint8_t>(expand(v, st.masks[0]));
                if (outBytes == 4)
                    o[3] = static_cast<uint8_t>(expand(v, st.masks[3]));
            }
            break;
        }
        }
        // Padding bits of palette rows carry no pixels.
        if (info.bpp < 8 && (info.width * info.bpp) % 8) {
            size_t last = static_cast<size_t>(info.width) * info.bpp / 8;
            out[last] &= static_cast<uint8_t>(0xff00 >> ((info.width * info.bpp) % 8));
        }
    }
    return Status::Ok;
}

// ---- writing ----

// RLE8 or RLE4 encoding of one row of indices.
void encodeRow(const std::vector<uint8_t> &px, std::vector<uint8_t> &out, bool four)
{
    const size_t n = px.size();
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 255 && px[i + run] == px[i])
            ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(four ? static_cast<uint8_t>((px[i] << 4) | px[i]) : px[i]);
            i += run;
            continue;
        }
        // Literal stretch up to the next run of two.
        size_t lit = 1;
        while (i + lit < n && lit < 255 && !(i + lit + 1 < n && px[i + lit] == px[i + lit + 1]))
            ++lit;
        if (lit < 3) {
            for (size_t k = 0; k < lit; ++k) {
                out.push_back(1);
                out.push_back(four ? static_cast<uint8_t>(px[i + k] << 4) : px[i + k]);
            }
        } else {
            out.push_back(0);
            out.push_back(static_cast<uint8_t>(lit));
            size_t bytes = 0;
            if (four) {
                for (size_t k = 0; k < lit; k += 2, ++bytes)
                    out.push_back(static_cast<uint8_t>((px[i + k] << 4) | (k + 1 < lit ? px[i + k + 1] : 0)));
            } else {
                out.insert(out.end(), px.begin() + static_cast<long>(i),
                           px.begin() + static_cast<long>(i + lit));
                bytes = lit;
            }
            if (bytes & 1)
                out.push_back(0);
        }
        i += lit;
    }
    out.push_back(0); // end of line
    out.push_back(0);
}

Status bmpWrite(Stream &out, const WriteRequest &req)
{
    const bool rle = req.options->has("rle") && (req.bpp == 4 || req.bpp == 8);
    const uint32_t hsize = req.bpp == 32 ? 108 : 40;
    const uint32_t colours = req.bpp <= 8 ? (1u << req.bpp) : 0;
    const uint32_t offBits = 14 + hsize + colours * 4;
    std::vector<uint8_t> packed;
    uint64_t imageSize = static_cast<uint64_t>(req.stride) * req.height;
    if (rle) {
        std::vector<uint8_t> px(static_cast<size_t>(req.width));
        for (int y = 0; y < req.height; ++y) {
            // Page rows are stored bottom first, like the file's.
            const uint8_t *row = req.data + static_cast<size_t>(y) * req.stride;
            for (int x = 0; x < req.width; ++x)
                px[x] = req.bpp == 8 ? row[x] : ((x & 1) ? row[x >> 1] & 0x0f : row[x >> 1] >> 4);
            encodeRow(px, packed, req.bpp == 4);
        }
        packed.push_back(0); // end of bitmap
        packed.push_back(1);
        imageSize = packed.size();
    }
    uint64_t fileSize = offBits + imageSize;
    if (fileSize > 0xffffffffu)
        return Status::TooLarge;

    uint8_t fh[14] = {'B', 'M'};
    auto put32 = [](uint8_t *p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(fh + 2, static_cast<uint32_t>(fileSize));
    put32(fh + 10, offBits);
    uint8_t ih[108] = {};
    put32(ih, hsize);
    put32(ih + 4, static_cast<uint32_t>(req.width));
    put32(ih + 8, static_cast<uint32_t>(req.height));
    ih[12] = 1;
    ih[14] = static_cast<uint8_t>(req.bpp);
    put32(ih + 16, rle ? (req.bpp == 8 ? kRle8 : kRle4) : (req.bpp == 32 ? kBitfields : kRgb));
    put32(ih + 20, static_cast<uint32_t>(imageSize));
    put32(ih + 24, 2835); // 72 dpi
    put32(ih + 28, 2835);
    put32(ih + 32, colours);
    if (req.bpp == 32) {
        put32(ih + 40, 0x00ff0000);
        put32(ih + 44, 0x0000ff00);
        put32(ih + 48, 0x000000ff);
        put32(ih + 52, 0xff000000);
        put32(ih + 56, 0x73524742); // colour space "sRGB"
    }
    KEZ_TRY(out.write(fh, sizeof fh));
    KEZ_TRY(out.write(ih, hsize));
    for (uint32_t i = 0; i < colours; ++i) {
        uint8_t e[4] = {req.palette[i].b, req.palette[i].g, req.palette[i].r, 0};
        KEZ_TRY(out.write(e, 4));
    }
    if (rle)
        return out.write(packed.data(), packed.size());
    return out.write(req.data, static_cast<size_t>(imageSize));
}

// A file header ("BM", or "BA" for an OS/2 bitmap array) and a header size
// the reader knows. DIBs without a file header have a recogniser of their own.
bool bmpRecognise(const uint8_t *p, size_t n)
{
    if (!signed2(p, n) || n < 18)
        return false;
    uint32_t hsize = le32(p + 14);
    // An array element's own 14 bytes come first; its BM header follows.
    if (p[1] == 'A')
        return n >= 16 && p[14] == 'B' && p[15] == 'M';
    return hsize == 12 || (hsize >= 16 && hsize <= 124);
}

} // namespace

bool recogniseHeaderlessDib(const uint8_t *p, size_t n)
{
    return dibHeaderStrict(p, n);
}

// clang-format off
const Format kBmp = {"BMP", "OS/2, Windows Bitmap", "BMP VGA BGA RLE DIB RL4 RL8",
                     KEZ_FT_READ | KEZ_FT_MULTIIMAGE | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 |
                         KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32,
                     bmpRecognise, bmpCount, bmpHeader, bmpData, bmpWrite, prefixNeed<64>()};
// clang-format on

} // namespace kez::formats
