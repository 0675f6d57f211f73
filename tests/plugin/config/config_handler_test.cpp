// ConfigHandler: loading, merging save, safe replacement of the file, lock.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/ConfigHandler.h"
#include "thread/MutexGuard.h"

namespace fs = std::filesystem;

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// A fresh directory for one test, removed with its contents at the end of the scope. Having it to
// itself lets a test compare the full directory listing and so notice a leftover temporary file.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kezcfgXXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
        // writable buffer. If it fails, path_ is empty.
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code reports failure without throwing, which matters in a
        // destructor.
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }
    // The order is whatever the file system yields. The tests here compare against a single name,
    // so they need no sorting.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Keys keysOf(ConfigHandler& handler) {
    Keys keys;
    // Held over the whole walk so that no other thread changes the keys under the iterator. The
    // names and values are copied into strings, which stay valid after the lock is released.
    MutexGuard guard(handler.lock());
    auto it = handler.getIterator();
    while (it.hasNext()) {
        const ConfigHandler::Key& key = it.next();
        keys.emplace_back(key.name(), key.value());
    }
    return keys;
}

// One row of the merge table: the file text before, what load must make of it, the changes, and
// the exact file text after save.
struct MergeCase {
    const char* title;
    std::string file;
    Keys loaded;  // keys after load, in order
    Keys changes; // setValue calls before save
    std::string merged;
};

// Stands before kCases because globals of one source file are initialised in order and the table
// builds strings from it.
const std::string k150(150, 'a');

const MergeCase kCases[] = {
    {"comment_blank_and_two_keys",
     "# settings\n\nscaler=bilinear\nprogressive_render_pages=2\n",
     {{"scaler", "bilinear"}, {"progressive_render_pages", "2"}},
     {{"scaler", "lanczos"}},
     "# settings\n\nscaler=lanczos\nprogressive_render_pages=2\n"},
    {"run_of_equals", "scaler==bilinear\n", {{"scaler", "bilinear"}}, {}, "scaler=bilinear\n"},
    {"value_stops_outside_its_set",
     "scaler=catmull-rom\n",
     {{"scaler", "catmull"}},
     {{"scaler", "lanczos"}},
     "scaler=lanczos-rom\n"},
    {"indented_line_ignored_by_load_kept_by_merge",
     "  scaler=bilinear\n",
     {},
     {{"scaler", "mitchell"}},
     "  scaler=mitchell\n"},
    {"same_name_twice",
     "scaler=bell\nscaler=gaussian\n",
     {{"scaler", "gaussian"}},
     {{"scaler", "kaiser"}},
     "scaler=kaiser\nscaler=kaiser\n"},
    {"name_with_digit_is_no_key", "scaler2=x\n", {}, {{"scaler", "bell"}}, "scaler2=x\nscaler=bell\n"},
    {"unknown_key_survives_missing_key_appended",
     "foo=bar\n",
     {{"foo", "bar"}},
     {{"scaler", "gaussian"}},
     "foo=bar\nscaler=gaussian\n"},
    {"last_key_line_without_line_feed",
     "# x\nscaler=bilinear",
     {{"scaler", "bilinear"}},
     {{"scaler", "bell"}},
     "# x\nscaler=bell\n"},
    {"last_comment_without_line_feed", "# only", {}, {{"scaler", "bell"}}, "# only\nscaler=bell\n"},
    {"other_text_copied_through_its_line_end",
     "\tscaler=x\n7up=1\n-\n",
     {},
     {{"scaler", "bell"}},
     "\tscaler=x\n7up=1\n-\nscaler=bell\n"},
    {"text_after_the_value_kept",
     "scaler=bilinear # mine\n",
     {{"scaler", "bilinear"}},
     {{"scaler", "bell"}},
     "scaler=bell # mine\n"},
    // Read in pieces of 100 characters: the first piece holds 93 characters of the value.
    {"overlong_value_kept_and_current_value_appended",
     "scaler=" + k150 + "\n",
     {{"scaler", std::string(93, 'a')}},
     {{"scaler", "bell"}},
     "scaler=" + k150 + "\nscaler=bell\n"},
    // The second 100-character piece of a long comment line reads as a line of its own.
    {"long_line_read_in_pieces",
     "#" + std::string(99, 'c') + "scaler=bell\n",
     {{"scaler", "bell"}},
     {},
     "#" + std::string(99, 'c') + "scaler=bell\nscaler=bell\n"},
    {"empty_file", "", {}, {{"a", "1"}, {"b", "2"}}, "a=1\nb=2\n"},
    // A colour value starts with '#'; a '#' elsewhere ends the value.
    {"colour_value_loads_and_merges",
     "background=#A0b0C0\nscaler=bell#x\n",
     {{"background", "#A0b0C0"}, {"scaler", "bell"}},
     {{"background", "#000000"}},
     "background=#000000\nscaler=bell#x\n"},
    // Only a key that takes a colour has values starting with '#': for any
    // other key such a line is no key line, is kept as it is and does not
    // replace the earlier line.
    {"hash_value_of_other_keys_is_no_key_line",
     "scaler=bilinear\nscaler=#x\nfoo=#bar\n",
     {{"scaler", "bilinear"}},
     {{"scaler", "bell"}},
     "scaler=bell\nscaler=#x\nfoo=#bar\n"},
    {"lone_hash_is_no_value",
     "background=#\n",
     {},
     {{"background", "white"}},
     "background=#\nbackground=white\n"},
};

// Saves with files limited to limit bytes; a write beyond fails as on a full disk.
bool saveWithFileSizeLimit(ConfigHandler& handler, rlim_t limit) {
    // By default SIGXFSZ kills the process; once ignored, the write returns an error that save can
    // report. The hard limit is lowered too, and an ordinary process cannot raise it again, so
    // this must run in a child process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit size = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
    return handler.save();
}

class ConfigMergeTest : public ::testing::TestWithParam<MergeCase> {};

} // namespace

TEST_P(ConfigMergeTest, LoadsAndMerges) {
    const MergeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("npkez.cfg");
    writeFile(path, c.file);
    ConfigHandler handler(path.c_str());
    ASSERT_TRUE(handler.load());
    EXPECT_EQ(keysOf(handler), c.loaded);
    for (const auto& [name, value] : c.changes)
        ASSERT_TRUE(handler.setValue(name.c_str(), value.c_str()));
    ASSERT_TRUE(handler.save());
    EXPECT_EQ(readFile(path), c.merged);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"npkez.cfg"});
}

// The titles become part of the test names, where gtest accepts letters, digits and underscores
// and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Files, ConfigMergeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.title); });

// A missing file counts as an empty one: load returns true and also drops the key set before it,
// so nothing stale survives a reload.
TEST(ConfigHandler, LoadOfMissingFileSucceedsWithoutKeys) {
    TempDir dir;
    // The string behind this pointer is gone at the end of the statement, so the handler has to
    // keep a copy of the name for the later load.
    ConfigHandler handler(dir.file("none.cfg").c_str());
    ASSERT_TRUE(handler.setValue("old", "1"));
    EXPECT_TRUE(handler.load());
    EXPECT_EQ(handler.getNumberOfKeys(), 0);
}

TEST(ConfigHandler, WithoutFileNameLoadAndSaveFail) {
    ConfigHandler handler(nullptr);
    EXPECT_EQ(handler.getFileName(), nullptr);
    EXPECT_FALSE(handler.load());
    EXPECT_FALSE(handler.save());
}

TEST(ConfigHandler, SaveWithoutFileWritesKeysInOrder) {
    TempDir dir;
    const std::string path = dir.file("new.cfg");
    ConfigHandler handler(path.c_str());
    ASSERT_TRUE(handler.setValue("scaler", "bell"));
    ASSERT_TRUE(handler.setValue("progressive_render_pages", "3"));
    ASSERT_TRUE(handler.setValue("scaler", "lanczos")); // replaced in place
    ASSERT_TRUE(handler.save());
    EXPECT_EQ(readFile(path), "scaler=lanczos\nprogressive_render_pages=3\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"new.cfg"});
}

TEST(ConfigHandler, SaveKeepsThePermissionsOfTheFile) {
    TempDir dir;
    const std::string path = dir.file("npkez.cfg");
    writeFile(path, "scaler=bell\n");
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a save that swaps
    // in a new file without copying the mode would show.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ConfigHandler handler(path.c_str());
    ASSERT_TRUE(handler.load());
    ASSERT_TRUE(handler.setValue("scaler", "kaiser"));
    ASSERT_TRUE(handler.save());
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(ConfigHandler, FailedSaveLeavesTheOldFileByteForByte) {
    TempDir dir;
    const std::string path = dir.file("npkez.cfg");
    const std::string old = "# my settings\n  scaler=bilinear\nfoo=bar\n";
    writeFile(path, old);
    ConfigHandler handler(path.c_str());
    ASSERT_TRUE(handler.load());
    // The new line takes 25 + 90 + 1 = 116 bytes on top of the 40 bytes of old text, so the merged
    // file cannot fit into 16 bytes and the write has to fail part way.
    ASSERT_TRUE(handler.setValue("progressive_render_pages", std::string(90, '7').c_str()));
    // In a child process whose files may not grow beyond 16 bytes, as on a full disk.
    EXPECT_EXIT(std::_Exit(saveWithFileSizeLimit(handler, 16) ? 1 : 0), ::testing::ExitedWithCode(0), "");
    // The child shares the disk with this process, so damage done there would show here. Its file
    // size limit and its copy of the handler ended with it.
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"npkez.cfg"});
    // Without the limit the same save works.
    EXPECT_TRUE(handler.save());
    EXPECT_NE(readFile(path), old);
}

TEST(ConfigHandler, SaveIntoMissingDirectoryFails) {
    TempDir dir;
    ConfigHandler handler(dir.file("missing/npkez.cfg").c_str());
    ASSERT_TRUE(handler.setValue("scaler", "bell"));
    EXPECT_FALSE(handler.save());
}

TEST(ConfigHandler, ValuesAndKeys) {
    // Nothing here loads or saves, so no file of this name is read or made.
    ConfigHandler handler("unused.cfg");
    EXPECT_EQ(handler.getValue("scaler"), nullptr);
    EXPECT_EQ(handler.getValue(nullptr), nullptr);
    EXPECT_EQ(handler.findKey(nullptr), nullptr);
    EXPECT_FALSE(handler.setValue(nullptr, "x"));
    EXPECT_FALSE(handler.setValue("x", nullptr));
    ASSERT_TRUE(handler.setValue("Scaler", "a"));
    ASSERT_TRUE(handler.setValue("scaler", "b"));
    EXPECT_STREQ(handler.getValue("Scaler"), "a"); // names are case-sensitive
    EXPECT_STREQ(handler.getValue("scaler"), "b");
    ConfigHandler::Key* key = handler.findKey("scaler");
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->value(), "b");
    ConfigHandler::Key copy = *key;
    EXPECT_STREQ(copy.name(), "scaler");
    // Compares pointers, not text: the copy must own its characters, or it would depend on the
    // lifetime of the key it was made from.
    EXPECT_NE(copy.name(), key->name());
    EXPECT_EQ(handler.getNumberOfKeys(), 2);
    handler.removeAllKeys();
    EXPECT_EQ(handler.getNumberOfKeys(), 0);
    EXPECT_FALSE(handler.getIterator().hasNext());
}

TEST(ConfigHandler, LockIsRecursiveAndExcludesOtherThreads) {
    ConfigHandler handler("unused.cfg");
    std::atomic<bool> done{false};
    // Declared outside the block so that the join can come after the guard is released. Joining
    // inside would deadlock, since the other thread waits for that very lock.
    std::thread other;
    {
        MutexGuard guard(handler.lock());
        // The holder may call every method, which takes the lock again.
        ASSERT_TRUE(handler.setValue("k", "1"));
        EXPECT_STREQ(handler.getValue("k"), "1");
        // The thread blocks inside setValue until the guard goes, so done turns true only after
        // the second value is stored.
        other = std::thread([&] {
            handler.setValue("k", "2");
            done = true;
        });
        // Gives the other thread time to reach the lock; if setValue did not wait for it, done
        // would normally be true by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done.load());
        EXPECT_STREQ(handler.getValue("k"), "1");
    }
    other.join();
    EXPECT_TRUE(done.load());
    EXPECT_STREQ(handler.getValue("k"), "2");
}
