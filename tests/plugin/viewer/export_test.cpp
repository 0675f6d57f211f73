// Command 1311 end to end in one process: the viewer on a window thread with
// the real module's templates and strings, the real image library, and the
// export dialog driven from the test thread through the automation calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "ExportImages.h"
#include "ctl_test_util.h"
#include "document/KezDocument.h"
#include "imagelib/KezAccessor.h"
#include "render/kezmem.h"
#include "resources/ViewerResourceIds.h"
#include "viewer/KezBitmapViewer.h"
#include "viewer/KezSaveFileDialog.h"

using namespace ctltest;
namespace fs = std::filesystem;

namespace {

// Operates the viewer and its export dialog through messages, clicks and keys, then checks dialog
// fields, status texts and the files written, which are read back through the image library. The
// fixture creates and destroys the viewer on the window thread of ui_, while the test thread posts
// commands and waits for idle before it looks at a window. Most tests run openViewer, openDialog,
// then accept or press, in that order. A derived fixture shows the save dialog without any viewer,
// and a few tests call its static helpers for sizes, names and palettes directly.
const fs::path kSample = fs::path(KEZ_OUTPUT_DIR) / ".." / "samples" / "sample.tif";

// The static local loads the module once for the whole process and the handle is shared from then
// on. A failed load leaves 0, which is kept too, so SetUp's assertion then fails for each test.
HMODULE pluginModule() {
    static HMODULE module = [] {
        HMODULE h = 0;
        char fail[260];
        DosLoadModule(fail, sizeof fail, KEZ_OUTPUT_DIR "/npkez.so", &h);
        return h;
    }();
    return module;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Netpbm files of the depths the preview shows.
std::string pbm(int w, int h) { // all black
    // Rows are filled up to whole bytes: a width of 40 takes (40 + 7) / 8 = 5 bytes, so 10 rows
    // make 50. A set bit is black in this format.
    return "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
           std::string(static_cast<size_t>((w + 7) / 8) * h, '\xFF');
}
std::string pgm(int w, int h) {
    // One byte per pixel and no row padding; 0x80 is a middle grey.
    return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
           std::string(static_cast<size_t>(w) * h, '\x80');
}
std::string ppm(int w, int h, bool sixteenBits = false) {
    std::string body;
    // A maximum of 65535 makes each sample two bytes, high byte first, so the six bytes are the
    // samples 0x1234, 0x5678 and 0x9ABC. With 255 a pixel has three bytes.
    for (int i = 0; i < w * h; ++i)
        body += sixteenBits ? std::string("\x12\x34\x56\x78\x9A\xBC", 6) : std::string("\x20\x80\xE0", 3);
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + (sixteenBits ? "\n65535\n" : "\n255\n") +
           body;
}

// Holds the window thread, the image library, one document and one viewer for a test, plus a
// directory of its own for the files. The viewer exists only after openViewer; tests of the
// library or of the dialog alone leave it empty.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        PltSelectDisplay(PLT_DISPLAY_HEADLESS);
        PltSetDesktopSize(1000, 760);
        ASSERT_NE(pluginModule(), 0u);
        ASSERT_TRUE(fs::exists(kSample));
        // The process id keeps test programs running side by side out of each other's files.
        // Whatever an earlier process with the same id left behind is removed first, since some
        // tests count the directory's entries.
        dir_ = fs::temp_directory_path() / ("kez_export_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (viewer_) {
            // Windows are destroyed on the thread that made them. The viewer lets go of its parent
            // window before that is destroyed, and it is deleted before the document because it
            // holds a plain pointer to it. The block is skipped when no viewer was opened or the
            // test has already taken it down.
            ui_.call([this] {
                viewer_->setWindow(0, false);
                WinDestroyWindow(parent_);
                viewer_.reset();
                document_.reset();
            });
        }
        idle();
        fs::remove_all(dir_);
    }
    // The viewer in full-page style showing the four-page sample.
    void openViewer(const char* lang = nullptr) {
        // The language has to be set before the viewer is constructed. Without a language the
        // variable is removed, so that German chosen by one test does not reach the next.
        if (lang)
            setenv("LANG", lang, 1);
        else
            unsetenv("LANG");
        ui_.call([this] {
            ASSERT_TRUE(accessor_.load(KEZ_OUTPUT_DIR "/kez.so"));
            document_ = std::make_unique<KezDocument>(accessor_);
            // The viewer gets the document's raw pointer, and the document in turn works through
            // accessor_, so the three are created in this order and released in the reverse one.
            viewer_ = std::make_unique<KezBitmapViewer>(pluginModule(), document_.get(), nullptr);
            WinRegisterClass(ui_.hab(), "ExportTestParent", WinDefWindowProc, 0, 0);
            parent_ = WinCreateWindow(HWND_DESKTOP, "ExportTestParent", "", WS_VISIBLE, 0, 260, 500, 500, 0,
                                      HWND_TOP, 1, nullptr, nullptr);
            viewer_->setWindow(parent_, true);
            WinSetWindowPos(viewer_->frame(), 0, 0, 0, 500, 500, SWP_SIZE | SWP_MOVE);
            document_->open(kSample.c_str(), "TIF");
        });
        idle();
        viewer_->waitForPaint();
        ASSERT_EQ(document_->pageCount(), 4);
    }
    void command(USHORT id) {
        WinPostMsg(viewer_->client(), WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        // The first idle lets the posted command run, waitForPaint waits for the page it asks for,
        // and the second idle lets the messages that are left drain before a test reads the state.
        idle();
        viewer_->waitForPaint();
        idle();
    }
    // Starts command 1311 and returns the dialog once it shows.
    HWND openDialog(PCSZ title = "Export page as...") {
        // The command is posted, not sent: the dialog is modal, and a sent message would hold the
        // test thread until the dialog ended, with nobody left to operate it.
        WinPostMsg(viewer_->client(), WM_COMMAND, MPFROMSHORT(CMD_EXPORT_PAGE),
                   MPFROM2SHORT(CMDSRC_MENU, FALSE));
        HWND dlg = 0;
        // The window can be found before it is shown, so visibility is awaited too. When no dialog
        // turns up the handle stays 0, which the tests assert on.
        eventually([&] {
            dlg = PltFindWindow(0, WC_FRAME, title, PLT_ANY_ID);
            return dlg && info(dlg).fVisible;
        });
        idle();
        return dlg;
    }
    static void press(HWND dlg, USHORT id) {
        // Posted for the same reason as the export command: OK may lead to a message box that the
        // test thread has to answer.
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        idle();
    }
    // Enters a directory as a person typing its name and pressing OK.
    void enter(HWND dlg, const fs::path& directory) {
        // A directory in the name field makes OK change the folder and keeps the dialog open, so
        // the same handle serves afterwards.
        WinSetDlgItemText(dlg, DID_FILENAME_ED, directory.c_str());
        press(dlg, DID_OK);
    }
    // Fills name and options and confirms.
    void accept(HWND dlg, const fs::path& file, PCSZ options) {
        // The plain dialog has no options field. There this call finds no control, and only the
        // file name has an effect.
        WinSetDlgItemText(dlg, KezSaveFileDialog::ID_OPTIONS, options);
        WinSetDlgItemText(dlg, DID_FILENAME_ED, file.c_str());
        press(dlg, DID_OK);
    }
    // The message box whose text is text; 0 when none shows.
    static HWND messageBox(PCSZ text) {
        HWND line = 0;
        // The box is found through its text line, whose parent window is the box itself. Searching
        // by text also proves that the right message is showing.
        eventually([&] { return (line = PltFindWindow(0, WC_STATIC, text, 100)) != 0; });
        return line ? WinQueryWindow(line, QW_PARENT) : 0;
    }
    static std::string field(HWND dlg, USHORT id) { return textOf(WinWindowFromID(dlg, id)); }
    static std::vector<std::string> items(HWND dlg, USHORT id) {
        std::vector<std::string> out;
        HWND list = WinWindowFromID(dlg, id);
        // The count and the texts come from the control itself, so the result has the order the
        // user sees. The same messages serve list boxes and the type list.
        LONG n = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < n; ++i) {
            char text[260] = "";
            WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
            out.push_back(text);
        }
        return out;
    }
    static void selectItem(HWND dlg, USHORT id, const std::string& text) {
        // The item is looked up by its text, so tests do not depend on the order of types or
        // files. The distance from the beginning is the index the control expects, counted from 0.
        auto all = items(dlg, id);
        auto it = std::find(all.begin(), all.end(), text);
        ASSERT_NE(it, all.end()) << text;
        WinSendDlgItemMsg(dlg, id, LM_SELECTITEM, MPFROMSHORT(it - all.begin()), MPFROMLONG(TRUE));
        idle();
    }
    std::string longName(const char* fileName) {
        int type = -1;
        KezFileType ft{};
        // The type is guessed from a name such as X.PNG, for which no file is made; only the
        // extension counts. The resulting number is then the index for the query that yields the
        // long name shown in the dialog's type list.
        EXPECT_EQ(accessor_.Kez_guess_filetype(fileName, &type), 0);
        EXPECT_EQ(accessor_.Kez_query_filetype(type, &ft), 0);
        return ft.long_name ? ft.long_name : "";
    }

    // Declared first and therefore destroyed last: the viewer, the document and the library go
    // before the window thread's object does.
    UiThread ui_;
    KezAccessor accessor_;
    std::unique_ptr<KezDocument> document_;
    std::unique_ptr<KezBitmapViewer> viewer_;
    HWND parent_ = 0;
    fs::path dir_;
};

TEST_F(ExportTest, RotatedSecondPageIsWrittenInEveryFormatAndReadsBackTheSame) {
    openViewer();
    command(CMD_NEXT_PAGE);
    command(CMD_ROTATE_CW);
    ASSERT_EQ(viewer_->currentPage(), 1);
    // Pages count from 0 here, so index=1 is the second page, the one currentPage also reports as
    // 1.
    Image source = readImage(accessor_, kSample, "index=1");
    ASSERT_EQ(source.width, 200);
    // The expected picture is made from the file with the test's own rotation, so an error in the
    // viewer's rotation cannot hide in both sides of the comparison.
    Image expected = rotatedClockwise(source);

    struct Case {
        const char* name;
        const char* options;
        double meanTolerance; // mean difference per channel; 0: every pixel exact
    };
    for (const Case& c : {Case{"PAGE.PNG", "", 0}, Case{"PAGE.TIF", "", 0}, Case{"PAGE.BMP", "", 0},
                          Case{"PAGE.JPG", "quality=95", 3.0}}) {
        SCOPED_TRACE(c.name);
        HWND dlg = openDialog();
        ASSERT_NE(dlg, 0u);
        accept(dlg, dir_ / c.name, c.options);
        EXPECT_FALSE(WinIsWindow(0, dlg)) << "the dialog has ended";
        EXPECT_EQ(std::string(viewer_->exportFileName()), (dir_ / c.name).string());
        EXPECT_EQ(std::string(viewer_->exportOptions()), c.options);
        Image back = readImage(accessor_, dir_ / c.name);
        ASSERT_EQ(back.width, expected.width);
        ASSERT_EQ(back.height, expected.height);
        int worst = 0;
        double sum = 0;
        // The shifts pick the three 8-bit channels one by one; the top byte of a pixel is left out
        // of the comparison.
        for (size_t i = 0; i < back.pels.size(); ++i)
            for (int shift : {0, 8, 16}) {
                int d = std::abs(static_cast<int>((back.pels[i] >> shift) & 255) -
                                 static_cast<int>((expected.pels[i] >> shift) & 255));
                worst = std::max(worst, d);
                sum += d;
            }
        // Three differences were added per pixel, hence the factor 3. For JPEG the mean counts,
        // since single pixels at sharp edges may be far off while the picture is still right.
        double mean = sum / (3.0 * static_cast<double>(back.pels.size()));
        if (c.meanTolerance == 0) {
            EXPECT_EQ(worst, 0);
        } else {
            EXPECT_LE(mean, c.meanTolerance) << "worst " << worst;
            // A JPEG that reads back without any difference would suggest that another format had
            // been written under that name.
            EXPECT_GT(mean, 0.0) << "a lossy format";
        }
    }
}

TEST_F(ExportTest, CancelForgetsTheNameAndOptions) {
    openViewer();
    HWND dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    accept(dlg, dir_ / "FIRST.PNG", "compression=9");
    ASSERT_TRUE(fs::exists(dir_ / "FIRST.PNG"));
    dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_OPTIONS), "compression=9") << "the last options are offered";
    // The type list follows the extension of the name used last, here FIRST.PNG.
    EXPECT_EQ(field(dlg, DID_FILTER_CB), longName("X.PNG")) << "the type of the last name";
    press(dlg, DID_CANCEL);
    // Cancel clears both values in the viewer, so the dialog opened next has no last name to take
    // a type from and falls back to all types.
    EXPECT_STREQ(viewer_->exportFileName(), "");
    EXPECT_STREQ(viewer_->exportOptions(), "");
    dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_OPTIONS), "");
    EXPECT_EQ(field(dlg, DID_FILTER_CB), "<All Supported Types>");
    press(dlg, DID_CANCEL);
}

TEST_F(ExportTest, UnknownExtensionShowsTheExtensionErrorAndWritesNothing) {
    openViewer();
    HWND dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    accept(dlg, dir_ / "PAGE.XYZ", "");
    HWND box = messageBox(viewer_->text(ResourceText::ExtensionError));
    ASSERT_NE(box, 0u) << "string 717";
    EXPECT_EQ(textOf(box), "KEZ Bitmap Viewer");
    // Enter answers the message box, which would otherwise stay open and keep the window thread
    // busy into TearDown.
    key("enter");
    EXPECT_FALSE(fs::exists(dir_ / "PAGE.XYZ"));
    // The directory is checked as a whole, so a file written under some other name would be
    // noticed too.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ExportTest, ExistingFileAndTheAnswerNoWriteNothingAndYesOverwrites) {
    openViewer();
    fs::path target = dir_ / "OLD.BMP";
    writeFile(target, "keep me");
    HWND dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    accept(dlg, target, "");
    HWND box = messageBox("File exists already, override?");
    ASSERT_NE(box, 0u);
    key("enter"); // the default button is No
    EXPECT_FALSE(WinIsWindow(0, box));
    EXPECT_EQ(readAll(target), "keep me");
    // Just one entry means that OLD.BMP is alone: the refused export left no temporary or renamed
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "no file beside it";

    dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    accept(dlg, target, "");
    box = messageBox("File exists already, override?");
    ASSERT_NE(box, 0u);
    // Yes is not the default button, so its command is posted to the box instead of pressing
    // Enter.
    WinPostMsg(box, WM_COMMAND, MPFROMSHORT(MBID_YES), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    idle();
    // The old content was plain text that no image reader accepts, so a width read from the file
    // proves it was replaced.
    EXPECT_EQ(readImage(accessor_, target).width, 320);
}

TEST_F(ExportTest, TypeListFiltersTheFilesAndChangesTheExtension) {
    for (const char* name : {"a.bmp", "b.png", "c.xyz", "d.tif", "e.TIFF"})
        writeFile(dir_ / name, "x");
    openViewer();
    HWND dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    int n = 0;
    ASSERT_EQ(accessor_.Kez_query_n_filetypes(&n), 0);
    auto types = items(dlg, DID_FILTER_CB);
    // The list has one entry per library type, in the library's own order, followed by the entry
    // for all types.
    ASSERT_EQ(types.size(), static_cast<size_t>(n) + 1);
    EXPECT_EQ(types.back(), "<All Supported Types>");
    KezFileType first{};
    ASSERT_EQ(accessor_.Kez_query_filetype(0, &first), 0);
    EXPECT_EQ(types[0], first.long_name);
    enter(dlg, dir_);
    // e.TIFF stays in the list, so the match ignores case and knows the further extensions of a
    // type, not just its first.
    EXPECT_EQ(items(dlg, DID_FILES_LB), (std::vector<std::string>{"a.bmp", "b.png", "d.tif", "e.TIFF"}))
        << "files of unknown types are hidden";

    selectItem(dlg, DID_FILTER_CB, longName("X.TIF"));
    EXPECT_EQ(items(dlg, DID_FILES_LB), (std::vector<std::string>{"d.tif", "e.TIFF"}));

    // A typed name takes the type's first extension, in the list's case.
    WinSetDlgItemText(dlg, DID_FILENAME_ED, "PAGE.BMP");
    selectItem(dlg, DID_FILTER_CB, longName("X.PNG"));
    // Only the extension changes, and it is replaced each time the type does: PAGE.BMP becomes
    // PAGE.PNG and then PAGE.TIF.
    EXPECT_EQ(field(dlg, DID_FILENAME_ED), "PAGE.PNG");
    selectItem(dlg, DID_FILTER_CB, longName("X.TIF"));
    EXPECT_EQ(field(dlg, DID_FILENAME_ED), "PAGE.TIF");
    EXPECT_EQ(items(dlg, DID_FILES_LB), (std::vector<std::string>{"d.tif", "e.TIFF"}))
        << "a plain name in the field filters no names";

    // A pattern in the name field narrows the list further.
    selectItem(dlg, DID_FILTER_CB, "<All Supported Types>");
    WinSetDlgItemText(dlg, DID_FILENAME_ED, "*.PNG");
    // With a pattern in the name field OK does not end the dialog but applies the pattern. *.PNG
    // finds b.png, so case does not matter here either.
    press(dlg, DID_OK);
    EXPECT_EQ(items(dlg, DID_FILES_LB), std::vector<std::string>{"b.png"});

    // A type text that names no library type and is not the all-types text
    // lets every file through.
    WinSetDlgItemText(dlg, DID_FILENAME_ED, "");
    // Taking the selection away first leaves the text set next as the only thing that names a
    // type.
    WinSendDlgItemMsg(dlg, DID_FILTER_CB, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), MPFROMLONG(FALSE));
    WinSetDlgItemText(dlg, DID_FILTER_CB, "Other pictures");
    idle();
    auto shows = [&](PCSZ name) {
        // FDM_FILTER is the message by which a file dialog asks about a single name, and a nonzero
        // answer shows the file. Sending it directly tests the rule without building the list
        // again.
        return LONGFROMMR(WinSendMsg(dlg, FDM_FILTER, MPFROMP(const_cast<char*>(name)), MPVOID)) != 0;
    };
    EXPECT_TRUE(shows("c.xyz"));
    EXPECT_TRUE(shows("a.bmp"));
    WinSetDlgItemText(dlg, DID_FILTER_CB, "<All Supported Types>");
    // The same name passed under the unknown type text, so it is the all-types entry that limits
    // the list to extensions the library knows.
    EXPECT_FALSE(shows("c.xyz"));
    EXPECT_TRUE(shows("a.bmp"));
    press(dlg, DID_CANCEL);
}

TEST_F(ExportTest, ChangeExtensionKeepsDirectoryAndBaseName) {
    ASSERT_TRUE(accessor_.load(KEZ_OUTPUT_DIR "/kez.so"));
    std::string tiff = longName("X.TIF");
    struct Case {
        const char* name;
        const char* type;
        const char* result; // null: no new name
    };
    // Both kinds of path separator occur. In /tmp/a.b/page the dot belongs to a directory, so the
    // extension has to be appended and not put in place of "b/page". The last two rows name no
    // single type and therefore have no extension to offer.
    for (const Case& c :
         {Case{"C:\\X\\PAGE.BMP", tiff.c_str(), "C:\\X\\PAGE.TIF"},
          Case{"/tmp/a.b/page", tiff.c_str(), "/tmp/a.b/page.TIF"}, Case{"PAGE.BMP", "no such type", nullptr},
          Case{"PAGE.BMP", "<All Supported Types>", nullptr}}) {
        SCOPED_TRACE(c.name);
        // The caller owns the new name and releases it with std::free. Starting from null makes
        // that call harmless when no name was made.
        char* renamed = nullptr;
        bool made = KezSaveFileDialog::changeExtension(accessor_, c.name, c.type, &renamed);
        EXPECT_EQ(made, c.result != nullptr);
        if (c.result && renamed) {
            EXPECT_STREQ(renamed, c.result);
        }
        std::free(renamed);
    }
}

TEST_F(ExportTest, PreviewShowsTheFactsAndAScaledThumbnail) {
    writeFile(dir_ / "one.pbm", pbm(40, 10));
    writeFile(dir_ / "grey.pgm", pgm(30, 20));
    writeFile(dir_ / "rgb.ppm", ppm(1000, 250));
    writeFile(dir_ / "tall.ppm", ppm(100, 400));
    writeFile(dir_ / "deep.ppm", ppm(16, 8, true));
    openViewer();
    HWND dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    enter(dlg, dir_);
    // The preview control reports the size of its item with the width in the low and the height in
    // the high half of the result. The test takes it from there because it depends on the dialog's
    // layout.
    MRESULT metrics = WinSendDlgItemMsg(dlg, KezSaveFileDialog::ID_THUMBNAIL, VM_QUERYMETRICS,
                                        MPFROMSHORT(VMA_ITEMSIZE), MPVOID);
    int itemW = SHORT1FROMMR(metrics), itemH = SHORT2FROMMR(metrics);
    ASSERT_GT(itemW, 0);
    struct Case {
        const char* file;
        const char* options;
        const char* format;
        const char* width;
        const char* height;
        const char* bits;
        int pageWidth, pageHeight;
    };
    // The last two rows read the same file. Normally a 48-bit picture is reduced to 24 bits and
    // its real depth is given in brackets; with ext_bpp in the options it keeps 48.
    for (const Case& c : {Case{"one.pbm", "", "PBM", "40", "10", "1", 40, 10},
                          Case{"grey.pgm", "", "PGM", "30", "20", "8", 30, 20},
                          Case{"rgb.ppm", "", "PPM", "1000", "250", "24", 1000, 250},
                          Case{"tall.ppm", "", "PPM", "100", "400", "24", 100, 400},
                          Case{"deep.ppm", "", "PPM", "16", "8", "24 (48)", 16, 8},
                          Case{"deep.ppm", "ext_bpp", "PPM", "16", "8", "48", 16, 8}}) {
        SCOPED_TRACE(std::string(c.file) + " " + c.options);
        // The options are set before the file is selected, because the selection is what makes the
        // dialog read the file with them.
        WinSetDlgItemText(dlg, KezSaveFileDialog::ID_OPTIONS, c.options);
        // The selection is cleared between rows, so that deep.ppm, chosen twice in succession,
        // counts as a new choice the second time.
        WinSendDlgItemMsg(dlg, DID_FILES_LB, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), MPFROMLONG(FALSE));
        selectItem(dlg, DID_FILES_LB, c.file);
        EXPECT_EQ(field(dlg, DID_FILENAME_ED), c.file);
        EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_FORMAT), c.format);
        EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_WIDTH), c.width);
        EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_HEIGHT), c.height);
        EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_BITS), c.bits);
        EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_PAGES), "1");
        auto thumb = static_cast<HBITMAP>(LONGFROMMR(WinSendDlgItemMsg(
            dlg, KezSaveFileDialog::ID_THUMBNAIL, VM_QUERYITEM, MPFROM2SHORT(1, 1), MPVOID)));
        ASSERT_NE(thumb, 0u);
        BITMAPINFOHEADER2 params{};
        // The query relies on cbFix to know how large a structure the caller has passed.
        params.cbFix = sizeof params;
        ASSERT_TRUE(GpiQueryBitmapParameters(thumb, &params));
        int tw = 0, th = 0;
        // The expected size comes from the dialog's own function, whose results are checked
        // against fixed numbers in a test further down.
        ASSERT_TRUE(KezSaveFileDialog::thumbnailSize(c.pageWidth, c.pageHeight, itemW, itemH, &tw, &th));
        EXPECT_EQ(static_cast<int>(params.cx), tw);
        EXPECT_EQ(static_cast<int>(params.cy), th);
    }
    // A file the library does not know leaves the box empty.
    writeFile(dir_ / "broken.png", "not a picture");
    // broken.png was written after the folder had been read, so the folder is entered again to get
    // the file into the list.
    enter(dlg, dir_);
    selectItem(dlg, DID_FILES_LB, "broken.png");
    EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_FORMAT), "");
    EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_PAGES), "");
    // A zero item means that the control holds no bitmap, so the thumbnail of the file shown
    // before is gone.
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, KezSaveFileDialog::ID_THUMBNAIL, VM_QUERYITEM,
                                           MPFROM2SHORT(1, 1), MPVOID)),
              0);

    selectItem(dlg, DID_FILES_LB, "rgb.ppm");
    shot("export_dialog.png");
    press(dlg, DID_CANCEL);
}

// A 32-bit PNG: the left half transparent, the right half opaque red.
void writeHalfTransparentPng(KezAccessor& lib, const fs::path& path, int w, int h) {
    KezHeader header{};
    header.width = w;
    header.height = h;
    header.bpp = 32;
    // Zeroed pixels have alpha 0 and are fully transparent, so the loop below only has to fill the
    // right half. Rows of 4-byte pixels need no padding, and as the rows are all alike it does not
    // matter whether the top or the bottom one comes first.
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * 4 * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x) {
            unsigned char* p = pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
            p[2] = 0xE0; // red
            p[3] = 0xFF;
        }
    int type = -1;
    ASSERT_EQ(lib.Kez_guess_filetype(path.c_str(), &type), 0);
    // The library writes through a handle it has opened itself, and the handle is closed here
    // because the test reads the file again through the dialog.
    int handle = lib.Kez_io_create(path.c_str(), KEZ_IO_CREATE);
    ASSERT_NE(handle, -1);
    ASSERT_EQ(lib.Kez_write(path.c_str(), handle, type, &header, nullptr, pixels.data(), ""), 0);
    lib.Kez_io_close(handle);
}

// The thumbnail's pixels as 0x00RRGGBB, bottom row first.
std::vector<uint32_t> thumbnailPixels(HBITMAP bitmap, int* width, int* height) {
    BITMAPINFOHEADER2 params{};
    params.cbFix = sizeof params;
    std::vector<uint32_t> out;
    // An empty result stands for failure; the caller notices it when comparing the number of
    // pixels with width times height.
    if (!GpiQueryBitmapParameters(bitmap, &params))
        return out;
    *width = static_cast<int>(params.cx);
    *height = static_cast<int>(params.cy);
    // The bits of a bitmap can only be read while it is selected into a presentation space, so a
    // memory device and a space of the bitmap's size are made for the purpose.
    HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
    SIZEL size{*width, *height};
    HPS ps = GpiCreatePS(0, dc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    GpiSetBitmap(ps, bitmap);
    BITMAPINFOHEADER2 query{};
    query.cbFix = sizeof query;
    query.cx = params.cx;
    query.cy = params.cy;
    query.cPlanes = 1;
    // Asking for 32 bits makes rows without padding, so the buffer can be read as a plain run of
    // 4-byte pixels whatever depth the bitmap itself has.
    query.cBitCount = 32;
    std::vector<unsigned char> bits(static_cast<size_t>(*width) * 4 * *height);
    // The call returns the number of rows copied. Unless all of them came, no pixel is added and
    // the result stays empty.
    if (GpiQueryBitmapBits(ps, 0, *height, bits.data(), reinterpret_cast<PBITMAPINFO2>(&query)) == *height)
        for (size_t i = 0; i + 3 < bits.size(); i += 4)
            out.push_back(static_cast<uint32_t>(bits[i + 2]) << 16 | bits[i + 1] << 8 | bits[i]);
    // The bitmap still belongs to the preview, so it is only taken out of the space. That comes
    // first, then the space goes, and then the device it is associated with.
    GpiSetBitmap(ps, 0);
    GpiDestroyPS(ps);
    DevCloseDC(dc);
    return out;
}

// A picture with alpha (PNG, WebP) shows in the preview composed over the
// viewer's background, as the viewer shows it: a full-page viewer's
// checkerboard shows through the transparent half.
TEST_F(ExportTest, PreviewOfAPictureWithAlphaIsComposedOverTheBackground) {
    openViewer();
    writeHalfTransparentPng(accessor_, dir_ / "half.png", 64, 32);
    HWND dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    enter(dlg, dir_);
    selectItem(dlg, DID_FILES_LB, "half.png");
    EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_BITS), "32");
    auto thumb = static_cast<HBITMAP>(LONGFROMMR(
        WinSendDlgItemMsg(dlg, KezSaveFileDialog::ID_THUMBNAIL, VM_QUERYITEM, MPFROM2SHORT(1, 1), MPVOID)));
    ASSERT_NE(thumb, 0u) << "a 32-bit picture has a thumbnail";
    int w = 0, h = 0;
    std::vector<uint32_t> pels = thumbnailPixels(thumb, &w, &h);
    ASSERT_EQ(pels.size(), static_cast<size_t>(w) * h);
    // The loops leave out 4 pixels on each side of the middle, so the width has to be well above 8
    // for the halves to hold anything.
    ASSERT_GT(w, 20);
    int light = 0, dark = 0, red = 0;
    for (int y = 0; y < h; ++y) {
        // Scaling may blend the two halves where they meet, and the margin keeps such mixed
        // colours out of the count.
        for (int x = 0; x < w / 2 - 4; ++x) {
            light += pels[static_cast<size_t>(y) * w + x] == 0xFFFFFF;
            dark += pels[static_cast<size_t>(y) * w + x] == 0xCCCCCC;
        }
        for (int x = w / 2 + 4; x < w; ++x)
            red += pels[static_cast<size_t>(y) * w + x] == 0xE00000;
    }
    // This is the number of pixels looked at on the left. For a thumbnail of 64 x 32 it is 32 *
    // (32 - 4) = 896, and the right side has 32 * (64 - 32 - 4) = 896 as well.
    const int half = h * (w / 2 - 4);
    // A quarter each is asked for, not half, because the margin cuts through a square and the two
    // colours need not cover equal areas.
    EXPECT_GT(light, half / 4) << "the checkerboard's light squares";
    EXPECT_GT(dark, half / 4) << "and its dark ones";
    // Light and dark together fill the whole area, so no pixel has a blended or unpainted colour.
    EXPECT_EQ(light + dark, half);
    EXPECT_EQ(red, h * (w - w / 2 - 4));
    press(dlg, DID_CANCEL);
}

// The first export offers the document's name with its type's extension in
// the folder the dialog starts in, which the directory label names; the
// chosen type's option words stand under the Options field.
TEST_F(ExportTest, FirstDialogOffersTheDocumentsNameAndTheTypesOptions) {
    openViewer();
    HWND dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(field(dlg, DID_FILENAME_ED), "sample.tif");
    EXPECT_EQ(field(dlg, DID_FILTER_CB), "<All Supported Types>");
    // A long path keeps its end, where the folder's own name is.
    const std::string cwd = fs::current_path().string(), label = field(dlg, DID_DIRECTORY_TXT);
    // rfind with position 0 tests only the beginning of the label, which makes it a prefix check.
    EXPECT_EQ(label.rfind("Directory: ", 0), 0u) << label;
    // Only the last 24 characters are compared, because the middle or the beginning of a long path
    // may have been shortened to fit the label.
    EXPECT_EQ(label.substr(label.size() - 24), cwd.substr(cwd.size() - 24)) << label;
    EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_OPTION_WORDS),
              "TIF: compression=none|lzw|deflate|packbits|jpeg|ccittfax4  quality=N");
    selectItem(dlg, DID_FILTER_CB, longName("X.PNG"));
    // The base name is kept while the extension takes the type's own case, so sample.tif becomes
    // sample.PNG.
    EXPECT_EQ(field(dlg, DID_FILENAME_ED), "sample.PNG");
    EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_OPTION_WORDS), "PNG: compression=0..9  interlace");
    selectItem(dlg, DID_FILTER_CB, longName("X.PCX"));
    EXPECT_EQ(field(dlg, KezSaveFileDialog::ID_OPTION_WORDS), "PCX: no options");
    // Entering a folder names it.
    enter(dlg, dir_);
    // The label is compared with the resolved path, as the temporary directory may be reached
    // through a symbolic link.
    EXPECT_EQ(field(dlg, DID_DIRECTORY_TXT), "Directory: " + fs::canonical(dir_).string());
    press(dlg, DID_CANCEL);
}

// The status line says that the export was written, or why not; a failed
// write names the file and the system's reason.
TEST_F(ExportTest, StatusLineTellsTheExportsOutcome) {
    openViewer();
    HWND dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    accept(dlg, dir_ / "DONE.PNG", "");
    EXPECT_TRUE(fs::exists(dir_ / "DONE.PNG"));
    // 100% is the zoom; the outcome is added behind the page and zoom parts, with the file's name
    // but without its directory.
    EXPECT_EQ(viewer_->statusText(), "page 1 of 4 - 100% - exported to DONE.PNG");
    dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    // The folder is never created, so opening the file fails with the system's "No such file or
    // directory", which both the box and the status line have to quote.
    const fs::path missing = dir_ / "no such folder" / "PAGE.PNG";
    accept(dlg, missing, "");
    const std::string text = "Cannot write file: " + missing.string() + "\nNo such file or directory";
    HWND box = messageBox(text.c_str());
    ASSERT_NE(box, 0u) << "the file and the system's reason";
    key("enter");
    EXPECT_EQ(viewer_->statusText(), "page 1 of 4 - 100% - export failed: No such file or directory");
    // The next change of the view ends the message.
    command(CMD_NEXT_PAGE);
    EXPECT_EQ(viewer_->statusText(), "page 2 of 4 - 100%");
}

TEST(ExportPreview, ThumbnailSizesKeepTheAspect) {
    struct Case {
        int w, h, pw, ph;
        bool ok;
    };
    // In a box of 64 x 32, 1000 x 250 is limited by its width: 64 * 250 / 1000 = 16. For 100 x 400
    // the height decides: 32 * 100 / 400 = 8. A picture that fits, such as 40 x 10, is not
    // enlarged. For 5000 x 1 the height falls below one pixel to 0, and the function reports
    // false.
    for (const Case& c :
         {Case{1000, 250, 64, 16, true}, Case{100, 400, 8, 32, true}, Case{40, 10, 40, 10, true},
          Case{64, 32, 64, 32, true}, Case{5000, 1, 64, 0, false}}) {
        int pw = -1, ph = -1;
        EXPECT_EQ(KezSaveFileDialog::thumbnailSize(c.w, c.h, 64, 32, &pw, &ph), c.ok) << c.w << "x" << c.h;
        if (c.ok) {
            EXPECT_EQ(pw, c.pw);
            EXPECT_EQ(ph, c.ph);
        }
    }
}

TEST(ExportPreview, PaletteImagesAreExpandedToBlueGreenRed) {
    KezRgb palette[256] = {};
    palette[0] = {10, 20, 30};
    palette[1] = {200, 150, 100};
    palette[15] = {1, 2, 3};
    struct Case {
        int bpp;
        std::vector<unsigned char> row; // one row, padded to 4 bytes
        std::vector<int> indices;       // of the first three pixels
    };
    // Pixels are packed from the high bits down. 0xA0 is 1010 0000, so the first three 1-bit
    // pixels are 1, 0, 1; in 0x1F the first 4-bit pixel is 1 and the second 15, and the next byte
    // begins with 0.
    for (const Case& c : {Case{1, {0xA0, 0, 0, 0}, {1, 0, 1}}, Case{4, {0x1F, 0x00, 0, 0}, {1, 15, 0}},
                          Case{8, {15, 1, 0, 0}, {15, 1, 0}}}) {
        KezHeader header{};
        header.width = 3;
        header.height = 1;
        header.bpp = c.bpp;
        // The block has room for one padded source row of 4 bytes. Three pixels of 24 bits need 9,
        // so expandTo24Bit has to put a larger block in its place, which is why it takes the owner
        // and not a bare pointer.
        KezmemBlock pixels(static_cast<unsigned char*>(kezmem_malloc(4)));
        std::memcpy(pixels.get(), c.row.data(), 4);
        ASSERT_TRUE(KezSaveFileDialog::expandTo24Bit(header, palette, pixels));
        // The header is changed along with the pixels, so that both go on describing the same
        // picture.
        EXPECT_EQ(header.bpp, 24);
        for (int x = 0; x < 3; ++x) {
            const KezRgb& e = palette[c.indices[x]];
            EXPECT_EQ(pixels[x * 3], e.b) << c.bpp << " " << x;
            EXPECT_EQ(pixels[x * 3 + 1], e.g);
            EXPECT_EQ(pixels[x * 3 + 2], e.r);
        }
    }
    KezHeader deep{};
    deep.width = 1;
    deep.height = 1;
    deep.bpp = 48;
    KezmemBlock none;
    // A depth of 48 has no palette to expand and is refused; the empty block shows that no pixels
    // are needed for that decision.
    EXPECT_FALSE(KezSaveFileDialog::expandTo24Bit(deep, palette, none));
}

} // namespace

namespace {

TEST_F(ExportTest, HelpButtonShowsPanel2000) {
    openViewer();
    ASSERT_NE(viewer_->helpInstance(), 0u) << "the module's help file is beside it";
    HWND dlg = openDialog();
    ASSERT_NE(dlg, 0u);
    HWND help = WinWindowFromID(dlg, DID_HELP_PB);
    ASSERT_NE(help, 0u);
    EXPECT_TRUE(info(help).fVisible);
    clickIn(help);
    // The title is not wanted here, so a null buffer of length 0 is passed and only the panel's
    // number is compared.
    EXPECT_EQ(PltQueryHelpPanel(viewer_->helpInstance(), 0, nullptr), 2000u);
    press(dlg, DID_CANCEL);
}

// F1 in the viewer, and the Help menu's item, show the viewer's own panel
// (the export dialog's is 2000), in the viewer's language.
TEST_F(ExportTest, F1ShowsTheViewersHelp) {
    for (const char* lang : {"en_US", "de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        openViewer(lang);
        ASSERT_NE(viewer_->helpInstance(), 0u);
        // No panel has been shown yet, so the number found after F1 can only come from the key.
        EXPECT_EQ(PltQueryHelpPanel(viewer_->helpInstance(), 0, nullptr), 0u);
        // Keys go to the window with the focus, and the focus is set on the viewer's own thread.
        ui_.call([this] { WinSetFocus(HWND_DESKTOP, viewer_->client()); });
        idle();
        key("f1");
        char title[128] = "";
        EXPECT_EQ(PltQueryHelpPanel(viewer_->helpInstance(), sizeof title, title), 2001u);
        EXPECT_STREQ(title,
                     std::string(lang).rfind("de", 0) == 0 ? "Bedienung des Viewers" : "Using the viewer");
        char library[300] = "";
        PltQueryHelpLibrary(viewer_->helpInstance(), sizeof library, library);
        // The library's name is checked besides the title, which shows that the German text comes
        // from the German file.
        EXPECT_NE(std::string(library).find(std::string(lang).rfind("de", 0) == 0 ? "DE.HLP" : "EN.HLP"),
                  std::string::npos)
            << library;
        // The teardown is done by hand here because the loop opens a second viewer in the same
        // fixture. The library is unloaded too, since openViewer loads it again. Afterwards
        // viewer_ is empty and TearDown skips its own part.
        ui_.call([this] {
            viewer_->setWindow(0, false);
            WinDestroyWindow(parent_);
            viewer_.reset();
            document_.reset();
            accessor_.unload();
        });
        idle();
    }
}

TEST_F(ExportTest, GermanViewerUsesTemplate7000) {
    openViewer("de_DE.UTF-8");
    // The dialog is searched for by its German title, so with an English template no window would
    // be found.
    HWND dlg = openDialog("Seite exportieren unter...");
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(field(dlg, DID_FILENAME_TXT), "Dateiname");
    EXPECT_EQ(field(dlg, 4097), "Optionen");
    EXPECT_EQ(field(dlg, 4110), "Seiten:");
    EXPECT_EQ(items(dlg, DID_FILTER_CB).back(), "<Alle unterstützten Formate>");
    press(dlg, DID_CANCEL);
}

// KezSaveFileDialog alone, shown on the window thread.
class SaveDialogAlone : public ExportTest {
protected:
    // Takes the place of the caller's variables: show reads the initial name and options from
    // these buffers and writes the user's entries back to them.
    struct Result {
        bool confirmed = false;
        char name[261] = "";
        char options[501] = "";
    };
    std::future<void> start(HMODULE module, USHORT dialogId, Result& result, const char* name,
                            const char* options) {
        // The strings are copied before the window thread starts, so the caller's name and options
        // need not outlive this call. Longer texts are cut to the buffers.
        std::snprintf(result.name, sizeof result.name, "%s", name);
        std::snprintf(result.options, sizeof result.options, "%s", options);
        // The task runs on the window thread while this call returns at once, leaving the test
        // thread free to operate the modal dialog. result is captured by reference and has to live
        // until the future has been waited for.
        return ui_.start([this, module, dialogId, &result] {
            KezSaveFileDialog dialog(module, 0, dialogId, &accessor_, "Export page as...",
                                     "<All Supported Types>");
            result.confirmed = dialog.show(HWND_DESKTOP, result.name, sizeof result.name, result.options,
                                           sizeof result.options);
        });
    }
    HWND waitForDialog() {
        HWND dlg = 0;
        eventually([&] {
            dlg = PltFindWindow(0, WC_FRAME, "Export page as...", PLT_ANY_ID);
            return dlg && info(dlg).fVisible;
        });
        idle();
        return dlg;
    }
};

TEST_F(SaveDialogAlone, MissingTemplateFallsBackToThePlainDialogAndKeepsTheOptions) {
    ASSERT_TRUE(accessor_.load(KEZ_OUTPUT_DIR "/kez.so"));
    Result result;
    // The module has no dialog template 6999, so the custom dialog cannot be made although the
    // module itself is valid.
    auto done = start(pluginModule(), 6999, result, "", "quality=80");
    HWND dlg = waitForDialog();
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(WinWindowFromID(dlg, KezSaveFileDialog::ID_OPTIONS), 0u) << "no options field";
    EXPECT_EQ(WinWindowFromID(dlg, KezSaveFileDialog::ID_THUMBNAIL), 0u) << "no preview";
    accept(dlg, dir_ / "PLAIN.PNG", "");
    // The window thread fills in result, so it may be read only after the future says that show
    // has returned.
    done.get();
    EXPECT_TRUE(result.confirmed);
    EXPECT_EQ(std::string(result.name), (dir_ / "PLAIN.PNG").string());
    EXPECT_STREQ(result.options, "quality=80") << "the options pass through";
}

TEST_F(SaveDialogAlone, NoModuleMeansThePlainDialogAndCancelConfirmsNothing) {
    ASSERT_TRUE(accessor_.load(KEZ_OUTPUT_DIR "/kez.so"));
    Result result;
    // Without a module there is nowhere to load a template from, so even the number 6000, which
    // works with the real module, leads to the plain dialog.
    auto done = start(0, 6000, result, "OLD.BMP", "x");
    HWND dlg = waitForDialog();
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(WinWindowFromID(dlg, KezSaveFileDialog::ID_OPTIONS), 0u);
    press(dlg, DID_CANCEL);
    done.get();
    EXPECT_FALSE(result.confirmed);
    EXPECT_STREQ(result.name, "OLD.BMP") << "a cancelled dialog leaves the caller's buffers";
}

TEST_F(SaveDialogAlone, CustomTemplateReturnsTheOptionsTyped) {
    ASSERT_TRUE(accessor_.load(KEZ_OUTPUT_DIR "/kez.so"));
    Result result;
    auto done = start(pluginModule(), 6000, result, "", "");
    HWND dlg = waitForDialog();
    ASSERT_NE(dlg, 0u);
    HWND options = WinWindowFromID(dlg, KezSaveFileDialog::ID_OPTIONS);
    ASSERT_NE(options, 0u);
    // The click gives the field the focus; the text then arrives as single keystrokes, as from a
    // user, and is not set by a call.
    clickIn(options);
    type("quality=70");
    WinSetDlgItemText(dlg, DID_FILENAME_ED, (dir_ / "T.JPG").c_str());
    press(dlg, DID_OK);
    done.get();
    EXPECT_TRUE(result.confirmed);
    EXPECT_STREQ(result.options, "quality=70");
}

} // namespace

namespace {

// Counted on the window thread and read by the test once the future is done, so the two do not
// overlap.
int gDialogCalls = 0;
// Has the signature of WinFileDlg, so it can be put in its place; the 0 it returns means that no
// dialog could be created.
HWND APIENTRY failingFileDialog(HWND, HWND, PFILEDLG) {
    ++gDialogCalls;
    return 0;
}

TEST_F(SaveDialogAlone, NoFileDialogAtAllSaysSoAndConfirmsNothing) {
    ASSERT_TRUE(accessor_.load(KEZ_OUTPUT_DIR "/kez.so"));
    // The function pointer is static and shared by all save dialogs. It is replaced before the
    // window thread starts and put back after done.get(), when show no longer uses it; later tests
    // would otherwise get no dialog either.
    KezSaveFileDialog::fileDialog = failingFileDialog;
    gDialogCalls = 0;
    Result result;
    auto done = start(pluginModule(), 6000, result, "A.BMP", "x");
    HWND box = messageBox("File dialog not available.");
    ASSERT_NE(box, 0u);
    EXPECT_EQ(textOf(box), "KEZ Bitmap Viewer");
    key("enter");
    done.get();
    KezSaveFileDialog::fileDialog = WinFileDlg;
    EXPECT_FALSE(result.confirmed);
    EXPECT_EQ(gDialogCalls, 2) << "the custom dialog, then the plain one";
}

} // namespace
