// Helpers of the image library tests: decoding through the public entries,
// pixels in a common form, running the independent tools that make and
// decode fixtures.
#pragma once

#include "kez.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kezt {

// One decoded image as the library delivers it.
struct Decoded {
    int rc = -1;     // first non-zero result, 0 when everything worked
    int step = 0;    // 1 open, 2 header, 3 palette, 4 data
    int type = -1;   // the type read (the recognised one for type -1)
    KezHeader header{};
    KezRgb palette[256]{};
    std::vector<uint8_t> pixels;
    int width() const { return header.width; }
    int height() const { return header.height; }
    int bpp() const { return header.bpp; }
};

size_t strideOf(int width, int bpp);

// Opens, reads header, palette and pixels. type -1 recognises the format.
Decoded decodeFile(const std::string &path, const std::string &options = "", int type = -1);
// Same on an already open handle; `name` is the file name handed to the
// library.
Decoded decodeHandle(int handle, const std::string &options = "", int type = -1, const std::string &name = "test");

// Pixels as 16-bit RGBA (8-bit values scaled by 257), top row first. Alpha is
// 65535 for images without alpha.
std::vector<uint16_t> toRgba16(const Decoded &d);

// A reference decode by an independent tool: 16-bit RGBA, top row first.
struct Reference {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<uint16_t> rgba;
};
// ImageMagick's decode of image `index` of `path`.
// With autoOrient, the picture as displayed (TIFF/JPEG orientation applied).
Reference magickDecode(const std::string &path, int index = 0, bool autoOrient = false);
// ImageMagick's frame `index` of an animation as shown (`-coalesce`): every
// frame at the screen's size, drawn over the earlier ones.
Reference magickCoalesced(const std::string &path, int index);

// A Netpbm file (P1..P7, any maxval up to 65535) as written by a reference
// decoder: 16-bit RGBA, top row first; `alpha` tells whether the file had an
// alpha channel (PAM with a *_ALPHA tuple type).
Reference readPnm(const std::string &path, bool *alpha = nullptr);

// Largest channel difference between two RGBA16 images (alpha optional);
// -1 when the sizes differ.
long maxDiff(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b, bool alpha = true);
double meanDiff(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b);

// Runs a shell command; true on exit status 0.
bool run(const std::string &command);
// True when `tool` is on the PATH.
bool haveTool(const std::string &tool);

// A fresh directory for one test.
std::string scratchDir();

std::vector<uint8_t> readAll(const std::string &path);
void writeAll(const std::string &path, const std::vector<uint8_t> &bytes);

// Deterministic pseudo-random bytes.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9e3779b97f4a7c15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
};

int typeOf(const char *shortName);

// Zeroes row padding and the unused bits of each row's last byte, as the
// library delivers them.
void clearPadding(std::vector<uint8_t> &px, int width, int height, int bpp);

} // namespace kezt

#define KEZT_NEED_TOOL(tool)                                                                       \
    do {                                                                                           \
        if (!::kezt::haveTool(tool))                                                               \
            GTEST_SKIP() << "tool " << (tool) << " is not installed (scripts/packages/kez.txt)";   \
    } while (0)
