// The one owner of OpenJPEG for the JPEG 2000 formats (JP2, J2K, JPT): codec
// and stream handles, message handlers that never print, limits checked after
// the header and before decoding.
#pragma once

#include "format.h"

#include <cstdint>
#include <vector>

namespace kez::formats::jpeg2000 {

enum class Codec : uint8_t { J2k, Jp2 };

// Plain description of a decoded picture, kept in the header's private area.
struct J2kState {
    int32_t width; // at the chosen resolution
    int32_t height;
    uint8_t codec;  // Codec
    uint8_t reduce; // resolution levels dropped to fit the limits
    uint8_t extBpp;
    uint8_t layout; // Layout
};

// How components become page pixels.
enum Layout : uint8_t { kGrey, kGreyAlpha, kRgb, kRgba, kYcc, kCmyk };

// Source of codestream bytes: the file through the library's I/O, or memory.
struct Source {
    Stream *stream = nullptr; // when reading a file
    const std::vector<uint8_t> *memory = nullptr;
};

// Reads the header, chooses the resolution and fills info (size, depth,
// palette) and the state. `strict`: a truncated codestream is an error.
Status readHeader(const Source &src, Codec codec, bool extBpp, bool strict, ImageInfo &info);
// Decodes the picture described by the state into the page.
Status readData(const Source &src, bool strict, const ImageInfo &info, uint8_t *data);
// Threads a decode may use: 0 (the default) for the machine's cores, else at
// most `threads`. Fewer are used where the memory budget leaves no room for
// more; the pixels are the same for any number. For tests and benchmarks.
void setDecodeThreads(int threads);
// Writes a page as JP2 or J2K. Options: rate=N (compression ratio), quality=N
// (target PSNR in dB); neither: lossless.
Status write(Stream &out, Codec codec, const WriteRequest &req);

} // namespace kez::formats::jpeg2000
