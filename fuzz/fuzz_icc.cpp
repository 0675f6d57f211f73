// The colour-profile parser and transform alone (kez/src/colour_profile.*):
// the first byte of the input chooses the layouts of the rows, the rest is the
// ICC profile. Checks:
//  1. A transform that is not active changes nothing: convert leaves its
//     destination as it was.
//  2. An active one converts a row of every pixel value pattern without
//     touching a byte beyond it (the sanitizers watch the exact-size
//     buffers), the same way twice, and in place as it does out of place.
//  3. Alpha samples pass through unchanged.
#include "colour_profile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using kez::PixelLayout;

// Layouts a reader asks for, chosen by bits of the first byte.
void layouts(uint8_t choice, PixelLayout& in, PixelLayout& out) {
    static const PixelLayout::Model models[] = {PixelLayout::Model::Grey, PixelLayout::Model::Rgb,
                                                PixelLayout::Model::Cmyk, PixelLayout::Model::Rgb};
    in.model = models[choice & 3];
    in.bits = (choice & 4) ? 16 : 8;
    in.bgr = (choice & 8) != 0;
    in.alpha = in.model == PixelLayout::Model::Cmyk ? PixelLayout::Alpha::None
               : (choice & 16) ? ((choice & 32) ? PixelLayout::Alpha::First : PixelLayout::Alpha::Last)
                               : PixelLayout::Alpha::None;
    in.inkInverted = in.model == PixelLayout::Model::Cmyk && (choice & 32);
    in.greyAsColour = in.model == PixelLayout::Model::Rgb && (choice & 64);
    out = in;
    if (in.model == PixelLayout::Model::Cmyk) {
        // CMYK rows become the page's colour rows.
        out = PixelLayout::page(in.bits == 16 ? 48 : 24);
    }
}

int alphaAt(const PixelLayout& l) {
    if (l.alpha == PixelLayout::Alpha::None)
        return -1;
    return l.alpha == PixelLayout::Alpha::First ? 0 : l.colourSamples();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    PixelLayout in, out;
    layouts(data[0], in, out);
    // The profile in a buffer of exactly its size.
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> profile(new uint8_t[n ? n : 1]);
    std::memcpy(profile.get(), data + 1, n);
    const kez::ColourTransform t(n ? profile.get() : nullptr, n, in, out);

    const int width = 67;
    const size_t inBytes = static_cast<size_t>(width) * in.bytesPerPixel();
    const size_t outBytes = static_cast<size_t>(width) * out.bytesPerPixel();
    std::unique_ptr<uint8_t[]> src(new uint8_t[inBytes]);
    for (size_t i = 0; i < inBytes; ++i)
        src[i] = static_cast<uint8_t>(i * 37 + (i >> 3) * 11);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[outBytes]);
    std::memset(dst.get(), 0xa5, outBytes);
    t.convert(src.get(), dst.get(), width);
    if (!t.active()) {
        for (size_t i = 0; i < outBytes; ++i)
            if (dst[i] != 0xa5)
                std::abort(); // an inactive transform wrote
        return 0;
    }
    std::unique_ptr<uint8_t[]> again(new uint8_t[outBytes]);
    t.convert(src.get(), again.get(), width);
    if (std::memcmp(dst.get(), again.get(), outBytes) != 0)
        std::abort(); // the same row converted twice differs
    // Alpha samples are kept as stored.
    const int a = alphaAt(in);
    if (a >= 0 && in.bytesPerPixel() == out.bytesPerPixel()) {
        const int bytes = in.bits / 8;
        for (int x = 0; x < width; ++x)
            if (std::memcmp(src.get() + x * in.bytesPerPixel() + a * bytes,
                            dst.get() + x * out.bytesPerPixel() + alphaAt(out) * bytes, bytes) != 0)
                std::abort(); // alpha changed
    }
    // In place, where the pixel sizes agree, as out of place.
    if (in.bytesPerPixel() == out.bytesPerPixel()) {
        std::unique_ptr<uint8_t[]> row(new uint8_t[inBytes]);
        std::memcpy(row.get(), src.get(), inBytes);
        t.convert(row.get(), width);
        if (std::memcmp(row.get(), dst.get(), outBytes) != 0)
            std::abort(); // in place differs
    }
    return 0;
}
