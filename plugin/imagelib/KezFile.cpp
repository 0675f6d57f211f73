/*
 * Wraps one image-library handle, where -1 means no file, and passes each operation on to the
 * accessor. Opening reports failure through the handle; later calls turn a non-zero result into an
 * exception, an empty optional or false. Moving hands the handle over, so a single object closes
 * it. The accessor is only pointed to and must outlive every open object.
 */
#include "imagelib/KezFile.h"

#include <utility>

#include "imagelib/KezException.h"

KezFile KezFile::openForReading(KezAccessor& accessor, const char* fileName) {
    return KezFile(&accessor, accessor.Kez_io_open(fileName, KEZ_IO_READ));
}

KezFile KezFile::create(KezAccessor& accessor, const char* fileName) {
    return KezFile(&accessor, accessor.Kez_io_create(fileName, KEZ_IO_CREATE));
}

KezFile::KezFile(KezFile&& other) noexcept
    : accessor_(other.accessor_), handle_(std::exchange(other.handle_, -1)) {}

// The old file is closed through its own accessor before that pointer is replaced. Without the
// self test, reset would close the very handle being moved.
KezFile& KezFile::operator=(KezFile&& other) noexcept {
    if (this != &other) {
        reset();
        accessor_ = other.accessor_;
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

void KezFile::reset() {
    // A default-constructed object has a null accessor, which this test keeps from being used.
    if (handle_ != -1)
        accessor_->Kez_io_close(handle_);
    handle_ = -1;
}

int KezFile::pageCount(const char* fileName, int type) {
    // A library without the count entry holds one image per file; its
    // accessor answers 1 without counting, which is not a failure here.
    if (!accessor_->hasImageCountEntry())
        return 1;
    int count = 1;
    if (int rc = accessor_->kez_read_imgcount(fileName, handle_, type, &count))
        throwLibraryFailure(rc, "Can't read number of images");
    // A negative count is refused even though the call succeeded; zero is passed on to the caller.
    if (count < 0)
        throwLibraryFailure(KEZ_ERR_READ, "Can't read number of images");
    return count;
}

std::optional<int> KezFile::delay(const char* fileName, int type, int index) {
    if (!accessor_->hasDelayEntry())
        return std::nullopt;
    int milliseconds = 0;
    if (accessor_->kez_read_delay(fileName, handle_, type, index, &milliseconds) != 0)
        return std::nullopt;
    return milliseconds;
}

std::optional<int> KezFile::loops(const char* fileName, int type) {
    if (!accessor_->hasDelayEntry())
        return std::nullopt;
    // Stays -1, meaning not said, if the call succeeds without storing a value.
    int loops = -1;
    if (accessor_->kez_read_loops(fileName, handle_, type, &loops) != 0)
        return std::nullopt;
    return loops;
}

void KezFile::readHeader(const char* fileName, int type, KezHeader* header, const char* options) {
    if (int rc = accessor_->Kez_read_header(fileName, handle_, type, header, options))
        throwLibraryFailure(rc, "Can't read header");
}

bool KezFile::headerReadable(const char* fileName, int type, KezHeader* header) {
    return accessor_->Kez_read_header(fileName, handle_, type, header, "") == 0;
}

void KezFile::readPalette(int type, KezHeader* header, KezRgb* palette) {
    if (int rc = accessor_->Kez_read_palette(handle_, type, header, palette))
        throwLibraryFailure(rc, "Can't read palette");
}

void KezFile::readData(int type, KezHeader* header, unsigned char* data) {
    if (int rc = accessor_->Kez_read_data(handle_, type, header, data))
        throwLibraryFailure(rc, "Can't read data");
}

void KezFile::writeAndClose(const char* fileName, int type, const KezHeader* header, const KezRgb* palette,
                            const unsigned char* data, const char* options) {
    int rc = accessor_->Kez_write(fileName, handle_, type, header, palette, data, options ? options : "");
    // Giving up the handle before closing keeps the destructor from closing it again when the
    // throw below unwinds. The close also runs after a failed write.
    const int handle = std::exchange(handle_, -1);
    // The first error wins: a failed write keeps its own code even if closing fails too, and
    // KEZ_ERR_WRITE is used only when the write returned 0.
    if (accessor_->Kez_io_close(handle) != 0 && rc == 0)
        rc = KEZ_ERR_WRITE;
    if (rc != 0)
        throwLibraryFailure(rc, "Can't write file");
}
