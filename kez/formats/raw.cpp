// Camera raw files through LibRaw (one file type for every extension): full
// decode with the camera's white balance to 24 bits (48 with ext_bpp), turned
// upright by the file's orientation unless "no_orient" is given. The option
// "preview" delivers the embedded preview picture instead (JPEG or bitmap).
// Each read uses its own LibRaw object with a memory limit; the file is read
// into memory through the library's I/O, and LibRaw's messages are dropped.
#include "formats.h"
#include "module_formats.h"
#include "raster.h"

#include <libraw/libraw.h>

#include <csetjmp>
#include <cstdio>
#include <dlfcn.h>
#include <jpeglib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

struct RawState {
    int32_t width;
    int32_t height;
    uint8_t preview;
    uint8_t extBpp;
    uint8_t noOrient;
    uint8_t grey;
};

// LibRaw runs parts of its processing on OpenMP worker threads, which stay
// parked inside libgomp afterwards. If libgomp were unloaded together with
// this library, those threads would be left in unmapped code, so libgomp
// (already loaded as LibRaw's dependency) is kept for the life of the process.
__attribute__((constructor)) void keepOpenMpLoaded()
{
    (void)dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

void quietData(void *, const char *, const int) {}
void quietMemory(void *, const char *, const char *) {}

// One LibRaw object over the file's bytes.
class Raw {
public:
    Status open(Stream &in, const RawState &st)
    {
        KEZ_TRY(readWhole(in, wholeFileCap(), file_));
        lr_.reset(new (std::nothrow)
                      LibRaw(LIBRAW_OPIONS_NO_DATAERR_CALLBACK | LIBRAW_OPIONS_NO_MEMERR_CALLBACK));
        if (!lr_)
            return Status::NoMemory;
        lr_->set_dataerror_handler(quietData, nullptr);
        lr_->set_memerror_handler(quietMemory, nullptr);
        libraw_output_params_t &p = lr_->imgdata.params;
        p.use_camera_wb = 1;
        p.output_bps = st.extBpp ? 16 : 8;
        p.user_flip = st.noOrient ? 0 : -1;
        // LibRaw's own cap on its raw buffers, from the page cap.
        p.max_raw_memory_mb =
            static_cast<unsigned>(std::clamp<uint64_t>((maxPageBytes() * 4) >> 20, 64, 2048));
        const int rc = lr_->open_buffer(file_.data(), file_.size());
        if (rc == LIBRAW_FILE_UNSUPPORTED)
            return Status::Unsupported;
        if (rc == LIBRAW_UNSUFFICIENT_MEMORY || rc == LIBRAW_TOO_BIG)
            return Status::TooLarge;
        return rc == LIBRAW_SUCCESS ? Status::Ok : Status::BadHeader;
    }
    LibRaw *get() { return lr_.get(); }

private:
    std::vector<uint8_t> file_;
    std::unique_ptr<LibRaw> lr_;
};

struct Processed {
    libraw_processed_image_t *img = nullptr;
    ~Processed()
    {
        if (img)
            LibRaw::dcraw_clear_mem(img);
    }
};

// ---- JPEG previews through libjpeg, with an error exit that never ends the process ----

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpegExit(j_common_ptr c)
{
    longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1);
}
void jpegMessage(j_common_ptr) {}

// Decodes (or with data null, sizes) a JPEG held in memory as RGB.
// No C++ objects with destructors live between setjmp and the decoder calls.
Status decodeJpeg(const uint8_t *bytes, size_t size, int &w, int &h, uint8_t *data, size_t stride)
{
    jpeg_decompress_struct d;
    JpegError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegExit;
    err.mgr.output_message = jpegMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return Status::Corrupt;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&d);
    if (data == nullptr) {
        w = static_cast<int>(d.output_width);
        h = static_cast<int>(d.output_height);
        jpeg_destroy_decompress(&d);
        return Status::Ok;
    }
    if (static_cast<int>(d.output_width) != w || static_cast<int>(d.output_height) != h) {
        jpeg_destroy_decompress(&d);
        return Status::Corrupt;
    }
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        const int y = static_cast<int>(d.output_scanline);
        uint8_t *row = topRow(data, stride, h, y);
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&d, rows, 1);
        // RGB to the page's BGR, in place.
        for (int x = 0; x < w; ++x)
            std::swap(row[x * 3], row[x * 3 + 2]);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return Status::Ok;
}

Status rawHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    RawState st{};
    st.preview = req.options && req.options->has("preview");
    st.extBpp = req.extBpp && !st.preview;
    st.noOrient = req.options && req.options->has("no_orient");
    Raw raw;
    KEZ_TRY(raw.open(in, st));
    LibRaw *lr = raw.get();
    if (st.preview) {
        if (lr->unpack_thumb() != LIBRAW_SUCCESS)
            return Status::Unsupported; // no embedded preview
        const libraw_thumbnail_t &t = lr->imgdata.thumbnail;
        if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
            int w = 0, h = 0;
            KEZ_TRY(decodeJpeg(reinterpret_cast<const uint8_t *>(t.thumb), t.tlength, w, h, nullptr, 0));
            st.width = w;
            st.height = h;
        } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP) {
            st.width = t.twidth;
            st.height = t.theight;
        } else {
            return Status::Unsupported;
        }
        info.bpp = 24;
    } else {
        if (lr->adjust_sizes_info_only() != LIBRAW_SUCCESS)
            return Status::BadHeader;
        st.width = lr->imgdata.sizes.iwidth;
        st.height = lr->imgdata.sizes.iheight;
        st.grey = lr->imgdata.idata.colors == 1;
        info.bpp = st.extBpp ? 48 : st.grey ? 8 : 24;
    }
    info.width = st.width;
    info.height = st.height;
    if (info.bpp == 8)
        info.greyPalette(256);
    KEZ_TRY(checkSize(info.width, info.height, info.bpp));
    info.setState(st);
    return Status::Ok;
}

Status rawData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const RawState st = info.getState<RawState>();
    Raw raw;
    KEZ_TRY(raw.open(in, st));
    LibRaw *lr = raw.get();
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    std::memset(data, 0, stride * info.height);
    Processed out;
    int err = 0;
    if (st.preview) {
        if (lr->unpack_thumb() != LIBRAW_SUCCESS)
            return Status::Corrupt;
        const libraw_thumbnail_t &t = lr->imgdata.thumbnail;
        if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
            int w = st.width, h = st.height;
            return decodeJpeg(reinterpret_cast<const uint8_t *>(t.thumb), t.tlength, w, h, data, stride);
        }
        out.img = lr->dcraw_make_mem_thumb(&err);
    } else {
        const int rc = lr->unpack();
        if (rc == LIBRAW_UNSUFFICIENT_MEMORY || rc == LIBRAW_TOO_BIG)
            return Status::TooLarge;
        if (rc != LIBRAW_SUCCESS || lr->dcraw_process() != LIBRAW_SUCCESS)
            return Status::Corrupt;
        out.img = lr->dcraw_make_mem_image(&err);
    }
    const libraw_processed_image_t *img = out.img;
    if (img == nullptr || err != LIBRAW_SUCCESS)
        return Status::Corrupt;
    if (img->type != LIBRAW_IMAGE_BITMAP || img->width != info.width || img->height != info.height ||
        (img->colors != 3 && img->colors != 1) || img->bits != (info.bpp == 48 ? 16 : 8))
        return Status::Corrupt;
    const int colours = img->colors, bytes = img->bits / 8;
    for (int y = 0; y < info.height; ++y) {
        uint8_t *row = topRow(data, stride, info.height, y);
        const uint8_t *src = img->data + static_cast<size_t>(y) * info.width * colours * bytes;
        for (int x = 0; x < info.width; ++x) {
            const uint8_t *p = src + static_cast<size_t>(x) * colours * bytes;
            if (info.bpp == 8) {
                row[x] = p[0];
            } else if (info.bpp == 24) {
                putRgb(row, x, 24, p[0], p[colours == 3 ? 1 : 0], p[colours == 3 ? 2 : 0]);
            } else {
                // 16-bit samples in host order; the page wants little-endian B, G, R.
                for (int c = 0; c < 3; ++c) {
                    uint16_t v;
                    std::memcpy(&v, p + (colours == 3 ? c : 0) * 2, 2);
                    putLe16(row + x * 6 + (2 - c) * 2, v);
                }
            }
        }
    }
    return Status::Ok;
}

} // namespace

const Format kRaw = rawFormat({nullptr, rawHeader, rawData});

} // namespace kez::formats
