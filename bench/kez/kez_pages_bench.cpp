// Time to count and open every image of a multi-image file the way the
// document does (count, then each image through its own handle), for PNM
// concatenations, RISC OS sprite areas, OS/2 bitmap arrays and GIF and WebP
// animations (whose page i is composed of frames 0 to i: the library goes on
// from the page it composed last) of N and 8N images. Printed: time per image at both sizes and their ratio,
// which is about 1 for a linear walk and about 8 for one that starts from the first image for every image.
// The machine's load average is printed beside them.
#include "multipage_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

int typeIndex(const char* name) {
    int n = 0;
    Kez_query_n_filetypes(&n);
    for (int i = 0; i < n; ++i) {
        KezFileType t{};
        if (Kez_query_filetype(i, &t) == 0 && std::string(t.short_name) == name)
            return i;
    }
    return -1;
}

// Seconds per image for reading all images of a file of n images (best of
// three runs).
double perImage(const std::string& dir, const char* type, std::vector<uint8_t> (*make)(int), int n) {
    const std::string file = dir + "/pages-" + type + "-" + std::to_string(n);
    if (!kezt::pages::writeBytes(file, make(n)))
        std::abort();
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        // Each run on a fresh copy, so that nothing remembered from the run
        // before helps.
        const std::string copy = file + "." + std::to_string(run);
        if (!kezt::pages::writeBytes(copy, make(n)))
            std::abort();
        const auto start = std::chrono::steady_clock::now();
        const kezt::pages::Walk w = kezt::pages::readAllPages(copy, typeIndex(type));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (w.countRc != 0 || w.count != n || w.failures != 0) {
            std::fprintf(stderr, "%s: walk of %d images failed\n", type, n);
            std::exit(1);
        }
        best = std::min(best, s / n);
        std::remove(copy.c_str());
    }
    std::remove(file.c_str());
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    char tmpl[] = "/tmp/kezpagesXXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr || n < 1)
        return 1;
    Kez_init();
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f, %ld processors\n", load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-6s %10s %12s %10s %12s %8s\n", "format", "images", "us/image", "images", "us/image",
                "ratio");
    struct Row {
        const char* type;
        std::vector<uint8_t> (*make)(int);
    } rows[] = {{"PGM", kezt::pages::pnmFile},
                {"SPR", kezt::pages::spriteFile},
                {"BMP", kezt::pages::bitmapArrayFile},
                {"GIF", kezt::pages::gifAnimation},
                {"WEBP", kezt::pages::webpAnimation}};
    int bad = 0;
    for (const Row& r : rows) {
        const double small = perImage(dir, r.type, r.make, n);
        const double large = perImage(dir, r.type, r.make, 8 * n);
        const double ratio = large / small;
        std::printf("%-6s %10d %12.2f %10d %12.2f %8.2f%s\n", r.type, n, small * 1e6, 8 * n, large * 1e6,
                    ratio, ratio > 3 ? "  (grows with the image count)" : "");
        bad += ratio > 3;
    }
    rmdir(dir);
    Kez_deinit();
    return bad ? 2 : 0;
}
