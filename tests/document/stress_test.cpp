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
#include "KezDocument.h"
#include "KezException.h"
#include "KezRenderer.h"
#include "MutexGuard.h"

namespace fs = std::filesystem;

namespace {

// Ends the process if the test has not finished in time: a deadlock must fail
// the run, not hang it.
class Watchdog {
public:
    // Polls every 20 ms, so the destructor waits about that long at most for the thread to notice
    // done_. The steady clock keeps the limit independent of changes to the system time.
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              auto deadline = std::chrono::steady_clock::now() + limit;
              while (!done_ && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (!done_) {
                  std::fprintf(stderr, "watchdog: the stress test did not finish; deadlock?\n");
                  // Aborting is needed because a deadlocked thread can never be joined, so the
                  // test could not return to report a failure.
                  std::abort();
              }
          }) {}
    // The flag has to be set before the join, or the join would wait for the whole limit and the
    // process would then abort.
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

private:
    // Must stay declared before thread_: members are initialised in this order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Rounds to the nearest pixel, halves up: 23 * 0.5 + 0.5 = 12, and 13 * 0.5 + 0.5 = 7.
int truncatedSize(int size, double scale) {
    return static_cast<int>(static_cast<double>(size) * scale + 0.5);
}

} // namespace

TEST(DocumentStress, RenderTransformAndExportFromTwoThreads) {
    FakeKezAccessor library;
    FakeFile file;
    // Sizes run from 20 x 12 to 41 x 19, with no width equal to any height, so a render of the
    // wrong page or of an outdated quarter turn shows up as a wrong size.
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
        // Each thread has its own generator with a fixed seed: the sequence of choices repeats
        // from run to run, while the interleaving of the threads does not.
        std::mt19937 random(1);
        const double scales[] = {1.0, 0.5, 0.75, 1.5, 2.0};
        const int scalers[] = {0, 2, 5, 9};
        while (std::chrono::steady_clock::now() < until) {
            int index = static_cast<int>(random() % 8);
            double scale = scales[random() % 5];
            int scaler = scalers[random() % 4];
            // Held from the render to the end of the checks. Otherwise the editor could turn the
            // page in between, and the cache would be compared with a size or pixel address it was
            // not made for.
            MutexGuard guard(document.mutex());
            try {
                KezRenderer* r = document.renderPage(index, scale, scale, scaler);
                KezDocumentPage* page = document.page(index);
                const auto& cache = r->cache();
                bool fits = r->page() == page && cache.width == truncatedSize(page->width(), scale) &&
                            cache.height == truncatedSize(page->height(), scale);
                // Without scaling or a filter the cache must point at the page's current pixels,
                // not at a copy or at those from before a transform.
                if (scale == 1.0 && scaler == 0)
                    fits = fits && cache.data == page->pixelData();
                if (!fits)
                    ++failures;
                ++renders;
            } catch (const KezException&) {
                // Counted here because an exception leaving a thread's function would terminate
                // the process.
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
                    document.mirrorPage(index, 1 + static_cast<int>(random() % 3));
                    break;
                default:
                    // The names cycle through page0, page1 and page2, so later exports reuse
                    // earlier names and the directory stays small.
                    document.exportPage((dir / ("page" + std::to_string(exported++ % 3) + ".tif")).c_str(), "",
                                        index);
                    break;
                }
                ++transforms;
            } catch (const KezException&) {
                ++failures;
            }
        }
    });
    // Both threads use the locals of this function by reference, and the editor exports into dir,
    // so both must end before the counters are judged and the directory is removed.
    viewer.join();
    editor.join();
    EXPECT_EQ(failures.load(), 0);
    // Without these minimums a run that did almost nothing would pass with zero failures.
    EXPECT_GT(renders.load(), 10);
    EXPECT_GT(transforms.load(), 10);
    fs::remove_all(dir);
}
