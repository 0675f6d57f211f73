// Command 1311 through kezhost scripts: the real plug-in shows the four-page
// sample full page, the script opens the export dialog with Ctrl+A, types
// as a person would, and the written files are read back through kez.so.
#include "ExportImages.h"
#include "harness.h"

namespace {

const fs::path kSample = fs::path(KEZ_OUTPUT_DIR) / ".." / "samples" / "sample.tif";

// The script's second page, turned clockwise.
constexpr const char* kRotatedSecondPage = "wait idle\nkey ctrl++\nkey ctrl+r\nwait idle\n";

// Fixture that runs the viewer as a scripted program and keeps its own copy of the library in
// lib_, so that exported files are judged by their decoded pels.
class KezhostExport : public KezhostProgram {
protected:
    // A fatal failure here keeps the test body from running, so the tests may use lib_ without
    // checking that it loaded.
    void SetUp() override {
        KezhostProgram::SetUp();
        ASSERT_TRUE(lib_.load(KEZ_OUTPUT_DIR "/kez.so"));
    }
    // Opens kSample in an 800 x 600 window; the click positions used in the tests below hold only
    // for that size.
    Outcome script(const std::string& text) {
        fs::path path = file("script.txt", text);
        return run({"--headless", "--size", "800x600", "--script", path.string(), kSample.string()}, {},
                   std::string(KEZ_OUTPUT_DIR) + "/npkez.so");
    }
    // Ctrl+A, then the name and the options typed over what the fields
    // offer (tabbing into a field selects its text).
    static std::string exportAs(const fs::path& name, const std::string& options) {
        // Home and Shift+End select the offered name, so that the typed one replaces it. Empty
        // options need Delete, since typing nothing would leave the offered text in the field, for
        // instance the options remembered from the export before. Nothing waits ahead of Ctrl+A,
        // so callers put "wait idle" in front of the first export.
        return "key ctrl+a\nwait idle\nkey home\nkey shift+end\ntype " + name.string() +
               "\nkey tab\nwait idle\n" + (options.empty() ? "key delete\n" : "type " + options + "\n") +
               "key enter\nwait idle\n";
    }
    // The text of the visible window of that id (and window class, when
    // given) in a window list, or "(none)".
    static std::string textOfId(const fs::path& list, unsigned long id, const std::string& cls = "") {
        // The first matching line wins, and the text has to come last on it, because everything
        // after "text=" is returned.
        std::istringstream in(slurp(list));
        // The blank after the number makes the id match whole: " id=100 " does not find id=1001.
        // With a class, " class=#2 id=262 " must stand in the line as one piece.
        std::string needle = (cls.empty() ? "" : " class=" + cls) + " id=" + std::to_string(id) + " ";
        for (std::string line; std::getline(in, line);)
            if (line.find(needle) != std::string::npos && line.find("visible=1") != std::string::npos)
                return line.substr(line.find("text=") + 5);
        // Kept apart from "", which means that the window is there and its text is empty.
        return "(none)";
    }
    KezAccessor lib_;
};

TEST_F(KezhostExport, RotatedSecondPageInFourFormatsReadsBackTheSame) {
    // Pages count from zero here, so index=1 is the second page. The expected picture comes
    // straight from the library and never passes through the viewer.
    Image expected = rotatedClockwise(readImage(lib_, kSample, "index=1"));
    ASSERT_EQ(expected.width, 300);
    // Page and rotation are set once for all four exports, so each export must also leave the view
    // as it was.
    std::string text = kRotatedSecondPage;
    text += exportAs(dir_ / "PAGE.PNG", "compression=9");
    text += exportAs(dir_ / "PAGE.TIF", "");
    text += exportAs(dir_ / "PAGE.BMP", "");
    text += exportAs(dir_ / "PAGE.JPG", "quality=95");
    Outcome r = script(text);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"PAGE.PNG", "PAGE.TIF", "PAGE.BMP", "PAGE.JPG"}) {
        SCOPED_TRACE(name);
        Image back = readImage(lib_, dir_ / name);
        // The sizes are asserted before the pel loop, which indexes expected.pels with positions
        // taken from back.
        ASSERT_EQ(back.width, expected.width);
        ASSERT_EQ(back.height, expected.height);
        double sum = 0;
        int worst = 0;
        for (size_t i = 0; i < back.pels.size(); ++i)
            for (int shift : {0, 8, 16}) {
                // Each of the three low bytes is compared by itself, as a signed difference: 10
                // against 12 counts as 2. Bits above the low 24 are ignored.
                int d = std::abs(static_cast<int>((back.pels[i] >> shift) & 255) -
                                 static_cast<int>((expected.pels[i] >> shift) & 255));
                sum += d;
                worst = std::max(worst, d);
            }
        // JPEG is lossy, so only its mean difference is bounded; sum holds three differences per
        // pel, hence the factor 3.0. The other formats must match in every byte.
        if (std::string(name) == "PAGE.JPG")
            EXPECT_LE(sum / (3.0 * static_cast<double>(back.pels.size())), 3.0);
        else
            EXPECT_EQ(worst, 0);
    }
}

TEST_F(KezhostExport, CancelClearsTheRememberedOptions) {
    std::string text = kRotatedSecondPage + exportAs(dir_ / "A.PNG", "compression=5");
    // The second dialog is listed while still open and then left with Esc, which is the Cancel
    // under test; the third shows what that left behind.
    text += "key ctrl+a\nwait idle\nwindows " + (dir_ / "again.txt").string() + "\nkey esc\nwait idle\n";
    text += "key ctrl+a\nwait idle\nwindows " + (dir_ / "after.txt").string() + "\nkey esc\nwait idle\n";
    Outcome r = script(text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "A.PNG"));
    EXPECT_EQ(textOfId(dir_ / "again.txt", 4098), "compression=5") << "offered again";
    // The empty string also proves that the third dialog was open, as a missing field would give
    // "(none)".
    EXPECT_EQ(textOfId(dir_ / "after.txt", 4098), "") << "forgotten after Cancel";
    EXPECT_EQ(textOfId(dir_ / "after.txt", 262, "#2"), "<All Supported Types>");
}

TEST_F(KezhostExport, UnknownExtensionShowsString717) {
    std::string text = "wait idle\n" + exportAs(dir_ / "PAGE.XYZ", "");
    // The Enter that ends exportAs brings up the message box, so the windows are listed before
    // another Enter dismisses it.
    text += "windows " + (dir_ / "box.txt").string() + "\nkey enter\nwait idle\n";
    Outcome r = script(text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textOfId(dir_ / "box.txt", 100),
              "Couldn't determine the file format based on the specified file extension. Please use one "
              "of the supported file extensions.");
    EXPECT_FALSE(fs::exists(dir_ / "PAGE.XYZ"));
}

TEST_F(KezhostExport, ExistingFileAndNoWritesNothing) {
    // The content is plain text, so even a file emptied before the question is answered would be
    // noticed.
    fs::path target = file("OLD.BMP", "keep me");
    std::string text = "wait idle\n" + exportAs(target, "");
    text += "windows " + (dir_ / "box.txt").string() + "\nkey enter\nwait idle\n";
    Outcome r = script(text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textOfId(dir_ / "box.txt", 100), "File exists already, override?");
    EXPECT_EQ(slurp(target), "keep me") << "No is the default button";
}

TEST_F(KezhostExport, ChangingTheTypeChangesTheExtension) {
    // The type list follows the library: 0 BMP, 1 GIF, 2 TIF (TIF TIFF).
    auto list = [&](const char* name) { return "windows " + (dir_ / name).string() + "\n"; };
    // The name is typed but not confirmed. The click goes to the type list, Home selects entry 0
    // whatever was selected before, and each Down moves one entry on, so the name runs from
    // PAGE.PNG through PAGE.BMP and PAGE.GIF to PAGE.TIF.
    std::string text = "wait idle\nkey ctrl+a\nwait idle\nkey home\nkey shift+end\ntype PAGE.PNG\nwait idle\n"
                       "click 600 196\nwait idle\nkey home\nwait idle\n" +
                       list("bmp.txt") + "key down\nwait idle\n" + list("gif.txt") + "key down\nwait idle\n" +
                       list("tif.txt") + "key enter\nwait idle\nkey esc\nwait idle\nkey esc\nwait idle\n" +
                       list("closed.txt");
    Outcome r = script(text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textOfId(dir_ / "bmp.txt", 258), "PAGE.BMP");
    EXPECT_EQ(textOfId(dir_ / "gif.txt", 258), "PAGE.GIF");
    EXPECT_EQ(textOfId(dir_ / "tif.txt", 258), "PAGE.TIF");
    EXPECT_EQ(textOfId(dir_ / "tif.txt", 262, "#2"), "Tagged Image File Format");
    EXPECT_EQ(textOfId(dir_ / "closed.txt", 258), "(none)") << "the dialog has ended";
}

TEST_F(KezhostExport, DialogWithASelectedFileAndItsPreview) {
    fs::create_directories(dir_ / "pics");
    // i % 200 is the column, so columns 0 to 99 are red and 100 to 199 blue. The pels are appended
    // as C strings, which works only because none of their bytes is zero.
    std::string body;
    for (int i = 0; i < 200 * 100; ++i)
        body += i % 200 < 100 ? "\xE0\x30\x30" : "\x30\x30\xE0";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // viewer starts.
    std::ofstream(dir_ / "pics" / "halves.ppm", std::ios::binary) << "P6\n200 100\n255\n" << body;
    // The file list's first row, from the dialog's place in an 800 x 600 window.
    std::string text = "wait idle\nkey ctrl+a\nwait idle\ntype " + (dir_ / "pics").string() +
                       "\nkey enter\nwait idle\nclick 420 240\nwait idle\nwindows " +
                       (dir_ / "dialog.txt").string() + "\nscreenshot " +
                       (dir_ / "export_dialog.png").string() + "\nkey esc\nwait idle\n";
    // The window list and the screenshot are taken in the same state of the dialog, so positions
    // from the one can be looked up in the other.
    Outcome r = script(text);
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path list = dir_ / "dialog.txt";
    EXPECT_EQ(textOfId(list, 258), "halves.ppm");
    EXPECT_EQ(textOfId(list, 4103), "PPM");
    EXPECT_EQ(textOfId(list, 4105), "200");
    EXPECT_EQ(textOfId(list, 4107), "100");
    EXPECT_EQ(textOfId(list, 4109), "24");
    EXPECT_EQ(textOfId(list, 4111), "1");
    Picture shown;
    ASSERT_TRUE(readPng(dir_ / "export_dialog.png", &shown));
    ASSERT_EQ(shown.width, 800);
    // The thumbnail in the preview box (the value set 4112, wherever the
    // dialog's font puts it): the red half left, the blue right.
    std::istringstream in(slurp(list));
    // If no line has the id, cx stays 0 and the assertion below stops the test before a pel is
    // looked up.
    long x = -1, y = -1, cx = 0, cy = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(" id=4112 ") != std::string::npos)
            std::sscanf(line.substr(line.find(" x=")).c_str(), " x=%ld y=%ld cx=%ld cy=%ld", &x, &y, &cx,
                        &cy);
    ASSERT_GT(cx, 16) << "the value set is listed";
    // Samples lie an eighth of the box to either side of its middle, clear of the seam between the
    // colours: with cx = 80, 10 pels left and 10 right.
    EXPECT_EQ(shown.at(static_cast<int>(x + cx / 2 - cx / 8), static_cast<int>(y + cy / 2)), 0xE03030u);
    EXPECT_EQ(shown.at(static_cast<int>(x + cx / 2 + cx / 8), static_cast<int>(y + cy / 2)), 0x3030E0u);
}

} // namespace

namespace {

// RGBA rows, top first, as libpng's simplified API reads and writes them.
std::vector<unsigned char> readRgba(const fs::path& path, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // Set only after the header has been read, which fills in the file's own format;
    // PNG_IMAGE_SIZE then depends on this choice. On failure width and height stay untouched, so
    // callers preset them.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return rgba;
}

TEST_F(KezhostExport, APageWithAlphaIsWrittenWithItsOwnPixels) {
    // What the screen shows is composed over a background; the export must
    // write the page's pixels, transparency included, as they are.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 40;
    image.height = 30;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(40 * 30 * 4);
    // Every byte varies, alpha too: the first pel has alpha 111 and the second 3. A row is 160
    // bytes, and i / 160 adds a shift of 11 for each row.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<unsigned char>((i * 37 + i / 160 * 11) % 256);
    fs::path source = dir_ / "alpha.png";
    ASSERT_TRUE(png_image_write_to_file(&image, source.c_str(), 0, rgba.data(), 0, nullptr));
    // The script helper would open kSample, so this test calls run itself with its own picture.
    fs::path path = file("script.txt", "wait idle\n" + exportAs(dir_ / "OUT.PNG", ""));
    Outcome r = run({"--headless", "--size", "400x300", "--script", path.string(), source.string()}, {},
                    std::string(KEZ_OUTPUT_DIR) + "/npkez.so");
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    std::vector<unsigned char> back = readRgba(dir_ / "OUT.PNG", &w, &h);
    ASSERT_EQ(w, 40);
    ASSERT_EQ(h, 30);
    EXPECT_EQ(back, rgba);
}

} // namespace
