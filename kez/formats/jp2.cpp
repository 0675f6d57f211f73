// JPEG 2000 through OpenJPEG: JP2 files and raw J2K codestreams. Grey, grey
// with alpha, colour with and without alpha, YCC and CMYK; more than 8 bits
// per component as 16-bit channels with ext_bpp (48 and 64 bits). Pictures
// above the page limit are decoded at the largest reduced resolution that
// fits. Written losslessly by default; "rate=N" (compression ratio) or
// "quality=N" (PSNR in dB) write lossy files. 8 bits: grey for a grey
// palette, else the palette's colours.
#include "formats.h"
#include "openjpeg_codec.h"

namespace kez::formats {
namespace {

using jpeg2000::Codec;

bool jp2Recognise(const uint8_t *p, size_t n)
{
    static const uint8_t sig[12] = {0, 0, 0, 0x0c, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    return n >= 12 && std::memcmp(p, sig, 12) == 0;
}

bool j2kRecognise(const uint8_t *p, size_t n)
{
    return n >= 4 && p[0] == 0xff && p[1] == 0x4f && p[2] == 0xff && p[3] == 0x51;
}

Status header(Stream &in, const ReadRequest &req, ImageInfo &info, Codec codec)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    return jpeg2000::readHeader({&in, nullptr}, codec, req.extBpp, true, info);
}

Status jp2Header(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    return header(in, req, info, Codec::Jp2);
}
Status j2kHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    return header(in, req, info, Codec::J2k);
}
Status jp2Data(Stream &in, const ImageInfo &info, uint8_t *data)
{
    return jpeg2000::readData({&in, nullptr}, true, info, data);
}
Status jp2Write(Stream &out, const WriteRequest &req)
{
    return jpeg2000::write(out, Codec::Jp2, req);
}
Status j2kWrite(Stream &out, const WriteRequest &req)
{
    return jpeg2000::write(out, Codec::J2k, req);
}

constexpr int kFlags = KEZ_FT_READ | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24 | KEZ_FT_WRITE_48;

} // namespace

// clang-format off
const Format kJp2 = {"JP2", "JPEG 2000 (JP2)", "JP2", kFlags, jp2Recognise, nullptr, jp2Header, jp2Data, jp2Write};
// clang-format on
// clang-format off
const Format kJ2k = {"J2K", "JPEG 2000 Codestream", "J2K J2C JPC", kFlags, j2kRecognise, nullptr, j2kHeader, jp2Data,
                     j2kWrite};
// clang-format on

} // namespace kez::formats
