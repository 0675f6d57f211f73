// IBM KIPS images (KPS): a 32-byte header ("DFIMAG00", height, width) and one
// byte per pixel, rows top-down without padding. The row count comes from the
// data length, since some files' height field is off by a row or two. The
// colours live in a companion palette file whose layout is not publicly
// described, so the indices are shown as greys. Written as 8 bits (indices
// only; the palette is not stored).
#include "formats.h"
#include "raster.h"

#include <algorithm>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

constexpr char kMagic[8] = {'D', 'F', 'I', 'M', 'A', 'G', '0', '0'};

struct KpsState {
    int32_t width;
    int32_t height;
};

bool kpsRecognise(const uint8_t *p, size_t n)
{
    return n >= 12 && std::memcmp(p, kMagic, 8) == 0;
}

Status kpsHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    int64_t fileSize = 0;
    KEZ_TRY(in.size(fileSize));
    uint8_t h[32];
    KEZ_TRY(in.read(h, sizeof h));
    if (!kpsRecognise(h, sizeof h))
        return Status::BadMagic;
    const int width = le16(h + 10);
    if (width == 0)
        return Status::BadHeader;
    const int64_t rows = (fileSize - 32) / width;
    if (rows <= 0)
        return Status::Truncated;
    info.width = width;
    info.height = static_cast<int>(std::min<int64_t>(rows, kMaxDimension + 1));
    info.bpp = 8;
    info.greyPalette(256);
    KEZ_TRY(checkSize(info.width, info.height, 8));
    info.setState(KpsState{info.width, info.height});
    return Status::Ok;
}

Status kpsData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const size_t stride = static_cast<size_t>(rowBytes(info.width, 8));
    KEZ_TRY(in.seek(32));
    for (int y = 0; y < info.height; ++y) {
        uint8_t *row = topRow(data, stride, info.height, y);
        std::memset(row, 0, stride);
        KEZ_TRY(in.read(row, static_cast<size_t>(info.width)));
    }
    return Status::Ok;
}

Status kpsWrite(Stream &out, const WriteRequest &req)
{
    if (req.width > 0xffff || req.height > 0xffff)
        return Status::TooLarge;
    uint8_t h[32] = {};
    std::memcpy(h, kMagic, 8);
    putLe16(h + 8, static_cast<uint32_t>(req.height));
    putLe16(h + 10, static_cast<uint32_t>(req.width));
    h[12] = 1;
    KEZ_TRY(out.write(h, sizeof h));
    for (int y = 0; y < req.height; ++y)
        KEZ_TRY(out.write(req.topRow(y), static_cast<size_t>(req.width)));
    return Status::Ok;
}

} // namespace

// clang-format off
const Format kKps = {"KPS", "IBM KIPS", "KPS", KEZ_FT_READ | KEZ_FT_WRITE_8, kpsRecognise, nullptr, kpsHeader,
                     kpsData, kpsWrite, prefixNeed<12>()};
// clang-format on

} // namespace kez::formats
