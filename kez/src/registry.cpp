#include "registry.h"

#include "formats.h"

namespace kez {
namespace {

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
    // Last, since a build without jbigkit leaves it out.
    &formats::kJbg,  // 23
#endif
    &formats::kAvif, // 24
    &formats::kJxl,  // 25
};

constexpr int kCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

} // namespace

int formatCount() { return kCount; }

const Format *formatAt(int type) { return type >= 0 && type < kCount ? kFormats[type] : nullptr; }

int recogniseFormat(const uint8_t *prefix, size_t size)
{
    for (int i = 0; i < kCount; ++i)
        if (kFormats[i]->recognise != nullptr && kFormats[i]->recognise(prefix, size))
            return i;
    return -1;
}

} // namespace kez
