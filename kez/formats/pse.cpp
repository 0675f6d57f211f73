// IBM printer page segments (PSE, PSEG, PSEG38PP, PSEG3820): structured
// fields framed tolerantly (the 5A introducer may be missing, records may be
// separated by junk), IM images (simple and celled) and IOCA bilevel images
// (uncompressed, and the CCITT G3 MH, G3 MR and G4 schemes through libtiff's
// fax decoder). Every image object of a segment is one image; 1 is black.
// Written as one IM image in a page segment.
#include "formats.h"
#include "raster.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

// Reads and writes page segments as a flat run of structured fields. fields() cuts the raw bytes
// into records, objects() groups them into one ImageObject per begin field, and pseCount,
// pseHeader and pseData each reload the file and repeat those two steps. pseHeader settles the
// size of the chosen image and leaves its index in the info state, so it must run before pseData.
// pseData then either paints the cells of an IM image bit by bit or runs the IOCA content through
// parseIoca and, when compressed, decodeFax. pseWrite goes the other way and emits one simple IM
// image.
constexpr uint32_t sf(uint8_t type, uint8_t category)
{
    return 0xd30000u | type << 8 | category;
}
// Fields the reader acts on (the page segment's own begin and end, the IM
// output control and everything else are skipped).
constexpr uint32_t kBII = sf(0xa8, 0x7b), kIID = sf(0xa6, 0x7b), kICP = sf(0xac, 0x7b), kIRD = sf(0xee, 0x7b),
                   kEII = sf(0xa9, 0x7b);
// The two families differ in the category byte, 7B for IM and FB for IOCA. The begin field alone
// decides which family's fields objects() accepts until the next begin or end.
constexpr uint32_t kBIM = sf(0xa8, 0xfb), kIDD = sf(0xa6, 0xfb), kIPD = sf(0xee, 0xfb), kEIM = sf(0xa9, 0xfb);

// A view into the file vector, not a copy, so that vector must stay alive and unresized while
// fields are in use. The size may be 0 once the extension and padding are stripped.
struct Field {
    uint32_t id;
    const uint8_t *data;
    size_t size;
};

// The structured fields of the file. Framing is tolerant: a field starts at a
// 5A byte (or, for files from mainframes, directly at its length) followed by
// a sane length and the class byte D3; anything else is skipped.
std::vector<Field> fields(const std::vector<uint8_t> &f)
{
    std::vector<Field> out;
    size_t i = 0;
    // Nine bytes is the smallest field with its 5A, and it keeps the fixed-offset reads below
    // within the file.
    while (i + 9 <= f.size()) {
        size_t at = i;
        if (f[i] != 0x5a) {
            // A record without the introducer: length, then D3.
            if (!(f[i + 2] == 0xd3 && be16(&f[i]) >= 8)) {
                ++i;
                continue;
            }
            // At i = 0 this wraps to the largest size_t. That is harmless because each later use
            // adds at least 1, which wraps back: at + 1 is 0 again.
            at = i - 1; // as if the 5A were there
        }
        const size_t len = be16(&f[at + 1]);
        // The length counts itself but not the 5A, so the field ends at at + 1 + len. On a failed
        // test the scan moves one byte only, so a real field that begins inside the junk is still
        // found.
        if (len < 8 || at + 1 + len > f.size() || f[at + 3] != 0xd3) {
            ++i;
            continue;
        }
        const uint8_t flags = f[at + 6];
        size_t start = at + 9, end = at + 1 + len;
        // The first extension byte gives the extension's length, itself included; it is clipped so
        // that start cannot pass end.
        if ((flags & 0x80) && start < end)
            start += std::min<size_t>(f[start], end - start); // extension
        // The last byte counts the padding, itself included. If it is 0, the two bytes before it
        // hold the count: ten data bytes ending 00 04 00 lose four and leave six. The clip keeps
        // end from falling below start.
        if ((flags & 0x08) && end > start) {
            size_t pad = f[end - 1];
            if (pad == 0 && end - start >= 3)
                pad = be16(&f[end - 3]);
            end -= std::min(pad, end - start);
        }
        // Packs the three id bytes in the same layout as sf(): D3 A8 7B becomes 0xd3a87b, which is
        // kBII.
        out.push_back({static_cast<uint32_t>(f[at + 3] << 16 | f[at + 4] << 8 | f[at + 5]), f.data() + start,
                       end - start});
        // Jumps over the whole field, so a 5A among its data is not taken for a new introducer.
        i = at + 1 + len;
    }
    return out;
}

// One raster tile: its position in the image, its own size, and the rectangle it is repeated over.
// The bits are empty when objects() ran without keepData.
struct Cell {
    int x = 0, y = 0, w = 0, h = 0, fillW = 0, fillH = 0;
    std::vector<uint8_t> bits;
};

// Which members count depends on ioca: cells and default cell sizes for IM, ipd for IOCA. Width
// and height stay 0 if no usable size field was met.
struct ImageObject {
    bool ioca = false;
    int width = 0, height = 0;
    // IM: cells (one implicit cell when the image is simple).
    std::vector<Cell> cells;
    int defaultCellW = 0, defaultCellH = 0;
    // IOCA: the concatenated image data of the IPD fields.
    std::vector<uint8_t> ipd;
};

// Limit for each image object. Going over it fails objects() as a whole, so the file's other
// images become unreadable too.
constexpr size_t kMaxCells = 4096;

// The image objects of the file, in order. With `keepData` false only sizes
// are gathered.
Status objects(const std::vector<uint8_t> &file, bool keepData, std::vector<ImageObject> &out)
{
    // Points into out, and is null outside an object. Growing the vector may move its elements,
    // which is why the pointer is taken anew right after each emplace_back.
    ImageObject *cur = nullptr;
    for (const Field &f : fields(file)) {
        switch (f.id) {
        case kBII:
        case kBIM:
            out.emplace_back();
            cur = &out.back();
            cur->ioca = f.id == kBIM;
            break;
        case kIID:
            // A field that is too short or belongs to the other family is ignored, not reported.
            // The size then stays 0 and pseHeader answers BadHeader.
            if (cur && !cur->ioca && f.size >= 32) {
                cur->width = be16(f.data + 18);
                cur->height = be16(f.data + 20);
                cur->defaultCellW = be16(f.data + 28);
                cur->defaultCellH = be16(f.data + 30);
            }
            break;
        case kICP:
            if (cur && !cur->ioca && f.size >= 12) {
                if (cur->cells.size() >= kMaxCells)
                    return Status::Unsupported;
                Cell c;
                c.x = be16(f.data);
                c.y = be16(f.data + 2);
                // FFFF stands for the default from the IID, so the IID has to come before the
                // cells that rely on it.
                c.w = be16(f.data + 4) == 0xffff ? cur->defaultCellW : be16(f.data + 4);
                c.h = be16(f.data + 6) == 0xffff ? cur->defaultCellH : be16(f.data + 6);
                // Resolved after w and h, because FFFF here means a fill as large as the cell
                // itself, that is, no repetition.
                c.fillW = be16(f.data + 8) == 0xffff ? c.w : be16(f.data + 8);
                c.fillH = be16(f.data + 10) == 0xffff ? c.h : be16(f.data + 10);
                cur->cells.push_back(std::move(c));
            }
            break;
        case kIRD:
            if (cur && !cur->ioca) {
                // Raster data with no cell position before it belongs to a simple image: one cell
                // at 0,0 covering the whole image. Later IRDs find that cell and append to it; in
                // a celled image they extend the latest cell.
                if (cur->cells.empty()) {
                    Cell c;
                    c.w = c.fillW = cur->width;
                    c.h = c.fillH = cur->height;
                    cur->cells.push_back(std::move(c));
                }
                if (keepData)
                    cur->cells.back().bits.insert(cur->cells.back().bits.end(), f.data, f.data + f.size);
            }
            break;
        case kIDD:
            // These sizes are a fallback; a positive pair found by parseIoca takes precedence.
            if (cur && cur->ioca && f.size >= 9) {
                cur->width = be16(f.data + 5);
                cur->height = be16(f.data + 7);
            }
            break;
        case kIPD:
            // The sizes may also come from the Image Size parameter inside.
            if (cur && cur->ioca)
                cur->ipd.insert(cur->ipd.end(), f.data, f.data + f.size);
            break;
        case kEII:
        // Fields that follow the end are ignored until another begin field sets cur.
        case kEIM: cur = nullptr; break;
        default: break;
        }
    }
    return Status::Ok;
}

// IOCA image content: sizes, encoding and the image data fields.
struct Ioca {
    // The initial values hold when a parameter is absent: uncompressed, rows from the top, one bit
    // per pixel.
    int width = 0, height = 0, compression = 3, recording = 1, ideSize = 1;
    std::vector<uint8_t> data;
};

// Walks the self-describing parameters of the joined IPD data, so a parameter may straddle two IPD
// fields. Unknown ids are stepped over by their length, a repeated parameter overrides the earlier
// one, and a length running past the end gives Truncated.
Status parseIoca(const std::vector<uint8_t> &p, Ioca &out)
{
    size_t i = 0;
    while (i < p.size()) {
        const uint8_t id = p[i];
        // Long form: two id bytes and a two-byte length. FE 92 00 64 carries 100 data bytes, so i
        // advances by 104. Several image data parameters are joined in order. Other ids use a
        // one-byte length.
        if (id == 0xfe) {
            if (i + 4 > p.size())
                return Status::Truncated;
            const uint8_t id2 = p[i + 1];
            const size_t len = be16(&p[i + 2]);
            if (i + 4 + len > p.size())
                return Status::Truncated;
            if (id2 == 0x92)
                out.data.insert(out.data.end(), p.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                p.begin() + static_cast<std::ptrdiff_t>(i + 4 + len));
            i += 4 + len;
            continue;
        }
        if (i + 2 > p.size())
            return Status::Truncated;
        const size_t len = p[i + 1];
        if (i + 2 + len > p.size())
            return Status::Truncated;
        const uint8_t *d = &p[i + 2];
        switch (id) {
        case 0x94:
            if (len >= 9) {
                out.width = be16(d + 5);
                out.height = be16(d + 7);
            }
            break;
        case 0x95:
            if (len >= 2) {
                out.compression = d[0];
                out.recording = d[1];
            }
            if (len >= 3 && d[2] != 0)
                return Status::Unsupported; // least significant bit first
            break;
        case 0x96:
            if (len >= 1)
                out.ideSize = d[0];
            break;
        default: break;
        }
        i += 2 + len;
    }
    return Status::Ok;
}

// ---- CCITT data through libtiff: a one-strip TIFF in memory ----

struct Memory {
    // Borrowed from decodeFax, where the buffer must be complete before the TIFF is opened and
    // must outlive it.
    const std::vector<uint8_t> *bytes;
    uint64_t pos;
};

tsize_t memRead(thandle_t h, tdata_t buf, tsize_t n)
{
    auto *m = static_cast<Memory *>(h);
    if (n < 0 || m->pos > m->bytes->size())
        return -1;
    // A read near the end is shortened to what is left; at the very end it returns 0.
    const size_t k = std::min(static_cast<size_t>(n), static_cast<size_t>(m->bytes->size() - m->pos));
    std::memcpy(buf, m->bytes->data() + m->pos, k);
    m->pos += k;
    return static_cast<tsize_t>(k);
}
tsize_t memWrite(thandle_t, tdata_t, tsize_t)
{
    // The TIFF is opened for reading only, so a write is refused.
    return -1;
}
toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto *m = static_cast<Memory *>(h);
    uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes->size() : 0;
    // Positions beyond the end are accepted here; memRead is what rejects them.
    m->pos = base + off;
    return m->pos;
}
int memClose(thandle_t)
{
    // Nothing to release, since the buffer and the Memory are locals of decodeFax.
    return 0;
}
toff_t memSize(thandle_t h)
{
    return static_cast<Memory *>(h)->bytes->size();
}
int memMap(thandle_t, tdata_t *, toff_t *)
{
    // Zero tells libtiff that there is no mapping, so the data goes through memRead.
    return 0;
}
void memUnmap(thandle_t, tdata_t, toff_t) {}
// Serves as both error and warning handler and counts the messages in the int passed as user.
// Returning 1 marks the message as handled, so libtiff does not pass it on to its global handlers
// and nothing is printed.
int quietError(TIFF *, void *user, const char *, const char *, va_list)
{
    ++*static_cast<int *>(user);
    return 1;
}

// Decodes CCITT data (compression 80 G3 MH, 81 G3 MR, 82 G4) into rows of
// ceil(width/8) bytes, 1 = black.
Status decodeFax(const Ioca &img, std::vector<uint8_t> &rows)
{
    std::vector<uint8_t> t;
    // Writes bytes low first whatever the host's order, to match the II header.
    auto u16 = [&](uint32_t v) {
        t.push_back(static_cast<uint8_t>(v));
        t.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    // G3 (T.4) one- and two-dimensional, G4 (T.6).
    const uint16_t compression = img.compression == 0x82 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
    struct Tag {
        uint16_t tag, type;
        uint32_t value;
    };
    // The strip offset, tag 273, is 0 for now because it depends on how many tags there are.
    // Photometric 0 means that white is zero, so black pixels come out as 1 bits. The whole image
    // is a single strip.
    std::vector<Tag> tags = {{256, 4, static_cast<uint32_t>(img.width)},
                             {257, 4, static_cast<uint32_t>(img.height)},
                             {258, 3, 1},
                             {259, 3, compression},
                             {262, 3, 0},
                             {273, 4, 0},
                             {277, 3, 1},
                             {278, 4, static_cast<uint32_t>(img.height)},
                             {279, 4, static_cast<uint32_t>(img.data.size())}};
    // Tag 292 holds the Group 3 options and has no meaning for Group 4. Its lowest bit selects
    // two-dimensional coding.
    if (compression == COMPRESSION_CCITTFAX3)
        tags.push_back({292, 4, img.compression == 0x81 ? 1u : 0u}); // two-dimensional coding
    // TIFF requires directory entries in ascending tag order.
    std::sort(tags.begin(), tags.end(), [](const Tag &a, const Tag &b) { return a.tag < b.tag; });
    // Header, entry count, 12 bytes per entry and the next-directory offset precede the data. Nine
    // tags for G4 put it at 8 + 2 + 108 + 4 = 122, ten tags for G3 at 134. A change to the layout
    // written below must be matched here.
    const uint32_t ifdAt = 8, dataAt = ifdAt + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
    t.insert(t.end(), {'I', 'I', 42, 0});
    u32(ifdAt);
    u16(static_cast<uint32_t>(tags.size()));
    for (const Tag &tag : tags) {
        u16(tag.tag);
        u16(tag.type);
        u32(1);
        const uint32_t v = tag.tag == 273 ? dataAt : tag.value;
        // A 16-bit value sits in the first half of the four-byte value slot, so the other half is
        // filled with zeros.
        if (tag.type == 3) {
            u16(v);
            u16(0);
        } else {
            u32(v);
        }
    }
    // No further directory follows.
    u32(0);
    t.insert(t.end(), img.data.begin(), img.data.end());

    int errors = 0;
    Memory mem{&t, 0};
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (opts == nullptr)
        return Status::NoMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quietError, &errors);
    // The fax decoder reports bad code words and short lines as warnings:
    // they count as corrupt data here.
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quietError, &errors);
    // Bounds any single allocation libtiff makes, so damaged data cannot make it request arbitrary
    // amounts of memory.
    const uint64_t cap = maxPageBytes() + (16u << 20);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(std::min<uint64_t>(cap, INT64_MAX)));
    // The m in the mode turns off memory mapping.
    TIFF *tif = TIFFClientOpenExt("pse", "rm", &mem, memRead, memWrite, memSeek, memClose, memSize, memMap,
                                  memUnmap, opts);
    // The options can go at once, whether or not the open succeeded, as libtiff keeps its own copy
    // of the settings.
    TIFFOpenOptionsFree(opts);
    if (tif == nullptr)
        return Status::CodecError;
    const size_t rowLen = (static_cast<size_t>(img.width) + 7) / 8;
    rows.assign(rowLen * img.height, 0);
    Status s = Status::Ok;
    // Rows are read in sequence, as compressed strips need. The counter also includes messages
    // raised while opening, so one of those makes the first row fail. The handle is closed on
    // either outcome.
    for (int y = 0; y < img.height && s == Status::Ok; ++y)
        if (TIFFReadScanline(tif, rows.data() + rowLen * y, static_cast<uint32_t>(y), 0) < 0 || errors > 0)
            s = Status::Corrupt;
    TIFFClose(tif);
    return s;
}

// A cheap test on the first nine bytes only; loadFile does the real check by looking for at least
// one field in the whole file.
bool pseRecognise(const uint8_t *p, size_t n)
{
    // A structured field of class D3 at the start, with or without 5A.
    if (n >= 9 && p[0] == 0x5a && p[3] == 0xd3 && be16(p + 1) >= 8)
        return p[4] >= 0xa0 || p[4] == 0xee;
    return false;
}

// Travels from pseHeader to pseData inside the ImageInfo.
struct PseState {
    int32_t index;
    int32_t width;
    int32_t height;
};

// Finding one field is enough here. Whether the segment holds images is left to the callers, which
// answer Unsupported, not BadMagic, when it has none.
Status loadFile(Stream &in, std::vector<uint8_t> &file)
{
    KEZ_TRY(readWhole(in, wholeFileCap(), file));
    std::vector<Field> f = fields(file);
    if (f.empty())
        return Status::BadMagic;
    return Status::Ok;
}

Status pseCount(Stream &in, int &count)
{
    std::vector<uint8_t> file;
    KEZ_TRY(loadFile(in, file));
    std::vector<ImageObject> objs;
    KEZ_TRY(objects(file, false, objs));
    if (objs.size() > static_cast<size_t>(kMaxPages))
        return Status::TooManyPages;
    count = static_cast<int>(objs.size());
    return count > 0 ? Status::Ok : Status::Unsupported;
}

// Also decides whether an IOCA image can be read at all, so pseHeader rejects an unsupported
// encoding before pixel data is requested.
Status objectSize(const ImageObject &o, int &w, int &h)
{
    w = o.width;
    h = o.height;
    if (o.ioca) {
        Ioca img;
        KEZ_TRY(parseIoca(o.ipd, img));
        // Both sizes must be positive to replace the outer ones. pseData follows the same rule and
        // compares the result with the header, so the two must be changed together.
        if (img.width > 0 && img.height > 0) {
            w = img.width;
            h = img.height;
        }
        if (img.ideSize != 1)
            return Status::Unsupported; // grey and colour IOCA function sets
        const int c = img.compression;
        if (c != 0x03 && c != 0x80 && c != 0x81 && c != 0x82)
            return Status::Unsupported;
    }
    return Status::Ok;
}

Status pseHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    std::vector<uint8_t> file;
    KEZ_TRY(loadFile(in, file));
    std::vector<ImageObject> objs;
    KEZ_TRY(objects(file, false, objs));
    if (objs.empty())
        return Status::Unsupported; // a segment without images (text, graphics)
    // Images beyond the page limit are never read.
    if (req.index >= static_cast<int>(objs.size()) || req.index >= kMaxPages)
        return Status::NoSuchImage;
    int w, h;
    KEZ_TRY(objectSize(objs[static_cast<size_t>(req.index)], w, h));
    if (w <= 0 || h <= 0)
        return Status::BadHeader;
    info.width = w;
    info.height = h;
    info.bpp = 1;
    info.palette[0] = {255, 255, 255};
    info.palette[1] = {0, 0, 0};
    KEZ_TRY(checkSize(w, h, 1));
    info.setState(PseState{req.index, w, h});
    return Status::Ok;
}

// Bit `i` of a most-significant-first bit string.
inline unsigned bitAt(const std::vector<uint8_t> &b, uint64_t i)
{
    // Bit 10 is in byte 1 and is shifted down by 5. There is no range check, so the caller must
    // have compared the data size first.
    return (b[i >> 3] >> (7 - (i & 7))) & 1;
}

Status pseData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const PseState st = info.getState<PseState>();
    std::vector<uint8_t> file;
    KEZ_TRY(loadFile(in, file));
    std::vector<ImageObject> objs;
    KEZ_TRY(objects(file, true, objs));
    if (st.index >= static_cast<int>(objs.size()))
        return Status::NoSuchImage;
    ImageObject &o = objs[static_cast<size_t>(st.index)];
    const size_t stride = static_cast<size_t>(rowBytes(info.width, 1));
    // The IM path only sets black bits, so areas that no cell covers, and zero bits of overlapping
    // cells, depend on this clearing.
    std::memset(data, 0, stride * info.height);
    // Drops points outside the page, and combines with OR so that overlapping cells add their
    // black pixels.
    auto set = [&](int x, int y) {
        if (x >= 0 && x < info.width && y >= 0 && y < info.height)
            topRow(data, stride, info.height, y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    };
    if (!o.ioca) {
        if (o.cells.empty())
            return Status::Truncated; // no raster data
        for (const Cell &c : o.cells) {
            // Skips empty cells, which would also cause a division by zero in the modulo below.
            if (c.w <= 0 || c.h <= 0)
                continue;
            // Rows are one continuous bit string, unless the data has exactly
            // the size of byte-padded rows.
            const uint64_t rowLen = (static_cast<uint64_t>(c.w) + 7) / 8;
            const uint64_t padded = rowLen * c.h, packed = (static_cast<uint64_t>(c.w) * c.h + 7) / 8;
            // A 12 x 2 cell takes 4 bytes with padded rows and 3 as one bit string. Exactly 4
            // bytes selects padded rows; any other length is read as a continuous string and must
            // hold at least 3 bytes.
            const bool rowsPadded = c.bits.size() == padded && padded != packed;
            if (c.bits.size() < (rowsPadded ? padded : packed))
                return Status::Truncated;
            // The cell repeats over its fill rectangle, clipped to the image.
            const int fillW = std::min(c.fillW, info.width - c.x),
                      fillH = std::min(c.fillH, info.height - c.y);
            for (int y = 0; y < fillH; ++y)
                for (int x = 0; x < fillW; ++x) {
                    // With a cell 8 wide and a fill 20 wide, x = 17 takes column 1 of the third
                    // copy.
                    const int cx = x % c.w, cy = y % c.h;
                    const uint64_t i =
                        rowsPadded ? cy * rowLen * 8 + cx : static_cast<uint64_t>(cy) * c.w + cx;
                    if (bitAt(c.bits, i))
                        set(c.x + x, c.y + y);
                }
        }
        return Status::Ok;
    }
    Ioca img;
    KEZ_TRY(parseIoca(o.ipd, img));
    if (img.width <= 0 || img.height <= 0) {
        img.width = o.width;
        img.height = o.height;
    }
    // The page buffer was sized from info, and the file has been read again since, so a different
    // size must stop here before rows are copied.
    if (img.width != info.width || img.height != info.height)
        return Status::BadArgument;
    const size_t rowLen = (static_cast<size_t>(img.width) + 7) / 8;
    std::vector<uint8_t> rows;
    if (img.compression == 0x03) {
        // Surplus data after the last row is tolerated.
        if (img.data.size() < rowLen * img.height)
            return Status::Truncated;
        rows = std::move(img.data);
    } else {
        KEZ_TRY(decodeFax(img, rows));
    }
    const bool bottomUp = img.recording == 0x03;
    for (int y = 0; y < img.height; ++y) {
        // With recording 3 the first stored row is the bottom one: for height 10, row 0 goes to
        // page row 9.
        const int py = bottomUp ? img.height - 1 - y : y;
        std::memcpy(topRow(data, stride, info.height, py), rows.data() + rowLen * y, rowLen);
        // Clear the bits beyond the width.
        if (img.width % 8)
            topRow(data, stride, info.height, py)[rowLen - 1] &=
                static_cast<uint8_t>(0xff00 >> (img.width % 8));
    }
    return Status::Ok;
}

Status writeField(Stream &out, uint8_t type, uint8_t category, const uint8_t *data, size_t n)
{
    uint8_t h[9] = {0x5a, 0, 0, 0xd3, type, category, 0, 0, 0};
    // The length covers the eight introducer bytes after the 5A plus the data. It has 16 bits, so
    // n may be at most 65527.
    putBe16(h + 1, static_cast<uint32_t>(8 + n));
    KEZ_TRY(out.write(h, sizeof h));
    return n ? out.write(data, n) : Status::Ok;
}

// Fields go out in nesting order: segment begin, image begin, output control, image descriptor,
// raster data, image end, segment end. No cell position is written, so the reader treats the
// result as a simple image.
Status pseWrite(Stream &out, const WriteRequest &req)
{
    if (req.width > 0x7fff || req.height > 0x7fff)
        return Status::TooLarge;
    const uint8_t name[8] = {0xd7, 0xe2, 0xc5, 0xc7, 0xf0, 0xf0, 0xf0, 0xf1}; // "PSEG0001" in EBCDIC
    KEZ_TRY(writeField(out, 0xa8, 0x5f, name, 8));
    KEZ_TRY(writeField(out, 0xa8, 0x7b, name, 8));
    uint8_t ioc[24] = {};
    putBe16(ioc + 8, 0x2d00);
    putBe16(ioc + 18, 0x03e8);
    putBe16(ioc + 20, 0x03e8);
    putBe16(ioc + 22, 0xffff);
    KEZ_TRY(writeField(out, 0xa7, 0x7b, ioc, sizeof ioc));
    uint8_t iid[36] = {0x00, 0x00, 0x09, 0x60, 0x09, 0x60};
    putBe16(iid + 14, 2400); // 240 dpi
    putBe16(iid + 16, 2400);
    // Offsets 18 and 20 are where objects() looks for the width and height.
    putBe16(iid + 18, static_cast<uint32_t>(req.width));
    putBe16(iid + 20, static_cast<uint32_t>(req.height));
    iid[26] = 0x2d;
    putBe16(iid + 32, 1);
    putBe16(iid + 34, 0xffff);
    KEZ_TRY(writeField(out, 0xa6, 0x7b, iid, sizeof iid));
    // Rows padded to a byte; IRDs of at most 32 759 bytes.
    const size_t rowLen = (static_cast<size_t>(req.width) + 7) / 8;
    std::vector<uint8_t> bits;
    bits.reserve(rowLen * req.height);
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.topRow(y);
        for (size_t k = 0; k < rowLen; ++k) {
            uint8_t v = 0;
            for (int b = 0; b < 8; ++b) {
                const int x = static_cast<int>(k * 8) + b;
                // darkBit consults the palette, so the darker entry is written as 1 whichever
                // index it has. Pixels past the width stay 0.
                if (x < req.width && darkBit(req.palette, getIndex(row, x, 1)))
                    v |= static_cast<uint8_t>(0x80 >> b);
            }
            bits.push_back(v);
        }
    }
    // With the 8 introducer bytes a full block has length 32767. Blocks may split a row, as the
    // reader joins the IRDs again.
    for (size_t at = 0; at < bits.size(); at += 32759)
        KEZ_TRY(writeField(out, 0xee, 0x7b, bits.data() + at, std::min<size_t>(32759, bits.size() - at)));
    KEZ_TRY(writeField(out, 0xa9, 0x7b, name, 8));
    return writeField(out, 0xa9, 0x5f, name, 8);
}

} // namespace

// clang-format off
const Format kPse = {"PSE", "IBM Printer Page Segment", "PSE PSEG PSEG38PP PSEG3820",
                     KEZ_FT_READ | KEZ_FT_MULTIIMAGE | KEZ_FT_WRITE_1, pseRecognise, pseCount, pseHeader, pseData,
                     pseWrite, prefixNeed<9>()};
// clang-format on

} // namespace kez::formats
