#include "registry.h"

#include "formats.h"

#ifdef KEZ_CODEC_MODULES
#include "codec_module.h"
#endif

#include <algorithm>

namespace kez {
namespace {

#ifndef KEZ_WITH_JBIG
Status jbgAbsent(Stream &, const ReadRequest &, ImageInfo &)
{
    return Status::Unsupported;
}
Status jbgAbsentData(Stream &, const ImageInfo &, uint8_t *)
{
    return Status::Unsupported;
}
// clang-format off
const Format kJbgAbsent = {"JBG", "JBIG Bi-level Image", "JBG JBIG BIE", 0, nullptr, nullptr,
                           jbgAbsent, jbgAbsentData, nullptr};
// clang-format on
#endif

#ifdef KEZ_CODEC_MODULES
// kez.so: the codecs with the heaviest libraries are modules beside it,
// loaded when a file first needs them.
// Each module sees only content of its type (for camera raw files, also
// those the name says are raw: most are TIFF inside, some have no signature).
bool rawModuleRecognise(const uint8_t *p, size_t n)
{
    const bool tiff = n >= 4 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                                 (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
    return tiff || formats::rawRecognise(p, n);
}
constinit codec::Module gAvifModule("kez_avif.so", "AVIF", formats::avifRecognise);
constinit codec::Module gJxlModule("kez_jxl.so", "JXL", formats::jxlRecognise);
constinit codec::Module gRawModule("kez_raw.so", "RAW", rawModuleRecognise,
                                   formats::rawFormat({}).extensions);
constexpr Format kAvif = formats::avifFormat(codec::forwarding<gAvifModule>());
constexpr Format kJxl = formats::jxlFormat(codec::forwarding<gJxlModule>());
constexpr Format kRaw = formats::rawFormat(codec::forwarding<gRawModule>());
#else
constexpr const Format &kAvif = formats::kAvif;
constexpr const Format &kJxl = formats::kJxl;
constexpr const Format &kRaw = formats::kRaw;
#endif

using Recogniser = decltype(Format::recognise);

// What a format's recogniser checks. Content recognition tries every
// signature first, in index order, and only then the guesses (recognisers
// that judge the plausibility of header fields), again in index order: a file
// with a signature is never taken by a format whose checks its first bytes
// happen to pass.
enum class Probe : uint8_t { Signature, Guess };

// A row of the registration table: a format, what its recogniser checks, and
// an optional guess for a variant of the format without its signature.
struct Row {
    // Not explicit, so that a row naming only its format is a signature.
    constexpr Row(const Format *f, Probe own = Probe::Signature, Recogniser extraGuess = nullptr)
        : format(f), probe(own), guess(extraGuess)
    {
    }
    const Format *format;
    Probe probe;
    Recogniser guess;
};

// The registration table. Its order is the public file type index order and
// is documented in kez/README.md: append new formats, never reorder. A format
// without a signature is marked Probe::Guess.
constexpr Row kFormats[] = {
    {&formats::kBmp, Probe::Signature, formats::recogniseHeaderlessDib}, // 0
    &formats::kGif,                                                      // 1
    &formats::kTiff,                                                     // 2
    &formats::kPbm,                                                      // 3
    &formats::kPgm,                                                      // 4
    &formats::kPpm,                                                      // 5
    &formats::kPnm,                                                      // 6
    &formats::kPng,                                                      // 7
    &formats::kJpeg,                                                     // 8
    {&formats::kTga, Probe::Guess},                                      // 9
    {&formats::kPcx, Probe::Guess},                                      // 10
    {&formats::kXbm, Probe::Guess},                                      // 11
    &formats::kXpm,                                                      // 12
    &formats::kIff,                                                      // 13
    {&formats::kGem, Probe::Guess},                                      // 14
    {&formats::kSpr, Probe::Guess},                                      // 15
    &formats::kKps,                                                      // 16
    &formats::kVid,                                                      // 17
    &formats::kPse,                                                      // 18
    &formats::kJp2,                                                      // 19
    &formats::kJ2k,                                                      // 20
    &kRaw,                                                               // 21
    &formats::kJpt,                                                      // 22
#ifdef KEZ_WITH_JBIG
    {&formats::kJbg, Probe::Guess}, // 23
#else
    // Without jbigkit the index stays taken, so that the types after it
    // keep theirs: the type is named but neither read nor written.
    &kJbgAbsent, // 23
#endif
    &formats::kWebp, // 24
    &kAvif,          // 25
    &kJxl,           // 26
};

constexpr int kCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

// Each recogniser sees only the bytes its format says it needs, so that a
// recogniser that reads further than it states fails its own tests.
bool accepts(const Format *format, Recogniser recognise, const uint8_t *prefix, size_t size)
{
    return recognise != nullptr && recognise(prefix, std::min(size, format->prefix.bytes()));
}

} // namespace

int formatCount()
{
    return kCount;
}

const Format *formatAt(int type)
{
    return type >= 0 && type < kCount ? kFormats[type].format : nullptr;
}

int recogniseFormat(const uint8_t *prefix, size_t size)
{
    for (int i = 0; i < kCount; ++i) {
        const Row &row = kFormats[i];
        if (row.probe == Probe::Signature && accepts(row.format, row.format->recognise, prefix, size))
            return i;
    }
    for (int i = 0; i < kCount; ++i) {
        const Row &row = kFormats[i];
        if ((row.probe == Probe::Guess && accepts(row.format, row.format->recognise, prefix, size)) ||
            accepts(row.format, row.guess, prefix, size))
            return i;
    }
    return -1;
}

} // namespace kez
