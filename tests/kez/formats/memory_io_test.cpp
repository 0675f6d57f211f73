// Every reader of the rarer formats reads through the replaceable I/O
// functions only: files that exist only in memory decode exactly like the
// same bytes on disk.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

using namespace kezt;

namespace {

// The data pointer is borrowed from gFiles. Map elements keep their address when others are
// inserted, but an entry must not be erased while a handle refers to it.
struct MemFile {
    const Bytes *data;
    long pos;
};

std::map<std::string, Bytes> gFiles;
std::map<int, MemFile> gOpen;
// Handles count up and are not reused, so a call with a closed handle finds no entry and gets -1
// instead of reaching another file.
int gNext = 5000;

// Finds only names put into gFiles, and only for reading. A null name is looked up as an empty
// one.
int memOpen(const char *name, int mode)
{
    auto it = gFiles.find(name ? name : "");
    if (it == gFiles.end() || mode != KEZ_IO_READ)
        return -1;
    gOpen[gNext] = {&it->second, 0};
    return gNext++;
}
int memCreate(const char *, int)
{
    return -1;
}
// erase returns the number of entries removed, so closing an unknown handle, or the same one
// twice, gives -1.
int memClose(int h)
{
    return gOpen.erase(h) ? 0 : -1;
}
// A target before the start is refused and leaves the position as it was. A target past the end is
// accepted, and memRead then returns 0 there.
long memSeek(int h, long off, int whence)
{
    auto it = gOpen.find(h);
    if (it == gOpen.end())
        return -1;
    long base = whence == 0 ? 0 : whence == 1 ? it->second.pos : static_cast<long>(it->second.data->size());
    if (base + off < 0)
        return -1;
    it->second.pos = base + off;
    return it->second.pos;
}
int memRead(int h, void *buf, int len)
{
    auto it = gOpen.find(h);
    if (it == gOpen.end() || len < 0)
        return -1;
    MemFile &f = it->second;
    const long size = static_cast<long>(f.data->size());
    // Near the end the read is cut short: at position 90 of 100 bytes, a request for 32 gives 10.
    const long n = f.pos >= size ? 0 : std::min<long>(len, size - f.pos);
    std::memcpy(buf, f.data->data() + f.pos, static_cast<size_t>(n));
    f.pos += n;
    return static_cast<int>(n);
}
int memWrite(int, const void *, int)
{
    return -1;
}

struct Fixture {
    const char *type;
    std::string file; // on disk
    const char *options;
};

TEST(MemoryIo, EveryRareFormatReadsThroughTheIoFunctions)
{
    // Fixtures written by the library's own writers (and libtiff, opj_compress).
    std::vector<Fixture> fixtures;
    Rgba src = noisePicture(40, 32, 71, 16);
    KezRgb pal[256];
    const Bytes page4 = pageFromIndexed(src, 4, pal), page24 = pageFromRgba(src, 24);
    Rgba mono = src;
    // The lowest bit of red decides between white and black, leaving at most two colours, as a
    // 1-bit page requires.
    for (size_t i = 0; i < mono.px.size(); i += 4)
        mono.px[i] = mono.px[i + 1] = mono.px[i + 2] = (mono.px[i] & 1) ? 255 : 0;
    KezRgb monoPal[256];
    const Bytes page1 = pageFromIndexed(mono, 1, monoPal);
    struct Out {
        const char *type;
        int bpp;
    } outs[] = {{"TGA", 24}, {"PCX", 4},  {"XBM", 1}, {"XPM", 4},  {"IFF", 4},  {"IMG", 4},
                {"SPR", 4},  {"VID", 24}, {"PSE", 1}, {"JP2", 24}, {"J2K", 24}, {"JBG", 1}};
    for (const Out &o : outs) {
        const int t = typeOf(o.type);
        if (t < 0)
            continue; // JBG in a build without jbigkit
        std::string f = scratchFile(std::string("mem.") + o.type);
        const Bytes &page = o.bpp == 1 ? page1 : o.bpp == 4 ? page4 : page24;
        ASSERT_EQ(encode(f, t, 40, 32, o.bpp, o.bpp == 1 ? monoPal : pal, page), 0) << o.type;
        fixtures.push_back({o.type, f, nullptr});
    }
    // KPS indices read back as grey, so a grey ramp is passed as the palette. The result need not
    // look like src, because only the disk and memory decodes are compared.
    KezRgb grey[256];
    for (int i = 0; i < 256; ++i)
        grey[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    ASSERT_EQ(encode(scratchFile("mem.KPS"), typeOf("KPS"), 40, 32, 8, grey, pageFromIndexed(src, 8, pal)),
              0);
    fixtures.push_back({"KPS", scratchFile("mem.KPS"), nullptr});
    ASSERT_TRUE(writeDng(scratchFile("mem.dng"), 40, 32, 6));
    fixtures.push_back({"RAW", scratchFile("mem.dng"), nullptr});
    // The same DNG is listed twice, so that reading with the "preview" option is checked as well.
    fixtures.push_back({"RAW", scratchFile("mem.dng"), "preview"});
    std::string ppm = scratchFile("mem.ppm"), j2k = scratchFile("mem-tiles.j2k");
    writePpm(ppm, src);
    ASSERT_TRUE(run("opj_compress -i " + ppm + " -o " + j2k + " -t 16,16 -n 2 >/dev/null"));
    writeAll(scratchFile("mem.jpt"), makeJpt(readAll(j2k), true));
    fixtures.push_back({"JPT", scratchFile("mem.jpt"), nullptr});

    // Decode from disk first, then the same bytes from memory only.
    std::vector<Decoded> fromDisk;
    for (const Fixture &f : fixtures) {
        // Must run before kez_io_setup, as these reads need the ordinary file functions. gFiles is
        // also complete before the first memory handle is opened.
        fromDisk.push_back(decodeFile(f.file, f.options, typeOf(f.type)));
        ASSERT_EQ(fromDisk.back().rc, 0) << f.type << ": " << Kez_err(fromDisk.back().rc);
        gFiles["memory:" + f.file] = readAll(f.file);
    }
    kez_io_setup(memOpen, memCreate, memClose, memSeek, memRead, memWrite);
    std::vector<Decoded> fromMemory;
    for (const Fixture &f : fixtures)
        fromMemory.push_back(decodeFile("memory:" + f.file, f.options, typeOf(f.type)));
    // Counted before the normal functions return; a value above zero means that a reader left a
    // handle open. No assertion stands between setup and restore, since an early return would
    // leave the memory functions installed for later tests.
    const size_t stillOpen = gOpen.size();
    kez_restore_io_setup();
    for (size_t i = 0; i < fixtures.size(); ++i) {
        ASSERT_EQ(fromMemory[i].rc, 0) << fixtures[i].type << ": " << Kez_err(fromMemory[i].rc);
        EXPECT_EQ(fromMemory[i].header.width, fromDisk[i].header.width) << fixtures[i].type;
        EXPECT_EQ(fromMemory[i].header.bpp, fromDisk[i].header.bpp) << fixtures[i].type;
        // The whole pixel buffers are compared, so a short read or a wrong seek in one reader
        // shows up even when its return code is 0.
        EXPECT_EQ(fromMemory[i].pixels, fromDisk[i].pixels) << fixtures[i].type;
    }
    EXPECT_EQ(stillOpen, 0u);
    // The files never existed on disk under those names.
    EXPECT_EQ(decodeFile("memory:" + fixtures[0].file, {}, typeOf(fixtures[0].type)).rc, KEZ_ERR_OPEN);
}

} // namespace
