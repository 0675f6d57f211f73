// Reflection and transposition against a plain per-pixel reference, over every
// depth and sizes that are odd and cross the routines' tile edges. Sources
// carry random bytes in their padding and beyond the width, which must never
// reach a pixel of the result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <os2.h>
#include <os2/testing.h>

#include "document/PixelTransforms.h"

namespace {

// Checks the in-place reflections, the transposition and the row reversers by running each on a
// Block and comparing the outcome with slow loops that use nothing but Block's get and set. The
// parameterized cases take a random source, compute the reference from it, run the routine and
// compare. The later tests use small hand-written rows whose result bytes can be worked out on
// paper. Block owns its bytes and hands out raw pointers into them, so a pointer from row() lasts
// as long as the vector is neither resized nor destroyed.
struct Block {
    int width = 0;
    int height = 0;
    int bpp = 0;
    std::size_t stride = 0;
    std::vector<unsigned char> bytes;

    // The member order matters: stride is declared before bytes, so it is already set when the
    // vector's size is computed from it. The vector starts at zero, so a Block filled through
    // set() alone has zero padding and zero bits beyond the width.
    Block(int w, int h, int b)
        : width(w), height(h), bpp(b), stride(pixelRowStride(w, b)), bytes(stride * h) {}

    KezHeader header() const {
        KezHeader header{};
        header.width = width;
        header.height = height;
        header.bpp = bpp;
        return header;
    }

    unsigned char* row(int y) { return bytes.data() + stride * static_cast<std::size_t>(y); }
    const unsigned char* row(int y) const { return bytes.data() + stride * static_cast<std::size_t>(y); }

    // A pixel's bits as a number; for byte-aligned depths its bytes in order.
    uint64_t get(int x, int y) const {
        const unsigned char* r = row(y);
        // The leftmost pixel is the high bit of its byte. Pixel 9 is in byte 1 and is shifted down
        // by 7 - 1 = 6.
        if (bpp == 1)
            return (r[x / 8] >> (7 - x % 8)) & 1;
        // Two pixels share a byte, the even one in the high nibble.
        if (bpp == 4)
            return x % 2 == 0 ? r[x / 2] >> 4 : r[x / 2] & 0x0F;
        uint64_t value = 0;
        const int size = bpp / 8;
        // The first byte ends up most significant, so 24-bit bytes 01 02 03 give 0x010203. The
        // widest depth here, 64 bits, just fills the result.
        for (int i = 0; i < size; ++i)
            value = value << 8 | r[x * size + i];
        return value;
    }

    // The inverse of get(): a value read at one position and set at another keeps its bit pattern.
    // Neighbouring pixels in a shared byte are preserved, which lets the reference loops write in
    // any order.
    void set(int x, int y, uint64_t value) {
        unsigned char* r = row(y);
        if (bpp == 1) {
            const unsigned char bit = static_cast<unsigned char>(0x80 >> (x % 8));
            r[x / 8] = static_cast<unsigned char>(value ? r[x / 8] | bit : r[x / 8] & ~bit);
        } else if (bpp == 4) {
            // The value must fit in 4 bits. For an odd x higher bits would be ORed into the
            // neighbour's nibble.
            if (x % 2 == 0)
                r[x / 2] = static_cast<unsigned char>((r[x / 2] & 0x0F) | (value << 4));
            else
                r[x / 2] = static_cast<unsigned char>((r[x / 2] & 0xF0) | value);
        } else {
            const int size = bpp / 8;
            // Runs from the last byte to the first because the low byte of value is taken first,
            // matching the order in which get() builds it.
            for (int i = size - 1; i >= 0; --i, value >>= 8)
                r[x * size + i] = static_cast<unsigned char>(value);
        }
    }

    // Bits of row y's last used byte that lie beyond the width.
    unsigned beyondWidth(int y) const {
        // Counts the bits used in the last byte, 0 when the row ends on a byte boundary. Width 13
        // at 1 bit uses 5 of them, so the mask below is 0xFF >> 5 = 0x07. At 8 bits and more the
        // remainder is always 0.
        const int usedBits = static_cast<int>((static_cast<long long>(width) * bpp) % 8);
        if (usedBits == 0)
            return 0;
        const std::size_t last = (static_cast<std::size_t>(width) * bpp + 7) / 8 - 1;
        return row(y)[last] & (0xFFu >> usedBits);
    }
};

// Fills the whole buffer, padding included, not just the pixels. The same arguments give the same
// bytes on each run, so a failing case can be repeated.
Block randomBlock(int width, int height, int bpp, unsigned seed) {
    Block block(width, height, bpp);
    std::mt19937 random(seed);
    for (auto& b : block.bytes)
        b = static_cast<unsigned char>(random());
    return block;
}

// Every pixel of actual equals expected's, and for 1 and 4 bits the bits
// beyond the width are 0.
::testing::AssertionResult samePicture(const Block& expected, const Block& actual) {
    // Sizes are compared first because the loops index both blocks by expected's size. Depth and
    // stride are not compared, and whole padding bytes are not looked at; tests that care about
    // those check them separately.
    if (expected.width != actual.width || expected.height != actual.height)
        return ::testing::AssertionFailure() << "size differs";
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (expected.get(x, y) != actual.get(x, y))
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << "): expected "
                                                     << expected.get(x, y) << ", got " << actual.get(x, y);
        }
        if (actual.beyondWidth(y) != 0)
            return ::testing::AssertionFailure()
                   << "row " << y << " has bits beyond the width: 0x" << std::hex << actual.beyondWidth(y);
    }
    return ::testing::AssertionSuccess();
}

// Writes to a fresh block instead of swapping in place, so no source pixel is overwritten before
// it is read.
Block referenceVertical(const Block& source) {
    Block result(source.width, source.height, source.bpp);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            result.set(x, y, source.get(x, source.height - 1 - y));
    return result;
}

Block referenceHorizontal(const Block& source) {
    Block result(source.width, source.height, source.bpp);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            result.set(x, y, source.get(source.width - 1 - x, y));
    return result;
}

// Width and height change places: pixel (2, 0) of a 3 x 2 source lands at (0, 2) of a 2 x 3
// result.
Block referenceTranspose(const Block& source) {
    Block result(source.height, source.width, source.bpp);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            result.set(y, x, source.get(x, y));
    return result;
}

// The header passed to the routine describes the source; the destination must already have the
// swapped size and its own stride, which the result's constructor provides.
Block transposed(const Block& source) {
    Block result(source.height, source.width, source.bpp);
    // Random destination, so that anything the routine fails to write shows.
    std::mt19937 random(99);
    for (auto& b : result.bytes)
        b = static_cast<unsigned char>(random());
    transpose(source.header(), source.bytes.data(), result.bytes.data());
    return result;
}

// With the 15 sizes below, these 7 depths give 105 cases for each TEST_P.
const int kDepths[] = {1, 4, 8, 24, 32, 48, 64};

// Odd and even sizes, thin ones, and ones across the tile edges (32 pixels for
// byte-aligned depths, 128 pixels and 512 rows for 1 and 4 bits).
const std::pair<int, int> kSizes[] = {{1, 1},   {2, 3},   {3, 2},     {5, 7},   {8, 8},
                                      {9, 13},  {16, 3},  {1, 37},    {37, 1},  {31, 33},
                                      {67, 45}, {130, 3}, {133, 517}, {601, 9}, {260, 37}};

class PixelTransformsTest : public ::testing::TestWithParam<std::tuple<int, std::pair<int, int>>> {
protected:
    int bpp() const { return std::get<0>(GetParam()); }
    int width() const { return std::get<1>(GetParam()).first; }
    int height() const { return std::get<1>(GetParam()).second; }
    // The seed depends on depth and width alone, so repeated calls within a case return identical
    // blocks. For 8 bits and width 5 it is 8 * 7919 + 5 = 63357.
    Block source() const {
        return randomBlock(width(), height(), bpp(), static_cast<unsigned>(bpp() * 7919 + width()));
    }
};

} // namespace

TEST_P(PixelTransformsTest, ReflectVerticalMatchesReference) {
    Block block = source();
    // Must be computed before the call below, which overwrites block in place.
    Block expected = referenceVertical(block);
    // The routine works on whole rows; the reference sees only pixels, so
    // compare pixels, and bits beyond the width only where the routine makes
    // them (it does not for this reflection).
    ASSERT_TRUE(reflectVertical(block.header(), block.bytes.data()));
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x)
            ASSERT_EQ(block.get(x, y), expected.get(x, y)) << x << ", " << y;
}

TEST_P(PixelTransformsTest, ReflectHorizontalMatchesReference) {
    Block block = source();
    Block expected = referenceHorizontal(block);
    ASSERT_TRUE(reflectHorizontal(block.header(), block.bytes.data()));
    // Stricter than the vertical test: for 1 and 4 bits the reflected row must also end in zero
    // bits, although the source had random ones there.
    EXPECT_TRUE(samePicture(expected, block));
}

TEST_P(PixelTransformsTest, TransposeMatchesReference) {
    Block block = source();
    const Block expected = referenceTranspose(block);
    // With the processor's vector blocks and with the scalar copies alone.
    for (bool scalarOnly : {false, true}) {
        // The switch outlives the call, so it is put back right after the transposition and before
        // any assertion. A failing ASSERT leaves the test at once and would otherwise carry the
        // scalar setting into later tests.
        setPixelTransformsScalarOnly(scalarOnly);
        Block result = transposed(block);
        setPixelTransformsScalarOnly(false);
        EXPECT_TRUE(samePicture(expected, result)) << (scalarOnly ? "scalar" : "vector");
        if (bpp() == 1) {
            // The whole destination is written: padding after the used bytes is 0.
            const std::size_t used = (static_cast<std::size_t>(result.width) + 7) / 8;
            // For a 9 x 13 source the result is 13 wide and uses 2 bytes per row; the bytes from
            // index 2 to the stride must be 0 despite the random fill in transposed().
            for (int y = 0; y < result.height; ++y)
                for (std::size_t i = used; i < result.stride; ++i)
                    ASSERT_EQ(result.row(y)[i], 0) << "row " << y << " byte " << i;
        }
    }
}

TEST_P(PixelTransformsTest, TransposeTwiceRestores) {
    Block block = source();
    // Needs no reference loop: (x, y) goes to (y, x) and back. Pixels alone are compared, since
    // the padding of the source is random and is not expected to survive.
    Block back = transposed(transposed(block));
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x)
            ASSERT_EQ(back.get(x, y), block.get(x, y)) << x << ", " << y;
}

TEST_P(PixelTransformsTest, FourQuarterTurnsRestore) {
    Block block = source();
    Block turned = block;
    // A transposition followed by a vertical reflection is a quarter turn, taking (x, y) to (y,
    // width - 1 - x). In a 3 x 2 picture pixel (0, 0) moves to (0, 2), (2, 1), (1, 0) and back to
    // (0, 0).
    for (int turn = 0; turn < 4; ++turn) {
        Block next = transposed(turned);
        ASSERT_TRUE(reflectVertical(next.header(), next.bytes.data()));
        // The width and height swap on each turn, so the next round must use the new block's own
        // header.
        turned = next;
    }
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x)
            ASSERT_EQ(turned.get(x, y), block.get(x, y)) << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(AllDepths, PixelTransformsTest,
                         ::testing::Combine(::testing::ValuesIn(kDepths), ::testing::ValuesIn(kSizes)),
                         [](const auto& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores, hence a form such as 24bpp_67x45.
                             return std::to_string(std::get<0>(info.param)) + "bpp_" +
                                    std::to_string(std::get<1>(info.param).first) + "x" +
                                    std::to_string(std::get<1>(info.param).second);
                         });

TEST(ReverseRow, OneBitEveryWidthMatchesReference) {
    std::mt19937 random(5);
    // Covers each remainder of the width modulo 8 several times and goes past 64 pixels.
    for (int width = 1; width <= 70; ++width) {
        Block row = randomBlock(width, 1, 1, random());
        Block out(width, 1, 1);
        // A nonzero pattern makes both faults visible: used bits that were not written or cleared,
        // and bytes touched after the end of the row.
        std::memset(out.bytes.data(), 0xAA, out.bytes.size());
        reverseRow1(out.row(0), row.row(0), width);
        ASSERT_TRUE(samePicture(referenceHorizontal(row), out)) << "width " << width;
        // Nothing written after the last used byte.
        for (std::size_t i = (width + 7) / 8; i < out.stride; ++i)
            ASSERT_EQ(out.row(0)[i], 0xAA) << "width " << width;
    }
}

TEST(ReverseRow, FourBitsEveryWidthMatchesReference) {
    std::mt19937 random(6);
    // Odd widths leave half of the last byte unused, and samePicture requires that nibble to be 0;
    // even widths end on a byte boundary.
    for (int width = 1; width <= 40; ++width) {
        Block row = randomBlock(width, 1, 4, random());
        Block out(width, 1, 4);
        std::memset(out.bytes.data(), 0xAA, out.bytes.size());
        reverseRow4(out.row(0), row.row(0), width);
        ASSERT_TRUE(samePicture(referenceHorizontal(row), out)) << "width " << width;
        for (std::size_t i = (width + 1) / 2; i < out.stride; ++i)
            ASSERT_EQ(out.row(0)[i], 0xAA) << "width " << width;
    }
}

TEST(ReflectHorizontal, OneBitWidthTenPixelZeroBecomesPixelNine) {
    Block block(10, 1, 1);
    // Pixel 0 set; the six bits beyond the width hold rubbish.
    const unsigned char row[4] = {0x80, 0x3F, 0x12, 0x34};
    std::memcpy(block.row(0), row, 4);
    ASSERT_TRUE(reflectHorizontal(block.header(), block.bytes.data()));
    EXPECT_EQ(block.row(0)[0], 0x00);
    // Pixel 0 moves to 10 - 1 - 0 = 9, which is bit 0x80 >> 1 = 0x40 of byte 1. Comparing the
    // whole byte also proves that the six rubbish bits were cleared.
    EXPECT_EQ(block.row(0)[1], 0x40);
}

TEST(ReflectHorizontal, FourBitsWidthThree) {
    Block block(3, 1, 4);
    const unsigned char row[4] = {0x12, 0x3F, 0, 0}; // pixels 1, 2, 3 and a rubbish nibble
    std::memcpy(block.row(0), row, 4);
    ASSERT_TRUE(reflectHorizontal(block.header(), block.bytes.data()));
    // Pixels 1, 2, 3 become 3, 2, 1. The F nibble must neither enter the picture nor remain, so
    // the second byte is 0x10.
    EXPECT_EQ(block.row(0)[0], 0x32);
    EXPECT_EQ(block.row(0)[1], 0x10);
}

TEST(ReflectVertical, HeightOneUnchangedHeightThreeKeepsTheMiddleRow) {
    Block one = randomBlock(5, 1, 8, 1);
    const auto before = one.bytes;
    ASSERT_TRUE(reflectVertical(one.header(), one.bytes.data()));
    EXPECT_EQ(one.bytes, before);

    Block three(5, 3, 8);
    // Each row is filled to its full stride with its own letter, so a row that moved only in part
    // would show.
    for (int y = 0; y < 3; ++y)
        std::memset(three.row(y), 'a' + y, three.stride);
    ASSERT_TRUE(reflectVertical(three.header(), three.bytes.data()));
    EXPECT_EQ(three.row(0)[0], 'c');
    EXPECT_EQ(three.row(1)[0], 'b');
    EXPECT_EQ(three.row(2)[0], 'a');
    EXPECT_EQ(three.row(2)[7], 'a'); // whole rows move, padding included
}

TEST(Transpose, EightBitThreeByTwo) {
    Block block(3, 2, 8);
    const unsigned char rows[8] = {'a', 'b', 'c', 0, 'd', 'e', 'f', 0};
    std::memcpy(block.bytes.data(), rows, 8);
    Block result = transposed(block);
    ASSERT_EQ(result.stride, 4u);
    ASSERT_EQ(result.height, 3);
    // Source rows abc and def are read down the columns. Just two bytes of each row are compared
    // because the other two are padding.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.row(0)), 2), "ad");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.row(1)), 2), "be");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.row(2)), 2), "cf");
}

TEST(Transpose, OneBitLeavesBitsBeyondTheNewWidthZero) {
    // 3 x 13, every pixel set and every padding bit set: the result is 13
    // rows of width 13, whose last 3 bits per row must be 0.
    Block block(3, 13, 1);
    std::memset(block.bytes.data(), 0xFF, block.bytes.size());
    Block result = transposed(block);
    // The height of the result is the source's width, 3; each of those rows has 13 pixels, which
    // is one full byte and five bits of the next.
    for (int y = 0; y < result.height; ++y) {
        EXPECT_EQ(result.row(y)[0], 0xFF);
        EXPECT_EQ(result.row(y)[1], 0xF8) << "row " << y;
    }
}

TEST(Transforms, OtherDepthsAreLeftAlone) {
    for (int bpp : {0, 2, 16, 12}) {
        // The buffer is built at 16 bits, the largest depth in the list, so it is big enough for
        // each header tried on it.
        Block block = randomBlock(7, 5, 16, 3);
        Block original = block;
        KezHeader header = block.header();
        header.bpp = bpp;
        // An unhandled depth counts as success, not failure: the reflection returns true and
        // leaves the bytes as they were.
        EXPECT_TRUE(reflectHorizontal(header, block.bytes.data()));
        EXPECT_EQ(block.bytes, original.bytes);
        std::vector<unsigned char> destination(4096, 0x77);
        transpose(header, block.bytes.data(), destination.data());
        EXPECT_EQ(destination, std::vector<unsigned char>(4096, 0x77)) << bpp;
    }
}

TEST(Transforms, ReflectionsReportMissingWorkRowAndChangeNothing) {
    Block block = randomBlock(9, 4, 24, 8);
    const auto before = block.bytes;
    // The copy in before is taken ahead of this call because it needs an allocation itself. The
    // two checks that follow are EXPECT, not ASSERT, so a failure still reaches the call that
    // restores normal allocation.
    PltFailAllocationsAfter(0);
    EXPECT_FALSE(reflectVertical(block.header(), block.bytes.data()));
    EXPECT_FALSE(reflectHorizontal(block.header(), block.bytes.data()));
    PltFailAllocationsAfter(-1);
    EXPECT_EQ(block.bytes, before);
    EXPECT_TRUE(reflectVertical(block.header(), block.bytes.data()));
    // Shows that the earlier equality meant something: with allocation working again, the same
    // call on the same block does change it.
    EXPECT_NE(block.bytes, before);
}
