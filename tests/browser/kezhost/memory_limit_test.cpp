// The preference memory_limit reaches the page budget of the real plug-in: a
// picture larger than the limit is refused and not shown, the same picture
// without the limit is.
#include <cstring>

#include "harness.h"

namespace {

// A 24-bit BMP of one colour, written byte by byte: the 14-byte file header
// (signature, file size, reserved, offset 54) and the 40-byte information
// header (size, width, height, 1 plane, 24 bits, no compression).
std::string solidBmp(int width, int height, uint32_t rgb) {
    const uint32_t row = static_cast<uint32_t>((width * 3 + 3) / 4 * 4);
    const uint32_t pixels = row * static_cast<uint32_t>(height);
    std::string b;
    auto u16 = [&](uint32_t v) { b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8 & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    b += "BM";
    u32(54 + pixels);
    u32(0);
    u32(54);
    u32(40);
    u32(static_cast<uint32_t>(width));
    u32(static_cast<uint32_t>(height));
    u16(1);
    u16(24);
    u32(0);
    u32(pixels);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    std::string line(row, '\0');
    for (int x = 0; x < width; ++x) {
        line[3 * x] = static_cast<char>(rgb & 0xFF);
        line[3 * x + 1] = static_cast<char>(rgb >> 8 & 0xFF);
        line[3 * x + 2] = static_cast<char>(rgb >> 16 & 0xFF);
    }
    for (int y = 0; y < height; ++y)
        b += line;
    return b;
}

} // namespace

class KezhostMemoryLimit : public KezhostProgram {
protected:
    // Shows the picture full page with the preferences and returns the
    // colour in the middle of the window.
    uint32_t middleColour(const fs::path& picture, const std::string& preferences, const std::string& name) {
        fs::path dir = dir_ / ("plugin-" + name);
        fs::create_directories(dir);
        fs::copy_file(fs::path(KEZ_OUTPUT_DIR) / "npkez.so", dir / "npkez.so");
        fs::copy_file(fs::path(KEZ_OUTPUT_DIR) / "kez.so", dir / "kez.so");
        std::ofstream(dir / "npkez.cfg") << preferences;
        fs::path shot = dir_ / (name + ".png");
        Outcome r = run({"--size", "400x300", "--screenshot", shot.string(), picture.string()}, {},
                        (dir / "npkez.so").string());
        EXPECT_EQ(r.status, 0) << r.err;
        Picture s;
        if (!readPng(shot, &s))
            return 0xFFFFFFFF;
        return s.at(s.width / 2, s.height / 2);
    }
};

TEST_F(KezhostMemoryLimit, APictureBeyondTheLimitIsRefused) {
    // 1200 x 900 at 24 bits: 3.1 MB of pixels.
    fs::path picture = file("big.bmp", solidBmp(1200, 900, 0x3366CC));
    EXPECT_EQ(middleColour(picture, "scaler=simple\n", "unlimited"), 0x3366CCu);
    EXPECT_NE(middleColour(picture, "scaler=simple\nmemory_limit=2\n", "limited"), 0x3366CCu);
    EXPECT_EQ(middleColour(picture, "scaler=simple\nmemory_limit=4\n", "enough"), 0x3366CCu);
}
