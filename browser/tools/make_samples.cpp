// Writes the bundled samples into a folder: sample.tif (four pages of
// different sizes and depths, uncompressed baseline TIFF), sample.bmp and
// sample.html, a page that embeds both.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SamplePictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, least significant byte first, and drops the rest. Both the "II"
// byte order of the TIFF and the BMP format need this order, whatever the host's own.
void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Overwrites four bytes that must already exist in b, unlike the put functions, which append.
// tiff() uses it to fill in an offset once it is known.
void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The strip of one page, rows top first.
Bytes pixels(int page) {
    const samples::PageSpec& p = samples::kTiffPages[page];
    Bytes out;
    for (int y = 0; y < p.height; ++y) {
        if (p.bitsPerPixel == 1) {
            // Each row starts on a byte boundary, so the width is rounded up to whole bytes: 160
            // pixels take 20 bytes. The leftmost pixel goes into the highest bit.
            Bytes row((p.width + 7) / 8, 0);
            for (int x = 0; x < p.width; ++x)
                if (samples::tiffPixel(page, x, y) != 0) // BlackIsZero: white is 1
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            out.insert(out.end(), row.begin(), row.end());
            continue;
        }
        for (int x = 0; x < p.width; ++x) {
            uint32_t rgb = samples::tiffPixel(page, x, y);
            if (p.bitsPerPixel == 24) {
                out.push_back(static_cast<uint8_t>(rgb >> 16));
                out.push_back(static_cast<uint8_t>(rgb >> 8));
                out.push_back(static_cast<uint8_t>(rgb));
            } else if (p.palette) {
                // The page stores band numbers, and the colours come from the map written in
                // tiff(). With a height of 300, y = 37 gives 296 / 300 = 0 and y = 38 gives 304 /
                // 300 = 1.
                out.push_back(static_cast<uint8_t>(samples::tiffPaletteIndex(y)));
            } else {
                out.push_back(static_cast<uint8_t>(rgb & 0xFF));
            }
        }
    }
    return out;
}

Bytes tiff() {
    // The header ends in four zero bytes, which the first pass of the loop replaces with the
    // offset of the first directory.
    Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    size_t linkAt = 4; // where the offset of the next directory goes
    for (int page = 0; page < samples::kTiffPageCount; ++page) {
        const samples::PageSpec& p = samples::kTiffPages[page];
        Bytes strip = pixels(page);
        // TIFF wants directories and the values they point to at even offsets, so an odd file size
        // gets one zero byte of padding.
        auto align = [&] {
            if (file.size() % 2)
                file.push_back(0);
        };
        align();
        uint32_t stripAt = static_cast<uint32_t>(file.size());
        file.insert(file.end(), strip.begin(), strip.end());
        align();
        uint32_t resolutionAt = static_cast<uint32_t>(file.size());
        put32(file, 72);
        put32(file, 1);
        // Meaningful for 24-bit pages only; for the others nothing is written here and no entry
        // uses the offset.
        uint32_t bitsAt = static_cast<uint32_t>(file.size());
        if (p.bitsPerPixel == 24)
            for (int i = 0; i < 3; ++i)
                put16(file, 8);
        uint32_t mapAt = static_cast<uint32_t>(file.size());
        if (p.palette) {
            // Red, green and blue tables of 256 16-bit entries each.
            for (int channel = 0; channel < 3; ++channel)
                for (int i = 0; i < 256; ++i) {
                    uint32_t rgb = samples::tiffPaletteColour(i);
                    uint32_t v = (rgb >> (16 - 8 * channel)) & 0xFF;
                    // Multiplying by 257 repeats the byte in both halves, so 0xE6 becomes 0xE6E6
                    // and 255 becomes 65535, full scale. Indices from 8 up get black.
                    put16(file, v * 257);
                }
        }
        struct Entry {
            uint16_t tag, type;
            uint32_t count, value;
        };
        const uint16_t SHORT = 3, LONG = 4, RATIONAL = 5;
        uint16_t photometric = p.bitsPerPixel == 24 ? 2 : p.palette ? 3 : 1;
        // TIFF requires the entries in ascending tag order, so a new one must go in its place; 320
        // can be appended because it is the highest. Three SHORTs do not fit the four-byte value
        // field, hence the offset in 258 for RGB. In 297, page 1 of 4 packs to 0x00040001.
        std::vector<Entry> entries = {
            {254, LONG, 1, 2}, // a page of a multi-page file
            {256, LONG, 1, static_cast<uint32_t>(p.width)},
            {257, LONG, 1, static_cast<uint32_t>(p.height)},
            {258, SHORT, p.bitsPerPixel == 24 ? 3u : 1u,
             p.bitsPerPixel == 24 ? bitsAt : static_cast<uint32_t>(p.bitsPerPixel == 1 ? 1 : 8)},
            {259, SHORT, 1, 1},
            {262, SHORT, 1, photometric},
            {273, LONG, 1, stripAt},
            {277, SHORT, 1, p.bitsPerPixel == 24 ? 3u : 1u},
            {278, LONG, 1, static_cast<uint32_t>(p.height)},
            {279, LONG, 1, static_cast<uint32_t>(strip.size())},
            {282, RATIONAL, 1, resolutionAt},
            {283, RATIONAL, 1, resolutionAt},
            {284, SHORT, 1, 1},
            {296, SHORT, 1, 2},
            {297, SHORT, 2, static_cast<uint32_t>(page | samples::kTiffPageCount << 16)},
        };
        if (p.palette)
            entries.push_back({320, SHORT, 3 * 256, mapAt});
        align();
        // Chains this directory to the header on the first pass and to the end of the previous
        // directory afterwards.
        set32(file, linkAt, static_cast<uint32_t>(file.size()));
        put16(file, static_cast<uint32_t>(entries.size()));
        for (const Entry& e : entries) {
            put16(file, e.tag);
            put16(file, e.type);
            put32(file, e.count);
            // A lone SHORT occupies the first two bytes of the value field, and the other two are
            // filler.
            if (e.type == SHORT && e.count == 1) {
                put16(file, e.value);
                put16(file, 0);
            } else {
                put32(file, e.value); // two SHORTs packed, or an offset
            }
        }
        // The position must be taken before the zero is appended. The next page overwrites that
        // zero; on the last page it stays and ends the chain.
        linkAt = file.size();
        put32(file, 0);
    }
    return file;
}

Bytes bmp() {
    const samples::PageSpec& p = samples::kBmp;
    // BMP rows are padded to a multiple of four bytes: a width of 255 would need 765 bytes and
    // take 768, while 256 needs exactly 768.
    uint32_t rowBytes = (static_cast<uint32_t>(p.width) * 3 + 3) / 4 * 4;
    // The pixels start after 54 bytes: a file header of 14 and an information header of 40.
    uint32_t size = 54 + rowBytes * static_cast<uint32_t>(p.height);
    Bytes file = {'B', 'M'};
    put32(file, size);
    put32(file, 0);
    put32(file, 54);
    put32(file, 40);
    put32(file, static_cast<uint32_t>(p.width));
    // A positive height declares the rows as stored from the bottom up, which the loop below must
    // match.
    put32(file, static_cast<uint32_t>(p.height));
    put16(file, 1);
    put16(file, 24);
    put32(file, 0);
    put32(file, rowBytes * static_cast<uint32_t>(p.height));
    put32(file, 2835);
    put32(file, 2835);
    put32(file, 0);
    put32(file, 0);
    for (int y = p.height - 1; y >= 0; --y) { // bottom row first
        uint32_t written = 0;
        for (int x = 0; x < p.width; ++x, written += 3) {
            uint32_t rgb = samples::bmpPixel(x, y);
            // BMP stores blue first, then green and red.
            file.push_back(static_cast<uint8_t>(rgb));
            file.push_back(static_cast<uint8_t>(rgb >> 8));
            file.push_back(static_cast<uint8_t>(rgb >> 16));
        }
        for (; written < rowBytes; ++written)
            file.push_back(0);
    }
    return file;
}

// The file names must match those written by main, and the sizes those of the first TIFF page and
// of kBmp.
const char kPage[] = R"(<!DOCTYPE html>
<html>
<head><title>kezhost sample page</title></head>
<body>
<p>Two images shown by the KEZ plug-in, each an embedded instance.</p>
<embed src="sample.tif" type="image/tiff" width="320" height="240">
<object data="sample.bmp" type="image/bmp" width="256" height="192">The bitmap cannot be shown.</object>
<p>Right-click an image for its menu; the first is a TIFF of four pages.</p>
</body>
</html>
)";

bool write(const std::filesystem::path& path, const void* data, size_t size) {
    // Written beside and renamed, so that a build never leaves half a file.
    std::filesystem::path temporary = path;
    temporary += ".part";
    std::ofstream out(temporary, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffered bytes, so a late write error shows in the stream state tested
    // below, before the rename.
    out.close();
    std::error_code ec;
    // The rename runs only if the stream is good; the comma operator then yields ec, so either
    // failure ends up in this branch.
    if (!out || (std::filesystem::rename(temporary, path, ec), ec)) {
        std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples FOLDER\n");
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::error_code ec;
    // The error code is not tested here: if the folder cannot be used, the first write fails and
    // reports it.
    std::filesystem::create_directories(dir, ec);
    Bytes t = tiff(), b = bmp();
    // Stops at the first failure, so the page is written only after both pictures it embeds. The -
    // 1 leaves out the string's terminating zero.
    bool ok = write(dir / "sample.tif", t.data(), t.size()) &&
              write(dir / "sample.bmp", b.data(), b.size()) &&
              write(dir / "sample.html", kPage, sizeof kPage - 1);
    return ok ? 0 : 1;
}
