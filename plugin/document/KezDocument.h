// One opened image file with all its pages, a renderer per page and a
// background thread that renders the pages around the current one ahead.
// Pages read their pixels when something first needs them and give them up
// again when nothing shows them (PageMemoryBudget); records of pages and
// renderers are made when a page is first asked for.
// Locks are taken in the plug-in's one order (plugin/README.md, "Locks").
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/KezDocumentPage.h"
#include "document/PageSource.h"
#include "imagelib/KezAccessor.h"
#include "thread/MutexSemaphore.h"
#include "thread/Thread.h"

class KezRenderer;

class KezDocument {
public:
    explicit KezDocument(KezAccessor& accessor);
    virtual ~KezDocument();
    KezDocument(const KezDocument&) = delete;
    KezDocument& operator=(const KezDocument&) = delete;

    // Identifies the file (by the extension word when given), counts its
    // images and reads page 0 (header, palette, pixels); the other pages are
    // read when needed. Failures raise KezException and leave the document
    // without pages.
    void open(const char* fileName, const char* extension = nullptr);
    int pageCount() const;
    bool isOpen() const;
    // False for an index out of range; never raises.
    bool isPageAvailable(int index);
    // The page; raises code 7 for an index out of range. Takes no lock
    // other than the short one that guards the making of page records.
    KezDocumentPage* page(int index);
    // Whether the page's pixels are decoded now; never reads, never raises.
    bool isPageRead(int index);
    // The library code of a page that failed to read (0 when none did), and
    // the message raised with it. Never raises.
    int pageFailure(int index, std::string* message);
    void pageInfo(int index, int* width, int* height, int* bitsPerPixel);

    // Renders the page at the scale with the scaler and schedules its
    // neighbours for background rendering; returns the page's renderer.
    KezRenderer* renderPage(int index, double scaleX, double scaleY, int scaler);
    // Drops the page's cached render.
    void releasePageRender(int index);
    void rotatePage(int index, int angle);
    void mirrorPage(int index, MirrorMode mode);
    void exportPage(const char* fileName, const char* options, int index);

    // Display time of a page in milliseconds as the file gives it; 0 for a
    // page without one and for an index out of range.
    int pageDelay(int index) const;
    // How often the file's animation plays in all: 0 for ever, -1 when the
    // file does not say.
    int loopCount() const;
    // More than one page and at least one page with a display time.
    bool isAnimation() const;
    // While on, rendering a page also renders the two pages after it (the
    // first after the last) ahead of time, whatever the background window.
    void setPlaying(bool on);
    // Whether the page's renderer holds the page at exactly this scale and
    // scaler. Never waits: false while another thread holds the document or
    // the renderer (a paint or a background render is at work).
    bool isRendered(int index, double scaleX, double scaleY, int scaler);

    // Pages kept rendered around the current one (0 turns it off); negative
    // counts raise code 3.
    void setBackgroundRenderPages(int count);
    int backgroundRenderPages() const;

    // The texts of the open file; the empty text when nothing is open.
    const char* fileName() const;
    const char* formatShortName() const;
    const char* formatLongName() const;
    const char* formatExtensions() const;

    KezAccessor& accessor() { return accessor_; }
    MutexSemaphore& mutex() { return mutex_; }

    // The library file type for a file: the first type whose extension list
    // holds the word (ignoring the case of A to Z), or without a word the type
    // that reads the file. -1 when there is none.
    static int identifyFormat(KezAccessor& accessor, const char* fileName, const char* extension);

    // Renders one page on the background thread; swallows every failure.
    void renderPageInBackground(int index, double scaleX, double scaleY);

    // The pages to render ahead of the current page index, nearest first and
    // the following page before the preceding one at equal distance; lo and
    // hi receive the window (pages outside it lose their renders).
    static std::vector<int> backgroundWindow(int index, int backgroundPages, int pageCount, int* lo, int* hi);

    // The renderer of a page (null for an index out of range), made when
    // there is none; for the viewer's and the tests' inspection. Takes no
    // lock other than the short one that guards the making of records.
    KezRenderer* renderer(int index) const;
    // Decoded pages kept for paging back beyond those shown (none for an
    // animation, whose frames come once per loop).
    static constexpr int kRetainedPages = 4;
    // Waits until a running background render has ended (does not stop it).
    void waitForBackgroundRender() { backgroundQueue_.waitForEnd(); }

    class BackgroundRenderQueue : public Thread {
    public:
        BackgroundRenderQueue();
        ~BackgroundRenderQueue() override;
        // Starts a run over a copy of the page list; false when the job could
        // not be made or the thread not started.
        bool schedule(KezDocument* document, const int* pages, int count, double scaleX, double scaleY);
        // Asks a running run to end after its current page and waits for it.
        void stop();
        MutexSemaphore& mutex() { return mutex_; }

    protected:
        void run(void* job) override;

    private:
        struct RenderJob {
            KezDocument* document;
            std::unique_ptr<int[]> pages;
            int count;
            double scaleX;
            double scaleY;
        };

        int cancelRequested_ = 0;
        MutexSemaphore mutex_;
    };

private:
    void clear();
    // Attaches the page's renderer to it and pins the page, so that its
    // pixels stay while they may be shown.
    KezRenderer* attach(int index);
    // Detaches the page's renderer and drops it, and unpins the page.
    void detachRenderer(int index);
    KezRenderer* existingRenderer(int index) const;
    KezDocumentPage* existingPage(int index) const;
    // Gives up the decoded pages nothing shows beyond the retained ones.
    void trimPages();
    // Detaches and drops every renderer; the current render is none.
    void detachAllRenderers();
    int liveRendererCount() const;
    // Reads the display time of every page and the loop count.
    void readTiming(const char* fileName, KezFile& file, int count);
    // Puts the frames shown after index in an animation first into the list
    // of pages to render ahead, in their order; the next frame's index, or
    // -1 for a single page.
    int nextFrameAhead(int index, std::vector<int>& ahead) const;
    // Whether page is one of the frames rendered ahead of index while playing.
    bool isFrameAhead(int index, int page) const;
    // Frames of a playing animation read and rendered ahead of the shown one.
    static constexpr int kFramesAhead = 2;

    // One page of the file and the renderer that draws it. The renderer is
    // declared last, so that it goes before the page it refers to.
    struct PageSlot {
        std::unique_ptr<KezDocumentPage> page;
        std::unique_ptr<KezRenderer> renderer;
    };

    KezAccessor& accessor_;
    // The records of pages and renderers, made on first use. The lock guards
    // the making and the reading of the slots' pointers only; it is held for
    // no other call.
    mutable std::vector<PageSlot> slots_;
    mutable std::mutex slotsLock_;
    mutable int liveRenderers_ = 0; // renderers in slots_, under slotsLock_
    std::shared_ptr<PageSource> source_;
    int currentIndex_ = -1;
    int pageCount_ = 0; // slots_.size() once open has made them
    std::string fileName_;
    int formatIndex_ = -1;
    std::string formatShortName_;
    std::string formatLongName_;
    std::string formatExtensions_;
    BackgroundRenderQueue backgroundQueue_;
    int backgroundPages_ = 0;
    mutable MutexSemaphore mutex_;
    KezRenderer* currentRenderer_ = nullptr;
    int currentScaler_ = 0;
    double currentScaleX_ = 0;
    double currentScaleY_ = 0;
    // Per page display times and the loop count, read at open.
    std::vector<int> delays_;
    int loops_ = -1;
    bool playing_ = false;
};
