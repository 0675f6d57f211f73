/*
 * Checks the calls that split, join, edit, search for and query file names. The first three tests
 * run tables of names through the calls and touch no files. The last two work on a small directory
 * tree that they create under the temporary directory and remove at their end, so the expected
 * results do not depend on the machine's own files.
 */
#include <gtest/gtest.h>
#include <os2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The process id keeps parallel runs apart, but tests within one process get the same path, so
// each removes the tree when done. Directory a stays empty and b holds the one file.
fs::path makeTempDir() {
    fs::path dir = fs::temp_directory_path() / ("kez_files_" + std::to_string(getpid()));
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    // The unnamed stream is closed at the end of this statement, so the 4 bytes are on disk before
    // a test queries the file.
    std::ofstream(dir / "b" / "npkezEN.hlp") << "help";
    return dir;
}

} // namespace

// The directory keeps its final slash and the extension its dot. Only the last dot after the last
// slash counts, so "npkez.tar.gz" gives "npkez.tar" and ".gz", and dots in directory names split
// nothing.
TEST(Files, SplitPathTable) {
    struct Case {
        const char* path;
        const char* dir;
        const char* fname;
        const char* ext;
    } cases[] = {
        {"/usr/lib/npkez.so", "/usr/lib/", "npkez", ".so"},
        {"/usr/lib/npkez", "/usr/lib/", "npkez", ""},
        {"npkez.tar.gz", "", "npkez.tar", ".gz"},
        {"/dir.with.dots/file", "/dir.with.dots/", "file", ""},
        {"/", "/", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        // The drive starts as "x" so that the check for an empty string fails if _splitpath leaves
        // the buffer untouched.
        char drive[_MAX_DRIVE] = "x", dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
        _splitpath(c.path, drive, dir, fname, ext);
        EXPECT_STREQ(drive, "") << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(fname, c.fname) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
}

// A missing slash after the directory or dot before the extension is added, and one already there
// is not doubled. Null parts count as empty.
TEST(Files, MakePathTable) {
    struct Case {
        const char* dir;
        const char* fname;
        const char* ext;
        const char* path;
    } cases[] = {
        {"/usr/lib/", "npkez", "cfg", "/usr/lib/npkez.cfg"},
        {"/usr/lib", "kez", ".so", "/usr/lib/kez.so"},
        {"", "npkez", "cfg", "npkez.cfg"},
        {nullptr, "npkez", nullptr, "npkez"},
    };
    for (const auto& c : cases) {
        char path[_MAX_PATH];
        _makepath(path, "", c.dir, c.fname, c.ext);
        EXPECT_STREQ(path, c.path);
    }
}

TEST(Files, EditNameTable) {
    struct Case {
        const char* source;
        const char* edit;
        const char* target;
    } cases[] = {
        {"photo.gif", "*.GIF", "photo.GIF"}, {"photo.png", "*.GIF", "photo.GIF"},
        {"a.tar.gif", "*.GIF", "a.tar.GIF"}, {"photo.gif", "*", "photo.gif"},
        {"photo.gif", "*.*", "photo.gif"},   {"photo.gif", "x?????.bak", "xhoto.bak"},
        {"abc", "*.txt", "abc.txt"},         {"PAGE.BMP", "PAGE.TIF", "PAGE.TIF"},
    };
    for (const auto& c : cases) {
        char target[CCHMAXPATH];
        ASSERT_EQ(DosEditName(1, c.source, c.edit, reinterpret_cast<PBYTE>(target), sizeof target), NO_ERROR)
            << c.source << " " << c.edit;
        EXPECT_STREQ(target, c.target) << c.source << " " << c.edit;
    }
    // The result "photo.gif" needs 10 bytes with its terminator, so 4 must be refused.
    char small[4];
    EXPECT_EQ(DosEditName(1, "photo.gif", "*", reinterpret_cast<PBYTE>(small), sizeof small),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosEditName(2, "a", "*", reinterpret_cast<PBYTE>(small), sizeof small), ERROR_INVALID_LEVEL);
}

TEST(Files, SearchPathAlongEnvironmentVariable) {
    fs::path dir = makeTempDir();
    // The empty directory comes first, so a hit proves that the search goes on to later entries of
    // the list.
    std::string list = (dir / "a").string() + ";" + (dir / "b").string();
    setenv("KEZ_TEST_HELP", list.c_str(), 1);
    char found[CCHMAXPATH];
    ASSERT_EQ(DosSearchPath(SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, "KEZ_TEST_HELP", "npkezEN.hlp",
                            reinterpret_cast<PBYTE>(found), sizeof found),
              NO_ERROR);
    EXPECT_EQ(fs::path(found), dir / "b" / "npkezEN.hlp");
    EXPECT_EQ(DosSearchPath(SEARCH_ENVIRONMENT, "KEZ_TEST_HELP", "npkezDE.hlp",
                            reinterpret_cast<PBYTE>(found), sizeof found),
              ERROR_FILE_NOT_FOUND);
    // Clearing the variable first keeps the runner's environment from affecting the result. An
    // unset variable has its own error, distinct from a file not found along the list.
    unsetenv("KEZ_TEST_UNSET_VARIABLE");
    EXPECT_EQ(DosSearchPath(SEARCH_ENVIRONMENT, "KEZ_TEST_UNSET_VARIABLE", "x",
                            reinterpret_cast<PBYTE>(found), sizeof found),
              ERROR_ENVVAR_NOT_FOUND);
    // A plain path list works without an environment variable.
    ASSERT_EQ(DosSearchPath(0, list.c_str(), "npkezEN.hlp", reinterpret_cast<PBYTE>(found), sizeof found),
              NO_ERROR);
    fs::remove_all(dir);
}

TEST(Files, PathInfoTellsWhetherAFileExists) {
    fs::path dir = makeTempDir();
    FILESTATUS3 status;
    std::string file = (dir / "b" / "npkezEN.hlp").string();
    ASSERT_EQ(DosQueryPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_EQ(status.cbFile, 4u);
    EXPECT_EQ(status.attrFile & FILE_DIRECTORY, 0u);
    ASSERT_EQ(DosQueryPathInfo((dir / "a").c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_NE(status.attrFile & FILE_DIRECTORY, 0u);
    // A missing last component and a missing parent directory give different codes, so callers can
    // tell them apart.
    EXPECT_EQ(DosQueryPathInfo((dir / "b" / "missing").c_str(), FIL_STANDARD, &status, sizeof status),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosQueryPathInfo((dir / "missing" / "x").c_str(), FIL_STANDARD, &status, sizeof status),
              ERROR_PATH_NOT_FOUND);
    fs::remove_all(dir);
}
