// The background thread renders neighbouring pages while another thread
// changes pages, filters and zoom, turns pages and exports them. Every render
// must fit its page, and nothing may deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "FakeLibrary.h"
#include "document/KezDocument.h"
#include "document/KezRenderer.h"
#include "imagelib/KezException.h"
#include "thread/MutexGuard.h"

namespace fs = std::filesystem;

namespace {

// Ends the process if the test has not finished in time: a deadlock must fail
// the run, not hang it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              auto deadline = std::chrono::steady_clock::now() + limit;
              while (!done_ && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (!done_) {
                  std::fprintf(stderr, "watchdog: the stress test did not finish; deadlock?\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

int truncatedSize(int size, double scale) {
    return static_cast<int>(static_cast<double>(size) * scale + 0.5);
}

} // namespace

TEST(DocumentStress, RenderTransformAndExportFromTwoThreads) {
    FakeKezAccessor library;
    FakeFile file;
    for (int i = 0; i < 8; ++i)
        file.pages.push_back({20 + 3 * i, 12 + i, i % 2 ? 24 : 8, i});
    file.readableTypes = {1};
    library.files["stress.tif"] = file;
    fs::path dir = fs::temp_directory_path() / ("kez_stress_" + std::to_string(getpid()));
    fs::create_directories(dir);

    KezDocument document(library);
    document.open("stress.tif", nullptr);
    document.setBackgroundRenderPages(4);
    Watchdog watchdog(std::chrono::seconds(120));

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<int> renders{0}, transforms{0}, failures{0};
    std::thread viewer([&] {
        std::mt19937 random(1);
        const double scales[] = {1.0, 0.5, 0.75, 1.5, 2.0};
        const int scalers[] = {0, 2, 5, 9};
        while (std::chrono::steady_clock::now() < until) {
            int index = static_cast<int>(random() % 8);
            double scale = scales[random() % 5];
            int scaler = scalers[random() % 4];
            MutexGuard guard(document.mutex());
            try {
                KezRenderer* r = document.renderPage(index, scale, scale, scaler);
                KezDocumentPage* page = document.page(index);
                const auto& cache = r->cache();
                bool fits = r->page() == page && cache.width == truncatedSize(page->width(), scale) &&
                            cache.height == truncatedSize(page->height(), scale);
                if (scale == 1.0 && scaler == 0)
                    fits = fits && cache.data == page->pixelData();
                if (!fits)
                    ++failures;
                ++renders;
            } catch (const KezException&) {
                ++failures;
            }
        }
    });
    std::thread editor([&] {
        std::mt19937 random(2);
        int exported = 0;
        while (std::chrono::steady_clock::now() < until) {
            int index = static_cast<int>(random() % 8);
            try {
                switch (random() % 3) {
                case 0:
                    document.rotatePage(index, (random() % 2) ? 90 : 270);
                    break;
                case 1:
                    document.mirrorPage(index, static_cast<MirrorMode>(1 + static_cast<int>(random() % 3)));
                    break;
                default:
                    document.exportPage((dir / ("page" + std::to_string(exported++ % 3) + ".tif")).c_str(),
                                        "", index);
                    break;
                }
                ++transforms;
            } catch (const KezException&) {
                ++failures;
            }
        }
    });
    viewer.join();
    editor.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(renders.load(), 10);
    EXPECT_GT(transforms.load(), 10);
    fs::remove_all(dir);
}

// One thread pages through a multi-page file while another opens files anew,
// as a browser does that sends a second stream to an instance. Opening must
// not free pages or renderers that a background render is still using.
TEST(DocumentStress, PagingWhileAnotherThreadReopens) {
    FakeKezAccessor library;
    FakeFile large;
    for (int i = 0; i < 12; ++i)
        large.pages.push_back({40 + 5 * i, 30 + 3 * i, i % 3 ? 24 : 8, i});
    large.readableTypes = {1};
    FakeFile small;
    for (int i = 0; i < 3; ++i)
        small.pages.push_back({25 + i, 17 + i, 24, 50 + i});
    small.readableTypes = {1};
    library.files["large.tif"] = large;
    library.files["small.tif"] = small;

    KezDocument document(library);
    document.open("large.tif", nullptr);
    document.setBackgroundRenderPages(6);
    Watchdog watchdog(std::chrono::seconds(120));

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<int> renders{0}, opens{0}, misfits{0}, openFailures{0};
    std::thread pager([&] {
        std::mt19937 random(3);
        const double scales[] = {0.5, 0.75, 1.25, 2.0};
        while (std::chrono::steady_clock::now() < until) {
            int index = static_cast<int>(random() % 12);
            double scale = scales[random() % 4];
            // Like the paint thread: no document lock held around the call,
            // the page may be gone by the time it runs.
            try {
                KezRenderer* r = document.renderPage(index, scale, scale, 5);
                MutexGuard guard(document.mutex());
                // The document may have been reopened since; check only when
                // the renderer still belongs to the index and holds a render.
                if (document.renderer(index) == r && r->page()) {
                    MutexGuard rendererGuard(r->mutex());
                    const auto& cache = r->cache();
                    if (!cache.isEmpty() && (cache.width != truncatedSize(r->page()->width(), scale) ||
                                             cache.height != truncatedSize(r->page()->height(), scale)))
                        ++misfits;
                }
                ++renders;
            } catch (const KezException& e) {
                // A page beyond a smaller file's end is the one failure expected.
                if (e.code() != 7)
                    ++misfits;
            }
        }
    });
    std::thread opener([&] {
        int round = 0;
        while (std::chrono::steady_clock::now() < until) {
            try {
                document.open(round++ % 2 ? "small.tif" : "large.tif", nullptr);
                ++opens;
            } catch (const KezException&) {
                ++openFailures;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    pager.join();
    opener.join();
    EXPECT_EQ(misfits.load(), 0);
    EXPECT_EQ(openFailures.load(), 0);
    EXPECT_GT(renders.load(), 10);
    EXPECT_GT(opens.load(), 10);
}
