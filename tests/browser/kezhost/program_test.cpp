// kezhost as a whole, driven against a fake plug-in that records every call
// the browser makes: the order of the calls, what they carry, and what the
// browser tells a person when something cannot be shown.
#include "harness.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Filler whose content depends on the offset. i * 7 alone would repeat every 256 bytes; adding i /
// 251 shifts later stretches, so byte 0 is 0 but byte 256 is 1. A chunk that is lost, doubled or
// misplaced therefore changes the hash of the whole.
std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Fixes the exact order of calls for one file shown full page. 3500 bytes in chunks of 1000 make
// three full writes and one of 500. The later tests check only where they depart from this
// sequence.
TEST_F(KezhostProgram, FullPageRunsTheWholeLifeOfAnInstance) {
    fs::path image = file("picture.fake", bytes(3500));
    Outcome r = run({"--chunk", "1000", image.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.names(), (std::vector<std::string>{"NP_GetEntryPoints", "NP_Initialize", "NPP_New",
                                                   "NPP_SetWindow", "NPP_NewStream", "NPP_Write", "NPP_Write",
                                                   "NPP_Write", "NPP_Write", "NPP_StreamAsFile",
                                                   "NPP_DestroyStream", "NPP_Destroy", "NP_Shutdown"}));
    // A browser of interface 0.12 with the whole table and its allocator.
    EXPECT_THAT(r.calls[1], HasSubstr("version=0.12"));
    EXPECT_THAT(r.calls[1], HasSubstr("memalloc=yes"));
    // Mode 2 is the full-page mode of the plug-in interface; there is no markup, so no attributes
    // are passed. Embedded objects get mode 1.
    EXPECT_EQ(r.calls[2], "NPP_New type=image/x-fake mode=2 argc=0");
    EXPECT_THAT(r.with("NPP_NewStream")[0], HasSubstr("end=3500 url=file://" + image.string()));
    EXPECT_EQ(r.with("NPP_Write"),
              (std::vector<std::string>{"NPP_Write offset=0 len=1000", "NPP_Write offset=1000 len=1000",
                                        "NPP_Write offset=2000 len=1000", "NPP_Write offset=3000 len=500"}));
    // The file handed over is a copy in the cache holding what was written.
    std::string asFile = r.with("NPP_StreamAsFile")[0];
    EXPECT_THAT(asFile, HasSubstr("path=" + (dir_ / "cache").string() + "/"));
    EXPECT_THAT(asFile, Not(HasSubstr("path=" + image.string())));
    EXPECT_THAT(asFile, HasSubstr("size=3500"));
    // The space in " hash=" keeps the search from stopping at "written_hash=". Six characters are
    // skipped for the label and the 16 of the hash are taken.
    std::string hash = asFile.substr(asFile.find(" hash=") + 6, 16);
    // Equal hashes show that the cached file holds the same bytes as the writes, not just the same
    // number.
    EXPECT_THAT(asFile, HasSubstr("written=3500 written_hash=" + hash));
    EXPECT_EQ(r.with("NPP_DestroyStream")[0], "NPP_DestroyStream reason=0");
    // The space after the name matters: without it NPP_DestroyStream would be picked up too. The
    // same goes for "NPP_New " and NPP_NewStream.
    EXPECT_EQ(r.with("NPP_Destroy ")[0], "NPP_Destroy record=yes");
    EXPECT_THAT(r.err, Not(HasSubstr("memory blocks")));
}

TEST_F(KezhostProgram, AFileNoTypeCoversIsRefusedClearly) {
    fs::path text = file("notes.txt", "hello");
    Outcome r = run({text.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("no plug-in handles the file " + text.string()));
    // The refusal comes before any instance is made. Status 1 stands for a failure while running,
    // as opposed to 2 for a bad command line.
    EXPECT_TRUE(r.with("NPP_New ").empty());
    // A file without any extension is refused the same way.
    r = run({file("README", "x").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("no plug-in handles the file"));
}

TEST_F(KezhostProgram, AMissingFileOrPluginSaysSo) {
    Outcome r = run({(dir_ / "absent.fake").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot read the file"));

    // This file exists, so only the plug-in can be at fault. The command is put together here to
    // set KEZHOST_PLUGIN_PATH for this one process; the quoting keeps paths with spaces whole.
    fs::path image = file("picture.fake", "abc");
    int raw =
        std::system(("KEZHOST_PLUGIN_PATH=/nonexistent " + quote(std::string(KEZ_OUTPUT_DIR) + "/kezhost") +
                     " " + quote(image.string()) + " 2>" + quote((dir_ / "err").string()))
                        .c_str());
    // std::system returns a wait status, from which the exit code has to be extracted.
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    // The variable names a directory; the file name npkez.so is added by kezhost.
    EXPECT_THAT(slurp(dir_ / "err"), HasSubstr("cannot load the plug-in /nonexistent/npkez.so"));
}

// With no bytes there is nothing to write, but the plug-in must still get its file and the end of
// the stream, or it would wait for data that never comes.
TEST_F(KezhostProgram, EmptyFileStillEndsItsStream) {
    Outcome r = run({file("empty.fake", "").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.with("NPP_Write").empty());
    ASSERT_EQ(r.with("NPP_StreamAsFile").size(), 1u);
    EXPECT_THAT(r.with("NPP_StreamAsFile")[0], HasSubstr("size=0"));
    EXPECT_THAT(r.with("NPP_NewStream")[0], HasSubstr("end=0"));
}

TEST_F(KezhostProgram, WebPageMakesOneEmbeddedInstancePerObject) {
    file("one.fake", bytes(100));
    file("two.fak", bytes(200));
    fs::path page =
        file("page.html", "<html><body>"
                          "<embed src=\"one.fake\" type=\"IMAGE/X-FAKE\" width=\"120\" height=\"90\"><br>"
                          "<object data=\"two.fak\" width=\"60\" height=\"40\"></object><p>Two pictures</p>"
                          "<embed src=\"song.mp3\" type=\"audio/mpeg\" width=10 height=10>"
                          "<embed src=\"gone.fake\" width=30 height=30>"
                          "</body></html>");
    Outcome r = run({"--verbose", page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> created = r.with("NPP_New ");
    // Four objects, three instances: the mp3 has no plug-in and is only reported, while gone.fake
    // has a known extension and gets its instance before its download fails. Neither changes the
    // exit status.
    ASSERT_EQ(created.size(), 3u);
    // The type attribute is matched ignoring case and handed over as the
    // plug-in registered it; without one the extension decides.
    EXPECT_EQ(created[0], "NPP_New type=image/x-fake mode=1 argc=4 src=one.fake type=IMAGE/X-FAKE width=120 "
                          "height=90");
    // The attributes go over as the page has them. The type found through the extension "fak" is
    // not added to them, so argc stays 3.
    EXPECT_EQ(created[1], "NPP_New type=image/x-fake mode=1 argc=3 data=two.fak width=60 height=40");
    EXPECT_THAT(r.err, HasSubstr("no plug-in handles " + (dir_ / "song.mp3").string()));
    // Every instance gets a window of its own size.
    EXPECT_THAT(r.with("NPP_SetWindow"), ::testing::Contains(HasSubstr("size=120x90")));
    EXPECT_THAT(r.with("NPP_SetWindow"), ::testing::Contains(HasSubstr("size=60x40")));
    // The missing file fails its download: no file name, a network error.
    EXPECT_THAT(r.with("NPP_StreamAsFile"), ::testing::Contains("NPP_StreamAsFile path=(null)"));
    EXPECT_THAT(r.with("NPP_DestroyStream"), ::testing::Contains("NPP_DestroyStream reason=1"));
    EXPECT_THAT(r.with("NPP_StreamAsFile"), ::testing::Contains(HasSubstr("size=100")));
    EXPECT_THAT(r.with("NPP_StreamAsFile"), ::testing::Contains(HasSubstr("size=200")));
    // The instance whose download failed is destroyed like the others.
    EXPECT_EQ(r.with("NPP_Destroy ").size(), 3u);
    // The layout it tells: the objects one below the other (a line break
    // between them), inside the page's margin.
    EXPECT_THAT(r.out,
                HasSubstr("object 0: image/x-fake " + (dir_ / "one.fake").string() + " at 8,8 size 120x90"));
    // 98 is the margin of 8 plus the first object's height of 90; the line break adds no gap of
    // its own.
    EXPECT_THAT(r.out,
                HasSubstr("object 1: image/x-fake " + (dir_ / "two.fak").string() + " at 8,98 size 60x40"));
}

// Even when NPP_New fails, NPP_Destroy follows, but no window and no stream are given to the
// instance. A refusal is reported on the error output and leaves the exit status at 0.
TEST_F(KezhostProgram, RefusedInstanceIsDestroyedAndItsRecordFreed) {
    Outcome r = run({file("bad.refused", "xyz").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("the plug-in refused"));
    EXPECT_EQ(r.with("NPP_Destroy "), (std::vector<std::string>{"NPP_Destroy record=yes"}));
    EXPECT_TRUE(r.with("NPP_SetWindow").empty());
    EXPECT_TRUE(r.with("NPP_NewStream").empty());
    EXPECT_THAT(r.err, Not(HasSubstr("memory blocks")));
}

// The counterpart to the tests that expect no "memory blocks" message: it proves that a kept block
// does produce that text and turns the exit status to 1.
TEST_F(KezhostProgram, BlocksThePluginKeepsAreReported) {
    Outcome r = run({file("a.fake", "abc").string()}, {"KEZFAKE_LEAK=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("the plug-in left 1 memory blocks allocated"));
}

TEST_F(KezhostProgram, RefusedStartStillShutsThePluginDown) {
    Outcome r = run({file("a.fake", "abc").string()}, {"KEZFAKE_INIT_ERROR=8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("NP_Initialize error 8"));
    // The full list of calls: after the failed start no instance is attempted, and the shutdown
    // comes all the same.
    EXPECT_EQ(r.names(), (std::vector<std::string>{"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown"}));
}

// The remainder of a chunk is not joined with the next one: 1000 goes as 600 and 400, then the
// last 500 as one piece.
TEST_F(KezhostProgram, WritesNoMoreThanThePluginIsReadyFor) {
    Outcome r = run({"--chunk", "1000", file("a.fake", bytes(1500)).string()}, {"KEZFAKE_READY=600"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Chunks of 1000 arrive; each goes over in pieces of at most 600.
    EXPECT_EQ(r.with("NPP_Write"),
              (std::vector<std::string>{"NPP_Write offset=0 len=600", "NPP_Write offset=600 len=400",
                                        "NPP_Write offset=1000 len=500"}));
}

// Each feed is cut into chunks afresh. "feed 250" gives 200 and 50, "feed 100" goes whole at
// offset 250, and "feed all" sends the remaining 650 as three times 200 and 50. "feed 0" writes
// nothing. The line after quit comes when the stream is already complete and does no harm to the
// exit status.
TEST_F(KezhostProgram, HeldStreamsMoveOnlyWhenTheScriptFeedsThem) {
    fs::path script = file("feed.txt", "feed 0\nfeed 250\nfeed 100\nfeed all\nquit\nfeed 5\n");
    Outcome r =
        run({"--hold", "--chunk", "200", "--script", script.string(), file("a.fake", bytes(1000)).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.with("NPP_Write"),
              (std::vector<std::string>{"NPP_Write offset=0 len=200", "NPP_Write offset=200 len=50",
                                        "NPP_Write offset=250 len=100", "NPP_Write offset=350 len=200",
                                        "NPP_Write offset=550 len=200", "NPP_Write offset=750 len=200",
                                        "NPP_Write offset=950 len=50"}));
    EXPECT_EQ(r.with("NPP_StreamAsFile").size(), 1u);
}

TEST_F(KezhostProgram, AHeldStreamLeftUnfinishedIsBrokenOffAtTheEnd) {
    fs::path script = file("feed.txt", "feed 100\n");
    Outcome r = run({"--hold", "--script", script.string(), file("a.fake", bytes(1000)).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.with("NPP_StreamAsFile").empty());
    // Reason 2 is a break by the user, not the network error 1 of a failed download. No file is
    // handed over, because only 100 of the 1000 bytes arrived.
    EXPECT_EQ(r.with("NPP_DestroyStream"), (std::vector<std::string>{"NPP_DestroyStream reason=2"}));
    // The stream ends before the instance goes.
    auto names = r.names();
    // names() holds bare names and std::find compares them whole, so "NPP_Destroy" does not match
    // NPP_DestroyStream here.
    EXPECT_LT(std::find(names.begin(), names.end(), "NPP_DestroyStream"),
              std::find(names.begin(), names.end(), "NPP_Destroy"));
}

TEST_F(KezhostProgram, ThrottledStreamTakesItsTime) {
    // 6000 bytes at 20000 bytes per second cannot end in under 0.3 s,
    // however fast or slow the machine is.
    auto start = std::chrono::steady_clock::now();
    // 6000 bytes in chunks of 500 make the 12 writes checked below. The time includes starting the
    // program, so only a lower bound is tested.
    Outcome r = run({"--rate", "20000", "--chunk", "500", file("a.fake", bytes(6000)).string()});
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    // Slightly under 0.3 to leave room for rounding in the timers.
    EXPECT_GE(seconds, 0.29);
    EXPECT_EQ(r.with("NPP_Write").size(), 12u);
}

TEST_F(KezhostProgram, BadOptionsAndScriptsAreRefusedBeforeLoading) {
    // No a.fake is created in this test: the command line and the script are checked before the
    // file is looked at, so its absence must not show up as status 1.
    Outcome r = run({"--size", "huge", "a.fake"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--size needs WxH"));
    r = run({"--script", file("bad.txt", "key ctrl+r\nfly away\n").string(), "a.fake"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("line 2: unknown action \"fly\""));
    // Not even NP_GetEntryPoints was called. r holds the latest run only, so this must stand
    // before the next one.
    EXPECT_TRUE(r.calls.empty());
    r = run({"--chunk", "0", "a.fake"});
    EXPECT_EQ(r.status, 2);
    r = run({"--bogus"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(KezhostProgram, ListsThePluginsTypes) {
    Outcome r = run({"--list-types"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Fake Plugin 1.0.0.0"));
    EXPECT_THAT(r.out, HasSubstr("image/x-fake-refused"));
    // Both extensions belong to one type, which is why two.fak in the web page test needs no type
    // attribute.
    EXPECT_THAT(r.out, HasSubstr("fake,fak"));
    EXPECT_TRUE(r.with("NP_Initialize").empty()); // the registry does not start the plug-in
}

// Both limits take effect here. The width of 99999 is cut to 8192 pixels; the height of 4000% is
// cut to ten times the window's 600, giving 6000, which is still below the pixel limit.
TEST_F(KezhostProgram, HostilePagesAreCutDownToSize) {
    file("one.fake", "1");
    std::string many;
    for (int i = 0; i < 70; ++i)
        many += "<embed src=one.fake width=99999 height=4000%>";
    Outcome r = run({"--verbose", file("many.html", many).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("the page has 70 embedded objects; only the first 64 are shown"));
    // Objects beyond the limit get no instance, but the page as a whole is still shown and the
    // exit status stays 0.
    EXPECT_EQ(r.with("NPP_New ").size(), 64u);
    // No side beyond 8192 pixels, and no share beyond ten times the window,
    // whatever the page asks for.
    EXPECT_THAT(r.with("NPP_SetWindow"), ::testing::Each(HasSubstr("size=8192x6000")));
}

TEST_F(KezhostProgram, DeeplyNestedMarkupIsReadWithoutTrouble) {
    file("one.fake", "1");
    // Opens two elements per level and closes none, so the embed sits at the very bottom: under
    // 100 open elements for depth 50, under 40000 for depth 20000.
    auto nested = [](int depth) {
        std::string html;
        for (int i = 0; i < depth; ++i)
            html += "<div><b>";
        return html + "<embed src=one.fake width=10 height=10>";
    };
    Outcome r = run({file("deep.html", nested(50)).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.with("NPP_New ").size(), 1u);
    // Far deeper than the parser goes: what lies below its limit is dropped,
    // the rest of the page still shows.
    r = run({file("deeper.html", nested(20000)).string()});
    // Only the exit status is checked, since the embed itself lies below the parser's limit.
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace

TEST_F(KezhostProgram, LinksPlantedInTheCacheAreNeverWrittenThrough) {
    // Someone who can write the fixed cache folder plants links at the names
    // the copies get; the copy goes to a name of its own instead.
    fs::create_directories(dir_ / "cache");
    fs::path victim = file("victim.txt", "not to be touched");
    for (int serial = 1; serial <= 20; ++serial)
        fs::create_symlink(victim, dir_ / "cache" / (std::to_string(serial) + "-picture.fake"));
    Outcome r = run({file("picture.fake", bytes(700)).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(victim), "not to be touched");
    std::string asFile = r.with("NPP_StreamAsFile")[0];
    EXPECT_THAT(asFile, HasSubstr("size=700"));
    const std::string path = asFile.substr(asFile.find("path=") + 5,
                                           asFile.find(' ', asFile.find("path=")) - asFile.find("path=") - 5);
    EXPECT_FALSE(fs::is_symlink(path)) << path;
}

TEST_F(KezhostProgram, CacheFoldersOfKilledRunsAreRemovedAtStart) {
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    auto folder = [&](const std::string& name, bool withLock) {
        fs::create_directories(tmp / name);
        std::ofstream(tmp / name / "1-copy.png") << "a copy of a stream";
        if (withLock)
            std::ofstream(tmp / name / ".owner");
        return tmp / name;
    };
    folder("kezhost-cache-killed", true);
    const fs::path running = folder("kezhost-cache-running", true);
    const fs::path oldOne = folder("kezhost-cache-oldbuild", false);
    folder("kezhost-cache-starting", false);
    folder("other-folder", true);
    // An older kezhost without the lock, killed two hours ago.
    fs::last_write_time(oldOne, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // A kezhost that is still running holds its folder's lock.
    int held = ::open((running / ".owner").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    Outcome r = run({file("picture.fake", "abc").string()}, {"TMPDIR=" + tmp.string(), "KEZHOST_CACHE="});
    ::close(held);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"kezhost-cache-running", "kezhost-cache-starting", "other-folder"}));
}
