#include "KezDocumentPage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "KezException.h"
#include "MutexGuard.h"
#include "PageMemoryBudget.h"
#include "PixelTransforms.h"
#include "SafeFileWriter.h"
#include "kezmem.h"

namespace {

// A private copy of the text, or null when memory runs out.
std::unique_ptr<char[]> copyText(const char* text) {
    std::size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy)
        std::memcpy(copy.get(), text, length + 1);
    return copy;
}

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

int64_t rowBytes(int width, int bitsPerPixel) {
    return (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

// A block from the high-memory allocator whose bytes are first taken from
// the module's page budget; freed and given back unless released.
class PixelBlock {
public:
    explicit PixelBlock(int64_t size) {
        if (size <= 0 || size > INT32_MAX)
            return;
        if (!PageMemoryBudget::module().reserve(size)) {
            overBudget_ = true;
            return;
        }
        block_ = static_cast<unsigned char*>(kezmem_malloc(static_cast<int32_t>(size)));
        if (block_)
            reserved_ = size;
        else
            PageMemoryBudget::module().release(size);
    }
    ~PixelBlock() {
        kezmem_free(block_);
        PageMemoryBudget::module().release(reserved_);
    }
    PixelBlock(const PixelBlock&) = delete;
    PixelBlock& operator=(const PixelBlock&) = delete;
    unsigned char* get() const { return block_; }
    int64_t size() const { return reserved_; }
    bool overBudget() const { return overBudget_; }
    // Hands the block and its share of the budget over to the caller.
    unsigned char* release(int64_t* reserved) {
        unsigned char* block = block_;
        *reserved = reserved_;
        block_ = nullptr;
        reserved_ = 0;
        return block;
    }

private:
    unsigned char* block_ = nullptr;
    int64_t reserved_ = 0;
    bool overBudget_ = false;
};

int64_t megabytesUp(int64_t bytes) {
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

// The library handle of an open file, closed on every way out.
class LibraryHandle {
public:
    LibraryHandle(KezAccessor& accessor, int handle) : accessor_(accessor), handle_(handle) {}
    ~LibraryHandle() { close(); }
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;
    int get() const { return handle_; }
    int release() {
        int handle = handle_;
        handle_ = -1;
        return handle;
    }
    void close() {
        if (handle_ != -1)
            accessor_.Kez_io_close(handle_);
        handle_ = -1;
    }

private:
    KezAccessor& accessor_;
    int handle_;
};

} // namespace

KezDocumentPage::KezDocumentPage(KezAccessor& accessor) : accessor_(accessor) {
    std::memset(&header_, 0, sizeof header_);
    std::memset(palette_, 0, sizeof palette_);
}

KezDocumentPage::~KezDocumentPage() {
    MutexGuard guard(mutex_);
    freePixels();
}

void KezDocumentPage::load(const char* fileName, int pageIndex, int formatIndex) {
    MutexGuard guard(mutex_);
    fileName_ = copyText(fileName);
    if (!fileName_)
        throwKezException(KEZ_ERR_NOMEM);
    pageIndex_ = pageIndex;
    formatIndex_ = formatIndex;
    read();
}

bool KezDocumentPage::hasSource() const {
    return pageIndex_ > -1;
}

void KezDocumentPage::read() {
    MutexGuard guard(mutex_);
    std::memset(&header_, 0, sizeof header_);
    std::memset(palette_, 0, sizeof palette_);
    damaged_ = false;
    freePixels();
    bitmapInfoBlock_.reset();

    char options[32] = "";
    if (pageIndex_ != 0)
        std::snprintf(options, sizeof options, "index=%d", pageIndex_);

    LibraryHandle handle(accessor_, accessor_.Kez_io_open(fileName_.get(), KEZ_IO_READ));
    if (handle.get() == -1)
        throwKezException(KEZ_ERR_READ, "Can't open file");
    if (int rc = accessor_.Kez_read_header(fileName_.get(), handle.get(), formatIndex_, &header_, options)) {
        handle.close();
        throwKezException(rc, "Can't read header");
    }
    if (int rc = accessor_.Kez_read_palette(handle.get(), formatIndex_, &header_, palette_)) {
        handle.close();
        throwKezException(rc, "Can't read palette");
    }
    // The size is checked in 64 bits: a header may promise more than a block can hold.
    int64_t size = header_.width > 0 && header_.height > 0 ? blockSize(header_.width, header_.height) : 0;
    // The budget is asked before any pixel data is looked at: a small file
    // may declare a huge picture.
    PixelBlock block(size);
    if (!block.get()) {
        handle.close();
        requireBlock(block, size);
    }
    if (int rc = accessor_.Kez_read_data(handle.get(), formatIndex_, &header_, block.get())) {
        handle.close();
        throwKezException(rc, "Can't read data");
    }
    int damaged = 0;
    damaged_ = accessor_.kez_read_damaged(&header_, &damaged) == 0 && damaged != 0;
    handle.close();
    pixels_ = block.release(&pixelBytes_);
    buildBitmapInfo();
}

int64_t KezDocumentPage::blockSize(int width, int height) const {
    return rowBytes(width, header_.bpp) * height;
}

void KezDocumentPage::buildBitmapInfo() {
    const bool indexed = header_.bpp <= 8;
    const std::size_t size =
        indexed ? sizeof(BITMAPINFOHEADER2) + 256 * sizeof(RGB2) : sizeof(BITMAPINFOHEADER2);
    bitmapInfoBlock_.reset(new (std::nothrow) unsigned char[size]());
    if (!bitmapInfoBlock_)
        throwKezException(KEZ_ERR_NOMEM);
    info()->cbFix = sizeof(BITMAPINFOHEADER2);
    info()->cPlanes = 1;
    info()->ulCompression = 0;
    refreshBitmapInfo();
    if (indexed) {
        info()->cclrUsed = 1u << header_.bpp;
        for (int i = 0; i < 256; ++i) {
            info()->argbColor[i].bBlue = palette_[i].b;
            info()->argbColor[i].bGreen = palette_[i].g;
            info()->argbColor[i].bRed = palette_[i].r;
            info()->argbColor[i].fcOptions = 0;
        }
    }
}

void KezDocumentPage::refreshBitmapInfo() {
    if (!info())
        return;
    info()->cx = static_cast<ULONG>(header_.width);
    info()->cy = static_cast<ULONG>(header_.height);
    info()->cBitCount = static_cast<USHORT>(header_.bpp);
    info()->cbImage = static_cast<ULONG>(blockSize(header_.width, header_.height));
}

bool KezDocumentPage::ensurePixels() {
    if (pixels_)
        return true;
    if (!hasSource())
        return false;
    try {
        read();
    } catch (...) {
        return false;
    }
    return pixels_ != nullptr;
}

int KezDocumentPage::width() {
    MutexGuard guard(mutex_);
    return ensurePixels() ? header_.width : 0;
}

int KezDocumentPage::height() {
    MutexGuard guard(mutex_);
    return ensurePixels() ? header_.height : 0;
}

int KezDocumentPage::bitsPerPixel() {
    MutexGuard guard(mutex_);
    return header_.bpp;
}

int KezDocumentPage::bytesPerRow() {
    MutexGuard guard(mutex_);
    return static_cast<int>(rowBytes(width(), header_.bpp));
}

unsigned char* KezDocumentPage::pixelData() {
    MutexGuard guard(mutex_);
    return ensurePixels() ? pixels_ : nullptr;
}

BITMAPINFO2* KezDocumentPage::bitmapInfo() {
    MutexGuard guard(mutex_);
    return ensurePixels() ? info() : nullptr;
}

void KezDocumentPage::transposeInto(unsigned char* target) {
    transpose(header_, pixels_, target);
    std::swap(header_.width, header_.height);
}

// A quarter turn: transpose into a new block, then reflect the new block.
// Both blocks and the work row are taken before anything changes.
void KezDocumentPage::quarterTurn(bool clockwise) {
    const int64_t size = rowBytes(header_.height, header_.bpp) * header_.width;
    PixelBlock turned(size);
    requireBlock(turned, size);
    PixelBlock workRow(rowBytes(header_.height, header_.bpp));
    requireBlock(workRow, rowBytes(header_.height, header_.bpp));
    transposeInto(turned.get());
    if (clockwise)
        reflectVertical(header_, turned.get(), workRow.get());
    else
        reflectHorizontal(header_, turned.get(), workRow.get());
    freePixels();
    pixels_ = turned.release(&pixelBytes_);
}

void KezDocumentPage::freePixels() {
    kezmem_free(pixels_);
    pixels_ = nullptr;
    PageMemoryBudget::module().release(pixelBytes_);
    pixelBytes_ = 0;
}

void KezDocumentPage::rotate(int angle) {
    MutexGuard guard(mutex_);
    if (!pixels_) {
        if (angle == 0)
            return;
        read();
    }
    while (angle < 0)
        angle += 360;
    while (angle > 360)
        angle -= 360;
    switch (angle) {
    case 0:
    case 360:
        break;
    case 90:
        quarterTurn(true);
        break;
    case 180: {
        PixelBlock workRow(rowBytes(header_.width, header_.bpp));
        requireBlock(workRow, rowBytes(header_.width, header_.bpp));
        reflectVertical(header_, pixels_, workRow.get());
        reflectHorizontal(header_, pixels_, workRow.get());
        break;
    }
    case 270:
        quarterTurn(false);
        break;
    default:
        throwKezException(KEZ_ERR_UNSUPPORTED, "Rotation angle not any of 0, 90, 180, 270, 360 degrees");
    }
    refreshBitmapInfo();
}

void KezDocumentPage::mirror(MirrorMode mode) {
    MutexGuard guard(mutex_);
    if (!pixels_) {
        if (mode == MirrorMode::None)
            return;
        read();
    }
    switch (mode) {
    case MirrorMode::None:
        break;
    case MirrorMode::FlipLeftRight:
    case MirrorMode::FlipTopBottom: {
        PixelBlock workRow(rowBytes(header_.width, header_.bpp));
        requireBlock(workRow, rowBytes(header_.width, header_.bpp));
        if (mode == MirrorMode::FlipLeftRight)
            reflectHorizontal(header_, pixels_, workRow.get());
        else
            reflectVertical(header_, pixels_, workRow.get());
        break;
    }
    case MirrorMode::Transpose: {
        const int64_t size = rowBytes(header_.height, header_.bpp) * header_.width;
        PixelBlock transposed(size);
        requireBlock(transposed, size);
        transposeInto(transposed.get());
        freePixels();
        pixels_ = transposed.release(&pixelBytes_);
        break;
    }
    default:
        throwKezException(KEZ_ERR_UNSUPPORTED, "Unsupported Mirror Mode");
    }
    refreshBitmapInfo();
}

void KezDocumentPage::write(const char* fileName, const char* options) {
    MutexGuard guard(mutex_);
    int type = -1;
    if (int rc = accessor_.Kez_guess_filetype(fileName, &type))
        throwKezException(rc, "Can't guess bitmap file format");
    KezFileType fileType{};
    if (accessor_.Kez_query_filetype(type, &fileType) != 0)
        fileType.flags = 0;
    int flag = writeFlagFor(header_.bpp);
    if (flag == 0 || (fileType.flags & flag) == 0)
        throwKezException(KEZ_ERR_UNSUPPORTED, "Color depth not supported by bitmap file format");
    if (!ensurePixels())
        throwKezException(KEZ_ERR_READ);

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
    LibraryHandle handle(accessor_, accessor_.Kez_io_create(output.stagingName().c_str(), KEZ_IO_CREATE));
    if (handle.get() == -1)
        refuse(SafeFileWriter::Status::Failed);
    // The library sees the name the user chose; only the handle leads elsewhere.
    int rc = accessor_.Kez_write(fileName, handle.get(), type, &header_, palette_, pixels_,
                                 options ? options : "");
    // A close that fails may have lost buffered data.
    if (accessor_.Kez_io_close(handle.release()) != 0 && rc == 0)
        rc = 8;
    if (rc != 0)
        throwKezException(rc, "Can't write file");
    errno = 0;
    if (SafeFileWriter::Status status = output.commit(); status != SafeFileWriter::Status::Ok)
        refuse(status);
}
