// JPT-streams (JPT): the tile data-bins of a JPIP server saved to a file.
// The messages of codestream 0 are sorted by data-bin and offset and put
// back together as a J2K codestream (main header bin, then the tile bins in
// tile order, then EOC), which OpenJPEG decodes; OpenJPEG 2.5 has no JPT
// decoder of its own. Missing tail pieces give a partial picture, as a viewer
// of a half-received stream expects. Read only.
#include "formats.h"
#include "openjpeg_codec.h"
#include "raster.h"

#include <algorithm>
#include <map>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

enum : uint64_t { kTileClass = 4, kExtTileClass = 5, kMainHeaderClass = 6 };

// Reads a VBAS number (7 bits per byte, high bit: more follow) at p[i].
bool vbas(const uint8_t *p, size_t n, size_t &i, uint64_t &out)
{
    out = 0;
    for (int k = 0; k < 9; ++k) {
        if (i >= n)
            return false;
        const uint8_t b = p[i++];
        out = out << 7 | (b & 0x7f);
        if (!(b & 0x80))
            return true;
    }
    return false; // longer than 63 bits
}

struct Message {
    uint64_t cls, csn, id, offset, length;
    size_t body; // offset of the body in the buffer
};

// Parses the message at p[i]; false at a malformed header. EOR messages
// come back with cls = ~0.
bool message(const uint8_t *p, size_t n, size_t &i, uint64_t &cls, uint64_t &csn, Message &m)
{
    if (i >= n)
        return false;
    if (p[i] == 0x00) { // EOR: code, reason, length, body
        if (i + 2 > n)
            return false;
        i += 2;
        uint64_t len;
        if (!vbas(p, n, i, len) || len > n - i)
            return false;
        m = {~uint64_t{0}, 0, 0, 0, len, i};
        i += len;
        return true;
    }
    const uint8_t b0 = p[i++];
    const int bb = (b0 >> 5) & 3;
    if (bb == 0)
        return false;
    uint64_t id = b0 & 0x0f;
    if (b0 & 0x80) {
        uint64_t more;
        size_t start = i;
        if (!vbas(p, n, i, more))
            return false;
        id = id << (7 * (i - start)) | more;
    }
    if (bb >= 2 && !vbas(p, n, i, cls))
        return false;
    if (bb == 3 && !vbas(p, n, i, csn))
        return false;
    uint64_t offset, length, aux;
    if (!vbas(p, n, i, offset) || !vbas(p, n, i, length))
        return false;
    if ((cls & 1) && !vbas(p, n, i, aux))
        return false;
    if (length > n - i)
        return false;
    m = {cls, csn, id, offset, length, i};
    i += length;
    return true;
}

bool jptRecognise(const uint8_t *p, size_t n)
{
    size_t i = 0;
    uint64_t cls = 0, csn = 0;
    // The body may run past the prefix: check the header part only.
    if (n < 4 || p[0] == 0)
        return false;
    const uint8_t b0 = p[0];
    if (((b0 >> 5) & 3) != 3 || (b0 & 0x80))
        return false;
    i = 1;
    uint64_t offset, length;
    if (!vbas(p, n, i, cls) || !vbas(p, n, i, csn) || !vbas(p, n, i, offset) || !vbas(p, n, i, length))
        return false;
    return cls == kMainHeaderClass && offset == 0 && i + 4 <= n && p[i] == 0xff && p[i + 1] == 0x4f &&
           p[i + 2] == 0xff && p[i + 3] == 0x51;
}

// A codestream has at most 65535 tiles (the tile index of SOT is 16 bits):
// messages of other tile bins, like empty ones, add nothing, and are not
// kept (millions of 6-byte messages of distinct bins once took 19 times the
// file's size in bin records).
constexpr uint64_t kMaxTiles = 65535;

// Rebuilds the J2K codestream of codestream 0.
Status assemble(const std::vector<uint8_t> &file, std::vector<uint8_t> &out)
{
    struct Piece {
        uint64_t offset, length;
        size_t body;
    };
    std::vector<Piece> header;
    std::map<uint64_t, std::vector<Piece>> tiles;
    uint64_t cls = 0, csn = 0;
    size_t pieces = 0;
    for (size_t i = 0; i < file.size();) {
        Message m;
        if (!message(file.data(), file.size(), i, cls, csn, m))
            return pieces ? Status::Corrupt : Status::BadHeader;
        ++pieces;
        if (m.cls == ~uint64_t{0} || m.csn != 0)
            continue;
        if (m.cls == kMainHeaderClass && m.id == 0)
            header.push_back({m.offset, m.length, m.body});
        else if ((m.cls == kTileClass || m.cls == kExtTileClass) && m.length > 0 && m.id < kMaxTiles)
            tiles[m.id].push_back({m.offset, m.length, m.body});
    }
    // One data-bin: its pieces by offset, up to the first gap.
    auto bin = [&](std::vector<Piece> &v, bool &complete) {
        std::stable_sort(v.begin(), v.end(),
                         [](const Piece &a, const Piece &b) { return a.offset < b.offset; });
        uint64_t have = 0;
        complete = true;
        for (const Piece &p : v) {
            if (p.offset > have) {
                complete = false;
                break;
            }
            const uint64_t skip = have - p.offset;
            if (skip < p.length) {
                out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(p.body + skip),
                           file.begin() + static_cast<std::ptrdiff_t>(p.body + p.length));
                have = p.offset + p.length;
            }
        }
    };
    if (header.empty())
        return Status::BadHeader;
    bool complete = true;
    bin(header, complete);
    if (!complete || out.size() < 4 || out[0] != 0xff || out[1] != 0x4f)
        return Status::BadHeader;
    for (auto &[id, v] : tiles) {
        (void)id;
        bin(v, complete);
    }
    out.push_back(0xff);
    out.push_back(0xd9);
    return Status::Ok;
}

Status jptHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    std::vector<uint8_t> file, cs;
    KEZ_TRY(readWhole(in, wholeFileCap(), file));
    KEZ_TRY(assemble(file, cs));
    return jpeg2000::readHeader({nullptr, &cs}, jpeg2000::Codec::J2k, req.extBpp, false, info);
}

Status jptData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    std::vector<uint8_t> file, cs;
    KEZ_TRY(readWhole(in, wholeFileCap(), file));
    KEZ_TRY(assemble(file, cs));
    return jpeg2000::readData({nullptr, &cs}, false, info, data);
}

} // namespace

// clang-format off
const Format kJpt = {"JPT", "JPT Stream (JPIP / JPEG 2000)", "JPT", KEZ_FT_READ, jptRecognise, nullptr, jptHeader,
                     jptData, nullptr, prefixNeed<64>()};
// clang-format on

} // namespace kez::formats
