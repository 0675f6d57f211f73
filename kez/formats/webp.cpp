// WebP through libwebp: lossy (VP8) and lossless (VP8L) pictures, alpha as
// 32 bits, animations through libwebp's demuxer, every frame one page of the
// canvas's size, composed here as libwebp's animation decoder composes them
// (and browsers show them): frames blended or not and disposed of as the
// file says, the canvas transparent before the first frame. A page is 32
// bits when the file has alpha, or when its animation leaves parts of the
// canvas transparent; else 24 bits.
// Written as 24 and 32 bits, lossy or lossless; options "quality=N" (0..100),
// "lossless", "method=N" (0..6).
// An embedded ICC profile (ICCP chunk) converts the colours of every page to
// sRGB unless "no_icc" asks for the stored values.
//
// libwebp decodes from memory: the file is read whole (at most the page cap
// plus 1 MiB). The demuxer takes a file cut short: an animation shows the
// frames that are complete, the last of them read as partial. So that the
// pages of an animation cost one decode of each frame when read in order,
// the state of the last few files read (bytes, demuxer, and the canvas of the
// last page made) is kept for the next call on the same file, on the same
// handle or a fresh one. A page before the canvas's is composed again from
// the last key frame before it (a frame that does not depend on what lies
// below it, as libwebp tells them). After the last page is read only the
// frame timing stays.
#include "formats.h"

#include "colour_profile.h"
#include "remember.h"

#include <algorithm>
#include <memory>
#include <vector>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

namespace kez::formats {
namespace {

// What libwebp's decoder needs besides its output, for one picture of
// `pixels` pixels: lossless pictures are decoded into a whole picture of
// 32-bit pixels first, an alpha plane into one byte per pixel; lossy ones
// keep a few rows.
uint64_t decoderBytes(uint64_t pixels, bool lossless, bool alpha)
{
    return (lossless ? 4 * pixels : alpha ? pixels : 0) + (uint64_t{1} << 20);
}

struct DemuxDeleter {
    void operator()(WebPDemuxer *d) const { WebPDemuxDelete(d); }
};
using Demuxer = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

// One frame of an animation, as the demuxer found it.
struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    int duration = 0;
    bool disposeBackground = false;
    bool blend = true;
    bool alpha = false;
    bool lossless = false;
    bool key = false;        // drawn on a cleared canvas, as libwebp's animation decoder draws it
    size_t at = 0, size = 0; // its bitstream chunks within the file's bytes
    // The most memory the decode of this frame or one before takes: its
    // picture and libwebp's own.
    uint64_t workBytes = 0;
};

// What is known of one file.
struct WebpFile {
    int width = 0, height = 0;
    int frames = 0;
    bool animated = false;
    bool cut = false; // the file ends early: its last complete frame is the last page
    bool lossless = false;
    bool alpha = false;
    bool icc = false; // the file says it has an ICC profile
    int bpp = 24;
    int loops = -1; // plays in all, 0 forever, -1 not said
    std::vector<Frame> frame;

    // The file's bytes and what works on them; empty once the last page
    // was read.
    std::vector<uint8_t> bytes;
    Demuxer demux;
    int decoded = -1;            // the canvas holds this page
    std::vector<uint8_t> canvas; // 4 bytes (B, G, R, A) per pixel, top row first

    size_t heldBytes() const
    {
        return bytes.capacity() + canvas.capacity() + frame.capacity() * sizeof(Frame);
    }
};

KeptFiles<WebpFile> gKept;
using Key = KeptFiles<WebpFile>::Key;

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

// Checks the RIFF container around the chunks: the RIFF size against the
// file, and each chunk's size against the RIFF size, and counts the frames
// before libwebp's demuxer builds a record for each. libwebp checks the
// container in its own way; these checks give the precise code. `cut`: the
// file ends before the RIFF does (the chunks up to the file's end checked).
Status scanContainer(const std::vector<uint8_t> &b, bool &cut)
{
    auto le24 = [&](size_t at) {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16;
    };
    auto le32 = [&](size_t at) { return le24(at) | static_cast<uint32_t>(b[at + 3]) << 24; };
    if (b.size() < 12)
        return Status::Truncated;
    if (std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WEBP", 4) != 0)
        return Status::BadMagic;
    const uint64_t riff = le32(4);
    if (riff < 4 + 8 || (riff & 1) != 0)
        return Status::BadHeader;
    cut = riff + 8 > b.size();
    uint64_t at = 12;
    const uint64_t end = riff + 8;
    int frames = 0;
    while (at < end) {
        if (at + 8 > end)
            return Status::BadHeader;
        if (at + 8 > b.size())
            break;
        const uint64_t size = le32(static_cast<size_t>(at) + 4);
        const uint64_t next = at + 8 + size + (size & 1);
        if (next > end)
            return Status::BadHeader;
        if (std::memcmp(b.data() + at, "VP8X", 4) == 0 && size >= 10 && at + 18 <= b.size()) {
            // libwebp refuses canvases of 2^32 pixels or more as damage;
            // a canvas beyond the limits is too large, whatever else is wrong.
            const size_t h = static_cast<size_t>(at) + 8;
            if (le24(h + 4) + int64_t{1} > kMaxDimension || le24(h + 7) + int64_t{1} > kMaxDimension)
                return Status::TooLarge;
        }
        if (std::memcmp(b.data() + at, "ANMF", 4) == 0) {
            if (size < 16)
                return Status::BadHeader;
            if (++frames > kMaxPages)
                return Status::TooManyPages;
        }
        at = next;
    }
    return Status::Ok;
}

bool isFullFrame(const Frame &f, int width, int height)
{
    return f.width == width && f.height == height;
}

// Parses the file's bytes: canvas, frames, depth, timing.
Status parse(WebpFile &f)
{
    bool cut = false;
    KEZ_TRY(scanContainer(f.bytes, cut));
    WebPData data = {f.bytes.data(), f.bytes.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    f.demux.reset(WebPDemuxPartial(&data, &state));
    if (!f.demux)
        return state == WEBP_DEMUX_PARSING_HEADER || cut ? Status::Truncated : Status::Corrupt;
    if (state == WEBP_DEMUX_PARSE_ERROR)
        return Status::Corrupt;
    cut = cut || state != WEBP_DEMUX_DONE;
    WebPDemuxer *d = f.demux.get();
    const uint32_t flags = WebPDemuxGetI(d, WEBP_FF_FORMAT_FLAGS);
    const uint64_t width = WebPDemuxGetI(d, WEBP_FF_CANVAS_WIDTH);
    const uint64_t height = WebPDemuxGetI(d, WEBP_FF_CANVAS_HEIGHT);
    if (width == 0 || height == 0)
        return cut ? Status::Truncated : Status::BadHeader;
    if (width > kMaxDimension || height > kMaxDimension)
        return Status::TooLarge;
    f.width = static_cast<int>(width);
    f.height = static_cast<int>(height);
    f.animated = (flags & ANIMATION_FLAG) != 0;
    f.alpha = (flags & ALPHA_FLAG) != 0;
    f.icc = (flags & ICCP_FLAG) != 0;
    if (!f.animated) {
        // A still cut short is refused: libwebp decodes no part of it here.
        if (cut)
            return Status::Truncated;
        if (WebPDemuxGetI(d, WEBP_FF_FRAME_COUNT) != 1)
            return Status::BadHeader;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(f.bytes.data(), f.bytes.size(), &features) != VP8_STATUS_OK)
            return Status::Corrupt;
        if (features.width != f.width || features.height != f.height || features.has_animation)
            return Status::BadHeader;
        f.frames = 1;
        f.lossless = features.format == 2;
        f.alpha = features.has_alpha != 0;
        f.bpp = features.has_alpha ? 32 : 24;
        return Status::Ok;
    }
    // The frames that are complete, in one pass (the demuxer finds frame k
    // by walking its list from the first).
    f.frame.clear();
    WebPIterator it;
    if (WebPDemuxGetFrame(d, 1, &it)) {
        do {
            if (!it.complete || it.fragment.bytes == nullptr)
                break;
            Frame fr;
            fr.x = it.x_offset;
            fr.y = it.y_offset;
            fr.width = it.width;
            fr.height = it.height;
            fr.duration = it.duration;
            fr.disposeBackground = it.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND;
            fr.blend = it.blend_method == WEBP_MUX_BLEND;
            fr.alpha = it.has_alpha != 0;
            fr.at = static_cast<size_t>(it.fragment.bytes - f.bytes.data());
            fr.size = it.fragment.size;
            fr.lossless = fr.size >= 4 && std::memcmp(it.fragment.bytes, "VP8L", 4) == 0;
            const uint64_t p = static_cast<uint64_t>(fr.width) * static_cast<uint64_t>(fr.height);
            fr.workBytes = std::max(f.frame.empty() ? 0 : f.frame.back().workBytes,
                                    4 * p + decoderBytes(p, fr.lossless, fr.alpha));
            if (fr.width <= 0 || fr.height <= 0 || fr.x + fr.width > f.width || fr.y + fr.height > f.height) {
                WebPDemuxReleaseIterator(&it);
                return Status::Corrupt;
            }
            f.frame.push_back(fr);
        } while (WebPDemuxNextFrame(&it));
        WebPDemuxReleaseIterator(&it);
    }
    if (f.frame.empty())
        return cut ? Status::Truncated : Status::BadHeader;
    if (!cut && static_cast<uint32_t>(f.frame.size()) != WebPDemuxGetI(d, WEBP_FF_FRAME_COUNT))
        return Status::Corrupt;
    cut = cut || static_cast<uint32_t>(f.frame.size()) != WebPDemuxGetI(d, WEBP_FF_FRAME_COUNT);
    f.cut = cut;
    f.frames = static_cast<int>(f.frame.size());
    const uint32_t loops = WebPDemuxGetI(d, WEBP_FF_LOOP_COUNT);
    f.loops = static_cast<int>(std::min<uint32_t>(loops, 0x7fffffff));
    // Key frames as libwebp's animation decoder tells them.
    for (size_t k = 0; k < f.frame.size(); ++k) {
        Frame &fr = f.frame[k];
        if (k == 0) {
            fr.key = true;
        } else if ((!fr.alpha || !fr.blend) && isFullFrame(fr, f.width, f.height)) {
            fr.key = true;
        } else {
            const Frame &prev = f.frame[k - 1];
            fr.key = prev.disposeBackground && (isFullFrame(prev, f.width, f.height) || prev.key);
        }
    }
    // The canvas is transparent where the file has alpha, where the first
    // frame does not cover it, and where a frame is disposed of.
    const Frame &first = f.frame.front();
    bool alpha = f.alpha || !isFullFrame(first, f.width, f.height);
    for (const Frame &fr : f.frame)
        alpha = alpha || fr.disposeBackground;
    f.bpp = alpha ? 32 : 24;
    return Status::Ok;
}

// The kept state of this file (its bytes read again if they were dropped),
// else a fresh one. `needBytes`: the caller decodes.
Status openFile(Stream &in, std::unique_ptr<WebpFile> &out, Key &key, bool needBytes)
{
    int64_t size = 0;
    KEZ_TRY(in.size(size));
    if (size < 12)
        return Status::Truncated;
    KEZ_TRY(KeptFiles<WebpFile>::key(in, key));
    out = gKept.take(key);
    if (out) {
        if (!needBytes || !out->bytes.empty())
            return Status::Ok;
        // Parsed again below, from bytes that may differ after all.
        out.reset();
    }
    auto f = std::make_unique<WebpFile>();
    KEZ_TRY(readBytes(in, size, f->bytes));
    KEZ_TRY(parse(*f));
    out = std::move(f);
    return Status::Ok;
}

// Keeps the state for the next call; `done` drops the bytes and the canvas.
void remember(Key key, std::unique_ptr<WebpFile> f, bool done)
{
    if (done) {
        f->decoded = -1;
        std::vector<uint8_t>().swap(f->canvas);
        f->demux.reset();
        std::vector<uint8_t>().swap(f->bytes);
    }
    gKept.keep(std::move(key), std::move(f));
}

struct WebpState {
    int32_t index;
    uint8_t noIcc; // keep the stored values despite an ICC profile
};

Status webpCount(Stream &in, int &count)
{
    std::unique_ptr<WebpFile> f;
    Key key;
    KEZ_TRY(openFile(in, f, key, false));
    count = f->frames;
    remember(std::move(key), std::move(f), false);
    return Status::Ok;
}

// The decoder's memory for page `index` beside the page: for a still,
// libwebp's own; for an animation, the canvas and the largest frame up to
// the page (decoded into a picture of its own, with libwebp's memory).
Status fitMemory(const WebpFile &f, int index, uint64_t pageBytes)
{
    const uint64_t pixels = static_cast<uint64_t>(f.width) * static_cast<uint64_t>(f.height);
    uint64_t need = pageBytes;
    if (!f.animated) {
        need += decoderBytes(pixels, f.lossless, f.alpha);
    } else {
        need += 4 * pixels + f.frame[static_cast<size_t>(index)].workBytes;
    }
    return need > maxPageBytes() ? Status::TooLarge : Status::Ok;
}

Status webpHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index >= kMaxPages)
        return Status::TooManyPages;
    std::unique_ptr<WebpFile> f;
    Key key;
    KEZ_TRY(openFile(in, f, key, true));
    if (req.index >= f->frames) {
        remember(std::move(key), std::move(f), false);
        return Status::NoSuchImage;
    }
    info.width = f->width;
    info.height = f->height;
    info.bpp = f->bpp;
    size_t bytes = 0;
    Status fits = checkPage(info.width, info.height, info.bpp, bytes);
    if (fits == Status::Ok)
        fits = fitMemory(*f, req.index, bytes);
    // A refused page keeps the parsed file too: the other pages of an
    // animation of thousands of frames are refused without parsing it again.
    if (fits != Status::Ok) {
        remember(std::move(key), std::move(f), false);
        return fits;
    }
    info.setState(WebpState{req.index, static_cast<uint8_t>(req.options && req.options->has("no_icc"))});
    remember(std::move(key), std::move(f), false);
    return Status::Ok;
}

Status decodeStatus(VP8StatusCode rc)
{
    switch (rc) {
    case VP8_STATUS_OK: return Status::Ok;
    case VP8_STATUS_OUT_OF_MEMORY: return Status::NoMemory;
    case VP8_STATUS_NOT_ENOUGH_DATA: return Status::Truncated;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return Status::Unsupported;
    default: return Status::Corrupt;
    }
}

// Decodes a picture (a still, or one frame's chunks) as B, G, R(, A) into
// `out`, rows `stride` apart, bottom row first when `flip`.
Status decodeInto(const uint8_t *bytes, size_t size, int width, int height, int bpp, uint8_t *out,
                  size_t stride, bool flip)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return Status::CodecError;
    config.output.colorspace = bpp == 32 ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.width = width;
    config.output.height = height;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * static_cast<size_t>(height);
    config.options.flip = flip ? 1 : 0;
    const VP8StatusCode rc = WebPDecode(bytes, size, &config);
    // External memory: nothing of libwebp's own to free, but the call is
    // the documented end of every decode.
    WebPFreeDecBuffer(&config.output);
    return decodeStatus(rc);
}

// One pixel (B, G, R, A in memory) blended over another, neither
// premultiplied, in libwebp's animation decoder's integer arithmetic, so
// that pages equal what it makes.
inline uint32_t blendPixel(uint32_t src, uint32_t dst)
{
    const uint32_t srcA = src >> 24;
    if (srcA == 0)
        return dst;
    const uint32_t dstA = dst >> 24;
    const uint32_t dstFactorA = (dstA * (256 - srcA)) >> 8;
    const uint32_t blendA = srcA + dstFactorA;
    const uint32_t scale = (1u << 24) / blendA;
    uint32_t out = blendA << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (src >> shift) & 0xff, d = (dst >> shift) & 0xff;
        const uint32_t c = ((s * srcA + d * dstFactorA) * scale) >> 24;
        out |= c << shift;
    }
    return out;
}

// Brings the canvas to page `index`: on from the page it holds, or from the
// last key frame at or before `index`.
Status composeTo(WebpFile &f, int index)
{
    const size_t w = static_cast<size_t>(f.width);
    int from;
    if (!f.canvas.empty() && f.decoded >= 0 && f.decoded <= index) {
        from = f.decoded + 1;
    } else {
        from = index;
        while (!f.frame[static_cast<size_t>(from)].key)
            --from;
        f.decoded = -1;
        f.canvas.assign(w * static_cast<size_t>(f.height) * 4, 0);
    }
    std::vector<uint8_t> pixels;
    for (int k = from; k <= index; ++k) {
        const Frame &fr = f.frame[static_cast<size_t>(k)];
        const Frame *prev = k > 0 ? &f.frame[static_cast<size_t>(k - 1)] : nullptr;
        if (fr.key) {
            std::fill(f.canvas.begin(), f.canvas.end(), 0);
        } else if (prev && prev->disposeBackground) {
            for (int y = prev->y; y < prev->y + prev->height; ++y)
                std::memset(f.canvas.data() + (static_cast<size_t>(y) * w + prev->x) * 4, 0,
                            static_cast<size_t>(prev->width) * 4);
        }
        const size_t fw = static_cast<size_t>(fr.width);
        pixels.resize(fw * static_cast<size_t>(fr.height) * 4);
        if (Status s = decodeInto(f.bytes.data() + fr.at, fr.size, fr.width, fr.height, 32, pixels.data(),
                                  fw * 4, false);
            s != Status::Ok) {
            f.decoded = -1;
            std::vector<uint8_t>().swap(f.canvas);
            return s == Status::Truncated ? Status::Corrupt : s;
        }
        // Blended over what lies below, except on a key frame and inside the
        // rectangle of a previous frame disposed to the background (which
        // libwebp leaves as decoded).
        const bool blend = k > 0 && fr.blend && !fr.key;
        for (int y = 0; y < fr.height; ++y) {
            const int cy = fr.y + y;
            const uint8_t *src = pixels.data() + static_cast<size_t>(y) * fw * 4;
            uint8_t *dst = f.canvas.data() + (static_cast<size_t>(cy) * w + fr.x) * 4;
            if (!blend) {
                std::memcpy(dst, src, fw * 4);
                continue;
            }
            const bool skipRow = prev->disposeBackground && cy >= prev->y && cy < prev->y + prev->height;
            for (int x = 0; x < fr.width; ++x) {
                uint32_t s, d;
                std::memcpy(&s, src + 4 * x, 4);
                const int cx = fr.x + x;
                if ((s >> 24) != 0xff && !(skipRow && cx >= prev->x && cx < prev->x + prev->width)) {
                    std::memcpy(&d, dst + 4 * x, 4);
                    s = blendPixel(s, d);
                }
                std::memcpy(dst + 4 * x, &s, 4);
            }
        }
        f.decoded = k;
    }
    return Status::Ok;
}

// Page `index` of an animation: the canvas in the page's depth.
Status decodeFrame(WebpFile &f, int index, int bpp, uint8_t *data)
{
    KEZ_TRY(composeTo(f, index));
    const size_t stride = static_cast<size_t>(rowBytes(f.width, bpp));
    const size_t w = static_cast<size_t>(f.width);
    for (int y = 0; y < f.height; ++y) {
        const uint8_t *src = f.canvas.data() + static_cast<size_t>(y) * w * 4;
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
    Key key;
    KEZ_TRY(openFile(in, f, key, true));
    if (index < 0 || index >= f->frames || info.width != f->width || info.height != f->height ||
        info.bpp != f->bpp)
        return Status::BadArgument;
    size_t bytes = 0;
    KEZ_TRY(checkPage(info.width, info.height, info.bpp, bytes));
    KEZ_TRY(fitMemory(*f, index, bytes));
    const Status s = f->animated ? decodeFrame(*f, index, info.bpp, data)
                                 : decodeInto(f->bytes.data(), f->bytes.size(), f->width, f->height, info.bpp,
                                              data, static_cast<size_t>(rowBytes(f->width, info.bpp)), true);
    // The page as composed (an animation's canvas keeps the stored values).
    WebPChunkIterator chunk;
    if (s == Status::Ok && !st.noIcc && f->icc && WebPDemuxGetChunk(f->demux.get(), "ICCP", 1, &chunk)) {
        const ColourTransform colours(chunk.chunk.bytes, chunk.chunk.size, PixelLayout::page(info.bpp));
        WebPDemuxReleaseChunkIterator(&chunk);
        colours.convertRows(data, static_cast<size_t>(rowBytes(info.width, info.bpp)), info.width,
                            info.height);
    }
    const bool last = s == Status::Ok && index + 1 == f->frames;
    // The last page of a file cut short: what follows it is missing.
    const bool partial = last && f->cut;
    remember(std::move(key), std::move(f), last);
    return s == Status::Ok && partial ? Status::Partial : s;
}

Status webpDelay(Stream &in, int index, int &milliseconds)
{
    std::unique_ptr<WebpFile> f;
    Key key;
    KEZ_TRY(openFile(in, f, key, false));
    if (index >= f->frames) {
        remember(std::move(key), std::move(f), false);
        return Status::NoSuchImage;
    }
    milliseconds = 0;
    if (f->animated && f->frames > 1) {
        const int d = f->frame[static_cast<size_t>(index)].duration;
        // Browsers show frames of 10 ms or less for 100 ms.
        milliseconds = d <= 10 ? 100 : d;
    }
    remember(std::move(key), std::move(f), false);
    return Status::Ok;
}

Status webpLoops(Stream &in, int &loops)
{
    std::unique_ptr<WebpFile> f;
    Key key;
    KEZ_TRY(openFile(in, f, key, false));
    loops = f->animated ? f->loops : -1;
    remember(std::move(key), std::move(f), false);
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
