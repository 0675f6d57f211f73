// Counts the bytes the library reads through its I/O functions while a
// CountedReads lives (plain POSIX calls behind them), so that a test can
// tell a read of each byte once from a file read again for every page.
#pragma once

#include "kez.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kezt {

class CountedReads {
public:
    CountedReads()
    {
        counter() = 0;
        kez_io_setup(openFile, createFile, closeFile, seekFile, readFile, writeFile);
    }
    ~CountedReads() { kez_restore_io_setup(); }
    CountedReads(const CountedReads &) = delete;
    CountedReads &operator=(const CountedReads &) = delete;

    // Bytes read since the last CountedReads was made.
    static uint64_t bytes() { return counter().load(); }

private:
    static std::atomic<uint64_t> &counter()
    {
        static std::atomic<uint64_t> n{0};
        return n;
    }
    static int openFile(const char *name, int) { return ::open(name, O_RDONLY); }
    static int createFile(const char *name, int) { return ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666); }
    static int closeFile(int h) { return ::close(h); }
    static long seekFile(int h, long offset, int whence)
    {
        return static_cast<long>(::lseek(h, offset, whence));
    }
    static int readFile(int h, void *buffer, int n)
    {
        const ssize_t got = ::read(h, buffer, static_cast<size_t>(n));
        if (got > 0)
            counter() += static_cast<uint64_t>(got);
        return static_cast<int>(got);
    }
    static int writeFile(int h, const void *buffer, int n)
    {
        return static_cast<int>(::write(h, buffer, static_cast<size_t>(n)));
    }
};

// Every page's header of a file, through one handle, under a page cap of
// capBytes (KEZ_MAX_PAGE_BYTES), with the bytes the library read for it.
struct HeadersUnderCap {
    int countRc = 0;
    int count = 0;
    int refused = 0; // pages refused as too large
    uint64_t bytesRead = 0;
};

inline HeadersUnderCap readHeadersUnderCap(const std::string &file, int type, const char *capBytes)
{
    HeadersUnderCap r;
    setenv("KEZ_MAX_PAGE_BYTES", capBytes, 1);
    {
        const CountedReads counted;
        const int h = Kez_io_open(file.c_str(), KEZ_IO_READ);
        r.countRc = kez_read_imgcount(file.c_str(), h, type, &r.count);
        for (int i = 0; i < r.count; ++i) {
            KezHeader hd{};
            const std::string opts = "index=" + std::to_string(i);
            r.refused += Kez_read_header(file.c_str(), h, type, &hd, opts.c_str()) == KEZ_ERR_TOOLARGE;
        }
        Kez_io_close(h);
        r.bytesRead = CountedReads::bytes();
    }
    unsetenv("KEZ_MAX_PAGE_BYTES");
    return r;
}

} // namespace kezt
