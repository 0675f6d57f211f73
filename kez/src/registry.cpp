#include "registry.h"

#include "formats.h"

#include <algorithm>

namespace kez {
namespace {

#ifndef KEZ_WITH_JBIG
Status jbgAbsent(Stream &, const ReadRequest &, ImageInfo &) { return Status::Unsupported; }
Status jbgAbsentData(Stream &, const ImageInfo &, uint8_t *) { return Status::Unsupported; }
const Format kJbgAbsent = {"JBG", "JBIG Bi-level Image", "JBG JBIG BIE", 0, nullptr, nullptr,
                           jbgAbsent, jbgAbsentData, nullptr};
#endif

// The registration table. Its order is the public file type index order and
// is documented in kez/README.md: append new formats, never reorder.
const Format *const kFormats[] = {
    &formats::kBmp,  // 0
    &formats::kGif,  // 1
    &formats::kTiff, // 2
    &formats::kPbm,  // 3
    &formats::kPgm,  // 4
    &formats::kPpm,  // 5
    &formats::kPnm,  // 6
    &formats::kPng,  // 7
    &formats::kJpeg, // 8
    &formats::kTga,  // 9
    &formats::kPcx,  // 10
    &formats::kXbm,  // 11
    &formats::kXpm,  // 12
    &formats::kIff,  // 13
    &formats::kGem,  // 14
    &formats::kSpr,  // 15
    &formats::kKps,  // 16
    &formats::kVid,  // 17
    &formats::kPse,  // 18
    &formats::kJp2,  // 19
    &formats::kJ2k,  // 20
    &formats::kRaw,  // 21
    &formats::kJpt,  // 22
#ifdef KEZ_WITH_JBIG
    &formats::kJbg,  // 23
#else
    // Without jbigkit the index stays taken, so that the types after it
    // keep theirs: the type is named but neither read nor written.
    &kJbgAbsent,     // 23
#endif
    &formats::kWebp, // 24
    &formats::kAvif, // 25
    &formats::kJxl,  // 26
};

constexpr int kCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

} // namespace

int formatCount() { return kCount; }

const Format *formatAt(int type) { return type >= 0 && type < kCount ? kFormats[type] : nullptr; }

int recogniseFormat(const uint8_t *prefix, size_t size)
{
    // Each recogniser sees only the bytes it says it needs, so that a
    // recogniser that reads further than it states fails its own tests.
    for (int i = 0; i < kCount; ++i)
        if (kFormats[i]->recognise != nullptr &&
            kFormats[i]->recognise(prefix, std::min(size, kFormats[i]->prefix.bytes())))
            return i;
    return -1;
}

} // namespace kez
