// One image of an opened file: the library's header, palette and pixels, and a
// platform bitmap header for drawing them. Reads itself through the image
// library, carries out the page transforms and writes itself to a new file.
#pragma once

#include <os2.h>

#include <atomic>
#include <memory>

#include "KezAccessor.h"
#include "MutexSemaphore.h"

// What `mirror` does with a page; the values are fixed, other values are
// refused.
enum class MirrorMode : int {
    None = 0,
    FlipLeftRight = 1,
    FlipTopBottom = 2,
    Transpose = 3,
};

class KezDocumentPage {
public:
    explicit KezDocumentPage(KezAccessor& accessor);
    virtual ~KezDocumentPage();
    KezDocumentPage(const KezDocumentPage&) = delete;
    KezDocumentPage& operator=(const KezDocumentPage&) = delete;

    // Stores the source (file, image index, library file type) and reads the
    // page. Failures raise KezException; a page whose pixels do not fit in
    // the module's page budget (PageMemoryBudget) raises code 1 with a
    // message that names the sizes.
    void load(const char* fileName, int pageIndex, int formatIndex);
    bool hasSource() const;

    // Width and height; when no pixels are present (a previous read failed)
    // they first try to read again and give 0 if that fails.
    int width();
    int height();
    int bitsPerPixel();
    int bytesPerRow();
    // The pixel rows (bottom row first), or null after a failed read (a read
    // is tried again first).
    unsigned char* pixelData();
    // The platform bitmap header with its 256-entry colour table for depths up
    // to 8, or null after a failed read (a read is tried again first).
    BITMAPINFO2* bitmapInfo();
    const KezRgb* palette() const { return palette_; }
    // Whether the last read gave only what could be decoded of a damaged or
    // truncated file (the library's kez_read_damaged). Takes no lock: the
    // status line asks while another thread may be reading the page.
    bool isDamaged() const { return damaged_.load(std::memory_order_relaxed); }

    // Turns the picture by a multiple of 90 degrees (clockwise on screen).
    // Other angles raise code 2; a failure leaves pixels and size unchanged.
    void rotate(int angle);
    // Flips or transposes the picture as the mode says; other modes raise
    // code 2. A failure leaves pixels and size unchanged.
    void mirror(MirrorMode mode);
    // Writes the current pixels to fileName in the type its extension names,
    // through SafeFileWriter: an existing file changes only when the library
    // reports success, a read-only one is refused (code 8), a link is
    // written through.
    void write(const char* fileName, const char* options);

    MutexSemaphore& mutex() { return mutex_; }

private:
    void read();
    bool ensurePixels();
    void buildBitmapInfo();
    void refreshBitmapInfo();
    void quarterTurn(bool clockwise);
    // Frees the pixel block and gives its bytes back to the page budget.
    void freePixels();
    void transposeInto(unsigned char* target);
    int64_t blockSize(int width, int height) const;

    KezAccessor& accessor_;
    MutexSemaphore mutex_;
    // The platform bitmap header with its colour table, or null.
    std::unique_ptr<unsigned char[]> bitmapInfoBlock_;
    BITMAPINFO2* info() const { return reinterpret_cast<BITMAPINFO2*>(bitmapInfoBlock_.get()); }
    unsigned char* pixels_ = nullptr;
    int64_t pixelBytes_ = 0; // the bytes of pixels_ taken from the page budget
    std::unique_ptr<char[]> fileName_;
    int pageIndex_ = -1;
    int formatIndex_ = -1;
    KezHeader header_;
    KezRgb palette_[256];
    std::atomic<bool> damaged_{false};
};
