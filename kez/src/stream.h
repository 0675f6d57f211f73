// Buffered reading and writing of one handle through the replaceable I/O
// functions. A Stream never owns the handle.
#pragma once

#include "status.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kez {

class Stream {
public:
    explicit Stream(int handle) : handle_(handle) {}
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() = default;

    int handle() const { return handle_; }

    // Absolute position of the next byte read or written.
    int64_t tell();
    Status seek(int64_t position);
    Status skip(int64_t count) { return seek(tell() + count); }
    // Total size of the underlying file (seeks to the end and back).
    Status size(int64_t &out);

    // Exactly n bytes, or Truncated (what could be read is in dst).
    Status read(void *dst, size_t n);
    // Up to n bytes; `got` is 0 at the end of the file.
    Status readSome(void *dst, size_t n, size_t &got);
    Status readU8(uint8_t &v);
    Status readLE16(uint16_t &v);
    Status readLE32(uint32_t &v);
    Status readBE16(uint16_t &v);
    Status readBE32(uint32_t &v);
    // Next byte without consuming it; -1 at the end of the file.
    int peek();

    Status write(const void *src, size_t n);
    Status writeU8(uint8_t v) { return write(&v, 1); }
    Status writeLE16(uint16_t v);
    Status writeLE32(uint32_t v);
    // Pushes buffered output to the handle.
    Status flush();

private:
    static constexpr size_t kBufferSize = 64 * 1024;
    Status fill();
    Status ensureBuffer();

    int handle_;
    std::unique_ptr<uint8_t[]> buffer_;
    // Reading: bytes [next_, end_) of the buffer are unread; pos_ is the file
    // position just after end_. Writing: [buffer_, next_) is pending output.
    uint8_t *next_ = nullptr;
    uint8_t *end_ = nullptr;
    int64_t pos_ = 0;
    bool positionKnown_ = false;
    bool writing_ = false;
    bool eof_ = false;
};

} // namespace kez
