#include "Resample.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <os2.h>

#include "EventSemaphore.h"
#include "ResamplePasses.h"
#include "kezmem.h"

int32_t scaleRowBytes(int32_t width, int32_t bitsPerPixel) {
    if (width < 1 || bitsPerPixel < 1)
        return -1;
    int64_t bytes = (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
    return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

ScaleImage* createImage(int32_t width, int32_t height, int32_t bitsPerPixel, uint8_t* greyLevels) {
    int32_t rowBytes = scaleRowBytes(width, bitsPerPixel);
    if (rowBytes < 0 || height < 1)
        return nullptr;
    int64_t bytes = static_cast<int64_t>(rowBytes) * height;
    if (bytes > INT32_MAX)
        return nullptr;
    auto* image = static_cast<ScaleImage*>(kezmem_malloc(sizeof(ScaleImage)));
    if (!image)
        return nullptr;
    auto* pixels = static_cast<uint8_t*>(kezmem_calloc(static_cast<int32_t>(bytes), 1));
    if (!pixels) {
        kezmem_free(image);
        return nullptr;
    }
    *image = {width, height, rowBytes, bitsPerPixel, pixels, greyLevels};
    return image;
}

void destroyImage(ScaleImage* image) {
    if (!image)
        return;
    kezmem_free(image->pixels);
    kezmem_free(image);
}

// ---- Grey table helpers ----------------------------------------------------

void loadGreyTable(const uint8_t* table, uint8_t out[256]) {
    for (int v = 0; v < 256; ++v)
        out[v] = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(table[v])).load(std::memory_order_relaxed);
}

void recordGreyLevels(uint8_t* table, const uint8_t produced[256]) {
    for (int v = 0; v < 256; ++v)
        if (produced[v])
            std::atomic_ref<uint8_t>(table[v]).store(static_cast<uint8_t>(v), std::memory_order_relaxed);
}

bool isIdentityTable(const uint8_t table[256]) {
    for (int v = 0; v < 256; ++v)
        if (table[v] != v)
            return false;
    return true;
}

// ---- Scalar passes -----------------------------------------------------------

namespace {

int32_t channelsOf(int32_t bitsPerPixel, int32_t* valueBytes) {
    switch (bitsPerPixel) {
        case 8: *valueBytes = 1; return 1;
        case 24: *valueBytes = 1; return 3;
        case 32: *valueBytes = 1; return 4;
        case 48: *valueBytes = 2; return 3;
        case 64: *valueBytes = 2; return 4;
        default: return 0;
    }
}

// The double-precision sum rounded to single, then trunc(v + 0.5) clamped.
int32_t roundClamp(double sum, float maxValue) {
    float r = static_cast<float>(sum) + 0.5f;
    if (r < 0.0f)
        r = 0.0f;
    if (r > maxValue)
        r = maxValue;
    return static_cast<int32_t>(r);
}

// Reads value v of a row: grey levels through the table, else bytes or
// 16-bit values.
struct ValueReader {
    int32_t valueBytes;
    const uint8_t* table;
    double operator()(const uint8_t* row, int64_t v) const {
        if (valueBytes == 2) {
            uint16_t x;
            std::memcpy(&x, row + 2 * v, 2);
            return x;
        }
        return table ? table[row[v]] : row[v];
    }
};

void writeValue(uint8_t* row, int64_t v, int32_t valueBytes, int32_t value) {
    if (valueBytes == 2) {
        auto x = static_cast<uint16_t>(value);
        std::memcpy(row + 2 * v, &x, 2);
    } else {
        row[v] = static_cast<uint8_t>(value);
    }
}

// Common checks of the scalar passes; 0 when the pass can run.
int32_t checkPass(const ScaleImage* s, const ScaleImage* t, int32_t* valueBytes, int32_t* channels) {
    *channels = channelsOf(s->bitsPerPixel, valueBytes);
    if (*channels == 0 || t->bitsPerPixel != s->bitsPerPixel)
        return 2;
    if (s->bitsPerPixel == 8 && (!s->greyLevels || !t->greyLevels))
        return 9;
    return 0;
}

}  // namespace

int32_t verticalPassScalar(const ScaleImage* s, const ContributionList* lists, ScaleImage* t) {
    int32_t valueBytes, channels;
    if (int32_t rc = checkPass(s, t, &valueBytes, &channels))
        return rc;
    uint8_t table[256];
    uint8_t produced[256] = {};
    bool grey = s->bitsPerPixel == 8;
    if (grey)
        loadGreyTable(s->greyLevels, table);
    ValueReader read{valueBytes, grey ? table : nullptr};
    const float maxValue = valueBytes == 2 ? 65535.0f : 255.0f;
    const int64_t count = static_cast<int64_t>(t->width) * channels;
    // Rows outside, values inside: the source is read row by row.
    for (int32_t i = 0; i < t->height; ++i) {
        const ContributionList& list = lists[i];
        uint8_t* out = t->pixels + static_cast<int64_t>(i) * t->bytesPerRow;
        for (int64_t v = 0; v < count; ++v) {
            double sum = 0.0;
            for (int32_t k = 0; k < list.count; ++k) {
                const uint8_t* row = s->pixels + static_cast<int64_t>(list.entries[k].index) * s->bytesPerRow;
                sum += static_cast<double>(list.entries[k].weight) * read(row, v);
            }
            int32_t value = roundClamp(sum, maxValue);
            writeValue(out, v, valueBytes, value);
            if (grey)
                produced[value] = 1;
        }
    }
    if (grey)
        recordGreyLevels(t->greyLevels, produced);
    return 0;
}

int32_t horizontalPassScalar(const ScaleImage* s, const ContributionList* lists, ScaleImage* t) {
    int32_t valueBytes, channels;
    if (int32_t rc = checkPass(s, t, &valueBytes, &channels))
        return rc;
    uint8_t table[256];
    uint8_t produced[256] = {};
    bool grey = s->bitsPerPixel == 8;
    if (grey)
        loadGreyTable(s->greyLevels, table);
    ValueReader read{valueBytes, grey ? table : nullptr};
    const float maxValue = valueBytes == 2 ? 65535.0f : 255.0f;
    for (int32_t r = 0; r < t->height; ++r) {
        const uint8_t* in = s->pixels + static_cast<int64_t>(r) * s->bytesPerRow;
        uint8_t* out = t->pixels + static_cast<int64_t>(r) * t->bytesPerRow;
        for (int32_t x = 0; x < t->width; ++x) {
            const ContributionList& list = lists[x];
            for (int32_t c = 0; c < channels; ++c) {
                double sum = 0.0;
                for (int32_t k = 0; k < list.count; ++k)
                    sum += static_cast<double>(list.entries[k].weight) *
                           read(in, static_cast<int64_t>(list.entries[k].index) * channels + c);
                int32_t value = roundClamp(sum, maxValue);
                writeValue(out, static_cast<int64_t>(x) * channels + c, valueBytes, value);
                if (grey)
                    produced[value] = 1;
            }
        }
    }
    if (grey)
        recordGreyLevels(t->greyLevels, produced);
    return 0;
}

// ---- Kernel choice -------------------------------------------------------------

namespace {

std::atomic<int> forcedKernels{-1};  // -1: not yet decided
std::atomic<int32_t> threadOverride{0};

ResampleKernels kernelsFromEnvironment() {
    const char* value = std::getenv("KEZ_RESAMPLE_KERNELS");
    if (!value)
        return ResampleKernels::Auto;
    if (std::strcmp(value, "scalar") == 0)
        return ResampleKernels::Scalar;
    if (std::strcmp(value, "sse2") == 0)
        return ResampleKernels::Sse2;
    if (std::strcmp(value, "avx2") == 0)
        return ResampleKernels::Avx2;
    return ResampleKernels::Auto;
}

ResampleKernels requestedKernels() {
    int value = forcedKernels.load(std::memory_order_relaxed);
    if (value < 0) {
        value = static_cast<int>(kernelsFromEnvironment());
        int expected = -1;
        forcedKernels.compare_exchange_strong(expected, value);
        value = forcedKernels.load(std::memory_order_relaxed);
    }
    return static_cast<ResampleKernels>(value);
}

}  // namespace

bool hasSse() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

bool hasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void setResampleKernels(ResampleKernels kernels) {
    forcedKernels.store(static_cast<int>(kernels), std::memory_order_relaxed);
}

ResampleKernels activeResampleKernels() {
    ResampleKernels requested = requestedKernels();
    if (requested == ResampleKernels::Scalar)
        return ResampleKernels::Scalar;
    if (requested != ResampleKernels::Sse2 && hasAvx2())
        return ResampleKernels::Avx2;
    if (hasSse())
        return ResampleKernels::Sse2;
    return ResampleKernels::Scalar;
}

void setResampleThreads(int32_t threads) {
    threadOverride.store(threads < 0 ? 0 : threads, std::memory_order_relaxed);
}

int32_t processorCount() {
    ULONG count = 0;
    if (DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &count, sizeof count) != NO_ERROR || count < 1)
        return 1;
    return count > 1024 ? 1024 : static_cast<int32_t>(count);
}

int32_t passPartSize(int32_t total, int32_t count, int32_t part) {
    int32_t share = total / count;
    return part == count - 1 ? share + total % count : share;
}

// ---- Worker threads ---------------------------------------------------------------

namespace {

struct PassJob {
    const ContributionList* lists;
    ScaleImage source;
    ScaleImage target;
    PassFunction pass;
    int32_t result;
};

struct Worker {
    void (*function)(void*);
    void* argument;
    EventSemaphore done;
};

constexpr unsigned kWorkerStack = 8192;

void workerEntry(void* p) {
    auto* worker = static_cast<Worker*>(p);
    worker->function(worker->argument);
    worker->done.post();
}

// Starts function(argument) on a new thread; null when the thread (or its
// record) cannot be had, in which case the caller runs the work itself.
Worker* startWorker(void (*function)(void*), void* argument, unsigned stackSize) {
    auto* worker = new (std::nothrow) Worker{function, argument, {}};
    if (!worker)
        return nullptr;
    worker->done.reset();
    if (_beginthread(workerEntry, nullptr, stackSize, worker) == -1) {
        delete worker;
        return nullptr;
    }
    return worker;
}

// Waits (answering messages sent to the thread's windows) until the worker
// has finished, then releases it and clears the handle.
void joinWorker(Worker** handle) {
    if (!*handle)
        return;
    (*handle)->done.wait();
    delete *handle;
    *handle = nullptr;
}

void runPassJob(void* p) {
    auto* job = static_cast<PassJob*>(p);
    job->result = job->pass(&job->source, job->lists, &job->target);
}

int32_t threadCount() {
    int32_t forced = threadOverride.load(std::memory_order_relaxed);
    return forced > 0 ? forced : processorCount();
}

// Runs a pass over n contiguous bands, columns for the vertical pass and rows
// for the horizontal pass; the calling thread takes the last band. The result
// is that of the calling thread's band if non-zero, else the first non-zero
// result of the other bands in order.
int32_t runSplit(PassFunction pass, const ScaleImage& source, const ContributionList* lists, ScaleImage& target,
                 int32_t n, bool byColumns) {
    auto* jobs = new (std::nothrow) PassJob[n];
    auto* workers = new (std::nothrow) Worker*[n]();
    if (!jobs || !workers) {
        delete[] jobs;
        delete[] workers;
        return 1;
    }
    int32_t full = byColumns ? target.width : target.height;
    int64_t offset = 0;  // columns or rows before the current band
    for (int32_t k = 0; k < n; ++k) {
        PassJob& job = jobs[k];
        job = {lists, source, target, pass, 0};
        int32_t size = passPartSize(full, n, k);
        if (byColumns) {
            int64_t byteOffset = offset * source.bitsPerPixel / 8;
            job.source.width = job.target.width = size;
            job.source.pixels += byteOffset;
            job.target.pixels += byteOffset;
        } else {
            job.source.height = job.target.height = size;
            job.source.pixels += offset * source.bytesPerRow;
            job.target.pixels += offset * target.bytesPerRow;
        }
        offset += size;
        if (k < n - 1)
            workers[k] = startWorker(runPassJob, &job, kWorkerStack);
    }
    runPassJob(&jobs[n - 1]);
    int32_t result = jobs[n - 1].result;
    for (int32_t k = 0; k < n - 1; ++k) {
        if (workers[k])
            joinWorker(&workers[k]);
        else
            runPassJob(&jobs[k]);
        if (result == 0)
            result = jobs[k].result;
    }
    delete[] workers;
    delete[] jobs;
    return result;
}

}  // namespace

int32_t resampleImage(const ScaleImage* source, ScaleImage* target, FilterKernel kernel, float support) {
    if (!source || !target || !kernel || !source->pixels || !target->pixels)
        return 9;
    if (source->bitsPerPixel != target->bitsPerPixel)
        return 9;
    if (source->width < 1 || source->height < 1 || target->width < 1 || target->height < 1)
        return 9;

    float scaleX = static_cast<float>(target->width) / static_cast<float>(source->width);
    float scaleY = static_cast<float>(target->height) / static_cast<float>(source->height);

    ScaleImage* intermediate = createImage(source->width, target->height, target->bitsPerPixel, target->greyLevels);
    if (!intermediate)
        return 1;

    PassFunction vertical = verticalPassScalar;
    PassFunction horizontal = horizontalPassScalar;
    switch (activeResampleKernels()) {
        case ResampleKernels::Avx2:
            vertical = verticalPassAvx2;
            horizontal = horizontalPassAvx2;
            break;
        case ResampleKernels::Sse2:
            vertical = verticalPassSse;
            horizontal = horizontalPassSse;
            break;
        default:
            break;
    }
    int32_t n = threadCount();

    ContributionList* lists = computeContributions(source->height, intermediate->height, scaleY, kernel, support);
    if (!lists) {
        destroyImage(intermediate);
        return 1;
    }
    int32_t result;
    if (n > 1 && n <= intermediate->width)
        result = runSplit(vertical, *source, lists, *intermediate, n, true);
    else
        result = vertical(source, lists, intermediate);
    freeContributions(lists);
    if (result != 0) {
        destroyImage(intermediate);
        return result;
    }

    lists = computeContributions(intermediate->width, target->width, scaleX, kernel, support);
    if (!lists) {
        destroyImage(intermediate);
        return 1;
    }
    if (n > 1 && n <= target->height)
        result = runSplit(horizontal, *intermediate, lists, *target, n, false);
    else
        result = horizontal(intermediate, lists, target);
    freeContributions(lists);
    destroyImage(intermediate);
    return result;
}
