// The two-pass filter resampler: a vertical pass into an intermediate image of
// source width and target height, then a horizontal pass into the target.
// Images of 8 (through grey tables), 24, 32, 48 and 64 bits per pixel; rows of
// ((width * bitsPerPixel + 31) / 32) * 4 bytes.
//
// resampleImage splits the target rows into one band per processor (the
// calling thread takes the last band) and runs the passes band by band in
// strips of a few rows: the vertical pass makes a strip of the intermediate
// image, the horizontal pass turns it into target rows while it is still in
// the cache. Every value is computed exactly as by two passes over whole
// images, so the results do not depend on the number of threads, and no
// intermediate image of the full size is needed. For 8-bit channels the
// intermediate is rounded to the image's depth; for 48 and 64 bits it keeps
// the vertical pass's single-precision sums, so those targets are rounded
// only once.
#pragma once

#include <cstdint>

#include "render/ResampleFilters.h"
#include "render/ScaleResult.h"

// One image as the resampler sees it. The record does not own its pixels.
struct ScaleImage {
    int32_t width;
    int32_t height;
    int32_t bytesPerRow;
    int32_t bitsPerPixel;
    uint8_t* pixels;     // first stored row
    uint8_t* greyLevels; // 8 bits only: 256 grey levels (source) or values produced (target)
};

// Bytes of one row: ((width * bitsPerPixel + 31) / 32) * 4, or -1 when that
// does not fit in 31 bits or an argument is below 1.
int32_t scaleRowBytes(int32_t width, int32_t bitsPerPixel);

// A new image record with a zero-filled pixel buffer, both from kezmem; the
// grey table is shared, not copied. Null when an allocation fails or the
// buffer would not fit in 31 bits. Release with destroyImage.
ScaleImage* createImage(int32_t width, int32_t height, int32_t bitsPerPixel, uint8_t* greyLevels);
// Frees the pixels, then the record; null is ignored.
void destroyImage(ScaleImage* image);

// The part of a scaled image that a call produces: columns x ... x + width - 1
// and rows y ... y + height - 1, rows counted in storage order (bottom-up), of
// the source scaled to fullWidth x fullHeight. The target then holds only
// that part, width x height pixels, and its pixels are the same as those of
// the same part of the whole scaled image.
struct ScaleRegion {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t fullWidth;
    int32_t fullHeight;
};

// The region that is the whole target of fullWidth x fullHeight.
inline ScaleRegion wholeRegion(int32_t fullWidth, int32_t fullHeight) {
    return {0, 0, fullWidth, fullHeight, fullWidth, fullHeight};
}

// True when the region has pixels and lies inside its full image.
bool isValidRegion(const ScaleRegion& region);

// Resamples source into target (whose pixels the caller allocated at target
// size) with the given kernel and support. Returns 0, 1 when memory runs out,
// 2 for an unsupported depth, 9 for a missing record, kernel or grey table,
// differing depths or a size below 1. The target may be partly written after
// a failure.
ScaleResult resampleImage(const ScaleImage* source, ScaleImage* target, FilterKernel kernel, float support);
// The same for one region of the scaled image: target is region.width x
// region.height. Only the source columns and the lists the region needs are
// read and built, so the work and memory follow the region, not the full
// size. A region outside its full image gives 9.
ScaleResult resampleRegion(const ScaleImage* source, ScaleImage* target, const ScaleRegion& region,
                           FilterKernel kernel, float support);

// Number of processors reported by the system; 1 when the query fails.
int32_t processorCount();

// Size of part `part` of `count` when `total` columns or rows are split: every
// part but the last gets total / count, the last also the remainder.
int32_t passPartSize(int32_t total, int32_t count, int32_t part);

// Which implementation of the passes runs. Auto picks AVX2 or SSE2 from the
// processor's features, unless the environment variable KEZ_RESAMPLE_KERNELS
// says "scalar", "sse2" or "avx2" (read at the first resampling, and again
// after each setResampleKernels(Auto)). A forced level the processor lacks
// falls back to the best it has.
enum class ResampleKernels { Auto, Scalar, Sse2, Avx2 };
void setResampleKernels(ResampleKernels kernels);
// The implementation that the next pass will use.
ResampleKernels activeResampleKernels();
// True when the processor has SSE2 (every x86-64 processor has it), which the
// 4-wide passes use; false on other architectures.
bool hasSse();
// True when the processor and the system support AVX2.
bool hasAvx2();

// Number of threads a pass uses; 0 (the default) means processorCount().
void setResampleThreads(int32_t threads);
// The number of threads a scaling may use: the one set by
// setResampleThreads, else processorCount().
int32_t resampleThreadCount();

// Runs part(context, k) for k = 0 ... count - 1: parts 0 ... count - 2 on
// worker threads of the resampler, the last part on the calling thread, then
// waits for all of them (answering messages sent to the calling thread's
// windows). A worker that cannot be started has its part run on the calling
// thread. Parts must write disjoint memory.
void runParts(int32_t count, void (*part)(void* context, int32_t index), void* context);
