#include <gtest/gtest.h>
#include <os2.h>
#include <os2/testing.h>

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
