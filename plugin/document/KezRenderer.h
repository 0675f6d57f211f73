// Turns one page into something quick to paint: the page scaled to a zoom
// with the chosen filter, kept in a cache, and drawn region by region into a
// presentation space. At zoom 1.0 the cache borrows the page's own pixels.
// A zoomed page larger than wholeRenderLimit() (and than the page itself) is
// not copied whole: the cache then holds the region being drawn with a
// margin around it, made again when a drawn region leaves it, so that its
// memory follows the window and not the zoom. Its pixels are those of the
// same region of the whole zoomed page.
#pragma once

#include <os2.h>

#include <cstdint>

#include "document/PixelBlock.h"
#include "thread/MutexSemaphore.h"

class KezDocumentPage;

class KezRenderer {
public:
    KezRenderer();
    virtual ~KezRenderer();
    KezRenderer(const KezRenderer&) = delete;
    KezRenderer& operator=(const KezRenderer&) = delete;

    // Attaches a page (null detaches); a different page empties the cache.
    void setPage(KezDocumentPage* page);
    // A different filter id (0 = simple stepping) empties the cache.
    void setScaler(int scaler);
    // Makes the cache hold the page at the zoom. Failures raise KezException.
    // A page that is drawn by regions at this zoom is only checked here: its
    // regions are rendered by renderRegion and draw.
    void render(double scaleX, double scaleY);
    // Makes the cache hold at least the region whose top-left corner is
    // column x, row y (from the top) of the zoomed page, width x height
    // pixels (cut to the page): the whole zoomed page where it is kept
    // whole, else that region with a margin. Failures raise KezException.
    void renderRegion(double scaleX, double scaleY, int x, int y, int width, int height);
    // True when a paint at the zoom needs no whole-page scaling first: the
    // cache holds the page at it, or the last render found that the page is
    // drawn by regions at it (each region is scaled as it is drawn). The
    // caller holds the renderer's mutex.
    bool isPrepared(double scaleX, double scaleY) const;
    // Bytes of a zoomed copy up to which the page is kept whole.
    static constexpr int64_t kDefaultWholeRenderLimit = 32 << 20;
    void setWholeRenderLimit(int64_t bytes);
    int64_t wholeRenderLimit() const { return wholeLimit_; }
    // Renders, then draws the region whose top-left corner is column x, row
    // y (counted from the top) of the cached bitmap, width x height pixels,
    // into target (all edges inclusive) of hps. The region is clipped to the
    // cached bitmap.
    void draw(int x, int y, int width, int height, double scaleX, double scaleY, const RECTL* target,
              HPS hps);

    class CacheDescription {
    public:
        CacheDescription();
        virtual ~CacheDescription();
        CacheDescription(const CacheDescription&) = delete;
        CacheDescription& operator=(const CacheDescription&) = delete;
        // Frees the owned pixels and returns to the empty state.
        void invalidate();
        bool isEmpty() const { return !data && !owned; }
        const unsigned char* pixels() const { return data ? data : owned.get(); }

        unsigned char* data = nullptr; // the page's own pixels, not owned
        PixelBlock owned;              // or scaled or converted pixels, from the page budget
        int32_t width = 0;
        int32_t height = 0;
        int32_t bytesPerRow = 0;
        int32_t bitsPerPixel = 0;
        unsigned char palette[768] = {};
        double scaleX = 1.0;
        double scaleY = 1.0;
        // The cached bitmap's place in the zoomed page: its top-left corner
        // (columns from the left, rows from the top) and the zoomed page's
        // size. A whole render has origin 0 and the full size of the cache.
        int32_t originX = 0;
        int32_t originY = 0;
        int32_t fullWidth = 0;
        int32_t fullHeight = 0;

        // True when the cache holds columns x ... x + w - 1 and rows y ...
        // y + h - 1 (from the top) of the zoomed page.
        bool holds(int64_t x, int64_t y, int64_t w, int64_t h) const {
            return !isEmpty() && x >= originX && y >= originY && x + w <= int64_t{originX} + width &&
                   y + h <= int64_t{originY} + height;
        }
    };

    // For tests and the paint code: the cache as it stands (hold no pointer
    // across other renderer calls).
    const CacheDescription& cache() const { return cache_; }
    KezDocumentPage* page() const { return page_; }
    int scaler() const { return scaler_; }
    MutexSemaphore& mutex() { return mutex_; }

private:
    // What the renderer reads of its page's pixels, read in one place: the
    // decoded pixels (a reduced decode may be smaller than the page) and the
    // page's own size, from which the zoomed size comes.
    struct PageView {
        int32_t width; // of the decoded pixels
        int32_t height;
        int32_t bitsPerPixel;
        int64_t bytesPerRow;
        unsigned char* pixels;
        int32_t pageWidth; // of the whole picture
        int32_t pageHeight;
    };
    // How the page is rendered at one zoom.
    struct Plan {
        int32_t fullWidth; // the zoomed page
        int32_t fullHeight;
        int32_t depth;  // of the cached bitmap
        bool scaled;    // false at zoom 1.0: the page's own pixels
        bool byRegions; // too large to keep whole
    };
    PageView viewPage(double scaleX, double scaleY);
    Plan planFor(const PageView& page, double scaleX, double scaleY, bool grey) const;
    // Checks the arguments and the cache key; the page's pixels for the zoom
    // and its format come back.
    void prepare(double scaleX, double scaleY, BITMAPINFO2* info, unsigned char* palette, bool* grey,
                 PageView* view);
    // Fills the (empty) cache with the region (top-down coordinates) of the
    // zoomed page; the whole page when the region is all of it.
    void fill(const PageView& page, const Plan& plan, unsigned char* palette, bool grey, double scaleX,
              double scaleY, int32_t x, int32_t y, int32_t width, int32_t height);
    bool readPageFormat(BITMAPINFO2* info, unsigned char* palette);
    static void fillColorTable(const unsigned char* palette, BITMAPINFO2* info);

    KezDocumentPage* page_ = nullptr;
    CacheDescription cache_;
    MutexSemaphore mutex_;
    int32_t keyWidth_ = 0;
    int32_t keyHeight_ = 0;
    int32_t keyBitsPerPixel_ = 0;
    int32_t scaler_ = 0;
    int64_t wholeLimit_ = kDefaultWholeRenderLimit;
    // The zoom at which the last render found the page too large to keep
    // whole (valid while byRegions_ is set; cleared with the cache's key).
    bool byRegions_ = false;
    double byRegionsX_ = 0;
    double byRegionsY_ = 0;
};
