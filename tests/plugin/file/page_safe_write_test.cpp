// The page export writes through the same safe writer as the preferences: a
// read-only target is refused, a target in a folder that takes no new files
// is rewritten in place, a link is written through, a killed export's
// leftover is taken over. Run as an ordinary user (root passes over
// permissions).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../common/AsOrdinaryUser.h"
#include "FakeLibrary.h"
#include "RaisedCode.h"
#include "document/KezDocumentPage.h"
#include "file/SafeFileWriter.h"

namespace fs = std::filesystem;

namespace {

std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// What the fake library writes for the 4 x 2, 24-bit page: a marker and the rows.
constexpr std::size_t kWrittenSize = 7 + 12 * 2;

struct ExportCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> setup; // returns the name to export to
    int code;                                           // 0: the export succeeds
    std::function<void(const fs::path& dir, Failures& f)> verify;
};

const ExportCase kCases[] = {
    {"read-only target",
     [](const fs::path& dir) {
         std::ofstream(dir / "old.bmp") << "the user's picture";
         chmod((dir / "old.bmp").c_str(), 0444);
         return dir / "old.bmp";
     },
     8,
     [](const fs::path& dir, Failures& f) {
         f.expect(get(dir / "old.bmp") == "the user's picture", "the read-only picture changed");
         f.expect(count(dir) == 1, "files were left beside it");
     }},
    {"writable target in a read-only folder",
     [](const fs::path& dir) {
         fs::create_directory(dir / "ro");
         std::ofstream(dir / "ro" / "old.bmp") << std::string(100, 'o');
         chmod((dir / "ro").c_str(), 0555);
         return dir / "ro" / "old.bmp";
     },
     0,
     [](const fs::path& dir, Failures& f) {
         std::string now = get(dir / "ro" / "old.bmp");
         f.expect(now.size() == kWrittenSize && now.rfind("PARTIAL", 0) == 0,
                  "not the new picture, " + std::to_string(now.size()) + " bytes");
         f.expect(count(dir / "ro") == 1, "files were left beside it");
     }},
    {"link to a target elsewhere",
     [](const fs::path& dir) {
         fs::create_directory(dir / "pictures");
         std::ofstream(dir / "pictures" / "real.bmp") << "old";
         fs::create_symlink("pictures/real.bmp", dir / "link.bmp");
         return dir / "link.bmp";
     },
     0,
     [](const fs::path& dir, Failures& f) {
         f.expect(fs::is_symlink(dir / "link.bmp"), "the link was replaced");
         f.expect(get(dir / "pictures" / "real.bmp").size() == kWrittenSize,
                  "the target kept its old content");
         f.expect(count(dir / "pictures") == 1, "files were left beside the target");
     }},
    {"leftover of a killed export",
     [](const fs::path& dir) {
         std::ofstream(SafeFileWriter::stagingNameFor((dir / "page.bmp").string()))
             << "PARTIAL and then killed";
         return dir / "page.bmp";
     },
     0,
     [](const fs::path& dir, Failures& f) {
         f.expect(get(dir / "page.bmp").size() == kWrittenSize, "the page was not written whole");
         f.expect(count(dir) == 1, "the leftover is still there");
     }},
};

} // namespace

TEST(PageSafeWrite, ExportTargetsAsAnOrdinaryUser) {
    for (const ExportCase& c : kCases) {
        SCOPED_TRACE(c.name);
        OrdinaryUserRun run = runAsOrdinaryUser([&](const fs::path& dir) {
            Failures f;
            FakeKezAccessor library;
            FakeFile file;
            file.pages = {{4, 2, 24, 7}};
            file.readableTypes = {1};
            library.files["w.tif"] = file;
            KezDocumentPage page(library);
            page.load("w.tif", 0, 1);
            fs::path target = c.setup(dir);
            int code = codeOf([&] { page.write(target.c_str(), ""); });
            f.expect(code == c.code, "the export raised " + std::to_string(code));
            // The library always sees the name the user chose.
            f.expect(library.lastWriteName == target.string() || c.code != 0,
                     "the library saw " + library.lastWriteName);
            c.verify(dir, f);
            return f.text();
        });
        if (!run.ran)
            GTEST_SKIP() << run.skipReason;
        EXPECT_EQ(run.failures, "");
    }
}

TEST(PageSafeWrite, FailedWriteInPlaceLeavesTheOldPicture) {
    // In a read-only folder the new picture is complete in memory before the
    // old one is touched: a failing library write changes nothing.
    OrdinaryUserRun run = runAsOrdinaryUser([](const fs::path& dir) {
        Failures f;
        FakeKezAccessor library;
        FakeFile file;
        file.pages = {{4, 2, 24, 7}};
        file.readableTypes = {1};
        library.files["w.tif"] = file;
        library.writeResult = 8;
        KezDocumentPage page(library);
        page.load("w.tif", 0, 1);
        fs::create_directory(dir / "ro");
        std::ofstream(dir / "ro" / "old.bmp") << "the user's picture";
        chmod((dir / "ro").c_str(), 0555);
        std::string message;
        int code = codeOf([&] { page.write((dir / "ro" / "old.bmp").c_str(), ""); }, &message);
        f.expect(code == 8 && message == "Can't write file",
                 "raised " + std::to_string(code) + " " + message);
        f.expect(get(dir / "ro" / "old.bmp") == "the user's picture", "the old picture changed");
        return f.text();
    });
    if (!run.ran)
        GTEST_SKIP() << run.skipReason;
    EXPECT_EQ(run.failures, "");
}
