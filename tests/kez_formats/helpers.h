// Shared helpers of the format tests: decoding through the public entries,
// pixels as top-down RGBA, netpbm files, external tools, hostile variants.
#pragma once

#include "kez.h"

#include <cstdint>
#include <string>
#include <ostream>
#include <vector>

namespace kt {

using Bytes = std::vector<uint8_t>;

// A picture as top-down RGBA bytes.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px; // width * height * 4
    bool operator==(const Rgba &o) const = default;
};

// One decoded image as the library delivers it.
struct Decoded {
    int rc = -1;      // first failing entry's code, 0 on success
    KezHeader header{};
    KezRgb palette[256] = {};
    Bytes data;
    Rgba rgba() const; // page converted to top-down RGBA
};

// Directory for the files a test makes (created on demand).
std::string workDir();
std::string path(const std::string &name);

Bytes readFile(const std::string &file);
void writeFile(const std::string &file, const Bytes &bytes);

// Index of the file type whose short name is `name`; -1 when absent.
int typeIndex(const char *name);

// Decodes `file` as `type` with `options`; type -1 (by content) reads the
// header only.
Decoded decode(const std::string &file, int type, const char *options = nullptr);
// Decodes bytes held in memory (written to a scratch file first).
Decoded decodeBytes(const Bytes &bytes, int type, const char *options = nullptr);
int imageCount(const std::string &file, int type, int &count);

// Writes a page through Kez_write; returns its code.
int encode(const std::string &file, int type, int width, int height, int bpp, const KezRgb *palette,
           const Bytes &data, const char *options = nullptr);

// Reads a PBM/PGM/PPM (raw) or PAM file into RGBA.
Rgba readNetpbm(const std::string &file);
// Writes RGBA as a raw PPM (alpha dropped) or as a PAM with alpha.
void writePpm(const std::string &file, const Rgba &img);
void writePam(const std::string &file, const Rgba &img);

// Runs a shell command; true when it exits with 0. Output goes to a log.
bool run(const std::string &command);
// True when the program is on the PATH.
bool haveTool(const char *program);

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

} // namespace kt

namespace kt {
// Short form for failure messages: size and the first pixels.
void PrintTo(const Rgba &img, std::ostream *os);
} // namespace kt
