// Helpers of the image library tests (tests/kez and tests/kez/formats):
// decoding and writing through the public entries, pixels in a common form,
// scratch files, running the independent tools that make and decode
// fixtures, and hand-built fixtures of the rarer formats.
#pragma once

#include "kez.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kezt {

using Bytes = std::vector<uint8_t>;

// A picture as top-down RGBA bytes.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px; // width * height * 4
    bool operator==(const Rgba &o) const = default;
};
// Short form for failure messages: size and the first pixels.
void PrintTo(const Rgba &img, std::ostream *os);

// One decoded image as the library delivers it.
struct Decoded {
    int rc = -1;   // first non-zero result, 0 when everything worked
    int step = 0;  // 1 open, 2 header, 3 palette, 4 data
    int type = -1; // the type read (the recognised one for type -1)
    KezHeader header{};
    KezRgb palette[256]{};
    Bytes pixels;
    int width() const { return header.width; }
    int height() const { return header.height; }
    int bpp() const { return header.bpp; }
    Rgba rgba() const; // the page as top-down RGBA, 16-bit samples cut to their high byte
};

size_t strideOf(int width, int bpp);

// Options for the library: none (null or empty) or a text.
struct Options {
    std::string text;
    Options(const char *s = nullptr) : text(s ? s : "") {}
    Options(std::string s) : text(std::move(s)) {}
};

// Opens, reads header, palette and pixels. type -1 recognises the format.
Decoded decodeFile(const std::string &path, const Options &options = {}, int type = -1);
// Same on an already open handle; `name` is the file name handed to the
// library.
Decoded decodeHandle(int handle, const Options &options = {}, int type = -1,
                     const std::string &name = "test");
// Same for bytes held in memory (written to a scratch file first).
Decoded decodeBytes(const Bytes &bytes, const Options &options = {}, int type = -1);
// The number of images of the file read as `type`; returns the code.
int imageCount(const std::string &file, int type, int &count);
// Writes a page through Kez_write; returns its code.
int encode(const std::string &file, int type, int width, int height, int bpp, const KezRgb *palette,
           const Bytes &data, const Options &options = {});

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
// A reference as top-down RGBA bytes, each sample rounded to 8 bits.
Rgba rgba8(const Reference &r);
// Writes RGBA as a raw PPM (alpha dropped) or as a PAM with alpha.
void writePpm(const std::string &file, const Rgba &img);
void writePam(const std::string &file, const Rgba &img);

// Largest channel difference between two RGBA16 images (alpha optional);
// -1 when the sizes differ.
long maxDiff(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b, bool alpha = true);
double meanDiff(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b);

// Runs a shell command; true on exit status 0. Its output is dropped, its
// errors go to tools.log in the test's scratch directory.
bool run(const std::string &command);
// True when `tool` is on the PATH.
bool haveTool(const std::string &tool);

// The directory of the running test, emptied when a test program first
// hands it out; scratchFile names a file in it.
std::string scratchDir();
std::string scratchFile(const std::string &name);

Bytes readAll(const std::string &path);
void writeAll(const std::string &path, const Bytes &bytes);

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

// Index of the file type whose short name is `shortName`; -1 when absent.
int typeOf(const char *shortName);

// Zeroes row padding and the unused bits of each row's last byte, as the
// library delivers them.
void clearPadding(std::vector<uint8_t> &px, int width, int height, int bpp);
// A page's pixels from `seed`: noise, or smooth triangle waves (without
// jumps from 255 to 0) for lossy writers; padding cleared.
std::vector<uint8_t> picture(int width, int height, int bpp, bool smooth, uint64_t seed);

// ---- Fixtures of the format tests (fixtures.cpp) ----

// Deterministic test pictures.
Rgba noisePicture(int width, int height, unsigned seed, int colours = 0, bool alpha = false);

// Decodes every prefix (stepped) and a few corrupted copies of `good`; each
// must end with a code or a success, never a crash (the sanitizers watch).
// Returns the number of prefixes shorter than `refuseBelow` that were
// accepted (a reader must refuse them: they lack needed bytes).
int hostileRounds(const Bytes &good, int type, size_t refuseBelow, const char *options = nullptr);

// Page bytes for a picture that has at most 256 colours, as indices, with its
// palette; bpp 1, 4 or 8.
Bytes pageFromIndexed(const Rgba &img, int bpp, KezRgb *palette);
// Page bytes for 24 or 32 bits.
Bytes pageFromRgba(const Rgba &img, int bpp);

// A small linear DNG written with libtiff (8-bit RGB preview of 16 x 12 pixels
// in IFD 0, raw picture in its SubIFD) with the given orientation tag.
bool writeDng(const std::string &file, int w, int h, int orientation);

// A JPT-stream carrying a J2K codestream: one main-header message and one
// message per tile bin; `shuffled` sends each tile bin in two pieces, the
// second first.
Bytes makeJpt(const Bytes &codestream, bool shuffled);

} // namespace kezt

#define KEZT_NEED_TOOL(tool)                                                                                 \
    do {                                                                                                     \
        if (!::kezt::haveTool(tool))                                                                         \
            GTEST_SKIP() << "tool " << (tool) << " is not installed (scripts/packages/kez.txt)";             \
    } while (0)
