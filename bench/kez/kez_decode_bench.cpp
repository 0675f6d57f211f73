// Decode time of a large PNG and a large JPEG through kez.so, against a plain
// decode loop of libpng and libjpeg with the same output (BGR rows) in the
// same process. The pairs Kez/... and Codec/... are meant to be compared:
// the library's overhead target is below 10%.
#include "kez.h"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// At 24 bits a row is 3000 * 3 = 9000 bytes, already a multiple of four, so rows in these buffers
// carry no padding.
constexpr int kWidth = 3000, kHeight = 2000;

// Rounds a row up to whole 32-bit words and returns bytes: w = 5 at 24 bits gives (120 + 31) / 32
// = 4 words, 16 bytes for 15 bytes of pixels. Every buffer and row offset here must use the same
// stride.
size_t stride(int w, int bpp) {
    return ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
}

// A photo-like picture: smooth gradients with some noise.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> px(stride(kWidth, 24) * kHeight);
    // A fixed seed gives the same picture on each run; the unsigned multiplication wraps modulo
    // 2^32 by definition.
    uint32_t s = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            s = s * 1103515245 + 12345;
            uint8_t* p = px.data() + y * stride(kWidth, 24) + x * 3;
            // The shifts take the generator's high bits, since the low bits of such a generator
            // repeat after short periods. s >> 28 adds 0 to 15 and s >> 29 adds 0 to 7; sums past
            // 255 wrap in the cast.
            p[0] = static_cast<uint8_t>((x / 12 + y / 7) + (s >> 28));
            p[1] = static_cast<uint8_t>((x / 5) ^ (y / 9));
            p[2] = static_cast<uint8_t>(y / 8 + (s >> 29));
        }
    return px;
}

std::string fileFor(const char* ext) {
    // Runs once, so both benchmarks of a format find the same file. mkdtemp fills in the X's in
    // place, which is why the template is a writable array.
    static std::string dir = [] {
        char tmpl[] = "/tmp/kezbenchXXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    std::string f = dir + "/big." + ext;
    // Only the first caller for an extension encodes the picture. Callers do this before their
    // timed loop, so encoding never counts as decoding time.
    if (access(f.c_str(), R_OK) == 0)
        return f;
    std::vector<uint8_t> px = picture();
    KezHeader h{};
    h.width = kWidth;
    h.height = kHeight;
    h.bpp = 24;
    int type = -1;
    Kez_guess_filetype(f.c_str(), &type);
    int fd = Kez_io_create(f.c_str(), KEZ_IO_CREATE);
    if (fd < 0 || Kez_write(f.c_str(), fd, type, &h, nullptr, px.data(), "quality=90") != 0)
        std::abort();
    Kez_io_close(fd);
    return f;
}

void kezDecode(benchmark::State& state, const char* ext) {
    const std::string f = fileFor(ext);
    std::vector<uint8_t> px(stride(kWidth, 24) * kHeight);
    for (auto _ : state) {
        // Opening and closing stay inside the timed loop, as in the codec loops, so that both
        // sides pay for the same file handling.
        int fd = Kez_io_open(f.c_str(), KEZ_IO_READ);
        KezHeader h{};
        KezRgb pal[256];
        if (Kez_read_header(f.c_str(), fd, -1, &h, "") != 0)
            std::abort();
        int type = -1;
        Kez_guess_filetype(f.c_str(), &type);
        if (Kez_read_palette(fd, type, &h, pal) != 0 || Kez_read_data(fd, type, &h, px.data()) != 0)
            std::abort();
        Kez_io_close(fd);
        benchmark::DoNotOptimize(px.data());
    }
    // One iteration yields 18,000,000 bytes. The cast comes first because an int product would
    // overflow from 120 iterations on.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

void codecPng(benchmark::State& state) {
    const std::string f = fileFor("png");
    std::vector<uint8_t> px(stride(kWidth, 24) * kHeight);
    for (auto _ : state) {
        FILE* fp = std::fopen(f.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports errors by jumping back here. The jump target belongs to the png struct,
        // so it is set again for each new one.
        if (setjmp(png_jmpbuf(png)))
            std::abort();
        png_init_io(png, fp);
        png_read_info(png, info);
        // The BGR request must precede png_read_update_info, which puts the transformation into
        // effect for the rows that follow.
        png_set_bgr(png);
        png_read_update_info(png, info);
        const int h = static_cast<int>(png_get_image_height(png, info));
        // Stores rows bottom-up: file row 0 lands in buffer row 1999.
        for (int y = 0; y < h; ++y)
            png_read_row(png, px.data() + (h - 1 - y) * stride(kWidth, 24), nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        benchmark::DoNotOptimize(px.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

void codecJpeg(benchmark::State& state) {
    const std::string f = fileFor("jpg");
    std::vector<uint8_t> px(stride(kWidth, 24) * kHeight);
    for (auto _ : state) {
        FILE* fp = std::fopen(f.c_str(), "rb");
        jpeg_decompress_struct c;
        jpeg_error_mgr err;
        // The standard error handler ends the process on a fatal error, so the calls below need no
        // checks. It must be in place before jpeg_create_decompress.
        c.err = jpeg_std_error(&err);
        jpeg_create_decompress(&c);
        jpeg_stdio_src(&c, fp);
        jpeg_read_header(&c, TRUE);
        // jpeg_read_header sets a default output colour space, so the override belongs after it
        // and before jpeg_start_decompress.
        c.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&c);
        // jpeg_read_scanlines advances output_scanline, so the target row is worked out afresh on
        // each pass.
        while (c.output_scanline < c.output_height) {
            JSAMPROW row = px.data() + (c.output_height - 1 - c.output_scanline) * stride(kWidth, 24);
            jpeg_read_scanlines(&c, &row, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        std::fclose(fp);
        benchmark::DoNotOptimize(px.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

BENCHMARK_CAPTURE(kezDecode, Png, "png")->Name("Kez/PNG")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(codecPng)->Name("Codec/PNG")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(kezDecode, Jpeg, "jpg")->Name("Kez/JPEG")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(codecJpeg)->Name("Codec/JPEG")->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
