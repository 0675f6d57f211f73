// One file open in the image library: a handle of the library's default
// I/O, closed when the object ends. Its reads raise KezException (kind
// Library, the message naming the step) when the library refuses; the
// optional facts (timing) and the probe of identification answer instead.
// The library must not see one handle from two threads at once: the owner
// serialises the calls.
#pragma once

#include <optional>

#include "imagelib/KezAccessor.h"

class KezFile {
public:
    // Opens the file for reading; isOpen() tells whether the library could.
    static KezFile openForReading(KezAccessor& accessor, const char* fileName);
    // Creates the file for writing; isOpen() tells whether the library could.
    static KezFile create(KezAccessor& accessor, const char* fileName);
    // No file.
    KezFile() = default;
    ~KezFile() { reset(); }
    KezFile(KezFile&& other) noexcept;
    KezFile& operator=(KezFile&& other) noexcept;
    KezFile(const KezFile&) = delete;
    KezFile& operator=(const KezFile&) = delete;

    bool isOpen() const { return handle_ != -1; }

    // The number of images as the type's reader counts them (1 for a library
    // without the count entry). Raises "Can't read number of images".
    int pageCount(const char* fileName, int type);
    // Image index's display time in milliseconds; none when the library has
    // no timing entries or cannot tell.
    std::optional<int> delay(const char* fileName, int type, int index);
    // How often an animation plays in all (0 for ever, -1 not said); none as
    // for delay.
    std::optional<int> loops(const char* fileName, int type);

    // Reads the header of an image (options as the library takes them, such
    // as "index=2 reduce=4"). Raises "Can't read header".
    void readHeader(const char* fileName, int type, KezHeader* header, const char* options);
    // True when the type's reader takes the file's first header; for telling
    // a file's type, where a refusal is an answer.
    bool headerReadable(const char* fileName, int type, KezHeader* header);
    // The palette and pixels of the image whose header was read last.
    // Raise "Can't read palette" and "Can't read data".
    void readPalette(int type, KezHeader* header, KezRgb* palette);
    void readData(int type, KezHeader* header, unsigned char* data);

    // Writes one image as the type (fileName is the name the user chose,
    // whose extension the writer may look at) and closes the file: a close
    // that fails may have lost buffered data and counts as a failed write.
    // Raises "Can't write file".
    void writeAndClose(const char* fileName, int type, const KezHeader* header, const KezRgb* palette,
                       const unsigned char* data, const char* options);

private:
    KezFile(KezAccessor* accessor, int handle) : accessor_(accessor), handle_(handle) {}
    void reset();

    KezAccessor* accessor_ = nullptr;
    int handle_ = -1;
};
