// The operations every file format offers, and the records they exchange.
// Each format lives in one file under kez/formats/ and is listed once in the
// registration table (registry.cpp).
#pragma once

#include "caps.h"
#include "kez.h"
#include "options.h"
#include "status.h"
#include "stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kez {

// Size of the per-format plain state kept in the header's private area.
inline constexpr size_t kFormatStateSize = 1024;

// What one reader learnt from the header of one image. Everything here is
// plain data: it travels in KezHeader's private area between the calls.
struct ImageInfo {
    int width = 0;
    int height = 0;
    int bpp = 0;
    KezRgb palette[256] = {};
    std::array<uint8_t, kFormatStateSize> state{};

    template <class T> void setState(const T &value)
    {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= kFormatStateSize);
        std::memcpy(state.data(), &value, sizeof(T));
    }
    template <class T> T getState() const
    {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= kFormatStateSize);
        T value;
        std::memcpy(&value, state.data(), sizeof(T));
        return value;
    }
    void greyPalette(int levels);
};

struct ReadRequest {
    int index = 0;       // image of a multi-image file
    bool extBpp = false; // keep 16 bits per channel
    const Options *options = nullptr;
    // The caller's name of the file, for readers whose files differ by
    // extension only (may be null; never opened).
    const char *fileName = nullptr;
};

// One image to write, in the page layout (bottom row first).
struct WriteRequest {
    int width = 0;
    int height = 0;
    int bpp = 0;
    const KezRgb *palette = nullptr; // 256 entries, for bpp <= 8
    const uint8_t *data = nullptr;
    size_t stride = 0;
    const Options *options = nullptr;

    // Row y counted from the top of the picture.
    const uint8_t *topRow(int y) const { return data + static_cast<size_t>(height - 1 - y) * stride; }
};

// Bytes of a file's start that content recognition reads and hands to the
// recognisers.
inline constexpr size_t kPrefixSize = 128;

// How many leading bytes a format's recogniser looks at. It is made only by
// prefixNeed<N>(), which refuses at compile time a need beyond kPrefixSize:
// a recogniser that waits for more bytes than it is given would never
// accept a file.
class PrefixNeed {
public:
    constexpr size_t bytes() const { return bytes_; }

private:
    constexpr explicit PrefixNeed(size_t n) : bytes_(n) {}
    template <size_t N> friend constexpr PrefixNeed prefixNeed();
    size_t bytes_;
};

template <size_t N> constexpr PrefixNeed prefixNeed()
{
    static_assert(N >= 1 && N <= kPrefixSize, "a recogniser needs more bytes than kPrefixSize");
    return PrefixNeed(N);
}

struct Format {
    const char *shortName;
    const char *longName;
    const char *extensions; // upper case, blank-separated
    int flags;              // KEZ_FT_* bits
    // Recognises the format from the first bytes of a file: at most
    // `prefix.bytes()` of them, fewer when the file is short. Never allocates.
    bool (*recognise)(const uint8_t *prefix, size_t size);
    // Number of images in the file. Null: always 1.
    Status (*imageCount)(Stream &in, int &count);
    // Header (and palette) of image request.index. The stream is at offset 0.
    Status (*readHeader)(Stream &in, const ReadRequest &request, ImageInfo &info);
    // Pixels of the image described by `info` into `data` (page layout). The
    // stream is at offset 0.
    Status (*readData)(Stream &in, const ImageInfo &info, uint8_t *data);
    // Writes one image. Null: the format is read-only.
    Status (*write)(Stream &out, const WriteRequest &request);
    // Leading bytes the recogniser reads (see PrefixNeed). 64 was the whole
    // prefix before it grew, so a format that does not say sees what it
    // always saw.
    PrefixNeed prefix = prefixNeed<64>();
    // Display time of image `index` of an animation in milliseconds (0 for
    // a picture that is not part of one). Null: the format has no timing.
    Status (*frameDelay)(Stream &in, int index, int &milliseconds) = nullptr;
    // How often the animation is played in all: 0 forever, -1 when the file
    // does not say. Null: the format has no such count.
    Status (*loopCount)(Stream &in, int &loops) = nullptr;
};

// Row y counted from the top of the picture, in a page buffer.
inline uint8_t *topRow(uint8_t *data, size_t stride, int height, int y)
{
    return data + static_cast<size_t>(height - 1 - y) * stride;
}

// True when palette entries [0, count) are a grey ramp from black to white.
bool isGreyRamp(const KezRgb *palette, int count);
// Luminance of a palette entry (ITU-R BT.601 weights), 0..255.
uint8_t luminance(const KezRgb &c);
// 16-bit sample to 8 bits with rounding.
inline uint8_t to8(unsigned v)
{
    return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}

} // namespace kez
