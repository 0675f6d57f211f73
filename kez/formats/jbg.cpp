// JBIG1 bi-level image entities (JBG, JBIG, BIE) through jbigkit: one plane
// reads as 1 bit (1 = black), 2 to 8 planes as 4- or 8-bit grey, 9 to 16
// planes as 8-bit grey (48 bits with ext_bpp). The planes
// are Gray-coded by default, as pbmtojbg writes them; the read and write
// option "binary" takes them as plain binary. jbigkit ends the process when
// an allocation fails, so every size is checked against the limits before it
// sees the data. Written as 1 plane (1 bit) and 4 or 8 planes (grey).
//
// jbigkit is licensed under the GPL (version 2 or later): a kez.so built with
// this file is GPL-bound (see kez/README.md and the CMake option KEZ_WITH_JBIG).
#include "formats.h"
#include "raster.h"

extern "C" {
#include <jbig.h>
}

#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

struct JbgState {
    int32_t width;
    int32_t height;
    uint8_t planes;
    uint8_t binary;
    uint8_t extBpp;
};

// A plausible 20-byte header: no magic exists.
bool bihValid(const uint8_t *p)
{
    const uint32_t w = be32(p + 4), h = be32(p + 8), l0 = be32(p + 12);
    return p[3] == 0 && p[2] >= 1 && p[0] <= p[1] && p[1] <= 31 && w > 0 && h > 0 && l0 > 0 && p[17] == 0 &&
           (p[18] & 0xf0) == 0 && (p[19] & 0x80) == 0;
}

bool jbgRecognise(const uint8_t *p, size_t n)
{
    return n >= 20 && bihValid(p) && p[2] <= 16 && p[0] == 0;
}

Status load(Stream &in, std::vector<uint8_t> &file, JbgState &st)
{
    KEZ_TRY(readWhole(in, wholeFileCap(), file));
    if (file.size() < 20)
        return Status::Truncated;
    // A variable height is settled by a NEWLEN marker further on.
    if (be32(file.data() + 8) == 0xffffffffu && (file[19] & JBG_VLENGTH))
        jbg_newlen(file.data(), file.size());
    if (!bihValid(file.data()))
        return Status::BadHeader;
    const uint32_t w = be32(file.data() + 4), h = be32(file.data() + 8);
    st.planes = file[2];
    if (st.planes > 16)
        return Status::Unsupported;
    if (w > kMaxDimension || h > kMaxDimension)
        return Status::TooLarge;
    st.width = static_cast<int32_t>(w);
    st.height = static_cast<int32_t>(h);
    // jbigkit keeps every plane at full size (and a merged copy is not
    // needed): that must fit the page cap too.
    const uint64_t planeBytes = (static_cast<uint64_t>(w) + 7) / 8 * h;
    if (planeBytes * st.planes > maxPageBytes())
        return Status::TooLarge;
    return Status::Ok;
}

Status jbgHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    std::vector<uint8_t> file;
    JbgState st{};
    KEZ_TRY(load(in, file, st));
    st.binary = req.options && req.options->has("binary") ? 1 : 0;
    st.extBpp = req.extBpp && st.planes > 8;
    info.width = st.width;
    info.height = st.height;
    if (st.planes > 8) {
        info.bpp = st.extBpp ? 48 : 8;
        if (!st.extBpp)
            info.greyPalette(256);
    } else if (st.planes == 1) {
        info.bpp = 1;
        info.palette[0] = {255, 255, 255};
        info.palette[1] = {0, 0, 0};
    } else {
        info.bpp = st.planes <= 4 ? 4 : 8;
        info.greyPalette(1 << st.planes);
    }
    KEZ_TRY(checkSize(info.width, info.height, info.bpp));
    info.setState(st);
    return Status::Ok;
}

// Owner of one decoder state.
class Decoder {
public:
    Decoder() { jbg_dec_init(&s_); }
    ~Decoder() { jbg_dec_free(&s_); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    jbg_dec_state *get() { return &s_; }

private:
    jbg_dec_state s_;
};

struct MergeTarget {
    uint8_t *data;
    size_t stride;
    int width, height, bpp;
    uint64_t at; // pixels delivered so far
};

void onMerged(unsigned char *start, size_t len, void *user)
{
    MergeTarget *t = static_cast<MergeTarget *>(user);
    const uint64_t total = static_cast<uint64_t>(t->width) * t->height;
    for (size_t i = 0; i < len && t->at < total; ++i, ++t->at) {
        const int y = static_cast<int>(t->at / t->width), x = static_cast<int>(t->at % t->width);
        putIndex(topRow(t->data, t->stride, t->height, y), x, t->bpp, start[i]);
    }
}

Status jbgData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const JbgState st0 = info.getState<JbgState>();
    std::vector<uint8_t> file;
    JbgState st{};
    KEZ_TRY(load(in, file, st));
    if (st.width != info.width || st.height != info.height || st.planes != st0.planes)
        return Status::BadArgument;
    Decoder dec;
    jbg_dec_maxsize(dec.get(), static_cast<unsigned long>(st.width), static_cast<unsigned long>(st.height));
    size_t pos = 0;
    int rc = JBG_EAGAIN;
    while (pos < file.size() && rc == JBG_EAGAIN) {
        size_t used = 0;
        rc = jbg_dec_in(dec.get(), file.data() + pos, file.size() - pos, &used);
        pos += used;
        if (used == 0 && rc == JBG_EAGAIN)
            break;
    }
    if (rc == JBG_EAGAIN)
        return Status::Truncated;
    if (rc != JBG_EOK)
        return rc == JBG_ENOMEM ? Status::NoMemory : rc == JBG_EIMPL ? Status::Unsupported : Status::Corrupt;
    if (jbg_dec_getwidth(dec.get()) != static_cast<unsigned long>(st.width) ||
        jbg_dec_getheight(dec.get()) != static_cast<unsigned long>(st.height) ||
        jbg_dec_getplanes(dec.get()) != st.planes)
        return Status::Corrupt;
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    std::memset(data, 0, stride * info.height);
    if (st.planes == 1) {
        const unsigned char *plane = jbg_dec_getimage(dec.get(), 0);
        const size_t rowLen = (static_cast<size_t>(st.width) + 7) / 8;
        for (int y = 0; y < st.height; ++y)
            std::memcpy(topRow(data, stride, st.height, y), plane + rowLen * y, rowLen);
        // The decoder leaves the padding bits of each row clear.
        return Status::Ok;
    }
    if (st.planes > 8) {
        // More planes than jbigkit merges into bytes: plane 0 holds the most
        // significant bit; Gray code undone by a running XOR.
        const size_t rowLen = (static_cast<size_t>(st.width) + 7) / 8;
        std::vector<const unsigned char *> planes;
        for (int p = 0; p < st.planes; ++p)
            planes.push_back(jbg_dec_getimage(dec.get(), p));
        const unsigned max = (1u << st.planes) - 1;
        for (int y = 0; y < st.height; ++y) {
            uint8_t *row = topRow(data, stride, st.height, y);
            for (int x = 0; x < st.width; ++x) {
                unsigned v = 0, bit = 0;
                for (int p = 0; p < st.planes; ++p) {
                    const unsigned b = (planes[p][rowLen * y + (x >> 3)] >> (7 - (x & 7))) & 1;
                    bit = st0.binary ? b : bit ^ b;
                    v = v << 1 | bit;
                }
                const unsigned v16 = (v * 65535u + max / 2) / max;
                if (info.bpp == 8) {
                    row[x] = to8(v16);
                } else {
                    for (int c = 0; c < 3; ++c)
                        putLe16(row + x * 6 + c * 2, v16);
                }
            }
        }
        return Status::Ok;
    }
    MergeTarget t{data, stride, st.width, st.height, info.bpp, 0};
    jbg_dec_merge_planes(dec.get(), st0.binary ? 0 : 1, onMerged, &t);
    return t.at == static_cast<uint64_t>(st.width) * st.height ? Status::Ok : Status::Corrupt;
}

void onEncoded(unsigned char *start, size_t len, void *user)
{
    auto *out = static_cast<std::vector<uint8_t> *>(user);
    out->insert(out->end(), start, start + len);
}

Status jbgWrite(Stream &out, const WriteRequest &req)
{
    const int planes = req.bpp;
    const size_t rowLen = (static_cast<size_t>(req.width) + 7) / 8;
    std::vector<std::vector<uint8_t>> planeData(static_cast<size_t>(planes),
                                                std::vector<uint8_t>(rowLen * req.height));
    if (planes == 1) {
        for (int y = 0; y < req.height; ++y)
            for (int x = 0; x < req.width; ++x)
                if (darkBit(req.palette, getIndex(req.topRow(y), x, 1)))
                    planeData[0][rowLen * y + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else {
        // Grey levels of the palette, 0 black, 2^planes - 1 white.
        const unsigned top = (1u << planes) - 1;
        std::vector<uint8_t> grey(static_cast<size_t>(req.width) * req.height);
        for (int y = 0; y < req.height; ++y)
            for (int x = 0; x < req.width; ++x)
                grey[static_cast<size_t>(y) * req.width + x] = static_cast<uint8_t>(
                    (luminance(req.palette[getIndex(req.topRow(y), x, req.bpp)]) * top + 127) / 255);
        std::vector<unsigned char *> dest;
        for (auto &p : planeData)
            dest.push_back(p.data());
        jbg_split_planes(static_cast<unsigned long>(req.width), static_cast<unsigned long>(req.height),
                         planes, planes, grey.data(), dest.data(), req.options->has("binary") ? 0 : 1);
    }
    std::vector<unsigned char *> ptrs;
    for (auto &p : planeData)
        ptrs.push_back(p.data());
    std::vector<uint8_t> bie;
    jbg_enc_state s;
    jbg_enc_init(&s, static_cast<unsigned long>(req.width), static_cast<unsigned long>(req.height), planes,
                 ptrs.data(), onEncoded, &bie);
    jbg_enc_out(&s);
    jbg_enc_free(&s);
    return out.write(bie.data(), bie.size());
}

} // namespace

// clang-format off
const Format kJbg = {"JBG", "JBIG Bi-level Image", "JBG JBIG BIE",
                     KEZ_FT_READ | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8, jbgRecognise, nullptr, jbgHeader,
                     jbgData, jbgWrite, prefixNeed<20>()};
// clang-format on

} // namespace kez::formats
