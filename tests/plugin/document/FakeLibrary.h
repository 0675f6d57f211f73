// An image library in memory for the document tests: files are registered by
// name with their pages; every entry the document model calls is served from
// them, with switches that make single steps fail.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "imagelib/KezAccessor.h"

// Holds no pixels: Kez_read_data computes them from seed, so a test can predict any byte from the
// seed and its position. Width and height are the full size, before any reduction.
struct FakePage {
    int width = 0;
    int height = 0;
    int bpp = 24;
    int seed = 0;
    bool greyPalette = true;
    // The header and palette still read normally; only Kez_read_data then fails, with 7.
    bool failData = false;
};

// With readableTypes left empty, each header read of the file fails with 10, whatever type is
// asked for.
struct FakeFile {
    std::vector<FakePage> pages;
    std::vector<int> readableTypes; // types whose header read succeeds
    int imageCountResult = 0;       // non-zero: kez_read_imgcount fails with it
    std::vector<int> delays;        // display times by page; missing ones are 0
    int loops = -1;                 // what kez_read_loops says
    int delayResult = 0;            // non-zero: kez_read_delay fails with it
};

// The extensions are separated by spaces and must be upper case, because Kez_guess_filetype
// upper-cases a file's extension before looking for it as a whole word.
struct FakeType {
    std::string shortName;
    std::string longName;
    std::string extensions;
    int flags = 0;
};

// The byte at offset i of row y of a fake page: a pattern that differs per
// page, row and byte, so that misplaced rows or pages show.
inline unsigned char fakeByte(int seed, int y, int i) {
    // Seed 1, row 2, byte 3 gives 131 + 62 + 21 + 1 = 215. Larger sums wrap: seed 2 at row 0, byte
    // 0 gives 263, kept as 7.
    return static_cast<unsigned char>((seed * 131 + y * 31 + i * 7 + 1) & 0xFF);
}

inline int fakeRowBytes(int width, int bpp) {
    // Rows are padded to whole 32-bit units: 5 pixels at 24 bpp are 120 bits, which round up to 4
    // units, or 16 bytes.
    return (width * bpp + 31) / 32 * 4;
}

// A read handle leads to a name in handles, and the name to a FakeFile in files. Kez_read_header
// leaves the page index and reduction in the header's priv, where the palette and data reads find
// them, so it must succeed first and the same header must be passed on.
class FakeKezAccessor : public KezAccessor {
public:
    // Handles of created files are their descriptors plus this; handles of
    // files opened for reading count up from 0 and stay far below it.
    static constexpr int kCreatedBase = 1 << 24;
    // The type whose reader decodes reduced.
    static constexpr int kReducingType = 4;

    FakeKezAccessor() {
        // A type's number is its position here, so kReducingType has to stay the index of the JPG
        // entry; put new types at the end.
        types = {
            {"BMP", "Windows Bitmap", "BMP VGA BGA RLE DIB RL4 RL8", 0x10 | 0x20 | 0x40 | 0x80},
            {"TIF", "Tagged Image File Format", "TIF TIFF",
             0x10 | 0x20 | 0x40 | 0x80 | 0x8000 | 0x10000 | 0x20000},
            {"GIF", "Graphics Interchange Format", "GIF", 0x10 | 0x20 | 0x40},
            {"TIFX", "Prefix test", "TIFFX,TI", 0},
            // Reads at 1/N of the size with the option reduce=N, as libjpeg does.
            {"JPG", "JPEG", "JPG JPEG", 0x40 | 0x80},
        };
    }

    std::vector<FakeType> types;
    std::map<std::string, FakeFile> files;
    // Counts attempts, including those that fail; atomic because it is raised without holding
    // lock.
    std::atomic<int> headerReads{0};
    std::atomic<int> dataReads{0};
    std::vector<std::string> optionsSeen;
    int writeResult = 0; // non-zero: Kez_write writes a few bytes, then fails with it
    std::string lastWriteName;
    // Guards handles, openFiles, optionsSeen and the lookups in files. It is not recursive and
    // fileOf takes it, so fileOf must not be called while it is held.
    std::mutex lock;

    // Changes just the answer of hasImageCountEntry; kez_read_imgcount itself still works when
    // this is false.
    bool imageCountEntry = true;
    // Files opened for reading and not closed yet.
    int openFiles = 0;
    bool hasImageCountEntry() const override { return imageCountEntry; }
    int Kez_version() override { return 200; }
    const char* Kez_err(int) override { return "fake error"; }

    int Kez_io_open(const char* fileName, int mode) override {
        std::lock_guard guard(lock);
        if (mode != 0x8004 || !files.count(fileName))
            return -1;
        // Names are never removed, so handles are not reused, and opening one name twice gives two
        // handles.
        handles.push_back(fileName);
        ++openFiles;
        return static_cast<int>(handles.size()) - 1;
    }
    int Kez_io_create(const char* fileName, int mode) override {
        if (mode != 0x8001)
            return -1;
        // This makes a real file on disk, unlike the read side. Descriptor 5 is returned as
        // 16777216 + 5 = 16777221.
        int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        return fd < 0 ? -1 : kCreatedBase + fd;
    }
    int Kez_io_close(int handle) override {
        // The handle's range tells the two kinds apart; closing a created file leaves openFiles
        // alone.
        if (handle >= kCreatedBase)
            return ::close(handle - kCreatedBase);
        std::lock_guard guard(lock);
        --openFiles;
        return 0;
    }

    int Kez_query_n_filetypes(int* count) override {
        *count = static_cast<int>(types.size());
        return 0;
    }
    int Kez_guess_filetype(const char* fileName, int* type) override {
        std::string name = fileName;
        auto dot = name.rfind('.');
        if (dot == std::string::npos)
            return 2;
        std::string ext = name.substr(dot + 1);
        for (auto& c : ext)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (std::size_t t = 0; t < types.size(); ++t) {
            // The spaces at both ends make this a whole-word match: "TI" is not found in "TIF
            // TIFF", nor in "TIFFX,TI", where the comma joins it to the word before. The first
            // matching type wins.
            std::string list = " " + types[t].extensions + " ";
            if (list.find(" " + ext + " ") != std::string::npos) {
                *type = static_cast<int>(t);
                return 0;
            }
        }
        return 2;
    }
    int Kez_query_filetype(int type, KezFileType* out) override {
        if (type < 0 || type >= static_cast<int>(types.size()))
            return 9;
        out->short_name = types[type].shortName.c_str();
        out->long_name = types[type].longName.c_str();
        out->extension = types[type].extensions.c_str();
        out->flags = types[type].flags;
        return 0;
    }
    bool delayEntry = true;
    bool hasDelayEntry() const override { return delayEntry; }
    int kez_read_delay(const char*, int handle, int, int index, int* milliseconds) override {
        const FakeFile& file = fileOf(handle);
        if (file.delayResult)
            return file.delayResult;
        // A page that does not exist is an error, but one without a delay is not: with 3 pages and
        // a single delay, page 1 gives 0 and page 3 gives 15.
        if (index < 0 || index >= static_cast<int>(file.pages.size()))
            return 15;
        *milliseconds = index < static_cast<int>(file.delays.size()) ? file.delays[index] : 0;
        return 0;
    }
    int kez_read_loops(const char*, int handle, int, int* loops) override {
        *loops = fileOf(handle).loops;
        return 0;
    }
    int kez_read_imgcount(const char*, int handle, int, int* count) override {
        const FakeFile& file = fileOf(handle);
        if (file.imageCountResult)
            return file.imageCountResult;
        *count = static_cast<int>(file.pages.size());
        return 0;
    }
    int Kez_read_header(const char*, int handle, int type, KezHeader* header, const char* options) override {
        ++headerReads;
        const FakeFile& file = fileOf(handle);
        {
            std::lock_guard guard(lock);
            optionsSeen.push_back(options ? options : "(null)");
        }
        bool readable = false;
        for (int t : file.readableTypes)
            readable = readable || t == type;
        if (!readable)
            return 10;
        int index = 0;
        // "index=" counts only at the very start of the options, while "reduce=" is found
        // anywhere. atoi stops at the first non-digit, so text after the number does no harm;
        // without "index=" page 0 is read.
        if (options && std::strncmp(options, "index=", 6) == 0)
            index = std::atoi(options + 6);
        if (index < 0 || index >= static_cast<int>(file.pages.size()))
            return 15;
        const FakePage& page = file.pages[index];
        int reduce = 1;
        if (const char* word = options ? std::strstr(options, "reduce=") : nullptr;
            word && type == kReducingType)
            reduce = std::atoi(word + 7);
        // Rounds up, so a partial last step still gets a pixel: 101 pixels at reduce 4 become 104
        // / 4 = 26.
        header->width = (page.width + reduce - 1) / reduce;
        header->height = (page.height + reduce - 1) / reduce;
        header->bpp = page.bpp;
        // priv carries two ints, the index first and then the reduction; pageOf and Kez_read_data
        // copy them out at the same offsets.
        std::memcpy(header->priv, &index, sizeof index);
        std::memcpy(header->priv + sizeof index, &reduce, sizeof reduce);
        return 0;
    }
    int Kez_read_palette(int handle, int, KezHeader* header, KezRgb* palette) override {
        const FakePage& page = pageOf(handle, header);
        // Fills 256 entries whatever the page's bpp, so the caller's array must have room for
        // them. Without greyPalette the green ramp runs backwards.
        for (int i = 0; i < 256; ++i) {
            palette[i].r = static_cast<unsigned char>(i);
            palette[i].g = static_cast<unsigned char>(page.greyPalette ? i : 255 - i);
            palette[i].b = static_cast<unsigned char>(i);
        }
        return 0;
    }
    int Kez_read_data(int handle, int, KezHeader* header, unsigned char* pixels) override {
        ++dataReads;
        const FakePage& page = pageOf(handle, header);
        if (page.failData)
            return 7;
        auto* out = static_cast<unsigned char*>(pixels);
        int reduce = 1;
        std::memcpy(&reduce, header->priv + sizeof(int), sizeof reduce);
        if (reduce > 1) {
            // Every reduce-th pixel of every reduce-th row (whole bytes a pixel).
            const int bytes = page.bpp / 8;
            // The stride comes from the reduced width, as the caller sizes its rows by the header.
            const int row = fakeRowBytes(header->width, page.bpp);
            // At reduce 2 and 24 bpp, byte 2 of output pixel (1, 1) is byte 1 * 2 * 3 + 2 = 8 of
            // source row 2. Padding bytes are left untouched here.
            for (int y = 0; y < header->height; ++y)
                for (int x = 0; x < header->width; ++x)
                    for (int c = 0; c < bytes; ++c)
                        out[y * row + x * bytes + c] =
                            fakeByte(page.seed, y * reduce, x * reduce * bytes + c);
            return 0;
        }
        // The full-size read also fills the padding bytes with the pattern, so the buffer must
        // hold whole padded rows.
        int row = fakeRowBytes(page.width, page.bpp);
        for (int y = 0; y < page.height; ++y)
            for (int i = 0; i < row; ++i)
                out[y * row + i] = fakeByte(page.seed, y, i);
        return 0;
    }
    int Kez_write(const char* fileName, int handle, int, const KezHeader* header, const KezRgb*,
                  const unsigned char* pixels, const char*) override {
        lastWriteName = fileName;
        int fd = handle - kCreatedBase;
        const char partial[] = "PARTIAL";
        // Written before writeResult is looked at, so a failed write leaves 7 bytes behind in the
        // file. A successful one has them too, ahead of the pixels: 2 x 2 at 24 bpp gives 7 + 16 =
        // 23 bytes.
        if (::write(fd, partial, sizeof partial - 1) < 0)
            return 8;
        if (writeResult)
            return writeResult;
        int size = fakeRowBytes(header->width, header->bpp) * header->height;
        return ::write(fd, pixels, static_cast<std::size_t>(size)) == size ? 0 : 8;
    }

private:
    // The reference is used after the lock is released, so a file must stay registered while it is
    // read; adding others to the map does not move it. An unknown handle or name makes at() throw.
    const FakeFile& fileOf(int handle) {
        std::lock_guard guard(lock);
        return files.at(handles.at(static_cast<std::size_t>(handle)));
    }
    const FakePage& pageOf(int handle, const KezHeader* header) {
        int index = 0;
        std::memcpy(&index, header->priv, sizeof index);
        return fileOf(handle).pages.at(static_cast<std::size_t>(index));
    }

    std::vector<std::string> handles;
};
