// PNG through libpng: every colour type and depth, tRNS as alpha (a palette
// picture whose tRNS makes an entry less than opaque is delivered as 32 bits),
// interlaced files, 16-bit samples kept with ext_bpp.
// An embedded ICC profile (iCCP) converts the colours to sRGB (palette
// entries, or the rows) unless "no_icc" asks for the stored values; gAMA and
// cHRM without a profile are not applied.
// Written as 1, 4, 8 (grey when the palette is a grey ramp, else palette),
// 24, 32, 48 and 64 bits; options "compression=N" (0..9) and "interlace".
#include "formats.h"

#include "colour_profile.h"

#include <csetjmp>
#include <png.h>
#include <vector>

namespace kez::formats {
namespace {

struct PngState {
    uint8_t extBpp;
    uint8_t noIcc; // keep the stored values despite an ICC profile
};

// Owner of one libpng read or write structure. libpng reports errors by
// longjmp to the setjmp in the member functions below; no object with a
// destructor lives in the frames that longjmp crosses.
class PngCodec {
public:
    PngCodec(Stream &stream, bool writing) : stream_(stream), writing_(writing)
    {
        if (writing)
            png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        else
            png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png_ != nullptr)
            info_ = png_create_info_struct(png_);
    }
    ~PngCodec()
    {
        if (png_ == nullptr)
            return;
        if (writing_)
            png_destroy_write_struct(&png_, &info_);
        else
            png_destroy_read_struct(&png_, &info_, nullptr);
    }
    PngCodec(const PngCodec &) = delete;
    PngCodec &operator=(const PngCodec &) = delete;

    bool ok() const { return png_ != nullptr && info_ != nullptr; }
    // Bytes of one row as stored in the file (before any transform).
    size_t fileRowBytes() const { return fileRowBytes_; }
    int colourType() const { return colourType_; }
    // A palette picture delivered as a palette page (not expanded to alpha).
    bool palettePage() const { return colourType_ == PNG_COLOR_TYPE_PALETTE && !expandedPalette_; }

    // The iCCP profile after readInfo, if the file has one (libpng has
    // checked its header and its colour space against the colour type).
    bool iccProfile(const uint8_t *&data, size_t &size) const
    {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (!png_get_iCCP(png_, info_, &name, &compression, &profile, &length) || profile == nullptr)
            return false;
        data = profile;
        size = length;
        return true;
    }

    // Reads the header and sets up the transforms for the page layout.
    Status readInfo(bool extBpp, int &width, int &height, int &bpp, KezRgb *palette, bool &repack2)
    {
        if (setjmp(png_jmpbuf(png_)))
            return failure();
        png_set_read_fn(png_, this, onRead);
        png_set_user_limits(png_, static_cast<png_uint_32>(kMaxDimension),
                            static_cast<png_uint_32>(kMaxDimension));
        png_set_chunk_cache_max(png_, 1000);
        png_set_chunk_malloc_max(png_, 8 * 1024 * 1024);
        png_read_info(png_, info_);
        fileRowBytes_ = png_get_rowbytes(png_, info_);
        png_uint_32 w = png_get_image_width(png_, info_);
        png_uint_32 h = png_get_image_height(png_, info_);
        const int type = png_get_color_type(png_, info_);
        colourType_ = type;
        const int depth = png_get_bit_depth(png_, info_);
        const bool trns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        repack2 = false;
        if (type == PNG_COLOR_TYPE_PALETTE) {
            png_colorp pal = nullptr;
            int n = 0;
            if (!png_get_PLTE(png_, info_, &pal, &n))
                png_error(png_, "palette missing");
            for (int i = 0; i < n && i < 256; ++i)
                palette[i] = {pal[i].red, pal[i].green, pal[i].blue};
            if (paletteHasAlpha()) {
                // Browsers show a palette picture's tRNS entries as
                // transparency: such a picture becomes 32 bits with alpha.
                png_set_palette_to_rgb(png_);
                png_set_tRNS_to_alpha(png_);
                png_set_bgr(png_);
                bpp = 32;
            } else {
                bpp = depth == 2 ? 4 : depth;
                if (depth == 2) {
                    png_set_packing(png_);
                    repack2 = true;
                }
            }
        } else if ((type == PNG_COLOR_TYPE_GRAY) && !trns) {
            if (depth == 1) {
                bpp = 1;
                palette[0] = {0, 0, 0};
                palette[1] = {255, 255, 255};
            } else {
                bpp = 8;
                for (int i = 0; i < 256; ++i)
                    palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
                if (depth < 8)
                    png_set_expand_gray_1_2_4_to_8(png_);
                if (depth == 16)
                    png_set_scale_16(png_);
            }
        } else {
            const bool alpha = trns || (type & PNG_COLOR_MASK_ALPHA) != 0;
            if (trns)
                png_set_tRNS_to_alpha(png_);
            if ((type & PNG_COLOR_MASK_COLOR) == 0) {
                if (depth < 8)
                    png_set_expand_gray_1_2_4_to_8(png_);
                png_set_gray_to_rgb(png_);
            }
            png_set_bgr(png_);
            const bool wide = depth == 16 && extBpp;
            if (depth == 16 && !wide)
                png_set_scale_16(png_);
            if (wide)
                png_set_swap(png_);
            bpp = (alpha ? 32 : 24) * (wide ? 2 : 1);
        }
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        size_t expect = repack2 ? w : static_cast<size_t>(rowBytes(w, bpp));
        if (png_get_rowbytes(png_, info_) > expect)
            png_error(png_, "unexpected row size");
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        return Status::Ok;
    }

    // Reads every pass into `rows` (top row first).
    Status readRows(png_bytep *rows, int height)
    {
        if (setjmp(png_jmpbuf(png_)))
            return failure();
        for (int pass = 0; pass < passes_; ++pass)
            for (int y = 0; y < height; ++y)
                png_read_row(png_, rows[y], nullptr);
        return Status::Ok;
    }

    Status write(const WriteRequest &req, png_bytep *rows, int colourType, int depth, const KezRgb *pal,
                 int nPal)
    {
        if (setjmp(png_jmpbuf(png_)))
            return failure();
        long level = 6;
        Status s = req.options->integer("compression", 0, 9, 6, level);
        if (s != Status::Ok) {
            status_ = s;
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
        if (colourType & PNG_COLOR_MASK_COLOR && colourType != PNG_COLOR_TYPE_PALETTE)
            png_set_bgr(png_);
        if (depth == 16)
            png_set_swap(png_);
        int passes = png_set_interlace_handling(png_);
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < req.height; ++y)
                png_write_row(png_, rows[y]);
        png_write_end(png_, info_);
        return Status::Ok;
    }

private:
    Status failure()
    {
        return status_ != Status::Ok ? status_ : (writing_ ? Status::WriteFailed : Status::Corrupt);
    }

    static PngCodec *self(png_structp p) { return static_cast<PngCodec *>(png_get_io_ptr(p)); }
    static void onError(png_structp p, png_const_charp) { png_longjmp(p, 1); }
    static void onWarning(png_structp, png_const_charp) {}
    static void onRead(png_structp p, png_bytep data, size_t n)
    {
        PngCodec *c = self(p);
        Status s = c->stream_.read(data, n);
        if (s != Status::Ok) {
            c->status_ = s;
            png_error(p, "read failed");
        }
    }
    static void onWrite(png_structp p, png_bytep data, size_t n)
    {
        PngCodec *c = self(p);
        Status s = c->stream_.write(data, n);
        if (s != Status::Ok) {
            c->status_ = s;
            png_error(p, "write failed");
        }
    }
    static void onFlush(png_structp) {}

    Stream &stream_;
    bool writing_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int passes_ = 1;
    size_t fileRowBytes_ = 0;
    // True when a tRNS chunk makes some palette entry less than opaque.
    bool paletteHasAlpha()
    {
        png_bytep alpha = nullptr;
        int count = 0;
        if (!png_get_valid(png_, info_, PNG_INFO_tRNS) ||
            !png_get_tRNS(png_, info_, &alpha, &count, nullptr) || alpha == nullptr)
            return false;
        for (int i = 0; i < count; ++i)
            if (alpha[i] != 255)
                return expandedPalette_ = true;
        return false;
    }

    int colourType_ = 0;
    bool expandedPalette_ = false;
    Status status_ = Status::Ok;
};

Status pngHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index != 0)
        return Status::NoSuchImage;
    PngCodec codec(in, false);
    if (!codec.ok())
        return Status::NoMemory;
    bool repack = false;
    KEZ_TRY(codec.readInfo(req.extBpp, info.width, info.height, info.bpp, info.palette, repack));
    // Deflate packs at most 1032 bytes into one: a file too small to hold the
    // rows is refused before anyone allocates a page for it.
    int64_t size = 0;
    KEZ_TRY(in.size(size));
    // (Interlaced files hold a little more; this bound is for the least.)
    const uint64_t raw =
        (static_cast<uint64_t>(codec.fileRowBytes()) + 1) * static_cast<uint64_t>(info.height);
    if (raw / 1032 > static_cast<uint64_t>(size) + 64)
        return Status::Truncated;
    const bool noIcc = req.options && req.options->has("no_icc");
    const uint8_t *icc = nullptr;
    size_t iccSize = 0;
    if (!noIcc && codec.palettePage() && codec.iccProfile(icc, iccSize)) {
        // Palette pictures: the colours are the palette's.
        ColourTransform palette(icc, iccSize, PixelLayout::palette());
        palette.convert(reinterpret_cast<uint8_t *>(info.palette), 256);
    }
    info.setState(PngState{static_cast<uint8_t>(req.extBpp), static_cast<uint8_t>(noIcc)});
    return Status::Ok;
}

Status pngData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    PngState st = info.getState<PngState>();
    PngCodec codec(in, false);
    if (!codec.ok())
        return Status::NoMemory;
    int w, h, bpp;
    KezRgb pal[256];
    bool repack = false;
    KEZ_TRY(codec.readInfo(st.extBpp != 0, w, h, bpp, pal, repack));
    if (w != info.width || h != info.height || bpp != info.bpp)
        return Status::BadArgument;
    const size_t stride = static_cast<size_t>(rowBytes(w, bpp));
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    std::vector<uint8_t> wide;
    if (repack) {
        // Two-bit indices arrive one per byte; they are packed to nibbles after.
        wide.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        for (int y = 0; y < h; ++y)
            rows[y] = wide.data() + static_cast<size_t>(y) * w;
    } else {
        for (int y = 0; y < h; ++y)
            rows[y] = topRow(data, stride, h, y);
    }
    KEZ_TRY(codec.readRows(rows.data(), h));
    if (repack) {
        for (int y = 0; y < h; ++y) {
            uint8_t *out = topRow(data, stride, h, y);
            std::memset(out, 0, stride);
            for (int x = 0; x < w; ++x)
                out[x >> 1] |= static_cast<uint8_t>((x & 1) ? rows[y][x] : rows[y][x] << 4);
        }
    }
    const uint8_t *icc = nullptr;
    size_t iccSize = 0;
    // Bilevel and palette pictures keep their rows (their palette is
    // converted with the header).
    if (!st.noIcc && bpp >= 8 && !codec.palettePage() && codec.iccProfile(icc, iccSize)) {
        const bool grey = (codec.colourType() & PNG_COLOR_MASK_COLOR) == 0;
        ColourTransform colours(icc, iccSize, PixelLayout::page(bpp, grey));
        colours.convertRows(data, stride, w, h);
    }
    return Status::Ok;
}

Status pngWrite(Stream &out, const WriteRequest &req)
{
    int type, depth, nPal = 0;
    switch (req.bpp) {
    case 1:
    case 4:
    case 8:
        depth = req.bpp;
        nPal = 1 << req.bpp;
        type = isGreyRamp(req.palette, nPal) ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
        break;
    case 24:
        type = PNG_COLOR_TYPE_RGB;
        depth = 8;
        break;
    case 32:
        type = PNG_COLOR_TYPE_RGB_ALPHA;
        depth = 8;
        break;
    case 48:
        type = PNG_COLOR_TYPE_RGB;
        depth = 16;
        break;
    default:
        type = PNG_COLOR_TYPE_RGB_ALPHA;
        depth = 16;
        break;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(req.height));
    for (int y = 0; y < req.height; ++y)
        rows[y] = const_cast<png_bytep>(req.topRow(y));
    PngCodec codec(out, true);
    if (!codec.ok())
        return Status::NoMemory;
    return codec.write(req, rows.data(), type, depth, req.palette, nPal);
}

bool pngRecognise(const uint8_t *p, size_t n)
{
    return n >= 8 && png_sig_cmp(p, 0, 8) == 0;
}

} // namespace

// clang-format off
const Format kPng = {"PNG", "Portable Network Graphics", "PNG",
                     KEZ_FT_READ | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24 |
                         KEZ_FT_WRITE_32 | KEZ_FT_WRITE_48 | KEZ_FT_WRITE_64,
                     pngRecognise, nullptr, pngHeader, pngData, pngWrite, prefixNeed<8>()};
// clang-format on

} // namespace kez::formats
