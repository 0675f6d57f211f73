// The one owner of a pixel block: memory from the high-memory allocator whose
// bytes were first reserved in the module's page budget. The block goes back
// to the allocator and its bytes to the budget when the owner ends or is
// given another block.
#pragma once

#include <cstdint>

#include "document/PageMemoryBudget.h"
#include "render/kezmem.h"

class PixelBlock {
public:
    // No block.
    PixelBlock() = default;
    // Takes size bytes: the budget first (giving up idle pages' pixels for
    // them, never those of `self`, which may be null), then the allocator.
    // Sizes beyond the allocator and failed allocations leave the block
    // empty; so does the budget's refusal, which overBudget() tells apart.
    PixelBlock(int64_t size, const PageMemoryBudget::Holder* self);
    ~PixelBlock() { reset(); }
    PixelBlock(PixelBlock&& other) noexcept;
    PixelBlock& operator=(PixelBlock&& other) noexcept;
    PixelBlock(const PixelBlock&) = delete;
    PixelBlock& operator=(const PixelBlock&) = delete;

    unsigned char* get() const { return block_.get(); }
    explicit operator bool() const { return block_ != nullptr; }
    // The bytes held from the budget (0 without a block).
    int64_t size() const { return reserved_; }
    // True when the budget refused the bytes.
    bool overBudget() const { return overBudget_; }
    // Frees the block and gives its bytes back.
    void reset();

private:
    KezmemBlock block_;
    int64_t reserved_ = 0;
    bool overBudget_ = false;
};
