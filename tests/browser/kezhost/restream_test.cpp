// A second stream to an instance that already shows a file (the script's
// restream action): the calls a browser makes for it, and the real plug-in
// re-opening its document while its paint and background threads still work
// on the old pages.
#include "harness.h"
#include "tools/SamplePictures.h"

namespace {

const fs::path kSamples = fs::path(KEZ_OUTPUT_DIR) / ".." / "samples";

std::string bytes(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251 + static_cast<std::size_t>(seed)) & 0xFF);
    return s;
}

} // namespace

TEST_F(KezhostProgram, RestreamSendsASecondStreamToTheSameInstance) {
    fs::path first = file("first.fake", bytes(1500, 1));
    fs::path second = file("second.fake", bytes(700, 2));
    fs::path script =
        file("restream.txt", "wait idle\nrestream 0 " + second.string() + "\nwait idle\nquit\n");
    Outcome r = run({"--chunk", "1000", "--script", script.string(), first.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.names(),
              (std::vector<std::string>{"NP_GetEntryPoints", "NP_Initialize", "NPP_New", "NPP_SetWindow",
                                        "NPP_NewStream", "NPP_Write", "NPP_Write", "NPP_StreamAsFile",
                                        "NPP_DestroyStream", "NPP_NewStream", "NPP_Write", "NPP_StreamAsFile",
                                        "NPP_DestroyStream", "NPP_Destroy", "NP_Shutdown"}));
    // One instance for both streams; the second names the new file.
    EXPECT_EQ(r.with("NPP_New ").size(), 1u);
    auto streams = r.with("NPP_NewStream");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_THAT(streams[1], HasSubstr("type=image/x-fake end=700 url=file://" + second.string()));
    auto files = r.with("NPP_StreamAsFile");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_THAT(files[1], HasSubstr("size=700"));
    EXPECT_THAT(files[1], HasSubstr("written=700"));
    EXPECT_EQ(r.with("NPP_DestroyStream"),
              (std::vector<std::string>{"NPP_DestroyStream reason=0", "NPP_DestroyStream reason=0"}));
}

TEST_F(KezhostProgram, RestreamBreaksOffAnOpenStreamFirst) {
    fs::path first = file("first.fake", bytes(1000, 1));
    fs::path second = file("second.fake", bytes(300, 2));
    fs::path script = file("restream.txt", "feed 400\nrestream 0 " + second.string() + "\nfeed all\nquit\n");
    Outcome r = run({"--hold", "--chunk", "200", "--script", script.string(), first.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first stream ends without a file, the second arrives whole.
    EXPECT_EQ(r.with("NPP_DestroyStream"),
              (std::vector<std::string>{"NPP_DestroyStream reason=2", "NPP_DestroyStream reason=0"}));
    auto files = r.with("NPP_StreamAsFile");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(files[0], HasSubstr("size=300"));
}

TEST_F(KezhostProgram, RestreamToAMissingInstanceOrFileFails) {
    fs::path first = file("first.fake", bytes(100, 1));
    const std::pair<std::string, std::string> cases[] = {
        {"restream 3 " + first.string(), "line 1: restream: there is no instance 3"},
        {"restream 0 " + (dir_ / "absent.fake").string(), "line 1: restream: cannot read the file"},
    };
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(line);
        fs::path script = file("bad.txt", line + "\n");
        Outcome r = run({"--script", script.string(), first.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(message));
        EXPECT_EQ(r.with("NPP_NewStream").size(), 1u);
    }
}

// The real plug-in with four pages rendered ahead: the script pages and
// zooms through the four-page sample and sends new streams without waiting,
// so that the document is re-opened while the paint and background threads
// are busy. The sanitizer builds turn a use of freed pages into a failed
// exit status; the last stream's picture must be what is shown at the end.
class KezhostRestream : public KezhostProgram {};

TEST_F(KezhostRestream, SecondStreamsWhilePagingShowTheLastFile) {
    fs::path dir = dir_ / "plugin";
    fs::create_directories(dir);
    fs::copy_file(fs::path(KEZ_OUTPUT_DIR) / "npkez.so", dir / "npkez.so");
    fs::copy_file(fs::path(KEZ_OUTPUT_DIR) / "kez.so", dir / "kez.so");
    std::ofstream(dir / "npkez.cfg") << "scaler=bilinear\nprogressive_render_pages=4\n";
    const std::string tif = (kSamples / "sample.tif").string();
    const std::string bmp = (kSamples / "sample.bmp").string();
    // Zoomed in, so that each render takes a while.
    std::string actions = "wait idle\nkey +\nkey +\nkey +\n";
    // The short waits let the paint job start before the next stream comes,
    // with a different pause each round.
    for (int round = 0; round < 30; ++round) {
        actions += "key ctrl++\nwait " + std::to_string(round % 4) + "\nkey ctrl++\nwait " +
                   std::to_string(round % 5) + "\n";
        actions += "restream 0 " + std::string(round % 3 ? tif : bmp) + "\n";
        actions += "key ctrl++\n";
    }
    fs::path shot = dir_ / "last.png";
    // The last round left the viewer on the second page of the TIFF; the
    // one-page bitmap must still be shown, from its first page.
    actions += "restream 0 " + bmp + "\nkey ctrl+1\nwait idle\nscreenshot " + shot.string() + "\nquit\n";
    fs::path script = file("restream.txt", actions);
    Outcome r = run({"--size", "500x400", "--script", script.string(), tif}, {}, (dir / "npkez.so").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    EXPECT_EQ(r.with("NPP_NewStream").size(), 0u); // no fake-plug-in log with the real one

    // The bitmap is shown at its size somewhere in the window, whole.
    Picture s;
    ASSERT_TRUE(readPng(shot, &s));
    const int w = samples::kBmp.width, h = samples::kBmp.height;
    bool found = false;
    for (int y = 0; y + h <= s.height && !found; ++y)
        for (int x = 0; x + w <= s.width && !found; ++x) {
            if (s.at(x, y) != samples::bmpPixel(0, 0) ||
                s.at(x + w - 1, y + h - 1) != samples::bmpPixel(w - 1, h - 1))
                continue;
            int wrong = 0;
            for (int j = 0; j < h && !wrong; ++j)
                for (int i = 0; i < w && !wrong; ++i)
                    wrong += s.at(x + i, y + j) != samples::bmpPixel(i, j);
            found = wrong == 0;
        }
    EXPECT_TRUE(found) << "the last stream's bitmap is not shown at its size";
}
