// The whole road of an image through the real image library: a file written
// here, read by kez.so through the accessor into the document, painted by
// the viewer.
#include <gtest/gtest.h>
#include <os2.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "TestPattern.h"
#include "WindowHarness.h"
#include "document/KezDocument.h"
#include "imagelib/KezAccessor.h"
#include "viewer/KezBitmapViewer.h"

namespace {

TEST(ViewerWithImageLibrary, PortablePixelMapIsShownPixelForPixel) {
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(KEZ_OUTPUT_DIR "/kez.so"));
    std::filesystem::path file = std::filesystem::path(KEZ_TEST_BINARY_DIR) / "viewer_pattern.ppm";
    writePpm(file, 64, 40, 9);
    {
        // The inner block destroys the viewer before the document it points to, and both before
        // the accessor.
        KezDocument document(accessor);
        KezBitmapViewer viewer(0, &document, nullptr);
        HWND parent = harness().makeParent(300, 200);
        viewer.setWindow(parent, true);
        WinSetWindowPos(viewer.frame(), 0, 0, 0, 300, 200, SWP_SIZE | SWP_MOVE);
        document.open(file.c_str(), "PPM");
        ASSERT_EQ(document.pageCount(), 1);
        WinInvalidateRect(viewer.client(), nullptr, TRUE);
        WindowHarness::settle();
        viewer.waitForPaint();
        WindowHarness::settle();
        auto picture = WindowHarness::capture(viewer.client());
        // Presentation Manager counts y upwards from the bottom, so row 0 of the image lies at cy
        // - 1 and row y at top - y.
        const LONG top = picture.cy - 1;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(picture.at(x, top - y), testPixel(9, x, y)) << x << "," << y;
        // Column 64 is the first one right of the 64 pels of the image, so the background must
        // show there.
        EXPECT_EQ(picture.at(64, top), WindowHarness::colour(viewer.client(), CLR_DARKGRAY));
        EXPECT_STREQ(viewer.formatDescription(), "Portable Pixel-Map");
        // The viewer lets go of its window before the parent is destroyed, while both objects
        // still exist.
        viewer.setWindow(0, false);
        WinDestroyWindow(parent);
    }
    std::filesystem::remove(file);
}

} // namespace
