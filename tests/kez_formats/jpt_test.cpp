#include "helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace kt;

namespace {

int jpt() { return typeIndex("JPT"); }
int j2k() { return typeIndex("J2K"); }

void vbas(Bytes &out, uint64_t v)
{
    Bytes tmp = {static_cast<uint8_t>(v & 0x7f)};
    while (v >>= 7)
        tmp.insert(tmp.begin(), static_cast<uint8_t>(0x80 | (v & 0x7f)));
    out.insert(out.end(), tmp.begin(), tmp.end());
}

// One message with class and codestream given explicitly (bb = 3), or the
// class only (bb = 2). Bin ids below 16 fit the first byte.
void messageTo(Bytes &out, uint64_t cls, uint64_t id, bool last, const Bytes &cs, size_t from, size_t len,
               uint64_t binOffset, bool withCsn)
{
    out.push_back(static_cast<uint8_t>((withCsn ? 3 : 2) << 5 | (last ? 0x10 : 0) | id));
    vbas(out, cls);
    if (withCsn)
        vbas(out, 0);
    vbas(out, binOffset);
    vbas(out, len);
    out.insert(out.end(), cs.begin() + static_cast<std::ptrdiff_t>(from),
               cs.begin() + static_cast<std::ptrdiff_t>(from + len));
}

uint32_t be32(const Bytes &b, size_t at) { return b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; }

// The tile-parts of a J2K codestream: main header end and, per tile, its
// tile-parts (start, length) in order.
size_t splitCodestream(const Bytes &cs, std::map<int, std::vector<std::pair<size_t, size_t>>> &tiles)
{
    size_t i = 2, mainEnd = 0;
    while (i + 4 <= cs.size()) {
        if (cs[i] == 0xff && cs[i + 1] == 0x90) {
            if (mainEnd == 0)
                mainEnd = i;
            const int tile = cs[i + 4] << 8 | cs[i + 5];
            const size_t len = be32(cs, i + 6);
            tiles[tile].push_back({i, len});
            i += len;
            continue;
        }
        if (mainEnd != 0)
            break; // EOC
        i += 2 + (cs[i + 2] << 8 | cs[i + 3]);
    }
    return mainEnd;
}

// A JPT-stream of the codestream; `shuffled` sends each tile bin in two
// pieces, the second first.
Bytes makeJpt(const Bytes &cs, bool shuffled)
{
    std::map<int, std::vector<std::pair<size_t, size_t>>> tiles;
    const size_t mainEnd = splitCodestream(cs, tiles);
    Bytes out;
    messageTo(out, 6, 0, true, cs, 0, mainEnd, 0, true);
    for (auto &[tile, parts] : tiles) {
        const size_t start = parts.front().first;
        const size_t len = parts.back().first + parts.back().second - start;
        if (shuffled && len > 10) {
            const size_t half = len / 2;
            messageTo(out, 4, static_cast<uint64_t>(tile), true, cs, start + half, len - half, half, false);
            messageTo(out, 4, static_cast<uint64_t>(tile), false, cs, start, half, 0, false);
        } else {
            messageTo(out, 4, static_cast<uint64_t>(tile), true, cs, start, len, 0, false);
        }
    }
    return out;
}

class JptStream : public ::testing::TestWithParam<bool> {};

TEST_P(JptStream, DecodesLikeTheCodestream)
{
    Rgba src = noisePicture(48, 40, 31);
    std::string in = path("t.ppm"), cs = path("t.j2k");
    writePpm(in, src);
    ASSERT_TRUE(run("opj_compress -i " + in + " -o " + cs + " -t 16,16 -n 3 >/dev/null"));
    Bytes codestream = readFile(cs);
    Bytes stream = makeJpt(codestream, GetParam());
    std::string f = path(GetParam() ? "shuffled.jpt" : "ordered.jpt");
    writeFile(f, stream);
    if (!GetParam()) {
        // The fixture itself: Debian's JPIP transcoder rebuilds the codestream.
        ASSERT_TRUE(run("opj_jpip_transcode " + f + " " + f + ".j2k >/dev/null"));
        Decoded back = decode(f + ".j2k", j2k());
        ASSERT_EQ(back.rc, 0);
        EXPECT_EQ(back.rgba(), src);
    }
    Decoded d = decode(f, jpt());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, 24);
    EXPECT_EQ(d.rgba(), src);
    EXPECT_EQ(decode(f, -1).rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Order, JptStream, ::testing::Values(false, true));

TEST(Jpt, HostileInputs)
{
    Rgba src = noisePicture(32, 32, 3);
    std::string in = path("h.ppm"), cs = path("h.j2k");
    writePpm(in, src);
    ASSERT_TRUE(run("opj_compress -i " + in + " -o " + cs + " -t 16,16 -n 2 >/dev/null"));
    Bytes good = makeJpt(readFile(cs), false);
    ASSERT_EQ(decodeBytes(good, jpt()).rc, 0);
    // Missing tiles give a partial picture, so only the main header counts.
    EXPECT_EQ(hostileRounds(good, jpt(), 40), 0);
    // Reserved bb = 0, and a length beyond the file.
    EXPECT_EQ(decodeBytes({0x10, 6, 0, 0, 4, 0xff, 0x4f, 0xff, 0x51}, jpt()).rc, KEZ_ERR_BADHEADER);
    EXPECT_EQ(decodeBytes({0x70, 6, 0, 0, 0x7f, 0xff, 0x4f, 0xff, 0x51}, jpt()).rc, KEZ_ERR_BADHEADER);
    EXPECT_NE(decodeBytes(Bytes(64, 0x81), jpt()).rc, 0);
}

} // namespace
