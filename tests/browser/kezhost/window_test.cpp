// kezhost with its window on the window system stand-in, headless (and once
// under a virtual X display), against the fake plug-in that paints its whole
// window 0x3366CC and notes the keys and clicks it receives.
#include <chrono>

#include <regex>

#include "harness.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Runs kezhost as a child process on small input files written to dir_ and judges it from outside:
// by exit status, error text, the calls the fake plug-in recorded and the pixels of the PNG files
// it wrote. The tests start it through run(), except the signal test, which needs the process id
// and so builds its own shell command. The colour filled by the fake makes each instance's
// rectangle countable: zero other pixels means it is fully painted. Statuses are asserted before
// pictures are read, so a failed run reports its own error text. Sizes and positions are worked
// out by hand from the page margin and object sizes.
constexpr uint32_t kFake = 0x3366CC;
constexpr uint32_t kWhite = 0xFFFFFF;

class KezhostWindow : public KezhostProgram {};

// Takes one value out of a recorded call by searching for "key=" as plain text, so the key must
// not be the ending of an earlier key in the line. From "WM_BUTTON1DOWN x=10 y=44", "x" gives "10"
// and "y" gives "44". A key that is absent gives an empty string.
std::string valueOf(const std::string& call, const std::string& key) {
    auto at = call.find(key + "=");
    if (at == std::string::npos)
        return {};
    at += key.size() + 1;
    // For the last value there is no space left to find; npos minus at is still more than the
    // remaining length, and substr cuts it to the end of the call.
    return call.substr(at, call.find(' ', at) - at);
}

TEST_F(KezhostWindow, FullPageFillsTheWholeWindow) {
    fs::path shot = dir_ / "full.png";
    Outcome r = run({"--size", "300x200", "--screenshot", shot.string(), file("a.fake", "abc").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("no display; running headless"));
    Picture picture;
    ASSERT_TRUE(readPng(shot, &picture));
    ASSERT_EQ(picture.width, 300);
    // The page's area, and the status line below it.
    ASSERT_GT(picture.height, 200);
    EXPECT_EQ(picture.countOther(0, 0, 300, 200, kFake), 0);
    // The number of other pixels equals the whole strip, so not a single pixel of the status line
    // has the plug-in's colour: the instance does not paint past its 200 rows.
    EXPECT_EQ(picture.countOther(0, 200, 300, picture.height - 200, kFake), 300 * (picture.height - 200));
    EXPECT_THAT(r.with("NPP_SetWindow")[0], HasSubstr("size=300x200"));
}

TEST_F(KezhostWindow, EmbeddedInstancesPaintTheirOwnRectangles) {
    file("one.fake", "1");
    file("two.fake", "2");
    fs::path page = file(
        "page.html", "<body><embed src=one.fake width=120 height=90><br>"
                     "<object data=two.fake width=60 height=40></object> and text<p>More text</p></body>");
    fs::path shot = dir_ / "page.png";
    Outcome r = run({"--size", "400x300", "--verbose", "--screenshot", shot.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Picture picture;
    ASSERT_TRUE(readPng(shot, &picture));
    // The rectangles this test expects: the page margin is 8, the objects
    // stand one below the other.
    EXPECT_THAT(r.out, HasSubstr("at 8,8 size 120x90"));
    // The second object starts at 8 + 90 = 98, directly under the first, with the same left
    // margin.
    EXPECT_THAT(r.out, HasSubstr("at 8,98 size 60x40"));
    EXPECT_EQ(picture.countOther(8, 8, 120, 90, kFake), 0);
    EXPECT_EQ(picture.countOther(8, 98, 60, 40, kFake), 0);
    // Around them the page is white: the margin, the space right of the
    // first object, the gap between the two.
    EXPECT_EQ(picture.countOther(0, 0, 400, 8, kWhite), 0);
    EXPECT_EQ(picture.countOther(0, 0, 8, 300, kWhite), 0);
    // The first object ends at 8 + 120 = 128, which leaves 400 - 128 = 272 columns up to the
    // window's right edge.
    EXPECT_EQ(picture.countOther(128, 8, 272, 90, kWhite), 0);
    // The text is painted in black beside the second object and below.
    int dark = 0;
    // The second object ends at column 8 + 60 = 68, so counting from 70 leaves it out. Only pure
    // black counts; grey edge pixels of the letters do not.
    for (int y = 98; y < 300; ++y)
        for (int x = 70; x < 400; ++x)
            dark += picture.at(x, y) == 0x000000;
    EXPECT_GT(dark, 20);
}

TEST_F(KezhostWindow, ResizingKeepsTheHandleAndGivesTheNewSize) {
    // The screenshot comes after the resize in the script, so big.png must have the new size.
    fs::path script = file("resize.txt", "resize 500x300\nscreenshot " + (dir_ / "big.png").string() + "\n");
    Outcome r = run({"--size", "300x200", "--script", script.string(), file("a.fake", "abc").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto windows = r.with("NPP_SetWindow");
    // One call for the first size and one for the resize; a repeated call with an unchanged size
    // would fail here.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(valueOf(windows[0], "size"), "300x200");
    EXPECT_EQ(valueOf(windows[1], "size"), "500x300");
    EXPECT_EQ(valueOf(windows[0], "window"), valueOf(windows[1], "window"));
    // Without this check two null handles would pass as the same handle; "(nil)" is how glibc
    // prints a null pointer.
    EXPECT_NE(valueOf(windows[0], "window"), "(nil)");
    Picture picture;
    ASSERT_TRUE(readPng(dir_ / "big.png", &picture));
    ASSERT_EQ(picture.width, 500);
    ASSERT_GT(picture.height, 300); // the status line below the page
    EXPECT_EQ(picture.countOther(0, 0, 500, 300, kFake), 0);
}

TEST_F(KezhostWindow, ResizingAPageLaysItOutAgain) {
    file("one.fake", "1");
    fs::path page = file("page.html", "<embed src=one.fake width=50% height=100>");
    fs::path script = file("resize.txt", "resize 416x200\n");
    Outcome r = run({"--size", "216x200", "--script", script.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto windows = r.with("NPP_SetWindow");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(valueOf(windows[0], "size"), "100x100"); // half of 216 - 2 * 8
    // Half of 416 - 2 * 8 is 200. The height is given in pixels, not percent, so it stays 100.
    EXPECT_EQ(valueOf(windows[1], "size"), "200x100");
    EXPECT_EQ(valueOf(windows[0], "window"), valueOf(windows[1], "window"));
}

// A page taller than the window scrolls as a browser's does: a scroll bar
// at the right, PageDown, End and Home while the page has the keyboard, the
// wheel over the page and over an instance that leaves it. The instances'
// windows move with the page, and each move is told through NPP_SetWindow
// with the same handle, the same size and the new place.
TEST_F(KezhostWindow, TallPagesScrollAndMoveTheirInstances) {
    file("one.fake", "1");
    file("two.fake", "2");
    std::string lines;
    for (int i = 0; i < 12; ++i)
        lines += "<p>line " + std::to_string(i) + "</p>";
    fs::path page = file("tall.html", "<p>top</p><embed src=one.fake width=100 height=80>" + lines +
                                          "<embed src=two.fake width=100 height=80><p>end</p>");
    fs::path list = dir_ / "windows.txt";
    fs::path script = file("scroll.txt", "screenshot " + (dir_ / "top.png").string() +
                                             "\nclick 250 5\nkey pagedown\nkey end\nscreenshot " +
                                             (dir_ / "end.png").string() + "\nwindows " + list.string() +
                                             "\nwheel 50 60 1\nkey home\nwheel 250 100 -2\n");
    Outcome r = run({"--verbose", "--size", "300x200", "--script", script.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Where the layout put the second object on the page.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(object 1: \S+ \S+ at (\d+),(\d+) size 100x80)")))
        << r.out;
    const int x = std::stoi(m[1]), y = std::stoi(m[2]);
    ASSERT_GT(y, 200) << "below the window";
    // The second instance's windows, in order.
    std::vector<std::string> second;
    std::string handle;
    for (const std::string& call : r.with("NPP_SetWindow")) {
        if (valueOf(call, "at") == std::to_string(x) + "," + std::to_string(y))
            handle = valueOf(call, "window");
        if (!handle.empty() && valueOf(call, "window") == handle) {
            EXPECT_EQ(valueOf(call, "size"), "100x80");
            second.push_back(valueOf(call, "at"));
        }
    }
    ASSERT_FALSE(second.empty()) << "NPP_SetWindow at the laid-out place";
    // PageDown: a view less a line; End: the page's bottom in the view's;
    // the wheel over the first instance (which leaves the wheel) a notch up;
    // Home; two notches down over the page.
    std::vector<int> offsets;
    for (const std::string& at : second)
        offsets.push_back(y - std::stoi(at.substr(at.find(',') + 1)));
    ASSERT_EQ(offsets.size(), 6u) << r.out;
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 160);
    EXPECT_GT(offsets[2], offsets[1]);
    EXPECT_EQ(offsets[3], offsets[2] - 60);
    EXPECT_EQ(offsets[4], 0);
    EXPECT_EQ(offsets[5], 120);
    // At the end the second instance is in the view, where the offset puts it.
    Picture end;
    ASSERT_TRUE(readPng(dir_ / "end.png", &end));
    const int top = y - offsets[2];
    EXPECT_EQ(end.countOther(x, top, 100, 80, kFake), 0);
    EXPECT_GE(top + 80, 150) << "near the view's bottom";
    EXPECT_LE(top + 80, 200);
    // A scroll bar along the view's right edge, above the status line.
    std::string windows = slurp(list);
    std::smatch bar;
    ASSERT_TRUE(
        std::regex_search(windows, bar, std::regex(R"(class=#8 id=3 x=(\d+) y=0 cx=(\d+) cy=200 visible=1)")))
        << windows;
    EXPECT_EQ(std::stoi(bar[1]) + std::stoi(bar[2]), 300);
    Picture top0;
    ASSERT_TRUE(readPng(dir_ / "top.png", &top0));
    EXPECT_NE(top0.pixels, end.pixels);
}

TEST_F(KezhostWindow, KeysReachTheInstanceAsAPersonTypesThem) {
    // Three keys and two typed letters make the five events expected below. The + stands here as a
    // key of its own, while in ctrl+r it joins the modifier to the key.
    fs::path script = file("keys.txt", "key ctrl+r\nkey +\nkey pagedown\ntype ab\nwait idle\n");
    Outcome r = run({"--script", script.string(), file("a.fake", "abc").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto keys = r.with("WM_CHAR");
    ASSERT_EQ(keys.size(), 5u) << r.err;
    // ctrl+r: the character r with the control flag.
    EXPECT_EQ(valueOf(keys[0], "char"), "114");
    // The flags are recorded in hexadecimal. Only the one bit is tested, so other flags may be set
    // beside it.
    EXPECT_TRUE(std::stoul(valueOf(keys[0], "flags"), nullptr, 16) & 0x0010);
    // 43 is the character code of +, as 97 and 98 below are those of a and b.
    EXPECT_EQ(valueOf(keys[1], "char"), "43");
    // pagedown: a virtual key.
    EXPECT_EQ(valueOf(keys[2], "vkey"), "18");
    EXPECT_TRUE(std::stoul(valueOf(keys[2], "flags"), nullptr, 16) & 0x0002);
    EXPECT_EQ(valueOf(keys[3], "char"), "97");
    EXPECT_EQ(valueOf(keys[4], "char"), "98");
}

TEST_F(KezhostWindow, ClicksUseScreenshotPositions) {
    file("one.fake", "1");
    fs::path page = file("page.html", "<embed src=one.fake width=100 height=50>");
    // (8 + 10, 8 + 5) from the top left is (10, 50 - 1 - 5) in the
    // instance's window, whose origin is its bottom left.
    fs::path script = file("clicks.txt", "click 18 13\nrightclick 107 57\nwait idle\n");
    Outcome r = run({"--size", "300x200", "--script", script.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Comparing the whole list also proves that each click arrives once and with the right button.
    EXPECT_EQ(r.with("WM_BUTTON1DOWN"), (std::vector<std::string>{"WM_BUTTON1DOWN x=10 y=44"}));
    // The last pixel of the rectangle still belongs to the instance: 107 - 8 = 99 is the last of
    // 100 columns, and 57 - 8 = 49 from the top is 50 - 1 - 49 = 0 from the bottom.
    EXPECT_EQ(r.with("WM_BUTTON2DOWN"), (std::vector<std::string>{"WM_BUTTON2DOWN x=99 y=0"}));
}

TEST_F(KezhostWindow, ActionsThatCannotBeDoneEndTheScriptWithTheirLine) {
    fs::path image = file("a.fake", "abc");
    // In a window 300 wide the columns run from 0 to 299, so 300 is the first position outside.
    // The first action succeeds, which shows that the message counts lines and does not just name
    // the first.
    Outcome r = run({"--size", "300x200", "--script", file("s.txt", "wait idle\nclick 300 10\n").string(),
                     image.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("line 2: the position 300,10 is outside the window"));
    // The instances are still destroyed and the plug-in shut down.
    EXPECT_EQ(r.names().back(), "NP_Shutdown");

    r = run({"--script", file("p.txt", "print /nonexistent/dir/out.png\n").string(), image.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("line 1: cannot write the printed page /nonexistent/dir/out.png"));

    // This screenshot is asked for by an option, not by a script, so the message has no line
    // number to give.
    r = run({"--screenshot", "/nonexistent/dir/shot.png", image.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot write the screenshot /nonexistent/dir/shot.png"));
}

TEST_F(KezhostWindow, QuitEndsTheScriptAtOnce) {
    // The second action is the witness: never.png would exist if the script went on after quit.
    fs::path script = file("q.txt", "quit\nscreenshot " + (dir_ / "never.png").string() + "\n");
    Outcome r = run({"--script", script.string(), file("a.fake", "abc").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "never.png"));
    EXPECT_EQ(r.names().back(), "NP_Shutdown");
}

TEST_F(KezhostWindow, ClosingTheWindowDestroysEveryInstanceThenShutsDown) {
    file("one.fake", "1");
    file("two.fake", "2");
    fs::path page =
        file("page.html", "<embed src=one.fake width=50 height=50><embed src=two.fake width=50 height=50>");
    fs::path script = file("close.txt", "close\nscreenshot " + (dir_ / "never.png").string() + "\n");
    Outcome r = run({"--script", script.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "never.png"));
    auto names = r.names();
    ASSERT_GE(names.size(), 3u);
    // The length check above keeps names.end() - 3 inside the list. Both instances must be gone
    // before the single shutdown; which of the two goes first is not told apart here.
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"NPP_Destroy", "NPP_Destroy", "NP_Shutdown"}));
}

TEST_F(KezhostWindow, TerminationSignalClosesLikeThePerson) {
    // A fresh cache under a folder of this test, to see that it goes too.
    fs::create_directories(dir_ / "tmp");
    // The long wait keeps kezhost busy in its script, so that the signal finds it running.
    fs::path script = file("long.txt", "wait 20000\n");
    // The display variables are removed so that the run is headless on any desktop. The shell
    // starts kezhost in the background and looks in the log up to 100 times, 0.1 seconds apart,
    // for NPP_DestroyStream; by then the instance exists and has had its stream. Then it sends the
    // signal, and the closing wait makes kezhost's exit status the status of the whole command.
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR=" + quote((dir_ / "tmp").string()) +
                          " KEZFAKE_LOG=" + quote((dir_ / "calls.log").string()) + " " +
                          quote(std::string(KEZ_OUTPUT_DIR) + "/kezhost") + " --plugin-dir " +
                          quote(FAKE_PLUGIN) + " --script " + quote(script.string()) + " " +
                          quote(file("a.fake", "abc").string()) +
                          " 2>/dev/null & pid=$!; for i in $(seq 100); do grep -q NPP_DestroyStream " +
                          quote((dir_ / "calls.log").string()) + " 2>/dev/null && break; sleep 0.1; done; " +
                          "kill -TERM $pid; wait $pid";
    auto start = std::chrono::steady_clock::now();
    int raw = std::system(("bash -c " + quote(command)).c_str());
    // The polling alone may take about 10 seconds, so the limit leaves roughly 5 for closing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // A process killed by the signal would give 128 + 15 = 143 here; 0 means that kezhost handled
    // it and ended normally.
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    std::string calls = slurp(dir_ / "calls.log");
    // The two lines must be adjacent: nothing may be called between the last destroy and the
    // shutdown.
    EXPECT_THAT(calls, HasSubstr("NPP_Destroy record=yes\nNP_Shutdown\n"));
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(KezhostWindow, SdlWindowUnderXvfbShowsWhatHeadlessShows) {
    // A machine without the tool skips the test instead of failing it.
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run is not installed (scripts/packages/kezhost.txt lists xvfb)";
    file("one.fake", "1");
    file("two.fake", "2");
    fs::path page = file("page.html", "<p>An SDL2 window</p><embed src=one.fake width=120 height=90> and "
                                      "<embed src=two.fake width=40 height=40>");
    Outcome headless =
        run({"--size", "320x240", "--screenshot", (dir_ / "headless.png").string(), page.string()});
    ASSERT_EQ(headless.status, 0) << headless.err;
    // The -a option lets xvfb-run pick a free display number, so runs side by side do not collide.
    // The screen is larger than the 320x240 window and has 24 bits a pixel, so colours can come
    // back exactly.
    Outcome shown =
        run({"--verbose", "--size", "320x240", "--screenshot", (dir_ / "sdl.png").string(), page.string()},
            {}, FAKE_PLUGIN, "xvfb-run -a -s '-screen 0 640x480x24'");
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Without this check a silent fall back to headless would make the comparison below compare
    // headless with itself.
    EXPECT_THAT(shown.err, HasSubstr("SDL2 window"));
    Picture a, b;
    ASSERT_TRUE(readPng(dir_ / "headless.png", &a));
    ASSERT_TRUE(readPng(dir_ / "sdl.png", &b));
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // Every pixel must match, text and status line included, not only the plug-in's rectangles.
    EXPECT_EQ(a.pixels, b.pixels);
}

// The platform library opens its SDL2 display module from its own folder.
// A copy of the library in a folder of the test (found first through
// LD_LIBRARY_PATH) shows what happens when that module is missing, broken or
// from another build: kezhost runs headless under the X display and shows
// what it shows headless.
TEST_F(KezhostWindow, WithoutAUsableSdlModuleAWindowRunFallsBackToHeadless) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run is not installed (scripts/packages/kezhost.txt lists xvfb)";
    // Only the file name is kept: whatever a case puts beside the library must bear the name of
    // the real module.
    const fs::path module = fs::path(SDL_MODULE).filename();
    file("one.fake", "1");
    fs::path page = file("page.html", "<p>No module</p><embed src=one.fake width=120 height=90>");
    Outcome headless =
        run({"--size", "320x240", "--screenshot", (dir_ / "headless.png").string(), page.string()});
    ASSERT_EQ(headless.status, 0) << headless.err;
    Picture expected;
    ASSERT_TRUE(readPng(dir_ / "headless.png", &expected));

    struct Case {
        const char* name;
        const char* source; // the module put beside the library; null: none, "": not a library
        bool sdl;
    };
    // The cases hold bare pointers into these strings, so the strings must be named variables that
    // outlive the loop.
    const std::string real = SDL_MODULE;
    const std::string otherBuild = std::string(FOREIGN_SDL_MODULES) + "/foreign-build/" + module.string();
    const std::string otherAbi = std::string(FOREIGN_SDL_MODULES) + "/foreign-abi/" + module.string();
    // The first case is the control: it shows that the copied library does open a window with its
    // proper module, so the fall back in the others is due to the module and not to the copying.
    const Case cases[] = {
        {"the module itself", real.c_str(), true},
        {"no module", nullptr, false},
        {"a text file", "", false},
        {"a module of another build", otherBuild.c_str(), false},
        {"a module of another interface", otherAbi.c_str(), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no module of an earlier case can be found, and
        // copy_file, which fails on an existing target, meets none. The number is raised only on
        // the next line, so lib0 goes with shown0.png.
        const fs::path lib = dir_ / ("lib" + std::to_string(n));
        const fs::path shot = dir_ / ("shown" + std::to_string(n++) + ".png");
        fs::create_directories(lib);
        fs::copy_file(PLATFORM_LIBRARY, lib / fs::path(PLATFORM_LIBRARY).filename());
        // The null test must come first, because the empty string is recognised by reading its
        // first character. With null neither branch runs and the library stands alone.
        if (c.source && !*c.source)
            std::ofstream(lib / module) << "not a shared object\n";
        else if (c.source)
            fs::copy_file(c.source, lib / module);
        Outcome r =
            run({"--verbose", "--size", "320x240", "--screenshot", shot.string(), page.string()},
                {"LD_LIBRARY_PATH=" + lib.string()}, FAKE_PLUGIN, "xvfb-run -a -s '-screen 0 640x480x24'");
        ASSERT_EQ(r.status, 0) << r.err;
        // The message proves which way the run took; the pixels cannot, as they are the same in
        // all cases.
        EXPECT_THAT(r.err, HasSubstr(c.sdl ? "SDL2 window" : "no display; running headless"));
        Picture got;
        ASSERT_TRUE(readPng(shot, &got));
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_EQ(got.pixels, expected.pixels);
    }
}

// Printing: A4 at 150 dpi is 1240 x 1754 pels with a margin of 75; the page
// is laid out as on a screen of 96 pixels an inch and scaled by 150 / 96.
int printed(int cssPixels) {
    // Adding 0.5 before the cut rounds to the nearest pel for sizes of zero or more: 8 gives 12.5
    // and so 13, 98 gives 153.125 and so 153.
    return static_cast<int>(cssPixels * 150.0 / 96.0 + 0.5);
}

TEST_F(KezhostWindow, PrintingAPageGivesEveryInstanceItsRectangleOnTheSheet) {
    file("one.fake", "1");
    file("two.fake", "2");
    fs::path page = file("page.html", "<embed src=one.fake width=120 height=90><br>"
                                      "<object data=two.fake width=60 height=40></object>");
    Outcome r = run({"--dpi", "150", "--print", (dir_ / "sheet.png").string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // These are x0 = y0 = 75 + 13 = 88 and y1 = 75 + 153 = 228. The position 98 is scaled as a
    // whole, not added up from rounded parts, which would give 88 + 141 = 229.
    const int x0 = 75 + printed(8), y0 = 75 + printed(8), y1 = 75 + printed(98);
    // The exact list also fixes the order of the calls, and that embedded instances get no
    // mode=full call.
    EXPECT_EQ(r.with("NPP_Print"),
              (std::vector<std::string>{
                  "NPP_Print mode=embed x=" + std::to_string(x0) + " y=" + std::to_string(y0) +
                      " size=" + std::to_string(printed(120)) + "x" + std::to_string(printed(90)),
                  "NPP_Print mode=embed x=" + std::to_string(x0) + " y=" + std::to_string(y1) +
                      " size=" + std::to_string(printed(60)) + "x" + std::to_string(printed(40))}));
    Picture sheet;
    ASSERT_TRUE(readPng(dir_ / "sheet.png", &sheet));
    ASSERT_EQ(sheet.width, 1240);
    ASSERT_EQ(sheet.height, 1754);
    EXPECT_EQ(sheet.countOther(x0, y0, printed(120), printed(90), kFake), 0);
    EXPECT_EQ(sheet.countOther(x0, y1, printed(60), printed(40), kFake), 0);
    EXPECT_EQ(sheet.countOther(0, 0, 1240, 75, kWhite), 0);
    // Right of the wider object, from column 88 + 188 = 276 on, the sheet stays white over its
    // full height.
    EXPECT_EQ(sheet.countOther(x0 + printed(120), 0, 1240 - x0 - printed(120), 1754, kWhite), 0);
    EXPECT_EQ(sheet.countOther(0, y1 + printed(40), 1240, 1754 - y1 - printed(40), kWhite), 0);
}

TEST_F(KezhostWindow, FullPageIsOfferedWholeThenPrintedOverThePrintableArea) {
    Outcome r =
        run({"--dpi", "150", "--print", (dir_ / "full.png").string(), file("a.fake", "abc").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The order matters: the whole page is offered first, then comes the call with a rectangle.
    // Its size is the sheet less both margins: 1240 - 150 = 1090 and 1754 - 150 = 1604.
    EXPECT_EQ(
        r.with("NPP_Print"),
        (std::vector<std::string>{"NPP_Print mode=full", "NPP_Print mode=embed x=75 y=75 size=1090x1604"}));
    Picture sheet;
    ASSERT_TRUE(readPng(dir_ / "full.png", &sheet));
    EXPECT_EQ(sheet.countOther(75, 75, 1090, 1604, kFake), 0);
    EXPECT_EQ(sheet.countOther(0, 0, 75, 1754, kWhite), 0);
}

TEST_F(KezhostWindow, PrintedPdfShowsWhatThePrintedPngShows) {
    if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdftoppm is not installed (scripts/packages/kezhost.txt lists poppler-utils)";
    file("one.fake", "1");
    fs::path page = file("page.html", "<p>Printed</p><embed src=one.fake width=200 height=100>");
    // Both files are printed by one run, so they show the same instance and its two calls can be
    // compared below.
    fs::path script = file("print.txt", "print " + (dir_ / "sheet.pdf").string() + "\nprint " +
                                            (dir_ / "sheet.png").string() + "\n");
    Outcome r = run({"--dpi", "150", "--script", script.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Rendering at the 150 dpi of the print makes the pels of both pictures correspond one to one.
    // With -singlefile no page number is added to the name, so the result is rendered.png.
    std::string render = "pdftoppm -r 150 -png -singlefile " + quote((dir_ / "sheet.pdf").string()) + " " +
                         quote((dir_ / "rendered").string());
    ASSERT_EQ(std::system(render.c_str()), 0);
    Picture png, pdf;
    ASSERT_TRUE(readPng(dir_ / "sheet.png", &png));
    ASSERT_TRUE(readPng(dir_ / "rendered.png", &pdf));
    // The renderer rounds the A4 page up to whole pels.
    ASSERT_GE(pdf.width, png.width);
    ASSERT_LE(pdf.width, png.width + 1);
    ASSERT_GE(pdf.height, png.height);
    ASSERT_LE(pdf.height, png.height + 1);
    // The same sheet, allowing the renderer a little rounding.
    int differ = 0;
    // The loops run over the PNG's size, which the checks above prove to be no larger than the
    // rendered one, so both reads stay inside their pictures.
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x)
            for (int shift = 0; shift < 24; shift += 8) {
                // Each colour channel is compared by itself; a difference of the packed values
                // would weigh red far more than blue.
                int a = (png.at(x, y) >> shift) & 0xFF, b = (pdf.at(x, y) >> shift) & 0xFF;
                if (std::abs(a - b) > 8) {
                    ++differ;
                    // One channel too far off is enough, and leaving the loop counts the pel only
                    // once.
                    break;
                }
            }
    // Fewer than one pel in a thousand may differ: for 1240 x 1754 that is below 2174.
    EXPECT_LT(differ, png.width * png.height / 1000);
    auto prints = r.with("NPP_Print");
    ASSERT_EQ(prints.size(), 2u);
    // The rectangle must not depend on the kind of file printed.
    EXPECT_EQ(prints[0], prints[1]);
    // The instance's rectangle is the fake's colour in the PDF too (inside a
    // border of one pel where the renderer may blend).
    int x = std::stoi(valueOf(prints[0], "x")), y = std::stoi(valueOf(prints[0], "y"));
    EXPECT_EQ(valueOf(prints[0], "size"), std::to_string(printed(200)) + "x" + std::to_string(printed(100)));
    // The rectangle is 313 x 156 pels, so 311 x 154 are left to check inside the border.
    EXPECT_EQ(pdf.countOther(x + 1, y + 1, printed(200) - 2, printed(100) - 2, kFake), 0);
}

TEST_F(KezhostWindow, PaperAndResolutionAreChecked) {
    fs::path image = file("a.fake", "abc");
    Outcome r =
        run({"--paper", "letter", "--dpi", "150", "--print", (dir_ / "letter.png").string(), image.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Picture sheet;
    ASSERT_TRUE(readPng(dir_ / "letter.png", &sheet));
    // Letter paper is 8.5 x 11 inches, which at 150 dpi makes 1275 x 1650.
    EXPECT_EQ(sheet.width, 1275);
    EXPECT_EQ(sheet.height, 1650);
    r = run({"--print", (dir_ / "out.txt").string(), image.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("written as .pdf or .png"));
    // A value that an option does not take ends with status 2, unlike the status 1 for the file
    // name above. The paper is checked even when nothing is printed, as the last run shows.
    r = run({"--dpi", "100", "--print", (dir_ / "x.png").string(), image.string()});
    EXPECT_EQ(r.status, 2);
    r = run({"--paper", "a3", image.string()});
    EXPECT_EQ(r.status, 2);
}

} // namespace
