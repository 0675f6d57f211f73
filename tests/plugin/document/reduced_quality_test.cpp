// The fitted picture from a reduced JPEG decode against the one from the
// whole decode, for every scaler: libjpeg's own scaled decode (djpeg -scale
// 1/N, the call the image library's reduce=N makes) of a photo-like picture,
// scaled to the fitted size as the renderer scales it. Prints the PSNR of
// each and holds it to 40 dB; then the same through the document and kez.so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "document/KezDocument.h"
#include "document/KezDocumentPage.h"
#include "document/KezRenderer.h"
#include "imagelib/KezAccessor.h"
#include "render/ResampleFilters.h"
#include "render/Scale.h"
#include "thread/MutexGuard.h"

namespace fs = std::filesystem;

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rows; // 24 bits, rows padded to 4 bytes
    int stride() const { return (width * 24 + 31) / 32 * 4; }
};

// A binary PPM of 8-bit samples, as djpeg writes it.
bool readPpm(const fs::path& path, Picture* out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> out->width >> out->height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255 || out->width <= 0 || out->height <= 0)
        return false;
    out->rows.assign(static_cast<size_t>(out->stride()) * out->height, 0);
    for (int y = 0; y < out->height; ++y)
        in.read(reinterpret_cast<char*>(out->rows.data()) + static_cast<size_t>(y) * out->stride(),
                out->width * 3);
    return static_cast<bool>(in);
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

double psnr(const Picture& a, const Picture& b) {
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
        for (int i = 0; i < a.width * 3; ++i) {
            const double d = static_cast<double>(a.rows[static_cast<size_t>(y) * a.stride() + i]) -
                             b.rows[static_cast<size_t>(y) * b.stride() + i];
            sum += d * d;
        }
    const double mse = sum / (3.0 * a.width * a.height);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

Picture fitted(const Picture& source, int width, int height, int scaler) {
    Picture out;
    out.width = width;
    out.height = height;
    out.rows.assign(static_cast<size_t>(out.stride()) * height, 0);
    const ScaleResult rc =
        scaler == 0
            ? scaleSimple(source.rows.data(), source.width, source.height, out.rows.data(), width, height, 24)
            : scaleColor(source.rows.data(), source.width, source.height, out.rows.data(), width, height, 24,
                         static_cast<ScalerId>(scaler));
    EXPECT_EQ(rc, ScaleResult::Ok);
    return out;
}

} // namespace

TEST(ReducedDecodeQuality, FittedFromAReducedDecodeWithin40dBForEveryScaler) {
    const fs::path dir = fs::temp_directory_path() / ("kez_reduced_quality_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string photo = (dir / "photo.jpg").string();
    // A smooth, photo-like picture of 2400 x 1600 at quality 90.
    ASSERT_TRUE(run(
        "convert -seed 7 -size 2400x1600 plasma:fractal -blur 0x1.5 ppm:- | cjpeg -quality 90 > " + photo))
        << "needs ImageMagick and libjpeg-turbo-progs";
    Picture whole;
    ASSERT_TRUE(run("djpeg -ppm " + photo + " > " + (dir / "whole.ppm").string()));
    ASSERT_TRUE(readPpm(dir / "whole.ppm", &whole));
    Picture reducedBy[9];
    for (int n : {2, 4, 8}) {
        const fs::path ppm = dir / ("reduced" + std::to_string(n) + ".ppm");
        ASSERT_TRUE(run("djpeg -ppm -scale 1/" + std::to_string(n) + " " + photo + " > " + ppm.string()));
        ASSERT_TRUE(readPpm(ppm, &reducedBy[n]));
        ASSERT_EQ(reducedBy[n].width, (whole.width + n - 1) / n);
    }
    // Views the page reads at 1/8, 1/4 and 1/2 (the scalers that pick pixels at
    // the next larger one), each with the reduction the page chooses.
    int reductionsSeen = 0;
    for (double scale : {0.12, 0.2, 0.4}) {
        const int width = static_cast<int>(whole.width * scale + 0.5);
        const int height = static_cast<int>(whole.height * scale + 0.5);
        for (const ScalerName& scaler : scalerNames) {
            const int reduction = KezDocumentPage::reductionFor(whole.width, whole.height, scale, scale,
                                                                KezDocumentPage::picksPixels(scaler.id));
            if (reduction == 1)
                continue;
            reductionsSeen |= reduction;
            const Picture& reduced = reducedBy[reduction];
            struct View {
                int reduction;
            } view{reduction};
            const double db =
                psnr(fitted(reduced, width, height, scaler.id), fitted(whole, width, height, scaler.id));
            std::printf("1/%d to %dx%d, %-12s %6.2f dB\n", view.reduction, width, height, scaler.configName,
                        db);
            EXPECT_GE(db, 40.0) << "1/" << view.reduction << " " << scaler.configName;
        }
    }
    EXPECT_EQ(reductionsSeen, 2 | 4 | 8);
    fs::remove_all(dir);
}

// The same through the plug-in's own road: the document reads the JPEG
// through kez.so at the reduction it chooses for each view, and a TIFF of
// the whole decode (written by kezconvert) stands for the whole path.
TEST(ReducedDecodeQuality, TheDocumentsFittedViewAgainstTheWholeDecode) {
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(KEZ_OUTPUT_DIR "/kez.so"));
    const fs::path dir = fs::temp_directory_path() / ("kez_reduced_document_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string photo = (dir / "photo.jpg").string(), whole = (dir / "whole.tif").string();
    ASSERT_TRUE(run(
        "convert -seed 11 -size 1600x1200 plasma:fractal -blur 0x1.5 ppm:- | cjpeg -quality 90 > " + photo));
    ASSERT_TRUE(run(std::string(KEZ_OUTPUT_DIR "/kezconvert ") + whole + " " + photo));
    KezDocument reduced(accessor), reference(accessor);
    reduced.open(photo.c_str(), "JPG");
    reference.open(whole.c_str(), "TIF");
    for (double scale : {0.12, 0.2, 0.4}) {
        for (const ScalerName& scaler : scalerNames) {
            // Opened anew, so that each view reads at its own reduction (a
            // decode of more detail would serve it).
            reduced.open(photo.c_str(), "JPG");
            MutexGuard a(reduced.mutex()), b(reference.mutex());
            const KezRenderer::CacheDescription& x = reduced.renderPage(0, scale, scale, scaler.id)->cache();
            const KezRenderer::CacheDescription& y =
                reference.renderPage(0, scale, scale, scaler.id)->cache();
            ASSERT_EQ(x.width, y.width);
            ASSERT_EQ(x.height, y.height);
            ASSERT_EQ(x.bitsPerPixel, 24);
            Picture p, q;
            p.width = q.width = x.width;
            p.height = q.height = x.height;
            p.rows.assign(x.pixels(), x.pixels() + static_cast<size_t>(x.bytesPerRow) * x.height);
            q.rows.assign(y.pixels(), y.pixels() + static_cast<size_t>(y.bytesPerRow) * y.height);
            const double db = psnr(p, q);
            std::printf("document at %.2f (1/%d), %-16s %6.2f dB\n", scale,
                        KezDocumentPage::reductionFor(1600, 1200, scale, scale,
                                                      KezDocumentPage::picksPixels(scaler.id)),
                        scaler.configName, db);
            EXPECT_GE(db, 40.0) << scale << " " << scaler.configName;
        }
    }
    fs::remove_all(dir);
}
