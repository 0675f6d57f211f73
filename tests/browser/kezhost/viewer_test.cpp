// kezhost with the real plug-in and image library, headless: the bundled
// samples shown full page and embedded, compared pixel for pixel with the
// pictures computed here; the progress box; a file that cannot be opened;
// resizing; scrolling by keys and scroll bar; the German resources; the
// preferences file.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <cstring>

#include "../../common/GreyTiff.h"
#include "../../common/VirtualX.h"
#include "harness.h"
#include "tools/SamplePictures.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

constexpr uint32_t kDarkGray = 0x808080;
constexpr uint32_t kPaleGray = 0xCCCCCC;
const fs::path kSamples = fs::path(KEZ_OUTPUT_DIR) / ".." / "samples";

struct Rect {
    int x = -1, y = -1, width = 0, height = 0;
};

// The rectangles kezhost reports with --verbose, by object number.
std::vector<Rect> objectRects(const std::string& out) {
    std::vector<Rect> rects;
    std::regex line(R"(object (\d+): \S+ \S+ at (\d+),(\d+) size (\d+)x(\d+))");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        size_t n = std::stoul((*it)[1]);
        if (rects.size() <= n)
            rects.resize(n + 1);
        rects[n] = {std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5])};
    }
    return rects;
}

// Pixels of the w × h area at (x, y) that differ from what picture(px, py)
// says for (px, py) = (sx + i, sy + j).
template <typename F>
int mismatches(const Picture& shot, int x, int y, int w, int h, int sx, int sy, F picture) {
    int n = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            n += shot.at(x + i, y + j) != picture(sx + i, sy + j);
    return n;
}

// Where the top left corner of the picture lies on the screenshot, searched
// within the given range; (-1, -1) when it is not shown whole and exact.
template <typename F>
std::pair<int, int> findPicture(const Picture& shot, int w, int h, F picture, int maxX, int maxY) {
    for (int y = 0; y <= maxY && y + h <= shot.height; ++y)
        for (int x = 0; x <= maxX && x + w <= shot.width; ++x)
            if (shot.at(x, y) == picture(0, 0) && shot.at(x + w - 1, y + h - 1) == picture(w - 1, h - 1) &&
                mismatches(shot, x, y, w, h, 0, 0, picture) == 0)
                return {x, y};
    return {-1, -1};
}

auto page0 = [](int x, int y) { return samples::tiffPixel(0, x, y); };
auto bitmap = [](int x, int y) { return samples::bmpPixel(x, y); };

// One line of a window list: the window of that id.
struct WindowLine {
    int depth = -1, x = 0, y = 0, cx = 0, cy = 0;
    std::string cls, text;
    bool focus = false;
};
std::vector<WindowLine> windowsWithId(const fs::path& list, unsigned long id) {
    std::vector<WindowLine> found;
    std::istringstream in(slurp(list));
    std::regex line(
        R"((\d+) class=(\S+) id=(\d+) x=(-?\d+) y=(-?\d+) cx=(\d+) cy=(\d+) visible=\d focus=(\d) text=(.*))");
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line) && std::stoul(m[3]) == id)
            found.push_back({std::stoi(m[1]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]),
                             std::stoi(m[7]), m[2], m[9], m[8] == "1"});
    }
    return found;
}

class KezhostViewer : public KezhostProgram {
protected:
    // The real plug-in from the build's output folder, with an empty
    // preferences file: the program's own defaults (simple stepping, a full
    // page at 100 % at the top left) rather than the shipped choices, which
    // TheShippedPreferencesShowAPhotoWholeSmoothAndCentred looks at.
    Outcome show(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return run(args, env, privatePlugin("").string());
    }
    // The plug-in as built, with the preferences file it ships.
    Outcome showShipped(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return run(args, env, std::string(KEZ_OUTPUT_DIR) + "/npkez.so");
    }
    // A private copy of the plug-in and its library, so that a preferences
    // file beside it concerns this test alone.
    fs::path privatePlugin(const std::string& preferences) {
        fs::path dir = dir_ / "plugin";
        fs::create_directories(dir);
        fs::copy_file(fs::path(KEZ_OUTPUT_DIR) / "npkez.so", dir / "npkez.so",
                      fs::copy_options::overwrite_existing);
        // The library with its codec modules, which it loads from its own folder.
        for (const char* file : {"kez.so", "kez_avif.so", "kez_jxl.so", "kez_raw.so", "kez_heif.so"})
            fs::copy_file(fs::path(KEZ_OUTPUT_DIR) / file, dir / file, fs::copy_options::overwrite_existing);
        // And the help files beside the module.
        for (const char* file : {"npkezEN.HLP", "npkezDE.HLP"})
            if (fs::exists(fs::path(KEZ_OUTPUT_DIR) / file))
                fs::copy_file(fs::path(KEZ_OUTPUT_DIR) / file, dir / file,
                              fs::copy_options::overwrite_existing);
        std::ofstream(dir / "npkez.cfg") << preferences;
        return dir / "npkez.so";
    }
    fs::path shot(const std::string& name) { return dir_ / (name + ".png"); }
    Picture load(const std::string& name) {
        Picture picture;
        EXPECT_TRUE(readPng(shot(name), &picture)) << name;
        return picture;
    }
};

TEST_F(KezhostViewer, FullPageShowsTheFirstPageAtItsSizeOnDarkGrey) {
    Outcome r = show(
        {"--size", "500x400", "--screenshot", shot("full").string(), (kSamples / "sample.tif").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Picture s = load("full");
    ASSERT_EQ(s.width, 500);
    auto [x, y] = findPicture(s, 320, 240, page0, 40, 60);
    ASSERT_GE(x, 0) << "page 0 is not shown pixel for pixel";
    // Right of and below the page the client is dark grey.
    EXPECT_EQ(s.countOther(x + 320, y, 100, 240, kDarkGray), 0);
    EXPECT_EQ(s.countOther(x, y + 240, 320, 40, kDarkGray), 0);
}

TEST_F(KezhostViewer, EmbeddedPicturesFillTheirRectangles) {
    Outcome r = show({"--size", "700x560", "--verbose", "--screenshot", shot("page").string(),
                      (kSamples / "sample.html").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rects = objectRects(r.out);
    ASSERT_EQ(rects.size(), 2u) << r.out;
    ASSERT_EQ(rects[0].width, 320);
    ASSERT_EQ(rects[1].width, 256);
    Picture s = load("page");
    EXPECT_EQ(mismatches(s, rects[0].x, rects[0].y, 320, 240, 0, 0, page0), 0);
    EXPECT_EQ(mismatches(s, rects[1].x, rects[1].y, 256, 192, 0, 0, bitmap), 0);
}

TEST_F(KezhostViewer, ProgressBoxGrowsFromTheBottomWhileTheFileArrives) {
    fs::copy_file(kSamples / "sample.tif", dir_ / "sample.tif");
    fs::path page = file("progress.html", "<embed src=sample.tif width=200 height=100>");
    uint64_t size = fs::file_size(dir_ / "sample.tif");
    uint64_t quarter = size / 4 + 1; // just over a quarter: 25 rows of 100
    fs::path script = file(
        "progress.txt", "wait idle\nscreenshot " + shot("p0").string() + "\nfeed " + std::to_string(quarter) +
                            "\nwait idle\nscreenshot " + shot("p1").string() + "\nfeed " +
                            std::to_string(size) + "\nwait idle\nscreenshot " + shot("p2").string() +
                            "\nfeed all\nwait idle\nscreenshot " + shot("p3").string() + "\n");
    Outcome r =
        show({"--hold", "--verbose", "--size", "300x200", "--script", script.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rects = objectRects(r.out);
    ASSERT_EQ(rects.size(), 1u);
    const Rect& a = rects[0];
    // Nothing yet: all pale grey.
    EXPECT_EQ(load("p0").countOther(a.x, a.y, 200, 100, kPaleGray), 0);
    // A quarter: the bottom 25 rows dark grey, the rest pale (one row of
    // slack at the border).
    Picture p1 = load("p1");
    EXPECT_EQ(p1.countOther(a.x, a.y + 76, 200, 24, kDarkGray), 0);
    EXPECT_EQ(p1.countOther(a.x, a.y, 200, 74, kPaleGray), 0);
    // Everything: all dark grey.
    EXPECT_EQ(load("p2").countOther(a.x, a.y, 200, 100, kDarkGray), 0);
    // Then the file is opened and the page replaces the box.
    Picture p3 = load("p3");
    int grey = 200 * 100 - p3.countOther(a.x, a.y, 200, 100, kDarkGray) + 200 * 100 -
               p3.countOther(a.x, a.y, 200, 100, kPaleGray);
    EXPECT_LT(grey, 200);
    EXPECT_EQ(p3.at(a.x + 199, a.y + 99), samples::tiffPixel(0, 319, 239)); // the page's frame, stretched
}

// The status texts kezhost was told (--verbose), in order.
std::vector<std::string> statusLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("status: ", 0) == 0)
            lines.push_back(line.substr(8));
    return lines;
}

// The bounding box of the pixels of the area that are not its background.
Rect inkBox(const Picture& s, const Rect& a, uint32_t background) {
    Rect box{a.x + a.width, a.y + a.height, 0, 0};
    int right = -1, bottom = -1;
    for (int y = a.y; y < a.y + a.height; ++y)
        for (int x = a.x; x < a.x + a.width; ++x)
            if (s.at(x, y) != background) {
                box.x = std::min(box.x, x);
                box.y = std::min(box.y, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {};
    box.width = right - box.x + 1;
    box.height = bottom - box.y + 1;
    return box;
}

TEST_F(KezhostViewer, FilesThatCannotBeShownSayWhyInBothLanguages) {
    // A source that cannot be read is a failed download; a file that arrived
    // whole but that the library cannot read says what the library said.
    std::string junk(5000, '\0');
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>(i * 31 + 7);
    file("broken.tif", junk);
    const std::string bmp = slurp(kSamples / "sample.bmp");
    file("short.bmp", bmp.substr(0, bmp.size() / 3));
    struct Case {
        const char* source;
        const char* lang;
        std::string status;
    } cases[] = {
        {"missing.tif", "LANG=en_US", "missing.tif - Download failed"},
        {"short.bmp", "LANG=en_US", "short.bmp - Cannot show this file: File ends too early"},
        {"missing.tif", "LANG=de_DE", "missing.tif - Download fehlgeschlagen"},
        {"short.bmp", "LANG=de_DE",
         "short.bmp - Diese Datei kann nicht angezeigt werden: File ends too early"},
        {"broken.tif", "LANG=en_US", "broken.tif - Cannot show this file: "},
    };
    // Any German locale, in the order POSIX reads them, gives German; the
    // first that is set decides.
    struct Locale {
        std::vector<std::string> env;
        bool german;
    } locales[] = {
        {{"LANG=de_AT.UTF-8"}, true},
        {{"LANG=de_CH"}, true},
        {{"LANG=de"}, true},
        {{"LANG=en_US", "LC_MESSAGES=de_DE.UTF-8"}, true},
        {{"LANG=en_US", "LC_ALL=de_AT"}, true},
        {{"LANG=de_DE", "LC_ALL=C"}, false},
        {{"LANG=de_DE", "LC_MESSAGES=en_GB"}, false},
        {{"LANG=en_DE"}, false},
    };
    for (const Locale& l : locales) {
        fs::path page = file("page.html", "<embed src=missing.tif width=280 height=90>");
        Outcome r = show(
            {"--verbose", "--size", "300x200", "--screenshot", shot("lang").string(), page.string()}, l.env);
        ASSERT_EQ(r.status, 0) << r.err;
        auto said = statusLines(r.out);
        ASSERT_FALSE(said.empty()) << r.out;
        EXPECT_EQ(said.back(),
                  l.german ? "missing.tif - Download fehlgeschlagen" : "missing.tif - Download failed")
            << l.env.back();
    }
    std::vector<Picture> shots;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.lang);
        fs::path page = file("page.html", std::string("<embed src=") + c.source + " width=280 height=90>");
        Outcome r =
            show({"--verbose", "--size", "300x200", "--screenshot", shot("why").string(), page.string()},
                 {c.lang});
        ASSERT_EQ(r.status, 0) << r.err;
        auto rects = objectRects(r.out);
        ASSERT_EQ(rects.size(), 1u);
        auto said = statusLines(r.out);
        ASSERT_FALSE(said.empty()) << r.out;
        EXPECT_EQ(said.back().substr(0, c.status.size()), c.status);
        // The message: dark text centred on pale grey.
        Picture s = load("why");
        const Rect& a = rects[0];
        Rect ink = inkBox(s, a, kPaleGray);
        ASSERT_GT(ink.width, 40) << "no message painted";
        EXPECT_NEAR(ink.x - a.x, a.x + a.width - (ink.x + ink.width), 2);
        // Centred by its line, so a text without descenders sits a little high.
        EXPECT_NEAR(ink.y - a.y, a.y + a.height - (ink.y + ink.height), 5);
        int dark = 0;
        for (int y = ink.y; y < ink.y + ink.height; ++y)
            for (int x = ink.x; x < ink.x + ink.width; ++x)
                dark += (s.at(x, y) & 0xC0C0C0) == 0;
        EXPECT_GT(dark, 40);
        shots.push_back(s);
    }
    // Each message reads differently.
    for (size_t i = 0; i < shots.size(); ++i)
        for (size_t j = i + 1; j < shots.size(); ++j)
            EXPECT_NE(shots[i].pixels, shots[j].pixels) << i << " " << j;
}

TEST_F(KezhostViewer, ADamagedLaterPageSaysWhyAndTheOthersStayShown) {
    // Three grey pages; the strip of the second lies past the end of the
    // file. The file opens, the second page paints the message with the
    // library's text, the third is shown again.
    fs::path tiff = dir_ / "damaged.tif";
    testfiles::writeGreyTiff(
        tiff, {{120, 80}, {120, 80}, {120, 80}},
        [](size_t page, unsigned x, unsigned y) { return 40 + 60 * page + (x + y) % 2; });
    std::string bytes = slurp(tiff);
    auto read32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    const uint32_t secondDirectory = read32(2 + 9 * 12 + read32(4));
    const uint32_t far = 0x7FFFFF00;
    std::memcpy(bytes.data() + secondDirectory + 2 + 5 * 12 + 8, &far, 4); // its strip offset
    file("damaged.tif", bytes);
    fs::path script =
        file("damaged.txt", "wait idle\nkey ctrl++\nwait idle\nscreenshot " + shot("second").string() +
                                "\nkey ctrl++\nwait idle\nscreenshot " + shot("third").string() + "\n");
    Outcome r =
        show({"--verbose", "--size", "300x200", "--script", script.string(), tiff.string()}, {"LANG=en_US"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto said = statusLines(r.out);
    ASSERT_FALSE(said.empty());
    EXPECT_THAT(said.back(), HasSubstr("page 3 of 3"));
    // The second page: dark text on pale grey, where the page would be.
    Picture second = load("second");
    Rect area{0, 20, 300, 160};
    Rect ink = inkBox(second, area, kPaleGray);
    EXPECT_GT(ink.width, 60) << "no message painted";
    EXPECT_EQ(second.at(2, 40), kPaleGray);
    // The third page: its own grey.
    Picture third = load("third");
    const uint32_t g = third.at(10, 40) & 0xFF;
    EXPECT_TRUE(g == 160 || g == 161) << g;
    EXPECT_EQ(third.at(10, 40) >> 8 & 0xFF, g);
}

TEST_F(KezhostViewer, AFinishedDownloadIsNotAFailedFile) {
    // All of the file has arrived but it is not opened yet: the progress box
    // is full, dark grey, with no message.
    fs::copy_file(kSamples / "sample.tif", dir_ / "sample.tif");
    fs::path page = file("held.html", "<embed src=sample.tif width=200 height=100>");
    uint64_t size = fs::file_size(dir_ / "sample.tif");
    fs::path script = file("held.txt", "feed " + std::to_string(size) + "\nwait idle\nscreenshot " +
                                           shot("arrived").string() + "\nfeed all\nwait idle\n");
    Outcome r =
        show({"--hold", "--verbose", "--size", "300x200", "--script", script.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rects = objectRects(r.out);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(load("arrived").countOther(rects[0].x, rects[0].y + 1, 200, 99, kDarkGray), 0);
    auto said = statusLines(r.out);
    EXPECT_NE(std::find(said.begin(), said.end(), "sample.tif - loading 100%"), said.end()) << r.out;
}

TEST_F(KezhostViewer, ResizingKeepsThePageAndFillsTheNewSpace) {
    fs::path script =
        file("resize.txt", "wait idle\nscreenshot " + shot("small").string() +
                               "\nresize 600x450\nwait idle\nscreenshot " + shot("large").string() + "\n");
    Outcome r = show({"--size", "400x300", "--script", script.string(), (kSamples / "sample.tif").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Picture small = load("small"), large = load("large");
    ASSERT_EQ(large.width, 600);
    ASSERT_GT(large.height, 450); // the status line below the page
    auto before = findPicture(small, 320, 240, page0, 40, 60);
    auto after = findPicture(large, 320, 240, page0, 40, 60);
    ASSERT_GE(before.first, 0);
    EXPECT_EQ(after, before);
    // The new room right of the page is the viewer's dark grey, not left
    // unpainted.
    EXPECT_EQ(large.countOther(after.first + 320, after.second, 200, 240, kDarkGray), 0);
}

// Where the keyboard is in a window list: the instance area (its id, 100
// for the page's first object) the focus window lies in, with the area's
// place; id 0 when the page itself has it.
struct FocusPlace {
    unsigned long area = 0;
    int y = 0, cy = 0;
    bool found = false;
};
FocusPlace focusPlace(const fs::path& list) {
    std::istringstream in(slurp(list));
    std::regex line(
        R"((\d+) class=(\S+) id=(\d+) x=(-?\d+) y=(-?\d+) cx=(\d+) cy=(\d+) visible=\d focus=(\d) text=.*)");
    FocusPlace area, place;
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line))
            continue;
        const int depth = std::stoi(m[1]);
        if (depth <= 1)
            area = m[2] == "KezhostPluginArea"
                       ? FocusPlace{std::stoul(m[3]), std::stoi(m[5]), std::stoi(m[7]), true}
                       : FocusPlace{};
        if (m[8] == "1") {
            place = depth == 0 ? FocusPlace{0, 0, 0, true} : area;
            place.found = true;
        }
    }
    return place;
}

// Tab and Shift+Tab move the keyboard between the instances of a web page
// and the page itself, in the page's order and round, as a browser does;
// an instance below the view is scrolled into it.
TEST_F(KezhostViewer, TabMovesTheKeyboardBetweenThePageAndItsInstances) {
    fs::copy_file(kSamples / "sample.tif", dir_ / "a.tif");
    fs::copy_file(kSamples / "sample.bmp", dir_ / "b.bmp");
    fs::path page =
        file("two.html", "<p>Two images</p><embed src=a.tif width=200 height=120>"
                         "<br><br><br><br><br><br><br><br><embed src=b.bmp width=200 height=120>");
    auto list = [&](int i) { return dir_ / ("focus" + std::to_string(i) + ".txt"); };
    std::string text = "wait idle\nclick 50 60\nwindows " + list(0).string() + "\n";
    for (int i = 1; i <= 2; ++i)
        text += "key tab\nwindows " + list(i).string() + "\n";
    for (int i = 3; i <= 4; ++i)
        text += "key shift+tab\nwindows " + list(i).string() + "\n";
    Outcome r =
        show({"--verbose", "--size", "300x200", "--script", file("tab.txt", text).string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rects = objectRects(r.out);
    ASSERT_EQ(rects.size(), 2u) << r.out;
    ASSERT_GT(rects[1].y, 200) << "the second object starts below the view";
    struct Seen {
        unsigned long area; // 0: the page
        const char* after;
    };
    const Seen seen[] = {{100, "the click"},
                         {101, "Tab"},
                         {0, "Tab from the last"},
                         {101, "Shift+Tab from the page"},
                         {100, "Shift+Tab"}};
    for (int i = 0; i <= 4; ++i) {
        SCOPED_TRACE(seen[i].after);
        FocusPlace at = focusPlace(list(i));
        ASSERT_TRUE(at.found) << slurp(list(i));
        EXPECT_EQ(at.area, seen[i].area) << slurp(list(i));
        if (at.area != 0) {
            // Shown whole in the 200 rows of the view.
            EXPECT_GE(at.y, 0);
            EXPECT_LE(at.y + at.cy, 200);
        }
    }
}

TEST_F(KezhostViewer, KeysAndTheScrollBarScrollThePage) {
    fs::path list = dir_ / "windows.txt";
    fs::path script = file("scroll.txt", "windows " + list.string() + "\nscreenshot " + shot("s0").string() +
                                             "\nkey down\nwait idle\nscreenshot " + shot("s1").string() +
                                             "\nkey pagedown\nkey right\nwait idle\nscreenshot " +
                                             shot("s2").string() + "\n");
    Outcome r = show({"--size", "300x200", "--script", script.string(), (kSamples / "sample.tif").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto client = windowsWithId(list, 0x8008); // FID_CLIENT
    ASSERT_EQ(client.size(), 1u) << slurp(list);
    EXPECT_TRUE(client[0].focus);
    const int cx = client[0].x, cy = client[0].y, w = client[0].cx, h = client[0].cy;
    ASSERT_LT(w, 320);
    ASSERT_LT(h, 240);
    // The scroll position shown: the page offset whose pixels fill the client.
    auto offset = [&](const Picture& s) {
        for (int sy = 0; sy <= 240 - h; ++sy)
            for (int sx = 0; sx <= 320 - w; ++sx)
                if (mismatches(s, cx, cy, w, h, sx, sy, page0) == 0)
                    return std::make_pair(sx, sy);
        return std::make_pair(-1, -1);
    };
    auto s0 = offset(load("s0")), s1 = offset(load("s1")), s2 = offset(load("s2"));
    EXPECT_EQ(s0, std::make_pair(0, 0));
    EXPECT_EQ(s1.first, 0);
    EXPECT_GT(s1.second, 0);         // a line down
    EXPECT_GT(s2.second, s1.second); // a page down
    EXPECT_GT(s2.first, 0);          // and a step right

    // The scroll bar: a click on its lower arrow moves the page up.
    auto bar = windowsWithId(list, 0x8006); // FID_VERTSCROLL
    ASSERT_EQ(bar.size(), 1u);
    fs::path clicks = file("bar.txt", "click " + std::to_string(bar[0].x + bar[0].cx / 2) + " " +
                                          std::to_string(bar[0].y + bar[0].cy - 4) +
                                          "\nwait idle\nscreenshot " + shot("b1").string() + "\n");
    r = show({"--size", "300x200", "--script", clicks.string(), (kSamples / "sample.tif").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto b1 = offset(load("b1"));
    EXPECT_EQ(b1.first, 0);
    EXPECT_GT(b1.second, 0);
}

TEST_F(KezhostViewer, GermanLanguagePicksTheGermanResources) {
    fs::path list = dir_ / "windows.txt";
    fs::path script =
        file("list.txt", "windows " + list.string() + "\nscreenshot " + shot("lang").string() + "\n");
    Outcome en = show({"--size", "300x200", "--script", script.string(), (kSamples / "sample.tif").string()},
                      {"LANG=en_US"});
    ASSERT_EQ(en.status, 0) << en.err;
    EXPECT_EQ(windowsWithId(list, 700).size(), 1u) << slurp(list); // the English frame
    Picture english = load("lang");
    Outcome de = show({"--size", "300x200", "--script", script.string(), (kSamples / "sample.tif").string()},
                      {"LANG=de_DE"});
    ASSERT_EQ(de.status, 0) << de.err;
    EXPECT_EQ(windowsWithId(list, 1000).size(), 1u) << slurp(list); // the German one, 700 + 300
    EXPECT_TRUE(windowsWithId(list, 700).empty());
    // The menu bar reads differently; everything below it is the same.
    auto menu = windowsWithId(list, 0x8005); // FID_MENU
    ASSERT_EQ(menu.size(), 1u);
    Picture german = load("lang");
    int differ = 0;
    for (int y = menu[0].y; y < menu[0].y + menu[0].cy; ++y)
        for (int x = menu[0].x; x < menu[0].x + menu[0].cx; ++x)
            differ += german.at(x, y) != english.at(x, y);
    EXPECT_GT(differ, 20);
    int below = 0;
    for (int y = menu[0].y + menu[0].cy; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            below += german.at(x, y) != english.at(x, y);
    EXPECT_EQ(below, 0);
}

TEST_F(KezhostViewer, PreferencesChooseTheResamplingFilter) {
    fs::copy_file(kSamples / "sample.tif", dir_ / "sample.tif");
    fs::path page = file("half.html", "<embed src=sample.tif width=160 height=120>");
    // How many pixels of the half-size picture are a copy of one of the four
    // source pixels they stand for: all of them with simple stepping, few
    // with a filter that blends.
    auto copies = [](const Picture& s, const Rect& a) {
        int n = 0;
        for (int j = 0; j < 120; ++j)
            for (int i = 0; i < 160; ++i) {
                uint32_t got = s.at(a.x + i, a.y + j);
                bool copy = false;
                for (int dy = 0; dy < 2 && !copy; ++dy)
                    for (int dx = 0; dx < 2 && !copy; ++dx)
                        copy = got == samples::tiffPixel(0, 2 * i + dx, 2 * j + dy);
                n += copy;
            }
        return n;
    };
    Outcome standard =
        run({"--verbose", "--size", "300x200", "--screenshot", shot("default").string(), page.string()}, {},
            privatePlugin("").string());
    ASSERT_EQ(standard.status, 0) << standard.err;
    auto rects = objectRects(standard.out);
    ASSERT_EQ(rects.size(), 1u);
    Picture byDefault = load("default");
    EXPECT_EQ(copies(byDefault, rects[0]), 160 * 120); // simple stepping when nothing is chosen

    Outcome lanczos =
        run({"--verbose", "--size", "300x200", "--screenshot", shot("lanczos").string(), page.string()}, {},
            privatePlugin("# chosen in the preferences dialog\nscaler=lanczos\n"
                          "progressive_render_pages=2\n")
                .string());
    ASSERT_EQ(lanczos.status, 0) << lanczos.err;
    Picture filtered = load("lanczos");
    int changed = 0;
    for (int j = 0; j < 120; ++j)
        for (int i = 0; i < 160; ++i)
            changed +=
                filtered.at(rects[0].x + i, rects[0].y + j) != byDefault.at(rects[0].x + i, rects[0].y + j);
    EXPECT_GT(changed, 160 * 120 / 10);
    // Lanczos blends the one-pixel white cross into its neighbours: the
    // middle column is no longer pure white anywhere off the horizontal line.
    int white = 0;
    for (int j = 0; j < 50; ++j)
        white += filtered.at(rects[0].x + 80, rects[0].y + 5 + j) == 0xFFFFFF;
    EXPECT_EQ(white, 0);
    // FIXME: progressive_render_pages only changes which pages are rendered
    // ahead in the background; nothing a screenshot shows depends on it. The
    // run above shows that a file holding it loads and works.
}

TEST_F(KezhostViewer, ThrottledDownloadCanBeWatched) {
    // 200000 bytes a second need well over a second for the sample; half a
    // second in, the box shows part of it, however slow the machine is.
    fs::path page =
        file("slow.html", "<embed src=" + (kSamples / "sample.tif").string() + " width=200 height=100>");
    fs::path script = file("slow.txt", "wait 500\nscreenshot " + shot("slow").string() + "\n");
    Outcome r = show({"--rate", "200000", "--chunk", "8192", "--verbose", "--size", "300x200", "--script",
                      script.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rects = objectRects(r.out);
    ASSERT_EQ(rects.size(), 1u);
    Picture s = load("slow");
    const Rect& a = rects[0];
    EXPECT_EQ(s.at(a.x + 100, a.y + 99), kDarkGray); // something arrived
    EXPECT_EQ(s.at(a.x + 100, a.y + 1), kPaleGray);  // not everything
}

TEST_F(KezhostViewer, SdlWindowUnderXvfbShowsWhatHeadlessShows) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run is not installed (scripts/packages/kezhost.txt lists xvfb)";
    std::string sample = (kSamples / "sample.html").string();
    Outcome headless = show({"--size", "700x560", "--screenshot", shot("headless").string(), sample});
    ASSERT_EQ(headless.status, 0) << headless.err;
    Outcome shown = run({"--verbose", "--size", "700x560", "--screenshot", shot("sdl").string(), sample}, {},
                        std::string(KEZ_OUTPUT_DIR) + "/npkez.so", "xvfb-run -a -s '-screen 0 1024x768x24'");
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_THAT(shown.err, HasSubstr("SDL2 window"));
    Picture a = load("headless"), b = load("sdl");
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST_F(KezhostViewer, PrintedSamplePageShowsBothPicturesInTheirPlaces) {
    if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdftoppm is not installed (scripts/packages/kezhost.txt lists poppler-utils)";
    fs::path pdf = dir_ / "sample.pdf";
    Outcome r =
        show({"--verbose", "--dpi", "150", "--print", pdf.string(), (kSamples / "sample.html").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::regex line(R"(printed \S+ at (\d+),(\d+) size (\d+)x(\d+))");
    std::vector<Rect> rects;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
        rects.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4])});
    ASSERT_EQ(rects.size(), 2u) << r.out;
    std::string render =
        "pdftoppm -r 150 -png -singlefile " + quote(pdf.string()) + " " + quote((dir_ / "rendered").string());
    ASSERT_EQ(std::system(render.c_str()), 0);
    Picture sheet = load("rendered");
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 24)
                return false;
        return true;
    };
    // The bitmap's four quadrants, each at its centre.
    const Rect& b = rects[1];
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            int x = b.x + b.width * (2 * qx + 1) / 4, y = b.y + b.height * (2 * qy + 1) / 4;
            uint32_t want = samples::bmpPixel(samples::kBmp.width * (2 * qx + 1) / 4,
                                              samples::kBmp.height * (2 * qy + 1) / 4);
            EXPECT_TRUE(near(sheet.at(x, y), want)) << qx << "," << qy;
        }
    // The TIFF page: a grid of points of its colour ramp.
    const Rect& t = rects[0];
    int wrong = 0;
    for (int j = 1; j < 8; ++j)
        for (int i = 1; i < 8; ++i) {
            int px = 320 * i / 8 + 3, py = 240 * j / 8 + 3; // beside the white cross
            wrong += !near(sheet.at(t.x + px * t.width / 320, t.y + py * t.height / 240),
                           samples::tiffPixel(0, px, py));
        }
    EXPECT_EQ(wrong, 0);
}

// The largest rectangle of the picture's shape inside the area, centred,
// as (x, y, width, height) from the top left.
Rect fitted(const Rect& area, int width, int height) {
    double scale =
        std::min(static_cast<double>(area.width) / width, static_cast<double>(area.height) / height);
    int w = std::min(area.width, static_cast<int>(width * scale + 0.5));
    int h = std::min(area.height, static_cast<int>(height * scale + 0.5));
    return {area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
}

TEST_F(KezhostViewer, PrintedFullPageKeepsItsShape) {
    struct Case {
        const char* paper;
        Rect printable; // at 150 dpi, less half an inch all round
        int sheetWidth, sheetHeight;
    } cases[] = {{"a4", {75, 75, 1090, 1604}, 1240, 1754}, {"letter", {75, 75, 1125, 1500}, 1275, 1650}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paper);
        fs::path png = dir_ / "full.png";
        Outcome r = show({"--verbose", "--dpi", "150", "--paper", c.paper, "--print", png.string(),
                          (kSamples / "sample.tif").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        Picture sheet;
        ASSERT_TRUE(readPng(png, &sheet));
        ASSERT_EQ(sheet.width, c.sheetWidth);
        ASSERT_EQ(sheet.height, c.sheetHeight);
        const Rect f = fitted(c.printable, 320, 240);
        // Its frame at the corners, its ramp inside, white all round.
        EXPECT_EQ(sheet.at(f.x + 1, f.y + 1), samples::tiffPixel(0, 0, 0));
        EXPECT_EQ(sheet.at(f.x + f.width - 1, f.y + f.height - 1), samples::tiffPixel(0, 319, 239));
        EXPECT_EQ(sheet.at(f.x + f.width * 50 / 320 + 1, f.y + f.height * 50 / 240 + 1),
                  samples::tiffPixel(0, 50, 50));
        EXPECT_EQ(sheet.countOther(0, 0, sheet.width, f.y, 0xFFFFFF), 0);
        EXPECT_EQ(sheet.countOther(0, f.y + f.height, sheet.width, sheet.height - f.y - f.height, 0xFFFFFF),
                  0);
        EXPECT_EQ(sheet.countOther(0, f.y, f.x, f.height, 0xFFFFFF), 0);
        EXPECT_EQ(sheet.countOther(f.x + f.width, f.y, sheet.width - f.x - f.width, f.height, 0xFFFFFF), 0);
    }
}

// A picture with an alpha channel: each pixel's colour and alpha follow
// from its place, so that the tests can compute the composed result.
struct Rgba {
    unsigned r, g, b, a;
};
Rgba alphaPixel(int x, int y) {
    if (x < 8)
        return {0, 0, 255, 0}; // fully transparent blue
    if (y < 8)
        return {255, 0, 0, 255}; // opaque red
    return {static_cast<unsigned>(x * 4 % 256), static_cast<unsigned>(y * 5 % 256), 200,
            static_cast<unsigned>((x * 255) / 63)};
}
fs::path writeAlphaPng(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 64;
    image.height = 48;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(64 * 48 * 4);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            Rgba p = alphaPixel(x, y);
            unsigned char* q = &rgba[(static_cast<size_t>(y) * 64 + x) * 4];
            q[0] = static_cast<unsigned char>(p.r);
            q[1] = static_cast<unsigned char>(p.g);
            q[2] = static_cast<unsigned char>(p.b);
            q[3] = static_cast<unsigned char>(p.a);
        }
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr));
    return path;
}
// The pixel over a background colour, rounded.
uint32_t over(const Rgba& p, uint32_t behind) {
    auto mix = [&](unsigned c, int shift) {
        double b = (behind >> shift) & 0xFF;
        return static_cast<uint32_t>(std::lround(c * p.a / 255.0 + b * (1 - p.a / 255.0)));
    };
    return mix(p.r, 16) << 16 | mix(p.g, 8) << 8 | mix(p.b, 0);
}
uint32_t checker(int x, int y) {
    return ((x / 8 + y / 8) & 1) ? 0xCCCCCC : 0xFFFFFF;
}
// Pixels of the picture's area that differ from the composition by more
// than one step in a channel.
template <typename Behind> int composedMismatches(const Picture& s, int x0, int y0, Behind behind) {
    int n = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            uint32_t want = over(alphaPixel(x, y), behind(x, y)), got = s.at(x0 + x, y0 + y);
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(static_cast<int>((want >> shift) & 0xFF) -
                             static_cast<int>((got >> shift) & 0xFF)) > 1) {
                    ++n;
                    break;
                }
        }
    return n;
}

TEST_F(KezhostViewer, TransparentPixelsAreComposedOverTheBackground) {
    fs::path png = writeAlphaPng(dir_ / "alpha.png");
    fs::path list = dir_ / "windows.txt";
    fs::path script =
        file("list.txt", "windows " + list.string() + "\nscreenshot " + shot("t").string() + "\n");
    auto clientOf = [&]() {
        auto client = windowsWithId(list, 0x8008); // FID_CLIENT
        EXPECT_EQ(client.size(), 1u) << slurp(list);
        return client.empty() ? std::make_pair(0, 0) : std::make_pair(client[0].x, client[0].y);
    };
    // Full page: a light grey checkerboard of 8-pixel squares behind the
    // picture, anchored at its corner.
    Outcome r = show({"--size", "300x200", "--script", script.string(), png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto [cx, cy] = clientOf();
    EXPECT_EQ(composedMismatches(load("t"), cx, cy, checker), 0);
    // Embedded: white, as the page around it.
    fs::path page = file("alpha.html", "<embed src=alpha.png width=64 height=48>");
    r = show({"--verbose", "--size", "300x200", "--screenshot", shot("e").string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rects = objectRects(r.out);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(composedMismatches(load("e"), rects[0].x, rects[0].y, [](int, int) { return 0xFFFFFFu; }), 0);
    // The preference chooses another background for both.
    struct Choice {
        const char* value;
        uint32_t rgb;
    } choices[] = {{"black", 0x000000}, {"#3366cC", 0x3366CC}, {"white", 0xFFFFFF}};
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.value);
        fs::path plugin = privatePlugin(std::string("background=") + c.value + "\n");
        r = run({"--size", "300x200", "--script", script.string(), png.string()}, {}, plugin.string());
        ASSERT_EQ(r.status, 0) << r.err;
        auto [x, y] = clientOf();
        EXPECT_EQ(composedMismatches(load("t"), x, y, [&](int, int) { return c.rgb; }), 0);
        r = run({"--verbose", "--size", "300x200", "--screenshot", shot("e").string(), page.string()}, {},
                plugin.string());
        ASSERT_EQ(r.status, 0) << r.err;
        rects = objectRects(r.out);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(composedMismatches(load("e"), rects[0].x, rects[0].y, [&](int, int) { return c.rgb; }), 0);
    }
}

// A large picture with an alpha channel at 673 %: its 8073 x 6055 zoomed
// copy (196 MB) is drawn region by region, and each region is composed over
// the checkerboard as the whole page would be. Scrolled to the bottom and to
// the right, the view shows the picture's nearest pixels there.
TEST_F(KezhostViewer, HighZoomComposesTheRegionInView) {
    const int w = 1200, h = 900;
    auto pixel = [](int x, int y) {
        return Rgba{static_cast<unsigned>(x * 7 % 256), static_cast<unsigned>(y * 5 % 256),
                    static_cast<unsigned>((x + y) % 256), static_cast<unsigned>((x * 3 + y) % 256)};
    };
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgba p = pixel(x, y);
            unsigned char* q = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            q[0] = static_cast<unsigned char>(p.r);
            q[1] = static_cast<unsigned char>(p.g);
            q[2] = static_cast<unsigned char>(p.b);
            q[3] = static_cast<unsigned char>(p.a);
        }
    fs::path png = dir_ / "large-alpha.png";
    ASSERT_TRUE(png_image_write_to_file(&image, png.c_str(), 0, rgba.data(), 0, nullptr));
    fs::path list = dir_ / "windows.txt";
    std::string steps;
    for (int i = 0; i < 20; ++i)
        steps += "key +\n";
    // The zoom's scroll range is set by the paint that follows it.
    fs::path script = file("zoom.txt", steps + "wait idle\nkey end\nhwheel 200 150 30\nwait idle\nwindows " +
                                           list.string() + "\nscreenshot " + shot("z").string() + "\n");
    Outcome r = show({"--size", "400x300", "--script", script.string(), png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto client = windowsWithId(list, 0x8008); // FID_CLIENT
    ASSERT_EQ(client.size(), 1u) << slurp(list);
    const double zoom = std::pow(1.1, 20);
    const int64_t fullW = static_cast<int64_t>(w * zoom + 0.5), fullH = static_cast<int64_t>(h * zoom + 0.5);
    // At the bottom of the scroll range, which the viewer measures with the
    // zoomed height truncated (the copy's own height is rounded).
    const int64_t top = static_cast<int64_t>(h * zoom) - client[0].cy;
    const int64_t left = 30 * 48; // 30 notches to the right, 48 pixels each
    Picture shown = load("z");
    int wrong = 0;
    for (int cy = 0; cy < client[0].cy; cy += 7)
        for (int cx = 0; cx < client[0].cx; cx += 11) {
            const int64_t zx = left + cx, zy = top + cy;
            // Nearest stepping: column zx * w / fullW; rows counted bottom-up.
            const int sx = static_cast<int>(zx * w / fullW);
            const int sy = h - 1 - static_cast<int>((fullH - 1 - zy) * h / fullH);
            uint32_t want = over(pixel(sx, sy), checker(static_cast<int>(zx), static_cast<int>(zy)));
            uint32_t got = shown.at(client[0].x + cx, client[0].y + cy);
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(static_cast<int>((want >> shift) & 0xFF) -
                             static_cast<int>((got >> shift) & 0xFF)) > 1) {
                    ++wrong;
                    break;
                }
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(KezhostViewer, PrintingComposesOverWhite) {
    fs::path png = writeAlphaPng(dir_ / "alpha.png");
    fs::path plugin = privatePlugin("background=black\n"); // the screen's choice does not reach paper
    fs::path sheetPath = dir_ / "sheet.png";
    Outcome r = run({"--dpi", "150", "--print", sheetPath.string(), png.string()}, {}, plugin.string());
    ASSERT_EQ(r.status, 0) << r.err;
    Picture sheet;
    ASSERT_TRUE(readPng(sheetPath, &sheet));
    const Rect f = fitted({75, 75, 1090, 1604}, 64, 48);
    // The centre of every picture pixel's printed block.
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            uint32_t want = over(alphaPixel(x, y), 0xFFFFFF);
            uint32_t got = sheet.at(f.x + (2 * x + 1) * f.width / 128, f.y + (2 * y + 1) * f.height / 96);
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(static_cast<int>((want >> shift) & 0xFF) -
                             static_cast<int>((got >> shift) & 0xFF)) > 1) {
                    ++wrong;
                    break;
                }
        }
    EXPECT_EQ(wrong, 0);
}

} // namespace

TEST_F(KezhostViewer, CtrlPPrintsWhereverTheKeyboardIs) {
    // The key goes to the browser before the plug-in's window sees it, in the
    // full page and in a page of embedded instances; each print is a new file.
    fs::path script = file("ctrlp.txt", "key ctrl+p\nwait idle\nquit\n");
    fs::path here = fs::current_path();
    fs::current_path(dir_);
    Outcome full = show({"--script", script.string(), (kSamples / "sample.tif").string()});
    Outcome page = show({"--script", script.string(), (kSamples / "sample.html").string()});
    fs::current_path(here);
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_NE(full.out.find("printed to kezhost-print-1.pdf"), std::string::npos) << full.out;
    EXPECT_NE(page.out.find("printed to kezhost-print-2.pdf"), std::string::npos) << page.out;
    for (const char* name : {"kezhost-print-1.pdf", "kezhost-print-2.pdf"}) {
        ASSERT_TRUE(fs::exists(dir_ / name)) << name;
        EXPECT_EQ(slurp(dir_ / name).substr(0, 5), "%PDF-") << name;
    }
}

namespace {

// A right click opens the full-page popup of the language; Esc closes it.
// The dialogs the popup offers are modal: kezhost runs its script on the
// window thread, so a script cannot go on while one is open. They are
// driven from a second thread in tests/plugin/viewer/dialogs_test.cpp instead.
class KezhostViewerPopup : public KezhostViewer {
protected:
    struct Seen {
        std::vector<WindowLine> open, afterEsc;
        Picture shot;
    };
    Seen popup(const std::string& lang, unsigned long id) {
        Seen seen;
        fs::path open = dir_ / "open.txt";
        fs::path closed = dir_ / "closed.txt";
        fs::path script =
            file("popup.txt", "rightclick 150 150\nwait idle\nscreenshot " + shot("popup_" + lang).string() +
                                  "\nwindows " + open.string() + "\nkey esc\nwait idle\nwindows " +
                                  closed.string() + "\n");
        Outcome r =
            show({"--size", "500x400", "--script", script.string(), (kSamples / "sample.tif").string()},
                 {"LANG=" + lang});
        EXPECT_EQ(r.status, 0) << r.err;
        seen.open = windowsWithId(open, id);
        seen.afterEsc = windowsWithId(closed, id);
        seen.shot = load("popup_" + lang);
        return seen;
    }
};

TEST_F(KezhostViewerPopup, RightClickOpensTheFullPagePopupInEitherLanguage) {
    Seen english = popup("en_US", 711);
    ASSERT_EQ(english.open.size(), 1u);
    EXPECT_EQ(english.open[0].depth, 0) << "a popup is a child of the desktop";
    EXPECT_TRUE(english.open[0].focus);
    EXPECT_GT(english.open[0].cy, 300) << "twenty items and nine separators";
    // Esc closes it; the window stays for the next popup, hidden.
    ASSERT_EQ(english.afterEsc.size(), 1u);
    EXPECT_FALSE(english.afterEsc[0].focus);

    Seen german = popup("de_DE", 1011);
    ASSERT_EQ(german.open.size(), 1u);
    const WindowLine& box = english.open[0];
    int differ = 0;
    for (int y = box.y; y < box.y + box.cy; ++y)
        for (int x = box.x; x < box.x + box.cx && x < german.shot.width; ++x)
            differ += german.shot.at(x, y) != english.shot.at(x, y);
    EXPECT_GT(differ, 200) << "the German texts";
}

// ---- The dialogs through the menus, as a person uses them ----------------------

// Menu bar titles, at their places in a 500-pixel wide full-page window.
constexpr const char* kViewMenuEn = "click 120 9\n";
constexpr const char* kHelpMenuEn = "click 164 9\n";
constexpr const char* kViewMenuDe = "click 119 9\n";
constexpr const char* kHelpMenuDe = "click 171 9\n";

// An uncompressed TIFF of 8-bit grey pages of these sizes.
void writeGreyTiff(const fs::path& path, const std::vector<std::pair<unsigned, unsigned>>& sizes) {
    testfiles::writeGreyTiff(path, sizes, [](size_t, unsigned x, unsigned y) { return x * 3 + y; });
}

std::string textOfId(const fs::path& list, unsigned long id) {
    for (const WindowLine& line : windowsWithId(list, id))
        return line.text;
    return "(none)";
}

class KezhostViewerDialogs : public KezhostViewer {
protected:
    fs::path threePages() {
        fs::path tiff = dir_ / "three.tif";
        writeGreyTiff(tiff, {{640, 480}, {200, 100}, {50, 40}});
        return tiff;
    }
};

// The export dialog and every control of it lie within the window, in both
// languages, also where the window is narrower than the dialog's template:
// it is then laid out smaller rather than cut off at the right.
TEST_F(KezhostViewerDialogs, ExportDialogFitsSmallWindowsWhole) {
    struct Case {
        const char* size;
        int width, height; // the page's area and the status line below it
        const char* lang;
    };
    const Case cases[] = {{"640x480", 640, 480, "LANG=en_US"},
                          {"640x480", 640, 480, "LANG=de_DE"},
                          {"500x400", 500, 400, "LANG=de_DE"},
                          {"800x600", 800, 600, "LANG=en_US"}};
    std::regex line(R"((\d+) class=\S+ id=(\d+) x=(-?\d+) y=(-?\d+) cx=(\d+) cy=(\d+) visible=(\d) .*)");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.lang);
        fs::path list = dir_ / "export.txt";
        Outcome r =
            show({"--size", c.size, "--script",
                  file("export.script", "wait idle\nkey ctrl+a\nwindows " + list.string() + "\nkey esc\n")
                      .string(),
                  (kSamples / "sample.tif").string()},
                 {c.lang});
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream in(slurp(list));
        bool inDialog = false;
        int controls = 0;
        bool help = false;
        for (std::string text; std::getline(in, text);) {
            std::smatch m;
            if (!std::regex_match(text, m, line))
                continue;
            if (m[1] == "0")
                inDialog = m[2] == "6000" || m[2] == "7000"; // the German template
            if (!inDialog || m[7] != "1")
                continue;
            const int x = std::stoi(m[3]), y = std::stoi(m[4]), cx = std::stoi(m[5]), cy = std::stoi(m[6]);
            EXPECT_GE(x, 0) << text;
            EXPECT_GE(y, 0) << text;
            EXPECT_LE(x + cx, c.width) << text;
            EXPECT_LE(y + cy, c.height + 40) << text; // the status line is below the page
            ++controls;
            help = help || m[2] == "267";
        }
        EXPECT_GT(controls, 20) << slurp(list);
        EXPECT_TRUE(help) << "the Help button shows";
    }
}

// A name with umlauts typed into the export dialog names the file in UTF-8,
// as the system's file names are, not in the keys' Latin-1; Backspace takes
// a whole character back.
TEST_F(KezhostViewerDialogs, ExportToANameTypedWithUmlauts) {
    const fs::path wanted = dir_ / "Größe_ä.png";
    // "x" and one Backspace: the ä before it stays whole.
    std::string script = "wait idle\nkey ctrl+a\ntype " + (dir_ / "Größe_äx").string() +
                         "\nkey backspace\ntype .png\nkey enter\nwait idle\n";
    Outcome r = show({"--verbose", "--size", "640x480", "--script", file("umlaut.script", script).string(),
                      (kSamples / "sample.tif").string()},
                     {"LANG=de_DE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(wanted)) << r.out;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().extension() == ".png")
            names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Größe_ä.png"});
    auto said = statusLines(r.out);
    ASSERT_FALSE(said.empty());
    EXPECT_THAT(said.back(), HasSubstr("exportiert nach Größe_ä.png")) << r.out;
}

TEST_F(KezhostViewerDialogs, ImageInformationFromTheHelpMenuForAThreePageFile) {
    fs::path list = dir_ / "info.txt";
    fs::path script = file("info.txt.script", std::string("wait idle\n") + kHelpMenuEn +
                                                  "wait idle\nkey down\nkey enter\nwait idle\nscreenshot " +
                                                  shot("info_en").string() + "\nwindows " + list.string() +
                                                  "\nkey enter\nwait idle\n");
    Outcome r =
        show({"--size", "500x400", "--script", script.string(), threePages().string()}, {"LANG=en_US"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto dialog = windowsWithId(list, 701);
    ASSERT_EQ(dialog.size(), 1u) << slurp(list);
    EXPECT_EQ(dialog[0].text, "KEZ Bitmap Viewer");
    EXPECT_EQ(textOfId(list, 212), "Image Information");
    EXPECT_EQ(textOfId(list, 1360), "Tagged Image File Format");
    EXPECT_EQ(textOfId(list, 1361), "640");
    EXPECT_EQ(textOfId(list, 1362), "480");
    EXPECT_EQ(textOfId(list, 1363), "8");
    EXPECT_EQ(textOfId(list, 1364), "3");
    // Centred on the full-page frame, which fills the window.
    EXPECT_EQ(dialog[0].x, (500 - dialog[0].cx) / 2);
}

// The bitmap of the sample page is embedded at (332, 90), 256 x 192: its
// image information opens centred on it, wholly on the desktop.
TEST_F(KezhostViewerDialogs, ImageInformationOfAnEmbeddedPictureIsCentredOnIt) {
    fs::path list = dir_ / "embedded.txt";
    // The flat popup's second item from the end is the image information.
    fs::path script = file("embedded.script", "wait idle\nrightclick 400 150\nwait idle\nkey up\nkey up\n"
                                              "key enter\nwait idle\nwindows " +
                                                  list.string() + "\nkey enter\nwait idle\n");
    Outcome r = show({"--size", "800x600", "--script", script.string(), (kSamples / "sample.html").string()},
                     {"LANG=en_US"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto area = windowsWithId(list, 101);
    ASSERT_EQ(area.size(), 1u) << slurp(list);
    ASSERT_EQ(area[0].x, 332);
    ASSERT_EQ(area[0].y, 90);
    auto dialog = windowsWithId(list, 701);
    ASSERT_EQ(dialog.size(), 1u) << slurp(list);
    EXPECT_EQ(textOfId(list, 1361), "256");
    EXPECT_EQ(dialog[0].x, area[0].x + (area[0].cx - dialog[0].cx) / 2);
    EXPECT_EQ(dialog[0].y, area[0].y + (area[0].cy - dialog[0].cy) / 2);
    EXPECT_GE(dialog[0].x, 0);
    EXPECT_LE(dialog[0].x + dialog[0].cx, 800);
}

TEST_F(KezhostViewerDialogs, PreferencesFromTheViewMenuChangeTheFilterAndPagesInTheFile) {
    fs::path plugin = privatePlugin("# mine\nscaler=simple\nprogressive_render_pages=2\n");
    fs::path list = dir_ / "prefs.txt";
    fs::path after = dir_ / "after.txt";
    // Up from the top of the View menu wraps to its last item, Preferences.
    std::string text = std::string("wait idle\n") + kViewMenuEn +
                       "wait idle\nkey up\nkey enter\nwait idle\n" + "screenshot " +
                       shot("prefs_en").string() + "\nwindows " + list.string() + "\n";
    for (int i = 0; i < 7; ++i)
        text += "key down\n"; // Simple -> Mitchell
    text += "wait idle\nkey tab\nkey tab\nwait idle\nkey end\nkey backspace\ntype 5\nwait idle\nwindows " +
            after.string() + "\nkey enter\nwait idle\n";
    fs::path script = file("prefs.script", text);
    Outcome r = run({"--size", "500x400", "--script", script.string(), (kSamples / "sample.tif").string()},
                    {"LANG=en_US"}, plugin.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(windowsWithId(list, 702).size(), 1u) << slurp(list);
    EXPECT_EQ(textOfId(list, 308), "Options");
    EXPECT_EQ(textOfId(list, 1370), "Simple");
    EXPECT_EQ(textOfId(list, 1371), "2");
    EXPECT_EQ(textOfId(after, 1370), "Mitchell") << slurp(after);
    EXPECT_EQ(textOfId(after, 1371), "5");
    EXPECT_EQ(slurp(plugin.parent_path() / "npkez.cfg"),
              "# mine\nscaler=mitchell\nprogressive_render_pages=5\n");
}

TEST_F(KezhostViewerDialogs, PreferencesAppendTheChangedKeysAFileLacks) {
    fs::path plugin = privatePlugin("# nothing chosen yet\n");
    std::string text = std::string("wait idle\n") + kViewMenuEn +
                       "wait idle\nkey up\nkey enter\nwait idle\n" +
                       "key down\nkey down\nwait idle\nkey tab\nkey tab\nwait idle\nkey end\nkey "
                       "backspace\ntype 7\nwait idle\n" +
                       "key enter\nwait idle\n";
    Outcome r = run({"--size", "500x400", "--script", file("keep.script", text).string(),
                     (kSamples / "sample.tif").string()},
                    {}, plugin.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(plugin.parent_path() / "npkez.cfg"),
              "# nothing chosen yet\nscaler=bilinear\nprogressive_render_pages=7\n");
}

TEST_F(KezhostViewerDialogs, TheBuildShipsDefaultPreferencesBesideTheModule) {
    const std::string shipped = slurp(fs::path(KEZ_OUTPUT_DIR) / "npkez.cfg");
    // The shipped keys, and comment lines (each read whole, under 100
    // characters) naming them.
    std::istringstream in(shipped);
    std::vector<std::string> keys;
    bool commented = false;
    for (std::string line; std::getline(in, line);) {
        EXPECT_LT(line.size(), 100u) << line;
        if (line.rfind("#", 0) == 0)
            commented = commented || line.find("scaler") != std::string::npos;
        else if (!line.empty())
            keys.push_back(line);
    }
    EXPECT_TRUE(commented) << shipped;
    EXPECT_NE(shipped.find("# progressive_render_pages"), std::string::npos) << shipped;
    // A smooth filter and the whole photo, centred, at the first view.
    EXPECT_EQ(keys, (std::vector<std::string>{"scaler=lanczos", "progressive_render_pages=0", "fit=window",
                                              "center=yes"}));
    // A copy of it, changed through the dialog, keeps its comments.
    fs::path plugin = privatePlugin(shipped);
    std::string text = std::string("wait idle\n") + kViewMenuEn +
                       "wait idle\nkey up\nkey enter\nwait idle\n" +
                       "key down\nkey down\nkey enter\nwait idle\n";
    Outcome r = run({"--size", "500x400", "--script", file("ship.script", text).string(),
                     (kSamples / "sample.tif").string()},
                    {}, plugin.string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string changed = shipped;
    // Two rows below Lanczos: Blackman.
    changed.replace(changed.find("scaler=lanczos"), 14, "scaler=blackman");
    EXPECT_EQ(slurp(plugin.parent_path() / "npkez.cfg"), changed);
}

// A JPEG cut in its data shows as far as it goes; the status line and Image
// information say that the file is damaged, in the viewer's language.
TEST_F(KezhostViewerDialogs, ADamagedPictureSaysSo) {
    // A 240 x 160 picture of noise, written by the library and cut in half.
    std::string body;
    uint32_t seed = 7;
    for (int i = 0; i < 240 * 160 * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        body += static_cast<char>(seed >> 24);
    }
    std::ofstream(dir_ / "noise.ppm", std::ios::binary) << "P6\n240 160\n255\n" << body;
    ASSERT_EQ(std::system(("\"" + std::string(KEZ_OUTPUT_DIR) + "/kezconvert\" -o quality=90 " +
                           (dir_ / "whole.jpg").string() + " " + (dir_ / "noise.ppm").string())
                              .c_str()),
              0);
    std::string jpeg = slurp(dir_ / "whole.jpg");
    ASSERT_GT(jpeg.size(), 4000u);
    std::ofstream(dir_ / "cut.jpg", std::ios::binary) << jpeg.substr(0, jpeg.size() / 2);
    struct Case {
        const char* lang;
        const char* menu;
        const char* status;
        const char* info;
    } cases[] = {
        {"LANG=en_US", kHelpMenuEn, "cut.jpg - 100% - damaged file: the lower part is missing",
         "Damaged file: the lower part is missing"},
        {"LANG=de_DE", kHelpMenuDe, "cut.jpg - 100% - beschädigte Datei: der untere Teil fehlt",
         "Datei beschädigt: der untere Teil fehlt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        fs::path before = dir_ / "before.txt", list = dir_ / "info.txt";
        fs::path script = file("damaged.script", "wait idle\nwindows " + before.string() + "\n" + c.menu +
                                                     "wait idle\nkey down\nkey enter\nwait idle\nwindows " +
                                                     list.string() + "\nkey enter\nwait idle\n");
        Outcome r =
            show({"--size", "500x400", "--script", script.string(), (dir_ / "cut.jpg").string()}, {c.lang});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(textOfId(before, 2), c.status);
        EXPECT_EQ(textOfId(list, 1365), c.info);
        EXPECT_EQ(textOfId(list, 1361), "240");
    }
    // A whole file says nothing of the kind.
    fs::path list = dir_ / "whole.txt";
    fs::path script = file("whole.script", std::string("wait idle\n") + kHelpMenuEn +
                                               "wait idle\nkey down\nkey enter\nwait idle\nwindows " +
                                               list.string() + "\nkey enter\nwait idle\n");
    Outcome r = show({"--size", "500x400", "--script", script.string(), (dir_ / "whole.jpg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textOfId(list, 1365), "");
    EXPECT_EQ(textOfId(list, 2), "whole.jpg - 100%");
}

TEST_F(KezhostViewerDialogs, AboutFromTheHelpMenuNamesTheLibraryVersion) {
    fs::path list = dir_ / "about.txt";
    fs::path script = file("about.script", std::string("wait idle\n") + kHelpMenuEn +
                                               "wait idle\nkey up\nkey enter\nwait idle\nscreenshot " +
                                               shot("about").string() + "\nwindows " + list.string() +
                                               "\nkey enter\nwait idle\n");
    Outcome r = show({"--size", "500x400", "--script", script.string(), (kSamples / "sample.tif").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    void* library = dlopen(KEZ_OUTPUT_DIR "/kez.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto version = reinterpret_cast<int (*)()>(dlsym(library, "Kez_version"));
    ASSERT_NE(version, nullptr);
    int v = version();
    dlclose(library);
    // The window list shows the text's first line.
    std::string expected =
        "KEZ plugin (version 1.45), using KEZ.DLL " + std::to_string(v / 100) + "." + std::to_string(v % 100);
    std::string seen = textOfId(list, 100);
    EXPECT_EQ(seen.substr(0, expected.size()), expected) << slurp(list);
}

TEST_F(KezhostViewerDialogs, GermanDialogsUnderGermanLanguage) {
    fs::path info = dir_ / "info.txt";
    fs::path prefs = dir_ / "prefs.txt";
    std::string text = std::string("wait idle\n") + kHelpMenuDe +
                       "wait idle\nkey down\nkey enter\nwait idle\n" + "screenshot " +
                       shot("info_de").string() + "\nwindows " + info.string() + "\nkey enter\nwait idle\n" +
                       kViewMenuDe + "wait idle\nkey up\nkey enter\nwait idle\n" + "screenshot " +
                       shot("prefs_de").string() + "\nwindows " + prefs.string() + "\nkey esc\nwait idle\n";
    Outcome r =
        show({"--size", "500x400", "--script", file("de.script", text).string(), threePages().string()},
             {"LANG=de_DE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(windowsWithId(info, 1001).size(), 1u) << slurp(info);
    EXPECT_EQ(textOfId(info, 212), "Bildinformation");
    EXPECT_EQ(textOfId(info, 203), "Höhe:");
    EXPECT_EQ(textOfId(info, 1364), "3");
    EXPECT_EQ(windowsWithId(prefs, 1002).size(), 1u) << slurp(prefs);
    EXPECT_EQ(textOfId(prefs, 308), "Optionen");
    EXPECT_EQ(textOfId(prefs, 1370), "Einfach");
    EXPECT_EQ(textOfId(prefs, 2), "Abbruch");
}

// Closing a dialog gives the keyboard back to the picture: the viewer's
// client has the focus again, and Ctrl++ zooms in at once.
TEST_F(KezhostViewerDialogs, KeysWorkAgainAfterADialogCloses) {
    struct Case {
        const char* what;
        std::string open;
        const char* close;
    };
    const Case cases[] = {
        {"Preferences closed with Enter", std::string(kViewMenuEn) + "wait idle\nkey up\nkey enter\n",
         "enter"},
        {"Preferences closed with Esc", std::string(kViewMenuEn) + "wait idle\nkey up\nkey enter\n", "esc"},
        {"Image information closed with Enter", std::string(kHelpMenuEn) + "wait idle\nkey down\nkey enter\n",
         "enter"},
        {"Image information closed with Esc", std::string(kHelpMenuEn) + "wait idle\nkey down\nkey enter\n",
         "esc"},
    };
    constexpr unsigned long kClientId = 0x8008; // a frame's client window
    fs::path tiff = threePages();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string tag = std::to_string(n++);
        fs::path before = dir_ / ("before" + tag + ".png"), after = dir_ / ("after" + tag + ".png");
        fs::path open = dir_ / ("open" + tag + ".txt"), closed = dir_ / ("closed" + tag + ".txt");
        std::string text = "wait idle\nscreenshot " + before.string() + "\n" + c.open +
                           "wait idle\nwindows " + open.string() + "\nkey " + c.close +
                           "\nwait idle\nwindows " + closed.string() +
                           "\nkey ctrl++\nwait idle\nscreenshot " + after.string() + "\n";
        Outcome r = show(
            {"--size", "500x400", "--script", file("focus" + tag + ".script", text).string(), tiff.string()},
            {"LANG=en_US"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto clientOpen = windowsWithId(open, kClientId);
        ASSERT_EQ(clientOpen.size(), 1u) << slurp(open);
        EXPECT_FALSE(clientOpen[0].focus) << "the dialog has the keyboard while it is open";
        auto client = windowsWithId(closed, kClientId);
        ASSERT_EQ(client.size(), 1u) << slurp(closed);
        EXPECT_EQ(client[0].cls, "KEZBitmapViewer");
        EXPECT_TRUE(client[0].focus) << slurp(closed);
        Picture was, now;
        ASSERT_TRUE(readPng(before, &was));
        ASSERT_TRUE(readPng(after, &now));
        ASSERT_EQ(was.width, now.width);
        int differ = 0;
        for (int y = 30; y < was.height - 30; ++y)
            for (int x = 10; x < was.width - 30; ++x)
                differ += was.at(x, y) != now.at(x, y);
        EXPECT_GT(differ, 1000) << "Ctrl++ zoomed the picture";
    }
}

// Sets or clears the file system's immutable flag of path (opened with
// openFlags); false where the file system or the user cannot.
bool setImmutableFlag(const fs::path& path, int openFlags, bool on) {
    int fd = ::open(path.c_str(), openFlags);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Makes a folder refuse new files for as long as it lives: read-only
// permissions, or for root, who passes over those, the immutable flag.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        if (refusesFiles())
            return;
        immutable_ = setImmutable(true) && refusesFiles();
    }
    ~ReadOnlyFolder() {
        if (immutable_)
            setImmutable(false);
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    bool holds() { return refusesFiles(); }

private:
    bool refusesFiles() {
        fs::path probe = dir_ / "probe";
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }
    bool setImmutable(bool on) { return setImmutableFlag(dir_, O_RDONLY | O_DIRECTORY, on); }
    fs::path dir_;
    bool immutable_ = false;
};

// Makes a file refuse writing for as long as it lives: mode 0444, or for
// root, who passes over that, the immutable flag as well.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(fs::path path) : path_(std::move(path)) {
        fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (!writable())
            return;
        immutable_ = setImmutable(true) && !writable();
    }
    ~ReadOnlyFile() {
        if (immutable_)
            setImmutable(false);
        fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
    }
    bool holds() { return !writable(); }

private:
    bool writable() {
        int fd = ::open(path_.c_str(), O_WRONLY);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }
    bool setImmutable(bool on) { return setImmutableFlag(path_, O_RDONLY, on); }
    fs::path path_;
    bool immutable_ = false;
};

// Opens the preferences from the View menu, changes the filter and presses
// OK; leaves a window list with the message box, if one came, in list.
std::string preferencesSaveScript(const fs::path& shotFile, const fs::path& list) {
    return std::string("wait idle\n") + kViewMenuEn + "wait idle\nkey up\nkey enter\nwait idle\n" +
           "key down\nkey down\nwait idle\nkey enter\nwait idle\nscreenshot " + shotFile.string() +
           "\nwindows " + list.string() + "\nkey enter\nwait idle\n";
}

TEST_F(KezhostViewerDialogs, FailedSaveShowsTheErrorBoxWithTheFileName) {
    // A read-only preferences file is not replaced: the save fails.
    fs::path plugin = privatePlugin("scaler=simple\n");
    fs::path list = dir_ / "box.txt";
    fs::path script = file("fail.script", preferencesSaveScript(shot("save_failed"), list));
    Outcome r;
    {
        ReadOnlyFile protect(plugin.parent_path() / "npkez.cfg");
        if (!protect.holds())
            GTEST_SKIP() << "this file system lets the test write into a read-only file";
        r = run({"--size", "500x400", "--script", script.string(), (kSamples / "sample.tif").string()}, {},
                plugin.string());
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::string windows = slurp(list);
    fs::path cfg = plugin.parent_path() / "npkez.cfg";
    EXPECT_NE(windows.find("text=Could not save preferences to file:\n" + cfg.string() + "\n"),
              std::string::npos)
        << windows;
    EXPECT_NE(windows.find("id=0 "), std::string::npos) << "the message box";
    EXPECT_EQ(slurp(cfg), "scaler=simple\n");
    EXPECT_FALSE(fs::exists(plugin.parent_path() / ".npkez.cfg.saving"));
}

TEST_F(KezhostViewerDialogs, SaveInAReadOnlyFolderRewritesTheFileInPlace) {
    fs::path plugin = privatePlugin("# mine\nscaler=simple\n");
    fs::path cfg = plugin.parent_path() / "npkez.cfg";
    struct stat before {};
    ASSERT_EQ(::stat(cfg.c_str(), &before), 0);
    fs::path list = dir_ / "box.txt";
    fs::path script = file("inplace.script", preferencesSaveScript(shot("save_in_place"), list));
    Outcome r;
    {
        ReadOnlyFolder folder(plugin.parent_path());
        if (!folder.holds())
            GTEST_SKIP() << "this file system lets the test write into a read-only folder";
        r = run({"--size", "500x400", "--script", script.string(), (kSamples / "sample.tif").string()}, {},
                plugin.string());
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::string windows = slurp(list);
    EXPECT_EQ(windows.find("Could not save preferences"), std::string::npos) << windows;
    std::string saved = slurp(cfg);
    EXPECT_EQ(saved.rfind("# mine\nscaler=", 0), 0u) << saved;
    EXPECT_NE(saved, "# mine\nscaler=simple\n");
    struct stat after {};
    ASSERT_EQ(::stat(cfg.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place, not replaced";
}

} // namespace

TEST_F(KezhostViewer, TwelveMultiPageInstancesSurviveQuickPagingZoomingTurningAndClosing) {
    // Twelve embedded four-page files with four pages rendered ahead each: a
    // person clicks from picture to picture, pages, zooms and turns without
    // waiting, resizes the window, and closes it while paint jobs still run.
    // The test's time limit is the watchdog for a deadlock; the sanitizer
    // builds report leaks and races through the exit status.
    std::string html = "<html><body><p>Twelve pictures</p>";
    for (int i = 0; i < 12; ++i)
        html += "<embed src=\"" + (kSamples / "sample.tif").string() +
                "\" type=\"image/tiff\" width=\"150\" "
                "height=\"110\">";
    html += "</body></html>";
    fs::path page = file("twelve.html", html);
    fs::path plugin = privatePlugin("scaler=bilinear\nprogressive_render_pages=4\n");
    Outcome layout = run({"--verbose", "--size", "1000x600", page.string()}, {}, plugin.string());
    ASSERT_EQ(layout.status, 0) << layout.err;
    auto rects = objectRects(layout.out);
    ASSERT_EQ(rects.size(), 12u) << layout.out;

    std::string actions;
    const char* keys[] = {"ctrl++", "+", "ctrl+r", "ctrl++", "-", "ctrl+h", "ctrl+l", "ctrl+-"};
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 12; ++i) {
            const Rect& r = rects[static_cast<size_t>(i)];
            actions += "click " + std::to_string(r.x + r.width / 2) + " " +
                       std::to_string(r.y + r.height / 2) + "\n";
            actions += std::string("key ") + keys[(i + round) % 8] + "\n";
            actions += std::string("key ") + keys[(i + round + 3) % 8] + "\n";
            if (i % 4 == 3)
                actions += round % 2 ? "resize 1000x600\n" : "resize 900x700\n";
        }
    actions += "wait idle\nscreenshot " + shot("twelve").string() + "\n";
    for (int i = 0; i < 12; ++i)
        actions += std::string("key ") + keys[i % 8] + "\n";
    actions += "quit\n"; // while the last paint jobs run
    fs::path script = file("twelve.txt", actions);
    Outcome r = run({"--size", "1000x600", "--script", script.string(), page.string()}, {}, plugin.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    Picture s = load("twelve");
    EXPECT_GT(s.width, 0);
}

namespace {

// The full-page viewer of the sample in a window smaller than its page: the
// page offset shown in the client after each step of a script.
class KezhostViewerMouse : public KezhostViewer {
protected:
    struct Client {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Client client() {
        fs::path list = dir_ / "client.txt";
        fs::path script = file("client.script", "windows " + list.string() + "\n");
        Outcome r =
            show({"--size", "300x200", "--script", script.string(), (kSamples / "sample.tif").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        auto found = windowsWithId(list, 0x8008); // FID_CLIENT
        EXPECT_EQ(found.size(), 1u) << slurp(list);
        return found.empty() ? Client{} : Client{found[0].x, found[0].y, found[0].cx, found[0].cy};
    }
    // Runs the steps, a screenshot after each; returns the offsets of page 0
    // shown, (-1, -1) where the client shows something else.
    std::vector<std::pair<int, int>> offsets(const Client& c, const std::vector<std::string>& steps,
                                             Outcome* outcome = nullptr) {
        std::string text = "wait idle\n";
        for (size_t i = 0; i < steps.size(); ++i)
            text += steps[i] + "\nwait idle\nscreenshot " + shot("step" + std::to_string(i)).string() + "\n";
        Outcome r = show({"--verbose", "--size", "300x200", "--script", file("steps.script", text).string(),
                          (kSamples / "sample.tif").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        if (outcome)
            *outcome = r;
        std::vector<std::pair<int, int>> found;
        for (size_t i = 0; i < steps.size(); ++i) {
            Picture s = load("step" + std::to_string(i));
            std::pair<int, int> at{-1, -1};
            for (int sy = 0; sy <= 240 - c.height && at.first < 0; ++sy)
                for (int sx = 0; sx <= 320 - c.width; ++sx)
                    if (mismatches(s, c.x, c.y, c.width, c.height, sx, sy, page0) == 0) {
                        at = {sx, sy};
                        break;
                    }
            found.push_back(at);
        }
        return found;
    }
    static std::string at(const Client& c, int x, int y) {
        return std::to_string(c.x + x) + " " + std::to_string(c.y + y);
    }
};

TEST_F(KezhostViewerMouse, WheelScrollsDownAndUpAndShiftWheelSideways) {
    Client c = client();
    ASSERT_LT(c.width, 320);
    ASSERT_LT(c.height, 240);
    const int vmax = 240 - c.height, hmax = 320 - c.width;
    const int step = 48; // one notch
    auto found = offsets(c, {"wheel " + at(c, 50, 50) + " -1", "wheel " + at(c, 50, 50) + " 1",
                             "wheel " + at(c, 50, 50) + " -1 shift", "hwheel " + at(c, 50, 50) + " -1",
                             "wheel " + at(c, 50, 50) + " -5", "wheel " + at(c, 50, 50) + " 9 shift"});
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[0], std::make_pair(0, std::min(step, vmax)));
    EXPECT_EQ(found[1], std::make_pair(0, 0));
    EXPECT_EQ(found[2], std::make_pair(std::min(step, hmax), 0));
    EXPECT_EQ(found[3], std::make_pair(0, 0));
    EXPECT_EQ(found[4], std::make_pair(0, vmax)); // stops at the end
    EXPECT_EQ(found[5], std::make_pair(0, vmax));
}

TEST_F(KezhostViewerMouse, DraggingPansHomeAndEndGoToTopAndBottom) {
    Client c = client();
    const int vmax = 240 - c.height, hmax = 320 - c.width;
    auto found = offsets(c, {"drag " + at(c, 100, 100) + " " + at(c, 90, 80),
                             "drag " + at(c, 100, 100) + " " + at(c, c.width - 1, 100), "key end", "key home",
                             "drag " + at(c, 10, 10) + " " + at(c, 0, 0)});
    ASSERT_EQ(found.size(), 5u);
    // The picture follows the pointer: left 10 and up 20 shows 10 right, 20 down.
    EXPECT_EQ(found[0], std::make_pair(std::min(10, hmax), std::min(20, vmax)));
    // Right beyond the edge: back at the left edge.
    EXPECT_EQ(found[1].first, 0);
    EXPECT_EQ(found[2].second, vmax);
    EXPECT_EQ(found[3].second, 0);
    EXPECT_EQ(found[4], std::make_pair(std::min(10, hmax), std::min(10, vmax)));
}

TEST_F(KezhostViewerMouse, CtrlWheelZoomsAboutThePointer) {
    Client c = client();
    Outcome r;
    const int px = 40, py = 30;
    auto found =
        offsets(c, {"wheel " + at(c, px, py) + " 1 ctrl", "wheel " + at(c, px, py) + " -1 ctrl"}, &r);
    auto said = statusLines(r.out);
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said[said.size() - 2], "sample.tif - page 1 of 4 - 110%");
    EXPECT_EQ(said.back(), "sample.tif - page 1 of 4 - 100%");
    // Back at 100 % the view is where it started: the point under the
    // pointer stayed under it both ways.
    EXPECT_EQ(found[1], std::make_pair(0, 0));
    // At 110 % the pixel under the pointer is still the page's pixel there.
    Picture zoomed = load("step0");
    uint32_t under = zoomed.at(c.x + px, c.y + py);
    bool near = false;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            near = near || under == page0(px + dx, py + dy);
    EXPECT_TRUE(near);
    // And away from the pointer the picture has grown: 110 pixels of the
    // page's width now cover 121 pixels of the client.
    EXPECT_NE(zoomed.at(c.x + px + 100, c.y + py), page0(px + 100, py));
}

TEST_F(KezhostViewerMouse, PageKeysGoOnToTheNextAndPreviousPageAtTheEdges) {
    Client c = client();
    Outcome r;
    const int vmax = 240 - c.height;
    auto found =
        offsets(c, {"key pagedown", "key end", "key pagedown", "key pageup", "key pageup", "key ctrl+="}, &r);
    // Within the page it scrolls; at the bottom it goes on to page 2 (at its
    // top), and back from page 2's top to page 1's bottom.
    EXPECT_EQ(found[0].second, std::min(c.height, vmax));
    EXPECT_EQ(found[1].second, vmax);
    EXPECT_EQ(found[2].first, -1); // page 2 is shown
    EXPECT_EQ(found[3], std::make_pair(0, vmax));
    EXPECT_EQ(found[4], std::make_pair(0, std::max(0, vmax - c.height)));
    auto said = statusLines(r.out);
    std::vector<std::string> pages;
    for (const auto& s : said)
        if (s.rfind("sample.tif - page", 0) == 0 && (pages.empty() || pages.back() != s))
            pages.push_back(s);
    EXPECT_EQ(pages, (std::vector<std::string>{
                         "sample.tif - page 1 of 4 - 100%", "sample.tif - page 2 of 4 - 100%",
                         "sample.tif - page 1 of 4 - 100%", "sample.tif - page 1 of 4 - 110%"}))
        << r.out;
}

TEST_F(KezhostViewer, EmbeddedInstancesRefuseWheelZoomAndKeepTheirStretch) {
    fs::path page =
        file("one.html", "<embed src=" + (kSamples / "sample.tif").string() + " width=160 height=120>");
    Outcome layout = show({"--verbose", "--size", "300x200", page.string()});
    auto rects = objectRects(layout.out);
    ASSERT_EQ(rects.size(), 1u);
    const Rect& a = rects[0];
    std::string centre = std::to_string(a.x + 80) + " " + std::to_string(a.y + 60);
    fs::path script =
        file("w.script", "wait idle\nwheel " + centre + " 2 ctrl\nwheel " + centre + " -2\ndrag " + centre +
                             " " + std::to_string(a.x + 10) + " " + std::to_string(a.y + 10) +
                             "\nwait idle\nscreenshot " + shot("embedded").string() + "\n");
    Outcome r = show({"--verbose", "--size", "300x200", "--script", script.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto said = statusLines(r.out);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "sample.tif - page 1 of 4 - 50%");
    // Still the whole page stretched over the box: its frame at the corners.
    Picture s = load("embedded");
    EXPECT_EQ(s.at(a.x + 159, a.y + 119), samples::tiffPixel(0, 319, 239));
}

TEST_F(KezhostViewer, StatusLineAndTitleTellFilePageAndZoom) {
    fs::path list = dir_ / "windows.txt";
    fs::path script =
        file("status.script", "wait idle\nkey ctrl++\nkey +\nwait idle\nwindows " + list.string() + "\n");
    Outcome r = show({"--size", "300x200", "--script", script.string(), (kSamples / "sample.tif").string()},
                     {"LANG=de_DE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textOfId(list, 2), "sample.tif - Seite 2 von 4 - 110%") << slurp(list); // the status line
    EXPECT_EQ(textOfId(list, 1), "sample.tif - Seite 2 von 4 - 110% - kezhost");      // the title
    // A file of one page has no page part.
    r = show({"--size", "300x200", "--script", script.string(), (kSamples / "sample.bmp").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textOfId(list, 2), "sample.bmp - 110%") << slurp(list);
    // The status line is painted under the page, in its text.
    Picture s;
    fs::path shotScript = file("shot.script", "wait idle\nscreenshot " + shot("status").string() + "\n");
    r = show({"--size", "300x200", "--script", shotScript.string(), (kSamples / "sample.bmp").string()});
    ASSERT_TRUE(readPng(shot("status"), &s));
    int dark = 0;
    for (int y = 200; y < s.height; ++y)
        for (int x = 0; x < 150; ++x)
            dark += (s.at(x, y) & 0xC0C0C0) == 0;
    EXPECT_GT(dark, 30);
}

// The preferences the build ships: a photo's first full-page view is the
// whole picture, smoothly scaled, in the middle of the window.
TEST_F(KezhostViewer, TheShippedPreferencesShowAPhotoWholeSmoothAndCentred) {
    // A photo larger than the window (1200 x 900, a smooth ramp) is fitted
    // whole and centred; the small sample stays at its own size, centred,
    // as browsers show pictures smaller than the window.
    std::string photo = "P6\n1200 900\n255\n";
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 1200; ++x)
            photo += {static_cast<char>(x * 255 / 1199), static_cast<char>(y * 255 / 899), '\x60'};
    const fs::path large = file("photo.ppm", photo);
    struct Case {
        fs::path picture;
        bool fitted;
    } cases[] = {{large, true}, {kSamples / "sample.tif", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture.filename().string());
        fs::path list = dir_ / "shipped.txt";
        fs::path script = file("shipped.script", "wait idle\nscreenshot " + shot("shipped").string() +
                                                     "\nwindows " + list.string() + "\n");
        Outcome r = showShipped({"--size", "800x400", "--script", script.string(), c.picture.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string status = textOfId(list, 2);
        EXPECT_EQ(status.rfind(c.picture.filename().string() + " - ", 0), 0u) << status;
        EXPECT_EQ(status.find("- 100%") == std::string::npos, c.fitted) << status;
        Picture s = load("shipped");
        // The viewer's client window, in screenshot pixels.
        WindowLine client;
        for (const WindowLine& line : windowsWithId(list, 0x8008))
            if (line.cls == "KEZBitmapViewer")
                client = line;
        ASSERT_GT(client.cx, 0) << slurp(list);
        // Along the middle row of the client: dark grey, the page, dark grey,
        // with margins that differ by at most a pixel.
        const int y = client.y + client.cy / 2;
        int first = -1, last = -1;
        for (int x = client.x; x < client.x + client.cx; ++x)
            if (s.at(x, y) != kDarkGray) {
                if (first < 0)
                    first = x;
                last = x;
            }
        const int left = first - client.x, right = client.x + client.cx - 1 - last;
        EXPECT_GT(left, 20) << "the page does not start at the left edge";
        EXPECT_LE(std::abs(left - right), 1) << left << " " << right;
        // A fitted page fills the client's height; a small one leaves room.
        EXPECT_EQ(s.at(first + 5, client.y + 1) != kDarkGray, c.fitted);
        EXPECT_EQ(s.at(first + 5, client.y + client.cy - 2) != kDarkGray, c.fitted);
    }
}

TEST_F(KezhostViewer, CtrlWAndCtrlQCloseTheWindow) {
    for (const char* key : {"ctrl+w", "ctrl+q", "ctrl+W"}) {
        SCOPED_TRACE(key);
        // The key closes the window; had it not, the script's long wait
        // would run on and the screenshot after it would be written.
        fs::path late = dir_ / "late.png";
        fs::remove(late);
        fs::path script = file("close.script", std::string("wait idle\nkey ") + key +
                                                   "\nwait 30000\nscreenshot " + late.string() + "\n");
        auto start = std::chrono::steady_clock::now();
        Outcome r = show({"--script", script.string(), (kSamples / "sample.tif").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(late));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

TEST_F(KezhostViewer, HelpListsEveryOption) {
    Outcome r = show({"--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Every option main.cpp accepts.
    const std::string source = slurp(fs::path(KEZ_SOURCE_DIR) / "browser" / "main.cpp");
    std::regex accepted(R"re(arg == "(--?[a-z-]+)")re");
    int options = 0;
    for (std::sregex_iterator it(source.begin(), source.end(), accepted), end; it != end; ++it, ++options)
        EXPECT_THAT(r.out, HasSubstr((*it)[1].str())) << "--help does not name " << (*it)[1];
    EXPECT_GE(options, 14);
    for (const char* action : {"wheel", "hwheel", "drag", "feed", "windows", "close", "quit"})
        EXPECT_THAT(r.out, HasSubstr(action));
}

// Runs kezhost under a shell that sends it a signal once the marker file
// holds the word, and kills it for good 20 seconds later (a kezhost that
// ignored the signal).
class KezhostSignals : public KezhostViewer {
protected:
    Outcome runAndSignal(const char* signal, const fs::path& marker, const std::string& word,
                         const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& plugin) {
        fs::path killer = file("killer.sh", R"(sig=$1; marker=$2; word=$3; shift 3
"$@" & pid=$!
i=0
while ! grep -q "$word" "$marker" 2>/dev/null; do
  i=$((i+1)); [ $i -gt 1200 ] && break; sleep 0.05
done
sleep 0.3
kill -$sig $pid
( sleep 20; kill -KILL $pid 2>/dev/null ) & watchdog=$!
wait $pid; rc=$?
kill $watchdog 2>/dev/null
exit $rc
)");
        std::string prefix =
            "sh " + quote(killer.string()) + " " + signal + " " + quote(marker.string()) + " " + quote(word);
        return run(args, env, plugin, prefix);
    }
};

TEST_F(KezhostSignals, EndCleanlyWithADialogOpenOrDuringALongLoad) {
    fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    const std::string preferences = "scaler=simple\nprogressive_render_pages=2\n";
    fs::path plugin = privatePlugin(preferences);
    fs::path list = dir_ / "open.txt";
    // The dialogs are left open when the script ends: kezhost waits in
    // their loop until the signal comes.
    const std::string prefs = std::string("wait idle\n") + kViewMenuEn +
                              "wait idle\nkey up\nkey enter\nwait idle\n" + "key down\nwait idle\nwindows " +
                              list.string() + "\n";
    const std::string info = std::string("wait idle\n") + kHelpMenuEn + "wait idle\nkey down\nkey enter\n" +
                             "wait idle\nwindows " + list.string() + "\n";
    const std::string about = std::string("wait idle\n") + kHelpMenuEn + "wait idle\nkey up\nkey enter\n" +
                              "wait idle\nwindows " + list.string() + "\n";
    struct Case {
        const char* title;
        const char* signal;
        std::string script;
        std::string word; // in the marker once the state is reached
        bool slow;
    } cases[] = {
        {"preferences, TERM", "TERM", prefs, "id=702", false},
        {"preferences, INT", "INT", prefs, "id=702", false},
        {"image information, TERM", "TERM", info, "id=701", false},
        {"about box, INT", "INT", about, "KEZ plugin", false},
        {"long load, TERM", "TERM", "", "loading", true},
        {"long load, INT", "INT", "", "loading", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove(list);
        std::vector<std::string> args = {"--size", "500x400"};
        fs::path marker = list;
        if (c.slow) {
            // 2 KB a second: the sample would take minutes.
            args.insert(args.end(), {"--verbose", "--rate", "2048", "--chunk", "512"});
            marker = dir_ / "stdout";
        } else {
            args.insert(args.end(), {"--script", file("signal.script", c.script).string()});
        }
        args.push_back((kSamples / "sample.tif").string());
        auto start = std::chrono::steady_clock::now();
        Outcome r = runAndSignal(c.signal, marker, c.word, args, {"KEZHOST_CACHE=", "TMPDIR=" + tmp.string()},
                                 plugin.string());
        auto took = std::chrono::steady_clock::now() - start;
        if (!c.slow) {
            ASSERT_THAT(slurp(list), HasSubstr(c.word)) << "the dialog did not open";
        }
        // Ended by itself, not by the signal nor the watchdog, with every
        // block of the plug-in back and the cache folder gone.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LT(took, std::chrono::seconds(15));
        EXPECT_THAT(r.err, Not(HasSubstr("memory blocks")));
        EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
        // A dismissed dialog is a cancelled one.
        EXPECT_EQ(slurp(plugin.parent_path() / "npkez.cfg"), preferences);
    }
}

// ---- Scripts as a person acts: each step waits for what the one before did -----

class KezhostViewerScripts : public KezhostViewer {};

// No "wait idle" between the steps: a key that opens a menu, the key that
// picks a dialog from it, and the dialog's own keys follow each other at
// once, as a person's fingers would after seeing each effect.
TEST_F(KezhostViewerScripts, MenusOpenDialogsByKeysWithoutWaitsBetween) {
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        fs::path info = dir_ / "info.txt", about = dir_ / "about.txt", after = dir_ / "after.txt";
        fs::path script =
            file("keys.script", "key alt+h\nkey enter\nwindows " + info.string() +
                                    "\nkey enter\nrightclick 150 150\nkey up\nkey enter\nwindows " +
                                    about.string() + "\nkey enter\nwindows " + after.string() + "\n");
        Outcome r =
            show({"--size", "500x400", "--script", script.string(), (kSamples / "sample.tif").string()},
                 {"LANG=en_US"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(windowsWithId(info, 701).size(), 1u) << "Help, Image info: " << slurp(info);
        EXPECT_THAT(slurp(about), HasSubstr("a bitmap viewer plug-in")) << "popup, About";
        EXPECT_THAT(slurp(after), Not(HasSubstr("a bitmap viewer plug-in"))) << "Enter closed it";
    }
}

// Tab goes down the preferences dialog as its rows stand, in both
// languages: the filter, the full-page start, the pages, the check box, OK,
// Cancel and round to the filter; Shift+Tab goes back.
TEST_F(KezhostViewerDialogs, PreferencesTabOrderFollowsTheRows) {
    const std::vector<unsigned long> forward = {1370, 1372, 1371, 1373, 1, 2, 1370};
    struct Case {
        const char* lang;
        const char* viewMenu;
    };
    for (const Case& c : {Case{"LANG=en_US", kViewMenuEn}, Case{"LANG=de_DE", kViewMenuDe}}) {
        SCOPED_TRACE(c.lang);
        std::string text = std::string("wait idle\n") + c.viewMenu + "key up\nkey enter\n";
        auto list = [&](size_t i) { return dir_ / ("tab" + std::to_string(i) + ".txt"); };
        text += "windows " + list(0).string() + "\n";
        for (size_t i = 1; i < forward.size(); ++i)
            text += "key tab\nwindows " + list(i).string() + "\n";
        text += "key shift+tab\nwindows " + list(forward.size()).string() + "\nkey esc\n";
        Outcome r = show({"--size", "500x400", "--script", file("tabs.script", text).string(),
                          (kSamples / "sample.tif").string()},
                         {c.lang});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<unsigned long> focused;
        for (size_t i = 0; i <= forward.size(); ++i)
            for (unsigned long id : {1370ul, 1372ul, 1371ul, 1373ul, 1ul, 2ul})
                for (const WindowLine& w : windowsWithId(list(i), id))
                    if (w.focus && w.depth > 0)
                        focused.push_back(id);
        std::vector<unsigned long> expected = forward;
        expected.push_back(2); // Shift+Tab from the filter: Cancel
        EXPECT_EQ(focused, expected) << slurp(list(1));
    }
}

// The check box's mnemonic ticks it as a click does (and gives it the
// keyboard), in both languages: Alt+C, in German Alt+Z.
TEST_F(KezhostViewerDialogs, CheckBoxMnemonicTicksIt) {
    struct Case {
        const char* lang;
        const char* viewMenu;
        const char* mnemonic;
    };
    for (const Case& c :
         {Case{"LANG=en_US", kViewMenuEn, "alt+c"}, Case{"LANG=de_DE", kViewMenuDe, "alt+z"}}) {
        SCOPED_TRACE(c.lang);
        fs::path plugin = privatePlugin("center=no\n");
        fs::path list = dir_ / "ticked.txt";
        std::string text = std::string("wait idle\n") + c.viewMenu + "key up\nkey enter\nkey " + c.mnemonic +
                           "\nwindows " + list.string() + "\nkey enter\nwait idle\n";
        Outcome r = run({"--size", "500x400", "--script", file("tick.script", text).string(),
                         (kSamples / "sample.tif").string()},
                        {c.lang}, plugin.string());
        ASSERT_EQ(r.status, 0) << r.err;
        auto box = windowsWithId(list, 1373);
        ASSERT_EQ(box.size(), 1u) << slurp(list);
        EXPECT_TRUE(box[0].focus);
        EXPECT_EQ(slurp(plugin.parent_path() / "npkez.cfg"), "center=yes\n");
    }
}

// Tab moves to the next field of the preferences dialog; what is typed
// right after it lands there, not in the field before.
TEST_F(KezhostViewerScripts, TypingRightAfterTabGoesToTheNextField) {
    fs::path plugin = privatePlugin("scaler=simple\nprogressive_render_pages=2\n");
    fs::path list = dir_ / "fields.txt";
    fs::path script =
        file("tab.script", std::string(kViewMenuEn) +
                               "key up\nkey enter\nkey tab\nkey tab\nkey end\nkey backspace\ntype 7\n"
                               "windows " +
                               list.string() + "\nkey esc\n");
    Outcome r = run({"--size", "500x400", "--script", script.string(), (kSamples / "sample.tif").string()},
                    {"LANG=en_US"}, plugin.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textOfId(list, 1370), "Simple") << slurp(list);
    EXPECT_EQ(textOfId(list, 1371), "7") << slurp(list);
}

// A script may come through a pipe, as `--script <(...)` gives it.
TEST_F(KezhostViewerScripts, AScriptCanComeThroughAPipe) {
    fs::path pipe = dir_ / "script.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::path list = dir_ / "piped.txt";
    std::thread writer([&] { std::ofstream(pipe) << "key ctrl++\nwindows " << list.string() << "\n"; });
    Outcome r = show({"--verbose", "--script", pipe.string(), (kSamples / "sample.tif").string()});
    writer.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("page 2 of 4"));
    EXPECT_TRUE(fs::exists(list));
}

// Animations whose frames last 10 and 20 ms play beside the script: the
// idle wait and the screenshot still finish (between two frames).
TEST_F(KezhostViewerScripts, IdleWaitEndsBesideFastAnimations) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    for (int delay : {1, 2, 3}) {
        std::string name = "fast" + std::to_string(delay) + ".gif";
        ASSERT_EQ(std::system(("convert -size 60x40 xc:red xc:lime xc:blue -set delay " +
                               std::to_string(delay) + " -loop 0 " + quote((dir_ / name).string()))
                                  .c_str()),
                  0);
    }
    fs::path page = file("fast.html", "<embed src=fast1.gif width=60 height=40><embed src=fast2.gif width=60 "
                                      "height=40><embed src=fast3.gif width=60 height=40>");
    fs::path script =
        file("fast.script", "wait idle\nscreenshot " + shot("fast_a").string() +
                                "\nwait 100\nwait idle\nscreenshot " + shot("fast_b").string() + "\n");
    auto start = std::chrono::steady_clock::now();
    Outcome r = show({"--verbose", "--size", "300x100", "--script", script.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::vector<Rect> rects = objectRects(r.out);
    ASSERT_EQ(rects.size(), 3u) << r.out;
    Picture a = load("fast_a"), b = load("fast_b");
    // Each shot shows a frame in every instance, at its centre.
    for (const Picture* p : {&a, &b})
        for (const Rect& box : rects) {
            uint32_t centre = p->at(box.x + box.width / 2, box.y + box.height / 2);
            EXPECT_TRUE(centre == 0xFF0000 || centre == 0x00FF00 || centre == 0x0000FF) << std::hex << centre;
        }
}

// ---- Several files, fullscreen ----------------------------------------------------

class KezhostViewerFiles : public KezhostViewer {
protected:
    // A folder of three pictures of one colour each, and a file that is none.
    fs::path folder() {
        fs::path dir = dir_ / "pictures";
        fs::create_directories(dir);
        EXPECT_EQ(
            std::system(("cd " + quote(dir.string()) +
                         " && convert -size 120x90 xc:red b.png && convert -size 100x80 xc:blue a.bmp && "
                         "convert -size 90x70 xc:lime c.gif && echo notes >notes.txt")
                            .c_str()),
            0);
        return dir;
    }
    // The colour at the page's top left in a screenshot.
    uint32_t colourOf(const std::string& name) { return load(name).at(10, 30); }
};

TEST_F(KezhostViewerFiles, SpaceAndBackspaceGoThroughAFolderInNameOrder) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    fs::path dir = folder();
    std::string script;
    const char* keys[] = {"", "space", "space", "space", "backspace", "backspace"};
    for (int i = 0; i < 6; ++i)
        script += std::string(*keys[i] ? "key " : "") + keys[i] + (*keys[i] ? "\n" : "") + "screenshot " +
                  shot("file" + std::to_string(i)).string() + "\n";
    Outcome r = show(
        {"--verbose", "--size", "300x200", "--script", file("files.script", script).string(), dir.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // a.bmp, b.png, c.gif, round to a.bmp, back to c.gif and b.png.
    const uint32_t expected[] = {0x0000FF, 0xFF0000, 0x00FF00, 0x0000FF, 0x00FF00, 0xFF0000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(colourOf("file" + std::to_string(i)), expected[i]) << i;
    std::vector<std::string> said = statusLines(r.out);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "b.png - 100% (2 of 3)");
    EXPECT_THAT(r.out, HasSubstr("status: a.bmp - 100% (1 of 3)"));
    EXPECT_THAT(r.out, HasSubstr("status: c.gif - 100% (3 of 3)"));
    EXPECT_THAT(r.out, Not(HasSubstr("notes.txt")));
    // Every instance but the last was destroyed on the way.
    EXPECT_THAT(r.err, Not(HasSubstr("memory blocks")));
}

TEST_F(KezhostViewerFiles, FilesNamedOnTheCommandLineKeepTheirOrderAndDialogsKeepTheirKeys) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    fs::path dir = folder();
    fs::path list = dir_ / "dialog.txt";
    // Space in the export dialog's file name field is a character there.
    std::string script = "key ctrl+a\nkey space\nwindows " + list.string() + "\nkey esc\nscreenshot " +
                         shot("first").string() + "\nkey space\nscreenshot " + shot("second").string() + "\n";
    Outcome r = show({"--verbose", "--size", "400x300", "--script", file("order.script", script).string(),
                      (dir / "c.gif").string(), (dir / "a.bmp").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(slurp(list), HasSubstr("Export")) << "the dialog was open";
    EXPECT_EQ(colourOf("first"), 0x00FF00u) << "still the first file";
    EXPECT_EQ(colourOf("second"), 0x0000FFu);
    EXPECT_EQ(statusLines(r.out).back(), "a.bmp - 100% (2 of 2)");
    // In German the line speaks German, the viewer's part and kezhost's.
    Outcome de = show({"--verbose", "--size", "400x300", "--screenshot", shot("de").string(),
                       (dir / "c.gif").string(), (dir / "a.bmp").string()},
                      {"LANG=de_AT.UTF-8"});
    ASSERT_EQ(de.status, 0) << de.err;
    EXPECT_EQ(statusLines(de.out).back(), "c.gif - 100% (1 von 2)");
}

TEST_F(KezhostViewerFiles, F11TogglesFullscreenInARealWindow) {
    VirtualX x("800x600x24");
    if (!x.ok())
        GTEST_SKIP() << x.why();
    std::string script = "key f11\nscreenshot " + shot("full").string() + "\nkey f11\nscreenshot " +
                         shot("back").string() + "\n";
    Outcome r = show({"--size", "300x200", "--script", file("f11.script", script).string(),
                      (kSamples / "sample.tif").string()},
                     {"DISPLAY=" + x.display()});
    ASSERT_EQ(r.status, 0) << r.err;
    Picture full = load("full"), back = load("back");
    EXPECT_EQ(full.width, 800);
    EXPECT_EQ(full.height, 600);
    EXPECT_EQ(back.width, 300);
    // The status line lies below the page's 200 rows.
    EXPECT_GT(back.height, 200);
    EXPECT_LT(back.height, 240);
    // The viewer fills the screen above the status line.
    EXPECT_EQ(full.at(600, 300), kDarkGray);
    EXPECT_EQ(full.at(600, 596), kPaleGray) << "the status line";
}

// F11 from the keyboard makes the real X window cover the screen, on a bare
// X server (no window manager) too, and F11 again gives it its size back:
// SDL2 took the window for fullscreen while the server kept it as it was.
TEST_F(KezhostViewerFiles, F11FromTheKeyboardCoversTheScreenOfABareXServer) {
    VirtualX x("800x600x24");
    if (!x.ok())
        GTEST_SKIP() << x.why();
    if (!x.run("command -v xdotool"))
        GTEST_SKIP() << "xdotool is not installed (scripts/packages/pm.txt lists it)";
    // Until the window has that geometry, for at most 10 seconds.
    auto geometry = [&](const std::string& size) {
        return x.run(
            "timeout 10 sh -c 'until xdotool search --name kezhost getwindowgeometry %1 | grep -q \"" + size +
            "\"; do sleep 0.1; done'");
    };
    bool full = false, back = false;
    std::thread person([&] {
        x.run("timeout 30 xdotool search --sync --name 'page 1 of 4' windowfocus --sync mousemove 100 100");
        x.run("xdotool key F11");
        full = geometry("Position: 0,0") && geometry("Geometry: 800x600");
        x.run("xdotool key F11");
        back = geometry("Geometry: 300x");
        x.run("xdotool key ctrl+w");
    });
    Outcome r = run({"--size", "300x200", (kSamples / "sample.tif").string()}, {"DISPLAY=" + x.display()},
                    privatePlugin("").string(), "timeout 60");
    person.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(full) << "the X window covers the screen";
    EXPECT_TRUE(back) << "and gets its size back";
}

// The full-page popup (about 400 pels tall) in a window hardly taller: headless
// the screen is the window and the popup is kept inside it; in a real window on
// a larger screen it opens at the pointer, past the window's edge, and works
// there as well: Up and Enter pick About from its end.
TEST_F(KezhostViewerFiles, PopupsOpenOnTheScreenNotInsideTheWindow) {
    VirtualX x("1024x768x24");
    if (!x.ok())
        GTEST_SKIP() << x.why();
    // The script's clicks are the automation's, not the X server's: its own
    // pointer, left at the screen's centre, would be under the window (and
    // under the popup) once they are shown, and the motion X reports as it
    // enters them would move the pointer the popup opens at. It waits in a
    // corner that neither covers.
    if (!x.run("command -v xdotool") || !x.run("xdotool mousemove 0 0"))
        GTEST_SKIP() << "xdotool is not installed (scripts/packages/pm.txt lists it)";
    fs::path inWindow = dir_ / "headless.txt", onScreen = dir_ / "shown.txt", about = dir_ / "about.txt";
    auto script = [&](const fs::path& list) {
        return file("popup.script", "rightclick 150 150\nwindows " + list.string() + "\nscreenshot " +
                                        shot(list.stem().string()).string() +
                                        "\nkey up\nkey enter\nwindows " + about.string() + "\nkey enter\n");
    };
    Outcome headless =
        show({"--size", "300x450", "--script", script(inWindow).string(), (kSamples / "sample.tif").string()},
             {"LANG=en_US"});
    ASSERT_EQ(headless.status, 0) << headless.err;
    auto kept = windowsWithId(inWindow, 711);
    ASSERT_EQ(kept.size(), 1u) << slurp(inWindow);
    EXPECT_GE(kept[0].y, 0);
    EXPECT_LE(kept[0].y + kept[0].cy, 471) << "within the window and its status line";

    Outcome shown =
        show({"--size", "300x450", "--script", script(onScreen).string(), (kSamples / "sample.tif").string()},
             {"LANG=en_US", "DISPLAY=" + x.display()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    auto popup = windowsWithId(onScreen, 711);
    ASSERT_EQ(popup.size(), 1u) << slurp(onScreen);
    EXPECT_GT(popup[0].cy, 300);
    EXPECT_TRUE(popup[0].y < 0 || popup[0].y + popup[0].cy > 471)
        << "reaches past the window: y=" << popup[0].y << " cy=" << popup[0].cy;
    // At the pointer: its top left corner, or its bottom left one when it
    // opens upwards.
    EXPECT_EQ(popup[0].x, 150);
    EXPECT_TRUE(popup[0].y == 151 || popup[0].y + popup[0].cy == 151) << popup[0].y;
    EXPECT_THAT(slurp(about), HasSubstr("a bitmap viewer plug-in")) << "Up and Enter chose About";
    // The window's part of the popup shows in the window: pale menu pels
    // at the pointer's lower right.
    Picture picture = load(onScreen.stem().string());
    const int yIn = popup[0].y < 0 ? 140 : 160;
    EXPECT_EQ(picture.at(160, yIn), kPaleGray);
}

TEST_F(KezhostViewerFiles, HelpNamesTheViewersKeysAndKezhostsOwn) {
    Outcome r = show({"--help"});
    ASSERT_EQ(r.status, 0);
    for (const char* key :
         {"Space, Backspace", "F11", "Ctrl++, Ctrl+-", "Ctrl+Space", "Ctrl+A", "F1", "Ctrl+W", "FOLDER"})
        EXPECT_THAT(r.out, HasSubstr(key));
}

// ---- Real keys on a real keyboard --------------------------------------------------

// kezhost in a real window under an X server of the test's own; the keys
// come from the X server's test extension, on the US and the German layout.
// Each key press acts once: Ctrl++ turns one page, + zooms one step.
TEST_F(KezhostViewerFiles, RealKeysActOnceOnTheUsAndTheGermanLayout) {
    VirtualX x("1024x768x24");
    if (!x.ok())
        GTEST_SKIP() << x.why();
    if (!x.run("command -v xdotool"))
        GTEST_SKIP() << "xdotool is not installed (scripts/packages/pm.txt lists it)";
    for (const char* layout : {"us", "de"}) {
        SCOPED_TRACE(layout);
        ASSERT_TRUE(x.run(std::string("setxkbmap -layout ") + layout));
        // A person: waits for the window, then presses each key after seeing
        // what the last one did, and closes the window with Ctrl+W.
        std::thread person([&] {
            // The title names the page once the file is shown.
            x.run(
                "timeout 30 xdotool search --sync --name 'page 1 of 4' windowfocus --sync mousemove 200 200");
            for (const char* keys : {"ctrl+plus", "ctrl+plus", "ctrl+minus", "plus", "plus", "minus", "alt+v",
                                     "Down", "Down", "Return", "ctrl+w"}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                x.run(std::string("xdotool key ") + keys);
            }
        });
        // A window that would not close ends after a minute.
        Outcome r = run({"--verbose", "--size", "500x400", (kSamples / "sample.tif").string()},
                        {"DISPLAY=" + x.display(), "LANG=en_US"}, privatePlugin("").string(), "timeout 60");
        person.join();
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> said = statusLines(r.out);
        // Repeats of one text folded: what a person saw change.
        std::vector<std::string> seen;
        for (const std::string& s : said)
            if (s.find("loading") == std::string::npos && (seen.empty() || seen.back() != s))
                seen.push_back(s);
        EXPECT_EQ(seen, (std::vector<std::string>{
                            "sample.tif - page 1 of 4 - 100%", "sample.tif - page 2 of 4 - 100%",
                            "sample.tif - page 3 of 4 - 100%", "sample.tif - page 2 of 4 - 100%",
                            "sample.tif - page 2 of 4 - 110%", "sample.tif - page 2 of 4 - 121%",
                            "sample.tif - page 2 of 4 - 110%",
                            // View: Down twice from its first enabled item is Next page.
                            "sample.tif - page 3 of 4 - 110%"}))
            << r.out;
    }
    x.run("setxkbmap -layout us");
}

// A name typed on the German layout through real X into the export dialog,
// with characters AltGr makes (the backslash is AltGr+ß, a key beyond
// ASCII, and the euro sign is beyond Latin-1) and umlauts: the file gets
// that name in UTF-8.
TEST_F(KezhostViewerFiles, AltGrCharactersTypedOnTheGermanLayoutNameTheExport) {
    VirtualX x("1024x768x24");
    if (!x.ok())
        GTEST_SKIP() << x.why();
    if (!x.run("command -v xdotool"))
        GTEST_SKIP() << "xdotool is not installed (scripts/packages/pm.txt lists it)";
    ASSERT_TRUE(x.run("setxkbmap -layout de"));
    const std::string name = "a\\b€@ß{ä}.png";
    const fs::path wanted = dir_ / name;
    std::thread person([&] {
        x.run("timeout 30 xdotool search --sync --name 'Seite 1 von 4' windowfocus --sync mousemove 200 200");
        // The keys queue behind Ctrl+A: they reach the dialog it opens.
        x.run("xdotool key ctrl+a");
        x.run("xdotool type --delay 30 '" + wanted.string() + "'");
        x.run("xdotool key Return");
        x.run("timeout 20 xdotool search --sync --name 'exportiert'");
        x.run("xdotool key ctrl+w");
    });
    Outcome r = run({"--verbose", "--size", "640x480", (kSamples / "sample.tif").string()},
                    {"DISPLAY=" + x.display(), "LANG=de_DE.UTF-8"}, privatePlugin("").string(), "timeout 90");
    person.join();
    x.run("setxkbmap -layout us");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(wanted)) << r.out;
    auto said = statusLines(r.out);
    ASSERT_FALSE(said.empty());
    EXPECT_THAT(said.back(), HasSubstr("exportiert nach " + name)) << r.out;
}

// The keys beside the letters: the keypad's movement keys without Num Lock
// (PgDn on the keypad turns the page as PgDn does where the page fits),
// Ctrl with the keypad's End and Home, and the context menu key. A popup
// that reaches past the window is a window of its own; with no window
// manager it took the keyboard's focus with it when it went, and no key
// after it reached the viewer.
TEST_F(KezhostViewerFiles, KeypadMenuKeyAndKeysAfterAPopupInARealWindow) {
    VirtualX x("1024x768x24");
    if (!x.ok())
        GTEST_SKIP() << x.why();
    if (!x.run("command -v xdotool"))
        GTEST_SKIP() << "xdotool is not installed (scripts/packages/pm.txt lists it)";
    // What a key's effect shows as: a title naming the status, or the popup
    // as an unnamed window of its own beside the root window.
    const std::string popupOpen = "[ $(xdotool search --onlyvisible --name \"^$\" | wc -l) -ge 2 ]";
    const std::string popupClosed = "[ $(xdotool search --onlyvisible --name \"^$\" | wc -l) -le 1 ]";
    struct Step {
        const char* keys;
        const char* status;                 // the status after the key; null: unchanged
        const std::string* shows = nullptr; // else what the key's effect shows as
    };
    const Step steps[] = {
        {"plus", "page 1 of 4 - 110%"},         {"shift+F10", nullptr, &popupOpen},
        {"Escape", nullptr, &popupClosed},      {"plus", "page 1 of 4 - 121%"},
        {"Menu", nullptr, &popupOpen},          {"Escape", nullptr, &popupClosed},
        {"plus", "page 1 of 4 - 133%"},         {"ctrl+KP_End", "page 4 of 4 - 133%"},
        {"ctrl+KP_Home", "page 1 of 4 - 133%"}, {"KP_Next", "page 2 of 4 - 133%"},
        {"KP_Prior", "page 1 of 4 - 133%"},
    };
    std::thread person([&] {
        x.run("timeout 30 xdotool search --sync --name 'page 1 of 4' windowfocus --sync mousemove 200 200");
        for (const Step& step : steps) {
            // Each key after the last one's effect is seen.
            x.run(std::string("xdotool key ") + step.keys);
            if (step.status)
                x.run(std::string("timeout 10 xdotool search --sync --name '") + step.status + "'");
            else
                x.run("timeout 10 sh -c 'until " + *step.shows + "; do sleep 0.05; done'");
        }
        x.run("xdotool key ctrl+w");
    });
    Outcome r = run({"--verbose", "--size", "500x400", (kSamples / "sample.tif").string()},
                    {"DISPLAY=" + x.display(), "LANG=en_US"}, privatePlugin("").string(), "timeout 90");
    person.join();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> seen;
    for (const std::string& s : statusLines(r.out))
        if (s.find("loading") == std::string::npos && (seen.empty() || seen.back() != s))
            seen.push_back(s);
    std::vector<std::string> expected = {"sample.tif - page 1 of 4 - 100%"};
    for (const Step& step : steps)
        if (step.status)
            expected.push_back(std::string("sample.tif - ") + step.status);
    EXPECT_EQ(seen, expected) << r.out;
}

} // namespace
