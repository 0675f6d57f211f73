// One image of an opened file: its size and depth, and, while someone needs
// them, the library's header, palette and pixels with a platform bitmap
// header for drawing them. The page reads itself through the image library
// when it is first asked for them; an idle page gives its pixels up to the
// page budget and reads them again later, with its transforms applied anew.
// It carries out the page transforms and writes itself to a new file.
#pragma once

#include <os2.h>

#include <atomic>
#include <memory>
#include <string>

#include "document/PageMemoryBudget.h"
#include "document/PageSource.h"
#include "imagelib/KezAccessor.h"
#include "thread/MutexSemaphore.h"

// What `mirror` does with a page; the values are fixed, other values are
// refused.
enum class MirrorMode : int {
    None = 0,
    FlipLeftRight = 1,
    FlipTopBottom = 2,
    Transpose = 3,
};

class KezDocumentPage : public PageMemoryBudget::Holder {
public:
    explicit KezDocumentPage(KezAccessor& accessor);
    ~KezDocumentPage() override;
    KezDocumentPage(const KezDocumentPage&) = delete;
    KezDocumentPage& operator=(const KezDocumentPage&) = delete;

    // Opens the file as the page's own source and reads the page (header,
    // palette, pixels). Failures raise KezException; a page whose pixels do
    // not fit in the module's page budget (PageMemoryBudget) raises code 1
    // with a message that names the sizes.
    void load(const char* fileName, int pageIndex, int formatIndex);
    // Takes a source shared with the other pages of the document and reads
    // nothing yet; `group` (the document) is the page's group in the budget.
    void setSource(std::shared_ptr<PageSource> source, int pageIndex, const void* group);
    // Reads header, palette and pixels at full size now unless they are
    // there; failures raise KezException.
    void readPixels();
    // Reads the header now unless it is known; failures raise KezException.
    void readHeaderNow();
    // The pixels to show the page at a zoom: for a file whose reader can
    // decode at 1/2, 1/4 or 1/8 of the size (JPEG), the smallest reduction
    // that is still at least the zoomed size (twice it for the scalers
    // that pick pixels), else the whole picture. Read when absent; failures raise
    // KezException. The page's size stays the whole picture's.
    struct DisplayPixels {
        unsigned char* pixels;
        int width;
        int height;
        int bytesPerRow;
    };
    DisplayPixels displayPixels(double scaleX, double scaleY, bool picking);
    // Whether a scaler shows single source pixels (simple stepping and the
    // nearest-neighbour filter): its reduced source is at least twice the
    // zoomed size.
    static bool picksPixels(int scaler) { return scaler == 0 || scaler == 1; }
    // The reduction (1, 2, 4 or 8) displayPixels chooses for a picture of
    // that size at that zoom.
    static int reductionFor(int width, int height, double scaleX, double scaleY, bool picking);
    bool hasSource() const;
    // Whether the pixels are decoded now; never reads and never waits.
    bool hasPixels() const { return hasPixels_.load(); }

    // Width and height as shown (after the transforms), of the whole picture
    // also while a reduced one is decoded; only the header is read for them.
    // 0 when it cannot be read.
    int width();
    int height();
    int bitsPerPixel();
    int bytesPerRow();
    // The pixel rows (bottom row first) at full size, read when absent (a
    // reduced picture is read again whole); null when they cannot be read.
    unsigned char* pixelData();
    // The platform bitmap header with its 256-entry colour table for depths up
    // to 8, read when absent; null when the page cannot be read.
    BITMAPINFO2* bitmapInfo();
    // The palette as the library delivered it (read when absent; zero when
    // the page cannot be read).
    const KezRgb* palette();
    // Whether the last read gave only what could be decoded of a damaged or
    // truncated file (the library's kez_read_damaged). Takes no lock: the
    // status line asks while another thread may be reading the page.
    bool isDamaged() const { return damaged_.load(std::memory_order_relaxed); }

    // The code of the read that failed for good (0 while none did) and the
    // message it raised. A failure for want of memory is not kept: the next
    // request tries again.
    int failureCode() const;
    std::string failureMessage() const;

    // Turns the picture by a multiple of 90 degrees (clockwise on screen).
    // Other angles raise code 2; a failure leaves pixels and size unchanged.
    // A page without pixels only notes the turn and makes it when it reads.
    void rotate(int angle);
    // Flips or transposes the picture as the mode says; other modes raise
    // code 2. A failure leaves pixels and size unchanged.
    void mirror(MirrorMode mode);
    // Writes the current pixels to fileName in the type its extension names,
    // through SafeFileWriter: an existing file changes only when the library
    // reports success, a read-only one is refused (code 8), a link is
    // written through.
    void write(const char* fileName, const char* options);

    // While pinned (a renderer shows the page) the pixels are never given up.
    void setPinned(bool on) { pinned_ = on; }
    // Gives the pixels up now if nobody uses them; true when they are gone.
    bool evict();

    MutexSemaphore& mutex() { return mutex_; }

protected:
    bool evictIfIdle() override;
    bool pinned() const override { return pinned_.load(); }

private:
    // The transforms made so far as one: flip left-right, then top-bottom,
    // then transpose, each when set.
    struct Orientation {
        bool flipLeftRight = false;
        bool flipTopBottom = false;
        bool transpose = false;
    };
    // What only a read gives: the library's header, the palette, the pixels.
    struct Decoded;
    struct DecodedDelete {
        void operator()(Decoded* decoded) const;
    };

    bool ensureHeader();
    // Reads at 1/reduction of the size unless a decode of at least that
    // detail is there.
    void readDecoded(int reduction);
    int displayReduction(double scaleX, double scaleY, bool picking);
    bool ensurePixels();
    void readHeader();
    void noteFailure(int code, const char* message);
    void buildBitmapInfo();
    void refreshBitmapInfo();
    // Applies the orientation to freshly read pixels.
    void applyOrientation(const Orientation& orientation);
    void reflect(bool leftRight);
    void transposePixels();
    void compose(int xx, int xy, int yx, int yy);
    void dropPixels();
    int64_t blockSize(int width, int height) const;

    KezAccessor& accessor_;
    MutexSemaphore mutex_;
    std::shared_ptr<PageSource> source_;
    int pageIndex_ = -1;
    const void* group_ = nullptr;
    // The picture as stored in the file, known once its header was read.
    bool headerKnown_ = false;
    int storedWidth_ = 0;
    int storedHeight_ = 0;
    int storedBitsPerPixel_ = 0;
    Orientation orientation_;
    int failureCode_ = 0;
    std::string failureMessage_;
    std::unique_ptr<Decoded, DecodedDelete> decoded_;
    std::atomic<bool> hasPixels_{false};
    std::atomic<bool> pinned_{false};
    std::atomic<bool> damaged_{false};
};
