/*
 * Reads and writes PNG pictures through libpng. On reading, bytes come from a ByteSource;
 * StreamSource is one that hands the file on chunk by chunk and rewrites short palettes and their
 * alpha before libpng sees them. PngCodec then needs readInfo first, which sets up the pixel
 * transformations and passes_, and readRows after it; colourProfile uses the chunks that readInfo
 * made libpng keep. Failures in the callbacks are stored in status_ and leave through png_error,
 * which jumps back to the setjmp of the method that is running.
 */
#include "png_codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace kez::formats {
namespace {

// Entry n is the checksum remainder of the single byte n, worked out bit by bit with the low bit
// first. For n = 128 seven shifts bring c to 1 and the eighth step gives 0xedb88320.
constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// cICP code points as browsers understand them (ITU-T H.273). Primaries:
// the white point and the red, green and blue primaries.
bool cicpPrimaries(int code, ColourSpaceNumbers &n)
{
    struct Row {
        int code;
        double w[2], r[2], g[2], b[2];
    };
    // Each pair is an x, y chromaticity. Codes 6 and 7 share their primaries, and code 10 is XYZ
    // itself with the equal-energy white, hence the thirds.
    static const Row rows[] = {
        {1, {0.3127, 0.3290}, {0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}},
        {4, {0.310, 0.316}, {0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}},
        {5, {0.3127, 0.3290}, {0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}},
        {6, {0.3127, 0.3290}, {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}},
        {7, {0.3127, 0.3290}, {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}},
        {8, {0.310, 0.316}, {0.681, 0.319}, {0.243, 0.692}, {0.145, 0.049}},
        {9, {0.3127, 0.3290}, {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}},
        {10, {1.0 / 3, 1.0 / 3}, {1.0, 0.0}, {0.0, 1.0}, {0.0, 0.0}},
        {11, {0.314, 0.351}, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}},
        {12, {0.3127, 0.3290}, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}},
        {22, {0.3127, 0.3290}, {0.630, 0.340}, {0.295, 0.605}, {0.155, 0.077}},
    };
    for (const Row &row : rows)
        if (row.code == code) {
            std::memcpy(n.white, row.w, sizeof n.white);
            std::memcpy(n.red, row.r, sizeof n.red);
            std::memcpy(n.green, row.g, sizeof n.green);
            std::memcpy(n.blue, row.b, sizeof n.blue);
            return true;
        }
    // An unlisted code leaves n untouched; cicpProfile then gives up on the chunk.
    return false;
}

// Transfer characteristics as a curve from stored values to linear light.
// Browsers show the BT.709 family with the display gamma 2.4 of BT.1886, not
// with the inverse of the camera curve. PQ and HLG (HDR) are not converted.
bool cicpTransfer(int code, ColourSpaceNumbers &n)
{
    // Type 1 uses only p[0], a plain exponent. Type 4 is (p[1] x + p[2]) ^ p[0] from x = p[4]
    // upwards and p[3] x below it.
    double *p = n.curve;
    switch (code) {
    case 1:
    case 6:
    case 11:
    case 14:
    case 15:
        n.curveType = 1;
        p[0] = 2.4;
        return true;
    case 4: n.curveType = 1, p[0] = 2.2; return true;
    case 5: n.curveType = 1, p[0] = 2.8; return true;
    case 7:
        // SMPTE 240M.
        n.curveType = 4;
        // The two parts meet at the threshold: 0.0913 / 4 and ((0.0913 + 0.1115) / 1.1115) ^ (1 /
        // 0.45) are both about 0.0228.
        p[0] = 1 / 0.45, p[1] = 1 / 1.1115, p[2] = 0.1115 / 1.1115, p[3] = 1 / 4.0, p[4] = 0.0913;
        return true;
    case 8: n.curveType = 1, p[0] = 1.0; return true;
    case 13:
        n.curveType = 4;
        p[0] = 2.4, p[1] = 1 / 1.055, p[2] = 0.055 / 1.055, p[3] = 1 / 12.92, p[4] = 0.04045;
        return true;
    case 17:
        // SMPTE ST 428-1: (52.37 / 48) x^2.6, as (a x)^2.6.
        n.curveType = 4;
        // The factor 52.37 / 48, about 1.091, goes inside the power as its 2.6th root, about
        // 1.034. The threshold 0 leaves no straight part.
        p[0] = 2.6, p[1] = std::pow(52.37 / 48.0, 1 / 2.6), p[2] = 0, p[3] = 0, p[4] = 0;
        return true;
    default: return false;
    }
}

// PNG stores gamma and chromaticities as integers scaled by 100000, so a gAMA value of 45455
// becomes 0.45455.
double fixedToDouble(png_fixed_point v)
{
    return static_cast<double>(v) / PNG_FP_1;
}

} // namespace

// Inverts the running value on entry and again on return, so a checksum can be continued: start
// with 0 and pass the result of one call as crc of the next to cover data in several pieces.
uint32_t pngCrc(uint32_t crc, const uint8_t *data, size_t n)
{
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = kCrcTable[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// Fills dst completely or returns the error of the stream. Prepared bytes in pending_ go first,
// then passLeft_ bytes straight from the file, and only when both are used up is the next unit
// fetched; that order keeps a chunk's header before its data. A request may span several chunks,
// and every unit fetched brings at least 8 bytes, so the loop advances.
Status StreamSource::read(uint8_t *dst, size_t n)
{
    while (n > 0) {
        if (pendingAt_ < pending_.size()) {
            const size_t m = std::min(n, pending_.size() - pendingAt_);
            std::memcpy(dst, pending_.data() + pendingAt_, m);
            pendingAt_ += m;
            dst += m;
            n -= m;
        } else if (passLeft_ > 0) {
            const size_t m = static_cast<size_t>(std::min<uint64_t>(n, passLeft_));
            KEZ_TRY(in_.read(dst, m));
            passLeft_ -= m;
            dst += m;
            n -= m;
        } else {
            KEZ_TRY(nextUnit());
        }
    }
    return Status::Ok;
}

// Prepares the signature on the first call and one chunk on each later call. It must run only when
// pending_ and passLeft_ are used up, since it overwrites the first and may set the second.
Status StreamSource::nextUnit()
{
    pendingAt_ = 0;
    if (!started_) {
        started_ = true;
        pending_.resize(8);
        return in_.read(pending_.data(), 8);
    }
    uint8_t head[8];
    KEZ_TRY(in_.read(head, sizeof head));
    // The cast keeps the top byte from being shifted into the sign bit of an int.
    const uint32_t len = static_cast<uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    pending_.assign(head, head + sizeof head);
    // IHDR is passed on unchanged but read whole, to learn the bit depth (data byte 8) and colour
    // type (data byte 9) before PLTE and tRNS arrive.
    if (std::memcmp(head + 4, "IHDR", 4) == 0 && len == 13) {
        pending_.resize(8 + 13 + 4);
        KEZ_TRY(in_.read(pending_.data() + 8, 13 + 4));
        colourType_ = pending_[8 + 9];
        const int depth = pending_[8 + 8];
        // The number of entries the indices can address: depth 4 gives 16. Zero, for 16-bit
        // samples or an invalid depth, turns the padding off.
        fullPalette_ = depth >= 1 && depth <= 8 ? 1u << depth : 0;
        return Status::Ok;
    }
    const bool palette = colourType_ == PNG_COLOR_TYPE_PALETTE;
    if (std::memcmp(head + 4, "PLTE", 4) == 0 && palette && len % 3 == 0 && len >= 3 &&
        len / 3 < fullPalette_) {
        // A short palette is padded with its last colour, which indices past
        // it show in browsers.
        uint8_t data[768 + 4];
        // fullPalette_ is at most 256, so a short palette has at most 255 entries, and its 765
        // bytes and the checksum fit in the buffer.
        KEZ_TRY(in_.read(data, len + 4));
        paletteEntries_ = len / 3;
        for (uint32_t i = paletteEntries_; i < fullPalette_; ++i)
            std::memcpy(data + 3 * i, data + 3 * (paletteEntries_ - 1), 3);
        // With depth 4 and 10 entries, the 30 bytes read become 48: entries 10 to 15 repeat entry
        // 9. The changed length and data need a new header and checksum, which putChunk makes.
        putChunk("PLTE", data, 3 * fullPalette_);
        return Status::Ok;
    }
    // A palette that needs no padding goes through as stored, but its size is still needed to
    // judge a tRNS chunk after it.
    if (std::memcmp(head + 4, "PLTE", 4) == 0)
        paletteEntries_ = len / 3;
    // A tRNS shorter than the palette needs no change: entries without an alpha value are opaque,
    // and so are the padded copies of the last one. The limit of 256 keeps the data inside the
    // buffer below.
    if (std::memcmp(head + 4, "tRNS", 4) == 0 && palette && paletteEntries_ > 0 && len <= 256 &&
        (len > paletteEntries_ || (len == paletteEntries_ && len < fullPalette_))) {
        // Cut to the palette's own entries; where it gives the last of
        // them, the padded entries take that alpha too.
        uint8_t data[256 + 4];
        KEZ_TRY(in_.read(data, len + 4));
        uint32_t kept = paletteEntries_;
        // With 10 entries at depth 4, a tRNS of 12 bytes keeps its first 10, and bytes 10 to 15
        // are overwritten with byte 9, so the chunk goes out with 16.
        if (fullPalette_ > kept) {
            std::memset(data + kept, data[kept - 1], fullPalette_ - kept);
            kept = fullPalette_;
        }
        putChunk("tRNS", data, kept);
        return Status::Ok;
    }
    // The data and its 4-byte checksum stream through without being held. The sum is taken in 64
    // bits because a length near the 32-bit limit would wrap.
    passLeft_ = uint64_t{len} + 4;
    return Status::Ok;
}

// Replaces pending_ with a complete chunk: length, type, data, checksum, numbers with the high
// byte first. The length counts the data alone, while the checksum also covers the 4 type bytes.
// The data must not point into pending_, which is overwritten before the data is copied.
void StreamSource::putChunk(const char *type, const uint8_t *data, uint32_t len)
{
    pending_ = {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    pending_.insert(pending_.end(), type, type + 4);
    pending_.insert(pending_.end(), data, data + len);
    const uint32_t crc = pngCrc(0, pending_.data() + 4, 4 + len);
    for (int shift = 24; shift >= 0; shift -= 8)
        pending_.push_back(static_cast<uint8_t>(crc >> shift));
}

// Passes `this` as the error pointer so that the callbacks can find the object. When libpng cannot
// allocate, png_ or info_ is null.
PngCodec::PngCodec(ByteSource &source) : source_(&source), writing_(false)
{
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
    if (png_ != nullptr)
        info_ = png_create_info_struct(png_);
}

PngCodec::PngCodec(Stream &out) : out_(&out), writing_(true)
{
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
    if (png_ != nullptr)
        info_ = png_create_info_struct(png_);
}

PngCodec::~PngCodec()
{
    if (png_ == nullptr)
        return;
    // libpng has separate destroy calls for its two kinds of struct, so writing_ must match the
    // constructor that made png_.
    if (writing_)
        png_destroy_write_struct(&png_, &info_);
    else
        png_destroy_read_struct(&png_, &info_, nullptr);
}

// libpng expects all n bytes or no return at all. The status is stored before png_error because
// that call jumps away; the jump runs no destructors, so no object that needs one may be alive
// here.
void PngCodec::onRead(png_structp p, png_bytep data, size_t n)
{
    PngCodec *c = self(p);
    Status s = c->source_->read(data, n);
    if (s != Status::Ok) {
        c->status_ = s;
        png_error(p, "read failed");
    }
}

// Counterpart of onRead for output, with the same order: store the status, then jump.
void PngCodec::onWrite(png_structp p, png_bytep data, size_t n)
{
    PngCodec *c = self(p);
    Status s = c->out_->write(data, n);
    if (s != Status::Ok) {
        c->status_ = s;
        png_error(p, "write failed");
    }
}

// True when a tRNS chunk makes some palette entry less than opaque.
bool PngCodec::paletteHasAlpha()
{
    // Also records the result in expandedPalette_. A tRNS whose values are all 255 does not count,
    // so such a picture keeps its palette.
    png_bytep alpha = nullptr;
    int count = 0;
    if (!png_get_valid(png_, info_, PNG_INFO_tRNS) || !png_get_tRNS(png_, info_, &alpha, &count, nullptr) ||
        alpha == nullptr)
        return false;
    for (int i = 0; i < count; ++i)
        if (alpha[i] != 255)
            return expandedPalette_ = true;
    return false;
}

// Reads everything before the pixel data, then chooses transformations by colour type, depth and
// the requested output; bpp states the resulting row layout. When repack2 is set, rows hold one
// index per byte and the caller has to pack them to 4 bits itself.
Status PngCodec::readInfo(Output output, bool extBpp, int &width, int &height, int &bpp, KezRgb *palette,
                          bool &repack2)
{
    // Any libpng error below, including the png_error calls made here, resumes at this point. The
    // jump target is valid only while this method runs, so readRows sets its own.
    if (setjmp(png_jmpbuf(png_)))
        return failure();
    png_set_read_fn(png_, this, onRead);
    // The limits and chunk rules have to be in place before png_read_info, which parses the header
    // and applies them.
    png_set_user_limits(png_, static_cast<png_uint_32>(kMaxDimension),
                        static_cast<png_uint_32>(kMaxDimension));
    png_set_chunk_cache_max(png_, 1000);
    png_set_chunk_malloc_max(png_, 8 * 1024 * 1024);
    if (pieceSize_ > 0)
        png_set_compression_buffer_size(png_, pieceSize_);
    // Browsers show pictures whose zlib checksum is wrong; the chunk CRCs
    // still count.
    png_set_option(png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // libpng 1.6.39 does not know cICP: it is kept as an unknown chunk.
    static const png_byte cicp[] = {'c', 'I', 'C', 'P', 0};
    // Keeping the chunk is what lets cicpProfile find it later among the unknown chunks.
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_ALWAYS, cicp, 1);
    // Text is never shown: skipped unread, so that compressed text (up to
    // the chunk limit of 8 MiB each, a thousand of them) costs no inflating.
    static const png_byte text[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, text, 3);
    png_read_info(png_, info_);
    // Taken before the transformations, so it is the row size as stored in the file; after
    // png_read_update_info the same call gives the size of the output rows.
    fileRowBytes_ = png_get_rowbytes(png_, info_);
    png_uint_32 w = png_get_image_width(png_, info_);
    png_uint_32 h = png_get_image_height(png_, info_);
    const int type = png_get_color_type(png_, info_);
    colourType_ = type;
    const int depth = png_get_bit_depth(png_, info_);
    bitDepth_ = depth;
    const bool trns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    repack2 = false;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
        if (!png_get_PLTE(png_, info_, &pal, &n) || n < 1)
            png_error(png_, "palette missing");
        // Indices past a short palette show its last colour, as browsers
        // show them (libpng would make them black).
        const int full = 1 << depth;
        if (n < full) {
            png_color padded[256];
            for (int i = 0; i < full; ++i)
                padded[i] = pal[std::min(i, n - 1)];
            png_set_PLTE(png_, info_, padded, full);
            // Fetched again because png_set_PLTE replaces the array that pal pointed to.
            png_get_PLTE(png_, info_, &pal, &n);
        }
        // All 256 page entries are filled: with 16 colours, entries 16 to 255 repeat the last.
        if (palette != nullptr)
            for (int i = 0; i < 256; ++i)
                palette[i] = {pal[std::min(i, n - 1)].red, pal[std::min(i, n - 1)].green,
                              pal[std::min(i, n - 1)].blue};
    }
    // In this mode every picture gets four channels, whatever its colour type; only 16-bit samples
    // with extBpp stay wide.
    if (output == Output::Bgra) {
        const bool wide = depth == 16 && extBpp;
        if (type == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png_);
        if ((type & PNG_COLOR_MASK_COLOR) == 0) {
            if (depth < 8)
                png_set_expand_gray_1_2_4_to_8(png_);
            png_set_gray_to_rgb(png_);
        }
        // Alpha comes from tRNS if there is one; a picture with neither tRNS nor an alpha channel
        // gets an opaque filler after the colours, which makes the order B, G, R, A.
        if (trns)
            png_set_tRNS_to_alpha(png_);
        else if ((type & PNG_COLOR_MASK_ALPHA) == 0)
            png_set_add_alpha(png_, 0xffff, PNG_FILLER_AFTER);
        png_set_bgr(png_);
        // Scaling rounds where dropping the low byte would not: the sample 0x00ff becomes 1, not
        // 0.
        if (depth == 16 && !wide)
            png_set_scale_16(png_);
        // PNG stores 16-bit samples with the high byte first; the page wants the low byte first.
        if (wide)
            png_set_swap(png_);
        bpp = wide ? 64 : 32;
    } else if (type == PNG_COLOR_TYPE_PALETTE) {
        if (paletteHasAlpha()) {
            // Browsers show a palette picture's tRNS entries as
            // transparency: such a picture becomes 32 bits with alpha.
            png_set_palette_to_rgb(png_);
            png_set_tRNS_to_alpha(png_);
            png_set_bgr(png_);
            bpp = 32;
        } else {
            // There is no 2-bit page, so such a picture becomes a 4-bit one. libpng unpacks the
            // indices to one byte each without scaling them, and repack2 leaves the packing to the
            // caller.
            bpp = depth == 2 ? 4 : depth;
            if (depth == 2) {
                png_set_packing(png_);
                repack2 = true;
            }
        }
    } else if ((type == PNG_COLOR_TYPE_GRAY) && !trns) {
        if (depth == 1) {
            bpp = 1;
            if (palette != nullptr) {
                palette[0] = {0, 0, 0};
                palette[1] = {255, 255, 255};
            }
        } else {
            bpp = 8;
            if (palette != nullptr)
                for (int i = 0; i < 256; ++i)
                    palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
            // Expansion also scales to the full range, so the 2-bit value 1 becomes 85 and fits
            // the grey ramp set above.
            if (depth < 8)
                png_set_expand_gray_1_2_4_to_8(png_);
            if (depth == 16 && output == Output::Wide) {
                png_set_swap(png_);
                bpp = 16;
            } else if (depth == 16) {
                png_set_scale_16(png_);
            }
        }
    } else {
        // Left here are colour pictures and greys with transparency. As there is no grey page with
        // alpha in this method, the latter become colour too.
        const bool alpha = trns || (type & PNG_COLOR_MASK_ALPHA) != 0;
        if (trns)
            png_set_tRNS_to_alpha(png_);
        if ((type & PNG_COLOR_MASK_COLOR) == 0) {
            if (depth < 8)
                png_set_expand_gray_1_2_4_to_8(png_);
            png_set_gray_to_rgb(png_);
        }
        png_set_bgr(png_);
        const bool wide = depth == 16 && (extBpp || output == Output::Wide);
        if (depth == 16 && !wide)
            png_set_scale_16(png_);
        if (wide)
            png_set_swap(png_);
        // For example, 16-bit RGB without alpha gives 24 * 2 = 48 when wide, and 24 when scaled
        // down.
        bpp = (alpha ? 32 : 24) * (wide ? 2 : 1);
    }
    // Has to precede png_read_update_info. The result is 7 for an interlaced picture, else 1, and
    // readRows must make that many passes.
    passes_ = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    // png_read_row writes as many bytes as libpng computes, so a row larger than the page's row
    // must stop here. With repack2 the measure is one byte per pixel, w in all.
    size_t expect = repack2 ? w : static_cast<size_t>(rowBytes(w, bpp));
    if (png_get_rowbytes(png_, info_) > expect)
        png_error(png_, "unexpected row size");
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return Status::Ok;
}

// Needs a successful readInfo. rows holds one pointer per picture row, and the same buffers serve
// every pass, since each pass of an interlaced picture fills in only its own pixels. On failure
// `done` tells how many rows hold something usable.
Status PngCodec::readRows(png_bytep *rows, int height, int &done)
{
    if (setjmp(png_jmpbuf(png_))) {
        // libpng counts the rows of the pass it is in that it finished.
        const png_uint_32 row = png_get_current_row_number(png_);
        const int pass = png_get_current_pass_number(png_);
        // After the first pass of an interlaced picture every row has been visited, so all of them
        // count. In pass 0, an error after 40 of 100 rows gives 40.
        done = pass > 0 ? height : static_cast<int>(std::min<png_uint_32>(row, height));
        // A file cut after its last row (in the last CRC or before IEND)
        // gave every row.
        const bool cut = status_ == Status::Truncated || status_ == Status::ReadFailed;
        // Only missing input is forgiven, and only in the last pass with all rows finished;
        // damaged data still fails.
        if (cut && pass >= passes_ - 1 && row >= static_cast<png_uint_32>(height))
            return Status::Ok;
        return failure();
    }
    for (int pass = 0; pass < passes_; ++pass)
        for (int y = 0; y < height; ++y)
            png_read_row(png_, rows[y], nullptr);
    done = height;
    return Status::Ok;
}

// True means that cICP settles the colours, even when `out` stays empty; false sends colourProfile
// on to the other chunks.
bool PngCodec::cicpProfile(bool grey, std::vector<uint8_t> &out) const
{
    png_unknown_chunkp chunks = nullptr;
    const int n = png_get_unknown_chunks(png_, info_, &chunks);
    for (int i = 0; i < n; ++i) {
        if (std::memcmp(chunks[i].name, "cICP", 4) != 0 || chunks[i].size != 4 || chunks[i].data == nullptr)
            continue;
        const uint8_t *c = chunks[i].data;
        // RGB samples in full range only; other code points are not
        // understood and the chunks after cICP apply.
        ColourSpaceNumbers numbers;
        // The four bytes are primaries, transfer, matrix and range flag; matrix 0 is RGB and flag
        // 1 is full range.
        if (c[2] != 0 || c[3] != 1 || !cicpPrimaries(c[0], numbers) || !cicpTransfer(c[1], numbers))
            return false;
        // Primaries 1 with transfer 13 is sRGB, which is reported as an empty profile. Primaries
        // 12 with transfer 13 would get a built one.
        if (c[0] != 1 || c[1] != 13)
            out = profileFromNumbers(numbers, grey);
        return true;
    }
    return false;
}

// The first source that applies wins: cICP, an embedded ICC profile, the sRGB chunk, then gAMA
// with cHRM if present. An empty result stands for sRGB or for no usable colour information.
std::vector<uint8_t> PngCodec::colourProfile(bool grey) const
{
    std::vector<uint8_t> out;
    if (cicpProfile(grey, out))
        return out;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png_, info_, &name, &compression, &profile, &length) && profile != nullptr) {
        // Copied because libpng owns the buffer and frees it with info_.
        out.assign(profile, profile + length);
        return out;
    }
    if (png_get_valid(png_, info_, PNG_INFO_sRGB))
        return out;
    png_fixed_point gamma = 0;
    // Without a usable gamma there is no curve to build, so cHRM alone has no effect.
    if (!png_get_gAMA_fixed(png_, info_, &gamma) || gamma <= 0)
        return out;
    ColourSpaceNumbers numbers;
    png_fixed_point wx, wy, rx, ry, gx, gy, bx, by;
    const bool chrm = png_get_cHRM_fixed(png_, info_, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by) != 0;
    // The test below accepts values from about 0.432 to 0.477; the common 0.45455 gives a product
    // of 1.0000.
    const double g = fixedToDouble(gamma);
    // Without cHRM, a gamma near 1/2.2 is the sRGB of the time.
    if (!chrm && std::fabs(g * 2.2 - 1.0) < 0.05)
        return out;
    if (chrm) {
        numbers.white[0] = fixedToDouble(wx), numbers.white[1] = fixedToDouble(wy);
        numbers.red[0] = fixedToDouble(rx), numbers.red[1] = fixedToDouble(ry);
        numbers.green[0] = fixedToDouble(gx), numbers.green[1] = fixedToDouble(gy);
        numbers.blue[0] = fixedToDouble(bx), numbers.blue[1] = fixedToDouble(by);
    }
    numbers.curveType = 1;
    // gAMA holds the encoding exponent, and the curve goes the other way, to linear light: 0.55556
    // becomes about 1.8.
    numbers.curve[0] = 1.0 / g;
    return profileFromNumbers(numbers, grey);
}

// Takes rows from the top down, with colour samples in B, G, R order and 16-bit samples low byte
// first. For palette pictures nPal must not exceed 256, the size of the local copy.
Status PngCodec::write(const WriteRequest &req, png_bytep *rows, int colourType, int depth, const KezRgb *pal,
                       int nPal)
{
    if (setjmp(png_jmpbuf(png_)))
        return failure();
    long level = 6;
    Status s = req.options->integer("compression", 0, 9, 6, level);
    if (s != Status::Ok) {
        status_ = s;
        // Leaves through the same jump as libpng's own errors. The options are checked before
        // png_set_write_fn, so a bad one fails before any output.
        png_error(png_, "bad option");
    }
    const bool interlace = req.options->has("interlace");
    png_set_write_fn(png_, this, onWrite, onFlush);
    png_set_compression_level(png_, static_cast<int>(level));
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(req.width), static_cast<png_uint_32>(req.height),
                 depth, colourType, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color p[256];
        for (int i = 0; i < nPal; ++i)
            p[i] = {pal[i].r, pal[i].g, pal[i].b};
        png_set_PLTE(png_, info_, p, nPal);
    }
    png_write_info(png_, info_);
    // The palette type contains the colour bit as well, but its rows are indices, so it has to be
    // excluded by name.
    if (colourType & PNG_COLOR_MASK_COLOR && colourType != PNG_COLOR_TYPE_PALETTE)
        png_set_bgr(png_);
    if (depth == 16)
        png_set_swap(png_);
    // For an interlaced file all rows are offered 7 times, and libpng picks the pixels that belong
    // to each pass.
    int passes = png_set_interlace_handling(png_);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < req.height; ++y)
            png_write_row(png_, rows[y]);
    png_write_end(png_, info_);
    return Status::Ok;
}

} // namespace kez::formats
