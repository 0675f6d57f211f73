// GpiDrawBits of a 24-bit 1920 x 1080 region, unscaled, into a memory
// presentation space, against memcpy of the same bytes. The ratio printed
// at the end is drawing time over copying time (target: at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "os2.h"

namespace {

constexpr LONG kWidth = 1920, kHeight = 1080;

struct Fixture {
    HAB hab = WinInitialize(0);
    HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, 0);
    HPS hps = 0;
    HBITMAP hbm = 0;
    BITMAPINFOHEADER2 header{};
    std::vector<uint8_t> bits;
    Fixture() {
        SIZEL size{kWidth, kHeight};
        hps = GpiCreatePS(hab, hdc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
        header.cbFix = sizeof header;
        header.cx = kWidth;
        header.cy = kHeight;
        header.cPlanes = 1;
        header.cBitCount = 24;
        hbm = GpiCreateBitmap(hps, &header, 0, nullptr, nullptr);
        GpiSetBitmap(hps, hbm);
        bits.resize(static_cast<size_t>(kWidth) * 3 * kHeight);
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = static_cast<uint8_t>(i * 131);
    }
    bool draw() {
        POINTL pts[4] = {{0, 0}, {kWidth - 1, kHeight - 1}, {0, 0}, {kWidth, kHeight}};
        return GpiDrawBits(hps, bits.data(), reinterpret_cast<PBITMAPINFO2>(&header), 4, pts, ROP_SRCCOPY,
                           BBO_IGNORE) == GPI_OK;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DrawBits24Unscaled(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        if (!f.draw())
            state.SkipWithError("GpiDrawBits failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bits.size()));
}
BENCHMARK(BM_DrawBits24Unscaled)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> out(f.bits.size());
    for (auto _ : state) {
        std::memcpy(out.data(), f.bits.data(), f.bits.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bits.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

// The best of several runs of each, measured in this process, as a ratio.
double bestSeconds(const std::function<void()>& fn) {
    double best = 1e9;
    for (int i = 0; i < 30; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Fixture& f = fixture();
    std::vector<uint8_t> out(f.bits.size());
    double draw = bestSeconds([&] { f.draw(); });
    double copy = bestSeconds([&] {
        std::memcpy(out.data(), f.bits.data(), f.bits.size());
        benchmark::DoNotOptimize(out.data());
    });
    // The surface holds 4 bytes a pel, so drawing writes a third more bytes
    // than the source has; a copy of that many bytes is the second reference.
    std::vector<uint8_t> wide(static_cast<size_t>(kWidth) * 4 * kHeight), wideOut(wide.size());
    double copyWide = bestSeconds([&] {
        std::memcpy(wideOut.data(), wide.data(), wide.size());
        benchmark::DoNotOptimize(wideOut.data());
    });
    std::printf("GpiDrawBits 24-bit 1920x1080: %.3f ms; memcpy of the %zu source bytes: %.3f ms, ratio %.2f "
                "(target <= 2); memcpy of the %zu surface bytes: %.3f ms, ratio %.2f\n",
                draw * 1e3, f.bits.size(), copy * 1e3, draw / copy, wide.size(), copyWide * 1e3,
                draw / copyWide);
    benchmark::Shutdown();
    return 0;
}
