/*
 * Turns GIF code bytes into pixels in pieces, so that one string or one code may straddle two
 * calls. After start() has laid out the literals, decode() first hands out what pending_ still
 * holds, then loops: refill the bit buffer, cut off one code, add a table entry, write the string.
 * The loop works on local copies, so each way out of it must reach the write-back at the end.
 */
#include "gif_lzw.h"

#include <algorithm>
#include <cstring>

namespace kez::formats {

// The range keeps the table in bounds: size 11 gives 2048 literals, and the first free code, 2050,
// is still below 4096. Codes clear_ and clear_ + 1 get no entry.
bool GifLzw::start(int minCodeSize)
{
    if (minCodeSize < 1 || minCodeSize > 11)
        return false;
    minCodeSize_ = minCodeSize;
    clear_ = 1 << minCodeSize;
    for (int i = 0; i < clear_; ++i) {
        suffix_[i] = first_[i] = static_cast<uint8_t>(i);
        length_[i] = 1;
        prefix_[i] = 0;
    }
    in_ = inEnd_ = nullptr;
    bits_ = 0;
    bitCount_ = 0;
    pendingAt_ = pendingEnd_ = 0;
    state_ = State::Running;
    reset();
    return true;
}

void GifLzw::reset()
{
    codeSize_ = minCodeSize_ + 1;
    next_ = clear_ + 2;
    prev_ = -1;
}

size_t GifLzw::decode(uint8_t *out, size_t room)
{
    uint8_t *o = out;
    uint8_t *const end = out + room;
    // If the leftover outlasts the room, o equals end and the loop below does not run, so pending_
    // is not overwritten early.
    if (pendingAt_ < pendingEnd_) {
        const size_t n = std::min<size_t>(static_cast<size_t>(pendingEnd_ - pendingAt_), room);
        std::memcpy(o, pending_ + pendingAt_, n);
        o += n;
        pendingAt_ += static_cast<int>(n);
    }
    if (state_ != State::Running)
        return static_cast<size_t>(o - out);
    // The hot state in locals.
    const uint8_t *in = in_;
    const uint8_t *const inEnd = inEnd_;
    uint64_t bits = bits_;
    int count = bitCount_;
    int codeSize = codeSize_;
    int next = next_;
    int prev = prev_;
    const int clear = clear_;
    while (o < end) {
        if (count < codeSize) {
            if (inEnd - in >= 8) {
                uint64_t v;
                std::memcpy(&v, in, 8);
                bits |= v << count;
                // Only whole bytes that fit are counted: with count 5, 7 bytes are taken and count
                // becomes 61. It stays below 64, which keeps the mask's shift defined. The load
                // expects a little-endian machine.
                const int bytes = (63 - count) >> 3;
                in += bytes;
                count += bytes * 8;
                bits &= (uint64_t{1} << count) - 1;
            } else {
                while (count < codeSize && in < inEnd) {
                    bits |= static_cast<uint64_t>(*in++) << count;
                    count += 8;
                }
                if (count < codeSize)
                    break; // needs input
            }
        }
        const int code = static_cast<int>(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        count -= codeSize;
        if (code == clear) {
            codeSize = minCodeSize_ + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == clear + 1) {
            state_ = State::Ended;
            break;
        }
        if (prev < 0) {
            if (code >= clear) {
                state_ = State::Corrupt;
                break;
            }
            *o++ = suffix_[code];
            prev = code;
            // With a minimum code size of 1 the first free code (4) already
            // needs 3 bits: the codes grow after the first one, as giflib,
            // Pillow and browsers read them.
            if (next >= (1 << codeSize) && codeSize < 12)
                ++codeSize;
            continue;
        }
        if (code > next || (code == next && next >= kMaxCodes)) {
            state_ = State::Corrupt;
            break;
        }
        if (next < kMaxCodes) {
            prefix_[next] = static_cast<uint16_t>(prev);
            // A code equal to next names the entry being made: after code 1, code 6 (minimum size
            // 2) becomes string 1 1.
            suffix_[next] = code == next ? first_[prev] : first_[code];
            first_[next] = first_[prev];
            length_[next] = static_cast<uint16_t>(length_[prev] + 1);
            if (++next >= (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        prev = code;
        const int len = length_[code];
        if (len <= end - o) {
            emit(code, o + len - 1);
            o += len;
        } else {
            // Strings are written from their end, so one that does not fit is built whole in
            // pending_. With room 3 and length 5, three bytes go out and two wait. No string
            // exceeds 4093 bytes.
            emit(code, pending_ + len - 1);
            const size_t n = static_cast<size_t>(end - o);
            std::memcpy(o, pending_, n);
            o += n;
            pendingAt_ = static_cast<int>(n);
            pendingEnd_ = len;
        }
    }
    in_ = in;
    bits_ = bits;
    bitCount_ = count;
    codeSize_ = codeSize;
    next_ = next;
    prev_ = prev;
    return static_cast<size_t>(o - out);
}

} // namespace kez::formats
