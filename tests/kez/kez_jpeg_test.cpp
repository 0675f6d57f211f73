// JPEG variants made here with libjpeg itself: YCCK (Adobe) files, and
// progressive files with many scans, which the reader limits to 100.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <string>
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

} // namespace
