// kezconvert: converts image files with the library's readers and writers,
// and describes files without writing anything.
//
//   kezconvert [-o "options"] [-r "read options"] [-p N] OUTPUT INPUT...
//   kezconvert -i [-r "read options"] INPUT...
//
// Every image of every input (only image N with -p) becomes one page of OUTPUT, whose type follows its
// extension. Several pages need a multi-page writer (TIFF); other types take
// exactly one image. With -i, each page of each input is described on one
// line instead (see kez/README.md). Exit status 0 on success, 1 on failure
// (with a message; with -i, when any page of any input failed to read). A
// page of a damaged file that was read as far as it could be is a success
// with a warning.
#include "kez.h"

#include "formats.h"
#include "io.h"
#include "registry.h"
#include "tiff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Page {
    KezHeader header{};
    KezRgb palette[256]{};
    std::vector<unsigned char> pixels;
};

int fail(const char *what, int code)
{
    std::fprintf(stderr, "kezconvert: %s: %s\n", what, Kez_err(code));
    return 1;
}

// The type recognised from the first bytes of the open file, or -1.
int contentType(int handle)
{
    unsigned char prefix[kez::kPrefixSize];
    size_t got = 0;
    if (Kez_io_lseek(handle, 0, SEEK_SET) != 0)
        return -1;
    while (got < sizeof prefix) {
        int n = Kez_io_read(handle, prefix + got, static_cast<int>(sizeof prefix - got));
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return kez::recogniseFormat(prefix, got);
}

const char *typeName(int type)
{
    const kez::Format *f = kez::formatAt(type);
    return f != nullptr ? f->shortName : "-";
}

// What -i prints, and the conversion warns, for a page read as far as the
// damaged or truncated file allowed.
constexpr const char *kDamagedText = "Warning: damaged file, the lower part of the picture is missing";

// Whether the pixels just read are only what could be decoded of a damaged
// file.
bool isDamaged(const Page &page)
{
    int damaged = 0;
    return kez_read_damaged(&page.header, &damaged) == 0 && damaged != 0;
}

// Reads header, palette and pixels of image `index` as `type`.
int readPage(const char *file, int handle, int type, int index, const std::string &readOptions, Page &page)
{
    std::string opts = readOptions + " index=" + std::to_string(index);
    int rc = Kez_read_header(file, handle, type, &page.header, opts.c_str());
    if (rc == 0)
        rc = Kez_read_palette(handle, type, &page.header, page.palette);
    if (rc == 0) {
        size_t stride = ((static_cast<size_t>(page.header.width) * page.header.bpp + 31) / 32) * 4;
        page.pixels.resize(stride * static_cast<size_t>(page.header.height));
        rc = Kez_read_data(handle, type, &page.header, page.pixels.data());
    }
    return rc;
}

// -i: one line per page of each file: the types found by content and by
// extension, then size and depth, then the result of reading the page
// (header, palette and pixels) as the content's type, or as the
// extension's when the content names none.
int describe(int first, int argc, char **argv, const std::string &readOptions)
{
    int failures = 0;
    for (int i = first; i < argc; ++i) {
        const char *file = argv[i];
        int byName = -1;
        if (Kez_guess_filetype(file, &byName) != 0)
            byName = -1;
        int h = Kez_io_open(file, KEZ_IO_READ);
        if (h < 0) {
            std::printf("%s\t-\tcontent -\textension %s\t-\t-\t%s\n", file, typeName(byName),
                        Kez_err(KEZ_ERR_OPEN));
            ++failures;
            continue;
        }
        const int byContent = contentType(h);
        const int type = byContent >= 0 ? byContent : byName;
        int count = 1;
        int rc = type >= 0 ? kez_read_imgcount(file, h, type, &count) : KEZ_ERR_UNKNOWNTYPE;
        if (rc != 0) {
            std::printf("%s\t-\tcontent %s\textension %s\t-\t-\t%s\n", file, typeName(byContent),
                        typeName(byName), Kez_err(rc));
            ++failures;
        }
        for (int n = 0; rc == 0 && n < count; ++n) {
            Page page;
            int pageRc = readPage(file, h, type, n, readOptions, page);
            const char *result = pageRc == 0 && isDamaged(page) ? kDamagedText : Kez_err(pageRc);
            if (pageRc == 0 || page.header.width > 0)
                std::printf("%s\t%d\tcontent %s\textension %s\t%dx%d\t%d\t%s\n", file, n, typeName(byContent),
                            typeName(byName), page.header.width, page.header.height, page.header.bpp, result);
            else
                std::printf("%s\t%d\tcontent %s\textension %s\t-\t-\t%s\n", file, n, typeName(byContent),
                            typeName(byName), Kez_err(pageRc));
            failures += pageRc != 0;
        }
        Kez_io_close(h);
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string writeOptions, readOptions;
    int only = -1;
    bool info = false;
    int arg = 1;
    while (arg < argc && argv[arg][0] == '-') {
        if (std::strcmp(argv[arg], "-i") == 0) {
            info = true;
            arg += 1;
            continue;
        }
        if (arg + 1 >= argc)
            break;
        if (std::strcmp(argv[arg], "-o") == 0)
            writeOptions = argv[arg + 1];
        else if (std::strcmp(argv[arg], "-r") == 0)
            readOptions = argv[arg + 1];
        else if (std::strcmp(argv[arg], "-p") == 0)
            only = std::atoi(argv[arg + 1]);
        else
            break;
        arg += 2;
    }
    if (info && arg < argc)
        return describe(arg, argc, argv, readOptions);
    if (info || argc - arg < 2) {
        std::fprintf(stderr, "usage: kezconvert [-o options] [-r read-options] [-p N] OUTPUT INPUT...\n"
                             "       kezconvert -i [-r read-options] INPUT...\n");
        return 2;
    }
    const char *output = argv[arg];
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = arg + 1; i < argc; ++i) {
        int h = Kez_io_open(argv[i], KEZ_IO_READ);
        if (h < 0)
            return fail(argv[i], KEZ_ERR_OPEN);
        // The type comes from the content, so that every call below reads
        // the file as the same type.
        const int inType = contentType(h);
        int count = 1;
        int rc = inType >= 0 ? kez_read_imgcount(argv[i], h, inType, &count) : KEZ_ERR_UNKNOWNTYPE;
        for (int n = only < 0 ? 0 : only; rc == 0 && n < (only < 0 ? count : only + 1); ++n) {
            auto p = std::make_unique<Page>();
            rc = readPage(argv[i], h, inType, n, readOptions, *p);
            if (rc == 0 && isDamaged(*p))
                std::fprintf(stderr, "kezconvert: %s: page %d: %s\n", argv[i], n, kDamagedText);
            if (rc == 0)
                pages.push_back(std::move(p));
        }
        Kez_io_close(h);
        if (rc != 0)
            return fail(argv[i], rc);
    }
    int type = -1;
    int rc = Kez_guess_filetype(output, &type);
    if (rc != 0)
        return fail(output, rc);
    // libtiff reads back earlier directories while it links a new one, so the
    // output is opened for reading too (Kez_io_create opens it write-only).
    int h = pages.size() > 1 ? ::open(output, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                             : Kez_io_create(output, KEZ_IO_CREATE);
    if (h < 0)
        return fail(output, KEZ_ERR_CREATE);
    if (pages.size() == 1) {
        rc = Kez_write(output, h, type, &pages[0]->header, pages[0]->palette, pages[0]->pixels.data(),
                       writeOptions.c_str());
    } else if (std::strcmp(kez::formatAt(type)->shortName, "TIF") == 0) {
        kez::Options opts(writeOptions.c_str());
        std::vector<kez::WriteRequest> reqs(pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            const Page &p = *pages[i];
            reqs[i].width = p.header.width;
            reqs[i].height = p.header.height;
            reqs[i].bpp = p.header.bpp;
            reqs[i].palette = p.palette;
            reqs[i].data = p.pixels.data();
            reqs[i].stride = ((static_cast<size_t>(p.header.width) * p.header.bpp + 31) / 32) * 4;
            reqs[i].options = &opts;
        }
        kez::Stream out(h);
        kez::Status s = kez::formats::writeTiffPages(out, reqs.data(), static_cast<int>(reqs.size()));
        if (s == kez::Status::Ok)
            s = out.flush();
        rc = kez::publicCode(s);
    } else {
        rc = KEZ_ERR_UNSUPPORTED;
    }
    if (Kez_io_close(h) != 0 && rc == 0)
        rc = KEZ_ERR_WRITE;
    if (rc != 0) {
        std::remove(output);
        return fail(output, rc);
    }
    return 0;
}
