/*
 * Drives libheif to turn a file in memory into a bottom-up page with blue first. The calls build
 * on each other: open() gets the context and the primary handle, decodeBytes() estimates the
 * memory, decode() makes an interleaved RGB image and toPage() converts its rows. The depth and
 * alpha found by open() choose the layout decode() asks for, and toPage() reads the samples by the
 * same two values.
 */
#include "heif_picture.h"

#include "caps.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kez::formats {
namespace {

// The subcode is looked at as well because libheif reports a size limit under several main codes.
// Codes without a case of their own become CodecError.
Status mapError(const heif_error &e)
{
    switch (e.code) {
    case heif_error_Ok: return Status::Ok;
    case heif_error_Memory_allocation_error:
        // libheif's own size limit (a side above 32768) is reported so.
        return e.subcode == heif_suberror_Security_limit_exceeded ? Status::TooLarge : Status::NoMemory;
    case heif_error_Unsupported_filetype: return Status::BadMagic;
    case heif_error_Unsupported_feature: return Status::Unsupported;
    case heif_error_Decoder_plugin_error: return Status::Corrupt;
    case heif_error_Invalid_input:
        if (e.subcode == heif_suberror_End_of_data)
            return Status::Truncated;
        if (e.subcode == heif_suberror_Security_limit_exceeded)
            return Status::TooLarge;
        return Status::BadHeader;
    default:
        return e.subcode == heif_suberror_Security_limit_exceeded ? Status::TooLarge : Status::CodecError;
    }
}

// libheif's plug-in registry, set up once for the process (the module stays
// loaded for its life).
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { (void)heif_init(nullptr); });
}

// Largest width or height handed to libheif (its own default).
constexpr int kMaxSide = 32768;

} // namespace

// Releases in the reverse order of creation. Null members are skipped, so an open() that stopped
// halfway is cleaned up here too.
HeifPicture::~HeifPicture()
{
    if (image_ != nullptr)
        heif_image_release(image_);
    if (handle_ != nullptr)
        heif_image_handle_release(handle_);
    if (ctx_ != nullptr)
        heif_context_free(ctx_);
}

// Call it once per object: ctx_ and handle_ are assigned without releasing earlier values.
Status HeifPicture::open(const uint8_t *file, size_t size)
{
    initialiseOnce();
    ctx_ = heif_context_alloc();
    if (ctx_ == nullptr)
        return Status::NoMemory;
    heif_context_set_maximum_image_size_limit(ctx_, kMaxSide);
    // Tiles are decoded on the calling thread, as every other reader does.
    heif_context_set_max_decoding_threads(ctx_, 0);
    KEZ_TRY(mapError(heif_context_read_from_memory_without_copy(ctx_, file, size, nullptr)));
    KEZ_TRY(mapError(heif_context_get_primary_image_handle(ctx_, &handle_)));
    // A negative value means libheif cannot tell the depth; the picture is then treated as 8-bit.
    const int luma = heif_image_handle_get_luma_bits_per_pixel(handle_);
    if (luma < 0)
        bits_ = 8;
    else if (luma < 8 || luma > 16)
        return Status::Unsupported;
    else
        bits_ = luma;
    alpha_ = heif_image_handle_has_alpha_channel(handle_) != 0;
    if (heif_image_handle_get_width(handle_) <= 0 || heif_image_handle_get_height(handle_) <= 0)
        return Status::BadHeader;
    return Status::Ok;
}

uint64_t HeifPicture::decodeBytes() const
{
    uint64_t pixels = 0, bytes = 0;
    if (handle_ == nullptr || !mulOk(static_cast<uint64_t>(heif_image_handle_get_width(handle_)),
                                     static_cast<uint64_t>(heif_image_handle_get_height(handle_)), pixels))
        return UINT64_MAX;
    // Four coded planes at most, four interleaved samples, and a copy of
    // the interleaved picture for a rotation.
    const uint64_t sample = bits_ > 8 ? 2 : 1;
    // 12 samples per pixel: 4000 x 3000 at 8 bits gives 144,000,000 bytes, and deeper pictures
    // twice that. An overflow yields UINT64_MAX, which fails the caller's limit.
    if (!mulOk(pixels, 12 * sample, bytes))
        return UINT64_MAX;
    return bytes;
}

Status HeifPicture::decode(bool transforms)
{
    // An earlier image is dropped first, so that HeifFile::open() can decode a second time without
    // the transformations.
    if (image_ != nullptr) {
        heif_image_release(image_);
        image_ = nullptr;
    }
    const bool wide = bits_ > 8;
    const heif_chroma chroma =
        wide ? (alpha_ ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha_ ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_decoding_options *options = heif_decoding_options_alloc();
    if (options == nullptr)
        return Status::NoMemory;
    options->ignore_transformations = transforms ? 0 : 1;
    const heif_error e = heif_decode_image(handle_, &image_, heif_colorspace_RGB, chroma, options);
    heif_decoding_options_free(options);
    if (e.code != heif_error_Ok) {
        if (image_ != nullptr) {
            heif_image_release(image_);
            image_ = nullptr;
        }
        // open() has already accepted the header, so invalid input met at this point is reported
        // as damaged data.
        const Status s = mapError(e);
        return s == Status::BadHeader ? Status::Corrupt : s;
    }
    // Alpha the file declares premultiplied, unless libheif undid it.
    premultiplied_ = alpha_ && heif_image_is_premultiplied_alpha(image_) != 0;
    width_ = heif_image_get_width(image_, heif_channel_interleaved);
    height_ = heif_image_get_height(image_, heif_channel_interleaved);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image_, heif_channel_interleaved, &stride);
    const int channels = alpha_ ? 4 : 3;
    // toPage() reads rows without checks of its own and relies on this one: 100 pixels of 16-bit
    // RGBA need a stride of at least 800 bytes.
    if (plane == nullptr || width_ <= 0 || height_ <= 0 ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width_) * channels * (wide ? 2 : 1)) {
        heif_image_release(image_);
        image_ = nullptr;
        return Status::Corrupt;
    }
    return Status::Ok;
}

// Needs a successful decode(), and a stride that holds a full row of the page.
void HeifPicture::toPage(uint8_t *data, size_t stride, int bpp) const
{
    int srcStride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image_, heif_channel_interleaved, &srcStride);
    const bool wideIn = bits_ > 8, wideOut = bpp >= 48;
    const int channels = alpha_ ? 4 : 3;
    const bool alphaOut = bpp == 32 || bpp == 64;
    const uint32_t maxIn = wideIn ? (1u << bits_) - 1 : 255;
    for (int y = 0; y < height_; ++y) {
        const uint8_t *src = plane + static_cast<size_t>(y) * static_cast<size_t>(srcStride);
        uint8_t *dst = data + static_cast<size_t>(height_ - 1 - y) * stride;
        // Clears the padding after the last pixel, which the loop below does not write.
        std::memset(dst, 0, stride);
        for (int x = 0; x < width_; ++x) {
            // R, G, B(, A) scaled to 16 bits.
            uint32_t v[4] = {0, 0, 0, 65535};
            for (int c = 0; c < channels; ++c) {
                const size_t at = static_cast<size_t>(x) * channels + c;
                // The clamp keeps stray high bits from pushing the scaled value above 65535. At 10
                // bits maxIn is 1023, and sample 512 becomes 32800. The largest product still fits
                // 32 bits.
                const uint32_t s =
                    wideIn ? std::min<uint32_t>(src[2 * at] | (src[2 * at + 1] << 8), maxIn) : src[at];
                v[c] = (s * 65535u + maxIn / 2) / maxIn;
            }
            // Undoes premultiplication: colour 16384 at alpha 32768 becomes 32768. Alpha 0 would
            // divide by zero, and full alpha changes nothing. The minimum catches a colour larger
            // than its alpha.
            if (premultiplied_ && v[3] > 0 && v[3] < 65535)
                for (int c = 0; c < 3; ++c)
                    v[c] = std::min<uint32_t>(65535, (v[c] * 65535u + v[3] / 2) / v[3]);
            const uint32_t out[4] = {v[2], v[1], v[0], v[3]};
            const int n = alphaOut ? 4 : 3;
            for (int c = 0; c < n; ++c) {
                if (wideOut) {
                    dst[(static_cast<size_t>(x) * n + c) * 2] = static_cast<uint8_t>(out[c]);
                    dst[(static_cast<size_t>(x) * n + c) * 2 + 1] = static_cast<uint8_t>(out[c] >> 8);
                } else {
                    // Rounds back to 8 bits; an 8-bit sample such as 200 went up to 51400 and
                    // returns as 200.
                    dst[static_cast<size_t>(x) * n + c] =
                        static_cast<uint8_t>((out[c] * 255u + 32767u) / 65535u);
                }
            }
        }
    }
}

} // namespace kez::formats
