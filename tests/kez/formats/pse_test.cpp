#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kezt;

namespace {

int pse()
{
    return typeOf("PSE");
}

// A structured field: 5A, length, D3 type category, flags, 2 reserved, data.
Bytes field(uint8_t type, uint8_t category, const Bytes &data, uint8_t flags = 0)
{
    Bytes f = {0x5a, 0, 0, 0xd3, type, category, flags, 0, 0};
    const size_t n = 8 + data.size();
    f[1] = static_cast<uint8_t>(n >> 8);
    f[2] = static_cast<uint8_t>(n);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

void append(Bytes &a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
}

Bytes be16(int v)
{
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes iid(int w, int h, int cellW = 0, int cellH = 0)
{
    Bytes d = {0, 0, 0x09, 0x60, 0x09, 0x60, 0, 0, 0, 0, 0, 0, 0, 0};
    append(d, be16(2400));
    append(d, be16(2400));
    append(d, be16(w));
    append(d, be16(h));
    append(d, {0, 0, 0, 0, 0x2d, 0});
    append(d, be16(cellW));
    append(d, be16(cellH));
    append(d, {0, 1, 0xff, 0xff});
    return d;
}

Bytes imImage(int w, int h, const Bytes &bits)
{
    Bytes f;
    append(f, field(0xa8, 0x7b, {}));
    append(f, field(0xa6, 0x7b, iid(w, h)));
    // Split the raster over two IRDs, as long images are.
    const size_t half = bits.size() / 2;
    append(f, field(0xee, 0x7b, Bytes(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(half))));
    append(f, field(0xee, 0x7b, Bytes(bits.begin() + static_cast<std::ptrdiff_t>(half), bits.end())));
    append(f, field(0xa9, 0x7b, {}));
    return f;
}

Bytes segment(const Bytes &inner)
{
    Bytes f = field(0xa8, 0x5f, {0xd7, 0xe2, 0xc5, 0xc7, 0xf0, 0xf0, 0xf0, 0xf1});
    append(f, inner);
    append(f, field(0xa9, 0x5f, {}));
    return f;
}

// Top-down bits of a decoded 1-bit image (1 = black).
std::vector<int> blackBits(const Decoded &d)
{
    std::vector<int> out;
    Rgba img = d.rgba();
    for (size_t i = 0; i < img.px.size(); i += 4)
        out.push_back(img.px[i] == 0 ? 1 : 0);
    return out;
}

TEST(Pse, ImImagesContinuousAndPaddedRows)
{
    // 5 x 2: as a continuous bit string 10110 01101 -> B3 40; as padded
    // rows B0 68 (2 bytes = ceil(5/8)*2, the padded size): the rule picks
    // padded rows exactly when the byte count says so.
    Bytes f = segment(imImage(5, 2, {0xb3, 0x40}));
    // A second image with the padded size of 3 x 3 = 3 bytes != 2.
    append(f, imImage(3, 3, {0xa0, 0x40, 0xe0}));
    std::string file = scratchFile("im.pseg");
    writeAll(file, f);
    int count = 0;
    ASSERT_EQ(imageCount(file, pse(), count), 0);
    EXPECT_EQ(count, 2);
    Decoded d = decodeFile(file, {}, pse());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(blackBits(d), (std::vector<int>{1, 0, 1, 1, 0, 0, 1, 1, 0, 1}));
    Decoded e = decodeFile(file, "index=1", pse());
    ASSERT_EQ(e.rc, 0) << Kez_err(e.rc);
    EXPECT_EQ(blackBits(e), (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 1, 1}));
    EXPECT_EQ(decodeFile(file).rc, 0);
}

TEST(Pse, TolerantFraming)
{
    // CR LF between fields, one field without its 5A, and a padded field.
    Bytes f = field(0xa8, 0x5f, {});
    append(f, {0x0d, 0x0a});
    append(f, field(0xa8, 0x7b, {}));
    Bytes noIntro = field(0xa6, 0x7b, iid(8, 1));
    noIntro.erase(noIntro.begin());
    append(f, noIntro);
    Bytes padded = {0x81, 0x00, 0x00, 0x03}; // one data byte, 3 bytes of padding
    append(f, field(0xee, 0x7b, padded, 0x08));
    append(f, field(0xa9, 0x7b, {}));
    append(f, field(0xa9, 0x5f, {}));
    Decoded d = decodeBytes(f, {}, pse());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(blackBits(d), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1}));
}

// A page segment that opens with a No Operation field (D3 EE EE) of 257
// bytes whose sequence number is 0x1800. Its first 18 bytes are also a
// plausible TGA header, by which the TGA reader takes the file too:
//   5A        ID length 90
//   01 01     colour map present, type 1 (colour-mapped)
//   D3 EE     first map entry 0xEED3 (never reached: above 255)
//   EE 00     0xEE map entries ...
//   18        ... of 24 bits
//   00 00 00 00 ..  origin (sequence number low byte, NOP data)
//   02 00 02 00     2 x 2 pixels
//   08 00           8 bits, bottom-left origin
// Content recognition must find the segment's signature before TGA's checks.
TEST(Pse, SignatureWinsOverTgaChecksByContent)
{
    Bytes nop(249, 0x40);
    const Bytes tgaFields = {0, 0, 0, 2, 0, 2, 0, 8, 0};
    std::copy(tgaFields.begin(), tgaFields.end(), nop.begin());
    Bytes f = field(0xee, 0xee, nop);
    f[7] = 0x18;
    ASSERT_EQ(f.size(), 258u);
    Bytes bits(64 * 64 / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<uint8_t>(i * 37 + 11);
    append(f, segment(imImage(64, 64, bits)));
    // The TGA reader needs 18 + 90 + 238 * 3 + 4 bytes.
    ASSERT_GE(f.size(), 826u);
    const std::string file = scratchFile("nop-first.pseg");
    writeAll(file, f);

    const Decoded asTga = decodeFile(file, {}, typeOf("TGA"));
    ASSERT_EQ(asTga.rc, 0) << Kez_err(asTga.rc);
    EXPECT_EQ(asTga.header.width, 2);

    const Decoded byContent = decodeFile(file);
    ASSERT_EQ(byContent.rc, 0) << Kez_err(byContent.rc);
    EXPECT_EQ(byContent.header.width, 64);
    EXPECT_EQ(byContent.header.height, 64);
    EXPECT_EQ(byContent.header.bpp, 1);
    const Decoded asPse = decodeFile(file, {}, pse());
    ASSERT_EQ(asPse.rc, 0) << Kez_err(asPse.rc);
    std::vector<int> expected;
    for (uint8_t b : bits)
        for (int k = 7; k >= 0; --k)
            expected.push_back((b >> k) & 1);
    EXPECT_EQ(blackBits(asPse), expected);
}

TEST(Pse, CelledImRepeatsTheCell)
{
    // 4 x 2 image, one 2 x 1 cell (bits 10) filling the whole image.
    Bytes f;
    append(f, field(0xa8, 0x7b, {}));
    append(f, field(0xa6, 0x7b, iid(4, 2, 2, 1)));
    Bytes icp;
    for (int v : {0, 0, 0xffff, 0xffff, 4, 2})
        append(icp, be16(v));
    append(f, field(0xac, 0x7b, icp));
    append(f, field(0xee, 0x7b, {0x80}));
    append(f, field(0xa9, 0x7b, {}));
    Decoded d = decodeBytes(segment(f), {}, pse());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(blackBits(d), (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
}

// An IOCA image object with the given encoding and data.
Bytes iocaImage(int w, int h, int compression, int recording, const Bytes &data)
{
    Bytes f = field(0xa8, 0xfb, {});
    Bytes idd = {0x00};
    append(idd, be16(720));
    append(idd, be16(720));
    append(idd, be16(w));
    append(idd, be16(h));
    append(idd, {0xf7, 0x02, 0x01, 0x0a});
    append(f, field(0xa6, 0xfb, idd));
    Bytes ipd = {0x70, 0x00, 0x91, 0x01, 0xff, 0x94, 0x09, 0x00};
    append(ipd, be16(720));
    append(ipd, be16(720));
    append(ipd, be16(w));
    append(ipd, be16(h));
    append(ipd, {0x95, 0x02, static_cast<uint8_t>(compression), static_cast<uint8_t>(recording), 0x96, 0x01,
                 0x01});
    // Image data in pieces of at most 1000 bytes.
    for (size_t at = 0; at < data.size(); at += 1000) {
        size_t n = std::min<size_t>(1000, data.size() - at);
        append(ipd, {0xfe, 0x92});
        append(ipd, be16(static_cast<int>(n)));
        ipd.insert(ipd.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    append(ipd, {0x93, 0x00, 0x71, 0x00});
    // The IPD data is split across two fields in the middle of a parameter.
    const size_t cut = ipd.size() / 3;
    append(f, field(0xee, 0xfb, Bytes(ipd.begin(), ipd.begin() + static_cast<std::ptrdiff_t>(cut))));
    append(f, field(0xee, 0xfb, Bytes(ipd.begin() + static_cast<std::ptrdiff_t>(cut), ipd.end())));
    append(f, field(0xa9, 0xfb, {}));
    return f;
}

TEST(Pse, IocaUncompressedTopDownAndBottomUp)
{
    Bytes rows = {0xf0, 0x0f};
    Decoded d = decodeBytes(segment(iocaImage(8, 2, 0x03, 0x01, rows)), {}, pse());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(blackBits(d), (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    Decoded u = decodeBytes(segment(iocaImage(8, 2, 0x03, 0x03, rows)), {}, pse());
    ASSERT_EQ(u.rc, 0);
    EXPECT_EQ(blackBits(u), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
}

// The strip of a one-strip TIFF (little-endian, as libtiff's tiffcp writes it).
Bytes stripOf(const Bytes &t)
{
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(t[at] | t[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    size_t ifd = u32(4);
    uint32_t off = 0, len = 0;
    for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
        size_t e = ifd + 2 + 12 * i;
        uint32_t v = u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
        if (u16(e) == 273)
            off = v;
        if (u16(e) == 279)
            len = v;
    }
    return Bytes(t.begin() + off, t.begin() + off + len);
}

class PseFax : public ::testing::TestWithParam<std::pair<const char *, int>> {};

// CCITT data made by libtiff's tiffcp, carried in an IOCA image.
TEST_P(PseFax, DecodesLikeTheSource)
{
    Rgba src = noisePicture(61, 23, 77);
    for (size_t i = 0; i < src.px.size(); i += 4) {
        const size_t p = i / 4;
        uint8_t v = ((p % 61) / 7 + (p / 61) / 3) % 2 ? 255 : 0;
        src.px[i] = src.px[i + 1] = src.px[i + 2] = v;
    }
    std::string in = scratchFile("fax.ppm"),
                tif = scratchFile(std::string("fax-") + GetParam().first + ".tif");
    writePpm(in, src);
    ASSERT_TRUE(
        run("ppmtopgm " + in + " | pgmtopbm -threshold | pnmtotiff -none -miniswhite > " + tif + ".raw.tif"));
    ASSERT_TRUE(run(std::string("tiffcp -r 100000 -c ") + GetParam().first + " " + tif + ".raw.tif " + tif));
    Bytes strip = stripOf(readAll(tif));
    ASSERT_FALSE(strip.empty());
    Decoded d = decodeBytes(segment(iocaImage(61, 23, GetParam().second, 0x01, strip)), {}, pse());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.rgba(), src);
}

INSTANTIATE_TEST_SUITE_P(Schemes, PseFax,
                         ::testing::Values(std::make_pair("g3:1d", 0x80), std::make_pair("g3:2d", 0x81),
                                           std::make_pair("g4", 0x82)));

TEST(Pse, RoundTrip)
{
    Rgba src = noisePicture(45, 30, 12);
    for (size_t i = 0; i < src.px.size(); i += 4) {
        uint8_t v = src.px[i] & 1 ? 255 : 0;
        src.px[i] = src.px[i + 1] = src.px[i + 2] = v;
    }
    KezRgb pal[256];
    Bytes page = pageFromIndexed(src, 1, pal);
    std::string f = scratchFile("round.pse");
    ASSERT_EQ(encode(f, pse(), 45, 30, 1, pal, page), 0);
    Decoded d = decodeFile(f, {}, pse());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.rgba(), src);
}

TEST(Pse, HostileInputs)
{
    Bytes good = segment(imImage(16, 8, Bytes(16, 0x5a)));
    ASSERT_EQ(decodeBytes(good, {}, pse()).rc, 0);
    // The EII and EPS fields at the end are not needed; the rest is.
    EXPECT_EQ(hostileRounds(good, pse(), good.size() - 18), 0);
    // Huge sizes with a few bytes of raster.
    int rc = decodeBytes(segment(imImage(0x7fff, 0x7fff, {1, 2})), {}, pse()).rc;
    EXPECT_TRUE(rc == KEZ_ERR_TRUNCATED || rc == KEZ_ERR_TOOLARGE) << rc;
    rc = decodeBytes(segment(iocaImage(0x7fff, 0x7fff, 0x82, 1, {1, 2, 3})), {}, pse()).rc;
    EXPECT_TRUE(rc == KEZ_ERR_CORRUPT || rc == KEZ_ERR_TOOLARGE || rc == KEZ_ERR_CODEC) << rc;
    // G4 data that is no valid code (all ones would be: vertical mode 0).
    EXPECT_NE(decodeBytes(segment(iocaImage(64, 64, 0x82, 1, Bytes(50, 0x00))), {}, pse()).rc, 0);
    // A segment with no image at all, an unknown IOCA compression.
    EXPECT_EQ(decodeBytes(segment({}), {}, pse()).rc, KEZ_ERR_UNSUPPORTED);
    EXPECT_EQ(decodeBytes(segment(iocaImage(8, 1, 0x83, 1, {0})), {}, pse()).rc, KEZ_ERR_UNSUPPORTED);
}

} // namespace
