// Decode time of one file through kez.so (header, palette and pixels of its
// first image, the type given by its extension): the median of REPS runs after
// one warm-up, with the machine's load average beside it.
//
//   kez_file_bench FILE [REPS] [OPTIONS]
//
// The last line is "kez MS", which bench/compare_peers.py reads.
#include "kez.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool decode(int handle, int type, const char* options, std::vector<unsigned char>& data) {
    KezHeader h{};
    if (Kez_read_header(nullptr, handle, type, &h, options) != 0)
        return false;
    KezRgb palette[256];
    if (Kez_read_palette(handle, type, &h, palette) != 0)
        return false;
    data.resize(static_cast<size_t>((h.width * h.bpp + 31) / 32 * 4) * h.height);
    return Kez_read_data(handle, type, &h, data.data()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kez_file_bench FILE [REPS] [OPTIONS]\n");
        return 2;
    }
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const char* options = argc > 3 ? argv[3] : "";
    int type = -1;
    const int handle = Kez_io_open(argv[1], KEZ_IO_READ);
    if (handle < 0 || Kez_guess_filetype(argv[1], &type) != 0)
        return 1;
    std::vector<unsigned char> data;
    if (!decode(handle, type, options, data)) {
        std::fprintf(stderr, "kez.so could not read %s\n", argv[1]);
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        const double t0 = nowMs();
        if (!decode(handle, type, options, data))
            return 1;
        times.push_back(nowMs() - t0);
    }
    Kez_io_close(handle);
    std::sort(times.begin(), times.end());
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%s: kez.so %.1f ms, median of %d  load %.2f %.2f %.2f\n", argv[1], times[times.size() / 2],
                reps, load[0], load[1], load[2]);
    std::printf("kez %.3f\n", times[times.size() / 2]);
    return 0;
}
