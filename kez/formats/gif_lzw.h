// The LZW decoder of GIF image data: variable-length codes from a minimum
// code size of 1 to 11 (as browsers accept them; the format itself stops at
// 8), packed least significant bit first, growing to 12 bits, with clear and
// end-of-information codes. A full table keeps its 12-bit codes until the
// next clear code. Literals of more than 8 bits keep their low 8 bits, as
// browsers and Pillow take them.
//
// The caller feeds the code bytes (the data sub-blocks without their length
// bytes) and takes pixels out in pieces of any size, e.g. one row at a time;
// a string that does not fit the piece is handed out in the next ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kez::formats {

class GifLzw {
public:
    enum class State {
        Running, // wants more input or room
        Ended,   // the end-of-information code came
        Corrupt, // a code that names no string
    };

    // Starts a frame; false for a minimum code size outside 1..11.
    bool start(int minCodeSize);

    // The next code bytes. They must stay valid until decode() returns with
    // needsInput() true.
    void feed(const uint8_t *data, size_t size)
    {
        in_ = data;
        inEnd_ = data + size;
    }
    bool needsInput() const { return in_ == inEnd_ && state_ == State::Running; }

    // Up to `room` pixels into `out`; returns how many were written. Fewer
    // than `room` when the input runs out (needsInput), at the end code or
    // at a damaged code (state).
    size_t decode(uint8_t *out, size_t room);

    State state() const { return state_; }

private:
    static constexpr int kMaxCodes = 4096;

    void reset();
    // Writes the string of `code` (of length length_[code]) backwards from
    // `last`.
    void emit(int code, uint8_t *last) const
    {
        while (code >= clear_) {
            *last-- = suffix_[code];
            code = prefix_[code];
        }
        *last = suffix_[code];
    }

    const uint8_t *in_ = nullptr, *inEnd_ = nullptr;
    uint64_t bits_ = 0; // unread bits, the next code in the lowest ones
    int bitCount_ = 0;
    int minCodeSize_ = 0;
    int clear_ = 0;
    int codeSize_ = 0;
    int next_ = 0; // the next free table entry
    int prev_ = -1;
    State state_ = State::Running;

    // What is left of a string that did not fit the caller's room.
    uint8_t pending_[kMaxCodes];
    int pendingAt_ = 0, pendingEnd_ = 0;

    uint16_t prefix_[kMaxCodes];
    uint16_t length_[kMaxCodes];
    uint8_t suffix_[kMaxCodes];
    uint8_t first_[kMaxCodes];
};

} // namespace kez::formats
