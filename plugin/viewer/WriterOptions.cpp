/*
 * Looks up a file type's short name in a constant table and returns its option words as a string
 * the caller must not free.
 */
#include "viewer/WriterOptions.h"

#include <cstring>

namespace {

struct WriterOptions {
    const char* shortName;
    const char* words;
};

// One row per type whose writer takes options, as kez/README.md lists them.
constexpr WriterOptions kWriterOptions[] = {
    {"BMP", "rle"},
    {"GIF", "interlace  transcol=N"},
    {"TIF", "compression=none|lzw|deflate|packbits|jpeg|ccittfax4  quality=N"},
    {"PBM", "plain"},
    {"PGM", "plain"},
    {"PPM", "plain"},
    {"PNM", "plain"},
    {"PNG", "compression=0..9  interlace"},
    {"JPG", "quality=1..100  progressive"},
    {"TGA", "rle"},
    {"JP2", "rate=1..1000 | quality=10..100"},
    {"J2K", "rate=1..1000 | quality=10..100"},
    {"JBG", "binary"},
    {"WEBP", "quality=0..100  lossless  method=0..6"},
    {"AVIF", "quality=0..100  speed=0..10"},
};

} // namespace

const char* writerOptionWords(const char* shortName) {
    // strcmp must not be given null.
    if (!shortName)
        return nullptr;
    // The comparison is exact, case included: "PNG" finds its row, while "png" gives null, just as
    // a type without options does.
    for (const WriterOptions& row : kWriterOptions)
        if (std::strcmp(row.shortName, shortName) == 0)
            return row.words;
    return nullptr;
}
