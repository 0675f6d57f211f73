// Amiga IFF pictures (IFF, LBM): FORM ILBM with 1-8 planes, extra half-brite,
// HAM6 and HAM8, 24- and 32-bit deep pictures, mask planes and transparent
// colours (both read as 32 bits with alpha), netpbm's DCOL direct colour,
// and FORM PBM (chunky 8 bits).
// The first picture of a FORM ANIM, a LIST or a CAT is read as well. ByteRun1 is decoded as
// one stream, so runs that cross rows do no harm. Written as ILBM with
// ByteRun1: 1, 4 and 8 planes with a colour map, 24-bit deep.
#include "formats.h"
#include "raster.h"

#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

enum Kind : uint8_t { kIndexed, kEhb, kHam, kDeep, kChunky, kDirect };

struct IffState {
    int64_t bodyAt;
    int64_t bodySize;
    int32_t width;
    int32_t height;
    uint16_t transparent;
    uint8_t planes;
    uint8_t masking;
    uint8_t compression;
    uint8_t kind;
    uint8_t alphaOut; // page carries alpha from the mask or transparent colour
    uint8_t dcol[3];  // bits of red, green, blue (DCOL direct colour)
    uint8_t wide;     // DCOL components delivered with 16 bits each
    // The colour map, for pages without a palette (HAM, masks): the header's
    // palette is a grey ramp for them.
    KezRgb colours[256];
};

bool iffRecognise(const uint8_t *p, size_t n)
{
    // A LIST or CAT whose first member is a picture.
    if (n >= 24 && (std::memcmp(p, "LIST", 4) == 0 || std::memcmp(p, "CAT ", 4) == 0) &&
        std::memcmp(p + 12, "FORM", 4) == 0)
        return std::memcmp(p + 20, "ILBM", 4) == 0 || std::memcmp(p + 20, "PBM ", 4) == 0;
    if (n < 12 || std::memcmp(p, "FORM", 4) != 0)
        return false;
    if (std::memcmp(p + 8, "ILBM", 4) == 0 || std::memcmp(p + 8, "PBM ", 4) == 0)
        return true;
    // An animation whose first member is a picture.
    return n >= 24 && std::memcmp(p + 8, "ANIM", 4) == 0 && std::memcmp(p + 12, "FORM", 4) == 0 &&
           std::memcmp(p + 20, "ILBM", 4) == 0;
}

bool pictureForm(const uint8_t *type)
{
    return std::memcmp(type, "ILBM", 4) == 0 || std::memcmp(type, "PBM ", 4) == 0;
}

// A LIST or CAT holding pictures: its first FORM ILBM or PBM (its header
// into h, the FORM's data start and end).
Status firstPicture(Stream &in, int64_t end, uint8_t *h, int64_t &start, int64_t &stop)
{
    for (int64_t at = 12; at + 12 <= end;) {
        KEZ_TRY(in.seek(at));
        KEZ_TRY(in.read(h, 12));
        const int64_t size = be32(h + 4);
        if (std::memcmp(h, "FORM", 4) == 0 && pictureForm(h + 8)) {
            start = at + 12;
            stop = std::min<int64_t>(end, at + 8 + size);
            return Status::Ok;
        }
        at += 8 + size + (size & 1);
    }
    return Status::Unsupported; // no picture inside
}

// The FORM ILBM or PBM a file's picture lives in: the file's own FORM, the
// first picture of a LIST or CAT, or the first frame of an ANIM. Its chunks
// lie in [start, end).
struct PictureForm {
    int64_t start = 12;
    int64_t end = 0;
    bool pbm = false; // chunky pixels (FORM PBM) rather than planes
};

Status findPictureForm(Stream &in, PictureForm &form)
{
    int64_t fileSize = 0;
    KEZ_TRY(in.size(fileSize));
    uint8_t h[12];
    KEZ_TRY(in.read(h, sizeof h));
    form.end = std::min<int64_t>(fileSize, 8 + static_cast<int64_t>(be32(h + 4)));
    if (std::memcmp(h, "LIST", 4) == 0 || std::memcmp(h, "CAT ", 4) == 0)
        KEZ_TRY(firstPicture(in, form.end, h, form.start, form.end));
    else if (std::memcmp(h, "FORM", 4) != 0)
        return Status::BadMagic;
    if (std::memcmp(h + 8, "ANIM", 4) == 0) {
        KEZ_TRY(in.read(h, sizeof h));
        if (std::memcmp(h, "FORM", 4) != 0 || std::memcmp(h + 8, "ILBM", 4) != 0)
            return Status::Unsupported;
        form.start = 24;
        form.end = std::min<int64_t>(form.end, 20 + static_cast<int64_t>(be32(h + 4)));
    }
    form.pbm = std::memcmp(h + 8, "PBM ", 4) == 0;
    if (!form.pbm && std::memcmp(h + 8, "ILBM", 4) != 0)
        return Status::Unsupported;
    return Status::Ok;
}

// The chunks of a picture FORM that come before its BODY, and where the BODY
// lies.
struct IffChunks {
    uint8_t bmhd[20] = {};
    bool haveBmhd = false;
    uint32_t camg = 0;
    bool haveCamg = false;
    uint8_t cmap[768] = {};
    int cmapEntries = 0;
    uint8_t dcol[4] = {};
    bool haveDcol = false;
    int64_t bodyAt = -1; // -1: no BODY
    int64_t bodySize = 0;
};

// Walks the chunks of the form up to its BODY; unknown chunks are skipped.
Status readChunks(Stream &in, const PictureForm &form, IffChunks &c)
{
    for (int64_t at = form.start; at + 8 <= form.end;) {
        uint8_t ch[8];
        KEZ_TRY(in.seek(at));
        KEZ_TRY(in.read(ch, sizeof ch));
        const int64_t size = be32(ch + 4);
        const int64_t dataAt = at + 8;
        if (dataAt + size > form.end) {
            // A BODY cut short is reported later; other chunks must be whole.
            if (std::memcmp(ch, "BODY", 4) != 0)
                return Status::Truncated;
        }
        if (std::memcmp(ch, "BMHD", 4) == 0) {
            if (size < 20)
                return Status::BadHeader;
            KEZ_TRY(in.read(c.bmhd, sizeof c.bmhd));
            c.haveBmhd = true;
        } else if (std::memcmp(ch, "CMAP", 4) == 0) {
            c.cmapEntries = static_cast<int>(std::min<int64_t>(size, 768) / 3);
            KEZ_TRY(in.read(c.cmap, static_cast<size_t>(c.cmapEntries) * 3));
        } else if (std::memcmp(ch, "CAMG", 4) == 0) {
            if (size >= 4) {
                uint8_t v[4];
                KEZ_TRY(in.read(v, 4));
                c.camg = be32(v);
                c.haveCamg = true;
            }
        } else if (std::memcmp(ch, "DCOL", 4) == 0) {
            if (size >= 4) {
                KEZ_TRY(in.read(c.dcol, 4));
                c.haveDcol = true;
            }
        } else if (std::memcmp(ch, "BODY", 4) == 0) {
            c.bodyAt = dataAt;
            c.bodySize = std::min<int64_t>(size, form.end - dataAt);
            break;
        }
        at = dataAt + size + (size & 1);
    }
    return Status::Ok;
}

// The BMHD fields into the state, checked; a form without BMHD or BODY is
// refused.
Status takeBitmapHeader(const IffChunks &c, IffState &st)
{
    if (!c.haveBmhd)
        return Status::BadHeader;
    if (c.bodyAt < 0)
        return Status::Unsupported; // a colour map without a picture
    st.bodyAt = c.bodyAt;
    st.bodySize = c.bodySize;
    st.width = be16(c.bmhd);
    st.height = be16(c.bmhd + 2);
    st.planes = c.bmhd[8];
    st.masking = c.bmhd[9];
    st.compression = c.bmhd[10];
    st.transparent = be16(c.bmhd + 12);
    if (st.compression > 1)
        return Status::Unsupported;
    if (st.masking > 3)
        return Status::BadHeader;
    return Status::Ok;
}

// The CMAP as the first palette entries. Old writers kept 4-bit values in the
// high nibble: a map whose low nibbles are all zero, without the BMHD flag
// that says its values have 8 significant bits, is scaled up.
void paletteFromColourMap(const IffChunks &c, ImageInfo &info)
{
    bool fourBit = (c.bmhd[11] & 0x80) == 0 && c.cmapEntries > 0;
    for (int i = 0; i < c.cmapEntries * 3 && fourBit; ++i)
        fourBit = (c.cmap[i] & 0x0f) == 0;
    auto value = [fourBit](uint8_t v) { return fourBit ? static_cast<uint8_t>(v | v >> 4) : v; };
    for (int i = 0; i < c.cmapEntries; ++i) {
        const uint8_t *e = c.cmap + i * 3;
        info.palette[i] = {value(e[0]), value(e[1]), value(e[2])};
    }
}

// How the planes are turned into pixels, and the page depth before alpha is
// added; completes the palette where the kind needs it.
Status choosePixelKind(const IffChunks &c, bool pbm, bool extBpp, IffState &st, ImageInfo &info, int &bpp)
{
    // Only the HAM and half-brite bits of CAMG are trusted.
    const bool ham = (c.camg & 0x800) != 0 || (!c.haveCamg && st.planes == 6 && c.cmapEntries == 16);
    const bool ehb = !ham && ((c.camg & 0x80) != 0 || (!c.haveCamg && st.planes == 6 && c.cmapEntries == 32));
    const uint8_t *dcol = c.dcol;
    if (pbm) {
        if (st.planes != 8)
            return Status::Unsupported;
        st.kind = kChunky;
        bpp = 8;
    } else if (c.haveDcol) {
        // netpbm's direct colour: red planes first, then green, then blue,
        // each least significant bit first.
        if (dcol[0] < 1 || dcol[1] < 1 || dcol[2] < 1 || dcol[0] > 16 || dcol[1] > 16 || dcol[2] > 16 ||
            dcol[0] + dcol[1] + dcol[2] != st.planes)
            return Status::BadHeader;
        st.kind = kDirect;
        std::memcpy(st.dcol, dcol, 3);
        bpp = 24;
        // More than 8 bits in a component keep 16 bits per channel when asked.
        st.wide = extBpp && (dcol[0] > 8 || dcol[1] > 8 || dcol[2] > 8);
    } else if (st.planes == 24 || st.planes == 32) {
        st.kind = kDeep;
        bpp = st.planes == 32 ? 32 : 24;
    } else if (ham && (st.planes == 6 || st.planes == 8)) {
        st.kind = kHam;
        bpp = 24;
    } else if (ehb && st.planes == 6) {
        // Extra half-brite: colours 32-63 are 0-31 at half brightness.
        st.kind = kEhb;
        bpp = 8;
        for (int i = 0; i < 32; ++i)
            info.palette[32 + i] = {static_cast<uint8_t>(info.palette[i].r >> 1),
                                    static_cast<uint8_t>(info.palette[i].g >> 1),
                                    static_cast<uint8_t>(info.palette[i].b >> 1)};
    } else if (st.planes >= 1 && st.planes <= 8) {
        st.kind = kIndexed;
        bpp = st.planes == 1 ? 1 : st.planes <= 4 ? 4 : 8;
        if (c.cmapEntries == 0)
            info.greyPalette(1 << st.planes);
    } else {
        return Status::Unsupported;
    }
    return Status::Ok;
}

// The page depth once a mask plane or a transparent colour has become an
// alpha channel, and wide DCOL components 16 bits per channel.
int pageDepth(IffState &st, int bpp)
{
    if ((st.masking == 1 || (st.masking == 2 && st.kind != kDeep && st.kind != kHam && st.kind != kDirect)) &&
        bpp != 32) {
        st.alphaOut = 1;
        bpp = 32;
    }
    if (st.wide)
        bpp = st.alphaOut ? 64 : 48;
    return bpp;
}

// Whether the BODY can hold the picture: ByteRun1 gives at most 128 bytes for
// every two it reads.
bool bodyCanHold(const IffState &st, bool pbm)
{
    const uint64_t rowLen =
        pbm ? (static_cast<uint64_t>(st.width) + 1) / 2 * 2 : (static_cast<uint64_t>(st.width) + 15) / 16 * 2;
    const uint64_t rowsPerLine = pbm ? 1 : st.planes + (st.masking == 1 ? 1 : 0);
    const uint64_t total = rowLen * rowsPerLine * static_cast<uint64_t>(st.height);
    return (st.compression ? (total + 127) / 128 * 2 : total) <= static_cast<uint64_t>(st.bodySize);
}

Status iffHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    PictureForm form;
    KEZ_TRY(findPictureForm(in, form));
    IffChunks chunks;
    KEZ_TRY(readChunks(in, form, chunks));
    IffState st{};
    KEZ_TRY(takeBitmapHeader(chunks, st));
    paletteFromColourMap(chunks, info);
    int bpp = 0;
    KEZ_TRY(choosePixelKind(chunks, form.pbm, req.extBpp, st, info, bpp));
    info.width = st.width;
    info.height = st.height;
    info.bpp = pageDepth(st, bpp);
    KEZ_TRY(checkSize(info.width, info.height, info.bpp));
    // Pages without a palette (HAM, masks) still need the colour map.
    std::memcpy(st.colours, info.palette, sizeof st.colours);
    if (!bodyCanHold(st, form.pbm))
        return Status::Truncated;
    info.setState(st);
    return Status::Ok;
}

// ByteRun1 (or plain bytes) read as one stream across rows and planes.
class ByteRun {
public:
    ByteRun(Stream &in, int64_t size, bool packed) : in_(in), left_(size), packed_(packed) {}
    Status fill(uint8_t *dst, size_t n)
    {
        for (size_t i = 0; i < n;) {
            if (!packed_) {
                if (left_ < static_cast<int64_t>(n - i))
                    return Status::Truncated;
                KEZ_TRY(in_.read(dst + i, n - i));
                left_ -= static_cast<int64_t>(n - i);
                return Status::Ok;
            }
            if (count_ == 0) {
                uint8_t c;
                KEZ_TRY(next(c));
                int8_t s = static_cast<int8_t>(c);
                if (s == -128)
                    continue;
                if (s >= 0) {
                    count_ = s + 1;
                    literal_ = true;
                } else {
                    count_ = 1 - s;
                    literal_ = false;
                    KEZ_TRY(next(value_));
                }
            }
            if (literal_)
                KEZ_TRY(next(dst[i]));
            else
                dst[i] = value_;
            ++i;
            --count_;
        }
        return Status::Ok;
    }

private:
    Status next(uint8_t &v)
    {
        if (left_-- <= 0)
            return Status::Truncated;
        return in_.readU8(v);
    }
    Stream &in_;
    int64_t left_;
    bool packed_;
    int count_ = 0;
    bool literal_ = false;
    uint8_t value_ = 0;
};

Status iffData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const IffState st = info.getState<IffState>();
    static_assert(sizeof(IffState) <= kFormatStateSize);
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    KEZ_TRY(in.seek(st.bodyAt));
    ByteRun src(in, st.bodySize, st.compression == 1);
    const bool chunky = st.kind == kChunky;
    const size_t rowLen =
        chunky ? (static_cast<size_t>(st.width) + 1) / 2 * 2 : (static_cast<size_t>(st.width) + 15) / 16 * 2;
    const int rows = chunky ? 1 : st.planes + (st.masking == 1 ? 1 : 0);
    std::vector<uint8_t> line(rowLen * rows);
    // Up to 48 planes (DCOL with 16 bits per component).
    std::vector<uint64_t> value(static_cast<size_t>(st.width));
    for (int y = 0; y < st.height; ++y) {
        KEZ_TRY(src.fill(line.data(), line.size()));
        uint8_t *row = topRow(data, stride, st.height, y);
        std::memset(row, 0, stride);
        // Gather the pixel values: plane 0 is the least significant bit.
        if (chunky) {
            for (int x = 0; x < st.width; ++x)
                value[x] = line[x];
        } else {
            std::fill(value.begin(), value.end(), 0);
            for (int p = 0; p < st.planes; ++p) {
                const uint8_t *pr = line.data() + static_cast<size_t>(p) * rowLen;
                for (int x = 0; x < st.width; ++x)
                    value[x] |= static_cast<uint64_t>((pr[x >> 3] >> (7 - (x & 7))) & 1) << p;
            }
        }
        // Chunky (PBM) bodies carry no mask row: their line is the pixels only.
        const uint8_t *mask =
            st.masking == 1 && !chunky ? line.data() + static_cast<size_t>(st.planes) * rowLen : nullptr;
        KezRgb held = st.colours[0]; // HAM rows start from colour 0
        for (int x = 0; x < st.width; ++x) {
            const uint64_t v64 = value[x];
            const uint32_t v = static_cast<uint32_t>(v64);
            uint8_t alpha = 255;
            if (mask)
                alpha = (mask[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            else if (st.masking == 2 && st.alphaOut && v == st.transparent)
                alpha = 0;
            switch (st.kind) {
            case kDeep:
                putRgb(row, x, info.bpp, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v >> 16),
                       st.planes == 32 ? static_cast<uint8_t>(v >> 24) : alpha);
                break;
            case kDirect: {
                uint8_t c[3];
                uint16_t wide[3];
                unsigned shift = 0;
                for (int k = 0; k < 3; ++k) {
                    const unsigned bits = st.dcol[k], max = (1u << bits) - 1;
                    const uint64_t f = (v64 >> shift) & max;
                    c[k] = static_cast<uint8_t>((f * 255 + max / 2) / max);
                    wide[k] = static_cast<uint16_t>((f * 65535 + max / 2) / max);
                    shift += bits;
                }
                if (st.wide) {
                    // Blue, green, red (and alpha), 16 bits each, low byte first.
                    uint8_t *o = row + static_cast<size_t>(x) * (info.bpp / 8);
                    const uint16_t out[4] = {wide[2], wide[1], wide[0], static_cast<uint16_t>(alpha * 257)};
                    for (int k = 0; k < info.bpp / 16; ++k)
                        putLe16(o + 2 * k, out[k]);
                } else {
                    putRgb(row, x, info.bpp, c[0], c[1], c[2], alpha);
                }
                break;
            }
            case kHam: {
                const int dataBits = st.planes - 2;
                const unsigned control = v >> dataBits, d = v & ((1u << dataBits) - 1);
                // HAM6 sets a 4-bit component (scaled to 8 bits); HAM8 sets
                // the upper six bits and keeps the lower two of the held
                // colour, as the chipset does.
                auto modify = [&](uint8_t old) {
                    return dataBits == 4 ? static_cast<uint8_t>(d * 17)
                                         : static_cast<uint8_t>(d << 2 | (old & 3));
                };
                switch (control) {
                case 0: held = st.colours[d]; break;
                case 1: held.b = modify(held.b); break;
                case 2: held.r = modify(held.r); break;
                default: held.g = modify(held.g); break;
                }
                putRgb(row, x, info.bpp, held.r, held.g, held.b, alpha);
                break;
            }
            default:
                if (info.bpp == 32) {
                    const KezRgb &c = st.colours[v & 0xff];
                    putRgb(row, x, 32, c.r, c.g, c.b, alpha);
                } else {
                    putIndex(row, x, info.bpp, v);
                }
                break;
            }
        }
    }
    return Status::Ok;
}

void packRow(const uint8_t *src, size_t n, std::vector<uint8_t> &out)
{
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && src[i + run] == src[i])
            ++run;
        if (run >= 3 || (run == 2 && i + run == n)) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(src[i]);
            i += run;
            continue;
        }
        size_t lit = 0;
        while (i + lit < n && lit < 128) {
            if (i + lit + 2 < n && src[i + lit] == src[i + lit + 1] && src[i + lit] == src[i + lit + 2])
                break;
            ++lit;
        }
        out.push_back(static_cast<uint8_t>(lit - 1));
        out.insert(out.end(), src + i, src + i + lit);
        i += lit;
    }
}

Status iffWrite(Stream &out, const WriteRequest &req)
{
    if (req.width > 0xffff || req.height > 0xffff)
        return Status::TooLarge;
    const int planes = req.bpp == 1 ? 1 : req.bpp == 4 ? 4 : req.bpp == 8 ? 8 : 24;
    const size_t rowLen = (static_cast<size_t>(req.width) + 15) / 16 * 2;
    std::vector<uint8_t> body, line(rowLen * planes);
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.topRow(y);
        std::fill(line.begin(), line.end(), 0);
        for (int x = 0; x < req.width; ++x) {
            uint32_t v = req.bpp == 24
                             ? static_cast<uint32_t>(row[x * 3 + 2] | row[x * 3 + 1] << 8 | row[x * 3] << 16)
                             : getIndex(row, x, req.bpp);
            for (int p = 0; p < planes; ++p)
                if ((v >> p) & 1)
                    line[p * rowLen + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        for (int p = 0; p < planes; ++p)
            packRow(line.data() + p * rowLen, rowLen, body);
    }
    const uint32_t colours = req.bpp <= 8 ? 1u << req.bpp : 0;
    const uint64_t formSize =
        4 + 8 + 20 + (colours ? 8 + colours * 3 : 0) + 8 + body.size() + (body.size() & 1);
    if (formSize > 0xffffffffu)
        return Status::TooLarge;
    uint8_t h[12 + 8 + 20];
    std::memcpy(h, "FORM", 4);
    putBe32(h + 4, static_cast<uint32_t>(formSize));
    std::memcpy(h + 8, "ILBM", 4);
    std::memcpy(h + 12, "BMHD", 4);
    putBe32(h + 16, 20);
    uint8_t *b = h + 20;
    std::memset(b, 0, 20);
    putBe16(b, static_cast<uint32_t>(req.width));
    putBe16(b + 2, static_cast<uint32_t>(req.height));
    b[8] = static_cast<uint8_t>(planes);
    b[10] = 1;    // ByteRun1
    b[11] = 0x80; // colour map values have 8 significant bits
    b[14] = b[15] = 1;
    putBe16(b + 16, static_cast<uint32_t>(req.width));
    putBe16(b + 18, static_cast<uint32_t>(req.height));
    KEZ_TRY(out.write(h, sizeof h));
    if (colours) {
        uint8_t ch[8] = {'C', 'M', 'A', 'P'};
        putBe32(ch + 4, colours * 3);
        KEZ_TRY(out.write(ch, 8));
        for (uint32_t i = 0; i < colours; ++i) {
            uint8_t e[3] = {req.palette[i].r, req.palette[i].g, req.palette[i].b};
            KEZ_TRY(out.write(e, 3));
        }
        // 2, 16 and 256 entries of 3 bytes are always even in length.
    }
    uint8_t ch[8] = {'B', 'O', 'D', 'Y'};
    putBe32(ch + 4, static_cast<uint32_t>(body.size()));
    KEZ_TRY(out.write(ch, 8));
    KEZ_TRY(out.write(body.data(), body.size()));
    if (body.size() & 1)
        KEZ_TRY(out.writeU8(0));
    return Status::Ok;
}

} // namespace

// clang-format off
const Format kIff = {"IFF", "Amiga Interchange File Format", "IFF LBM",
                     KEZ_FT_READ | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24, iffRecognise,
                     nullptr, iffHeader, iffData, iffWrite, prefixNeed<24>()};
// clang-format on

} // namespace kez::formats
