/*
 * Puts one 64 KiB buffer in front of a handle and uses it for reading or writing in turn, as
 * writing_ tells. Reads drain the buffer and refill it through fill(); writes collect in it until
 * it is full or flush() runs. write() and readSome() switch direction, settling the file position
 * or the pending bytes first. The destructor does not flush, so a writer must end with flush() or
 * lose what is still buffered.
 */
#include "stream.h"

#include "io.h"

#include <climits>
#include <cstring>
#include <new>

namespace kez {

Status Stream::ensureBuffer()
{
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
        if (!buffer_)
            return Status::NoMemory;
        next_ = end_ = buffer_.get();
    }
    // The handle is asked only once, so a stream may start partway into a file. From then on pos_
    // is kept by counting, and moving the handle from outside would put it out of step.
    if (!positionKnown_) {
        long p = io::lseek(handle_, 0, SEEK_CUR);
        // A handle that cannot report its position is taken to be at the start.
        pos_ = p < 0 ? 0 : p;
        positionKnown_ = true;
    }
    return Status::Ok;
}

int64_t Stream::tell()
{
    if (ensureBuffer() != Status::Ok)
        return 0;
    // pos_ counts what passed through the handle, so pending output is added and unread input
    // subtracted. After a full fill from offset 0 with 10 bytes consumed, the result is 65536 -
    // 65526 = 10.
    if (writing_)
        return pos_ + (next_ - buffer_.get());
    return pos_ - (end_ - next_);
}

Status Stream::seek(int64_t position)
{
    if (position < 0 || position > LONG_MAX)
        return Status::SeekFailed;
    KEZ_TRY(ensureBuffer());
    if (writing_)
        KEZ_TRY(flush());
    // Stay inside the buffer when possible: readers often step back a little.
    int64_t bufStart = pos_ - (end_ - buffer_.get());
    if (!writing_ && position >= bufStart && position <= pos_) {
        next_ = buffer_.get() + (position - bufStart);
        eof_ = false;
        return Status::Ok;
    }
    long r = io::lseek(handle_, static_cast<long>(position), SEEK_SET);
    if (r < 0 || r != position)
        return Status::SeekFailed;
    pos_ = position;
    next_ = end_ = buffer_.get();
    eof_ = false;
    return Status::Ok;
}

Status Stream::size(int64_t &out)
{
    KEZ_TRY(ensureBuffer());
    if (writing_)
        KEZ_TRY(flush());
    long end = io::lseek(handle_, 0, SEEK_END);
    if (end < 0)
        return Status::SeekFailed;
    out = end;
    // Returns to pos_ rather than tell(), because the unread bytes stay buffered and the next fill
    // must continue behind them.
    long back = io::lseek(handle_, static_cast<long>(pos_), SEEK_SET);
    if (back < 0 || back != pos_)
        return Status::SeekFailed;
    return Status::Ok;
}

// The end of the file gives Ok with an empty buffer, so callers compare next_ with end_. Once eof_
// is set, fill() reads nothing more until seek() clears it.
Status Stream::fill()
{
    if (eof_)
        return Status::Ok;
    int got = io::read(handle_, buffer_.get(), static_cast<int>(kBufferSize));
    if (got < 0)
        return Status::ReadFailed;
    next_ = buffer_.get();
    end_ = buffer_.get() + got;
    pos_ += got;
    if (got == 0)
        eof_ = true;
    return Status::Ok;
}

Status Stream::readSome(void *dst, size_t n, size_t &got)
{
    got = 0;
    KEZ_TRY(ensureBuffer());
    if (writing_) {
        KEZ_TRY(flush());
        writing_ = false;
    }
    auto *out = static_cast<uint8_t *>(dst);
    while (got < n) {
        if (next_ == end_) {
            size_t want = n - got;
            if (want >= kBufferSize) {
                // Large reads go straight to the caller's memory.
                int chunk = static_cast<int>(want > (1u << 30) ? (1u << 30) : want);
                // chunk is capped at 1 GiB to fit an int; the loop fetches any remainder.
                int r = io::read(handle_, out + got, chunk);
                if (r < 0)
                    return Status::ReadFailed;
                if (r == 0)
                    return Status::Ok;
                pos_ += r;
                got += static_cast<size_t>(r);
                continue;
            }
            KEZ_TRY(fill());
            if (next_ == end_)
                return Status::Ok;
        }
        size_t take = static_cast<size_t>(end_ - next_);
        if (take > n - got)
            take = n - got;
        std::memcpy(out + got, next_, take);
        next_ += take;
        got += take;
    }
    return Status::Ok;
}

Status Stream::read(void *dst, size_t n)
{
    size_t got = 0;
    KEZ_TRY(readSome(dst, n, got));
    return got == n ? Status::Ok : Status::Truncated;
}

// -1 also stands for a failed read, a failed allocation or a stream in writing mode.
int Stream::peek()
{
    if (ensureBuffer() != Status::Ok || writing_)
        return -1;
    if (next_ == end_ && (fill() != Status::Ok || next_ == end_))
        return -1;
    return *next_;
}

Status Stream::readU8(uint8_t &v)
{
    if (next_ != end_ && next_ != nullptr && !writing_) {
        v = *next_++;
        return Status::Ok;
    }
    return read(&v, 1);
}

Status Stream::readLE16(uint16_t &v)
{
    uint8_t b[2];
    KEZ_TRY(read(b, 2));
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return Status::Ok;
}

Status Stream::readLE32(uint32_t &v)
{
    uint8_t b[4];
    KEZ_TRY(read(b, 4));
    // Only b[3] needs the cast, since as an int a value of 0x80 or more would reach the sign bit.
    // Bytes 78 56 34 12 give 0x12345678.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return Status::Ok;
}

Status Stream::readBE16(uint16_t &v)
{
    uint8_t b[2];
    KEZ_TRY(read(b, 2));
    v = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return Status::Ok;
}

Status Stream::readBE32(uint32_t &v)
{
    uint8_t b[4];
    KEZ_TRY(read(b, 4));
    v = (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    return Status::Ok;
}

Status Stream::write(const void *src, size_t n)
{
    KEZ_TRY(ensureBuffer());
    if (!writing_) {
        // Switching from reading: the handle position is where the caller
        // believes it is.
        if (next_ != end_) {
            // tell() must still use its reading formula, so writing_ is set only afterwards. With
            // pos_ 65536 and 10 bytes consumed, the handle moves back to 10.
            long r = io::lseek(handle_, static_cast<long>(tell()), SEEK_SET);
            if (r < 0)
                return Status::SeekFailed;
            pos_ = r;
        }
        writing_ = true;
        next_ = end_ = buffer_.get();
    }
    auto *in = static_cast<const uint8_t *>(src);
    while (n > 0) {
        size_t room = kBufferSize - static_cast<size_t>(next_ - buffer_.get());
        if (room == 0) {
            KEZ_TRY(flush());
            continue;
        }
        size_t take = n < room ? n : room;
        std::memcpy(next_, in, take);
        next_ += take;
        in += take;
        n -= take;
    }
    end_ = next_;
    return Status::Ok;
}

Status Stream::writeLE16(uint16_t v)
{
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return write(b, 2);
}

Status Stream::writeLE32(uint32_t v)
{
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    return write(b, 4);
}

Status Stream::flush()
{
    if (!writing_ || !buffer_)
        return Status::Ok;
    uint8_t *p = buffer_.get();
    // The handle may take fewer bytes than offered, so the loop resumes at the first unwritten
    // one. A result of 0 counts as failure and cannot spin the loop.
    while (p < next_) {
        int r = io::write(handle_, p, static_cast<int>(next_ - p));
        if (r <= 0)
            return Status::WriteFailed;
        p += r;
        pos_ += r;
    }
    next_ = end_ = buffer_.get();
    return Status::Ok;
}

} // namespace kez
