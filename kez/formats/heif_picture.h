// The primary picture of a HEIF file (HEIC, or an AVIF file libavif
// refuses) decoded by libheif: one owner of libheif's context, image handle
// and decoded image. Read only.
#pragma once

#include "status.h"

#include <cstddef>
#include <cstdint>

struct heif_context;
struct heif_image_handle;
struct heif_image;

namespace kez::formats {

class HeifPicture {
public:
    HeifPicture() = default;
    ~HeifPicture();
    HeifPicture(const HeifPicture &) = delete;
    HeifPicture &operator=(const HeifPicture &) = delete;

    // Parses the file's boxes and finds the primary picture. The bytes stay
    // the caller's and must outlive this object. Nothing is decoded.
    Status open(const uint8_t *file, size_t size);

    // From the picture's header: bits per sample (8..16) and alpha.
    int bits() const { return bits_; }
    bool alpha() const { return alpha_; }
    // Bytes libheif and its decoders need for the picture, estimated from
    // the declared size: the coded planes, the RGB picture and a turned copy.
    uint64_t decodeBytes() const;

    // Decodes the picture. With `transforms`, libheif applies the file's
    // clean aperture, rotation and mirror (in the order MIAF gives); without,
    // the picture is as coded.
    Status decode(bool transforms);
    bool decoded() const { return image_ != nullptr; }
    // Size of the decoded picture: the coded one, whatever the ispe box says.
    int width() const { return width_; }
    int height() const { return height_; }

    // The decoded picture as a page of depth `bpp` (24, 32, 48 or 64; rows
    // of `stride` bytes, bottom row first, blue first, 16-bit samples
    // little-endian and scaled to the full range). Alpha is straight.
    void toPage(uint8_t *data, size_t stride, int bpp) const;

private:
    heif_context *ctx_ = nullptr;
    heif_image_handle *handle_ = nullptr;
    heif_image *image_ = nullptr;
    int bits_ = 8;
    bool alpha_ = false;
    bool premultiplied_ = false;
    int width_ = 0, height_ = 0;
};

} // namespace kez::formats
