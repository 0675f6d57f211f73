/*
 * Pairs each allocation with a budget reservation of the same size, so that both are given back
 * together.
 */
#include "document/PixelBlock.h"

#include <utility>

PixelBlock::PixelBlock(int64_t size, const PageMemoryBudget::Holder* self) {
    // The upper bound keeps the later cast to int32_t exact. Such sizes never reach the budget, so
    // overBudget_ stays false.
    if (size <= 0 || size > INT32_MAX)
        return;
    PageMemoryBudget& budget = PageMemoryBudget::module();
    if (!budget.reserveEvicting(size, self)) {
        overBudget_ = true;
        return;
    }
    block_.reset(static_cast<unsigned char*>(kezmem_malloc(static_cast<int32_t>(size))));
    // Recorded only once the memory exists; otherwise the bytes go back at once and reset has
    // nothing to return.
    if (block_)
        reserved_ = size;
    else
        budget.release(size);
}

// Zeroing the source's count keeps its destructor from releasing the same bytes a second time.
PixelBlock::PixelBlock(PixelBlock&& other) noexcept
    : block_(std::move(other.block_)), reserved_(std::exchange(other.reserved_, 0)),
      overBudget_(std::exchange(other.overBudget_, false)) {}

PixelBlock& PixelBlock::operator=(PixelBlock&& other) noexcept {
    // Without this test, moving a block onto itself would free its own pixels in reset.
    if (this != &other) {
        reset();
        block_ = std::move(other.block_);
        reserved_ = std::exchange(other.reserved_, 0);
        overBudget_ = std::exchange(other.overBudget_, false);
    }
    return *this;
}

void PixelBlock::reset() {
    block_.reset();
    PageMemoryBudget::module().release(reserved_);
    reserved_ = 0;
    overBudget_ = false;
}
