// TIFF reading speed of kez.so, each figure beside a reference measured in the
// same run, with the machine's load average printed beside it.
//
//   kez_tiff_bench pages [N]          N-page file (default 20000, the page
//                                     limit): count, and count plus opening
//                                     every page (target: counted in under
//                                     0.4 s)
//   kez_tiff_bench decode FILE [REPS] decode of FILE through kez.so (header and
//                                     pixels) against libtiff's own
//                                     TIFFReadScanline loop into one buffer;
//                                     medians of REPS runs (default 9)
//
// `decode` prints one line "kez MS libtiff MS" last, which
// bench/compare_peers.py reads.
#include "kez.h"

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string load() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) < 0)
        return "load ?";
    char b[64];
    std::snprintf(b, sizeof b, "load %.2f %.2f %.2f", l[0], l[1], l[2]);
    return b;
}

template <class F> double medianMs(int reps, F f) {
    f(); // warm-up: page cache, allocator
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        const double t0 = nowMs();
        f();
        t.push_back(nowMs() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

int tifType() {
    int type = -1;
    Kez_guess_filetype("x.tif", &type);
    return type;
}

// Page 0 (or `index`) of an open handle; false on any error.
bool kezRead(int handle, int index, std::vector<uint8_t>& data) {
    KezHeader h{};
    const std::string opt = index ? "index=" + std::to_string(index) : "";
    if (Kez_read_header(nullptr, handle, tifType(), &h, opt.c_str()) != 0)
        return false;
    data.resize(static_cast<size_t>((h.width * h.bpp + 31) / 32 * 4) * h.height);
    return Kez_read_data(handle, tifType(), &h, data.data()) == 0;
}

int pages(int n) {
    char dir[] = "/tmp/kez_tiff_benchXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    const std::string file = std::string(dir) + "/pages.tif";
    TIFF* t = TIFFOpen(file.c_str(), "w");
    if (t == nullptr)
        return 1;
    for (int i = 0; i < n; ++i) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        uint8_t px[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        TIFFWriteScanline(t, px, 0, 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    int handle = Kez_io_open(file.c_str(), KEZ_IO_READ);
    if (handle < 0)
        return 1;
    int count = 0;
    const double countMs = medianMs(3, [&] { kez_read_imgcount(nullptr, handle, tifType(), &count); });
    // The reference: libtiff counting the same file on its own handle.
    int theirs = 0;
    const double libtiffMs = medianMs(3, [&] {
        TIFF* r = TIFFOpen(file.c_str(), "rm");
        theirs = r ? static_cast<int>(TIFFNumberOfDirectories(r)) : -1;
        if (r)
            TIFFClose(r);
    });
    std::printf(
        "%d pages: count %.1f ms (%d; libtiff's TIFFNumberOfDirectories %.1f ms, %d; target < 400 ms)  %s\n",
        n, countMs, count, libtiffMs, theirs, load().c_str());
    std::vector<uint8_t> data;
    int bad = 0;
    const double t0 = nowMs();
    kez_read_imgcount(nullptr, handle, tifType(), &count);
    for (int i = 0; i < count; ++i)
        bad += kezRead(handle, i, data) && data[0] == static_cast<uint8_t>(i) ? 0 : 1;
    const double allMs = nowMs() - t0;
    std::printf("%d pages: count and open every page %.1f ms (%.2f us a page, %d wrong)  %s\n", n, allMs,
                allMs * 1000.0 / n, bad, load().c_str());
    Kez_io_close(handle);
    std::remove(file.c_str());
    rmdir(dir);
    return bad ? 1 : 0;
}

int decode(const char* file, int reps) {
    int handle = Kez_io_open(file, KEZ_IO_READ);
    if (handle < 0)
        return 1;
    std::vector<uint8_t> data;
    bool ok = true;
    const double kez = medianMs(reps, [&] { ok = kezRead(handle, 0, data) && ok; });
    Kez_io_close(handle);
    if (!ok) {
        std::fprintf(stderr, "kez.so could not read %s\n", file);
        return 1;
    }
    // libtiff's own loop: every scanline read into its place in one buffer.
    std::vector<uint8_t> pixels;
    const double libtiff = medianMs(reps, [&] {
        TIFF* t = TIFFOpen(file, "r");
        if (t == nullptr) {
            ok = false;
            return;
        }
        uint32_t h = 0;
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        const size_t line = static_cast<size_t>(TIFFScanlineSize(t));
        pixels.resize(line * h);
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(t, pixels.data() + y * line, y, 0) < 0)
                ok = false;
        TIFFClose(t);
    });
    if (!ok)
        return 1;
    std::printf("%s: kez.so %.1f ms, libtiff TIFFReadScanline loop %.1f ms (x%.2f), median of %d  %s\n", file,
                kez, libtiff, kez / libtiff, reps, load().c_str());
    std::printf("kez %.3f libtiff %.3f\n", kez, libtiff);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TIFFSetWarningHandler(nullptr);
    const std::string mode = argc > 1 ? argv[1] : "pages";
    if (mode == "pages")
        return pages(argc > 2 ? std::atoi(argv[2]) : 20000);
    if (mode == "decode" && argc > 2)
        return decode(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 9);
    std::fprintf(stderr, "usage: kez_tiff_bench pages [N] | decode FILE [REPS]\n");
    return 2;
}
