// Files of many small images for the multi-page walks (PNM concatenation,
// RISC OS sprite areas, OS/2 bitmap arrays, GIF and WebP animations of
// one-pixel frames), and the document's way of reading them: count, then
// every image through a handle of its own.
#pragma once

#include "kez.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kezt::pages {

inline void put16(std::vector<uint8_t> &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// n raw PGM images of 2 x 2 pixels; image i has the grey value i % 256.
inline std::vector<uint8_t> pnmFile(int n)
{
    std::vector<uint8_t> f;
    static const char head[] = "P5\n2 2\n255\n";
    for (int i = 0; i < n; ++i) {
        f.insert(f.end(), head, head + sizeof head - 1);
        f.insert(f.end(), 4, static_cast<uint8_t>(i));
    }
    return f;
}

// A sprite file of n sprites of 4 x 1 pixels in mode 28 (8 bits, default
// palette); sprite i has the colour index i % 256.
inline std::vector<uint8_t> spriteFile(int n)
{
    std::vector<uint8_t> f;
    put32(f, static_cast<uint32_t>(n));
    put32(f, 16);
    put32(f, static_cast<uint32_t>(12 + 48 * static_cast<size_t>(n) + 4));
    for (int i = 0; i < n; ++i) {
        put32(f, 48);
        const char name[12] = "page";
        f.insert(f.end(), name, name + 12);
        for (uint32_t v : {0u, 0u, 0u, 31u, 44u, 44u, 28u})
            put32(f, v);
        f.insert(f.end(), 4, static_cast<uint8_t>(i));
    }
    return f;
}

// An OS/2 bitmap array of n 24-bit bitmaps of 1 x 1 pixel; bitmap i has the
// blue value i % 256.
inline std::vector<uint8_t> bitmapArrayFile(int n)
{
    constexpr uint32_t kElement = 14 + 58;
    std::vector<uint8_t> f;
    for (int i = 0; i < n; ++i) {
        const uint32_t at = static_cast<uint32_t>(i) * kElement;
        f.push_back('B');
        f.push_back('A');
        put32(f, 14);
        put32(f, i + 1 < n ? at + kElement : 0);
        put16(f, 0);
        put16(f, 0);
        f.push_back('B');
        f.push_back('M');
        put32(f, 58);
        put32(f, 0);
        put32(f, at + 14 + 54); // pixels, from the start of the file
        for (uint32_t v : {40u, 1u, 1u})
            put32(f, v);
        put16(f, 1);
        put16(f, 24);
        for (uint32_t v : {0u, 4u, 2835u, 2835u, 0u, 0u})
            put32(f, v);
        f.insert(f.end(), {static_cast<uint8_t>(i), 0, 0, 0});
    }
    return f;
}

inline bool writeBytes(const std::string &file, const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(file.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A GIF animation of n frames of one pixel on a 64 x 64 screen: frame i
// sets pixel (i % 64, i / 64 % 64) to colour i % 2. No frame covers the
// screen, so page i shows frames 0 to i.
inline std::vector<uint8_t> gifAnimation(int n)
{
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', 64, 0, 64, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    for (int i = 0; i < n; ++i) {
        f.insert(f.end(), {'!', 0xf9, 4, 1 << 2, 2, 0, 0, 0, ','});
        put16(f, static_cast<uint32_t>(i % 64));
        put16(f, static_cast<uint32_t>(i / 64 % 64));
        // 1 x 1, code size 2: clear, the pixel, end.
        f.insert(f.end(), {1, 0, 1, 0, 0, 2, 2, static_cast<uint8_t>(0x44 | (i & 1) << 3), 0x01, 0});
    }
    f.push_back(';');
    return f;
}

// A WebP animation of n frames of one pixel (lossless) on a 64 x 64 canvas,
// frame i at (2 * (i % 32), 2 * (i / 32 % 32)), each blended over the ones
// before: only frame 0 is a key frame.
inline std::vector<uint8_t> webpAnimation(int n)
{
    static const uint8_t vp8l[] = {'V',  'P',  '8',  'L',  0x11, 0,    0,    0,    0x2f, 0,    0,    0, 0,
                                   0x07, 0x50, 0x8a, 0x2a, 0xd4, 0xa3, 0xff, 0x81, 0x88, 0xe8, 0x7f, 0, 0};
    std::vector<uint8_t> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x12, 0, 0, 0, 63, 0,
                                 0,   63,  0,   0,   'A', 'N', 'I', 'M', 6,  0, 0, 0, 0,    0, 0, 0, 0,  0};
    for (int i = 0; i < n; ++i) {
        body.insert(body.end(), {'A', 'N', 'M', 'F'});
        put32(body, 16 + sizeof vp8l);
        const uint32_t x = static_cast<uint32_t>(i % 32), y = static_cast<uint32_t>(i / 32 % 32);
        body.insert(body.end(), {static_cast<uint8_t>(x), 0, 0, static_cast<uint8_t>(y), 0, 0, 0, 0, 0, 0, 0,
                                 0, 100, 0, 0, 0});
        body.insert(body.end(), vp8l, vp8l + sizeof vp8l);
    }
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F'};
    put32(f, static_cast<uint32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// What reading every image of `file` as the document does gave.
struct Walk {
    int countRc = -1;
    int count = 0;
    int failures = 0;           // images whose header or pixels failed
    std::vector<uint8_t> first; // first pixel byte of each image
};

// Counts the images, then reads each through its own handle with
// "index=N", header and pixels.
inline Walk readAllPages(const std::string &file, int type)
{
    Walk w;
    int h = Kez_io_open(file.c_str(), KEZ_IO_READ);
    if (h < 0)
        return w;
    w.countRc = kez_read_imgcount(file.c_str(), h, type, &w.count);
    Kez_io_close(h);
    std::vector<uint8_t> data;
    for (int i = 0; i < w.count; ++i) {
        char options[32];
        std::snprintf(options, sizeof options, "index=%d", i);
        h = Kez_io_open(file.c_str(), KEZ_IO_READ);
        KezHeader header{};
        int rc = h < 0 ? KEZ_ERR_OPEN : Kez_read_header(file.c_str(), h, type, &header, options);
        if (rc == 0) {
            data.assign(((static_cast<size_t>(header.width) * header.bpp + 31) / 32) * 4 * header.height, 0);
            rc = Kez_read_data(h, type, &header, data.data());
        }
        if (h >= 0)
            Kez_io_close(h);
        if (rc != 0)
            ++w.failures;
        w.first.push_back(rc == 0 ? data[0] : 0);
    }
    return w;
}

} // namespace kezt::pages
