// Quarter turn of a 6000 x 4000 page (transposition into a new block, then the
// vertical reflection of that block) against memcpy of the same bytes into a
// freshly allocated block, both on the high-memory allocator, in one run. After
// the benchmark table it prints the ratio for each depth (target for 24 bits: 1.6).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "document/PixelTransforms.h"
#include "render/kezmem.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Page {
    KezHeader header{};
    unsigned char* pixels = nullptr;
    std::size_t bytes = 0;

    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    explicit Page(int bpp) {
        header.width = kWidth;
        header.height = kHeight;
        header.bpp = bpp;
        bytes = pixelRowStride(kWidth, bpp) * kHeight;
        pixels = static_cast<unsigned char*>(kezmem_malloc(static_cast<int32_t>(bytes)));
        std::mt19937 random(1);
        for (std::size_t i = 0; i < bytes; i += 4) {
            uint32_t value = random();
            std::memcpy(pixels + i, &value, 4);
        }
    }
    ~Page() { kezmem_free(pixels); }
};

Page& page(int bpp) {
    // Kept to the end of the process: freed by static destruction, the pages
    // would go back after the platform's allocation table is gone, which
    // kezmem_free refuses as a foreign pointer.
    static auto* pages = new std::map<int, std::unique_ptr<Page>>;
    auto& slot = (*pages)[bpp];
    if (!slot)
        slot = std::make_unique<Page>(bpp);
    return *slot;
}

void BM_MemcpyFresh(benchmark::State& state) {
    Page& source = page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        void* copy = kezmem_malloc(static_cast<int32_t>(source.bytes));
        std::memcpy(copy, source.pixels, source.bytes);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        kezmem_free(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.bytes));
}

void BM_QuarterTurn(benchmark::State& state) {
    Page& source = page(static_cast<int>(state.range(0)));
    const std::size_t bytes = pixelRowStride(kHeight, source.header.bpp) * kWidth;
    for (auto _ : state) {
        auto* turned = static_cast<unsigned char*>(kezmem_malloc(static_cast<int32_t>(bytes)));
        transpose(source.header, source.pixels, turned);
        KezHeader header = source.header;
        std::swap(header.width, header.height);
        if (!reflectVertical(header, turned))
            state.SkipWithError("no work row");
        benchmark::DoNotOptimize(turned);
        benchmark::ClobberMemory();
        kezmem_free(turned);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.bytes));
}

void BM_TransposeOnly(benchmark::State& state) {
    Page& source = page(static_cast<int>(state.range(0)));
    const std::size_t bytes = pixelRowStride(kHeight, source.header.bpp) * kWidth;
    for (auto _ : state) {
        auto* turned = static_cast<unsigned char*>(kezmem_malloc(static_cast<int32_t>(bytes)));
        transpose(source.header, source.pixels, turned);
        benchmark::DoNotOptimize(turned);
        benchmark::ClobberMemory();
        kezmem_free(turned);
    }
}

// The transposition alone into a block that is already mapped: the work
// without the cost of the system's first touch of fresh pages.
void BM_TransposeWarm(benchmark::State& state) {
    Page& source = page(static_cast<int>(state.range(0)));
    const std::size_t bytes = pixelRowStride(kHeight, source.header.bpp) * kWidth;
    auto* turned = static_cast<unsigned char*>(kezmem_malloc(static_cast<int32_t>(bytes)));
    std::memset(turned, 0, bytes);
    for (auto _ : state) {
        transpose(source.header, source.pixels, turned);
        benchmark::DoNotOptimize(turned);
        benchmark::ClobberMemory();
    }
    kezmem_free(turned);
}

#define KEZ_DEPTHS Arg(24)->Arg(8)->Arg(1)->Arg(32)->Arg(4)
BENCHMARK(BM_MemcpyFresh)->KEZ_DEPTHS->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_QuarterTurn)->KEZ_DEPTHS->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TransposeOnly)->KEZ_DEPTHS->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TransposeWarm)->KEZ_DEPTHS->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Remembers the real time per iteration of every run beside the usual output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nQuarter turn of %d x %d against memcpy into a fresh block:\n", kWidth, kHeight);
    for (int bpp : {24, 8, 1, 32, 4}) {
        const std::string suffix = "/" + std::to_string(bpp) + "/min_time:1.000/real_time";
        auto copy = reporter.times.find("BM_MemcpyFresh" + suffix);
        auto turn = reporter.times.find("BM_QuarterTurn" + suffix);
        if (copy == reporter.times.end() || turn == reporter.times.end())
            continue;
        std::printf("  %2d bit: %8.2f ms against %8.2f ms, ratio %.2f%s\n", bpp, turn->second, copy->second,
                    turn->second / copy->second, bpp == 24 ? " (target <= 1.6)" : "");
    }
    benchmark::Shutdown();
    return 0;
}
