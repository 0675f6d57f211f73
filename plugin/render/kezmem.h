// Allocator for pixel buffers and other large blocks: memory straight from the
// system's page allocator, preferring the high memory arena. Blocks from here
// go back only through kezmem_free.
#pragma once

#include <cstdint>
#include <memory>

// size bytes of committed read/write memory, or null (also for size <= 0).
void* kezmem_malloc(int32_t size);
// count * size zero bytes, or null (also when the product does not fit in 31 bits).
void* kezmem_calloc(int32_t count, int32_t size);
// Returns a block; null is ignored.
void kezmem_free(void* block);

// Gives a block back through kezmem_free when its std::unique_ptr ends.
struct KezmemFree {
    void operator()(void* block) const { kezmem_free(block); }
};
// A block of bytes from kezmem_malloc with one owner.
using KezmemBlock = std::unique_ptr<unsigned char[], KezmemFree>;
