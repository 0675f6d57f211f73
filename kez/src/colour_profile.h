// Conversion of decoded pixels from an embedded ICC profile to sRGB through
// LittleCMS 2, perceptual intent. A reader builds one ColourTransform per
// page from the profile's bytes and the layout of its rows, then converts
// every row; a profile that is missing, damaged, too large, of another colour
// model than the rows, or equivalent to sRGB gives a transform that does
// nothing, so the picture is read as stored and never refused for it.
//
// Each transform has its own LittleCMS context with its own allocator and
// memory budget: transforms on different threads share nothing.
#pragma once

#include "kez.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kez {

// Largest profile the library uses; larger ones are ignored (read as stored).
inline constexpr size_t kMaxIccProfileBytes = 4u << 20;

// How the samples of one pixel are stored in a row.
struct PixelLayout {
    enum class Model : uint8_t { Grey, Rgb, Cmyk };
    enum class Alpha : uint8_t { None, Last, First };

    Model model = Model::Rgb;
    uint8_t bits = 8;          // 8 or 16 (16: little-endian, as in the page)
    bool bgr = false;          // colour samples blue first (the page order)
    Alpha alpha = Alpha::None; // one alpha sample after or before the colour
    bool inkInverted = false;  // CMYK: 0 is full ink (Adobe JPEG files)
    bool greyAsColour = false; // Rgb samples that hold grey (R = G = B): a grey profile applies to each

    int colourSamples() const { return model == Model::Grey ? 1 : model == Model::Rgb ? 3 : 4; }
    int bytesPerPixel() const { return (colourSamples() + (alpha == Alpha::None ? 0 : 1)) * bits / 8; }

    // Layout of the delivered page depths: 8 (grey with a grey palette), 24,
    // 32, 48, 64 (blue first, alpha last). `greySource`: the colour samples
    // of a 24..64-bit page are grey expanded to colour.
    static PixelLayout page(int bpp, bool greySource = false);
    // KezRgb palette entries (red, green, blue).
    static PixelLayout palette() { return {}; }
};

class ColourTransform {
public:
    // No conversion.
    ColourTransform();
    // Conversion of rows stored as `in` from `profile` (the ICC bytes; read
    // during the call only, may be null) to sRGB stored as `out`. `out` is an
    // Rgb layout, or Grey for grey rows (converted to a grey of sRGB's tone
    // curve). Never fails: without a usable profile active() is false.
    ColourTransform(const uint8_t *profile, size_t size, const PixelLayout &in, const PixelLayout &out);
    // Same layout in and out: rows converted in place.
    ColourTransform(const uint8_t *profile, size_t size, const PixelLayout &layout)
        : ColourTransform(profile, size, layout, layout)
    {
    }
    ~ColourTransform();
    ColourTransform(ColourTransform &&) noexcept;
    ColourTransform &operator=(ColourTransform &&) noexcept;
    ColourTransform(const ColourTransform &) = delete;
    ColourTransform &operator=(const ColourTransform &) = delete;

    // True when rows are changed by convert.
    bool active() const { return impl_ != nullptr; }

    // Converts `width` pixels of `src` (in layout) to `dst` (out layout).
    // src == dst is allowed when both layouts have the same pixel size. When
    // not active, copies nothing: the caller keeps its own stored values.
    void convert(const uint8_t *src, uint8_t *dst, int width) const;
    void convert(uint8_t *row, int width) const { convert(row, row, width); }
    // Every row of a page buffer (rows of `stride` bytes), in place.
    void convertRows(uint8_t *data, size_t stride, int width, int height) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A colour space given by numbers rather than by a profile, as PNG's cHRM,
// gAMA and cICP chunks give it: white point and primaries as CIE xy, and the
// tone curve that turns stored values into linear light, as a LittleCMS
// parametric curve (type 1: y = x^g; type 4: y = (ax + b)^g above d, cx
// below; parameters in LittleCMS's order g, a, b, c, d).
struct ColourSpaceNumbers {
    double white[2] = {0.3127, 0.3290};
    double red[2] = {0.64, 0.33};
    double green[2] = {0.30, 0.60};
    double blue[2] = {0.15, 0.06};
    int curveType = 1;
    double curve[5] = {1.0, 0, 0, 0, 0};
};

// The ICC profile of `numbers` (an RGB profile, or a grey one of the white
// point and curve when `grey`), made with LittleCMS, which adapts the white
// point to the profile's D50 by Bradford. Empty when the numbers give no
// profile (degenerate primaries, a bad curve).
std::vector<uint8_t> profileFromNumbers(const ColourSpaceNumbers &numbers, bool grey);

} // namespace kez
