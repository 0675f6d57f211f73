// JPEG XL through libjxl: bare codestreams and the container, still pictures
// and animations, every displayed frame one page as the decoder composes it
// (coalesced to the canvas). Grey and colour read as 24 bits, 32 with alpha
// (straight, not premultiplied); more than 8 bits per sample as 48/64 bits
// with ext_bpp. Turned upright by the codestream's orientation. The colours
// are converted to sRGB: XYB-coded (lossy) pictures are decoded by libjxl
// straight to sRGB; others, stored in their own colour space, go through
// the profile libjxl gives for the decoded samples (plain gamma encodings
// too, 1/2.2 among them, as browsers convert them). The option "no_icc"
// keeps the colours libjxl gives without a colour management system: the
// file's own colour space (for XYB-coded pictures the one the encoder
// recorded, or linear sRGB when it recorded an ICC profile).
//
// The file is read into memory whole (at most the page cap plus 1 MiB). The
// decoder works in 32-bit floats per channel: before any frame is decoded,
// its planes (colour and extra channels, two such pictures for a still, six
// for an animation, which keeps reference frames) are estimated from the
// basic information and refused above the page cap plus 64 MiB.
//
// The frames are counted, and their durations read, by one walk over the
// frame headers (no pixels decoded). Reading the pages of an animation in
// order decodes each frame once: the decoder of the handle last read is kept
// after the frame it delivered, and used again while the handle, the file
// size and the file's first and last 4 KiB are the same.
#include "formats.h"
#include "module_formats.h"
#include "raster.h"
#include "remember.h"

#include "colour_profile.h"

#include <jxl/decode.h>
#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

constexpr uint64_t kDecoderSlack = uint64_t{64} << 20;

struct JxlState {
    int32_t index;
    uint8_t wide;
    uint8_t alpha;
    uint8_t noIcc; // the file's own colours, not converted to sRGB
};

// sRGB itself. Plain gammas are converted, 1/2.2 too (as cjxl records a
// PNG whose gAMA chunk says 1/2.2): browsers show such a JPEG XL file
// through a pure 2.2 curve, not sRGB's.
bool shownAsSrgb(const JxlColorEncoding &e)
{
    const bool grey = e.color_space == JXL_COLOR_SPACE_GRAY;
    if ((!grey && e.color_space != JXL_COLOR_SPACE_RGB) || e.white_point != JXL_WHITE_POINT_D65 ||
        (!grey && e.primaries != JXL_PRIMARIES_SRGB))
        return false;
    return e.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// An ICC profile of a colour space libjxl describes by its code points.
// libjxl 0.7's own profiles of these carry tone curves off by several
// levels in the shadows, so the profile is made here. Empty for sRGB itself
// (nothing to convert) and for what has no such profile (PQ, HLG).
std::vector<uint8_t> encodedProfile(const JxlColorEncoding &e)
{
    std::vector<uint8_t> out;
    const bool grey = e.color_space == JXL_COLOR_SPACE_GRAY;
    if (!grey && e.color_space != JXL_COLOR_SPACE_RGB)
        return out;
    if (shownAsSrgb(e))
        return out;
    cmsFloat64Number params[5] = {};
    int type = 1;
    switch (e.transfer_function) {
    case JXL_TRANSFER_FUNCTION_SRGB:
        type = 4;
        params[0] = 2.4;
        params[1] = 1 / 1.055;
        params[2] = 0.055 / 1.055;
        params[3] = 1 / 12.92;
        params[4] = 0.04045;
        break;
    case JXL_TRANSFER_FUNCTION_709:
        type = 4;
        params[0] = 1 / 0.45;
        params[1] = 1 / 1.099;
        params[2] = 0.099 / 1.099;
        params[3] = 1 / 4.5;
        params[4] = 0.081;
        break;
    case JXL_TRANSFER_FUNCTION_LINEAR: params[0] = 1.0; break;
    case JXL_TRANSFER_FUNCTION_DCI: params[0] = 2.6; break;
    case JXL_TRANSFER_FUNCTION_GAMMA:
        // The encoding exponent: decoding raises to its inverse.
        if (!(e.gamma > 0.0 && e.gamma <= 1.0))
            return out;
        params[0] = 1.0 / e.gamma;
        break;
    default: return out;
    }
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    if (ctx == nullptr)
        return out;
    cmsToneCurve *curve = cmsBuildParametricToneCurve(ctx, type, params);
    const cmsCIExyY white = {e.white_point_xy[0], e.white_point_xy[1], 1.0};
    cmsHPROFILE p = nullptr;
    if (curve != nullptr && grey) {
        p = cmsCreateGrayProfileTHR(ctx, &white, curve);
    } else if (curve != nullptr) {
        const cmsCIExyYTRIPLE primaries = {{e.primaries_red_xy[0], e.primaries_red_xy[1], 1.0},
                                           {e.primaries_green_xy[0], e.primaries_green_xy[1], 1.0},
                                           {e.primaries_blue_xy[0], e.primaries_blue_xy[1], 1.0}};
        cmsToneCurve *curves[3] = {curve, curve, curve};
        p = cmsCreateRGBProfileTHR(ctx, &white, &primaries, curves);
    }
    cmsUInt32Number n = 0;
    if (p != nullptr && cmsSaveProfileToMem(p, nullptr, &n) && n > 0 && n <= kMaxIccProfileBytes) {
        out.resize(n);
        if (!cmsSaveProfileToMem(p, out.data(), &n))
            out.clear();
    }
    if (p != nullptr)
        cmsCloseProfile(p);
    if (curve != nullptr)
        cmsFreeToneCurve(curve);
    cmsDeleteContext(ctx);
    return out;
}

struct DecoderDeleter {
    void operator()(JxlDecoder *d) const { JxlDecoderDestroy(d); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderDeleter>;

// The bytes of one file, what the walk over its frames found, and a decoder
// positioned after the frame it delivered last.
class Decoder {
public:
    // Reads the file and walks its frame headers.
    Status open(Stream &in)
    {
        KEZ_TRY(readWhole(in, wholeFileCap(), bytes_));
        return scan();
    }

    const JxlBasicInfo &info() const { return info_; }
    int frames() const { return static_cast<int>(durations_.size()); }
    bool tooMany() const { return tooMany_; }
    uint32_t duration(int index) const { return durations_[static_cast<size_t>(index)]; }

    // Width and height of the pages, upright.
    int width() const
    {
        return static_cast<int>(info_.orientation >= JXL_ORIENT_TRANSPOSE ? info_.ysize : info_.xsize);
    }
    int height() const
    {
        return static_cast<int>(info_.orientation >= JXL_ORIENT_TRANSPOSE ? info_.xsize : info_.ysize);
    }

    // Bytes of the decoder's own planes, from the basic information.
    uint64_t decoderBytes() const
    {
        uint64_t pixels = 0, bytes = 0;
        const uint64_t planes = 3 + static_cast<uint64_t>(info_.num_extra_channels);
        const uint64_t pictures = info_.have_animation ? 6 : 2;
        if (!mulOk(info_.xsize, info_.ysize, pixels) || !mulOk(pixels, planes * 4 * pictures, bytes))
            return UINT64_MAX;
        return bytes;
    }

    // The ICC profile of the samples decode() delivered (empty when libjxl
    // gave none).
    const std::vector<uint8_t> &dataProfile() const { return icc_; }

    // Decodes page `index` into `data` (page layout, `bpp` 24, 32, 48 or 64).
    // `srgb`: XYB-coded pictures are decoded to sRGB rather than to the
    // colour space libjxl picks by itself.
    Status decode(int index, int bpp, uint8_t *data, size_t stride, int height, bool srgb)
    {
        if (!live_ || next_ != index || srgb != srgb_) {
            srgb_ = srgb;
            KEZ_TRY(start());
            JxlDecoderSkipFrames(live_.get(), static_cast<size_t>(index));
            next_ = index;
        }
        // Until this frame is delivered the decoder's position is unknown.
        const int want = next_;
        next_ = -1;
        JxlPixelFormat format{};
        format.num_channels = bpp == 32 || bpp == 64 ? 4 : 3;
        format.data_type = bpp >= 48 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
        format.endianness = JXL_LITTLE_ENDIAN;
        // Rows padded to 4 bytes are exactly the page's rows.
        format.align = 4;
        const size_t bytes = stride * static_cast<size_t>(height);
        for (;;) {
            const JxlDecoderStatus s = JxlDecoderProcessInput(live_.get());
            switch (s) {
            case JXL_DEC_FRAME: break;
            case JXL_DEC_COLOR_ENCODING: KEZ_TRY(colourEncoding()); break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                size_t need = 0;
                if (JxlDecoderImageOutBufferSize(live_.get(), &format, &need) != JXL_DEC_SUCCESS ||
                    need != bytes)
                    return Status::Corrupt;
                if (JxlDecoderSetImageOutBuffer(live_.get(), &format, data, bytes) != JXL_DEC_SUCCESS)
                    return Status::CodecError;
                break;
            }
            case JXL_DEC_FULL_IMAGE: next_ = want + 1; return Status::Ok;
            case JXL_DEC_NEED_MORE_INPUT: return Status::Truncated;
            case JXL_DEC_SUCCESS: return Status::NoSuchImage;
            default: return Status::Corrupt;
            }
        }
    }

private:
    // A decoder over the file's bytes. With `close`, the bytes are all there
    // is; without, a cut file ends in a request for more input.
    Status newDecoder(DecoderPtr &d, int events, bool close)
    {
        d.reset(JxlDecoderCreate(nullptr));
        if (!d)
            return Status::NoMemory;
        if (JxlDecoderSubscribeEvents(d.get(), events) != JXL_DEC_SUCCESS ||
            JxlDecoderSetUnpremultiplyAlpha(d.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
            JxlDecoderSetInput(d.get(), bytes_.data(), bytes_.size()) != JXL_DEC_SUCCESS)
            return Status::CodecError;
        if (close)
            JxlDecoderCloseInput(d.get());
        return Status::Ok;
    }

    // Walks the headers: basic information, then each displayed frame's
    // header. A frame counts once its data is complete (the next frame's
    // header or the end of the codestream follows it).
    Status scan()
    {
        DecoderPtr d;
        KEZ_TRY(newDecoder(d, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME, true));
        bool haveInfo = false, pending = false;
        uint32_t pendingDuration = 0;
        for (;;) {
            const JxlDecoderStatus s = JxlDecoderProcessInput(d.get());
            if (s == JXL_DEC_BASIC_INFO) {
                if (JxlDecoderGetBasicInfo(d.get(), &info_) != JXL_DEC_SUCCESS)
                    return Status::BadHeader;
                haveInfo = true;
                // Refuse what the limits forbid before any frame is touched.
                KEZ_TRY(checkSize(width(), height(), 24));
                if (decoderBytes() > maxPageBytes() + kDecoderSlack)
                    return Status::TooLarge;
            } else if (s == JXL_DEC_FRAME) {
                if (pending)
                    durations_.push_back(pendingDuration);
                if (frames() >= kMaxPages) {
                    tooMany_ = true;
                    return Status::Ok;
                }
                JxlFrameHeader fh{};
                if (JxlDecoderGetFrameHeader(d.get(), &fh) != JXL_DEC_SUCCESS)
                    return Status::Corrupt;
                pending = true;
                pendingDuration = fh.duration;
            } else if (s == JXL_DEC_SUCCESS) {
                if (pending)
                    durations_.push_back(pendingDuration);
                break;
            } else if (s == JXL_DEC_NEED_MORE_INPUT) {
                // A cut file: the frames complete before the cut remain.
                if (!haveInfo)
                    return Status::Truncated;
                break;
            } else {
                if (!haveInfo)
                    return Status::BadHeader;
                if (durations_.empty())
                    return Status::Corrupt;
                break;
            }
        }
        if (durations_.empty())
            return Status::Truncated;
        return Status::Ok;
    }

    // A decoder at the file's start, subscribed to the colour space and the
    // pixels.
    Status start()
    {
        live_.reset();
        icc_.clear();
        DecoderPtr d;
        KEZ_TRY(newDecoder(d, JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE, false));
        live_ = std::move(d);
        return Status::Ok;
    }

    // The colour space is known: sRGB asked for where libjxl can choose
    // (XYB-coded pictures), then the profile of the samples it will deliver
    // is kept.
    Status colourEncoding()
    {
        // A picture shown as sRGB is delivered in its own encoding, as
        // stored.
        JxlColorEncoding original{};
        const bool asSrgb =
            JxlDecoderGetColorAsEncodedProfile(live_.get(), nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                               &original) == JXL_DEC_SUCCESS &&
            shownAsSrgb(original);
        if (srgb_ && !info_.uses_original_profile && !asSrgb) {
            JxlColorEncoding enc{};
            enc.color_space = info_.num_color_channels == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
            enc.white_point = JXL_WHITE_POINT_D65;
            enc.primaries = JXL_PRIMARIES_SRGB;
            enc.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
            enc.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
            // Without it the samples are in libjxl's own choice, which the
            // profile below then describes.
            JxlDecoderSetPreferredColorProfile(live_.get(), &enc);
        }
        JxlColorEncoding data{};
        if (JxlDecoderGetColorAsEncodedProfile(live_.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &data) ==
            JXL_DEC_SUCCESS) {
            icc_ = encodedProfile(data);
            return Status::Ok;
        }
        size_t size = 0;
        if (JxlDecoderGetICCProfileSize(live_.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
                JXL_DEC_SUCCESS ||
            size == 0 || size > kMaxIccProfileBytes)
            return Status::Ok; // read as stored
        icc_.resize(size);
        if (JxlDecoderGetColorAsICCProfile(live_.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc_.data(),
                                           size) != JXL_DEC_SUCCESS)
            icc_.clear();
        return Status::Ok;
    }

    std::vector<uint8_t> bytes_;
    JxlBasicInfo info_{};
    std::vector<uint32_t> durations_;
    bool tooMany_ = false;
    DecoderPtr live_;
    int next_ = -1;    // page the live decoder delivers next
    bool srgb_ = true; // the live decoder was asked for sRGB
    std::vector<uint8_t> icc_;
};

Remembered<Decoder> gRemembered;

int pageBpp(const JxlBasicInfo &info, bool extBpp)
{
    const bool wide = extBpp && info.bits_per_sample > 8;
    return (info.alpha_bits > 0 ? 32 : 24) * (wide ? 2 : 1);
}

Status jxlCount(Stream &in, int &count)
{
    std::unique_ptr<Decoder> dec;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, dec, key));
    if (dec->tooMany())
        return Status::TooManyPages;
    count = dec->frames();
    gRemembered.keep(std::move(key), std::move(dec));
    return Status::Ok;
}

Status jxlHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    std::unique_ptr<Decoder> dec;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, dec, key));
    if (req.index >= dec->frames())
        return Status::NoSuchImage;
    JxlState st{};
    st.index = req.index;
    st.noIcc = req.options && req.options->has("no_icc");
    info.width = dec->width();
    info.height = dec->height();
    info.bpp = pageBpp(dec->info(), req.extBpp);
    st.wide = info.bpp >= 48;
    st.alpha = info.bpp == 32 || info.bpp == 64;
    KEZ_TRY(checkSize(info.width, info.height, info.bpp));
    info.setState(st);
    gRemembered.keep(std::move(key), std::move(dec));
    return Status::Ok;
}

Status jxlData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const JxlState st = info.getState<JxlState>();
    std::unique_ptr<Decoder> dec;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, dec, key));
    if (st.index < 0 || st.index >= dec->frames())
        return Status::NoSuchImage;
    if (dec->width() != info.width || dec->height() != info.height ||
        pageBpp(dec->info(), st.wide) != info.bpp)
        return Status::Corrupt;
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    KEZ_TRY(dec->decode(st.index, info.bpp, data, stride, info.height, st.noIcc == 0));
    // libjxl delivers R, G, B(, A), the top row first; the page wants B, G, R
    // and the bottom row first.
    const size_t channels = st.alpha ? 4 : 3, sample = st.wide ? 2 : 1;
    std::vector<uint8_t> tmp(stride);
    for (int y = 0; y < info.height; ++y) {
        uint8_t *row = data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < info.width; ++x) {
            uint8_t *p = row + static_cast<size_t>(x) * channels * sample;
            for (size_t b = 0; b < sample; ++b)
                std::swap(p[b], p[2 * sample + b]);
        }
    }
    for (int top = 0, bottom = info.height - 1; top < bottom; ++top, --bottom) {
        uint8_t *a = data + static_cast<size_t>(top) * stride,
                *b = data + static_cast<size_t>(bottom) * stride;
        std::memcpy(tmp.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, tmp.data(), stride);
    }
    if (!st.noIcc) {
        // Grey pictures are delivered as colour: a grey profile applies to
        // each channel.
        const std::vector<uint8_t> &icc = dec->dataProfile();
        const ColourTransform colours(icc.data(), icc.size(),
                                      PixelLayout::page(info.bpp, dec->info().num_color_channels == 1));
        colours.convertRows(data, stride, info.width, info.height);
    }
    gRemembered.keep(std::move(key), std::move(dec));
    return Status::Ok;
}

} // namespace

// A page's display time: the frame's duration in the animation's ticks; 0
// for a still picture.
Status jxlDelay(Stream &in, int index, int &milliseconds)
{
    std::unique_ptr<Decoder> dec;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, dec, key));
    if (index < 0 || index >= dec->frames())
        return Status::NoSuchImage;
    milliseconds = 0;
    const JxlBasicInfo &bi = dec->info();
    if (bi.have_animation && bi.animation.tps_numerator > 0 && dec->frames() > 1) {
        // 128 bits: ticks (32 bits) times 1000 times the denominator (32 bits).
        const unsigned __int128 ms =
            (static_cast<unsigned __int128>(dec->duration(index)) * 1000u * bi.animation.tps_denominator +
             bi.animation.tps_numerator / 2) /
            bi.animation.tps_numerator;
        milliseconds = static_cast<int>(ms > INT32_MAX ? INT32_MAX : static_cast<uint64_t>(ms));
        // Browsers show frames of 10 ms or less for 100 ms.
        if (milliseconds <= 10)
            milliseconds = 100;
    }
    gRemembered.keep(std::move(key), std::move(dec));
    return Status::Ok;
}

// Plays in all as the animation header says (0: for ever); -1 for a still.
Status jxlLoops(Stream &in, int &loops)
{
    std::unique_ptr<Decoder> dec;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, dec, key));
    loops = dec->info().have_animation
                ? static_cast<int>(std::min<uint32_t>(dec->info().animation.num_loops, INT32_MAX))
                : -1;
    gRemembered.keep(std::move(key), std::move(dec));
    return Status::Ok;
}

const Format kJxl = jxlFormat({jxlCount, jxlHeader, jxlData, nullptr, jxlDelay, jxlLoops});

} // namespace kez::formats
