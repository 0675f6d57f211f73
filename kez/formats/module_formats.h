// The formats whose codecs kez.so loads from modules beside it on first use
// (src/codec_module.h): AVIF, JPEG XL, camera raw and HEIF. Their names, flags and
// recognisers live here, since kez.so keeps them to list the types and to
// recognise files without loading a module; the codec (formats/avif.cpp, ...)
// and kez.so's forwarding to its module fill the same record with their
// operations.
#pragma once

#include "format.h"
#include "raster.h"

#include <algorithm>
#include <cstring>

namespace kez::formats {

// The operations of a record (see Format).
struct Operations {
    decltype(Format::imageCount) imageCount = nullptr;
    decltype(Format::readHeader) readHeader = nullptr;
    decltype(Format::readData) readData = nullptr;
    decltype(Format::write) write = nullptr;
    decltype(Format::frameDelay) frameDelay = nullptr;
    decltype(Format::loopCount) loopCount = nullptr;
};

inline bool avifRecognise(const uint8_t *p, size_t n)
{
    // An ISO BMFF 'ftyp' box first whose major brand or one of whose
    // compatible brands (as far as the prefix reaches) is avif or avis.
    if (n < 16 || std::memcmp(p + 4, "ftyp", 4) != 0)
        return false;
    const uint32_t boxSize = raster::be32(p);
    if (boxSize < 16)
        return false;
    const size_t end = std::min<size_t>(n, boxSize);
    auto brand = [&](size_t at) {
        return std::memcmp(p + at, "avif", 4) == 0 || std::memcmp(p + at, "avis", 4) == 0;
    };
    if (brand(8))
        return true;
    for (size_t at = 16; at + 4 <= end; at += 4)
        if (brand(at))
            return true;
    return false;
}

inline bool jxlRecognise(const uint8_t *p, size_t n)
{
    static const uint8_t box[12] = {0, 0, 0, 0x0c, 'J', 'X', 'L', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    return (n >= 2 && p[0] == 0xff && p[1] == 0x0a) || (n >= 12 && std::memcmp(p, box, 12) == 0);
}

inline bool heifRecognise(const uint8_t *p, size_t n)
{
    // An ISO BMFF 'ftyp' box first whose major brand or one of whose
    // compatible brands (as far as the prefix reaches) is a HEIF brand:
    // HEVC-coded pictures and sequences, or the brands of any HEIF. AVIF
    // files, which carry mif1 too, are recognised as AVIF first (their type
    // comes before this one).
    if (n < 16 || std::memcmp(p + 4, "ftyp", 4) != 0)
        return false;
    const uint32_t boxSize = raster::be32(p);
    if (boxSize < 16)
        return false;
    const size_t end = std::min<size_t>(n, boxSize);
    static const char brands[][5] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "mif2"};
    auto brand = [&](size_t at) {
        for (const char *b : brands)
            if (std::memcmp(p + at, b, 4) == 0)
                return true;
        return false;
    };
    if (brand(8))
        return true;
    for (size_t at = 16; at + 4 <= end; at += 4)
        if (brand(at))
            return true;
    return false;
}

inline bool rawRecognise(const uint8_t *p, size_t n)
{
    // Raw formats with a magic of their own (TIFF-based ones read as TIFF
    // by content and as camera raw by extension).
    return (n >= 15 && std::memcmp(p, "FUJIFILMCCD-RAW", 15) == 0) ||
           (n >= 4 && std::memcmp(p, "\0MRM", 4) == 0) ||
           (n >= 14 && std::memcmp(p + 6, "HEAPCCDR", 8) == 0) ||
           (n >= 4 && std::memcmp(p, "IIRO", 4) == 0) || (n >= 4 && std::memcmp(p, "IIRS", 4) == 0) ||
           (n >= 4 && std::memcmp(p, "MMOR", 4) == 0) || (n >= 4 && std::memcmp(p, "IIU\0", 4) == 0);
}

// clang-format off
constexpr Format avifFormat(const Operations &op)
{
    return {"AVIF", "AV1 Image File Format", "AVIF AVIFS",
            KEZ_FT_READ | KEZ_FT_MULTIIMAGE | KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32 | KEZ_FT_WRITE_48 | KEZ_FT_WRITE_64,
            avifRecognise, op.imageCount, op.readHeader, op.readData, op.write, prefixNeed<kPrefixSize>(),
            op.frameDelay};
}

constexpr Format jxlFormat(const Operations &op)
{
    return {"JXL", "JPEG XL", "JXL", KEZ_FT_READ | KEZ_FT_MULTIIMAGE, jxlRecognise, op.imageCount, op.readHeader,
            op.readData, nullptr, prefixNeed<12>(), op.frameDelay, op.loopCount};
}

constexpr Format rawFormat(const Operations &op)
{
    return {"RAW", "Camera Raw",
            "DNG 3FR ARW BAY CAP CRW CR2 DCR DCS DRF ERF KDC MDC MEF MOS MRW NEF NRW ORF PEF RAF RAW RW2 RWL SRF SR2",
            KEZ_FT_READ, rawRecognise, nullptr, op.readHeader, op.readData, nullptr, prefixNeed<15>()};
}

constexpr Format heifFormat(const Operations &op)
{
    return {"HEIF", "High Efficiency Image File Format", "HEIC HEIF HIF", KEZ_FT_READ, heifRecognise,
            nullptr, op.readHeader, op.readData, nullptr, prefixNeed<kPrefixSize>()};
}
// clang-format on

} // namespace kez::formats
