/*
 * Wraps tiled JPEG 2000 codestreams into JPT streams with makeJpt and checks that the reader gives
 * back the source picture, whether the stream is ordered or shuffled. The parameter of JptStream
 * selects the order. A second test feeds damaged streams and expects errors.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using namespace kezt;

namespace {

int jpt()
{
    return typeOf("JPT");
}
int j2k()
{
    return typeOf("J2K");
}

class JptStream : public ::testing::TestWithParam<bool> {};

TEST_P(JptStream, DecodesLikeTheCodestream)
{
    Rgba src = noisePicture(48, 40, 31);
    std::string in = scratchFile("t.ppm"), cs = scratchFile("t.j2k");
    writePpm(in, src);
    // No rate is given, so the compression is lossless and results can be compared with src
    // directly. The 48 x 40 picture makes nine tiles, the last row being 8 pixels high.
    ASSERT_TRUE(run("opj_compress -i " + in + " -o " + cs + " -t 16,16 -n 3 >/dev/null"));
    Bytes codestream = readAll(cs);
    Bytes stream = makeJpt(codestream, GetParam());
    std::string f = scratchFile(GetParam() ? "shuffled.jpt" : "ordered.jpt");
    writeAll(f, stream);
    // Only the ordered stream goes through the transcoder, which checks makeJpt independently of
    // the library's own JPT reader.
    if (!GetParam()) {
        // The fixture itself: Debian's JPIP transcoder rebuilds the codestream.
        ASSERT_TRUE(run("opj_jpip_transcode " + f + " " + f + ".j2k >/dev/null"));
        Decoded back = decodeFile(f + ".j2k", {}, j2k());
        ASSERT_EQ(back.rc, 0);
        EXPECT_EQ(back.rgba(), src);
    }
    Decoded d = decodeFile(f, {}, jpt());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, 24);
    EXPECT_EQ(d.rgba(), src);
    EXPECT_EQ(decodeFile(f).rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Order, JptStream, ::testing::Values(false, true));

TEST(Jpt, HostileInputs)
{
    Rgba src = noisePicture(32, 32, 3);
    std::string in = scratchFile("h.ppm"), cs = scratchFile("h.j2k");
    writePpm(in, src);
    ASSERT_TRUE(run("opj_compress -i " + in + " -o " + cs + " -t 16,16 -n 2 >/dev/null"));
    Bytes good = makeJpt(readAll(cs), false);
    ASSERT_EQ(decodeBytes(good, {}, jpt()).rc, 0);
    // Missing tiles give a partial picture, so only the main header counts.
    EXPECT_EQ(hostileRounds(good, jpt(), 40), 0);
    // Reserved bb = 0, and a length beyond the file.
    EXPECT_EQ(decodeBytes({0x10, 6, 0, 0, 4, 0xff, 0x4f, 0xff, 0x51}, {}, jpt()).rc, KEZ_ERR_BADHEADER);
    // The length 0x7f claims 127 bytes where only four follow.
    EXPECT_EQ(decodeBytes({0x70, 6, 0, 0, 0x7f, 0xff, 0x4f, 0xff, 0x51}, {}, jpt()).rc, KEZ_ERR_BADHEADER);
    EXPECT_NE(decodeBytes(Bytes(64, 0x81), {}, jpt()).rc, 0);
}

} // namespace
