#include <gtest/gtest.h>
#include <os2.h>
#include <os2/testing.h>

#include <sys/mman.h>

#include <cstring>

TEST(Memory, AllocateWriteFree) {
    void* p = nullptr;
    ASSERT_EQ(DosAllocMem(&p, 100000, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_ANY), NO_ERROR);
    std::memset(p, 0xAB, 100000);
    EXPECT_EQ(static_cast<unsigned char*>(p)[99999], 0xAB);
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
    EXPECT_NE(DosFreeMem(p), NO_ERROR);
}

TEST(Memory, RefusesZeroSizeAndMissingAccess) {
    void* p = nullptr;
    EXPECT_EQ(DosAllocMem(&p, 0, PAG_READ | PAG_WRITE | PAG_COMMIT), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosAllocMem(&p, 16, PAG_COMMIT), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosAllocMem(nullptr, 16, PAG_READ), ERROR_INVALID_PARAMETER);
}

TEST(Memory, SystemWithoutHighMemoryRefusesObjAny) {
    PltSetHighMemoryAvailable(FALSE);
    void* p = nullptr;
    EXPECT_EQ(DosAllocMem(&p, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_ANY), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(DosAllocMem(&p, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
    PltSetHighMemoryAvailable(TRUE);
}

TEST(Memory, InjectedFailureAfterCountdown) {
    ULONG before = PltQueryAllocatedObjects();
    PltFailAllocationsAfter(1);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(DosAllocMem(&a, 64, PAG_READ | PAG_WRITE), NO_ERROR);
    EXPECT_EQ(DosAllocMem(&b, 64, PAG_READ | PAG_WRITE), ERROR_NOT_ENOUGH_MEMORY);
    PltFailAllocationsAfter(-1);
    EXPECT_EQ(PltQueryAllocatedObjects(), before + 1);
    EXPECT_EQ(DosFreeMem(a), NO_ERROR);
    EXPECT_EQ(PltQueryAllocatedObjects(), before);
}

// A freed object may be kept mapped and handed out again; the new object
// must still read as zeros and count as one object, and the old address
// stays invalid for DosFreeMem until it is handed out again.
TEST(Memory, ReusedObjectsAreZeroFilledAndCountedOnce) {
    const ULONG before = PltQueryAllocatedObjects();
    for (ULONG size : {4096UL, 100000UL, 3UL << 20}) {
        void* first = nullptr;
        ASSERT_EQ(DosAllocMem(&first, size, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
        std::memset(first, 0xCD, size);
        ASSERT_EQ(DosFreeMem(first), NO_ERROR);
        EXPECT_EQ(DosFreeMem(first), ERROR_INVALID_ACCESS);
        void* second = nullptr;
        ASSERT_EQ(DosAllocMem(&second, size, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
        EXPECT_EQ(PltQueryAllocatedObjects(), before + 1);
        const auto* bytes = static_cast<const unsigned char*>(second);
        size_t nonZero = 0;
        for (size_t i = 0; i < size; ++i)
            nonZero += bytes[i] != 0;
        EXPECT_EQ(nonZero, 0u) << size;
        EXPECT_EQ(DosFreeMem(second), NO_ERROR);
    }
    EXPECT_EQ(PltQueryAllocatedObjects(), before);
}

// A read-only object is never served from freed read/write memory, and
// large objects go back to the system: their pages must not stay mapped.
TEST(Memory, ReadOnlyAndLargeObjectsAreNotReused) {
    void* rw = nullptr;
    ASSERT_EQ(DosAllocMem(&rw, 8192, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
    ASSERT_EQ(DosFreeMem(rw), NO_ERROR);
    void* ro = nullptr;
    ASSERT_EQ(DosAllocMem(&ro, 8192, PAG_READ | PAG_COMMIT), NO_ERROR);
    EXPECT_NE(ro, rw);
    EXPECT_EQ(DosFreeMem(ro), NO_ERROR);

    const ULONG large = 64UL << 20;
    void* big = nullptr;
    ASSERT_EQ(DosAllocMem(&big, large, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
    static_cast<unsigned char*>(big)[0] = 1;
    ASSERT_EQ(DosFreeMem(big), NO_ERROR);
    // mincore fails with ENOMEM on an address range that is not mapped.
    unsigned char resident = 0;
    EXPECT_NE(mincore(big, 4096, &resident), 0);
}
