// JPEG through libjpeg-turbo: grey (8 bits with a grey palette), colour (24),
// CMYK and YCCK (converted to 24); baseline and progressive. Written as grey
// (8 bits with a grey palette), colour from other palettes, and 24 bits;
// options "quality=N" (1..100, default 75) and "progressive".
//
// Damage that libjpeg reports as a warning (extraneous bytes before a marker,
// a bad Huffman code, data that ends early) is decoded as libjpeg decodes it,
// as browsers show such files: missing data comes out as libjpeg fills it.
// Only what libjpeg cannot decode is refused. Warnings and progressive scans
// are counted so that a hostile file stays bounded in time.
//
// An ICC profile in APP2 markers converts the colours to sRGB (CMYK through
// the profile instead of the plain formula) unless "no_icc" asks for the
// stored values. "reduce=N" (1, 2, 4, 8) decodes at 1/N size by libjpeg's
// DCT scaling, as djpeg -scale 1/N does; the header reports that size.
//
// A picture whose data was damaged or cut short (libjpeg filled what it could
// not decode) is read as Status::Partial, so that the caller can say so.
#include "colour_profile.h"
#include "formats.h"
#include "orient.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <vector>

namespace kez::formats {
namespace {

constexpr int kMaxScans = 100;
// A damaged file gives a few warnings (one per damaged spot); more than this
// is a file built to keep the decoder busy.
constexpr long kMaxWarnings = 1000;
constexpr size_t kInputBuffer = 64 * 1024;

// Per-handle error manager: errors end the decode by longjmp to the setjmp of
// the owner's member function; warnings are counted, and too many end it too.
// Nothing is printed.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    Status status;
    bool sawEof;  // the data ended early (libjpeg was given an end marker)
    bool damaged; // entropy data was lost: libjpeg filled some blocks
};

// The chunks of an ICC profile, one APP2 marker "ICC_PROFILE" each,
// numbered 1..count. Kept only while they fit kMaxIccProfileBytes.
struct IccChunks {
    bool wanted = false;
    bool bad = false;
    int count = 0;
    size_t total = 0;
    std::vector<uint8_t> chunk[256];

    // Room for chunk `seq` of `count` of `size` bytes; null when the chunk
    // makes the profile unusable (no allocation then).
    uint8_t *add(int seq, int n, size_t size)
    {
        if (!wanted || bad || seq < 1 || seq > n || (count != 0 && n != count) || !chunk[seq].empty() ||
            size == 0 || size > kMaxIccProfileBytes - total) {
            bad = wanted;
            return nullptr;
        }
        try {
            chunk[seq].resize(size);
        } catch (const std::bad_alloc &) {
            bad = true;
            return nullptr;
        }
        count = n;
        total += size;
        return chunk[seq].data();
    }

    // The whole profile, empty when chunks are missing or damaged.
    std::vector<uint8_t> profile() const
    {
        std::vector<uint8_t> all;
        if (bad || count == 0)
            return all;
        for (int i = 1; i <= count; ++i)
            if (chunk[i].empty())
                return all;
        all.reserve(total);
        for (int i = 1; i <= count; ++i)
            all.insert(all.end(), chunk[i].begin(), chunk[i].end());
        return all;
    }
};

struct Source {
    jpeg_source_mgr pub;
    Stream *stream;
    JOCTET *buffer;
    IccChunks *icc;
};

struct Destination {
    jpeg_destination_mgr pub;
    Stream *stream;
    JOCTET *buffer;
};

[[noreturn]] void fail(j_common_ptr c, Status s)
{
    auto *e = reinterpret_cast<ErrorManager *>(c->err);
    if (e->status == Status::Ok)
        e->status = s;
    longjmp(e->jump, 1);
}

void onErrorExit(j_common_ptr c)
{
    switch (c->err->msg_code) {
    case JERR_IMAGE_TOO_BIG:    // beyond libjpeg's 65500 a side
    case JERR_NO_BACKING_STORE: // more memory than max_memory_to_use
    case JERR_WIDTH_OVERFLOW: fail(c, Status::TooLarge);
    case JERR_OUT_OF_MEMORY: fail(c, Status::NoMemory);
    default: break;
    }
    // An error after the data ran out is the file's end, not its content.
    fail(c, reinterpret_cast<ErrorManager *>(c->err)->sawEof ? Status::Truncated : Status::Corrupt);
}

void onEmitMessage(j_common_ptr c, int level)
{
    if (level >= 0)
        return;
    // Warnings that mean lost entropy data: libjpeg goes on with zeros.
    // (Extraneous bytes before a marker and extra data after the picture
    // lose nothing; data that ends between the scans of a progressive file
    // is judged by the scans received, see JpegReader::complete.)
    switch (c->err->msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION: reinterpret_cast<ErrorManager *>(c->err)->damaged = true; break;
    default: break;
    }
    // Counted here, as libjpeg's own message handler would.
    if (++c->err->num_warnings > kMaxWarnings)
        fail(c, Status::Corrupt);
}

void onOutputMessage(j_common_ptr) {}

void srcInit(j_decompress_ptr) {}
boolean srcFill(j_decompress_ptr c)
{
    auto *src = reinterpret_cast<Source *>(c->src);
    size_t got = 0;
    Status s = src->stream->readSome(src->buffer, kInputBuffer, got);
    if (s != Status::Ok)
        fail(reinterpret_cast<j_common_ptr>(c), s);
    if (got == 0) {
        // The data ends early: as libjpeg's own sources do, warn and give it
        // an end marker, so that it finishes the picture with what it has.
        reinterpret_cast<ErrorManager *>(c->err)->sawEof = true;
        WARNMS(c, JWRN_JPEG_EOF);
        src->buffer[0] = 0xff;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    return TRUE;
}
void srcSkip(j_decompress_ptr c, long n)
{
    auto *src = reinterpret_cast<Source *>(c->src);
    if (n <= 0)
        return;
    size_t count = static_cast<size_t>(n);
    if (count <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= count;
        return;
    }
    count -= src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
    Status s = src->stream->skip(static_cast<int64_t>(count));
    if (s != Status::Ok)
        fail(reinterpret_cast<j_common_ptr>(c), s);
}
void srcTerm(j_decompress_ptr) {}

// Marker bytes straight from the source, which never suspends (it fails by
// longjmp instead).
unsigned markerByte(j_decompress_ptr c)
{
    if (c->src->bytes_in_buffer == 0)
        c->src->fill_input_buffer(c);
    --c->src->bytes_in_buffer;
    return *c->src->next_input_byte++;
}

// APP2 markers: the chunks of an ICC profile are kept, bounded in size;
// everything else is skipped. Only plain data lives in this frame, which a
// longjmp may leave.
boolean readApp2(j_decompress_ptr c)
{
    auto *src = reinterpret_cast<Source *>(c->src);
    long length = static_cast<long>(markerByte(c)) << 8;
    length += static_cast<long>(markerByte(c)) - 2;
    static constexpr uint8_t kId[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    uint8_t head[14];
    if (length >= 14) {
        for (uint8_t &b : head)
            b = static_cast<uint8_t>(markerByte(c));
        length -= 14;
        uint8_t *to = std::memcmp(head, kId, 12) == 0 ? src->icc->add(head[12], head[13], length) : nullptr;
        while (to != nullptr && length > 0) {
            if (c->src->bytes_in_buffer == 0)
                c->src->fill_input_buffer(c);
            const size_t n = std::min(c->src->bytes_in_buffer, static_cast<size_t>(length));
            std::memcpy(to, c->src->next_input_byte, n);
            c->src->next_input_byte += n;
            c->src->bytes_in_buffer -= n;
            to += n;
            length -= static_cast<long>(n);
        }
    }
    if (length > 0)
        c->src->skip_input_data(c, length);
    return TRUE;
}

void destInit(j_compress_ptr c)
{
    auto *d = reinterpret_cast<Destination *>(c->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kInputBuffer;
}
boolean destEmpty(j_compress_ptr c)
{
    auto *d = reinterpret_cast<Destination *>(c->dest);
    Status s = d->stream->write(d->buffer, kInputBuffer);
    if (s != Status::Ok)
        fail(reinterpret_cast<j_common_ptr>(c), s);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kInputBuffer;
    return TRUE;
}
void destTerm(j_compress_ptr c)
{
    auto *d = reinterpret_cast<Destination *>(c->dest);
    Status s = d->stream->write(d->buffer, kInputBuffer - d->pub.free_in_buffer);
    if (s != Status::Ok)
        fail(reinterpret_cast<j_common_ptr>(c), s);
}

void onProgress(j_common_ptr c)
{
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans)
        fail(c, Status::Corrupt);
}

void setupErrors(ErrorManager &err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onErrorExit;
    err.pub.emit_message = onEmitMessage;
    err.pub.output_message = onOutputMessage;
    err.status = Status::Ok;
    err.sawEof = false;
    err.damaged = false;
}

// Owner of one decompressor reading from a Stream.
class JpegReader {
public:
    explicit JpegReader(Stream &in) : buffer_(kInputBuffer)
    {
        setupErrors(err_);
        cinfo_.err = &err_.pub;
        src_.stream = &in;
        src_.buffer = buffer_.data();
        src_.pub.init_source = srcInit;
        src_.pub.fill_input_buffer = srcFill;
        src_.pub.skip_input_data = srcSkip;
        src_.pub.resync_to_restart = jpeg_resync_to_restart;
        src_.pub.term_source = srcTerm;
        src_.pub.bytes_in_buffer = 0;
        src_.pub.next_input_byte = nullptr;
        src_.icc = &icc_;
        progress_.progress_monitor = onProgress;
    }
    ~JpegReader()
    {
        if (created_)
            jpeg_destroy_decompress(&cinfo_);
    }
    JpegReader(const JpegReader &) = delete;
    JpegReader &operator=(const JpegReader &) = delete;

    // Keep the ICC profile of the file for pixels() (call before header).
    void wantProfile() { icc_.wanted = true; }

    // Reads the header; width and height are those of the picture decoded
    // at 1/reduce of its size.
    Status header(int reduce, int &width, int &height, int &bpp)
    {
        if (setjmp(err_.jump))
            return err_.status;
        jpeg_create_decompress(&cinfo_);
        created_ = true;
        cinfo_.src = &src_.pub;
        cinfo_.progress = &progress_;
        cinfo_.mem->max_memory_to_use = static_cast<long>(maxPageBytes() + (64u << 20));
        // APP1 segments, for the EXIF orientation.
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xffff);
        jpeg_set_marker_processor(&cinfo_, JPEG_APP0 + 2, readApp2);
        jpeg_read_header(&cinfo_, TRUE);
        for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m != nullptr; m = m->next) {
            if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
                std::memcmp(m->data, "Exif\0\0", 6) == 0) {
                orientation_ = orient::exifOrientation(m->data, m->data_length);
                break;
            }
        }
        if (cinfo_.image_width > kMaxDimension || cinfo_.image_height > kMaxDimension)
            fail(reinterpret_cast<j_common_ptr>(&cinfo_), Status::TooLarge);
        // A file of several scans keeps every coefficient of the picture
        // (2 bytes each) whatever the output scale: that must fit the memory
        // libjpeg may use before it asks for it.
        if (jpeg_has_multiple_scans(&cinfo_)) {
            uint64_t coefficients = 0;
            for (int c = 0; c < cinfo_.num_components; ++c) {
                const jpeg_component_info &k = cinfo_.comp_info[c];
                const uint64_t rows = (k.height_in_blocks + k.v_samp_factor - 1) / k.v_samp_factor;
                coefficients += static_cast<uint64_t>(k.width_in_blocks + k.h_samp_factor) * rows *
                                static_cast<uint64_t>(k.v_samp_factor) * DCTSIZE2 * 2;
            }
            if (coefficients > static_cast<uint64_t>(cinfo_.mem->max_memory_to_use))
                fail(reinterpret_cast<j_common_ptr>(&cinfo_), Status::TooLarge);
        }
        switch (cinfo_.jpeg_color_space) {
        case JCS_GRAYSCALE:
            cinfo_.out_color_space = JCS_GRAYSCALE;
            bpp = 8;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo_.out_color_space = JCS_CMYK;
            bpp = 24;
            break;
        default:
            cinfo_.out_color_space = JCS_EXT_BGR;
            bpp = 24;
            break;
        }
        cinfo_.scale_num = 1;
        cinfo_.scale_denom = static_cast<unsigned>(reduce);
        jpeg_calc_output_dimensions(&cinfo_);
        width = static_cast<int>(cinfo_.output_width);
        height = static_cast<int>(cinfo_.output_height);
        return Status::Ok;
    }

    // EXIF orientation of the file (1 when it has none).
    int orientation() const { return orientation_; }

    // Decodes the picture into the page rows; Partial when libjpeg had to
    // fill lost or missing data.
    Status pixels(uint8_t *data, size_t stride, int height)
    {
        std::vector<uint8_t> cmyk;
        if (cinfo_.out_color_space == JCS_CMYK)
            cmyk.resize(static_cast<size_t>(cinfo_.image_width) * 4);
        // The profile converts to the page's grey or colour. CMYK samples
        // are taken as inverted (0 is full ink), as Adobe files store them:
        // browsers take every CMYK or YCCK file so, with the Adobe marker
        // or without it.
        const int bpp = cinfo_.out_color_space == JCS_GRAYSCALE ? 8 : 24;
        PixelLayout stored = PixelLayout::page(bpp);
        if (cmyk.data() != nullptr)
            stored = {PixelLayout::Model::Cmyk, 8, false, PixelLayout::Alpha::None, true};
        const std::vector<uint8_t> icc = icc_.profile();
        const ColourTransform colours(icc.data(), icc.size(), stored, PixelLayout::page(bpp));
        return decode(data, stride, height, cmyk.data(), colours);
    }

private:
    Status decode(uint8_t *data, size_t stride, int height, uint8_t *cmyk, const ColourTransform &colours)
    {
        if (setjmp(err_.jump))
            return err_.status;
        jpeg_start_decompress(&cinfo_);
        // A file of several scans has been read whole by now.
        if (!complete())
            err_.damaged = true;
        while (cinfo_.output_scanline < cinfo_.output_height) {
            int y = static_cast<int>(cinfo_.output_scanline);
            uint8_t *row = topRow(data, stride, height, y);
            JSAMPROW target = cmyk ? cmyk : row;
            if (jpeg_read_scanlines(&cinfo_, &target, 1) != 1)
                fail(reinterpret_cast<j_common_ptr>(&cinfo_), Status::Truncated);
            if (cmyk && colours.active()) {
                colours.convert(cmyk, row, static_cast<int>(cinfo_.output_width));
            } else if (cmyk) {
                for (JDIMENSION x = 0; x < cinfo_.output_width; ++x) {
                    const unsigned c = cmyk[4 * x], m = cmyk[4 * x + 1], yy = cmyk[4 * x + 2],
                                   k = cmyk[4 * x + 3];
                    row[3 * x + 0] = static_cast<uint8_t>((yy * k + 127) / 255);
                    row[3 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
                    row[3 * x + 2] = static_cast<uint8_t>((c * k + 127) / 255);
                }
            } else {
                colours.convert(row, static_cast<int>(cinfo_.output_width));
            }
        }
        jpeg_finish_decompress(&cinfo_);
        return err_.damaged ? Status::Partial : Status::Ok;
    }

    // False when the data ended before a progressive picture had all its
    // scans: some coefficients never arrived or lack their refinement.
    bool complete() const
    {
        if (!cinfo_.progressive_mode || !err_.sawEof || cinfo_.coef_bits == nullptr)
            return true;
        for (int c = 0; c < cinfo_.num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (cinfo_.coef_bits[c][k] != 0)
                    return false;
        return true;
    }

    jpeg_decompress_struct cinfo_{};
    ErrorManager err_{};
    Source src_{};
    jpeg_progress_mgr progress_{};
    std::vector<JOCTET> buffer_;
    IccChunks icc_;
    bool created_ = false;
    int orientation_ = 1;
};

struct JpegState {
    uint8_t orientation; // to apply; 0 or 1: none
    uint8_t noIcc;       // keep the stored values despite an ICC profile
    uint8_t reduce;      // decoded at 1/reduce of the size (0 or 1: full size)
};

// The read option reduce=N: 1, 2, 4 or 8.
Status reduceOption(const ReadRequest &req, int &reduce)
{
    long n = 1;
    if (req.options)
        KEZ_TRY(req.options->integer("reduce", 1, 8, 1, n));
    if (n != 1 && n != 2 && n != 4 && n != 8)
        return Status::BadOption;
    reduce = static_cast<int>(n);
    return Status::Ok;
}

Status jpegHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index != 0)
        return Status::NoSuchImage;
    int reduce = 1;
    KEZ_TRY(reduceOption(req, reduce));
    JpegReader r(in);
    KEZ_TRY(r.header(reduce, info.width, info.height, info.bpp));
    if (info.bpp == 8)
        info.greyPalette(256);
    // Photos are delivered upright, as other viewers show them, unless the
    // stored orientation is asked for.
    const int o = req.options && req.options->has("no_orient") ? 1 : r.orientation();
    if (orient::transposes(o))
        std::swap(info.width, info.height);
    const bool noIcc = req.options && req.options->has("no_icc");
    info.setState(
        JpegState{static_cast<uint8_t>(o), static_cast<uint8_t>(noIcc), static_cast<uint8_t>(reduce)});
    return Status::Ok;
}

Status jpegData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const JpegState st = info.getState<JpegState>();
    const int o = std::max(1, static_cast<int>(st.orientation));
    JpegReader r(in);
    if (!st.noIcc)
        r.wantProfile();
    int w, h, bpp;
    KEZ_TRY(r.header(std::max(1, static_cast<int>(st.reduce)), w, h, bpp));
    const bool swap = orient::transposes(o);
    if ((swap ? h : w) != info.width || (swap ? w : h) != info.height || bpp != info.bpp)
        return Status::BadArgument;
    const size_t stride = static_cast<size_t>(rowBytes(w, bpp));
    if (o == 1)
        return r.pixels(data, stride, h);
    // Decoded as stored, then turned upright into the caller's page.
    std::vector<uint8_t> stored(stride * static_cast<size_t>(h));
    const Status s = r.pixels(stored.data(), stride, h);
    if (s != Status::Ok && s != Status::Partial)
        return s;
    orient::applyOrientation(stored.data(), w, h, bpp, o, data);
    return s;
}

// Owner of one compressor writing to a Stream.
class JpegWriter {
public:
    explicit JpegWriter(Stream &out) : buffer_(kInputBuffer)
    {
        setupErrors(err_);
        cinfo_.err = &err_.pub;
        dest_.stream = &out;
        dest_.buffer = buffer_.data();
        dest_.pub.init_destination = destInit;
        dest_.pub.empty_output_buffer = destEmpty;
        dest_.pub.term_destination = destTerm;
    }
    ~JpegWriter()
    {
        if (created_)
            jpeg_destroy_compress(&cinfo_);
    }
    JpegWriter(const JpegWriter &) = delete;
    JpegWriter &operator=(const JpegWriter &) = delete;

    // rows: top row first, in `space` (grey, BGR or RGB) samples.
    Status write(int width, int height, J_COLOR_SPACE space, int components, int quality, bool progressive,
                 const uint8_t *const *rows)
    {
        if (setjmp(err_.jump))
            return err_.status == Status::Corrupt ? Status::WriteFailed : err_.status;
        jpeg_create_compress(&cinfo_);
        created_ = true;
        cinfo_.dest = &dest_.pub;
        cinfo_.image_width = static_cast<JDIMENSION>(width);
        cinfo_.image_height = static_cast<JDIMENSION>(height);
        cinfo_.input_components = components;
        cinfo_.in_color_space = space;
        jpeg_set_defaults(&cinfo_);
        jpeg_set_quality(&cinfo_, quality, TRUE);
        if (progressive)
            jpeg_simple_progression(&cinfo_);
        jpeg_start_compress(&cinfo_, TRUE);
        while (cinfo_.next_scanline < cinfo_.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(rows[cinfo_.next_scanline]);
            jpeg_write_scanlines(&cinfo_, &row, 1);
        }
        jpeg_finish_compress(&cinfo_);
        return Status::Ok;
    }

private:
    jpeg_compress_struct cinfo_{};
    ErrorManager err_{};
    Destination dest_{};
    std::vector<JOCTET> buffer_;
    bool created_ = false;
};

Status jpegWrite(Stream &out, const WriteRequest &req)
{
    long quality = 75;
    KEZ_TRY(req.options->integer("quality", 1, 100, 75, quality));
    const bool progressive = req.options->has("progressive");
    std::vector<const uint8_t *> rows(static_cast<size_t>(req.height));
    std::vector<uint8_t> expanded;
    J_COLOR_SPACE space = JCS_EXT_BGR;
    int components = 3;
    if (req.bpp == 8) {
        if (isGreyRamp(req.palette, 256)) {
            space = JCS_GRAYSCALE;
            components = 1;
            for (int y = 0; y < req.height; ++y)
                rows[y] = req.topRow(y);
        } else {
            // A colour palette is written as colour.
            space = JCS_RGB;
            const size_t w = static_cast<size_t>(req.width);
            expanded.resize(w * 3 * static_cast<size_t>(req.height));
            for (int y = 0; y < req.height; ++y) {
                const uint8_t *src = req.topRow(y);
                uint8_t *dst = expanded.data() + static_cast<size_t>(y) * w * 3;
                for (size_t x = 0; x < w; ++x) {
                    const KezRgb &c = req.palette[src[x]];
                    dst[3 * x] = c.r;
                    dst[3 * x + 1] = c.g;
                    dst[3 * x + 2] = c.b;
                }
                rows[y] = dst;
            }
        }
    } else {
        for (int y = 0; y < req.height; ++y)
            rows[y] = req.topRow(y);
    }
    JpegWriter w(out);
    return w.write(req.width, req.height, space, components, static_cast<int>(quality), progressive,
                   rows.data());
}

bool jpegRecognise(const uint8_t *p, size_t n)
{
    return n >= 3 && p[0] == 0xff && p[1] == 0xd8 && p[2] == 0xff;
}

} // namespace

// clang-format off
const Format kJpeg = {"JPG", "JPEG Interchange File Format", "JPG JPEG JPE JFIF",
                      KEZ_FT_READ | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24, jpegRecognise, nullptr, jpegHeader, jpegData,
                      jpegWrite};
// clang-format on

} // namespace kez::formats
