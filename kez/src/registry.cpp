#include "registry.h"

#include "formats.h"

#include <algorithm>
#include <iterator>

namespace kez {
namespace {

// The registration table. Its order is the public file type index order and
// is documented in kez/README.md: append new formats, never reorder.
constexpr const Format *kFormats[] = {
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
};

constexpr int kCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

using Recogniser = decltype(Format::recognise);

// Recognisers that judge the plausibility of header fields instead of a
// signature: those of the formats that have none, and BMP's for DIBs stored
// without their file header. Content recognition tries them only after every
// signature, so that a file with a signature is never taken by a format whose
// checks its first bytes happen to pass; among themselves they keep the index
// order. Every format not named here is probed with the signatures, so an
// appended format is recognised without further ado; one without a
// signature belongs in this list.
struct Guess {
    const Format *format;
    // Null: the format's own recogniser, which then runs here only.
    Recogniser recognise = nullptr;
};

constexpr Guess kGuesses[] = {
    {&formats::kBmp, formats::recogniseHeaderlessDib},
    {&formats::kTga},
    {&formats::kPcx},
    {&formats::kXbm},
    {&formats::kGem},
    {&formats::kSpr},
#ifdef KEZ_WITH_JBIG
    {&formats::kJbg},
#endif
};

constexpr int typeOf(const Format *format)
{
    for (int i = 0; i < kCount; ++i)
        if (kFormats[i] == format)
            return i;
    return -1;
}

constexpr bool guessesWellFormed()
{
    for (size_t i = 0; i < std::size(kGuesses); ++i) {
        if (typeOf(kGuesses[i].format) < 0)
            return false;
        for (size_t j = 0; j < i; ++j)
            if (kGuesses[j].format == kGuesses[i].format && kGuesses[j].recognise == kGuesses[i].recognise)
                return false;
    }
    return true;
}
static_assert(guessesWellFormed(), "a guess names an unregistered format or is listed twice");

// True when the format's own recogniser is one of the guesses.
constexpr bool recognisesByGuess(const Format *format)
{
    for (const Guess &g : kGuesses)
        if (g.format == format && g.recognise == nullptr)
            return true;
    return false;
}

// Each recogniser sees only the bytes its format says it needs, so that a
// recogniser that reads further than it states fails its own tests.
bool accepts(const Format *format, Recogniser recognise, const uint8_t *prefix, size_t size)
{
    return recognise != nullptr && recognise(prefix, std::min(size, format->prefix.bytes()));
}

} // namespace

int formatCount() { return kCount; }

const Format *formatAt(int type) { return type >= 0 && type < kCount ? kFormats[type] : nullptr; }

int recogniseFormat(const uint8_t *prefix, size_t size)
{
    for (int i = 0; i < kCount; ++i)
        if (!recognisesByGuess(kFormats[i]) && accepts(kFormats[i], kFormats[i]->recognise, prefix, size))
            return i;
    for (const Guess &g : kGuesses)
        if (accepts(g.format, g.recognise != nullptr ? g.recognise : g.format->recognise, prefix, size))
            return typeOf(g.format);
    return -1;
}

} // namespace kez
