// GIF through giflib: every image of the file is one image of its own size
// (clipped against the logical screen), 8 bits with its local or the global
// colour table; interlaced images are put in order. Written as 1, 4 and 8
// bits; options "interlace" and "transcol=N" (transparent colour index).
//
// DGifSlurp is not used: it trusts the file. The records are walked here,
// each frame is checked, and every return value is tested, since giflib
// leaves its error code 0 on some failures. giflib decodes only the one frame
// asked for, after the walk has found where it starts.
#include "formats.h"

#include <gif_lib.h>
#include <vector>

namespace kez::formats {
namespace {

// More frames than this is taken as a hostile file.
constexpr int kMaxFrames = 20000;

// Skips a chain of data sub-blocks (length byte, data; 0 ends the chain).
Status skipSubBlocks(Stream &in)
{
    for (;;) {
        uint8_t len;
        KEZ_TRY(in.readU8(len));
        if (len == 0)
            return Status::Ok;
        KEZ_TRY(in.skip(len));
    }
}

// Walks the records of the file without decoding: the offset of the ','
// that starts frame `index` into `at`, or, for index -1, the number of
// frames into `count`. giflib is not used here: it keeps a record of every
// frame it passes, which makes walking long animations slow.
Status walkFrames(Stream &in, int index, int &count, int64_t &at)
{
    count = 0;
    uint8_t head[13];
    KEZ_TRY(in.seek(0));
    KEZ_TRY(in.read(head, sizeof head));
    if (std::memcmp(head, "GIF8", 4) != 0)
        return Status::BadMagic;
    if (head[10] & 0x80)
        KEZ_TRY(in.skip(3 << ((head[10] & 7) + 1)));
    for (;;) {
        uint8_t rec;
        Status s = in.readU8(rec);
        // Files often end without their trailer after the last frame.
        if (s == Status::Truncated && count > 0)
            rec = ';';
        else if (s != Status::Ok)
            return s;
        if (rec == ',') {
            if (count == index) {
                at = in.tell() - 1;
                return Status::Ok;
            }
            if (++count > kMaxFrames)
                return Status::TooLarge;
            uint8_t desc[9];
            KEZ_TRY(in.read(desc, sizeof desc));
            if (desc[8] & 0x80)
                KEZ_TRY(in.skip(3 << ((desc[8] & 7) + 1)));
            uint8_t codeSize;
            KEZ_TRY(in.readU8(codeSize));
            KEZ_TRY(skipSubBlocks(in));
        } else if (rec == '!') {
            uint8_t label;
            KEZ_TRY(in.readU8(label));
            KEZ_TRY(skipSubBlocks(in));
        } else if (rec == ';' || count > 0) {
            // The trailer, or bytes after the last frame that are no record.
            return index < 0 ? Status::Ok : Status::NoSuchImage;
        } else {
            return Status::Corrupt;
        }
    }
}

struct GifState {
    int64_t frameAt; // offset of the frame's ','
    int32_t index;
    int32_t clipLeft; // screen rectangle of the image, after clipping
    int32_t clipTop;
};

int onRead(GifFileType *gif, GifByteType *buffer, int length)
{
    auto *in = static_cast<Stream *>(gif->UserData);
    size_t got = 0;
    if (length <= 0 || in->readSome(buffer, static_cast<size_t>(length), got) != Status::Ok)
        return 0;
    return static_cast<int>(got);
}

int onWrite(GifFileType *gif, const GifByteType *buffer, int length)
{
    auto *out = static_cast<Stream *>(gif->UserData);
    if (length < 0 || out->write(buffer, static_cast<size_t>(length)) != Status::Ok)
        return 0;
    return length;
}

Status mapError(int code)
{
    switch (code) {
    case D_GIF_ERR_READ_FAILED: return Status::Truncated;
    case D_GIF_ERR_NOT_GIF_FILE: return Status::BadMagic;
    case D_GIF_ERR_NO_SCRN_DSCR:
    case D_GIF_ERR_NO_IMAG_DSCR: return Status::BadHeader;
    case D_GIF_ERR_NOT_ENOUGH_MEM: return Status::NoMemory;
    case E_GIF_ERR_WRITE_FAILED: return Status::WriteFailed;
    default: return Status::Corrupt;
    }
}

// Owner of one giflib decoder.
class GifReader {
public:
    explicit GifReader(Stream &in)
    {
        int err = 0;
        gif_ = DGifOpen(&in, onRead, &err);
        openStatus_ = gif_ ? Status::Ok : mapError(err);
    }
    ~GifReader()
    {
        if (gif_) {
            int err;
            DGifCloseFile(gif_, &err);
        }
    }
    GifReader(const GifReader &) = delete;
    GifReader &operator=(const GifReader &) = delete;

    Status open() const { return openStatus_; }
    GifFileType *gif() const { return gif_; }
    Status error() const { return gif_->Error != 0 ? mapError(gif_->Error) : Status::Corrupt; }

    // Reads the image descriptor of the frame whose ',' is at `at` (found by
    // walkFrames), after the stream was opened by DGifOpen.
    Status frameAt(Stream &in, int64_t at)
    {
        KEZ_TRY(in.seek(at));
        GifRecordType type;
        if (DGifGetRecordType(gif_, &type) == GIF_ERROR)
            return error();
        if (type != IMAGE_DESC_RECORD_TYPE)
            return Status::Corrupt;
        if (DGifGetImageDesc(gif_) == GIF_ERROR)
            return error();
        return Status::Ok;
    }

private:
    GifFileType *gif_ = nullptr;
    Status openStatus_;
};

// The frame clipped against the screen. A screen of size 0 does not clip.
Status clipFrame(const GifFileType *g, int &left, int &top, int &width, int &height)
{
    const GifImageDesc &d = g->Image;
    int64_t l = d.Left, t = d.Top, r = l + d.Width, b = t + d.Height;
    if (d.Width <= 0 || d.Height <= 0)
        return Status::BadHeader;
    if (g->SWidth > 0 && g->SHeight > 0) {
        if (r > g->SWidth)
            r = g->SWidth;
        if (b > g->SHeight)
            b = g->SHeight;
    }
    if (r <= l || b <= t)
        return Status::BadHeader;
    left = static_cast<int>(l);
    top = static_cast<int>(t);
    width = static_cast<int>(r - l);
    height = static_cast<int>(b - t);
    return Status::Ok;
}

void framePalette(const GifFileType *g, KezRgb *palette, int &colours)
{
    const ColorMapObject *map = g->Image.ColorMap ? g->Image.ColorMap : g->SColorMap;
    if (map == nullptr || map->Colors == nullptr) {
        // No colour table at all: a grey ramp, as most viewers do.
        colours = 256;
        for (int i = 0; i < 256; ++i)
            palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        return;
    }
    colours = map->ColorCount < 256 ? map->ColorCount : 256;
    for (int i = 0; i < colours; ++i)
        palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
}

Status gifCount(Stream &in, int &count)
{
    int64_t unused = 0;
    KEZ_TRY(walkFrames(in, -1, count, unused));
    return count > 0 ? Status::Ok : Status::Corrupt;
}

Status gifHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    int seen;
    int64_t at = 0;
    KEZ_TRY(walkFrames(in, req.index, seen, at));
    KEZ_TRY(in.seek(0));
    GifReader r(in);
    KEZ_TRY(r.open());
    KEZ_TRY(r.frameAt(in, at));
    GifState st{at, req.index, 0, 0};
    KEZ_TRY(clipFrame(r.gif(), st.clipLeft, st.clipTop, info.width, info.height));
    // One 12-bit LZW code yields at most 4096 pixels: a frame needs at least
    // width * height / 2730 bytes of file, which a short file cannot hold.
    int64_t size = 0, here = in.tell();
    KEZ_TRY(in.size(size));
    const uint64_t pixels = static_cast<uint64_t>(r.gif()->Image.Width) * static_cast<uint64_t>(r.gif()->Image.Height);
    if (pixels / 2730 > static_cast<uint64_t>(size - here) + 16)
        return Status::Truncated;
    int colours;
    framePalette(r.gif(), info.palette, colours);
    info.bpp = 8;
    info.setState(st);
    return Status::Ok;
}

Status gifData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    GifState st = info.getState<GifState>();
    GifReader r(in);
    KEZ_TRY(r.open());
    KEZ_TRY(r.frameAt(in, st.frameAt));
    int left, top, w, h;
    KEZ_TRY(clipFrame(r.gif(), left, top, w, h));
    if (w != info.width || h != info.height)
        return Status::BadArgument;
    KezRgb pal[256];
    int colours;
    framePalette(r.gif(), pal, colours);
    const GifImageDesc d = r.gif()->Image;
    const size_t stride = static_cast<size_t>(rowBytes(w, 8));
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    const int skipLeft = left - d.Left;
    // Row order of an interlaced frame: four passes.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
        for (int y = start; y < d.Height; y += step) {
            if (DGifGetLine(r.gif(), line.data(), d.Width) == GIF_ERROR)
                return r.error();
            const int sy = d.Top + y - top;
            if (sy < 0 || sy >= h)
                continue;
            uint8_t *out = topRow(data, stride, h, sy);
            for (int x = 0; x < w; ++x) {
                GifPixelType v = line[static_cast<size_t>(x + skipLeft)];
                // Indices beyond the colour table become the first colour.
                out[x] = v < colours ? v : 0;
            }
        }
    }
    return Status::Ok;
}

// Owner of one giflib encoder.
class GifWriter {
public:
    explicit GifWriter(Stream &out)
    {
        int err = 0;
        gif_ = EGifOpen(&out, onWrite, &err);
    }
    ~GifWriter()
    {
        if (gif_) {
            int err;
            EGifCloseFile(gif_, &err);
        }
        if (map_)
            GifFreeMapObject(map_);
    }
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    Status write(const WriteRequest &req, long transparent, bool interlace)
    {
        if (gif_ == nullptr)
            return Status::NoMemory;
        const int colours = 1 << req.bpp;
        map_ = GifMakeMapObject(colours, nullptr);
        if (map_ == nullptr)
            return Status::NoMemory;
        for (int i = 0; i < colours; ++i)
            map_->Colors[i] = {req.palette[i].r, req.palette[i].g, req.palette[i].b};
        EGifSetGifVersion(gif_, transparent >= 0);
        if (EGifPutScreenDesc(gif_, req.width, req.height, 8, 0, map_) == GIF_ERROR)
            return fail();
        if (transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.TransparentColor = static_cast<int>(transparent);
            GifByteType ext[4];
            size_t n = EGifGCBToExtension(&gcb, ext);
            if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_ERROR)
                return fail();
        }
        if (EGifPutImageDesc(gif_, 0, 0, req.width, req.height, interlace, nullptr) == GIF_ERROR)
            return fail();
        std::vector<GifPixelType> line(static_cast<size_t>(req.width));
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = interlace ? kStart[pass] : 0, step = interlace ? kStep[pass] : 1;
            for (int y = start; y < req.height; y += step) {
                const uint8_t *row = req.topRow(y);
                for (int x = 0; x < req.width; ++x) {
                    if (req.bpp == 8)
                        line[x] = row[x];
                    else if (req.bpp == 4)
                        line[x] = (x & 1) ? row[x >> 1] & 0x0f : row[x >> 1] >> 4;
                    else
                        line[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
                }
                if (EGifPutLine(gif_, line.data(), req.width) == GIF_ERROR)
                    return fail();
            }
        }
        int err = 0;
        int rc = EGifCloseFile(gif_, &err);
        gif_ = nullptr;
        return rc == GIF_ERROR ? Status::WriteFailed : Status::Ok;
    }

private:
    Status fail() const { return gif_->Error == E_GIF_ERR_NOT_ENOUGH_MEM ? Status::NoMemory : Status::WriteFailed; }

    GifFileType *gif_ = nullptr;
    ColorMapObject *map_ = nullptr;
};

Status gifWrite(Stream &out, const WriteRequest &req)
{
    long transparent = -1;
    KEZ_TRY(req.options->integer("transcol", 0, (1 << req.bpp) - 1, -1, transparent));
    GifWriter w(out);
    return w.write(req, transparent, req.options->has("interlace"));
}

bool gifRecognise(const uint8_t *p, size_t n)
{
    return n >= 6 && std::memcmp(p, "GIF8", 4) == 0 && (p[4] == '7' || p[4] == '9') && p[5] == 'a';
}

} // namespace

const Format kGif = {"GIF", "CompuServe Graphics Interchange Format", "GIF",
                     KEZ_FT_READ | KEZ_FT_MULTIIMAGE | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8,
                     gifRecognise, gifCount, gifHeader, gifData, gifWrite};

} // namespace kez::formats
