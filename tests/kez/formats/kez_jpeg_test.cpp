// JPEG variants made here with libjpeg itself: YCCK (Adobe) files, and
// progressive files with many scans, which the reader limits to 100; files
// with damage that libjpeg decodes with warnings, made with cjpeg and a byte
// edit and compared with djpeg's decode of the same bytes.
#include "support.h"

#include "format.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <jpeglib.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kezt;

namespace {

constexpr int kW = 48, kH = 32;

// Writes a kW x kH picture. components 3 (RGB in) or 4 (CMYK in, stored as
// `stored`), with an optional scan script.
bool writeJpeg(const std::string &path, int components, J_COLOR_SPACE stored,
               const std::vector<jpeg_scan_info> &scans = {})
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = components;
    c.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    jpeg_set_quality(&c, 95, TRUE);
    if (!scans.empty()) {
        c.scan_info = scans.data();
        c.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(kW) * components);
    while (c.next_scanline < c.image_height) {
        const unsigned y = c.next_scanline;
        for (int x = 0; x < kW; ++x)
            for (int k = 0; k < components; ++k)
                row[static_cast<size_t>(x) * components + k] =
                    static_cast<JSAMPLE>((x * 5 + y * 3 + k * 60) % 256 / 2 + 60);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

// A spectral-selection script: one DC scan, then bands of `band` AC
// coefficients per component.
std::vector<jpeg_scan_info> script(int band)
{
    std::vector<jpeg_scan_info> s;
    jpeg_scan_info dc{};
    dc.comps_in_scan = 3;
    for (int i = 0; i < 3; ++i)
        dc.component_index[i] = i;
    s.push_back(dc);
    for (int comp = 0; comp < 3; ++comp)
        for (int k = 1; k <= 63; k += band) {
            jpeg_scan_info ac{};
            ac.comps_in_scan = 1;
            ac.component_index[0] = comp;
            ac.Ss = k;
            ac.Se = k + band - 1 > 63 ? 63 : k + band - 1;
            s.push_back(ac);
        }
    return s;
}

TEST(KezJpeg, YcckAndCmykAreConvertedTo24Bits)
{
    KEZT_NEED_TOOL("convert");
    for (J_COLOR_SPACE space : {JCS_YCCK, JCS_CMYK}) {
        SCOPED_TRACE(space == JCS_YCCK ? "YCCK" : "CMYK");
        std::string f = scratchDir() + (space == JCS_YCCK ? "/ycck.jpg" : "/cmyk.jpg");
        ASSERT_TRUE(writeJpeg(f, 4, space));
        Decoded d = decodeFile(f);
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        EXPECT_EQ(d.bpp(), 24);
        Reference ref = magickDecode(f);
        ASSERT_TRUE(ref.ok);
        EXPECT_LE(maxDiff(toRgba16(d), ref.rgba), 3 * 257);
    }
}

// A CMYK file without its Adobe marker (libjpeg writes one; other writers
// leave it out) shows as browsers show it: its samples inverted, as with
// the marker, which ImageMagick reads.
TEST(KezJpeg, CmykWithoutAdobeMarkerIsTakenAsInverted)
{
    KEZT_NEED_TOOL("convert");
    const std::string marked = scratchDir() + "/cmyk-marked.jpg", bare = scratchDir() + "/cmyk-bare.jpg";
    ASSERT_TRUE(writeJpeg(marked, 4, JCS_CMYK));
    Bytes b = readAll(marked);
    // Drop the APP14 segment (FF EE, length) before the frame header.
    bool dropped = false;
    for (size_t at = 2; at + 4 <= b.size() && b[at] == 0xFF && b[at + 1] != 0xDA;) {
        const size_t length = 2 + (static_cast<size_t>(b[at + 2]) << 8 | b[at + 3]);
        if (b[at + 1] == 0xEE) {
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                    b.begin() + static_cast<std::ptrdiff_t>(at + length));
            dropped = true;
            break;
        }
        at += length;
    }
    ASSERT_TRUE(dropped);
    writeAll(bare, b);
    const Reference ref = magickDecode(marked);
    ASSERT_TRUE(ref.ok);
    for (const std::string &f : {marked, bare}) {
        SCOPED_TRACE(f);
        const Decoded d = decodeFile(f);
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        EXPECT_EQ(d.bpp(), 24);
        EXPECT_LE(maxDiff(toRgba16(d), ref.rgba), 3 * 257);
    }
}

TEST(KezJpeg, ProgressiveScansAreLimited)
{
    KEZT_NEED_TOOL("convert");
    // 1 + 3 * 8 = 25 scans: read. 1 + 3 * 63 = 190 scans: refused.
    std::string few = scratchDir() + "/few.jpg", many = scratchDir() + "/many.jpg";
    ASSERT_TRUE(writeJpeg(few, 3, JCS_YCbCr, script(8)));
    ASSERT_TRUE(writeJpeg(many, 3, JCS_YCbCr, script(1)));
    Decoded d = decodeFile(few);
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    Reference ref = magickDecode(few);
    ASSERT_TRUE(ref.ok);
    EXPECT_LE(maxDiff(toRgba16(d), ref.rgba), 3 * 257);
    // The independent decoder reads the many-scan file; the library refuses it.
    EXPECT_TRUE(magickDecode(many).ok);
    EXPECT_EQ(decodeFile(many).rc, KEZ_ERR_CORRUPT);
}

// A cjpeg file of a 96 x 64 ImageMagick picture (colour or grey), with
// restart markers when asked. The seed goes before the plasma so that the
// picture, and with it where the damage cases cut the data, is the same on
// every run: with some pictures a cut lands inside a later scan's header,
// which djpeg refuses too.
std::vector<uint8_t> cjpegFile(const std::string &dir, bool grey, bool progressive)
{
    const std::string pnm = dir + (grey ? "/src.pgm" : "/src.ppm"), jpg = dir + "/src.jpg";
    if (!run("convert -seed 1 -size 96x64 plasma:fractal " + std::string(grey ? "-colorspace gray " : "") +
             "-depth 8 " + pnm + " 2>/dev/null || convert -size 96x64 gradient:red-blue " +
             (grey ? "-colorspace gray " : "") + "-depth 8 " + pnm))
        return {};
    if (!run("cjpeg -quality 85 " + std::string(progressive ? "-progressive " : "") + pnm + " > " + jpg))
        return {};
    return readAll(jpg);
}

size_t findMarker(const std::vector<uint8_t> &v, uint8_t marker)
{
    for (size_t i = 2; i + 1 < v.size(); ++i)
        if (v[i] == 0xff && v[i + 1] == marker)
            return i;
    return 0;
}

std::vector<uint8_t> insertAt(std::vector<uint8_t> v, size_t at, const std::vector<uint8_t> &bytes)
{
    v.insert(v.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
    return v;
}

// What the JPEG reader's readData (inside the library) gives for a file:
// Partial marks a picture with data that libjpeg had to fill.
kez::Status readerStatus(const std::string &file, const char *options = "")
{
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return kez::Status::OpenFailed;
    kez::Stream in(fd);
    const kez::Options opts(options);
    kez::ReadRequest req;
    req.options = &opts;
    kez::ImageInfo info;
    const kez::Format *jpeg = kez::formatAt(typeOf("JPG"));
    kez::Status s = jpeg->readHeader(in, req, info);
    std::vector<uint8_t> page(strideOf(info.width, info.bpp) * static_cast<size_t>(info.height));
    if (s == kez::Status::Ok && in.seek(0) == kez::Status::Ok)
        s = jpeg->readData(in, info, page.data());
    close(fd);
    return s;
}

// Damage that libjpeg decodes with a warning: the picture is libjpeg's, the
// same as djpeg gives for the same bytes. Where data was lost, the reader
// says that the picture is partial.
TEST(KezJpegDamage, WarningsGiveLibjpegsPicture)
{
    KEZT_NEED_TOOL("cjpeg");
    KEZT_NEED_TOOL("djpeg");
    KEZT_NEED_TOOL("convert");
    const std::string dir = scratchDir();
    for (bool grey : {false, true})
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(std::string(grey ? "grey" : "colour") +
                         (progressive ? " progressive" : " baseline"));
            const std::vector<uint8_t> good = cjpegFile(dir, grey, progressive);
            ASSERT_FALSE(good.empty());
            const size_t sos = findMarker(good, 0xda), dht = findMarker(good, 0xc4);
            ASSERT_GT(sos, 0u);
            ASSERT_GT(dht, 0u);
            // A damaged EXIF block: APP1 "Exif" with a TIFF header whose
            // first directory lies far outside the block.
            const std::vector<uint8_t> exif = {0xff, 0xe1, 0,  20,   'E',  'x',  'i',  'f', 0, 0, 'M',
                                               'M',  0,    42, 0x7f, 0xff, 0xff, 0xff, 1,   2, 3, 4};
            // An APP1 "Exif" block of junk.
            const std::vector<uint8_t> junkExif = {0xff, 0xe1, 0, 12,   'E',  'x',  'i',
                                                   'f',  0,    0, 0x13, 0x37, 0xca, 0xfe};
            // damaged: the picture lacks data (kez_read_damaged says so);
            // a baseline file without only its end marker is whole, a
            // progressive one cannot be told from one cut between scans.
            struct Case {
                const char *name;
                std::vector<uint8_t> bytes;
                bool partial; // pixels were lost
            } cases[] = {
                {"extraneous_bytes_before_a_table", insertAt(good, dht, {0x00, 0x12, 0x34, 0x56}), false},
                {"extraneous_bytes_before_the_scan", insertAt(good, sos, {0xde, 0xad}), false},
                {"junk_between_header_segments",
                 insertAt(good, 2 + 2 + (good[4] << 8 | good[5]), {0x01, 0x02, 0x03}), false},
                {"damaged_exif", insertAt(good, 2, exif), false},
                {"junk_exif", insertAt(good, 2, junkExif), false},
                {"ends_in_the_first_half_of_the_data",
                 std::vector<uint8_t>(good.begin(),
                                      good.begin() + static_cast<long>(sos + (good.size() - sos) / 3)),
                 true},
                {"ends_before_the_end_marker", std::vector<uint8_t>(good.begin(), good.end() - 2), false},
                {"ends_after_the_scan_header",
                 std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(sos + 20)), true},
                // A restart marker in a file without restart intervals: the
                // rest of the scan is lost.
                {"a_marker_inside_the_data", insertAt(good, sos + (good.size() - sos) / 2, {0xff, 0xd0}),
                 true},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                const std::string f = dir + "/" + c.name + ".jpg";
                writeAll(f, c.bytes);
                // djpeg exits with 2 after warnings, 0 without, 1 on errors.
                ASSERT_TRUE(run("djpeg -pnm " + f + " > " + f + ".pnm 2>/dev/null; test $? -ne 1"));
                Decoded ref = decodeFile(f + ".pnm");
                ASSERT_EQ(ref.rc, 0);
                Decoded d = decodeFile(f);
                ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
                EXPECT_EQ(d.width(), 96);
                EXPECT_EQ(d.height(), 64);
                EXPECT_EQ(d.bpp(), grey ? 8 : 24);
                EXPECT_EQ(d.pixels, ref.pixels);
                EXPECT_EQ(readerStatus(f), c.partial ? kez::Status::Partial : kez::Status::Ok);
                int damaged = -1;
                EXPECT_EQ(kez_read_damaged(&d.header, &damaged), 0);
                EXPECT_EQ(damaged, c.partial ? 1 : 0);
            }
        }
}

// reduce=N decodes at 1/N size as djpeg -scale 1/N does, for baseline,
// progressive and grey files, odd sizes included; a whole file is never
// partial at any scale.
TEST(KezJpeg, ReduceGivesDjpegsScaledPicture)
{
    KEZT_NEED_TOOL("cjpeg");
    KEZT_NEED_TOOL("djpeg");
    KEZT_NEED_TOOL("convert");
    const std::string dir = scratchDir();
    for (bool grey : {false, true})
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(std::string(grey ? "grey" : "colour") +
                         (progressive ? " progressive" : " baseline"));
            const std::string src = dir + "/odd.pnm", jpg = dir + "/odd.jpg";
            ASSERT_TRUE(run("convert -size 101x75 gradient:red-blue " +
                            std::string(grey ? "-colorspace gray " : "") + "-depth 8 " + src +
                            " && cjpeg -quality 90 " + (progressive ? "-progressive " : "") + src + " > " +
                            jpg));
            for (int n : {1, 2, 4, 8}) {
                SCOPED_TRACE(n);
                const std::string ref = dir + "/scaled.pnm";
                ASSERT_TRUE(run("djpeg -scale 1/" + std::to_string(n) + " -pnm " + jpg + " > " + ref));
                const Decoded want = decodeFile(ref);
                ASSERT_EQ(want.rc, 0);
                const std::string option = "reduce=" + std::to_string(n);
                const Decoded got = decodeFile(jpg, option);
                ASSERT_EQ(got.rc, 0) << Kez_err(got.rc);
                EXPECT_EQ(got.width(), (101 + n - 1) / n);
                EXPECT_EQ(got.width(), want.width());
                EXPECT_EQ(got.height(), want.height());
                EXPECT_EQ(got.bpp(), grey ? 8 : 24);
                EXPECT_TRUE(got.pixels == want.pixels);
                EXPECT_EQ(readerStatus(jpg, option.c_str()), kez::Status::Ok);
            }
            // Other factors are malformed for JPEG.
            for (const char *bad : {"reduce=3", "reduce=16", "reduce=0", "reduce=x"})
                EXPECT_EQ(decodeFile(jpg, bad).rc, KEZ_ERR_BADOPTION) << bad;
        }
    // Other readers ignore the word.
    const std::string png = dir + "/plain.png";
    ASSERT_TRUE(run("convert -size 9x5 gradient:red-blue " + png));
    const Decoded full = decodeFile(png), asked = decodeFile(png, "reduce=4");
    ASSERT_EQ(asked.rc, 0);
    EXPECT_EQ(asked.width(), 9);
    EXPECT_TRUE(asked.pixels == full.pixels);
}

// What libjpeg cannot decode is still refused: no frame header, a file cut
// inside its header, a bad segment length.
TEST(KezJpegDamage, WhatLibjpegCannotDecodeIsRefused)
{
    KEZT_NEED_TOOL("cjpeg");
    KEZT_NEED_TOOL("djpeg");
    KEZT_NEED_TOOL("convert");
    const std::string dir = scratchDir();
    const std::vector<uint8_t> good = cjpegFile(dir, false, false);
    ASSERT_FALSE(good.empty());
    const size_t sof = findMarker(good, 0xc0);
    ASSERT_GT(sof, 0u);
    std::vector<uint8_t> noFrame = good;
    noFrame[sof + 1] = 0xfe; // the frame header becomes a comment
    std::vector<uint8_t> zeroWidth = good;
    zeroWidth[sof + 7] = zeroWidth[sof + 8] = 0;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int code;
    } cases[] = {
        {"no_frame_header", noFrame, KEZ_ERR_CORRUPT},
        {"cut_in_the_header", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(sof + 4)),
         KEZ_ERR_TRUNCATED},
        {"zero_width", zeroWidth, KEZ_ERR_CORRUPT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = dir + "/" + c.name + ".jpg";
        writeAll(f, c.bytes);
        EXPECT_FALSE(run("djpeg " + f + " > /dev/null 2>&1"));
        EXPECT_EQ(decodeFile(f).rc, c.code) << Kez_err(decodeFile(f).rc);
    }
}

// Files built to keep the decoder busy with warnings end quickly, with an
// error or a picture: 200000 junk bytes before markers in the header, a scan
// whose data is all restart markers out of order.
TEST(KezJpegDamage, HostileWarningsStayBounded)
{
    KEZT_NEED_TOOL("cjpeg");
    KEZT_NEED_TOOL("convert");
    const std::string dir = scratchDir();
    const std::vector<uint8_t> good = cjpegFile(dir, false, false);
    ASSERT_FALSE(good.empty());
    const size_t dht = findMarker(good, 0xc4), sos = findMarker(good, 0xda);
    // 100000 empty comments, each after one junk byte: one warning each.
    std::vector<uint8_t> comments;
    for (int i = 0; i < 100000; ++i)
        comments.insert(comments.end(), {0x00, 0xff, 0xfe, 0x00, 0x02});
    // After the scan header, 100000 stray restart markers.
    const size_t scanData = sos + 2 + (good[sos + 2] << 8 | good[sos + 3]);
    std::vector<uint8_t> restarts;
    for (int i = 0; i < 100000; ++i)
        restarts.insert(restarts.end(), {0xff, static_cast<uint8_t>(0xd0 + i % 8)});
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"junk_before_100000_markers", insertAt(good, dht, comments)},
        {"100000_stray_restart_markers", insertAt(good, scanData, restarts)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = dir + "/" + c.name + ".jpg";
        writeAll(f, c.bytes);
        const auto start = std::chrono::steady_clock::now();
        Decoded d = decodeFile(f);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(d.rc == 0 || d.rc == KEZ_ERR_CORRUPT) << Kez_err(d.rc);
        EXPECT_LT(seconds, 20.0);
    }
    EXPECT_EQ(decodeFile(dir + "/junk_before_100000_markers.jpg").rc, KEZ_ERR_CORRUPT);
}

} // namespace

namespace {

// A JPEG's frame header patched to side x side.
std::vector<uint8_t> withSide(std::vector<uint8_t> v, unsigned side)
{
    const size_t sof = findMarker(v, 0xc0) ? findMarker(v, 0xc0) : findMarker(v, 0xc2);
    v[sof + 5] = v[sof + 7] = static_cast<uint8_t>(side >> 8);
    v[sof + 6] = v[sof + 8] = static_cast<uint8_t>(side);
    return v;
}

// Pictures too large for the page cap: beyond libjpeg's 65500 a side, or
// progressive ones whose coefficients (kept whole whatever the scale) exceed
// libjpeg's memory, are "Image too large" at the header, not corrupt data; a
// baseline one read with reduce=8 fits and reads, marked partial since the
// file holds almost none of its data.
TEST(KezJpeg, LargePicturesAndReduce)
{
    KEZT_NEED_TOOL("cjpeg");
    KEZT_NEED_TOOL("convert");
    const std::string dir = scratchDir();
    const std::vector<uint8_t> baseline = cjpegFile(dir, false, false),
                               progressive = cjpegFile(dir, false, true);
    ASSERT_FALSE(baseline.empty());
    ASSERT_FALSE(progressive.empty());
    const std::string f = dir + "/large.jpg";
    writeAll(f, withSide(baseline, 65535));
    EXPECT_EQ(decodeFile(f).rc, KEZ_ERR_TOOLARGE);
    EXPECT_EQ(decodeFile(f, "reduce=8").rc, KEZ_ERR_TOOLARGE);
    writeAll(f, withSide(progressive, 24000));
    EXPECT_EQ(decodeFile(f).rc, KEZ_ERR_TOOLARGE);
    EXPECT_EQ(decodeFile(f, "reduce=8").rc, KEZ_ERR_TOOLARGE);
    writeAll(f, withSide(baseline, 24000));
    EXPECT_EQ(decodeFile(f).rc, KEZ_ERR_TOOLARGE);
    const Decoded small = decodeFile(f, "reduce=8");
    ASSERT_EQ(small.rc, 0) << Kez_err(small.rc);
    EXPECT_EQ(small.width(), 3000);
    EXPECT_EQ(small.height(), 3000);
    EXPECT_EQ(readerStatus(f, "reduce=8"), kez::Status::Partial);
}

} // namespace
