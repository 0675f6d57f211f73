// Turns one page into something quick to paint: the page scaled to a zoom
// with the chosen filter, kept in a cache, and drawn region by region into a
// presentation space. At zoom 1.0 the cache borrows the page's own pixels.
#pragma once

#include <os2.h>

#include <cstdint>

#include "MutexSemaphore.h"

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
    void render(double scaleX, double scaleY);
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
        bool isEmpty() const { return !data && !ownedData; }
        const unsigned char* pixels() const { return data ? data : ownedData; }

        unsigned char* data = nullptr;      // the page's own pixels, not owned
        unsigned char* ownedData = nullptr; // scaled or converted pixels, owned
        int64_t ownedBytes = 0;             // their size, taken from the page budget
        int32_t width = 0;
        int32_t height = 0;
        int32_t bytesPerRow = 0;
        int32_t bitsPerPixel = 0;
        unsigned char palette[768] = {};
        double scaleX = 1.0;
        double scaleY = 1.0;
    };

    // For tests and the paint code: the cache as it stands (hold no pointer
    // across other renderer calls).
    const CacheDescription& cache() const { return cache_; }
    KezDocumentPage* page() const { return page_; }
    int scaler() const { return scaler_; }
    MutexSemaphore& mutex() { return mutex_; }

private:
    bool readPageFormat(BITMAPINFO2* info, unsigned char* palette);
    static void fillColorTable(const unsigned char* palette, BITMAPINFO2* info);

    KezDocumentPage* page_ = nullptr;
    CacheDescription cache_;
    MutexSemaphore mutex_;
    int32_t keyWidth_ = 0;
    int32_t keyHeight_ = 0;
    int32_t keyBitsPerPixel_ = 0;
    int32_t scaler_ = 0;
};
