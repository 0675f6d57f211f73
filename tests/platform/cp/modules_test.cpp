/*
 * Checks loading, querying and freeing shared modules through the Dos module calls, against
 * modules in TEST_MODULE_DIR and the platform library itself. Exported counters and functions are
 * reached through symbol(), so what the module's init and term routines did can be read straight
 * from its own data. LibPath swaps the LIBPATH variable for the tests that depend on the search
 * path; the environment belongs to the whole process, so such tests must not run beside threads
 * that read it.
 */
#include <gtest/gtest.h>
#include <os2.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kModuleDir = TEST_MODULE_DIR;

// T may be an object or a function type: symbol<int> yields int*, symbol<int()> yields a pointer
// to a function. A failed lookup gives nullptr, so check the result before using it.
template <typename T> T* symbol(HMODULE module, const char* name) {
    PFN pfn = nullptr;
    if (DosQueryProcAddr(module, 0, name, &pfn) != NO_ERROR)
        return nullptr;
    return reinterpret_cast<T*>(pfn);
}

struct LibPath {
    // The old value is copied into a string before setenv, because the pointer from getenv may not
    // survive the change.
    explicit LibPath(const std::string& value) {
        if (const char* old = std::getenv("LIBPATH"))
            saved = old, had = true;
        setenv("LIBPATH", value.c_str(), 1);
    }
    ~LibPath() {
        // An unset variable must be unset again; writing back the empty saved string would leave
        // it defined.
        if (had)
            setenv("LIBPATH", saved.c_str(), 1);
        else
            unsetenv("LIBPATH");
    }
    std::string saved;
    bool had = false;
};

TEST(Modules, LoadByPathRunsInitOnceAndTermOnLastFree) {
    std::string path = kModuleDir + "/InitTerm_ok.so";
    HMODULE first = 0, second = 0;
    char fail[32] = "";
    ASSERT_EQ(DosLoadModule(fail, sizeof fail - 1, path.c_str(), &first), NO_ERROR);
    ASSERT_NE(first, 0u);
    ASSERT_EQ(DosLoadModule(fail, sizeof fail - 1, path.c_str(), &second), NO_ERROR);
    // Loading the same path twice must yield one handle, with initCalls at 1 and two frees needed
    // later.
    EXPECT_EQ(first, second);

    int* initCalls = symbol<int>(first, "initCalls");
    int* termCalls = symbol<int>(first, "termCalls");
    HMODULE* lastHandle = symbol<HMODULE>(first, "lastHandle");
    ASSERT_TRUE(initCalls && termCalls && lastHandle);
    EXPECT_EQ(*initCalls, 1);
    EXPECT_EQ(*termCalls, 0);
    EXPECT_EQ(*lastHandle, first);

    char name[CCHMAXPATH];
    ASSERT_EQ(DosQueryModuleName(first, sizeof name, name), NO_ERROR);
    EXPECT_EQ(fs::path(name), fs::canonical(path));
    // Five bytes cannot hold the path. This comes after the comparison because the failing call
    // may touch the buffer.
    EXPECT_EQ(DosQueryModuleName(first, 5, name), ERROR_BUFFER_OVERFLOW);

    auto* answer = symbol<int()>(first, "answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    PFN missing = nullptr;
    EXPECT_EQ(DosQueryProcAddr(first, 0, "no_such_entry", &missing), ERROR_PROC_NOT_FOUND);

    EXPECT_EQ(DosFreeModule(second), NO_ERROR);
    // This is the last read through termCalls: the pointer leads into the module, which may be
    // unmapped by the next free.
    EXPECT_EQ(*termCalls, 0);
    EXPECT_EQ(DosFreeModule(first), NO_ERROR);
    EXPECT_EQ(DosFreeModule(first), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryModuleName(first, sizeof name, name), ERROR_INVALID_HANDLE);
}

TEST(Modules, FailingInitRoutineRefusesTheLoad) {
    std::string path = kModuleDir + "/InitTerm_fail.so";
    // Starts nonzero so that the check for 0 proves the failed load cleared the handle.
    HMODULE module = 123;
    char fail[32] = "";
    EXPECT_EQ(DosLoadModule(fail, sizeof fail - 1, path.c_str(), &module), ERROR_INIT_ROUTINE_FAILED);
    EXPECT_EQ(module, 0u);
}

TEST(Modules, BareNameResolvesCaseInsensitivelyAlongLibPath) {
    // The first entry does not exist, so the search has to carry on to the second.
    LibPath libpath("/nonexistent;" + kModuleDir);
    HMODULE module = 0;
    char fail[32] = "";
    ASSERT_EQ(DosLoadModule(fail, sizeof fail - 1, "INITTERM_OK", &module), NO_ERROR);
    char name[CCHMAXPATH];
    ASSERT_EQ(DosQueryModuleName(module, sizeof name, name), NO_ERROR);
    EXPECT_EQ(fs::path(name).filename(), "InitTerm_ok.so");
    EXPECT_EQ(DosFreeModule(module), NO_ERROR);
}

TEST(Modules, MissingModuleFillsTheFailureName) {
    LibPath libpath(kModuleDir);
    HMODULE module = 0;
    char fail[32] = "";
    EXPECT_NE(DosLoadModule(fail, sizeof fail - 1, "NOSUCHMODULE", &module), NO_ERROR);
    EXPECT_STREQ(fail, "NOSUCHMODULE");
    EXPECT_EQ(module, 0u);
    EXPECT_NE(DosLoadModule(fail, sizeof fail - 1, "/nonexistent/dir/x.so", &module), NO_ERROR);
}

TEST(Modules, ModuleFromAddressFindsTheContainingObject) {
    HMODULE module = 0;
    char name[CCHMAXPATH];
    ULONG object = 9, offset = 0;
    // An address inside the platform library itself.
    ASSERT_EQ(DosQueryModFromEIP(&module, &object, sizeof name, name, &offset,
                                 reinterpret_cast<const void*>(&DosLoadModule)),
              NO_ERROR);
    EXPECT_NE(module, 0u);
    EXPECT_NE(std::string(name).find("libkezplatform.so"), std::string::npos);
    char again[CCHMAXPATH];
    ASSERT_EQ(DosQueryModuleName(module, sizeof again, again), NO_ERROR);
    EXPECT_STREQ(again, name);
    HMODULE same = 0;
    // The optional outputs are passed as null here, and another function of the same library must
    // lead to the same handle.
    ASSERT_EQ(DosQueryModFromEIP(&same, nullptr, 0, nullptr, nullptr,
                                 reinterpret_cast<const void*>(&DosFreeModule)),
              NO_ERROR);
    EXPECT_EQ(same, module);
}

} // namespace
