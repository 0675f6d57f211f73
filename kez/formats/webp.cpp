// WebP through libwebp: lossy (VP8) and lossless (VP8L) pictures, alpha as
// 32 bits, animations through libwebp's demuxer and animation decoder, every
// frame one page of the canvas's size, composed as browsers show it (frames
// blended or not and disposed of as the file says, the canvas transparent
// before the first frame). A page is 32 bits when the file has alpha, or when
// its animation leaves parts of the canvas transparent; else 24 bits.
// Written as 24 and 32 bits, lossy or lossless; options "quality=N" (0..100),
// "lossless", "method=N" (0..6).
// An embedded ICC profile (ICCP chunk) converts the colours of every page to
// sRGB unless "no_icc" asks for the stored values.
//
// libwebp decodes from memory: the file is read whole (at most the page cap
// plus 1 MiB). So that the pages of an animation cost one decode of each
// frame when read in order, the file last read (its bytes, demuxer and
// animation decoder, whose canvas holds the last page made) is kept for the
// next call on the same handle, as long as the file size and its first and
// last 4 KiB are the same. After the last page is read only the frame timing
// stays.
#include "formats.h"

#include "colour_profile.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

namespace kez::formats {
namespace {

// More frames than this is taken as a hostile file (as for GIF).
constexpr int kMaxFrames = 20000;
// Bytes at each end of the file that identify it for the remembered state.
constexpr size_t kIdentityBytes = 4096;

struct DemuxDeleter {
    void operator()(WebPDemuxer *d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
    void operator()(WebPAnimDecoder *d) const { WebPAnimDecoderDelete(d); }
};
using Demuxer = std::unique_ptr<WebPDemuxer, DemuxDeleter>;
using AnimDecoder = std::unique_ptr<WebPAnimDecoder, AnimDeleter>;

// What is known of one file.
struct WebpFile {
    int handle = -1;
    int64_t size = 0;
    std::vector<uint8_t> head, tail; // the file's first and last bytes

    int width = 0, height = 0;
    int frames = 0;
    bool animated = false;
    int bpp = 24;
    int loops = -1;                // plays in all, 0 forever, -1 not said
    std::vector<int32_t> duration; // milliseconds per frame (animations)

    // The file's bytes and what works on them; empty once the last page
    // was read.
    std::vector<uint8_t> bytes;
    Demuxer demux;
    AnimDecoder anim;
    int decoded = -1;          // the animation decoder's canvas holds this page
    uint8_t *canvas = nullptr; // that canvas (owned by the decoder)
};

std::mutex gRememberedLock;
std::unique_ptr<WebpFile> gRemembered;

Status readIdentity(Stream &in, int64_t size, std::vector<uint8_t> &head, std::vector<uint8_t> &tail)
{
    const size_t n = static_cast<size_t>(std::min<int64_t>(size, kIdentityBytes));
    head.resize(n);
    tail.resize(n);
    KEZ_TRY(in.seek(0));
    KEZ_TRY(in.read(head.data(), n));
    KEZ_TRY(in.seek(size - static_cast<int64_t>(n)));
    return in.read(tail.data(), n);
}

// Reads the whole file, within the cap of readers that hold a file in memory.
Status readBytes(Stream &in, int64_t size, std::vector<uint8_t> &out)
{
    uint64_t cap = 0;
    if (!addOk(maxPageBytes(), uint64_t{1} << 20, cap) || static_cast<uint64_t>(size) > cap ||
        static_cast<uint64_t>(size) > SIZE_MAX)
        return Status::TooLarge;
    out.resize(static_cast<size_t>(size));
    KEZ_TRY(in.seek(0));
    return in.read(out.data(), out.size());
}

// One ANMF chunk's header.
struct FrameHeader {
    int x, y, width, height;
    int duration;
    bool disposeBackground;
};

// Checks the RIFF container around the chunks: the RIFF size against the
// file, and each chunk's size against the RIFF size; collects the frame
// headers of an animation. libwebp checks the container in its own way;
// these checks give the precise code, and the frame headers come in one walk
// (libwebp's demuxer finds frame k by walking a list from the first).
Status scanContainer(const std::vector<uint8_t> &b, std::vector<FrameHeader> &frames)
{
    auto le24 = [&](size_t at) {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16;
    };
    auto le32 = [&](size_t at) { return le24(at) | static_cast<uint32_t>(b[at + 3]) << 24; };
    frames.clear();
    if (b.size() < 12)
        return Status::Truncated;
    if (std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WEBP", 4) != 0)
        return Status::BadMagic;
    const uint64_t riff = le32(4);
    if (riff < 4 + 8 || (riff & 1) != 0)
        return Status::BadHeader;
    if (riff + 8 > b.size())
        return Status::Truncated;
    // The chunks at the top level, up to the RIFF's end. The frames are
    // counted here, before the demuxer builds a record for each.
    uint64_t at = 12;
    const uint64_t end = riff + 8;
    while (at < end) {
        if (at + 8 > end)
            return Status::BadHeader;
        const uint64_t size = le32(static_cast<size_t>(at) + 4);
        const uint64_t next = at + 8 + size + (size & 1);
        if (next > end)
            return Status::BadHeader;
        if (std::memcmp(b.data() + at, "VP8X", 4) == 0 && size >= 10) {
            // libwebp refuses canvases of 2^32 pixels or more as damage;
            // a canvas beyond the limits is too large, whatever else is wrong.
            const size_t h = static_cast<size_t>(at) + 8;
            if (le24(h + 4) + int64_t{1} > kMaxDimension || le24(h + 7) + int64_t{1} > kMaxDimension)
                return Status::TooLarge;
        }
        if (std::memcmp(b.data() + at, "ANMF", 4) == 0) {
            if (size < 16)
                return Status::BadHeader;
            if (frames.size() >= static_cast<size_t>(kMaxFrames))
                return Status::TooManyPages;
            const size_t h = static_cast<size_t>(at) + 8;
            // Offsets are stored halved, sizes less one.
            frames.push_back({static_cast<int>(le24(h)) * 2, static_cast<int>(le24(h + 3)) * 2,
                              static_cast<int>(le24(h + 6)) + 1, static_cast<int>(le24(h + 9)) + 1,
                              static_cast<int>(le24(h + 12)), (b[h + 15] & 1) != 0});
        }
        at = next;
    }
    return Status::Ok;
}

// Parses the file's bytes: canvas, frames, depth, timing.
Status parse(WebpFile &f)
{
    std::vector<FrameHeader> headers;
    KEZ_TRY(scanContainer(f.bytes, headers));
    WebPData data = {f.bytes.data(), f.bytes.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    f.demux.reset(WebPDemuxPartial(&data, &state));
    if (!f.demux)
        return state == WEBP_DEMUX_PARSING_HEADER ? Status::Truncated : Status::Corrupt;
    if (state != WEBP_DEMUX_DONE)
        return Status::Truncated;
    WebPDemuxer *d = f.demux.get();
    const uint32_t flags = WebPDemuxGetI(d, WEBP_FF_FORMAT_FLAGS);
    const uint64_t width = WebPDemuxGetI(d, WEBP_FF_CANVAS_WIDTH);
    const uint64_t height = WebPDemuxGetI(d, WEBP_FF_CANVAS_HEIGHT);
    const uint32_t frames = WebPDemuxGetI(d, WEBP_FF_FRAME_COUNT);
    if (width == 0 || height == 0 || frames == 0)
        return Status::BadHeader;
    if (width > kMaxDimension || height > kMaxDimension)
        return Status::TooLarge;
    f.width = static_cast<int>(width);
    f.height = static_cast<int>(height);
    f.animated = (flags & ANIMATION_FLAG) != 0;
    if (!f.animated) {
        if (frames != 1)
            return Status::BadHeader;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(f.bytes.data(), f.bytes.size(), &features) != VP8_STATUS_OK)
            return Status::Corrupt;
        if (features.width != f.width || features.height != f.height || features.has_animation)
            return Status::BadHeader;
        f.frames = 1;
        f.bpp = features.has_alpha ? 32 : 24;
        return Status::Ok;
    }
    if (headers.size() != frames)
        return Status::Corrupt;
    f.frames = static_cast<int>(frames);
    const uint32_t loops = WebPDemuxGetI(d, WEBP_FF_LOOP_COUNT);
    f.loops = static_cast<int>(std::min<uint32_t>(loops, 0x7fffffff));
    // The canvas is transparent where the file has alpha, where the first
    // frame does not cover it, and where a frame is disposed of.
    const FrameHeader &first = headers.front();
    bool alpha = (flags & ALPHA_FLAG) != 0 || first.x != 0 || first.y != 0 || first.width != f.width ||
                 first.height != f.height;
    f.duration.clear();
    f.duration.reserve(frames);
    for (const FrameHeader &h : headers) {
        alpha = alpha || h.disposeBackground;
        f.duration.push_back(h.duration);
    }
    f.bpp = alpha ? 32 : 24;
    return Status::Ok;
}

// The remembered state when it belongs to this file (its bytes read again if
// they were dropped), else a fresh one. `needBytes`: the caller decodes.
Status openFile(Stream &in, std::unique_ptr<WebpFile> &out, bool needBytes)
{
    int64_t size = 0;
    KEZ_TRY(in.size(size));
    if (size < 12)
        return Status::Truncated;
    std::vector<uint8_t> head, tail;
    KEZ_TRY(readIdentity(in, size, head, tail));
    {
        std::lock_guard<std::mutex> lock(gRememberedLock);
        if (gRemembered && gRemembered->handle == in.handle() && gRemembered->size == size &&
            gRemembered->head == head && gRemembered->tail == tail)
            out = std::move(gRemembered);
    }
    if (out) {
        if (!needBytes || !out->bytes.empty())
            return Status::Ok;
        // Parsed again below, from bytes that may differ after all.
        out.reset();
    }
    auto f = std::make_unique<WebpFile>();
    f->handle = in.handle();
    f->size = size;
    f->head = std::move(head);
    f->tail = std::move(tail);
    KEZ_TRY(readBytes(in, size, f->bytes));
    KEZ_TRY(parse(*f));
    out = std::move(f);
    return Status::Ok;
}

// Keeps the state for the next call; `done` drops the bytes and decoders.
void remember(std::unique_ptr<WebpFile> f, bool done)
{
    if (done) {
        f->anim.reset();
        f->decoded = -1;
        f->canvas = nullptr;
        f->demux.reset();
        std::vector<uint8_t>().swap(f->bytes);
    }
    std::lock_guard<std::mutex> lock(gRememberedLock);
    gRemembered = std::move(f);
}

struct WebpState {
    int32_t index;
    uint8_t noIcc; // keep the stored values despite an ICC profile
};

Status webpCount(Stream &in, int &count)
{
    std::unique_ptr<WebpFile> f;
    KEZ_TRY(openFile(in, f, false));
    count = f->frames;
    remember(std::move(f), false);
    return Status::Ok;
}

Status webpHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index >= kMaxFrames)
        return Status::TooManyPages;
    std::unique_ptr<WebpFile> f;
    KEZ_TRY(openFile(in, f, true));
    if (req.index >= f->frames) {
        remember(std::move(f), false);
        return Status::NoSuchImage;
    }
    info.width = f->width;
    info.height = f->height;
    info.bpp = f->bpp;
    size_t bytes = 0;
    // An animation is composed on canvases of 4 bytes per pixel.
    KEZ_TRY(checkPage(info.width, info.height, f->animated ? 32 : info.bpp, bytes));
    info.setState(WebpState{req.index, static_cast<uint8_t>(req.options && req.options->has("no_icc"))});
    remember(std::move(f), false);
    return Status::Ok;
}

// Decodes a still picture straight into the page (bottom row first).
Status decodeStill(const WebpFile &f, int bpp, uint8_t *data)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return Status::CodecError;
    const size_t stride = static_cast<size_t>(rowBytes(f.width, bpp));
    config.output.colorspace = bpp == 32 ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.width = f.width;
    config.output.height = f.height;
    config.output.u.RGBA.rgba = data;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * static_cast<size_t>(f.height);
    config.options.flip = 1;
    const VP8StatusCode rc = WebPDecode(f.bytes.data(), f.bytes.size(), &config);
    // External memory: nothing of libwebp's own to free, but the call is
    // the documented end of every decode.
    WebPFreeDecBuffer(&config.output);
    switch (rc) {
    case VP8_STATUS_OK: return Status::Ok;
    case VP8_STATUS_OUT_OF_MEMORY: return Status::NoMemory;
    case VP8_STATUS_NOT_ENOUGH_DATA: return Status::Truncated;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return Status::Unsupported;
    default: return Status::Corrupt;
    }
}

// Brings the animation decoder to page `index` and copies its canvas.
Status decodeFrame(WebpFile &f, int index, int bpp, uint8_t *data)
{
    if (!f.anim || f.decoded > index) {
        f.anim.reset();
        f.decoded = -1;
        f.canvas = nullptr;
        // The decoder keeps two canvases of 4 bytes per pixel.
        size_t canvas = 0;
        KEZ_TRY(checkPage(f.width, f.height, 32, canvas));
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options))
            return Status::CodecError;
        options.color_mode = MODE_BGRA;
        options.use_threads = 0;
        WebPData webp = {f.bytes.data(), f.bytes.size()};
        f.anim.reset(WebPAnimDecoderNew(&webp, &options));
        if (!f.anim)
            return Status::Corrupt;
        WebPAnimInfo ai;
        if (!WebPAnimDecoderGetInfo(f.anim.get(), &ai) || static_cast<int>(ai.canvas_width) != f.width ||
            static_cast<int>(ai.canvas_height) != f.height || static_cast<int>(ai.frame_count) != f.frames)
            return Status::Corrupt;
    }
    while (f.decoded < index) {
        int timestamp = 0;
        if (!WebPAnimDecoderHasMoreFrames(f.anim.get()) ||
            !WebPAnimDecoderGetNext(f.anim.get(), &f.canvas, &timestamp) || f.canvas == nullptr) {
            f.anim.reset();
            f.decoded = -1;
            f.canvas = nullptr;
            return Status::Corrupt;
        }
        ++f.decoded;
    }
    const uint8_t *canvas = f.canvas;
    const size_t stride = static_cast<size_t>(rowBytes(f.width, bpp));
    const size_t w = static_cast<size_t>(f.width);
    for (int y = 0; y < f.height; ++y) {
        const uint8_t *src = canvas + static_cast<size_t>(y) * w * 4;
        uint8_t *dst = topRow(data, stride, f.height, y);
        if (bpp == 32) {
            std::memcpy(dst, src, w * 4);
        } else {
            for (size_t x = 0; x < w; ++x) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
            }
        }
    }
    return Status::Ok;
}

Status webpData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const WebpState st = info.getState<WebpState>();
    const int index = st.index;
    std::unique_ptr<WebpFile> f;
    KEZ_TRY(openFile(in, f, true));
    if (index < 0 || index >= f->frames || info.width != f->width || info.height != f->height ||
        info.bpp != f->bpp)
        return Status::BadArgument;
    const Status s = f->animated ? decodeFrame(*f, index, info.bpp, data) : decodeStill(*f, info.bpp, data);
    // The page as composed (an animation's canvas keeps the stored values).
    WebPChunkIterator chunk;
    if (s == Status::Ok && !st.noIcc && WebPDemuxGetChunk(f->demux.get(), "ICCP", 1, &chunk)) {
        const ColourTransform colours(chunk.chunk.bytes, chunk.chunk.size, PixelLayout::page(info.bpp));
        WebPDemuxReleaseChunkIterator(&chunk);
        colours.convertRows(data, static_cast<size_t>(rowBytes(info.width, info.bpp)), info.width,
                            info.height);
    }
    const bool last = s == Status::Ok && index + 1 == f->frames;
    remember(std::move(f), last);
    return s;
}

Status webpDelay(Stream &in, int index, int &milliseconds)
{
    std::unique_ptr<WebpFile> f;
    KEZ_TRY(openFile(in, f, false));
    if (index >= f->frames) {
        remember(std::move(f), false);
        return Status::NoSuchImage;
    }
    milliseconds = 0;
    if (f->animated && f->frames > 1) {
        const int d = f->duration[static_cast<size_t>(index)];
        // Browsers show frames of 10 ms or less for 100 ms.
        milliseconds = d <= 10 ? 100 : d;
    }
    remember(std::move(f), false);
    return Status::Ok;
}

Status webpLoops(Stream &in, int &loops)
{
    std::unique_ptr<WebpFile> f;
    KEZ_TRY(openFile(in, f, false));
    loops = f->animated ? f->loops : -1;
    remember(std::move(f), false);
    return Status::Ok;
}

// Owner of one libwebp picture being encoded.
class WebpPicture {
public:
    WebpPicture() { ok_ = WebPPictureInit(&pic_) != 0; }
    ~WebpPicture() { WebPPictureFree(&pic_); }
    WebpPicture(const WebpPicture &) = delete;
    WebpPicture &operator=(const WebpPicture &) = delete;

    Status encode(Stream &out, const WriteRequest &req, const WebPConfig &config)
    {
        if (!ok_)
            return Status::CodecError;
        pic_.width = req.width;
        pic_.height = req.height;
        pic_.use_argb = 1;
        // The page is stored bottom row first: the rows are handed over from
        // the top with a negative stride.
        const int stride = -static_cast<int>(req.stride);
        const uint8_t *top = req.topRow(0);
        const int imported = req.bpp == 32 ? WebPPictureImportBGRA(&pic_, top, stride)
                                           : WebPPictureImportBGR(&pic_, top, stride);
        if (!imported)
            return pic_.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? Status::NoMemory : Status::CodecError;
        pic_.writer = onWrite;
        pic_.custom_ptr = this;
        out_ = &out;
        if (!WebPEncode(&config, &pic_)) {
            if (status_ != Status::Ok)
                return status_;
            switch (pic_.error_code) {
            case VP8_ENC_ERROR_OUT_OF_MEMORY:
            case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return Status::NoMemory;
            case VP8_ENC_ERROR_BAD_DIMENSION: return Status::TooLarge;
            case VP8_ENC_ERROR_BAD_WRITE: return Status::WriteFailed;
            default: return Status::CodecError;
            }
        }
        return status_;
    }

private:
    static int onWrite(const uint8_t *data, size_t size, const WebPPicture *pic)
    {
        auto *self = static_cast<WebpPicture *>(pic->custom_ptr);
        if (size == 0)
            return 1;
        self->status_ = self->out_->write(data, size);
        return self->status_ == Status::Ok ? 1 : 0;
    }

    WebPPicture pic_;
    bool ok_ = false;
    Stream *out_ = nullptr;
    Status status_ = Status::Ok;
};

Status webpWrite(Stream &out, const WriteRequest &req)
{
    long quality = 75, method = 4;
    KEZ_TRY(req.options->integer("quality", 0, 100, 75, quality));
    KEZ_TRY(req.options->integer("method", 0, 6, 4, method));
    if (req.width > WEBP_MAX_DIMENSION || req.height > WEBP_MAX_DIMENSION)
        return Status::TooLarge;
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return Status::CodecError;
    config.quality = static_cast<float>(quality);
    config.method = static_cast<int>(method);
    if (req.options->has("lossless")) {
        config.lossless = 1;
        // Lossless keeps the colours under transparent pixels too.
        config.exact = 1;
    }
    if (!WebPValidateConfig(&config))
        return Status::BadOption;
    WebpPicture pic;
    return pic.encode(out, req, config);
}

bool webpRecognise(const uint8_t *p, size_t n)
{
    return n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0;
}

} // namespace

// clang-format off
const Format kWebp = {"WEBP", "WebP", "WEBP",
                      KEZ_FT_READ | KEZ_FT_MULTIIMAGE | KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32,
                      webpRecognise, webpCount, webpHeader, webpData, webpWrite, prefixNeed<12>(), webpDelay,
                      webpLoops};
// clang-format on

} // namespace kez::formats
