// Speed of the scaling entry points on photo-sized images. Argument 0 of each
// benchmark is the thread count (0: all processors).
//
// Run directly, or through bench/compare_peers.py for ratios against other
// resamplers on the same machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "render/Resample.h"
#include "render/Scale.h"

namespace {

// A deterministic image with smooth regions, edges and noise, so that no
// shortcut on uniform data can flatter the figures.
const std::vector<uint8_t>& sourceImage(int32_t width, int32_t height, int32_t bpp) {
    // Two parallel vectors: keys[i] describes cache[i]. Adding an image may move the stored
    // vectors, so a returned reference holds only until the next call that adds one; each
    // benchmark fetches a single image per run.
    static std::vector<std::vector<uint8_t>> cache;
    static std::vector<int64_t> keys;
    // Packs the three numbers into decimal fields: 6000 x 4000 at 24 bits gives 60000400024, which
    // needs 64 bits. Keys stay distinct while the height is below 100000 and the depth below 100.
    int64_t key = (static_cast<int64_t>(width) * 100000 + height) * 100 + bpp;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return cache[i];
    size_t row = static_cast<size_t>(scaleRowBytes(width, bpp));
    std::vector<uint8_t> pixels(row * height);
    std::mt19937 rng(static_cast<uint32_t>(key));
    // A value is one channel sample, two bytes wide from 48 bits a pixel upwards. A 6000-pixel row
    // has 18000 values at both 24 and 48 bits.
    int valueBytes = bpp >= 48 ? 2 : 1;
    int values = width * bpp / 8 / valueBytes;
    for (int32_t y = 0; y < height; ++y) {
        for (int v = 0; v < values; ++v) {
            // Recovers the pixel column from the sample index, so all channels of a pixel share
            // one block: at 24 bits v = 7 gives 56 / 24 = 2, at 48 bits 112 / 48 = 2.
            int x = v * valueBytes * 8 / bpp;
            uint32_t base = ((x / 97 + y / 61) & 1) ? 180 : 60;
            // The largest sum is 180 + 49 + 15 = 244, so a byte holds it without wrapping.
            uint32_t value = base + (x * 3 + y * 5 + v % 3 * 40) % 50 + rng() % 16;
            if (valueBytes == 2) {
                // Multiplying by 257 repeats the byte in both halves, spreading 0..255 over
                // 0..65535; 244 becomes 62708.
                uint16_t wide = static_cast<uint16_t>(value * 257);
                std::memcpy(&pixels[y * row + v * 2], &wide, 2);
            } else {
                pixels[y * row + v] = static_cast<uint8_t>(value);
            }
        }
    }
    keys.push_back(key);
    cache.push_back(std::move(pixels));
    return cache.back();
}

void setThreads(const benchmark::State& state) {
    setResampleThreads(static_cast<int32_t>(state.range(0)));
}

void color(benchmark::State& state, int32_t sw, int32_t sh, int32_t tw, int32_t th, int32_t bpp,
           ScalerId id) {
    setThreads(state);
    const std::vector<uint8_t>& source = sourceImage(sw, sh, bpp);
    std::vector<uint8_t> target(static_cast<size_t>(scaleRowBytes(tw, bpp)) * th);
    for (auto _ : state) {
        const ScaleResult rc = scaleColor(source.data(), sw, sh, target.data(), tw, th, bpp, id);
        if (rc != ScaleResult::Ok)
            state.SkipWithError("scaleColor failed");
        benchmark::DoNotOptimize(target.data());
    }
    setResampleThreads(0);
}

void BM_Lanczos24Down(benchmark::State& state) {
    color(state, 6000, 4000, 1500, 1000, 24, 6);
}
void BM_Bilinear24Down(benchmark::State& state) {
    color(state, 6000, 4000, 1500, 1000, 24, 2);
}
void BM_Lanczos24Up(benchmark::State& state) {
    color(state, 1500, 1000, 6000, 4000, 24, 6);
}
void BM_Lanczos48Down(benchmark::State& state) {
    color(state, 6000, 4000, 1500, 1000, 48, 6);
}

void BM_LanczosGrey8Down(benchmark::State& state) {
    setThreads(state);
    const int32_t sw = 6000, sh = 4000, tw = 1500, th = 1000;
    const std::vector<uint8_t>& source = sourceImage(sw, sh, 8);
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i)
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(i);
    std::vector<uint8_t> target(static_cast<size_t>(scaleRowBytes(tw, 8)) * th);
    std::vector<uint8_t> targetPalette(768);
    for (auto _ : state) {
        const ScaleResult rc = scaleGrey(source.data(), sw, sh, 8, palette.data(), target.data(), tw, th,
                                         targetPalette.data(), 6);
        if (rc != ScaleResult::Ok)
            state.SkipWithError("scaleGrey failed");
        benchmark::DoNotOptimize(target.data());
    }
    setResampleThreads(0);
}

void simple(benchmark::State& state, int32_t sw, int32_t sh, int32_t tw, int32_t th) {
    setThreads(state);
    const std::vector<uint8_t>& source = sourceImage(sw, sh, 24);
    std::vector<uint8_t> target(static_cast<size_t>(scaleRowBytes(tw, 24)) * th);
    for (auto _ : state) {
        if (scaleSimple(source.data(), sw, sh, target.data(), tw, th, 24) != ScaleResult::Ok)
            state.SkipWithError("scaleSimple failed");
        benchmark::DoNotOptimize(target.data());
    }
    setResampleThreads(0);
}

void BM_Simple24Down(benchmark::State& state) {
    simple(state, 6000, 4000, 1500, 1000);
}
void BM_Simple24Up(benchmark::State& state) {
    simple(state, 1500, 1000, 6000, 4000);
}

// The scalar reference passes on one thread, to show what the vector passes gain.
void BM_Lanczos24DownScalar(benchmark::State& state) {
    // The kernel choice outlives the call to color, so it is set around it and returned to Auto;
    // otherwise later benchmarks would run on the scalar passes.
    setResampleKernels(ResampleKernels::Scalar);
    color(state, 6000, 4000, 1500, 1000, 24, 6);
    setResampleKernels(ResampleKernels::Auto);
}
void BM_Lanczos24DownSse2(benchmark::State& state) {
    setResampleKernels(ResampleKernels::Sse2);
    color(state, 6000, 4000, 1500, 1000, 24, 6);
    setResampleKernels(ResampleKernels::Auto);
}

} // namespace

BENCHMARK(BM_Lanczos24Down)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bilinear24Down)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos24Up)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos48Down)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LanczosGrey8Down)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Simple24Down)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Simple24Up)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos24DownSse2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos24DownScalar)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
