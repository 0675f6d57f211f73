// Hand-built fixtures and hostile variants for the format tests.
#include "support.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <map>
#include <random>

namespace kezt {

// The same arguments give the same picture. A colours value of 0 leaves the colours unlimited; a
// positive one caps them, since the table may hold duplicates. Switching alpha on draws one more
// random number per pixel, so it changes the colours of the following pixels too.
Rgba noisePicture(int width, int height, unsigned seed, int colours, bool alpha)
{
    std::mt19937 rng(seed);
    Rgba img;
    img.width = width;
    img.height = height;
    img.px.resize(static_cast<size_t>(width) * height * 4);
    std::vector<uint32_t> table;
    for (int i = 0; i < colours; ++i)
        table.push_back(rng() & 0xffffff);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *o = &img.px[(static_cast<size_t>(y) * width + x) * 4];
            // Runs of equal pixels as well as noise, so that RLE paths are used.
            uint32_t v = (x / 5 + y) % 3 == 0 ? 0x204060u + static_cast<uint32_t>(y) : rng();
            // Runs survive this step, because equal values pick the same table entry.
            if (colours > 0)
                v = table[v % colours];
            o[0] = static_cast<uint8_t>(v >> 16);
            o[1] = static_cast<uint8_t>(v >> 8);
            o[2] = static_cast<uint8_t>(v);
            o[3] = alpha ? static_cast<uint8_t>(rng()) : 255;
        }
    }
    return img;
}

// Feeds the decoder truncated and then corrupted copies of a good file and requires a return code
// from 0 to KEZ_ERR_COUNT - 1 each time. The result counts the prefixes shorter than refuseBelow
// that decoded; each is also recorded as a test failure. Callers pass less than the full size when
// a file may lose its last bytes and still decode.
int hostileRounds(const Bytes &good, int type, size_t refuseBelow, const char *options)
{
    int accepted = 0;
    const size_t n = good.size();
    // Keeps long files affordable: 1000 bytes give a step of 5, while files of up to 400 bytes are
    // cut at every length. The first 64 lengths are tried one by one in either case.
    const size_t step = n > 400 ? n / 200 : 1;
    for (size_t len = 0; len < n; len += (len < 64 ? 1 : step)) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
        Decoded d = decodeBytes(cut, options, type);
        EXPECT_GE(d.rc, 0);
        EXPECT_LT(d.rc, KEZ_ERR_COUNT);
        if (d.rc == 0 && len < refuseBelow) {
            ++accepted;
            ADD_FAILURE() << "prefix of " << len << " of " << n << " bytes accepted";
        }
    }
    // The fixed seed makes a failing round repeatable. Corrupted files may decode successfully, as
    // the damage can fall on pixel data, so only the range of the code is checked here.
    std::mt19937 rng(12345);
    for (int round = 0; round < 40 && n > 0; ++round) {
        Bytes bad = good;
        // Gives 1 to 8 overwritten bytes. Each round starts from a fresh copy, so damage does not
        // add up.
        int flips = 1 + round % 8;
        for (int k = 0; k < flips; ++k)
            bad[rng() % n] = static_cast<uint8_t>(rng());
        Decoded d = decodeBytes(bad, options, type);
        EXPECT_GE(d.rc, 0);
        EXPECT_LT(d.rc, KEZ_ERR_COUNT);
    }
    return accepted;
}

// Builds a bottom-up page of palette indexes, numbering colours in the order they first appear
// from the top left. The palette needs room for 256 entries, and the picture may have no more than
// 1 << bpp colours, because the index is masked to the pixel's bits. Alpha is ignored.
Bytes pageFromIndexed(const Rgba &img, int bpp, KezRgb *palette)
{
    std::vector<uint32_t> colours;
    // Rows are padded to 4 bytes: 21 pixels at 4 bits are 84 bits, which round up to 3 words or 12
    // bytes.
    size_t stride = ((static_cast<size_t>(img.width) * bpp + 31) / 32) * 4;
    Bytes page(stride * img.height, 0);
    for (int i = 0; i < 256; ++i)
        palette[i] = {0, 0, 0};
    for (int y = 0; y < img.height; ++y) {
        uint8_t *row = page.data() + static_cast<size_t>(img.height - 1 - y) * stride;
        for (int x = 0; x < img.width; ++x) {
            const uint8_t *p = &img.px[(static_cast<size_t>(y) * img.width + x) * 4];
            uint32_t c = (p[0] << 16) | (p[1] << 8) | p[2];
            size_t k = 0;
            while (k < colours.size() && colours[k] != c)
                ++k;
            if (k == colours.size()) {
                colours.push_back(c);
                palette[k] = {p[0], p[1], p[2]};
            }
            // The leftmost pixel takes the highest bits: at 1 bit, x = 10 is bit 5 of byte 1; at 4
            // bits, x = 3 is the low nibble of byte 1. The OR relies on the page starting zeroed.
            if (bpp == 1)
                row[x >> 3] |= static_cast<uint8_t>((k & 1) << (7 - (x & 7)));
            else if (bpp == 4)
                row[x >> 1] |= static_cast<uint8_t>((k & 15) << ((x & 1) ? 0 : 4));
            else
                row[x] = static_cast<uint8_t>(k);
        }
    }
    return page;
}

// For 24 or 32 bits per pixel. Rows are stored bottom-up and padded to 4 bytes, so 21 pixels at 24
// bits take 64 bytes, one of them padding. Samples go out as blue, green, red, and alpha is
// dropped at 24 bits.
Bytes pageFromRgba(const Rgba &img, int bpp)
{
    size_t stride = ((static_cast<size_t>(img.width) * bpp + 31) / 32) * 4;
    Bytes page(stride * img.height, 0);
    for (int y = 0; y < img.height; ++y) {
        uint8_t *row = page.data() + static_cast<size_t>(img.height - 1 - y) * stride;
        for (int x = 0; x < img.width; ++x) {
            const uint8_t *p = &img.px[(static_cast<size_t>(y) * img.width + x) * 4];
            uint8_t *o = row + static_cast<size_t>(x) * (bpp / 8);
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
            if (bpp == 32)
                o[3] = p[3];
        }
    }
    return page;
}

// A small linear DNG written with libtiff: IFD 0 is an 8-bit RGB preview
// (new subfile type 1), its SubIFD the 16-bit linear raw picture.
bool writeDng(const std::string &file, int w, int h, int orientation)
{
    TIFF *t = TIFFOpen(file.c_str(), "w");
    if (t == nullptr)
        return false;
    const int pw = 16, ph = 12;
    uint64_t sub[1] = {0};
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, pw);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, ph);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, ph);
    TIFFSetField(t, TIFFTAG_MAKE, "Kez");
    TIFFSetField(t, TIFFTAG_MODEL, "Linear Test");
    // Set on the first IFD alone; the raw picture's directory gets no orientation tag.
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    const uint8_t version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Kez Linear Test");
    const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    // With a count of 1, libtiff makes the next directory written a SubIFD of this one and fills
    // in its offset, so the zero in sub is a placeholder. The raw picture must therefore directly
    // follow the preview.
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub);
    std::vector<uint8_t> preview(static_cast<size_t>(pw) * 3);
    for (int y = 0; y < ph; ++y) {
        for (int x = 0; x < pw; ++x) {
            // The largest values, 15 * 16 = 240 and 11 * 20 = 220, still fit a byte.
            preview[x * 3] = static_cast<uint8_t>(x * 16);
            preview[x * 3 + 1] = static_cast<uint8_t>(y * 20);
            preview[x * 3 + 2] = 128;
        }
        TIFFWriteScanline(t, preview.data(), static_cast<uint32_t>(y), 0);
    }
    if (!TIFFWriteDirectory(t))
        return false;
    // Writing a directory leaves libtiff with an empty one, so the layout tags have to be set
    // again.
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 34892); // linear raw
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint16_t> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The ramps reach exactly 65535 in the last column and row. They divide by w - 1 and h
            // - 1, so both sizes must be at least 2.
            row[x * 3] = static_cast<uint16_t>(x * 65535 / (w - 1));
            row[x * 3 + 1] = static_cast<uint16_t>(y * 65535 / (h - 1));
            row[x * 3 + 2] = static_cast<uint16_t>(((x + y) % 7) * 9000);
        }
        TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
    }
    // Written explicitly because TIFFClose returns nothing, and a failure here has to reach the
    // caller.
    const bool ok = TIFFWriteDirectory(t);
    TIFFClose(t);
    return ok;
}

namespace {

// Appends v in groups of 7 bits, highest first, with the top bit set on all bytes but the last.
// For 300 the low group 0x2c is stored first, then 0x82 is put in front, giving 82 2c. Zero still
// takes one byte.
void vbas(Bytes &out, uint64_t v)
{
    Bytes tmp = {static_cast<uint8_t>(v & 0x7f)};
    while (v >>= 7)
        tmp.insert(tmp.begin(), static_cast<uint8_t>(0x80 | (v & 0x7f)));
    out.insert(out.end(), tmp.begin(), tmp.end());
}

// One message with class and codestream given explicitly (bb = 3), or the
// class only (bb = 2). Bin ids below 16 fit the first byte.
void messageTo(Bytes &out, uint64_t cls, uint64_t id, bool last, const Bytes &cs, size_t from, size_t len,
               uint64_t binOffset, bool withCsn)
{
    // Bin 2, last piece, without a codestream number gives 0x40 | 0x10 | 2 = 0x52. An id of 16 or
    // more would spill into the last-piece flag.
    out.push_back(static_cast<uint8_t>((withCsn ? 3 : 2) << 5 | (last ? 0x10 : 0) | id));
    vbas(out, cls);
    if (withCsn)
        vbas(out, 0);
    // This is the position within the bin, whereas from is the position in the codestream.
    vbas(out, binOffset);
    vbas(out, len);
    out.insert(out.end(), cs.begin() + static_cast<std::ptrdiff_t>(from),
               cs.begin() + static_cast<std::ptrdiff_t>(from + len));
}

// Big-endian: 00 00 01 2c gives 300. The caller must make sure that four bytes are there.
uint32_t be32(const Bytes &b, size_t at)
{
    return b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The tile-parts of a J2K codestream: main header end and, per tile, its
// tile-parts (start, length) in order.
size_t splitCodestream(const Bytes &cs, std::map<int, std::vector<std::pair<size_t, size_t>>> &tiles)
{
    // Starts behind the two-byte SOC marker. The result stays 0 when no tile-part is found.
    size_t i = 2, mainEnd = 0;
    while (i + 4 <= cs.size()) {
        if (cs[i] == 0xff && cs[i + 1] == 0x90) {
            if (mainEnd == 0)
                mainEnd = i;
            // An SOT segment holds its marker, a two-byte segment length, the tile number at
            // offset 4 and the tile-part length at offset 6.
            const int tile = cs[i + 4] << 8 | cs[i + 5];
            const size_t len = be32(cs, i + 6);
            tiles[tile].push_back({i, len});
            // The length counts from the SOT marker itself, so this lands on the next tile-part or
            // on EOC. It has to be nonzero for the walk to advance.
            i += len;
            continue;
        }
        if (mainEnd != 0)
            break; // EOC
        // Skips a main header segment. Its length field counts itself but not the marker: a length
        // of 47 moves i by 49.
        i += 2 + (cs[i + 2] << 8 | cs[i + 3]);
    }
    return mainEnd;
}

} // namespace

// A JPT-stream of the codestream; `shuffled` sends each tile bin in two
// pieces, the second first.
Bytes makeJpt(const Bytes &cs, bool shuffled)
{
    std::map<int, std::vector<std::pair<size_t, size_t>>> tiles;
    const size_t mainEnd = splitCodestream(cs, tiles);
    Bytes out;
    // The main header goes first, as a complete bin, and names the codestream; the tile messages
    // leave that number out.
    messageTo(out, 6, 0, true, cs, 0, mainEnd, 0, true);
    for (auto &[tile, parts] : tiles) {
        const size_t start = parts.front().first;
        // Spans from the first part's start to the last part's end: parts (100, 50) and (150, 30)
        // give start 100 and length 80. A tile's parts must therefore be adjacent, as parts of
        // other tiles in between would be included.
        const size_t len = parts.back().first + parts.back().second - start;
        if (shuffled && len > 10) {
            const size_t half = len / 2;
            // Flagged as last although sent first, because the flag marks the end of the bin and
            // not the order of sending. A length of 81 gives this piece offset 40 and 41 bytes,
            // and the next one bytes 0 to 39.
            messageTo(out, 4, static_cast<uint64_t>(tile), true, cs, start + half, len - half, half, false);
            messageTo(out, 4, static_cast<uint64_t>(tile), false, cs, start, half, 0, false);
        } else {
            messageTo(out, 4, static_cast<uint64_t>(tile), true, cs, start, len, 0, false);
        }
    }
    return out;
}

} // namespace kezt
