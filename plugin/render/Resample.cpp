#include "render/Resample.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <os2.h>

#include "render/ResamplePasses.h"
#include "render/kezmem.h"
#include "thread/EventSemaphore.h"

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
    for (int v = 0; v < 256; ++v) {
        if (!produced[v])
            continue;
        // Entries already set are not written again: the table is shared by
        // all workers, and rewriting it would make them fight over its lines.
        std::atomic_ref<uint8_t> entry(table[v]);
        if (entry.load(std::memory_order_relaxed) != v)
            entry.store(static_cast<uint8_t>(v), std::memory_order_relaxed);
    }
}

const uint8_t* identityGreyLevels() {
    static const struct Table {
        uint8_t levels[256];
        Table() {
            for (int v = 0; v < 256; ++v)
                levels[v] = static_cast<uint8_t>(v);
        }
    } table;
    return table.levels;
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
    case 8:
        *valueBytes = 1;
        return 1;
    case 24:
        *valueBytes = 1;
        return 3;
    case 32:
        *valueBytes = 1;
        return 4;
    case 48:
        *valueBytes = 2;
        return 3;
    case 64:
        *valueBytes = 2;
        return 4;
    default:
        return 0;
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

// Reads value v of a row: grey levels through the table, else bytes, 16-bit
// values or the floats of an intermediate image.
struct ValueReader {
    int32_t valueBytes;
    const uint8_t* table;
    double operator()(const uint8_t* row, int64_t v) const {
        if (valueBytes == 4) {
            float x;
            std::memcpy(&x, row + 4 * v, 4);
            return x;
        }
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

// Common checks of the scalar passes; 0 when the pass can run. image is the
// side at an image depth (the vertical pass's source, the horizontal pass's
// target), other the side at the same depth or at its intermediate depth.
ScaleResult checkPass(const ScaleImage* image, const ScaleImage* other, int32_t* valueBytes,
                      int32_t* channels) {
    *channels = channelsOf(image->bitsPerPixel, valueBytes);
    if (*channels == 0 || (other->bitsPerPixel != image->bitsPerPixel &&
                           other->bitsPerPixel != intermediateDepth(image->bitsPerPixel)))
        return ScaleResult::Unsupported;
    if (image->bitsPerPixel == 8 && (!image->greyLevels || !other->greyLevels))
        return ScaleResult::BadArgument;
    return ScaleResult::Ok;
}

} // namespace

ScaleResult verticalPassScalar(const ScaleImage* s, const ContributionList* lists, ScaleImage* t) {
    int32_t valueBytes, channels;
    if (ScaleResult rc = checkPass(s, t, &valueBytes, &channels); rc != ScaleResult::Ok)
        return rc;
    uint8_t table[256];
    uint8_t produced[256] = {};
    bool grey = s->bitsPerPixel == 8;
    if (grey)
        loadGreyTable(s->greyLevels, table);
    ValueReader read{valueBytes, grey ? table : nullptr};
    const float maxValue = valueBytes == 2 ? 65535.0f : 255.0f;
    const bool floatTarget = t->bitsPerPixel != s->bitsPerPixel;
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
            if (floatTarget) {
                // The sum rounded to single, neither rounded to an integer
                // nor clamped.
                float x = static_cast<float>(sum);
                std::memcpy(out + 4 * v, &x, 4);
                continue;
            }
            int32_t value = roundClamp(sum, maxValue);
            writeValue(out, v, valueBytes, value);
            if (grey)
                produced[value] = 1;
        }
    }
    if (grey)
        recordGreyLevels(t->greyLevels, produced);
    return ScaleResult::Ok;
}

ScaleResult horizontalPassScalar(const ScaleImage* s, const ContributionList* lists, ScaleImage* t) {
    int32_t valueBytes, channels;
    if (ScaleResult rc = checkPass(t, s, &valueBytes, &channels); rc != ScaleResult::Ok)
        return rc;
    uint8_t table[256];
    uint8_t produced[256] = {};
    bool grey = s->bitsPerPixel == 8;
    if (grey)
        loadGreyTable(s->greyLevels, table);
    ValueReader read{s->bitsPerPixel != t->bitsPerPixel ? 4 : valueBytes, grey ? table : nullptr};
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
    return ScaleResult::Ok;
}

// ---- Kernel choice -------------------------------------------------------------

namespace {

std::atomic<int> forcedKernels{-1}; // -1: not yet decided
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

} // namespace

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
    // Auto hands the choice back to the environment, read again at next use.
    forcedKernels.store(kernels == ResampleKernels::Auto ? -1 : static_cast<int>(kernels),
                        std::memory_order_relaxed);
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

int32_t threadCount() {
    int32_t forced = threadOverride.load(std::memory_order_relaxed);
    return forced > 0 ? forced : processorCount();
}

// Worker threads kept between calls of runParts: starting 14 threads costs
// about 0.3 ms, more than a simple scaling of a screenful takes on them. A
// worker waits on its own event for a job and runs it; the job tells the
// caller when it is over. Workers have no windows, so they wait without
// answering messages.
struct PoolWorker {
    EventSemaphore go;   // posted to start a job, or to stop
    EventSemaphore done; // a job's end signal (see runParts)
    void (*job)(void*) = nullptr;
    void* argument = nullptr;
    bool stop = false;
    TID tid = 0;
};

void poolWorkerEntry(void* p) {
    auto* worker = static_cast<PoolWorker*>(p);
    for (;;) {
        worker->go.waitWithoutMessages();
        worker->go.reset();
        if (worker->stop)
            return;
        worker->job(worker->argument);
    }
}

// The module's idle workers. Callers take workers for one runParts and give
// them back; several callers may use the pool at once, each with workers of
// its own. When the module goes, the pool stops its workers and waits until
// each has left the module's code: DosWaitThread returns once the thread's
// function has returned, so none of them runs code that is being unloaded.
class WorkerPool {
public:
    static WorkerPool& instance() {
        static WorkerPool pool;
        return pool;
    }
    ~WorkerPool() {
        std::lock_guard<std::mutex> guard(lock_);
        for (PoolWorker* worker : idle_) {
            worker->stop = true;
            worker->go.post();
            TID tid = worker->tid;
            DosWaitThread(&tid, DCWW_WAIT);
            delete worker;
        }
        idle_.clear();
    }
    // Up to wanted workers into taken (started when the pool has too few);
    // returns how many.
    int32_t acquire(int32_t wanted, PoolWorker** taken) {
        int32_t got = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            while (got < wanted && !idle_.empty()) {
                taken[got++] = idle_.back();
                idle_.pop_back();
            }
        }
        for (; got < wanted; ++got) {
            auto* worker = new (std::nothrow) PoolWorker;
            if (!worker)
                break;
            worker->go.reset();
            const int tid = _beginthread(poolWorkerEntry, nullptr, kWorkerStack, worker);
            if (tid == -1) {
                delete worker;
                break;
            }
            worker->tid = static_cast<TID>(tid);
            taken[got] = worker;
        }
        return got;
    }
    void release(PoolWorker** taken, int32_t count) {
        std::lock_guard<std::mutex> guard(lock_);
        for (int32_t k = 0; k < count; ++k)
            idle_.push_back(taken[k]);
    }

private:
    // Made while the pool is made, so that the system's table of event
    // semaphores is made before the pool ends and is destroyed after it: the
    // destructor still posts the workers' events at exit.
    EventSemaphore tableKeeper_;
    std::mutex lock_;
    std::vector<PoolWorker*> idle_;
};

// The parts of one runParts, claimed one at a time by the calling thread and
// its workers.
struct SharedParts {
    void (*part)(void*, int32_t);
    void* context;
    int32_t count;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> workersLeft{0};
    EventSemaphore* finished = nullptr; // posted by the last worker to end
};

void claimParts(SharedParts* shared) {
    for (int32_t k; (k = shared->next.fetch_add(1)) < shared->count;)
        shared->part(shared->context, k);
}

// A worker's job: parts, then the last worker to end wakes the caller (once,
// rather than the caller waking for each of them). Nothing of the shared
// record is touched after that.
void workerParts(void* p) {
    auto* shared = static_cast<SharedParts*>(p);
    claimParts(shared);
    if (shared->workersLeft.fetch_sub(1) == 1)
        shared->finished->post();
}

} // namespace

int32_t resampleThreadCount() {
    return threadCount();
}

void runParts(int32_t count, void (*part)(void* context, int32_t index), void* context) {
    if (count < 1)
        return;
    SharedParts shared{part, context, count};
    auto* taken = count > 1 ? new (std::nothrow) PoolWorker*[count - 1] : nullptr;
    int32_t got = taken ? WorkerPool::instance().acquire(count - 1, taken) : 0;
    if (got > 0) {
        shared.workersLeft.store(got);
        shared.finished = &taken[0]->done;
        shared.finished->reset();
    }
    for (int32_t k = 0; k < got; ++k) {
        taken[k]->job = workerParts;
        taken[k]->argument = &shared;
        taken[k]->go.post();
    }
    // Parts that no worker claims (all of them without workers) run here.
    claimParts(&shared);
    if (got > 0) {
        shared.finished->wait();
        WorkerPool::instance().release(taken, got);
    }
    delete[] taken;
}

namespace {

// ---- The driver ----------------------------------------------------------------------

using ScratchPassFunction = ScaleResult (*)(const ScaleImage*, const ContributionList*, ScaleImage*, void*);

// The passes chosen for one resampling.
struct Passes {
    PassFunction vertical;
    PassFunction horizontal;
    ScratchPassFunction horizontalWithScratch; // null for the scalar passes
    int64_t horizontalScratchBytes;
};

// Rows of the intermediate image produced and consumed at a time: a multiple
// of the 4 or 8 rows that the vector horizontal passes take at once, and few
// enough that a strip is still in the cache when the horizontal pass reads it
// (8 rows of floats for a 6000-pixel 48-bit source are 576 KB).
constexpr int32_t kStripRows = 8;

int64_t roundUp64(int64_t bytes) {
    return (bytes + 63) / 64 * 64;
}

// Strip and scratch memory of one thread (resampleImage has checked that a
// strip row fits in 31 bits).
int64_t threadMemoryBytes(const ScaleImage& source, const Passes& passes) {
    int64_t stripRowBytes = scaleRowBytes(source.width, intermediateDepth(source.bitsPerPixel));
    return roundUp64(stripRowBytes * kStripRows) + passes.horizontalScratchBytes;
}

// One band of target rows: its strips are claimed one at a time, first by
// the band's own thread, then by any thread that has finished its band.
struct Band {
    ScaleImage target; // the band's rows of the target
    int32_t firstRow;  // the band's first target row
    int32_t strips;
    std::atomic<int32_t> nextStrip{0};
    std::atomic<ScaleResult> result{ScaleResult::Ok};
};

// A piece of one axis's contribution lists.
struct Piece {
    ContributionBuilder* builder;
    int32_t first;
    int32_t last;
};

// What all threads of one resampling share.
struct Resampling {
    const ScaleImage* source;
    const Passes* passes;
    Piece* pieces;
    int32_t pieceCount;
    std::atomic<int32_t> nextPiece{0};
    std::atomic<int32_t> piecesDone{0};
    std::atomic<bool> piecesFilled{true};
    EventSemaphore allPiecesDone; // posted by whoever finishes the last piece
    EventSemaphore go;            // posted once the lists are complete
    bool proceed = false;         // false when some list could not be built
    const ContributionList* vertical = nullptr;
    const ContributionList* horizontal = nullptr;
    Band* bands;
    int32_t bandCount;
};

struct ThreadJob {
    Resampling* shared;
    int32_t index; // the thread's own band
};

void recordResult(std::atomic<ScaleResult>& result, ScaleResult value) {
    ScaleResult expected = ScaleResult::Ok;
    if (value != ScaleResult::Ok)
        result.compare_exchange_strong(expected, value);
}

void fillPieces(Resampling& shared) {
    for (int32_t p; (p = shared.nextPiece.fetch_add(1)) < shared.pieceCount;) {
        const Piece& piece = shared.pieces[p];
        if (!piece.builder->fill(piece.first, piece.last))
            shared.piecesFilled.store(false);
        if (shared.piecesDone.fetch_add(1) + 1 == shared.pieceCount)
            shared.allPiecesDone.post();
    }
}

// Strip s of band b: the vertical pass makes kStripRows rows of the
// intermediate image (source width, target rows), the horizontal pass turns
// them into target rows at once, while they are still in the cache. Every
// intermediate and target value is computed exactly as by two passes over
// whole images.
ScaleResult runStrip(const Resampling& shared, const Band& band, int32_t s, uint8_t* memory) {
    const ScaleImage& source = *shared.source;
    const Passes& passes = *shared.passes;
    const int32_t stripDepth = intermediateDepth(source.bitsPerPixel);
    int32_t stripRowBytes = scaleRowBytes(source.width, stripDepth);
    int32_t r0 = s * kStripRows;
    int32_t rows = band.target.height - r0 < kStripRows ? band.target.height - r0 : kStripRows;
    // The intermediate shares the target's grey table: in 8-bit mode the
    // horizontal pass reads the strip through a table that maps each of its
    // values to itself.
    ScaleImage strip{source.width, rows, stripRowBytes, stripDepth, memory, band.target.greyLevels};
    ScaleResult result = passes.vertical(&source, shared.vertical + band.firstRow + r0, &strip);
    if (result != ScaleResult::Ok)
        return result;
    ScaleImage part = band.target;
    part.height = rows;
    part.pixels += static_cast<int64_t>(r0) * part.bytesPerRow;
    uint8_t* scratch = memory + roundUp64(static_cast<int64_t>(stripRowBytes) * kStripRows);
    // Every value of the strip is now recorded in the target's table as
    // mapping to itself, so the horizontal pass may read the strip through
    // the identity table instead (the same values, without mapping).
    if (strip.greyLevels)
        strip.greyLevels = const_cast<uint8_t*>(identityGreyLevels());
    if (passes.horizontalWithScratch)
        return passes.horizontalWithScratch(&strip, shared.horizontal, &part, scratch);
    return passes.horizontal(&strip, shared.horizontal, &part);
}

// Claims and resamples strips, of the thread's own band first, then of the
// following bands, so that a thread that started late or was slowed down by
// other work on the machine is helped by the others.
//
// Each thread allocates its own strip and scratch when it claims its first
// strip: the system hands out committed memory zero-filled, and one block for
// all threads (megabytes on many processors) left the calling thread to zero
// it alone while the workers waited; this way the threads zero their own
// parts at the same time, and a thread that finds no work left needs none.
void runStrips(ThreadJob& job) {
    Resampling& shared = *job.shared;
    uint8_t* memory = nullptr;
    for (int32_t k = 0; k < shared.bandCount; ++k) {
        Band& band = shared.bands[(job.index + k) % shared.bandCount];
        for (int32_t s; (s = band.nextStrip.fetch_add(1)) < band.strips;) {
            if (!memory) {
                int64_t bytes = threadMemoryBytes(*shared.source, *shared.passes);
                memory = bytes <= INT32_MAX
                             ? static_cast<uint8_t*>(kezmem_malloc(static_cast<int32_t>(bytes)))
                             : nullptr;
                if (!memory) {
                    // The claimed strip stays undone, so its band fails.
                    recordResult(band.result, ScaleResult::OutOfMemory);
                    return;
                }
            }
            recordResult(band.result, runStrip(shared, band, s, memory));
        }
    }
    kezmem_free(memory);
}

void runThreadJob(void* p) {
    auto* job = static_cast<ThreadJob*>(p);
    Resampling& shared = *job->shared;
    fillPieces(shared);
    // The event is posted once and stays posted, so every waiter passes.
    shared.go.wait();
    if (shared.proceed)
        runStrips(*job);
}

// Runs a resampling on n threads (n <= target height). The lists of both
// axes are cut into 2n pieces and the target rows into n bands (sizes from
// passPartSize); thread k fills pieces, then resamples band k, the calling
// thread taking the last band, and every thread that runs out of work helps
// with the bands still in progress. The calling thread then joins the
// workers in order. A worker that cannot be started leaves its work to the
// others. The result is that of the calling thread's band if non-zero, else
// the first non-zero result of the other bands.
// Narrows the source to the columns the horizontal lists read, and makes the
// lists' indices relative to the first of them, so that the vertical pass
// filters only those columns. For a whole target the lists usually span the
// whole source and nothing changes.
void cropToColumns(ScaleImage& source, ContributionList* lists, int32_t count) {
    int32_t first = source.width, last = -1;
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < lists[i].count; ++k) {
            const int32_t index = lists[i].entries[k].index;
            first = index < first ? index : first;
            last = index > last ? index : last;
        }
    if (last < first || (first == 0 && last == source.width - 1))
        return;
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < lists[i].count; ++k)
            lists[i].entries[k].index -= first;
    source.pixels += static_cast<int64_t>(first) * (source.bitsPerPixel / 8);
    source.width = last - first + 1;
}

ScaleResult runResample(const ScaleImage& fullSource, const ScaleImage& target,
                        ContributionBuilder& verticalBuilder, ContributionBuilder& horizontalBuilder,
                        const Passes& passes, int32_t n, ContributionList** vertical,
                        ContributionList** horizontal) {
    auto* jobs = new (std::nothrow) ThreadJob[n];
    auto* workers = new (std::nothrow) Worker*[n]();
    auto* bands = new (std::nothrow) Band[n];
    auto* pieces = new (std::nothrow) Piece[2 * static_cast<size_t>(n)];
    auto* shared = new (std::nothrow) Resampling;
    if (!jobs || !workers || !bands || !pieces || !shared) {
        delete[] jobs;
        delete[] workers;
        delete[] bands;
        delete[] pieces;
        delete shared;
        return ScaleResult::OutOfMemory;
    }
    ScaleImage source = fullSource;

    int32_t pieceCount = 0;
    for (auto [builder, length] :
         {std::pair{&verticalBuilder, target.height}, {&horizontalBuilder, target.width}}) {
        int32_t count = length < n ? length : n;
        for (int32_t k = 0, first = 0; k < count; ++k) {
            int32_t size = passPartSize(length, count, k);
            pieces[pieceCount++] = {builder, first, first + size};
            first += size;
        }
    }
    shared->source = &source;
    shared->passes = &passes;
    shared->pieces = pieces;
    shared->pieceCount = pieceCount;
    shared->allPiecesDone.reset();
    shared->go.reset();
    shared->bands = bands;
    shared->bandCount = n;
    for (int32_t k = 0, firstRow = 0; k < n; ++k) {
        Band& band = bands[k];
        band.target = target;
        band.target.height = passPartSize(target.height, n, k);
        band.target.pixels += static_cast<int64_t>(firstRow) * target.bytesPerRow;
        band.firstRow = firstRow;
        band.strips = (band.target.height + kStripRows - 1) / kStripRows;
        firstRow += band.target.height;
        jobs[k] = {shared, k};
        if (k < n - 1)
            workers[k] = startWorker(runThreadJob, &jobs[k], kWorkerStack);
    }

    fillPieces(*shared);
    shared->allPiecesDone.wait();
    bool filled = shared->piecesFilled.load();
    *vertical = verticalBuilder.finish(filled);
    *horizontal = horizontalBuilder.finish(filled);
    // The workers read the source only after the go below.
    if (*horizontal)
        cropToColumns(source, *horizontal, target.width);
    shared->vertical = *vertical;
    shared->horizontal = *horizontal;
    shared->proceed = *vertical && *horizontal;
    shared->go.post();
    if (shared->proceed)
        runStrips(jobs[n - 1]);
    for (int32_t k = 0; k < n - 1; ++k)
        joinWorker(&workers[k]);

    ScaleResult result = ScaleResult::OutOfMemory;
    if (shared->proceed) {
        result = bands[n - 1].result.load();
        for (int32_t k = 0; k < n - 1 && result == ScaleResult::Ok; ++k)
            result = bands[k].result.load();
    }
    delete shared;
    delete[] pieces;
    delete[] bands;
    delete[] workers;
    delete[] jobs;
    return result;
}

bool supportedDepth(int32_t bitsPerPixel) {
    return bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32 || bitsPerPixel == 48 ||
           bitsPerPixel == 64;
}

} // namespace

bool isValidRegion(const ScaleRegion& r) {
    return r.width >= 1 && r.height >= 1 && r.x >= 0 && r.y >= 0 && r.fullWidth >= 1 && r.fullHeight >= 1 &&
           r.x <= r.fullWidth - r.width && r.y <= r.fullHeight - r.height;
}

ScaleResult resampleImage(const ScaleImage* source, ScaleImage* target, FilterKernel kernel, float support) {
    if (!target)
        return ScaleResult::BadArgument;
    return resampleRegion(source, target, wholeRegion(target->width, target->height), kernel, support);
}

ScaleResult resampleRegion(const ScaleImage* source, ScaleImage* target, const ScaleRegion& region,
                           FilterKernel kernel, float support) {
    if (!source || !target || !kernel || !source->pixels || !target->pixels)
        return ScaleResult::BadArgument;
    if (!isValidRegion(region) || region.width != target->width || region.height != target->height)
        return ScaleResult::BadArgument;
    if (source->bitsPerPixel != target->bitsPerPixel)
        return ScaleResult::BadArgument;
    if (source->width < 1 || source->height < 1 || target->width < 1 || target->height < 1)
        return ScaleResult::BadArgument;
    if (!supportedDepth(source->bitsPerPixel))
        return ScaleResult::Unsupported;
    bool grey = source->bitsPerPixel == 8;
    if (grey && (!source->greyLevels || !target->greyLevels))
        return ScaleResult::BadArgument;
    // A row of the intermediate image must fit in 31 bits like any other.
    if (scaleRowBytes(source->width, intermediateDepth(source->bitsPerPixel)) < 0)
        return ScaleResult::OutOfMemory;

    float scaleX = static_cast<float>(region.fullWidth) / static_cast<float>(source->width);
    float scaleY = static_cast<float>(region.fullHeight) / static_cast<float>(source->height);

    Passes passes{verticalPassScalar, horizontalPassScalar, nullptr, 0};
    ResampleKernels kernels = activeResampleKernels();
    if (kernels == ResampleKernels::Avx2)
        passes = {verticalPassAvx2, horizontalPassAvx2, horizontalPassAvx2WithScratch,
                  horizontalScratchAvx2(source->bitsPerPixel, source->width, target->width)};
    else if (kernels == ResampleKernels::Sse2)
        passes = {verticalPassSse, horizontalPassSse, horizontalPassSseWithScratch,
                  horizontalScratchSse(source->bitsPerPixel, source->width, target->width)};

    // The vector passes filter grey levels directly: a source whose table is
    // not the identity is mapped through it once, here, rather than by every
    // strip.
    ScaleImage mappedSource = *source;
    KezmemBlock mappedPixels;
    uint8_t identity[256];
    if (grey && kernels != ResampleKernels::Scalar) {
        uint8_t table[256];
        loadGreyTable(source->greyLevels, table);
        if (!isIdentityTable(table)) {
            int64_t bytes = static_cast<int64_t>(source->bytesPerRow) * source->height;
            if (bytes <= INT32_MAX)
                mappedPixels.reset(static_cast<uint8_t*>(kezmem_malloc(static_cast<int32_t>(bytes))));
            if (!mappedPixels)
                return ScaleResult::OutOfMemory;
            for (int32_t y = 0; y < source->height; ++y) {
                const uint8_t* in = source->pixels + static_cast<int64_t>(y) * source->bytesPerRow;
                uint8_t* out = mappedPixels.get() + static_cast<int64_t>(y) * source->bytesPerRow;
                for (int32_t x = 0; x < source->width; ++x)
                    out[x] = table[in[x]];
            }
            for (int v = 0; v < 256; ++v)
                identity[v] = static_cast<uint8_t>(v);
            mappedSource.pixels = mappedPixels.get();
            mappedSource.greyLevels = identity;
        }
    }

    // The lists of both axes are filled by all threads: for windowed sinc
    // kernels they take milliseconds, which would otherwise be spent before
    // the bands can start.
    int32_t n = threadCount();
    if (n > target->height)
        n = target->height;
    ContributionBuilder verticalBuilder, horizontalBuilder;
    ContributionList* vertical = nullptr;
    ContributionList* horizontal = nullptr;
    ScaleResult result = ScaleResult::OutOfMemory;
    if (verticalBuilder.prepare(source->height, region.fullHeight, scaleY, kernel, support, region.y,
                                region.height) &&
        horizontalBuilder.prepare(source->width, region.fullWidth, scaleX, kernel, support, region.x,
                                  region.width))
        result = runResample(mappedSource, *target, verticalBuilder, horizontalBuilder, passes, n, &vertical,
                             &horizontal);
    freeContributions(horizontal);
    freeContributions(vertical);
    return result;
}
