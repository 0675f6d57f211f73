// The typed preferences: every key's values read into its field (valid,
// invalid, absent, out of range), the '#' that only colour keys take, the
// shipped file, and what the preferences dialog writes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "config/ConfigHandler.h"
#include "config/Preferences.h"

// Printed by the table's failures: every field.
void PrintTo(const Preferences& p, std::ostream* out) {
    *out << "{scaler " << p.scaler << ", pages " << p.backgroundRenderPages << ", fit "
         << static_cast<int>(p.fit) << ", center " << p.center << ", background ";
    if (p.background)
        *out << (p.background->checker ? "checker" : "colour ") << int(p.background->red) << ","
             << int(p.background->green) << "," << int(p.background->blue);
    else
        *out << "none";
    *out << ", memory ";
    if (p.memoryLimit)
        *out << *p.memoryLimit;
    else
        *out << "none";
    *out << "}";
}

namespace {

constexpr int64_t kMB = 1024 * 1024;

Preferences scaler(ScalerId id) {
    Preferences p;
    p.scaler = id;
    return p;
}
Preferences pages(int count) {
    Preferences p;
    p.backgroundRenderPages = count;
    return p;
}
Preferences fit(StartFit start) {
    Preferences p;
    p.fit = start;
    return p;
}
Preferences centred() {
    Preferences p;
    p.center = true;
    return p;
}
Preferences colour(uint8_t red, uint8_t green, uint8_t blue) {
    Preferences p;
    p.background = BackgroundChoice{false, red, green, blue};
    return p;
}
Preferences checker() {
    Preferences p;
    p.background = BackgroundChoice{true, 255, 255, 255};
    return p;
}
Preferences memory(int64_t bytes) {
    Preferences p;
    p.memoryLimit = bytes;
    return p;
}
const Preferences kDefault;

struct ValueCase {
    const char* key;
    const char* value; // null: the key is absent
    Preferences read;
};

const ValueCase kValueCases[] = {
    // scaler: the configuration names, compared case-sensitively.
    {"scaler", "simple", scaler(0)},
    {"scaler", "nearestneighbor", scaler(1)},
    {"scaler", "bilinear", scaler(2)},
    {"scaler", "bell", scaler(3)},
    {"scaler", "bspline", scaler(4)},
    {"scaler", "quadratic", scaler(9)},
    {"scaler", "gaussian", scaler(10)},
    {"scaler", "mitchell", scaler(5)},
    {"scaler", "catmullrom", scaler(8)},
    {"scaler", "lanczos", scaler(6)},
    {"scaler", "kaiser", scaler(11)},
    {"scaler", "blackman", scaler(7)},
    {"scaler", "Lanczos", kDefault},
    {"scaler", "lanczos2", kDefault},
    {"scaler", "unknown", kDefault},
    {"scaler", "", kDefault},
    {"scaler", nullptr, kDefault},
    // progressive_render_pages: an int as "%i" reads it.
    {"progressive_render_pages", "2", pages(2)},
    {"progressive_render_pages", "0", pages(0)},
    {"progressive_render_pages", "0x10", pages(16)},
    {"progressive_render_pages", "010", pages(8)},
    {"progressive_render_pages", "999", pages(999)},
    {"progressive_render_pages", "3rd", pages(3)}, // what follows the number is ignored
    {"progressive_render_pages", "-1", pages(-1)}, // the document refuses it
    {"progressive_render_pages", "2147483647", pages(INT_MAX)},
    {"progressive_render_pages", "abc", kDefault},
    {"progressive_render_pages", "", kDefault},
    {"progressive_render_pages", "2147483648", kDefault},
    {"progressive_render_pages", "-2147483649", kDefault},
    {"progressive_render_pages", "99999999999999999999", kDefault},
    {"progressive_render_pages", nullptr, kDefault},
    // fit
    {"fit", "actual", fit(StartFit::Actual)},
    {"fit", "window", fit(StartFit::Window)},
    {"fit", "width", fit(StartFit::Width)},
    {"fit", "Window", kDefault},
    {"fit", "Width", kDefault},
    {"fit", "stretch", kDefault},
    {"fit", "", kDefault},
    {"fit", nullptr, kDefault},
    // center
    {"center", "yes", centred()},
    {"center", "true", centred()},
    {"center", "1", centred()},
    {"center", "no", kDefault},
    {"center", "Yes", kDefault},
    {"center", "maybe", kDefault},
    {"center", "on", kDefault},
    {"center", "0", kDefault},
    {"center", nullptr, kDefault},
    // background
    {"background", "checker", checker()},
    {"background", "white", colour(255, 255, 255)},
    {"background", "black", colour(0, 0, 0)},
    {"background", "#3366cC", colour(0x33, 0x66, 0xCC)},
    {"background", "#000000", colour(0, 0, 0)},
    {"background", "#12345", kDefault},
    {"background", "#1234567", kDefault},
    {"background", "#12345g", kDefault},
    {"background", "#", kDefault},
    {"background", "Black", kDefault},
    {"background", "336699", kDefault},
    {"background", "", kDefault},
    {"background", nullptr, kDefault},
    // memory_limit: megabytes, kept in bytes.
    {"memory_limit", "512", memory(512 * kMB)},
    {"memory_limit", "1", memory(kMB)},
    {"memory_limit", "8796093022207", memory(8796093022207 * kMB)}, // the last that fits in bytes
    {"memory_limit", "0", kDefault},
    {"memory_limit", "-5", kDefault},
    {"memory_limit", "+5", kDefault},
    {"memory_limit", " 5", kDefault},
    {"memory_limit", "abc", kDefault},
    {"memory_limit", "12MB", kDefault},
    {"memory_limit", "", kDefault},
    {"memory_limit", "8796093022208", kDefault},
    {"memory_limit", "99999999999999999999", kDefault},
    {"memory_limit", nullptr, kDefault},
};

class PreferenceValue : public ::testing::TestWithParam<ValueCase> {};

std::string caseName(const ::testing::TestParamInfo<ValueCase>& info) {
    return std::string(info.param.key) + "_" + std::to_string(info.index);
}

TEST_P(PreferenceValue, IsReadIntoItsField) {
    const ValueCase& c = GetParam();
    ConfigHandler file("unused.cfg");
    // An unrelated key changes nothing.
    ASSERT_TRUE(file.setValue("foo", "bar"));
    if (c.value) {
        ASSERT_TRUE(file.setValue(c.key, c.value));
    }
    EXPECT_EQ(readPreferences(file), c.read);
}

INSTANTIATE_TEST_SUITE_P(Keys, PreferenceValue, ::testing::ValuesIn(kValueCases), caseName);

// A scratch directory removed at the end.
class PreferencesFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/npkez_preferences_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/npkez.cfg";
    }
    void TearDown() override {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string read() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
    std::string path_;
};

// Only a key that takes a colour has values starting with '#': for every
// other key such a line is no key line and leaves the earlier line's value.
TEST_F(PreferencesFile, OnlyColourKeysTakeAValueStartingWithHash) {
    write("scaler=bilinear\nscaler=#x\n"
          "fit=width\nfit=#window\n"
          "foo=#bar\n"
          "background=black\nbackground=#102030\n");
    ConfigHandler file(path_.c_str());
    ASSERT_TRUE(file.load());
    EXPECT_STREQ(file.getValue("scaler"), "bilinear");
    EXPECT_STREQ(file.getValue("fit"), "width");
    EXPECT_EQ(file.getValue("foo"), nullptr);
    EXPECT_STREQ(file.getValue("background"), "#102030");
    const Preferences read = readPreferences(file);
    EXPECT_EQ(read.scaler, 2);
    EXPECT_EQ(read.fit, StartFit::Width);
    ASSERT_TRUE(read.background.has_value());
    EXPECT_EQ(*read.background, (BackgroundChoice{false, 0x10, 0x20, 0x30}));
    EXPECT_TRUE(keyTakesColour("background"));
    for (const char* key : {"scaler", "progressive_render_pages", "fit", "center", "memory_limit", "foo", ""})
        EXPECT_FALSE(keyTakesColour(key)) << key;
}

// The preferences file the build puts beside the module.
TEST_F(PreferencesFile, TheShippedFileOpensPhotosWholeAndSmooth) {
    ConfigHandler file(KEZ_SOURCE_DIR "/plugin/npkez.cfg");
    ASSERT_TRUE(file.load());
    Preferences shipped;
    shipped.scaler = 6; // lanczos
    shipped.fit = StartFit::Window;
    shipped.center = true;
    EXPECT_EQ(readPreferences(file), shipped);
}

TEST_F(PreferencesFile, StoringTheDefaultsIntoAnEmptyFileSetsNothing) {
    ConfigHandler file(path_.c_str());
    const PreferencesUpdate update = storePreferences(file, Preferences{});
    EXPECT_FALSE(update.changed);
    EXPECT_FALSE(update.failed);
    EXPECT_EQ(file.getNumberOfKeys(), 0);
}

// Keys the file lacks are set only where the choice is not the default, in
// the table's order; the save's merge appends them after the old text.
TEST_F(PreferencesFile, StoringSetsTheKeysThatDifferInOrder) {
    write("# mine\nbackground=#102030\n");
    ConfigHandler file(path_.c_str());
    ASSERT_TRUE(file.load());
    Preferences chosen = readPreferences(file);
    chosen.center = true;
    chosen.fit = StartFit::Width;
    chosen.scaler = 5; // mitchell
    const PreferencesUpdate update = storePreferences(file, chosen);
    EXPECT_TRUE(update.changed);
    EXPECT_FALSE(update.failed);
    ASSERT_TRUE(file.save());
    EXPECT_EQ(read(), "# mine\nbackground=#102030\nscaler=mitchell\nfit=width\ncenter=yes\n");
    // Read again, the file gives the same choice.
    ASSERT_TRUE(file.load());
    EXPECT_EQ(readPreferences(file), chosen);
    // The same choice again changes nothing.
    EXPECT_FALSE(storePreferences(file, chosen).changed);
}

// A key the file holds is compared as text: a value that reads the same
// but is written otherwise, or one the key does not take, is replaced.
TEST_F(PreferencesFile, StoringComparesWithTheTextTheFileHolds) {
    write("progressive_render_pages=02\nscaler=unknown\nfit=actual\ncenter=no\n");
    ConfigHandler file(path_.c_str());
    ASSERT_TRUE(file.load());
    Preferences chosen;
    chosen.backgroundRenderPages = 2;
    ASSERT_EQ(readPreferences(file), chosen);
    EXPECT_TRUE(storePreferences(file, chosen).changed);
    ASSERT_TRUE(file.save());
    EXPECT_EQ(read(), "progressive_render_pages=2\nscaler=simple\nfit=actual\ncenter=no\n");
}

// A scaler id without a configuration name is not written; the keys the
// plug-in only reads are never written.
TEST_F(PreferencesFile, StoringSkipsWhatHasNoText) {
    ConfigHandler file(path_.c_str());
    Preferences chosen;
    chosen.scaler = 99;
    chosen.background = BackgroundChoice{false, 1, 2, 3};
    chosen.memoryLimit = 64 * kMB;
    EXPECT_FALSE(storePreferences(file, chosen).changed);
    EXPECT_EQ(file.getNumberOfKeys(), 0);
}

} // namespace
