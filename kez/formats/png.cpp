// PNG through libpng: every colour type and depth, tRNS as alpha (a palette
// picture whose tRNS makes an entry less than opaque is delivered as 32 bits),
// interlaced files, 16-bit samples kept with ext_bpp.
//
// Colours are delivered in sRGB as browsers show them, unless "no_icc" asks
// for the stored values. The chunks that say what the stored values mean are
// taken in the order browsers take them: a cICP chunk of code points they
// understand, an iCCP profile, an sRGB chunk (nothing to convert), and last
// gAMA with or without cHRM, from which a profile is made (the gamma, the
// primaries and the white point; sRGB's primaries when cHRM is missing). A
// gAMA alone within 5 % of 1/2.2 is taken as sRGB, and cHRM without gAMA is
// ignored, as browsers do. Palette pictures get their palette converted;
// 16-bit pictures delivered at 8 bits are converted at 16 bits and rounded
// after.
//
// Animated PNG (APNG): the frames of acTL/fcTL/fdAT are the pages, composed
// on a canvas of the picture's size as browsers show them (see apng.cpp).
//
// A file cut short after its header shows the rows decoded before the cut;
// the rows after it are filled with mid grey, as libjpeg fills a cut JPEG,
// and the read reports a partial picture. A wrong zlib Adler-32 checksum is
// ignored (browsers show such files); a wrong chunk CRC is not.
//
// Written as 1, 4, 8 (grey when the palette is a grey ramp, else palette),
// 24, 32, 48 and 64 bits; options "compression=N" (0..9) and "interlace".
#include "png_codec.h"

#include "apng.h"
#include "formats.h"

#include <vector>

namespace kez::formats {
namespace {

struct PngState {
    uint8_t extBpp;
    uint8_t noIcc;    // keep the stored values
    uint8_t animated; // the page is composed from APNG frames
    int32_t index;
};

// Fill of the rows a cut file does not give: mid grey, opaque.
void fillRows(uint8_t *data, size_t stride, int width, int height, int bpp, const KezRgb *palette,
              int fromRow)
{
    if (fromRow >= height)
        return;
    if (bpp <= 8) {
        // The palette entry nearest to mid grey.
        int best = 0;
        long bestDistance = -1;
        const int colours = 1 << bpp;
        for (int i = 0; i < colours; ++i) {
            const long dr = palette[i].r - 128, dg = palette[i].g - 128, db = palette[i].b - 128;
            const long d = dr * dr + dg * dg + db * db;
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        uint8_t byte = static_cast<uint8_t>(best);
        if (bpp == 4)
            byte = static_cast<uint8_t>(best << 4 | best);
        else if (bpp == 1)
            byte = best ? 0xff : 0x00;
        for (int y = fromRow; y < height; ++y)
            std::memset(topRow(data, stride, height, y), byte, stride);
        return;
    }
    const int samples = bpp == 32 || bpp == 64 ? 4 : 3;
    const bool wide = bpp >= 48;
    for (int y = fromRow; y < height; ++y) {
        uint8_t *row = topRow(data, stride, height, y);
        if (!wide) {
            std::memset(row, 128, static_cast<size_t>(width) * samples);
            if (samples == 4)
                for (int x = 0; x < width; ++x)
                    row[4 * x + 3] = 255;
        } else {
            std::memset(row, 128, static_cast<size_t>(width) * samples * 2);
            if (samples == 4)
                for (int x = 0; x < width; ++x)
                    row[8 * x + 6] = row[8 * x + 7] = 255;
        }
    }
}

Status stillHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    StreamSource source(in);
    PngCodec codec(source);
    if (!codec.ok())
        return Status::NoMemory;
    bool repack = false;
    KEZ_TRY(codec.readInfo(PngCodec::Output::Page, req.extBpp, info.width, info.height, info.bpp,
                           info.palette, repack));
    // A picture over the caps is too large, whatever the file holds.
    size_t bytes = 0;
    KEZ_TRY(checkPage(info.width, info.height, info.bpp, bytes));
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
    if (!noIcc && codec.palettePage()) {
        // Palette pictures: the colours are the palette's.
        const std::vector<uint8_t> profile = codec.colourProfile(false);
        ColourTransform palette(profile.data(), profile.size(), PixelLayout::palette());
        palette.convert(reinterpret_cast<uint8_t *>(info.palette), 256);
    }
    info.setState(PngState{static_cast<uint8_t>(req.extBpp), static_cast<uint8_t>(noIcc), 0, 0});
    return Status::Ok;
}

// A 16-bit picture whose colours are converted while the page has 8 bits:
// decoded and converted at 16 bits, then rounded, so that the shadows of a
// linear picture keep their steps (browsers convert at that precision too).
Status deepData(Stream &in, const ImageInfo &info, const std::vector<uint8_t> &profile, bool grey,
                uint8_t *data, size_t pieceSize)
{
    StreamSource source(in);
    PngCodec codec(source);
    if (!codec.ok())
        return Status::NoMemory;
    codec.setPieceSize(pieceSize);
    int w, h, bpp;
    bool repack = false;
    KEZ_TRY(codec.readInfo(PngCodec::Output::Wide, false, w, h, bpp, nullptr, repack));
    if (w != info.width || h != info.height || bpp != (info.bpp == 8 ? 16 : info.bpp * 2))
        return Status::BadArgument;
    const size_t wideStride = static_cast<size_t>(rowBytes(w, bpp));
    std::vector<uint8_t> wide(wideStride * static_cast<size_t>(h), 0);
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[y] = wide.data() + static_cast<size_t>(y) * wideStride;
    int done = 0;
    Status s = codec.readRows(rows.data(), h, done);
    // A file cut short, or image data damaged (a bad filter type, deflate
    // data that end early or go wrong), shows the rows decoded before, as
    // browsers show them; a chunk with a wrong CRC is refused.
    const bool cut =
        (s == Status::Truncated || s == Status::ReadFailed || (s == Status::Corrupt && !codec.crcFailed())) &&
        done > 0;
    if (s != Status::Ok && !cut)
        return s;
    const int shown = !cut || codec.interlaced() ? h : done;
    PixelLayout layout = PixelLayout::page(bpp, grey);
    if (bpp == 16) {
        layout = PixelLayout{};
        layout.model = PixelLayout::Model::Grey;
        layout.bits = 16;
    }
    ColourTransform colours(profile.data(), profile.size(), layout);
    colours.convertRows(wide.data(), wideStride, w, shown);
    const size_t stride = static_cast<size_t>(rowBytes(w, info.bpp));
    const size_t samples = static_cast<size_t>(w) * (bpp / 16);
    for (int y = 0; y < shown; ++y) {
        const uint8_t *src = rows[y];
        uint8_t *dst = topRow(data, stride, h, y);
        for (size_t i = 0; i < samples; ++i)
            dst[i] = to8(static_cast<unsigned>(src[2 * i] | src[2 * i + 1] << 8));
    }
    if (!cut)
        return Status::Ok;
    fillRows(data, stride, w, h, info.bpp, info.palette, shown);
    return Status::Partial;
}

Status stillData(Stream &in, const ImageInfo &info, uint8_t *data, size_t pieceSize)
{
    PngState st = info.getState<PngState>();
    StreamSource source(in);
    PngCodec codec(source);
    if (!codec.ok())
        return Status::NoMemory;
    codec.setPieceSize(pieceSize);
    int w, h, bpp;
    KezRgb pal[256];
    bool repack = false;
    KEZ_TRY(codec.readInfo(PngCodec::Output::Page, st.extBpp != 0, w, h, bpp, pal, repack));
    if (w != info.width || h != info.height || bpp != info.bpp)
        return Status::BadArgument;
    // Bilevel and palette pictures keep their rows (their palette is
    // converted with the header).
    const bool grey = (codec.colourType() & PNG_COLOR_MASK_COLOR) == 0;
    std::vector<uint8_t> profile;
    if (!st.noIcc && bpp >= 8 && !codec.palettePage())
        profile = codec.colourProfile(grey);
    if (!profile.empty() && codec.bitDepth() == 16 && bpp < 48 &&
        ColourTransform(profile.data(), profile.size(), PixelLayout::page(bpp, grey)).active()) {
        KEZ_TRY(in.seek(0));
        return deepData(in, info, profile, grey, data, pieceSize);
    }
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
    // An interlaced file cut short leaves pixels of every row unwritten:
    // they get the fill before the passes.
    if (codec.interlaced())
        fillRows(data, stride, w, h, bpp, info.palette, 0);
    int done = 0;
    Status s = codec.readRows(rows.data(), h, done);
    // A file cut short, or image data damaged (a bad filter type, deflate
    // data that end early or go wrong), shows the rows decoded before, as
    // browsers show them; a chunk with a wrong CRC is refused.
    const bool cut =
        (s == Status::Truncated || s == Status::ReadFailed || (s == Status::Corrupt && !codec.crcFailed())) &&
        done > 0;
    if (s != Status::Ok && !cut)
        return s;
    if (repack) {
        for (int y = 0; y < h; ++y) {
            uint8_t *out = topRow(data, stride, h, y);
            std::memset(out, 0, stride);
            for (int x = 0; x < w; ++x)
                out[x >> 1] |= static_cast<uint8_t>((x & 1) ? rows[y][x] : rows[y][x] << 4);
        }
    }
    // Rows decoded in full (all rows of an interlaced file, whose missing
    // pixels hold the fill).
    const int shown = codec.interlaced() ? h : done;
    if (!profile.empty()) {
        ColourTransform colours(profile.data(), profile.size(), PixelLayout::page(bpp, grey));
        // The rows of a cut file lie at the top: the last `shown` rows of the
        // buffer.
        colours.convertRows(data + static_cast<size_t>(h - shown) * stride, stride, w, shown);
    }
    if (!cut)
        return Status::Ok;
    if (!codec.interlaced())
        fillRows(data, stride, w, h, bpp, info.palette, done);
    return Status::Partial;
}

Status pngCount(Stream &in, int &count)
{
    return apngCount(in, count);
}

Status pngHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    bool animated = false;
    KEZ_TRY(apngIsAnimated(in, animated));
    if (!animated) {
        if (req.index != 0)
            return Status::NoSuchImage;
        KEZ_TRY(in.seek(0));
        return stillHeader(in, req, info);
    }
    const bool noIcc = req.options && req.options->has("no_icc");
    KEZ_TRY(apngHeader(in, req.index, req.extBpp, info));
    info.setState(PngState{static_cast<uint8_t>(req.extBpp), static_cast<uint8_t>(noIcc), 1, req.index});
    return Status::Ok;
}

Status pngData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const PngState st = info.getState<PngState>();
    if (!st.animated) {
        const Status s = stillData(in, info, data, 0);
        if (s != Status::Partial && s != Status::Truncated)
            return s;
        // Cut: once more in small pieces, which get closer to the cut.
        KEZ_TRY(in.seek(0));
        return stillData(in, info, data, PngCodec::kCutPieceSize);
    }
    return apngData(in, st.index, st.extBpp != 0, st.noIcc != 0, info, data);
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
    PngCodec codec(out);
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
                     KEZ_FT_READ | KEZ_FT_MULTIIMAGE | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 |
                         KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32 | KEZ_FT_WRITE_48 | KEZ_FT_WRITE_64,
                     pngRecognise, pngCount, pngHeader, pngData, pngWrite, prefixNeed<8>(), apngDelay,
                     apngLoops};
// clang-format on

} // namespace kez::formats
