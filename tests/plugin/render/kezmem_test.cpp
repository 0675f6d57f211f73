// The high-memory allocator on the platform's page allocator, with the
// platform's switches for a system without a high arena and for failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <os2.h>
#include <os2/testing.h>

#include "render/kezmem.h"

namespace {

class KezmemTest : public ::testing::Test {
protected:
    void SetUp() override { objectsBefore_ = PltQueryAllocatedObjects(); }
    void TearDown() override {
        PltSetHighMemoryAvailable(TRUE);
        PltFailAllocationsAfter(-1);
        EXPECT_EQ(PltQueryAllocatedObjects(), objectsBefore_) << "memory objects leaked";
    }
    ULONG objectsBefore_ = 0;
};

} // namespace

TEST_F(KezmemTest, MallocGivesWritableBlockReturnedByFree) {
    auto* block = static_cast<unsigned char*>(kezmem_malloc(100000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(PltQueryAllocatedObjects(), objectsBefore_ + 1);
    std::memset(block, 0x5A, 100000);
    EXPECT_EQ(block[99999], 0x5A);
    kezmem_free(block);
    EXPECT_EQ(PltQueryAllocatedObjects(), objectsBefore_);
}

TEST_F(KezmemTest, WithoutHighMemoryTheRetryWithoutObjAnySucceeds) {
    // The system refuses OBJ_ANY as an invalid parameter; the plain request
    // that follows is the one allowed allocation.
    PltSetHighMemoryAvailable(FALSE);
    PltFailAllocationsAfter(1);
    void* block = kezmem_malloc(4096);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(PltQueryAllocatedObjects(), objectsBefore_ + 1);
    kezmem_free(block);
    // Now the plain request fails too, and that failure is reported.
    EXPECT_EQ(kezmem_malloc(4096), nullptr);
}

TEST_F(KezmemTest, ExhaustionGivesNull) {
    PltFailAllocationsAfter(0);
    EXPECT_EQ(kezmem_malloc(4096), nullptr);
    EXPECT_EQ(kezmem_calloc(10, 10), nullptr);
    PltSetHighMemoryAvailable(FALSE);
    EXPECT_EQ(kezmem_malloc(4096), nullptr);
}

TEST_F(KezmemTest, ZeroAndNegativeSizesGiveNull) {
    EXPECT_EQ(kezmem_malloc(0), nullptr);
    EXPECT_EQ(kezmem_malloc(-1), nullptr);
    EXPECT_EQ(kezmem_calloc(0, 6), nullptr);
    EXPECT_EQ(kezmem_calloc(1000, 0), nullptr);
    EXPECT_EQ(kezmem_calloc(-3, 6), nullptr);
    EXPECT_EQ(PltQueryAllocatedObjects(), objectsBefore_);
}

TEST_F(KezmemTest, CallocGivesZeroedBytes) {
    // Dirty a block first so that a reused page would show.
    auto* dirty = static_cast<unsigned char*>(kezmem_malloc(6000));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xFF, 6000);
    kezmem_free(dirty);

    auto* block = static_cast<unsigned char*>(kezmem_calloc(1000, 6));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i;
    block[5999] = 1; // all 6000 bytes are ours
    kezmem_free(block);
}

TEST_F(KezmemTest, CallocRefusesProductsBeyondTheSizeRange) {
    struct Case {
        int32_t count, size;
    };
    // In 32 bits these products wrap to 0, to 131073, to INT32_MIN, to 1 and to
    // 4: each would give a block far smaller than asked.
    for (Case c : {Case{65536, 65536}, Case{65537, 65537}, Case{1073741824, 2}, Case{INT32_MAX, INT32_MAX},
                   Case{4, 1073741825}}) {
        EXPECT_EQ(kezmem_calloc(c.count, c.size), nullptr) << c.count << " x " << c.size;
    }
    EXPECT_EQ(PltQueryAllocatedObjects(), objectsBefore_);
}

TEST_F(KezmemTest, FreeOfNullDoesNothing) {
    kezmem_free(nullptr);
    EXPECT_EQ(PltQueryAllocatedObjects(), objectsBefore_);
}

TEST(KezmemDeathTest, FreeOfForeignPointerEndsTheProgram) {
    int onTheStack = 0;
    EXPECT_DEATH(kezmem_free(&onTheStack), "apiRet == NO_ERROR");
}
