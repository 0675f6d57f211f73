#include "openjpeg_codec.h"

#include "raster.h"

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace kez::formats::jpeg2000 {
namespace {

using namespace raster;

// ---- stream callbacks over a Stream or a memory buffer ----

struct Io {
    Stream *stream;
    const std::vector<uint8_t> *memory;
    uint64_t pos; // memory only
};

OPJ_SIZE_T ioRead(void *buf, OPJ_SIZE_T n, void *user)
{
    Io *io = static_cast<Io *>(user);
    size_t got = 0;
    if (io->memory) {
        if (io->pos < io->memory->size()) {
            got = std::min<size_t>(n, io->memory->size() - io->pos);
            std::memcpy(buf, io->memory->data() + io->pos, got);
            io->pos += got;
        }
    } else if (io->stream->readSome(buf, n, got) != Status::Ok) {
        return static_cast<OPJ_SIZE_T>(-1);
    }
    return got == 0 ? static_cast<OPJ_SIZE_T>(-1) : got;
}

OPJ_SIZE_T ioWrite(void *buf, OPJ_SIZE_T n, void *user)
{
    Io *io = static_cast<Io *>(user);
    return io->stream->write(buf, n) == Status::Ok ? n : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_BOOL ioSeek(OPJ_OFF_T to, void *user)
{
    Io *io = static_cast<Io *>(user);
    if (to < 0)
        return OPJ_FALSE;
    if (io->memory) {
        io->pos = static_cast<uint64_t>(to);
        return OPJ_TRUE;
    }
    return io->stream->seek(to) == Status::Ok ? OPJ_TRUE : OPJ_FALSE;
}

OPJ_OFF_T ioSkip(OPJ_OFF_T n, void *user)
{
    Io *io = static_cast<Io *>(user);
    const int64_t here = io->memory ? static_cast<int64_t>(io->pos) : io->stream->tell();
    return ioSeek(here + n, user) ? n : -1;
}

// Errors OpenJPEG reported; `memory` when one of them was a refused
// allocation (its texts say "memory", "allocate" or "exceeds system limits").
struct Errors {
    int count = 0;
    bool memory = false;
};

void onError(const char *message, void *user)
{
    Errors *e = static_cast<Errors *>(user);
    ++e->count;
    if (message && (std::strstr(message, "memory") || std::strstr(message, "allocate") ||
                    std::strstr(message, "exceeds system limits")))
        e->memory = true;
}
void onQuiet(const char *, void *) {}

// Owner of one codec, its stream and its image.
class Owner {
public:
    Owner(Codec c, bool decode)
    {
        const OPJ_CODEC_FORMAT f = c == Codec::Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K;
        codec_ = decode ? opj_create_decompress(f) : opj_create_compress(f);
        if (codec_) {
            opj_set_error_handler(codec_, onError, &errors_);
            opj_set_warning_handler(codec_, onQuiet, nullptr);
            opj_set_info_handler(codec_, onQuiet, nullptr);
        }
    }
    ~Owner()
    {
        if (stream_)
            opj_stream_destroy(stream_);
        if (image_)
            opj_image_destroy(image_);
        if (codec_)
            opj_destroy_codec(codec_);
    }
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;

    bool openStream(const Source &src, bool read, uint64_t length)
    {
        io_ = {src.stream, src.memory, 0};
        stream_ = opj_stream_create(64 * 1024, read ? OPJ_TRUE : OPJ_FALSE);
        if (stream_ == nullptr)
            return false;
        opj_stream_set_user_data(stream_, &io_, nullptr);
        if (read) {
            opj_stream_set_read_function(stream_, ioRead);
            opj_stream_set_user_data_length(stream_, length);
        } else {
            opj_stream_set_write_function(stream_, ioWrite);
        }
        opj_stream_set_skip_function(stream_, ioSkip);
        opj_stream_set_seek_function(stream_, ioSeek);
        return true;
    }

    opj_codec_t *codec() const { return codec_; }
    opj_stream_t *stream() const { return stream_; }
    opj_image_t *&image() { return image_; }
    int errors() const { return errors_.count; }
    // What a failed OpenJPEG call means: a refused allocation or bad data.
    Status failure(Status otherwise) const { return errors_.memory ? Status::NoMemory : otherwise; }

private:
    opj_codec_t *codec_ = nullptr;
    opj_stream_t *stream_ = nullptr;
    opj_image_t *image_ = nullptr;
    Io io_{};
    Errors errors_;
};

Status sourceLength(const Source &src, uint64_t &length)
{
    if (src.memory) {
        length = src.memory->size();
        return Status::Ok;
    }
    int64_t size = 0;
    KEZ_TRY(src.stream->size(size));
    KEZ_TRY(src.stream->seek(0));
    length = static_cast<uint64_t>(size);
    return Status::Ok;
}

// ---- the codec's working memory, worked out before OpenJPEG allocates ----
//
// OpenJPEG 2.5 sizes its records from the main header alone: one coding
// record per tile while reading the header, then, for the tile being decoded,
// a record for every precinct and code-block of every resolution (also the
// ones a reduced decode skips), 4 bytes per sample of the tile at the decoded
// resolution and 4 bytes per sample of the whole picture at that resolution.
// A header of a few bytes can ask for gigabytes this way, so the marker
// segments are read here first and the total is held to the page cap (plus a
// small allowance, see codecBudget) before OpenJPEG reads the header. The
// byte counts per record were measured on OpenJPEG 2.5 and rounded up.

constexpr double kTileBytes = 9 * 1024;          // coding record of one tile
constexpr double kTileComponentBytes = 1280;     // its record per component
constexpr double kPrecinctBytes = 256;           // one precinct of one band
constexpr double kCodeBlockBytes = 512;          // one code-block with its segment table
constexpr double kSampleBytes = 4;               // one decoded sample
constexpr double kThreadBytes = 2 * 1024 * 1024; // one decoding thread's code-block buffers and jobs
constexpr size_t kMaxStyles = 64;                // distinct COD/COC parameter sets
constexpr uint64_t kMaxTiles = 65535;            // tile indices are 16 bits

// Parameters of one COD or COC segment that size the code-block records.
struct Style {
    uint8_t levels = 0;       // decomposition levels (resolutions - 1)
    uint8_t cbw = 0, cbh = 0; // code-block size exponents
    uint8_t ppx[33] = {}, ppy[33] = {};
    bool operator==(const Style &) const = default;
};

// What the codestream's marker segments say about its size.
struct Geometry {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // picture area on the reference grid
    uint32_t tx0 = 0, ty0 = 0, tdx = 0, tdy = 0;
    std::vector<std::pair<uint8_t, uint8_t>> sub; // subsampling per component
    uint64_t tiles = 0;
    std::vector<Style> styles; // every distinct COD/COC of the main and tile-part headers
};

// Reads bytes at absolute offsets of a Source.
class Peek {
public:
    Peek(const Source &src, uint64_t size) : src_(src), size_(size) {}
    bool read(uint64_t at, void *dst, size_t n)
    {
        if (at > size_ || n > size_ - at)
            return false;
        if (src_.memory) {
            std::memcpy(dst, src_.memory->data() + at, n);
            return true;
        }
        return src_.stream->seek(static_cast<int64_t>(at)) == Status::Ok &&
               src_.stream->read(dst, n) == Status::Ok;
    }
    uint64_t size() const { return size_; }

private:
    const Source &src_;
    uint64_t size_;
};

// Offset of the codestream: 0 for J2K, the body of the first top-level
// "jp2c" box for JP2.
Status codestreamStart(Peek &in, Codec codec, uint64_t &at)
{
    at = 0;
    if (codec == Codec::J2k)
        return Status::Ok;
    while (at + 8 <= in.size()) {
        uint8_t b[16];
        if (!in.read(at, b, 8))
            return Status::Truncated;
        uint64_t len = raster::be32(b), head = 8;
        if (len == 1) {
            if (!in.read(at + 8, b + 8, 8))
                return Status::Truncated;
            len = uint64_t{raster::be32(b + 8)} << 32 | raster::be32(b + 12);
            head = 16;
        } else if (len == 0) {
            len = in.size() - at;
        }
        if (std::memcmp(b + 4, "jp2c", 4) == 0) {
            at += head;
            return Status::Ok;
        }
        if (len < head || len > in.size() - at)
            return Status::BadHeader;
        at += len;
    }
    return Status::Truncated;
}

// Adds the parameters of a COD (coc false) or COC segment body.
Status addStyle(const uint8_t *p, size_t n, bool coc, size_t comps, Geometry &g)
{
    // COD: Scod, progression, layers (2), MCT, then SPcod. COC: component
    // (1 or 2 bytes), Scoc, then SPcoc.
    const size_t sp = coc ? (comps < 257 ? 2 : 3) : 5;
    if (n < sp + 5)
        return Status::BadHeader;
    const bool precincts = (p[coc ? sp - 1 : 0] & 1) != 0;
    Style s;
    s.levels = p[sp];
    if (s.levels > 32 || p[sp + 1] > 8 || p[sp + 2] > 8 || p[sp + 1] + p[sp + 2] > 8)
        return Status::BadHeader;
    s.cbw = static_cast<uint8_t>(p[sp + 1] + 2);
    s.cbh = static_cast<uint8_t>(p[sp + 2] + 2);
    for (int r = 0; r <= s.levels; ++r) {
        if (precincts) {
            if (n < sp + 5 + static_cast<size_t>(r) + 1)
                return Status::BadHeader;
            s.ppx[r] = p[sp + 5 + r] & 15;
            s.ppy[r] = p[sp + 5 + r] >> 4;
        } else {
            s.ppx[r] = s.ppy[r] = 15;
        }
    }
    if (std::find(g.styles.begin(), g.styles.end(), s) == g.styles.end()) {
        if (g.styles.size() >= kMaxStyles)
            return Status::Unsupported;
        g.styles.push_back(s);
    }
    return Status::Ok;
}

// Reads SIZ and every COD and COC of the main header and of the tile-part
// headers (tile-parts are stepped over by their lengths).
Status survey(const Source &src, Codec codec, Geometry &g)
{
    uint64_t length = 0;
    KEZ_TRY(sourceLength(src, length));
    Peek in(src, length);
    uint64_t at = 0;
    KEZ_TRY(codestreamStart(in, codec, at));
    uint8_t b[4];
    if (!in.read(at, b, 4))
        return Status::Truncated;
    if (raster::be16(b) != 0xff4f || raster::be16(b + 2) != 0xff51)
        return Status::BadHeader;
    if (!in.read(at + 4, b, 2))
        return Status::Truncated;
    const size_t lsiz = raster::be16(b);
    if (lsiz < 41 || (lsiz - 38) % 3 != 0 || (lsiz - 38) / 3 > 16384)
        return Status::BadHeader;
    std::vector<uint8_t> siz(lsiz - 2);
    if (!in.read(at + 6, siz.data(), siz.size()))
        return Status::Truncated;
    const uint8_t *p = siz.data() + 2; // after Rsiz
    g.x1 = raster::be32(p), g.y1 = raster::be32(p + 4), g.x0 = raster::be32(p + 8),
    g.y0 = raster::be32(p + 12);
    g.tdx = raster::be32(p + 16), g.tdy = raster::be32(p + 20);
    g.tx0 = raster::be32(p + 24), g.ty0 = raster::be32(p + 28);
    const size_t comps = raster::be16(p + 32);
    if (comps == 0 || comps != (lsiz - 38) / 3 || g.x1 <= g.x0 || g.y1 <= g.y0 || g.tdx == 0 || g.tdy == 0 ||
        g.tx0 > g.x0 || g.ty0 > g.y0 || uint64_t{g.tx0} + g.tdx <= g.x0 || uint64_t{g.ty0} + g.tdy <= g.y0)
        return Status::BadHeader;
    for (size_t c = 0; c < comps; ++c) {
        const uint8_t dx = p[34 + 3 * c + 1], dy = p[34 + 3 * c + 2];
        if (dx == 0 || dy == 0)
            return Status::BadHeader;
        g.sub.emplace_back(dx, dy);
    }
    g.tiles = ((uint64_t{g.x1} - g.tx0 + g.tdx - 1) / g.tdx) * ((uint64_t{g.y1} - g.ty0 + g.tdy - 1) / g.tdy);
    if (g.tiles > kMaxTiles)
        return Status::BadHeader;

    // Marker segments up to the end of the data, EOC or a damaged marker
    // (OpenJPEG judges the damage itself).
    at += 4 + lsiz;
    uint64_t tilePart = 0; // start of the current tile-part's SOT, 0 in the main header
    std::vector<uint8_t> body;
    while (in.read(at, b, 2)) {
        const unsigned marker = raster::be16(b);
        if (marker == 0xffd9 || (marker >> 8) != 0xff)
            break;
        if (marker == 0xff93) { // SOD: on to the next tile-part
            if (tilePart == 0)
                break;
            uint8_t psot[4];
            if (!in.read(tilePart + 6, psot, 4))
                break;
            const uint32_t len = raster::be32(psot);
            if (len == 0 || len < 14)
                break; // the last tile-part, to the end of the data
            at = tilePart + len;
            tilePart = 0;
            continue;
        }
        if (!in.read(at + 2, b, 2))
            break;
        const size_t len = raster::be16(b);
        if (len < 2)
            break;
        if (marker == 0xff90) {
            tilePart = at;
        } else if (marker == 0xff52 || marker == 0xff53) {
            body.resize(len - 2);
            if (!in.read(at + 4, body.data(), body.size()))
                break;
            KEZ_TRY(addStyle(body.data(), body.size(), marker == 0xff53, comps, g));
        }
        at += 2 + len;
    }
    if (g.styles.empty())
        return Status::BadHeader; // no COD in the main header
    return Status::Ok;
}

int64_t ceilDiv(int64_t a, int64_t b)
{
    return (a + b - 1) / b;
}

// Records of the precincts and code-blocks of one tile-component of w x h
// samples (an upper bound for any placement on the grid).
double blockBytes(const Style &s, int64_t w, int64_t h)
{
    double bytes = 0;
    for (int r = 0; r <= s.levels; ++r) {
        const int down = s.levels - r;
        const int64_t rw = ceilDiv(w, int64_t{1} << down) + 1, rh = ceilDiv(h, int64_t{1} << down) + 1;
        const int px = s.ppx[r], py = s.ppy[r];
        const int64_t nx = ceilDiv(rw, int64_t{1} << px) + 1, ny = ceilDiv(rh, int64_t{1} << py) + 1;
        // Code-blocks never cross a precinct, whose bands are half its size
        // above the lowest resolution.
        const int cx = std::max(0, std::min<int>(s.cbw, r ? px - 1 : px));
        const int cy = std::max(0, std::min<int>(s.cbh, r ? py - 1 : py));
        const int64_t bw = r ? ceilDiv(rw, 2) : rw, bh = r ? ceilDiv(rh, 2) : rh;
        const double blocks = static_cast<double>(ceilDiv(bw, int64_t{1} << cx) + nx) *
                              static_cast<double>(ceilDiv(bh, int64_t{1} << cy) + ny);
        bytes += (r ? 3 : 1) * (static_cast<double>(nx) * static_cast<double>(ny) * kPrecinctBytes +
                                blocks * kCodeBlockBytes);
    }
    return bytes;
}

// Bytes the codec needs whatever the resolution: tile records and the
// precinct and code-block records of the largest tile.
double fixedBytes(const Geometry &g)
{
    double bytes = static_cast<double>(g.tiles) * (kTileBytes + g.sub.size() * kTileComponentBytes);
    const int64_t tw = std::min<int64_t>(g.tdx, int64_t{g.x1} - g.x0),
                  th = std::min<int64_t>(g.tdy, int64_t{g.y1} - g.y0);
    std::vector<std::pair<std::pair<uint8_t, uint8_t>, double>> seen; // per subsampling
    for (const auto &sub : g.sub) {
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto &e) { return e.first == sub; });
        if (it == seen.end()) {
            double worst = 0;
            for (const Style &s : g.styles)
                worst =
                    std::max(worst, blockBytes(s, ceilDiv(tw, sub.first) + 1, ceilDiv(th, sub.second) + 1));
            seen.emplace_back(sub, worst);
            it = seen.end() - 1;
        }
        bytes += it->second;
    }
    return bytes;
}

// Decoded samples at `reduce` levels below the full resolution: the picture,
// and one tile beside it when there are several.
double sampleBytes(const Geometry &g, int reduce)
{
    const int64_t tw = std::min<int64_t>(g.tdx, int64_t{g.x1} - g.x0),
                  th = std::min<int64_t>(g.tdy, int64_t{g.y1} - g.y0);
    const int64_t scale = int64_t{1} << reduce;
    double bytes = 0;
    for (const auto &[dx, dy] : g.sub) {
        const int64_t w = ceilDiv(ceilDiv(g.x1, dx), scale) - ceilDiv(ceilDiv(g.x0, dx), scale);
        const int64_t h = ceilDiv(ceilDiv(g.y1, dy), scale) - ceilDiv(ceilDiv(g.y0, dy), scale);
        bytes += static_cast<double>(w) * static_cast<double>(h) * kSampleBytes;
        if (g.tiles > 1)
            bytes += static_cast<double>(ceilDiv(ceilDiv(tw, dx), scale) + 1) *
                     static_cast<double>(ceilDiv(ceilDiv(th, dy), scale) + 1) * kSampleBytes;
    }
    return bytes;
}

// What the codec may use: the page cap, and 16 MiB beside it so that the
// records of small pictures fit under small caps.
double codecBudget()
{
    return static_cast<double>(maxPageBytes()) + 16.0 * 1024 * 1024;
}

// True when the codec's working memory at `reduce` stays within its budget.
bool codecFits(const Geometry &g, int reduce)
{
    return fixedBytes(g) + sampleBytes(g, reduce) <= codecBudget();
}

std::atomic<int> gThreads{0};

// Threads for decoding at `reduce`: the machine's cores (or what
// setDecodeThreads asked for), as many as the budget leaves room for
// beside the records and samples; 1 decodes on the calling thread alone.
int decodeThreads(const Geometry &g, int reduce)
{
    if (!opj_has_thread_support())
        return 1;
    int wanted = gThreads.load(std::memory_order_relaxed);
    if (wanted <= 0)
        wanted = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const double room = codecBudget() - fixedBytes(g) - sampleBytes(g, reduce);
    const double fit = std::floor(room / kThreadBytes);
    return std::clamp(static_cast<int>(std::min<double>(fit, wanted)), 1, std::min(wanted, 64));
}

// Surveys the codestream, then opens it and reads its main header once the
// records OpenJPEG makes for it are known to fit the cap.
Status openHeader(Owner &o, const Source &src, Codec codec, bool strict, Geometry &g, int reduce = -1)
{
    if (o.codec() == nullptr)
        return Status::NoMemory;
    KEZ_TRY(survey(src, codec, g));
    if (fixedBytes(g) > codecBudget())
        return Status::TooLarge;
    uint64_t length = 0;
    KEZ_TRY(sourceLength(src, length));
    if (!o.openStream(src, true, length))
        return Status::NoMemory;
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(o.codec(), &params))
        return Status::CodecError;
    opj_decoder_set_strict_mode(o.codec(), strict ? OPJ_TRUE : OPJ_FALSE);
    // Threads for a decode at `reduce` (none for a header alone); OpenJPEG
    // takes them between its setup and the header. Its results do not
    // depend on their number.
    if (reduce >= 0 && codecFits(g, reduce)) {
        // Threads that cannot be started (no memory, no address space left)
        // leave OpenJPEG decoding on the calling thread.
        const int threads = decodeThreads(g, reduce);
        if (threads > 1)
            (void)opj_codec_set_threads(o.codec(), threads);
    }
    if (!opj_read_header(o.stream(), o.codec(), &o.image()) || o.image() == nullptr)
        return o.failure(length < 64 ? Status::Truncated : Status::BadHeader);
    return Status::Ok;
}

int64_t ceilDivPow2(int64_t a, int b)
{
    return (a + (int64_t{1} << b) - 1) >> b;
}

int outputBpp(Layout l, bool wide)
{
    switch (l) {
    case kGrey: return wide ? 48 : 8;
    case kGreyAlpha:
    case kRgba: return wide ? 64 : 32;
    default: return wide ? 48 : 24;
    }
}

} // namespace

void setDecodeThreads(int threads)
{
    gThreads.store(threads, std::memory_order_relaxed);
}

Status readHeader(const Source &src, Codec codec, bool extBpp, bool strict, ImageInfo &info)
{
    Owner o(codec, true);
    Geometry g;
    KEZ_TRY(openHeader(o, src, codec, strict, g));
    const opj_image_t *img = o.image();
    if (img->numcomps < 1 || img->x1 <= img->x0 || img->y1 <= img->y0)
        return Status::BadHeader;
    int maxPrec = 0;
    for (OPJ_UINT32 i = 0; i < img->numcomps; ++i) {
        if (img->comps[i].prec < 1 || img->comps[i].prec > 16)
            return Status::Unsupported;
        if (img->comps[i].dx == 0 || img->comps[i].dy == 0)
            return Status::BadHeader;
        maxPrec = std::max<int>(maxPrec, static_cast<int>(img->comps[i].prec));
    }
    J2kState st{};
    st.codec = static_cast<uint8_t>(codec);
    st.extBpp = extBpp && maxPrec > 8;
    switch (img->numcomps) {
    case 1: st.layout = kGrey; break;
    case 2: st.layout = kGreyAlpha; break;
    case 3: st.layout = img->color_space == OPJ_CLRSPC_SYCC ? kYcc : kRgb; break;
    default:
        st.layout = img->color_space == OPJ_CLRSPC_CMYK ? kCmyk : img->numcomps == 4 ? kRgba : kRgb;
        break;
    }
    const int bpp = outputBpp(static_cast<Layout>(st.layout), st.extBpp);

    // The largest resolution that fits the limits, both for the page and for
    // the codec's whole working memory.
    int levels = 1;
    if (opj_codestream_info_v2_t *cs = opj_get_cstr_info(o.codec())) {
        if (cs->m_default_tile_info.tccp_info)
            levels = static_cast<int>(cs->m_default_tile_info.tccp_info[0].numresolutions);
        opj_destroy_cstr_info(&cs);
    }
    levels = std::clamp(levels, 1, 33);
    Status fit = Status::TooLarge;
    for (int r = 0; r < levels && fit != Status::Ok; ++r) {
        const int64_t w = ceilDivPow2(img->x1, r) - ceilDivPow2(img->x0, r);
        const int64_t h = ceilDivPow2(img->y1, r) - ceilDivPow2(img->y0, r);
        size_t bytes = 0;
        fit = checkPage(w, h, bpp, bytes);
        if (fit == Status::Ok && !codecFits(g, r))
            fit = Status::TooLarge;
        if (fit == Status::Ok) {
            st.reduce = static_cast<uint8_t>(r);
            st.width = static_cast<int32_t>(w);
            st.height = static_cast<int32_t>(h);
        } else if (fit != Status::TooLarge) {
            return fit;
        }
    }
    KEZ_TRY(fit);
    info.width = st.width;
    info.height = st.height;
    info.bpp = bpp;
    if (bpp == 8)
        info.greyPalette(256);
    info.setState(st);
    return Status::Ok;
}

Status readData(const Source &src, bool strict, const ImageInfo &info, uint8_t *data)
{
    const J2kState st = info.getState<J2kState>();
    Owner o(static_cast<Codec>(st.codec), true);
    Geometry g;
    KEZ_TRY(openHeader(o, src, static_cast<Codec>(st.codec), strict, g, st.reduce));
    if (!codecFits(g, st.reduce))
        return Status::TooLarge; // the file changed since its header was read
    if (st.reduce && !opj_set_decoded_resolution_factor(o.codec(), st.reduce))
        return o.failure(Status::CodecError);
    if (!opj_decode(o.codec(), o.stream(), o.image()) || !opj_end_decompress(o.codec(), o.stream()) ||
        o.errors())
        return o.failure(Status::Corrupt);
    const opj_image_t *img = o.image();
    const int used = st.layout == kGrey                       ? 1
                     : st.layout == kGreyAlpha                ? 2
                     : st.layout == kRgb || st.layout == kYcc ? 3
                                                              : 4;
    if (static_cast<int>(img->numcomps) < used)
        return Status::Corrupt;
    for (int c = 0; c < used; ++c)
        if (img->comps[c].data == nullptr || img->comps[c].w == 0 || img->comps[c].h == 0)
            return Status::Corrupt;
    if (static_cast<int>(img->comps[0].w) != st.width || static_cast<int>(img->comps[0].h) != st.height)
        return Status::Corrupt;

    const bool wide = st.extBpp != 0;
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    if (!wide && (st.layout == kGrey || st.layout == kGreyAlpha || st.layout == kRgb || st.layout == kRgba)) {
        // 8-bit components of the page's size: the samples as they are (the
        // general path below gives the same values, at several divisions a
        // sample).
        bool plain = true;
        for (int c = 0; c < used; ++c)
            plain = plain && img->comps[c].prec == 8 && static_cast<int>(img->comps[c].w) == st.width &&
                    static_cast<int>(img->comps[c].h) == st.height;
        if (plain) {
            const int ch = info.bpp / 8;
            for (int y = 0; y < st.height; ++y) {
                uint8_t *row = topRow(data, stride, st.height, y);
                std::memset(row, 0, stride);
                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(st.width);
                const opj_image_comp_t *k = img->comps;
                auto value = [&](int c, int x) {
                    int v = k[c].data[at + static_cast<size_t>(x)] + (k[c].sgnd ? 128 : 0);
                    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                };
                for (int x = 0; x < st.width; ++x) {
                    uint8_t *p = row + static_cast<size_t>(x) * ch;
                    const bool grey = st.layout == kGrey || st.layout == kGreyAlpha;
                    if (ch == 1) {
                        p[0] = value(0, x);
                        continue;
                    }
                    p[2] = value(0, x);
                    p[1] = grey ? p[2] : value(1, x);
                    p[0] = grey ? p[2] : value(2, x);
                    if (ch == 4)
                        p[3] = st.layout == kGreyAlpha ? value(1, x) : st.layout == kRgba ? value(3, x) : 255;
                }
            }
            return Status::Ok;
        }
    }
    // Sample of component c at page position (x, y), scaled to 0..65535;
    // subsampled components are taken at the nearest position.
    auto sample = [&](int c, int x, int y) -> uint32_t {
        const opj_image_comp_t &k = img->comps[c];
        const size_t cx = std::min<size_t>(static_cast<size_t>(x) * k.w / st.width, k.w - 1);
        const size_t cy = std::min<size_t>(static_cast<size_t>(y) * k.h / st.height, k.h - 1);
        int64_t v = k.data[cy * k.w + cx];
        if (k.sgnd)
            v += int64_t{1} << (k.prec - 1);
        const int64_t max = (int64_t{1} << k.prec) - 1;
        v = std::clamp<int64_t>(v, 0, max);
        return static_cast<uint32_t>((v * 65535 + max / 2) / max);
    };
    for (int y = 0; y < st.height; ++y) {
        uint8_t *row = topRow(data, stride, st.height, y);
        std::memset(row, 0, stride);
        for (int x = 0; x < st.width; ++x) {
            uint32_t ch[4] = {0, 0, 0, 65535}; // r, g, b, a
            switch (st.layout) {
            case kGrey:
            case kGreyAlpha:
                ch[0] = ch[1] = ch[2] = sample(0, x, y);
                if (st.layout == kGreyAlpha)
                    ch[3] = sample(1, x, y);
                break;
            case kYcc: {
                const double yy = sample(0, x, y), cb = sample(1, x, y) - 32768.0,
                             cr = sample(2, x, y) - 32768.0;
                auto c16 = [](double v) {
                    return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 65535L));
                };
                ch[0] = c16(yy + 1.402 * cr);
                ch[1] = c16(yy - 0.344136 * cb - 0.714136 * cr);
                ch[2] = c16(yy + 1.772 * cb);
                break;
            }
            case kCmyk: {
                const uint64_t k = 65535 - sample(3, x, y);
                for (int c = 0; c < 3; ++c)
                    ch[c] = static_cast<uint32_t>((65535 - sample(c, x, y)) * k / 65535);
                break;
            }
            default:
                for (int c = 0; c < 3; ++c)
                    ch[c] = sample(c, x, y);
                if (st.layout == kRgba)
                    ch[3] = sample(3, x, y);
                break;
            }
            if (info.bpp == 8) {
                row[x] = to8(ch[0]);
            } else if (!wide) {
                putRgb(row, x, info.bpp, to8(ch[0]), to8(ch[1]), to8(ch[2]), to8(ch[3]));
            } else {
                uint8_t *p = row + static_cast<size_t>(x) * (info.bpp / 8);
                const uint32_t order[4] = {ch[2], ch[1], ch[0], ch[3]};
                for (int c = 0; c < info.bpp / 16; ++c)
                    putLe16(p + 2 * c, order[c]);
            }
        }
    }
    return Status::Ok;
}

Status write(Stream &out, Codec codec, const WriteRequest &req)
{
    long rate = 0, quality = 0;
    KEZ_TRY(req.options->integer("rate", 1, 1000, 0, rate));
    KEZ_TRY(req.options->integer("quality", 10, 100, 0, quality));
    const bool grey = req.bpp == 8 && isGreyRamp(req.palette, 256);
    const int comps = grey ? 1 : 3;
    const int prec = req.bpp == 48 ? 16 : 8;
    opj_image_cmptparm_t parm[3] = {};
    for (int c = 0; c < comps; ++c) {
        parm[c].dx = parm[c].dy = 1;
        parm[c].w = static_cast<OPJ_UINT32>(req.width);
        parm[c].h = static_cast<OPJ_UINT32>(req.height);
        parm[c].prec = static_cast<OPJ_UINT32>(prec);
    }
    Owner o(codec, false);
    if (o.codec() == nullptr)
        return Status::NoMemory;
    o.image() =
        opj_image_create(static_cast<OPJ_UINT32>(comps), parm, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    opj_image_t *img = o.image();
    if (img == nullptr)
        return Status::NoMemory;
    img->x0 = img->y0 = 0;
    img->x1 = static_cast<OPJ_UINT32>(req.width);
    img->y1 = static_cast<OPJ_UINT32>(req.height);
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.topRow(y);
        for (int x = 0; x < req.width; ++x) {
            const size_t i = static_cast<size_t>(y) * req.width + x;
            if (req.bpp == 8) {
                const KezRgb &c = req.palette[row[x]];
                img->comps[0].data[i] = c.r;
                if (!grey) {
                    img->comps[1].data[i] = c.g;
                    img->comps[2].data[i] = c.b;
                }
            } else if (req.bpp == 24) {
                for (int c = 0; c < 3; ++c)
                    img->comps[c].data[i] = row[x * 3 + 2 - c];
            } else {
                for (int c = 0; c < 3; ++c)
                    img->comps[c].data[i] = le16(row + x * 6 + 2 * (2 - c));
            }
        }
    }
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    if (quality) {
        p.cp_fixed_quality = 1;
        p.tcp_distoratio[0] = static_cast<float>(quality);
    } else {
        p.cp_disto_alloc = 1;
        p.tcp_rates[0] = static_cast<float>(rate); // 0: lossless
    }
    p.irreversible = rate || quality ? 1 : 0;
    p.tcp_mct = comps == 3 ? 1 : 0;
    // Small pictures cannot have the default six resolution levels.
    int levels = 1;
    while (levels < 6 && (req.width >> levels) >= 1 && (req.height >> levels) >= 1)
        ++levels;
    p.numresolution = levels;
    if (!opj_setup_encoder(o.codec(), &p, img))
        return Status::CodecError;
    Source src{&out, nullptr};
    if (!o.openStream(src, false, 0))
        return Status::NoMemory;
    if (!opj_start_compress(o.codec(), img, o.stream()) || !opj_encode(o.codec(), o.stream()) ||
        !opj_end_compress(o.codec(), o.stream()) || o.errors())
        return Status::WriteFailed;
    return Status::Ok;
}

} // namespace kez::formats::jpeg2000
