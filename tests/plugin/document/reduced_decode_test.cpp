// A page whose reader decodes at a reduced size (JPEG's 1/2, 1/4, 1/8) is
// read for the view at the smallest reduction that still covers the zoomed
// size, and whole when something needs more: a zoom past it, actual size,
// export, a transform, any caller of its pixels. Its size is the whole
// picture's everywhere; renders from a whole page are as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeLibrary.h"
#include "document/KezDocument.h"
#include "document/KezDocumentPage.h"
#include "document/KezRenderer.h"
#include "thread/MutexGuard.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBilinear = 2; // a filter scaler; 0 is stepping

class ReducedDecode : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"photo.jpg", "photo.tif"}) {
            FakeFile file;
            file.pages.push_back({800, 600, 24, 3});
            file.readableTypes = {std::string(name).ends_with(".jpg") ? FakeKezAccessor::kReducingType : 1};
            library.files[name] = file;
        }
    }
    // The reduce option of the last pixel read, 1 for none.
    int lastReduction() {
        std::lock_guard guard(library.lock);
        for (auto it = library.optionsSeen.rbegin(); it != library.optionsSeen.rend(); ++it)
            if (const auto at = it->find("reduce="); at != std::string::npos)
                return std::stoi(it->substr(at + 7));
            else if (*it == "" || it->rfind("index=", 0) == 0)
                return 1;
        return 1;
    }
    FakeKezAccessor library;
};

} // namespace

TEST_F(ReducedDecode, TheViewIsReadAtTheSmallestReductionThatCoversIt) {
    KezDocument document(library);
    const int readsBefore = library.dataReads.load();
    document.open("photo.jpg", "JPG");
    // Open reads the first header; the pixels wait for the view.
    EXPECT_EQ(library.dataReads.load(), readsBefore);
    const struct {
        double scale;
        int reduction;
    } cases[] = {
        {0.1, 8},   // 80 x 60 from 100 x 75
        {0.125, 8}, // exactly 1/8
        {0.13, 4},  // 104 x 78 needs more than 100 x 75
        {0.3, 2},   // 240 x 180 from 400 x 300
        {0.5, 2},   {0.6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        // From the smallest each time: a larger decode serves smaller views.
        document.open("photo.jpg", "JPG");
        MutexGuard guard(document.mutex());
        KezRenderer* r = document.renderPage(0, c.scale, c.scale, kBilinear);
        EXPECT_EQ(lastReduction(), c.reduction);
        // The render has the zoomed size of the whole picture.
        EXPECT_EQ(r->cache().width, static_cast<int>(800 * c.scale + 0.5));
        EXPECT_EQ(r->cache().height, static_cast<int>(600 * c.scale + 0.5));
        int w = 0, h = 0, b = 0;
        document.pageInfo(0, &w, &h, &b);
        EXPECT_EQ(w, 800);
        EXPECT_EQ(h, 600);
    }
    // Stepping picks single pixels: its source is at least twice the view.
    for (const auto& [scale, reduction] : {std::pair{0.1, 4}, {0.125, 4}, {0.2, 2}, {0.3, 1}}) {
        SCOPED_TRACE(scale);
        document.open("photo.jpg", "JPG");
        MutexGuard guard(document.mutex());
        KezRenderer* r = document.renderPage(0, scale, scale, 0);
        EXPECT_EQ(lastReduction(), reduction);
        EXPECT_EQ(r->cache().width, static_cast<int>(800 * scale + 0.5));
    }
}

TEST_F(ReducedDecode, WhatNeedsMoreReadsTheWholePicture) {
    KezDocument document(library);
    document.open("photo.jpg", "JPG");
    MutexGuard guard(document.mutex());
    document.renderPage(0, 0.1, 0.1, kBilinear);
    ASSERT_EQ(lastReduction(), 8);
    // A zoom past it reads more; back down, the larger decode serves.
    document.renderPage(0, 0.2, 0.2, kBilinear);
    EXPECT_EQ(lastReduction(), 4);
    const int reads = library.dataReads.load();
    document.renderPage(0, 0.1, 0.1, kBilinear);
    EXPECT_EQ(library.dataReads.load(), reads);
    // Actual size borrows the whole picture's pixels.
    KezRenderer* r = document.renderPage(0, 1.0, 1.0, 0);
    EXPECT_EQ(lastReduction(), 1);
    EXPECT_EQ(r->cache().width, 800);
    EXPECT_EQ(r->cache().pixels(), document.page(0)->pixelData());
    EXPECT_EQ(r->cache().pixels()[5 * fakeRowBytes(800, 24) + 7], fakeByte(3, 5, 7));

    // Export writes the whole picture, also from a reduced view.
    document.open("photo.jpg", "JPG");
    document.renderPage(0, 0.1, 0.1, kBilinear);
    const fs::path out = fs::temp_directory_path() / ("kez_reduced_" + std::to_string(getpid()) + ".tif");
    document.exportPage(out.c_str(), "", 0);
    EXPECT_EQ(lastReduction(), 1);
    EXPECT_EQ(fs::file_size(out),
              7u + static_cast<uintmax_t>(fakeRowBytes(800, 24)) * 600); // "PARTIAL" + pixels
    fs::remove(out);

    // A turn of a reduced page makes it whole and turned when next shown.
    document.renderPage(0, 0.1, 0.1, kBilinear);
    document.releasePageRender(0);
    document.rotatePage(0, 90);
    int w = 0, h = 0, b = 0;
    document.pageInfo(0, &w, &h, &b);
    EXPECT_EQ(w, 600);
    KezDocumentPage* page = document.page(0);
    EXPECT_EQ(page->width(), 600);
    MutexGuard pageGuard(page->mutex());
    ASSERT_NE(page->pixelData(), nullptr);
    EXPECT_EQ(lastReduction(), 1);
    EXPECT_EQ(page->bitmapInfo()->cx, 600u);
}

TEST_F(ReducedDecode, AWholeDecodeServesEveryViewAfterIt) {
    // Printing reads the whole picture first (any caller of pixelData or
    // readPixels does): a small view then uses it and reads nothing more.
    KezDocument document(library);
    document.open("photo.jpg", "JPG");
    MutexGuard guard(document.mutex());
    document.page(0)->readPixels();
    EXPECT_EQ(lastReduction(), 1);
    const int reads = library.dataReads.load();
    KezRenderer* r = document.renderPage(0, 0.1, 0.1, kBilinear);
    EXPECT_EQ(library.dataReads.load(), reads);
    EXPECT_EQ(r->cache().width, 80);
}

TEST_F(ReducedDecode, RendersFromAWholePageAreAsFromAFileThatCannotReduce) {
    for (double scale : {0.6, 0.75, 1.5}) {
        for (int scaler : {0, 2, 9}) {
            SCOPED_TRACE(std::to_string(scale) + " " + std::to_string(scaler));
            KezDocument jpeg(library), tiff(library);
            jpeg.open("photo.jpg", "JPG");
            tiff.open("photo.tif", "TIF");
            MutexGuard a(jpeg.mutex()), b(tiff.mutex());
            const KezRenderer::CacheDescription& x = jpeg.renderPage(0, scale, scale, scaler)->cache();
            const KezRenderer::CacheDescription& y = tiff.renderPage(0, scale, scale, scaler)->cache();
            ASSERT_EQ(x.width, y.width);
            ASSERT_EQ(x.height, y.height);
            ASSERT_EQ(x.bytesPerRow, y.bytesPerRow);
            EXPECT_EQ(std::memcmp(x.pixels(), y.pixels(), static_cast<size_t>(x.bytesPerRow) * x.height), 0);
        }
    }
}
