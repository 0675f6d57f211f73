#include "document/KezDocumentPage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "document/PageMemoryBudget.h"
#include "document/PixelBlock.h"
#include "document/PixelTransforms.h"
#include "file/SafeFileWriter.h"
#include "imagelib/KezException.h"
#include "imagelib/KezFile.h"
#include "thread/MutexGuard.h"

namespace {

// Gives the bit that a file type's flags must contain for this colour depth. The 0 for other
// depths makes write() refuse the page.
int writeFlagFor(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
        return 0x10;
    case 4:
        return 0x20;
    case 8:
        return 0x40;
    case 24:
        return 0x80;
    case 32:
        return 0x8000;
    case 48:
        return 0x10000;
    case 64:
        return 0x20000;
    default:
        return 0;
    }
}

// Rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32
// gives 8 words, so 32 bytes. The width is widened before the multiplication, which could overflow
// an int.
int64_t rowBytes(int width, int bitsPerPixel) {
    return (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

int64_t megabytesUp(int64_t bytes) {
    // Rounds up, while the memory left is rounded down in the message: a need of 10.2 MB with 10.1
    // MB left reads as 11 against 10, not as 10 against 10.
    return (bytes + (1 << 20) - 1) >> 20;
}

// Raises the failure of a block that could not be had: the budget's refusal
// says how much was wanted and what is left; a failed allocation is code 1
// without a message.
void requireBlock(const PixelBlock& block, int64_t size) {
    if (block.get())
        return;
    if (block.overBudget()) {
        const PageMemoryBudget& budget = PageMemoryBudget::module();
        // Usage at or above the limit counts as nothing left, not as a negative amount.
        const int64_t left = budget.limit() > budget.used() ? budget.limit() - budget.used() : 0;
        char message[200];
        std::snprintf(
            message, sizeof message,
            "The page needs %lld MB, more than the %lld MB left of the %lld MB memory limit for pages",
            static_cast<long long>(megabytesUp(size)), static_cast<long long>(left >> 20),
            static_cast<long long>(budget.limit() >> 20));
        throwKezException(KEZ_ERR_NOMEM, message);
    }
    throwKezException(KEZ_ERR_NOMEM);
}

} // namespace

struct KezDocumentPage::Decoded {
    KezHeader header{}; // width and height as shown, after the transforms
    KezRgb palette[256]{};
    int reduction = 1; // decoded at 1/reduction of the picture's size
    std::unique_ptr<unsigned char[]> bitmapInfoBlock;
    PixelBlock pixels;

    BITMAPINFO2* info() const { return reinterpret_cast<BITMAPINFO2*>(bitmapInfoBlock.get()); }
};

void KezDocumentPage::DecodedDelete::operator()(Decoded* decoded) const {
    delete decoded;
}

KezDocumentPage::KezDocumentPage(KezAccessor& accessor) : accessor_(accessor) {}

KezDocumentPage::~KezDocumentPage() {
    MutexGuard guard(mutex_);
    dropPixels();
}

void KezDocumentPage::load(const char* fileName, int pageIndex, int formatIndex) {
    MutexGuard guard(mutex_);
    setSource(PageSource::open(accessor_, fileName, formatIndex), pageIndex, this);
    readPixels();
}

void KezDocumentPage::setSource(std::shared_ptr<PageSource> source, int pageIndex, const void* group) {
    MutexGuard guard(mutex_);
    dropPixels();
    source_ = std::move(source);
    pageIndex_ = source_ ? pageIndex : -1;
    group_ = group;
    headerKnown_ = false;
    storedWidth_ = storedHeight_ = storedBitsPerPixel_ = 0;
    orientation_ = Orientation{};
    failureCode_ = 0;
    failureMessage_.clear();
}

bool KezDocumentPage::hasSource() const {
    return pageIndex_ > -1;
}

void KezDocumentPage::noteFailure(int code, const char* message) {
    // Memory may be found later; what the file says stays as it is.
    if (code == KEZ_ERR_NOMEM)
        return;
    failureCode_ = code;
    try {
        failureMessage_ = message ? message : "";
    } catch (const std::bad_alloc&) {
        failureMessage_.clear();
    }
}

int KezDocumentPage::failureCode() const {
    MutexGuard guard(const_cast<MutexSemaphore&>(mutex_));
    return failureCode_;
}

std::string KezDocumentPage::failureMessage() const {
    MutexGuard guard(const_cast<MutexSemaphore&>(mutex_));
    return failureMessage_;
}

void KezDocumentPage::readHeader() {
    std::unique_ptr<KezHeader> header(new (std::nothrow) KezHeader());
    if (!header)
        throwKezException(KEZ_ERR_NOMEM);
    char options[32] = "";
    if (pageIndex_ != 0)
        std::snprintf(options, sizeof options, "index=%d", pageIndex_);
    PageSource::Reading reading(*source_);
    try {
        reading.file().readHeader(source_->fileName(), source_->formatIndex(), header.get(), options);
    } catch (const KezException& e) {
        noteFailure(e.code(), e.message());
        throw;
    }
    storedWidth_ = header->width;
    storedHeight_ = header->height;
    storedBitsPerPixel_ = header->bpp;
    headerKnown_ = true;
}

void KezDocumentPage::readPixels() {
    readDecoded(1);
}

void KezDocumentPage::readHeaderNow() {
    MutexGuard guard(mutex_);
    if (headerKnown_)
        return;
    if (!hasSource())
        throwLibraryFailure(KEZ_ERR_READ, "Can't open file");
    if (failureCode_)
        throwLibraryFailure(failureCode_, failureMessage_.c_str());
    readHeader();
}

int KezDocumentPage::reductionFor(int width, int height, double scaleX, double scaleY, bool picking) {
    // Stepping shows single source pixels: a source twice the zoomed size
    // keeps what it picks close to what it picks from the whole picture.
    const double cover = picking ? 2.0 : 1.0;
    const int64_t w = width, h = height;
    // The zoomed size as the renderer computes it.
    const double targetW = static_cast<double>(static_cast<int64_t>(static_cast<double>(w) * scaleX + 0.5));
    const double targetH = static_cast<double>(static_cast<int64_t>(static_cast<double>(h) * scaleY + 0.5));
    for (int n : {8, 4, 2})
        if (static_cast<double>((w + n - 1) / n) >= cover * targetW &&
            static_cast<double>((h + n - 1) / n) >= cover * targetH)
            return n;
    return 1;
}

int KezDocumentPage::displayReduction(double scaleX, double scaleY, bool picking) {
    if (!source_ || !source_->reducible() || !ensureHeader())
        return 1;
    const int w = orientation_.transpose ? storedHeight_ : storedWidth_;
    const int h = orientation_.transpose ? storedWidth_ : storedHeight_;
    return reductionFor(w, h, scaleX, scaleY, picking);
}

KezDocumentPage::DisplayPixels KezDocumentPage::displayPixels(double scaleX, double scaleY, bool picking) {
    MutexGuard guard(mutex_);
    readDecoded(displayReduction(scaleX, scaleY, picking));
    const KezHeader& header = decoded_->header;
    return {decoded_->pixels.get(), header.width, header.height,
            static_cast<int>(rowBytes(header.width, header.bpp))};
}

void KezDocumentPage::readDecoded(int reduction) {
    MutexGuard guard(mutex_);
    // A decode of at least the detail asked for serves.
    if (decoded_ && decoded_->reduction <= reduction) {
        touch();
        return;
    }
    if (!hasSource())
        throwLibraryFailure(KEZ_ERR_READ, "Can't open file");
    if (failureCode_)
        throwLibraryFailure(failureCode_, failureMessage_.c_str());
    // A reduced picture is told from a full one by its size.
    if (reduction > 1 && !ensureHeader()) {
        if (failureCode_)
            throwLibraryFailure(failureCode_, failureMessage_.c_str());
        reduction = 1;
    }
    dropPixels();

    std::unique_ptr<Decoded, DecodedDelete> decoded(new (std::nothrow) Decoded());
    if (!decoded)
        throwKezException(KEZ_ERR_NOMEM);
    char options[48] = "";
    if (pageIndex_ != 0 && reduction > 1)
        std::snprintf(options, sizeof options, "index=%d reduce=%d", pageIndex_, reduction);
    else if (pageIndex_ != 0)
        std::snprintf(options, sizeof options, "index=%d", pageIndex_);
    else if (reduction > 1)
        std::snprintf(options, sizeof options, "reduce=%d", reduction);
    {
        PageSource::Reading reading(*source_);
        KezFile& file = reading.file();
        const int type = source_->formatIndex();
        KezHeader& header = decoded->header;
        try {
            file.readHeader(source_->fileName(), type, &header, options);
            if (reduction > 1 && (header.width != storedWidth_ || header.height != storedHeight_)) {
                decoded->reduction = reduction;
            } else {
                // A reader that cannot reduce gives the whole picture.
                storedWidth_ = header.width;
                storedHeight_ = header.height;
                storedBitsPerPixel_ = header.bpp;
                headerKnown_ = true;
            }
            file.readPalette(type, &header, decoded->palette);
        } catch (const KezException& e) {
            noteFailure(e.code(), e.message());
            throw;
        }
        // The size is checked in 64 bits: a header may promise more than a block can hold.
        const int64_t size =
            header.width > 0 && header.height > 0 ? rowBytes(header.width, header.bpp) * header.height : 0;
        // The budget is asked before any pixel data is looked at: a small
        // file may declare a huge picture.
        PixelBlock block(size, this);
        requireBlock(block, size);
        try {
            file.readData(type, &header, block.get());
        } catch (const KezException& e) {
            noteFailure(e.code(), e.message());
            throw;
        }
        int damaged = 0;
        damaged_ = accessor_.kez_read_damaged(&header, &damaged) == 0 && damaged != 0;
        decoded->pixels = std::move(block);
    }
    decoded_ = std::move(decoded);
    try {
        applyOrientation(orientation_);
        buildBitmapInfo();
    } catch (...) {
        decoded_.reset();
        throw;
    }
    hasPixels_ = true;
    PageMemoryBudget& budget = PageMemoryBudget::module();
    budget.track(this, group_);
    // The document keeps a few pages nothing shows; reading one more lets
    // the oldest go.
    budget.trim(group_, source_->retainedPages(), this);
}

void KezDocumentPage::dropPixels() {
    if (!decoded_)
        return;
    PageMemoryBudget::module().untrack(this);
    hasPixels_ = false;
    decoded_.reset();
}

bool KezDocumentPage::evictIfIdle() {
    if (pinned_ || !mutex_.tryRequestUnheld())
        return false;
    bool gone = false;
    // A page read from nowhere could not come back.
    if (!pinned_ && decoded_ && hasSource()) {
        hasPixels_ = false;
        decoded_.reset();
        gone = true;
    }
    mutex_.release();
    return gone;
}

bool KezDocumentPage::evict() {
    if (pinned_ || !mutex_.tryRequestUnheld())
        return false;
    bool gone = false;
    if (decoded_ && hasSource()) {
        dropPixels();
        gone = true;
    }
    mutex_.release();
    return gone;
}

int64_t KezDocumentPage::blockSize(int width, int height) const {
    return rowBytes(width, decoded_->header.bpp) * height;
}

void KezDocumentPage::buildBitmapInfo() {
    const KezHeader& header = decoded_->header;
    const bool indexed = header.bpp <= 8;
    const std::size_t size =
        indexed ? sizeof(BITMAPINFOHEADER2) + 256 * sizeof(RGB2) : sizeof(BITMAPINFOHEADER2);
    decoded_->bitmapInfoBlock.reset(new (std::nothrow) unsigned char[size]());
    BITMAPINFO2* info = decoded_->info();
    if (!info)
        throwKezException(KEZ_ERR_NOMEM);
    info->cbFix = sizeof(BITMAPINFOHEADER2);
    info->cPlanes = 1;
    info->ulCompression = 0;
    refreshBitmapInfo();
    if (indexed) {
        info->cclrUsed = 1u << header.bpp;
        for (int i = 0; i < 256; ++i) {
            info->argbColor[i].bBlue = decoded_->palette[i].b;
            info->argbColor[i].bGreen = decoded_->palette[i].g;
            info->argbColor[i].bRed = decoded_->palette[i].r;
            info->argbColor[i].fcOptions = 0;
        }
    }
}

void KezDocumentPage::refreshBitmapInfo() {
    BITMAPINFO2* info = decoded_ ? decoded_->info() : nullptr;
    if (!info)
        return;
    const KezHeader& header = decoded_->header;
    info->cx = static_cast<ULONG>(header.width);
    info->cy = static_cast<ULONG>(header.height);
    info->cBitCount = static_cast<USHORT>(header.bpp);
    info->cbImage = static_cast<ULONG>(blockSize(header.width, header.height));
}

bool KezDocumentPage::ensureHeader() {
    if (headerKnown_)
        return true;
    if (!hasSource() || failureCode_)
        return false;
    try {
        readHeader();
    } catch (...) {
        return false;
    }
    return headerKnown_;
}

bool KezDocumentPage::ensurePixels() {
    if (decoded_ && decoded_->reduction == 1) {
        touch();
        return true;
    }
    if (!hasSource())
        return false;
    try {
        readDecoded(1);
    } catch (...) {
        return false;
    }
    return decoded_ != nullptr;
}

// The picture's own size everywhere, also while a reduced picture is shown.
int KezDocumentPage::width() {
    MutexGuard guard(mutex_);
    if (!ensureHeader())
        return 0;
    return orientation_.transpose ? storedHeight_ : storedWidth_;
}

int KezDocumentPage::height() {
    MutexGuard guard(mutex_);
    if (!ensureHeader())
        return 0;
    return orientation_.transpose ? storedWidth_ : storedHeight_;
}

int KezDocumentPage::bitsPerPixel() {
    MutexGuard guard(mutex_);
    if (decoded_)
        return decoded_->header.bpp;
    return ensureHeader() ? storedBitsPerPixel_ : 0;
}

int KezDocumentPage::bytesPerRow() {
    MutexGuard guard(mutex_);
    return static_cast<int>(rowBytes(width(), bitsPerPixel()));
}

unsigned char* KezDocumentPage::pixelData() {
    MutexGuard guard(mutex_);
    return ensurePixels() ? decoded_->pixels.get() : nullptr;
}

// The colour table of a reduced picture is that of the whole one.
BITMAPINFO2* KezDocumentPage::bitmapInfo() {
    MutexGuard guard(mutex_);
    if (decoded_)
        return decoded_->info();
    return ensurePixels() ? decoded_->info() : nullptr;
}

const KezRgb* KezDocumentPage::palette() {
    static const KezRgb kNone[256] = {};
    MutexGuard guard(mutex_);
    if (decoded_)
        return decoded_->palette;
    return ensurePixels() ? decoded_->palette : kNone;
}

// Transposes the pixels into a new block. The block is taken before anything
// changes.
void KezDocumentPage::transposePixels() {
    KezHeader& header = decoded_->header;
    const int64_t size = rowBytes(header.height, header.bpp) * header.width;
    PixelBlock turned(size, this);
    requireBlock(turned, size);
    transpose(header, decoded_->pixels.get(), turned.get());
    std::swap(header.width, header.height);
    decoded_->pixels = std::move(turned);
}

void KezDocumentPage::reflect(bool leftRight) {
    KezHeader& header = decoded_->header;
    PixelBlock workRow(rowBytes(header.width, header.bpp), this);
    requireBlock(workRow, rowBytes(header.width, header.bpp));
    if (leftRight)
        reflectHorizontal(header, decoded_->pixels.get(), workRow.get());
    else
        reflectVertical(header, decoded_->pixels.get(), workRow.get());
}

void KezDocumentPage::applyOrientation(const Orientation& orientation) {
    if (orientation.flipLeftRight)
        reflect(true);
    if (orientation.flipTopBottom)
        reflect(false);
    if (orientation.transpose)
        transposePixels();
}

// Puts the transform (x, y) -> (xx * x + xy * y, yx * x + yy * y), taken
// about the picture's centre, after the orientation so far. As a matrix the
// orientation is T^t * diag(h, v) (flips first, then the transpose), with h
// and v -1 for a flip.
void KezDocumentPage::compose(int xx, int xy, int yx, int yy) {
    const int h = orientation_.flipLeftRight ? -1 : 1;
    const int v = orientation_.flipTopBottom ? -1 : 1;
    int m[2][2] = {{h, 0}, {0, v}};
    if (orientation_.transpose)
        m[0][0] = 0, m[0][1] = v, m[1][0] = h, m[1][1] = 0;
    const int n[2][2] = {{xx * m[0][0] + xy * m[1][0], xx * m[0][1] + xy * m[1][1]},
                         {yx * m[0][0] + yy * m[1][0], yx * m[0][1] + yy * m[1][1]}};
    if (n[0][1] == 0) {
        orientation_ = {n[0][0] < 0, n[1][1] < 0, false};
    } else {
        // T * diag(p, q) = [[0, q], [p, 0]].
        orientation_ = {n[1][0] < 0, n[0][1] < 0, true};
    }
}

void KezDocumentPage::rotate(int angle) {
    MutexGuard guard(mutex_);
    while (angle < 0)
        angle += 360;
    while (angle > 360)
        angle -= 360;
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270 && angle != 360)
        throwKezException(KEZ_ERR_UNSUPPORTED, "Rotation angle not any of 0, 90, 180, 270, 360 degrees");
    if (angle == 0 || angle == 360)
        return;
    // A reduced picture is read again, whole and turned, when next needed.
    if (decoded_ && decoded_->reduction > 1)
        dropPixels();
    if (decoded_) {
        switch (angle) {
        case 90:
        case 270: {
            // A quarter turn: transpose into a new block, then reflect it.
            // Both blocks and the work row are taken before anything changes.
            KezHeader& header = decoded_->header;
            const int64_t size = rowBytes(header.height, header.bpp) * header.width;
            PixelBlock turned(size, this);
            requireBlock(turned, size);
            PixelBlock workRow(rowBytes(header.height, header.bpp), this);
            requireBlock(workRow, rowBytes(header.height, header.bpp));
            transpose(header, decoded_->pixels.get(), turned.get());
            std::swap(header.width, header.height);
            if (angle == 90)
                reflectVertical(header, turned.get(), workRow.get());
            else
                reflectHorizontal(header, turned.get(), workRow.get());
            decoded_->pixels = std::move(turned);
            break;
        }
        default: {
            KezHeader& header = decoded_->header;
            PixelBlock workRow(rowBytes(header.width, header.bpp), this);
            requireBlock(workRow, rowBytes(header.width, header.bpp));
            reflectVertical(header, decoded_->pixels.get(), workRow.get());
            reflectHorizontal(header, decoded_->pixels.get(), workRow.get());
            break;
        }
        }
        refreshBitmapInfo();
    }
    // In the memory's coordinates: 90 is the transpose followed by a
    // top-bottom flip, 270 the transpose followed by a left-right flip.
    if (angle == 90)
        compose(0, 1, -1, 0);
    else if (angle == 270)
        compose(0, -1, 1, 0);
    else
        compose(-1, 0, 0, -1);
}

void KezDocumentPage::mirror(MirrorMode mode) {
    MutexGuard guard(mutex_);
    if (mode != MirrorMode::None && decoded_ && decoded_->reduction > 1 && static_cast<int>(mode) >= 1 &&
        static_cast<int>(mode) <= 3)
        dropPixels();
    switch (mode) {
    case MirrorMode::None:
        return;
    case MirrorMode::FlipLeftRight:
    case MirrorMode::FlipTopBottom:
        if (decoded_)
            reflect(mode == MirrorMode::FlipLeftRight);
        if (mode == MirrorMode::FlipLeftRight)
            compose(-1, 0, 0, 1);
        else
            compose(1, 0, 0, -1);
        break;
    case MirrorMode::Transpose:
        if (decoded_)
            transposePixels();
        compose(0, 1, 1, 0);
        break;
    default:
        throwKezException(KEZ_ERR_UNSUPPORTED, "Unsupported Mirror Mode");
    }
    refreshBitmapInfo();
}

void KezDocumentPage::write(const char* fileName, const char* options) {
    MutexGuard guard(mutex_);
    int type = -1;
    if (int rc = accessor_.Kez_guess_filetype(fileName, &type))
        throwLibraryFailure(rc, "Can't guess bitmap file format");
    KezFileType fileType{};
    if (accessor_.Kez_query_filetype(type, &fileType) != 0)
        fileType.flags = 0;
    // A page that cannot be read says why, before its depth is judged.
    if (!ensureHeader()) {
        if (failureCode_)
            throwLibraryFailure(failureCode_, failureMessage_.c_str());
        throwKezException(KEZ_ERR_READ);
    }
    int flag = writeFlagFor(decoded_ ? decoded_->header.bpp : storedBitsPerPixel_);
    if (flag == 0 || (fileType.flags & flag) == 0)
        throwKezException(KEZ_ERR_UNSUPPORTED, "Color depth not supported by bitmap file format");
    readPixels();

    // The library writes into the staging file that SafeFileWriter keeps
    // beside the target; the target changes only once the write is complete.
    // A file that cannot be written raises code 8 with the system's reason.
    auto refuse = [](SafeFileWriter::Status status) {
        const int error = errno != 0 ? errno : status == SafeFileWriter::Status::NotWritable ? EACCES : EIO;
        throwKezException(KEZ_ERR_WRITE, std::strerror(error));
    };
    SafeFileWriter output(fileName);
    errno = 0;
    if (SafeFileWriter::Status status = output.begin(); status != SafeFileWriter::Status::Ok)
        refuse(status);
    errno = 0;
    KezFile staging = KezFile::create(accessor_, output.stagingName().c_str());
    if (!staging.isOpen())
        refuse(SafeFileWriter::Status::Failed);
    // The library sees the name the user chose; only the file leads elsewhere.
    staging.writeAndClose(fileName, type, &decoded_->header, decoded_->palette, decoded_->pixels.get(),
                          options);
    errno = 0;
    if (SafeFileWriter::Status status = output.commit(); status != SafeFileWriter::Status::Ok)
        refuse(status);
}
