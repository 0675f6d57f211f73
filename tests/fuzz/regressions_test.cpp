// Runs the kept inputs of one fuzz target (KEZ_FUZZ_TARGET) through the
// target's own code: every file in fuzz/regressions/<target>/ (and in
// fuzz/seeds/<target>/ for targets that keep seeds there), and for the
// image target every fuzz/regressions/image-<type>/ with KEZ_FUZZ_TYPE set to
// that type. The target traps on any fault it checks for, so a regression ends
// this program; the name of the input is printed first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsOf(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

int runInputs(const fs::path& dir) {
    int count = 0;
    for (const fs::path& file : inputsOf(dir)) {
        std::fprintf(stderr, "input %s\n", file.c_str());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A copy of exactly the file's size, so that reads beyond it are seen
        // by the sanitizer builds.
        auto* data = new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)];
        std::copy(bytes.begin(), bytes.end(), data);
        LLVMFuzzerTestOneInput(data, bytes.size());
        delete[] data;
        ++count;
    }
    return count;
}

} // namespace

// One test per target, named after it (KEZ_FUZZ_TEST).
TEST(FuzzRegressions, KEZ_FUZZ_TEST) {
    const std::string target = KEZ_FUZZ_TARGET;
    const fs::path root = fs::path(KEZ_SOURCE_DIR) / "fuzz" / "regressions";
    int count = 0;
    if (target == "image") {
        ASSERT_TRUE(fs::is_directory(root));
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_directory() || name.rfind("image-", 0) != 0)
                continue;
            setenv("KEZ_FUZZ_TYPE", name.substr(6).c_str(), 1);
            LLVMFuzzerInitialize(nullptr, nullptr);
            count += runInputs(entry.path());
        }
        // At least the first image fault found is kept.
        EXPECT_GT(count, 0);
    } else {
        if (LLVMFuzzerInitialize)
            LLVMFuzzerInitialize(nullptr, nullptr);
        // The target's own seeds, where it has some, pass its checks too.
        const fs::path seeds = fs::path(KEZ_SOURCE_DIR) / "fuzz" / "seeds" / target;
        if (fs::is_directory(seeds))
            count += runInputs(seeds);
        if (fs::is_directory(root / target))
            count += runInputs(root / target);
        if (count == 0)
            GTEST_SKIP() << "no kept inputs for " << target;
    }
}
