// kezconvert: converts image files with the library's readers and writers.
//
//   kezconvert [-o "options"] [-r "read options"] [-p N] OUTPUT INPUT...
//
// Every image of every input (only image N with -p) becomes one page of OUTPUT, whose type follows its
// extension. Several pages need a multi-page writer (TIFF); other types take
// exactly one image. Exit status 0 on success, 1 on failure (with a message).
#include "kez.h"

#include "formats.h"
#include "io.h"
#include "registry.h"
#include "tiff.h"

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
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

} // namespace

int main(int argc, char **argv)
{
    std::string writeOptions, readOptions;
    int only = -1;
    int arg = 1;
    while (arg + 1 < argc && argv[arg][0] == '-') {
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
    if (argc - arg < 2) {
        std::fprintf(stderr, "usage: kezconvert [-o options] [-r read-options] [-p N] OUTPUT INPUT...\n");
        return 2;
    }
    const char *output = argv[arg];
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = arg + 1; i < argc; ++i) {
        int h = Kez_io_open(argv[i], KEZ_IO_READ);
        if (h < 0)
            return fail(argv[i], KEZ_ERR_OPEN);
        int count = 1;
        int rc = kez_read_imgcount(argv[i], h, -1, &count);
        for (int n = only < 0 ? 0 : only; rc == 0 && n < (only < 0 ? count : only + 1); ++n) {
            auto p = std::make_unique<Page>();
            std::string opts = readOptions + " index=" + std::to_string(n);
            rc = Kez_read_header(argv[i], h, -1, &p->header, opts.c_str());
            // The type was recognised from content; find it again for the
            // palette and data calls.
            int type = -1;
            if (rc == 0) {
                unsigned char prefix[64];
                Kez_io_lseek(h, 0, SEEK_SET);
                int got = Kez_io_read(h, prefix, sizeof prefix);
                type = kez::recogniseFormat(prefix, got > 0 ? static_cast<size_t>(got) : 0);
            }
            if (rc == 0)
                rc = Kez_read_palette(h, type, &p->header, p->palette);
            if (rc == 0) {
                size_t stride = ((static_cast<size_t>(p->header.width) * p->header.bpp + 31) / 32) * 4;
                p->pixels.resize(stride * static_cast<size_t>(p->header.height));
                rc = Kez_read_data(h, type, &p->header, p->pixels.data());
            }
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
