// kezconvert -i: one line per page with the types by content and by
// extension, size, depth and the result, and nothing written.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace kezt;

namespace {

// Runs a command; its standard output and exit status.
std::string capture(const std::string &command, int &status)
{
    std::string out;
    FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = pclose(p);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string() + ":" + std::to_string(e.file_size()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(KezConvertInfo, DescribesEveryPageWithoutWriting)
{
    KEZT_NEED_TOOL("ppmtopcx");
    const std::string dir = scratchDir();
    const std::string tool = std::string(KEZ_OUTPUT_DIR) + "/kezconvert";
    // A 1 x 1 PCX from netpbm, the same file under a PNG name, a two-page
    // TIFF written by kezconvert itself, bytes of no format, a missing file.
    ASSERT_TRUE(run("printf 'P3\\n1 1\\n255\\n10 200 30\\n' | ppmtopcx -24bit > " + dir + "/one.pcx"));
    ASSERT_TRUE(run("cp " + dir + "/one.pcx " + dir + "/named.png"));
    ASSERT_TRUE(run("printf 'P2\\n3 2\\n255\\n1 2 3 4 5 6\\n' > " + dir + "/a.pgm"));
    ASSERT_TRUE(run(tool + " " + dir + "/two.tif " + dir + "/one.pcx " + dir + "/a.pgm"));
    ASSERT_TRUE(run("printf 'nothing to see here' > " + dir + "/junk.bin"));
    const std::vector<std::string> before = listing(dir);

    int status = 0;
    const std::string out = capture(tool + " -i " + dir + "/one.pcx " + dir + "/named.png " + dir +
                                        "/two.tif " + dir + "/junk.bin " + dir + "/missing.gif",
                                    status);
    const std::string expected = dir + "/one.pcx\t0\tcontent PCX\textension PCX\t1x1\t24\tNo error\n" + dir +
                                 "/named.png\t0\tcontent PCX\textension PNG\t1x1\t24\tNo error\n" + dir +
                                 "/two.tif\t0\tcontent TIF\textension TIF\t1x1\t24\tNo error\n" + dir +
                                 "/two.tif\t1\tcontent TIF\textension TIF\t3x2\t8\tNo error\n" + dir +
                                 "/junk.bin\t-\tcontent -\textension -\t-\t-\tFile type not recognised\n" +
                                 dir + "/missing.gif\t-\tcontent -\textension GIF\t-\t-\tCannot open file\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(status, 1) << "files that do not read make the exit status 1";
    EXPECT_EQ(listing(dir), before) << "-i writes nothing";

    capture(tool + " -i " + dir + "/one.pcx " + dir + "/two.tif", status);
    EXPECT_EQ(status, 0);
    // A file that is recognised but does not read: the header's error.
    std::vector<uint8_t> cut = readAll(dir + "/one.pcx");
    cut.resize(100);
    writeAll(dir + "/cut.pcx", cut);
    EXPECT_EQ(capture(tool + " -i " + dir + "/cut.pcx", status),
              dir + "/cut.pcx\t0\tcontent PCX\textension PCX\t-\t-\tFile ends too early\n");
    EXPECT_EQ(status, 1);
}

// A JPEG cut in its data reads as far as it goes: -i warns instead of "No
// error", the page still counts as read, and a conversion warns and writes.
TEST(KezConvertInfo, WarnsOfADamagedPicture)
{
    KEZT_NEED_TOOL("cjpeg");
    const std::string dir = scratchDir();
    const std::string tool = std::string(KEZ_OUTPUT_DIR) + "/kezconvert";
    ASSERT_TRUE(run("printf 'P6\\n64 64\\n255\\n' > " + dir + "/a.ppm && head -c 12288 /dev/urandom >> " +
                    dir + "/a.ppm && cjpeg -quality 90 " + dir + "/a.ppm > " + dir + "/whole.jpg"));
    std::vector<uint8_t> bytes = readAll(dir + "/whole.jpg");
    ASSERT_GT(bytes.size(), 2000u);
    bytes.resize(bytes.size() / 2);
    writeAll(dir + "/cut.jpg", bytes);
    int status = 0;
    EXPECT_EQ(capture(tool + " -i " + dir + "/whole.jpg " + dir + "/cut.jpg", status),
              dir + "/whole.jpg\t0\tcontent JPG\textension JPG\t64x64\t24\tNo error\n" + dir +
                  "/cut.jpg\t0\tcontent JPG\textension JPG\t64x64\t24\tWarning: damaged file, the lower part "
                  "of the picture is missing\n");
    EXPECT_EQ(status, 0);
    const std::string errors =
        capture("{ " + tool + " " + dir + "/out.bmp " + dir + "/cut.jpg 2>&1 >/dev/null; }", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(errors.find("cut.jpg: page 0: Warning: damaged file"), std::string::npos) << errors;
    EXPECT_TRUE(std::filesystem::exists(dir + "/out.bmp"));
}

} // namespace
