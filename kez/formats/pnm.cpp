// Portable any-map family: PBM (P1, P4), PGM (P2, P5) and PPM (P3, P6), plain
// and raw, maxval up to 65535, several images concatenated in one file.
// Bilevel images read as 1 bit (palette white, black), grey as 8 bits with a
// grey palette, colour as 24 bits (48 with ext_bpp when maxval > 255).
#include "formats.h"
#include "page_index.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace kez::formats {
namespace {

// Reads and writes the any-map family through one set of functions shared by the four format
// entries at the end. Reading goes through parseHeader, which fills a state record with the
// raster's offset. pnmCount and pnmHeader walk from image to image with skipRaster and
// anotherImage, noting each start in a page index, and pnmData later seeks straight to the stored
// offset. It therefore depends on the state pnmHeader saved in the ImageInfo. Writing goes through
// pnmWrite, which picks the magic number from the requested kind, the depth and the palette, then
// emits a header and rows from the top down.
struct PnmState {
    int64_t dataOffset; // first byte of the raster
    int32_t kind;       // 1..6
    // Stays 1 for the bitmap kinds, whose header has no such field, and is 1..65535 for the
    // others. It is never 0, so pnmData can divide by it.
    int32_t maxval;
    int32_t width;
    int32_t height;
};

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips blanks and comments, then reads a decimal number. A number may end
// at the end of the file (the last sample of a plain file often does), so a
// plain file cut inside its last number cannot be told from a whole one.
Status readNumber(Stream &in, uint32_t &out)
{
    // Kept as int, since peek reports the end of the file as a negative value.
    int c;
    for (;;) {
        c = in.peek();
        if (c < 0)
            return Status::Truncated;
        // A comment ends at either line-end byte. With CR LF endings the CR closes it and the LF
        // is then skipped as an ordinary blank.
        if (c == '#') {
            uint8_t b;
            do {
                KEZ_TRY(in.readU8(b));
            } while (b != '\n' && b != '\r');
            continue;
        }
        if (!isSpace(c))
            break;
        uint8_t b;
        KEZ_TRY(in.readU8(b));
    }
    if (c < '0' || c > '9')
        return Status::Corrupt;
    uint64_t v = 0;
    // Peeking before reading leaves the byte after the number in the stream. parseHeader depends
    // on this to check the single blank before the raster.
    while ((c = in.peek()) >= '0' && c <= '9') {
        uint8_t b;
        KEZ_TRY(in.readU8(b));
        v = v * 10 + static_cast<unsigned>(b - '0');
        // Testing after every digit keeps the 64-bit value from wrapping: v is at most 4294967295
        // before each step, so v * 10 + 9 still fits. 4294967295 is accepted and 4294967296 is
        // corrupt.
        if (v > 0xffffffffu)
            return Status::Corrupt;
    }
    out = static_cast<uint32_t>(v);
    return Status::Ok;
}

// One bit of a plain PBM: '0' or '1', blanks and comments between.
Status readPlainBit(Stream &in, uint8_t &bit)
{
    for (;;) {
        uint8_t b;
        KEZ_TRY(in.readU8(b));
        if (b == '0' || b == '1') {
            bit = static_cast<uint8_t>(b - '0');
            return Status::Ok;
        }
        if (b == '#') {
            do {
                KEZ_TRY(in.readU8(b));
            } while (b != '\n' && b != '\r');
            continue;
        }
        if (!isSpace(b))
            return Status::Corrupt;
    }
}

// Expects the stream at the 'P' of an image and leaves it on the first raster byte. On failure st
// may be partly filled, so callers must not use it.
Status parseHeader(Stream &in, PnmState &st)
{
    uint8_t magic[2];
    KEZ_TRY(in.read(magic, 2));
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '6')
        return Status::BadMagic;
    st.kind = magic[1] - '0';
    uint32_t w, h, maxval = 1;
    KEZ_TRY(readNumber(in, w));
    KEZ_TRY(readNumber(in, h));
    // Bitmaps go straight from the height to the raster. Asking for a maxval there would swallow
    // the first pixels of a plain one.
    if (st.kind != 1 && st.kind != 4) {
        KEZ_TRY(readNumber(in, maxval));
        if (maxval == 0 || maxval > 65535)
            return Status::BadHeader;
    }
    if (w == 0 || h == 0)
        return Status::BadHeader;
    // The limits are tested while the values are still unsigned 32-bit, before the casts to
    // int32_t below.
    if (w > kMaxDimension || h > kMaxDimension)
        return Status::TooLarge;
    // Raw rasters start after exactly one blank.
    uint8_t sep;
    // Only one byte may be consumed: in a raw raster a second blank-looking byte, such as 0x0a, is
    // already sample data.
    KEZ_TRY(in.readU8(sep));
    if (!isSpace(sep))
        return Status::BadHeader;
    st.width = static_cast<int32_t>(w);
    st.height = static_cast<int32_t>(h);
    st.maxval = static_cast<int32_t>(maxval);
    // The absolute position lets pnmData start at the raster without walking the earlier images
    // again.
    st.dataOffset = in.tell();
    return Status::Ok;
}

int samplesPerPixel(int kind)
{
    return (kind == 3 || kind == 6) ? 3 : 1;
}

// Bitmap rows are padded to whole bytes, so width 10 takes 2 bytes. Other raw rows use 1 byte a
// sample up to maxval 255 and 2 above it: width 10 in colour with maxval 1023 takes 10 * 3 * 2 =
// 60. The 64-bit arithmetic comes before any multiplication.
uint64_t rawRowBytes(const PnmState &st)
{
    if (st.kind == 4)
        return (static_cast<uint64_t>(st.width) + 7) / 8;
    return static_cast<uint64_t>(st.width) * samplesPerPixel(st.kind) * (st.maxval > 255 ? 2 : 1);
}

// Reads one row of samples (plain or raw) into `samples` (width * spp values;
// bits as 0/1 for PBM). Values above maxval are corrupt data.
Status readRow(Stream &in, const PnmState &st, std::vector<uint8_t> &raw, std::vector<uint16_t> &samples)
{
    size_t count = static_cast<size_t>(st.width) * samplesPerPixel(st.kind);
    samples.resize(count);
    switch (st.kind) {
    case 1:
        for (size_t i = 0; i < count; ++i) {
            uint8_t bit;
            KEZ_TRY(readPlainBit(in, bit));
            samples[i] = bit;
        }
        return Status::Ok;
    case 2:
    case 3:
        for (size_t i = 0; i < count; ++i) {
            uint32_t v;
            KEZ_TRY(readNumber(in, v));
            // This test also makes the narrowing below lossless, since maxval is at most 65535.
            if (v > static_cast<uint32_t>(st.maxval))
                return Status::Corrupt;
            samples[i] = static_cast<uint16_t>(v);
        }
        return Status::Ok;
    case 4: {
        raw.resize(static_cast<size_t>(rawRowBytes(st)));
        KEZ_TRY(in.read(raw.data(), raw.size()));
        for (size_t i = 0; i < count; ++i)
            samples[i] = (raw[i >> 3] >> (7 - (i & 7))) & 1;
        return Status::Ok;
    }
    default: {
        raw.resize(static_cast<size_t>(rawRowBytes(st)));
        KEZ_TRY(in.read(raw.data(), raw.size()));
        if (st.maxval > 255) {
            for (size_t i = 0; i < count; ++i) {
                // Two-byte samples are stored high byte first, so 0x01 0x02 gives 258.
                unsigned v = (raw[2 * i] << 8) | raw[2 * i + 1];
                if (v > static_cast<unsigned>(st.maxval))
                    return Status::Corrupt;
                samples[i] = static_cast<uint16_t>(v);
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                if (raw[i] > st.maxval)
                    return Status::Corrupt;
                samples[i] = raw[i];
            }
        }
        return Status::Ok;
    }
    }
}

// Moves past the raster of the image whose header was just parsed.
Status skipRaster(Stream &in, const PnmState &st, int64_t fileSize)
{
    if (st.kind >= 4) {
        uint64_t bytes;
        if (!mulOk(rawRowBytes(st), static_cast<uint64_t>(st.height), bytes))
            return Status::TooLarge;
        // The remaining length is compared before seeking, so a cut raster is reported here and
        // not as a bad header further on.
        if (static_cast<uint64_t>(fileSize - in.tell()) < bytes)
            return Status::Truncated;
        return in.seek(in.tell() + static_cast<int64_t>(bytes));
    }
    std::vector<uint8_t> raw;
    std::vector<uint16_t> samples;
    for (int y = 0; y < st.height; ++y)
        KEZ_TRY(readRow(in, st, raw, samples));
    return Status::Ok;
}

// After an image: true when another image follows.
bool anotherImage(Stream &in)
{
    int c;
    while ((c = in.peek()) >= 0 && isSpace(c)) {
        uint8_t b;
        if (in.readU8(b) != Status::Ok)
            return false;
    }
    return c == 'P';
}

// Tag of the walk over concatenated images in the page index.
constexpr char kPnmWalk = 0;

Status pnmCount(Stream &in, int &count)
{
    int64_t size;
    KEZ_TRY(in.size(size));
    PageIndex pages(in, &kPnmWalk);
    int64_t at = 0;
    pages.start(INT_MAX, 0, count, at);
    pages.note(0, 0);
    KEZ_TRY(in.seek(at));
    for (;;) {
        PnmState st;
        KEZ_TRY(parseHeader(in, st));
        KEZ_TRY(skipRaster(in, st, size));
        if (++count > kMaxPages)
            return Status::TooManyPages;
        if (!anotherImage(in))
            return Status::Ok;
        pages.note(count, in.tell());
    }
}

Status pnmHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    // Images beyond the page limit are never read (counting such a file
    // gives TooManyPages).
    if (req.index >= kMaxPages)
        return Status::NoSuchImage;
    int64_t size;
    KEZ_TRY(in.size(size));
    PageIndex pages(in, &kPnmWalk);
    int i = 0;
    int64_t at = 0;
    pages.start(req.index, 0, i, at);
    pages.note(0, 0);
    KEZ_TRY(in.seek(at));
    PnmState st;
    for (;; ++i) {
        KEZ_TRY(parseHeader(in, st));
        if (i == req.index)
            break;
        KEZ_TRY(skipRaster(in, st, size));
        if (!anotherImage(in))
            return Status::NoSuchImage;
        pages.note(i + 1, in.tell());
    }
    // A raw raster must fit in what is left of the file.
    if (st.kind >= 4) {
        uint64_t bytes;
        if (!mulOk(rawRowBytes(st), static_cast<uint64_t>(st.height), bytes))
            return Status::TooLarge;
        if (static_cast<uint64_t>(size - st.dataOffset) < bytes)
            return Status::Truncated;
    }
    info.width = st.width;
    info.height = st.height;
    switch (st.kind) {
    case 1:
    case 4:
        info.bpp = 1;
        info.palette[0] = {255, 255, 255};
        info.palette[1] = {0, 0, 0};
        break;
    case 2:
    case 5:
        info.bpp = 8;
        info.greyPalette(256);
        break;
    default: info.bpp = (req.extBpp && st.maxval > 255) ? 48 : 24; break;
    }
    info.setState(st);
    return Status::Ok;
}

// Relies on info being what pnmHeader filled in: the row layout follows info.bpp and the parsing
// follows the saved state.
Status pnmData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    PnmState st = info.getState<PnmState>();
    KEZ_TRY(in.seek(st.dataOffset));
    size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    std::vector<uint8_t> raw;
    std::vector<uint16_t> s;
    const unsigned maxval = static_cast<unsigned>(st.maxval);
    // Adding maxval / 2 rounds to nearest. With maxval 100, v = 50 gives (12750 + 50) / 100 = 128,
    // and v = maxval gives exactly 255. The largest product, 65535 * 255, fits in 32 bits.
    auto scale8 = [maxval](unsigned v) { return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval); };
    auto scale16 = [maxval](unsigned v) {
        return static_cast<uint16_t>((v * 65535ull + maxval / 2) / maxval);
    };
    for (int y = 0; y < info.height; ++y) {
        uint8_t *row = topRow(data, stride, info.height, y);
        // Clears the padding at the end of the row, and gives the 1-bit case zeros to OR its bits
        // into.
        std::memset(row, 0, stride);
        if (st.kind == 4) {
            // Raw bits are already in the page layout.
            size_t n = static_cast<size_t>(rawRowBytes(st));
            KEZ_TRY(in.read(row, n));
            // Clears the unused low bits of the last byte, which a file may fill with anything.
            // Width 10 leaves 2 used bits: 0xff00 >> 2 is 0x3fc0, whose low byte 0xc0 keeps just
            // those two.
            if (info.width % 8)
                row[n - 1] &= static_cast<uint8_t>(0xff00 >> (info.width % 8));
            continue;
        }
        KEZ_TRY(readRow(in, st, raw, s));
        const int w = info.width;
        switch (info.bpp) {
        case 1:
            for (int x = 0; x < w; ++x)
                if (s[x])
                    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            break;
        case 8:
            for (int x = 0; x < w; ++x)
                row[x] = maxval == 255 ? static_cast<uint8_t>(s[x]) : scale8(s[x]);
            break;
        case 24:
            for (int x = 0; x < w; ++x) {
                // The file stores red, green, blue and the page blue, green, red, so the samples
                // are taken in reverse. This case also brings samples with maxval above 255 down
                // to 8 bits.
                row[3 * x + 0] = scale8(s[3 * x + 2]);
                row[3 * x + 1] = scale8(s[3 * x + 1]);
                row[3 * x + 2] = scale8(s[3 * x + 0]);
            }
            break;
        default: // 48
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Channels are reversed as for 24 bits, and each sample is stored low byte
                    // first. pnmWrite undoes both when it writes 48-bit pages.
                    uint16_t v = scale16(s[3 * x + 2 - c]);
                    row[6 * x + 2 * c] = static_cast<uint8_t>(v);
                    row[6 * x + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
                }
            break;
        }
    }
    return Status::Ok;
}

// ---- writing ----

enum class Kind { Pbm, Pgm, Ppm, Pnm };

// Palette index of pixel x of a 1-, 4- or 8-bit row.
unsigned indexAt(const uint8_t *row, int bpp, int x)
{
    if (bpp == 1)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    if (bpp == 4)
        return (x & 1) ? row[x >> 1] & 0x0f : row[x >> 1] >> 4;
    return row[x];
}

// Writes numbers as text separated by single blanks, in lines of at most 70 characters. The
// separator goes before a number, never after it, so a line has no trailing blank.
class PlainWriter {
public:
    explicit PlainWriter(Stream &out) : out_(out) {}
    Status put(unsigned v)
    {
        std::string t = std::to_string(v);
        // Counts the blank as well as the digits. After 66 characters "255" still fits, making
        // exactly 70; after 67 it moves to a new line.
        if (col_ + t.size() + 1 > 70) {
            KEZ_TRY(out_.writeU8('\n'));
            col_ = 0;
        } else if (col_ > 0) {
            KEZ_TRY(out_.writeU8(' '));
            ++col_;
        }
        col_ += t.size();
        return out_.write(t.data(), t.size());
    }
    Status endRow()
    {
        // The next row starts at column 0, so its first number gets no separator.
        col_ = 0;
        return out_.writeU8('\n');
    }

private:
    Stream &out_;
    size_t col_ = 0;
};

Status pnmWrite(Stream &out, const WriteRequest &req, Kind kind)
{
    const bool plain = req.options->has("plain");
    const int w = req.width;
    // Holds the plain magic number; the raw form is 3 higher, so colour is written as P3 or P6.
    // Pages without a fixed kind become grey only when their palette is a grey ramp, and colour
    // otherwise.
    int magic; // 1 bilevel, 2 grey, 3 colour
    if (req.bpp == 1 && (kind == Kind::Pbm || kind == Kind::Pnm))
        magic = 1;
    else if (kind == Kind::Pgm)
        magic = 2;
    else if (kind == Kind::Ppm || req.bpp > 8)
        magic = 3;
    else
        magic =
            isGreyRamp(req.palette, 1 << req.bpp) || (req.bpp == 8 && isGreyRamp(req.palette, 256)) ? 2 : 3;
    const bool wide = magic == 3 && req.bpp == 48;
    const unsigned maxval = wide ? 65535 : 255;
    std::string head = "P" + std::to_string(plain ? magic : magic + 3) + "\n" + std::to_string(w) + " " +
                       std::to_string(req.height) + "\n";
    if (magic != 1)
        head += std::to_string(maxval) + "\n";
    KEZ_TRY(out.write(head.data(), head.size()));

    // For bilevel output, the darker palette entry is black (bit 1).
    unsigned blackIndex = 1;
    // Pages may hold either palette order, so the bits follow brightness and not the index. If
    // both entries are equally bright, index 1 counts as black.
    if (magic == 1)
        blackIndex = luminance(req.palette[0]) < luminance(req.palette[1]) ? 0 : 1;

    // Holds one output row in raw file order, which the plain branch below turns into text. Plain
    // bitmaps bypass it and write their digits directly.
    std::vector<uint8_t> buf;
    PlainWriter text(out);
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.topRow(y);
        buf.clear();
        if (magic == 1) {
            if (plain) {
                for (int x = 0; x < w; ++x)
                    KEZ_TRY(text.put(indexAt(row, 1, x) == blackIndex ? 1 : 0));
                KEZ_TRY(text.endRow());
                continue;
            }
            buf.assign((static_cast<size_t>(w) + 7) / 8, 0);
            for (int x = 0; x < w; ++x)
                if (indexAt(row, 1, x) == blackIndex)
                    buf[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        } else if (magic == 2) {
            for (int x = 0; x < w; ++x) {
                uint8_t g;
                if (req.bpp <= 8)
                    g = luminance(req.palette[indexAt(row, req.bpp, x)]);
                else {
                    const uint8_t *p = row + static_cast<size_t>(x) * (req.bpp / 8);
                    KezRgb c = req.bpp == 24 ? KezRgb{p[2], p[1], p[0]} : KezRgb{p[5], p[3], p[1]};
                    g = luminance(c);
                }
                buf.push_back(g);
            }
        } else {
            for (int x = 0; x < w; ++x) {
                if (req.bpp <= 8) {
                    const KezRgb &c = req.palette[indexAt(row, req.bpp, x)];
                    buf.insert(buf.end(), {c.r, c.g, c.b});
                } else if (req.bpp == 24) {
                    const uint8_t *p = row + 3 * static_cast<size_t>(x);
                    buf.insert(buf.end(), {p[2], p[1], p[0]});
                } else {
                    const uint8_t *p = row + 6 * static_cast<size_t>(x);
                    // Big-endian 16-bit samples in red, green, blue order.
                    buf.insert(buf.end(), {p[5], p[4], p[3], p[2], p[1], p[0]});
                }
            }
        }
        if (plain) {
            // The buffer holds 16-bit samples as high and low bytes, so they are joined again
            // before printing: 0x12 0x34 is written as 4660.
            if (wide)
                for (size_t i = 0; i + 1 < buf.size(); i += 2)
                    KEZ_TRY(text.put((buf[i] << 8) | buf[i + 1]));
            else
                for (uint8_t v : buf)
                    KEZ_TRY(text.put(v));
            KEZ_TRY(text.endRow());
        } else {
            KEZ_TRY(out.write(buf.data(), buf.size()));
        }
    }
    return Status::Ok;
}

// The length test comes first, so short input is never read past its end. The blank after the
// digit keeps text that merely starts with "P5" from matching.
bool looksLike(const uint8_t *p, size_t n, char a, char b)
{
    return n >= 3 && p[0] == 'P' && (p[1] == a || p[1] == b) && isSpace(p[2]);
}

Status writePbm(Stream &o, const WriteRequest &r)
{
    return pnmWrite(o, r, Kind::Pbm);
}
Status writePgm(Stream &o, const WriteRequest &r)
{
    return pnmWrite(o, r, Kind::Pgm);
}
Status writePpm(Stream &o, const WriteRequest &r)
{
    return pnmWrite(o, r, Kind::Ppm);
}
Status writePnm(Stream &o, const WriteRequest &r)
{
    return pnmWrite(o, r, Kind::Pnm);
}

} // namespace

// Shared by all four entries, which add their own write flags. Several images can be read from a
// file, while pnmWrite puts out one image per call.
constexpr int kRead = KEZ_FT_READ | KEZ_FT_MULTIIMAGE;

// Each type reads every member of the family, since a file's extension often
// disagrees with its magic number; content recognition picks the exact one.
// clang-format off
const Format kPbm = {"PBM", "Portable Bit-Map", "PBM", kRead | KEZ_FT_WRITE_1,
                     [](const uint8_t *p, size_t n) { return looksLike(p, n, '1', '4'); },
                     pnmCount, pnmHeader, pnmData, writePbm};
// clang-format on
// PGM writes palette images as the luminance of their colours; it does not
// take colour pages, so that no colour is dropped without the user asking.
// clang-format off
const Format kPgm = {"PGM", "Portable Greyscale-Map", "PGM",
                     kRead | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8,
                     [](const uint8_t *p, size_t n) { return looksLike(p, n, '2', '5'); },
                     pnmCount, pnmHeader, pnmData, writePgm};
// clang-format on
// clang-format off
const Format kPpm = {"PPM", "Portable Pixel-Map", "PPM",
                     kRead | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24 | KEZ_FT_WRITE_48,
                     [](const uint8_t *p, size_t n) { return looksLike(p, n, '3', '6'); },
                     pnmCount, pnmHeader, pnmData, writePpm};
// clang-format on
// clang-format off
const Format kPnm = {"PNM", "Portable Any-Map", "PNM",
                     kRead | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24 | KEZ_FT_WRITE_48,
                     nullptr, pnmCount, pnmHeader, pnmData, writePnm};
// clang-format on

} // namespace kez::formats
