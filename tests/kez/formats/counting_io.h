// Counts the bytes the library reads through its I/O functions while a
// CountedReads lives (plain POSIX calls behind them), so that a test can
// tell a read of each byte once from a file read again for every page.
#pragma once

#include "kez.h"

#include <atomic>
#include <cstdint>
#include <fcntl.h>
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

} // namespace kezt
