#include "openjpeg_codec.h"

#include "raster.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>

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

void onError(const char *, void *user) { ++*static_cast<int *>(user); }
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
    int errors() const { return errors_; }

private:
    opj_codec_t *codec_ = nullptr;
    opj_stream_t *stream_ = nullptr;
    opj_image_t *image_ = nullptr;
    Io io_{};
    int errors_ = 0;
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

// Opens the codestream and reads its main header.
Status openHeader(Owner &o, const Source &src, bool strict)
{
    if (o.codec() == nullptr)
        return Status::NoMemory;
    uint64_t length = 0;
    KEZ_TRY(sourceLength(src, length));
    if (!o.openStream(src, true, length))
        return Status::NoMemory;
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(o.codec(), &params))
        return Status::CodecError;
    opj_decoder_set_strict_mode(o.codec(), strict ? OPJ_TRUE : OPJ_FALSE);
    if (!opj_read_header(o.stream(), o.codec(), &o.image()) || o.image() == nullptr)
        return length < 64 ? Status::Truncated : Status::BadHeader;
    return Status::Ok;
}

int64_t ceilDivPow2(int64_t a, int b) { return (a + (int64_t{1} << b) - 1) >> b; }

int outputBpp(Layout l, bool wide)
{
    switch (l) {
    case kGrey: return wide ? 48 : 8;
    case kGreyAlpha: case kRgba: return wide ? 64 : 32;
    default: return wide ? 48 : 24;
    }
}

} // namespace

Status readHeader(const Source &src, Codec codec, bool extBpp, bool strict, ImageInfo &info)
{
    Owner o(codec, true);
    KEZ_TRY(openHeader(o, src, strict));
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
    // OpenJPEG's own buffers (four bytes per sample).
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
        uint64_t internal = 0;
        size_t bytes = 0;
        fit = checkPage(w, h, bpp, bytes);
        if (fit == Status::Ok &&
            (!mulOk(static_cast<uint64_t>(w) * static_cast<uint64_t>(h), img->numcomps * 4ull, internal) ||
             internal / 4 > maxPageBytes()))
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
    KEZ_TRY(openHeader(o, src, strict));
    if (st.reduce && !opj_set_decoded_resolution_factor(o.codec(), st.reduce))
        return Status::CodecError;
    if (!opj_decode(o.codec(), o.stream(), o.image()) || !opj_end_decompress(o.codec(), o.stream()) || o.errors())
        return Status::Corrupt;
    const opj_image_t *img = o.image();
    const int used = st.layout == kGrey ? 1 : st.layout == kGreyAlpha ? 2 : st.layout == kRgb || st.layout == kYcc ? 3 : 4;
    if (static_cast<int>(img->numcomps) < used)
        return Status::Corrupt;
    for (int c = 0; c < used; ++c)
        if (img->comps[c].data == nullptr || img->comps[c].w == 0 || img->comps[c].h == 0)
            return Status::Corrupt;
    if (static_cast<int>(img->comps[0].w) != st.width || static_cast<int>(img->comps[0].h) != st.height)
        return Status::Corrupt;

    const bool wide = st.extBpp != 0;
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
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
                const double yy = sample(0, x, y), cb = sample(1, x, y) - 32768.0, cr = sample(2, x, y) - 32768.0;
                auto c16 = [](double v) { return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 65535L)); };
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
    o.image() = opj_image_create(static_cast<OPJ_UINT32>(comps), parm, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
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
