// An image library in memory for the viewer and instance tests: files are
// registered by name with their pages; 24-bit pages carry a pattern whose
// colour at (x, row from the top) the tests compute independently.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TestPattern.h"
#include "imagelib/KezAccessor.h"

// Serves image reads from tables that a test fills in. Opening a registered name gives a handle,
// and later calls turn the handle back into the name to find the pages, timing, error codes and
// damage mark. A header read chooses the page and leaves its index and damage mark in the header's
// private bytes. The data and damage reads take them from there, so they need a header that was
// read successfully and passed on unchanged.
struct TestPage {
    int width = 0;
    int height = 0;
    int seed = 0;
    // The header of such a page still reads well; the failure shows only in the data read.
    bool failData = false;
};

struct TestFile {
    std::vector<TestPage> pages;
    // The default 0 is the first entry of the library's type list; an empty list makes every
    // header read of the file fail.
    std::vector<int> readableTypes{0}; // types whose header read succeeds
};

// The animation of a file: display times by page (missing ones are 0) and
// what kez_read_loops says.
struct TestTiming {
    std::vector<int> delays;
    int loops = -1;
};

class TestLibrary : public KezAccessor {
public:
    struct Type {
        const char* shortName;
        const char* longName;
        const char* extensions;
    };
    // The position in this list is the type number that the calls take, so reordering it changes
    // what readableTypes and headerErrors mean.
    std::vector<Type> types{{"BMP", "Windows Bitmap", "BMP DIB"},
                            {"GIF", "Graphics Interchange Format", "GIF"},
                            {"PNG", "Portable Network Graphics", "PNG"}};
    std::map<std::string, TestFile> files;
    // Counts attempts, including those for null or unregistered names.
    std::atomic<int> opens{0};

    // Texts of codes; any other code reads "test library error".
    std::map<int, std::string> errorTexts;
    // By file: the code of a failed header read by type (else 7).
    std::map<std::string, std::map<int, int>> headerErrors;
    // Files whose pixels kez_read_damaged calls partial.
    std::set<std::string> damagedFiles;

    int Kez_version() override { return 200; }
    // The text belongs to errorTexts, so the pointer lasts only until that entry is changed or
    // removed.
    const char* Kez_err(int code) override {
        auto it = errorTexts.find(code);
        return it != errorTexts.end() ? it->second.c_str() : "test library error";
    }
    // Each open appends an entry and returns its position, so opening one file twice gives two
    // handles.
    int Kez_io_open(const char* fileName, int) override {
        std::lock_guard guard(lock_);
        ++opens;
        if (!fileName || !files.count(fileName))
            return -1;
        handles_.push_back(fileName);
        return static_cast<int>(handles_.size()) - 1;
    }
    // The entry stays in the list, so handle numbers are not reused.
    int Kez_io_close(int) override { return 0; }
    int Kez_query_n_filetypes(int* count) override {
        *count = static_cast<int>(types.size());
        return 0;
    }
    // Guesses nothing, so that identification reads the file.
    int Kez_guess_filetype(const char*, int*) override { return 2; }
    int Kez_query_filetype(int type, KezFileType* out) override {
        if (type < 0 || type >= static_cast<int>(types.size()))
            return 3;
        out->short_name = types[type].shortName;
        out->long_name = types[type].longName;
        out->extension = types[type].extensions;
        out->flags = 0;
        return 0;
    }
    bool hasImageCountEntry() const override { return true; }
    bool hasDelayEntry() const override { return true; }
    // With 3 pages and delays {100}, page 0 gives 100, page 2 gives 0, and page 3 is refused with
    // 15.
    int kez_read_delay(const char*, int handle, int, int index, int* milliseconds) override {
        if (index < 0 || index >= static_cast<int>(fileOf(handle).pages.size()))
            return 15;
        const TestTiming& t = timingOf(handle);
        *milliseconds = index < static_cast<int>(t.delays.size()) ? t.delays[index] : 0;
        return 0;
    }
    int kez_read_loops(const char*, int handle, int, int* loops) override {
        *loops = timingOf(handle).loops;
        return 0;
    }
    std::map<std::string, TestTiming> timings;
    const TestTiming& timingOf(int handle) {
        // One shared default lets a reference be returned for files without timing: no delays and
        // loops -1.
        static const TestTiming none;
        auto it = timings.find(handles_.at(static_cast<std::size_t>(handle)));
        return it == timings.end() ? none : it->second;
    }
    int kez_read_imgcount(const char*, int handle, int, int* count) override {
        *count = static_cast<int>(fileOf(handle).pages.size());
        return 0;
    }
    int Kez_read_header(const char*, int handle, int type, KezHeader* header, const char* options) override {
        const TestFile& file = fileOf(handle);
        bool readable = false;
        for (int t : file.readableTypes)
            readable = readable || t == type;
        if (!readable) {
            const std::map<int, int>& errors = headerErrors[nameOf(handle)];
            auto it = errors.find(type);
            return it != errors.end() ? it->second : 7;
        }
        // Without an "index=" option the first page is read; "index=2" picks the third, and an
        // index outside the pages gives 3.
        int index = 0;
        if (options && std::strncmp(options, "index=", 6) == 0)
            index = std::atoi(options + 6);
        if (index < 0 || index >= static_cast<int>(file.pages.size()))
            return 3;
        header->width = file.pages[index].width;
        header->height = file.pages[index].height;
        header->bpp = 24;
        // The data read gets no options, so the page index travels here, with the damage mark in
        // the byte after it.
        std::memcpy(header->priv, &index, sizeof index);
        header->priv[sizeof index] = damagedFiles.count(nameOf(handle)) ? 1 : 0;
        return 0;
    }
    int kez_read_damaged(const KezHeader* header, int* damaged) override {
        *damaged = header->priv[sizeof(int)];
        return 0;
    }
    int Kez_read_palette(int, int, KezHeader*, KezRgb* palette) override {
        // Clears 256 entries whatever the depth, so the caller's array must hold that many.
        std::memset(palette, 0, 256 * sizeof(KezRgb));
        return 0;
    }
    // The buffer must hold the padded row size times the height; a page with failData leaves it
    // untouched.
    int Kez_read_data(int handle, int, KezHeader* header, unsigned char* data) override {
        int index = 0;
        std::memcpy(&index, header->priv, sizeof index);
        const TestPage& page = fileOf(handle).pages.at(static_cast<std::size_t>(index));
        if (page.failData)
            return 7;
        const int row = (page.width * 24 + 31) / 32 * 4;
        // Rows bottom first; bytes blue, green, red.
        for (int r = 0; r < page.height; ++r) {
            unsigned char* out = data + static_cast<std::size_t>(r) * row;
            // Clears the padding too, so equal pages give equal bytes: a row of 5 pixels has 15
            // colour bytes and 1 of padding.
            std::memset(out, 0, static_cast<std::size_t>(row));
            // In a page of height 10, stored row 0 is row 9 from the top.
            const int yFromTop = page.height - 1 - r;
            for (int x = 0; x < page.width; ++x) {
                unsigned rgb = testPixel(page.seed, x, yFromTop);
                out[3 * x] = static_cast<unsigned char>(rgb);
                out[3 * x + 1] = static_cast<unsigned char>(rgb >> 8);
                out[3 * x + 2] = static_cast<unsigned char>(rgb >> 16);
            }
        }
        return 0;
    }

private:
    // Returns a copy because another open may reallocate the list once the lock is released; an
    // unknown handle throws.
    std::string nameOf(int handle) {
        std::lock_guard guard(lock_);
        return handles_.at(static_cast<std::size_t>(handle));
    }
    // The reference outlives the lock because map entries do not move when others are added; it
    // ends if the file is erased.
    const TestFile& fileOf(int handle) {
        std::lock_guard guard(lock_);
        return files.at(handles_.at(static_cast<std::size_t>(handle)));
    }

    // Not recursive: code that holds it must not call Kez_io_open, nameOf or fileOf, which lock it
    // themselves.
    std::mutex lock_;
    std::vector<std::string> handles_;
};
