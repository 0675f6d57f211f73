/*
 * Sends each I/O call through one of six atomic function pointers, which start at the POSIX
 * defaults defined here and are swapped by setup. The wrappers load their pointer on every call,
 * so a swap also affects handles that the old functions opened. File identity comes from the
 * descriptor itself and is given only while the open, seek and read pointers are the defaults.
 */
#include "io.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kez::io {
namespace {

int defaultOpen(const char *fileName, int mode)
{
    if (fileName == nullptr || mode != KEZ_IO_READ)
        return -1;
    return ::open(fileName, O_RDONLY | O_CLOEXEC);
}

int defaultCreate(const char *fileName, int mode)
{
    if (fileName == nullptr || mode != KEZ_IO_CREATE)
        return -1;
    return ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int defaultClose(int handle)
{
    return ::close(handle);
}

long defaultLseek(int handle, long offset, int whence)
{
    return static_cast<long>(::lseek(handle, static_cast<off_t>(offset), whence));
}

int defaultRead(int handle, void *buffer, int length)
{
    // A negative length would turn into a huge size_t in the cast below.
    if (length < 0)
        return -1;
    ssize_t got;
    // A signal that arrives before any byte is moved gives EINTR, so the call is repeated; a short
    // count is returned as it is.
    do
        got = ::read(handle, buffer, static_cast<size_t>(length));
    while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
}

int defaultWrite(int handle, const void *buffer, int length)
{
    if (length < 0)
        return -1;
    ssize_t put;
    do
        put = ::write(handle, buffer, static_cast<size_t>(length));
    while (put < 0 && errno == EINTR);
    return static_cast<int>(put);
}

// Atomic so that a reader on another thread never sees a torn pointer; callers
// still must not swap functions while handles of the old ones are in use.
std::atomic<KezIoOpenFn> gOpen{defaultOpen};
std::atomic<KezIoCreateFn> gCreate{defaultCreate};
std::atomic<KezIoCloseFn> gClose{defaultClose};
std::atomic<KezIoLseekFn> gLseek{defaultLseek};
std::atomic<KezIoReadFn> gRead{defaultRead};
std::atomic<KezIoWriteFn> gWrite{defaultWrite};

} // namespace

int open(const char *fileName, int mode)
{
    return gOpen.load()(fileName, mode);
}
int create(const char *fileName, int mode)
{
    return gCreate.load()(fileName, mode);
}
int close(int handle)
{
    return gClose.load()(handle);
}
long lseek(int handle, long offset, int whence)
{
    return gLseek.load()(handle, offset, whence);
}
int read(int handle, void *buffer, int length)
{
    return gRead.load()(handle, buffer, length);
}
int write(int handle, const void *buffer, int length)
{
    return gWrite.load()(handle, buffer, length);
}

void setup(KezIoOpenFn o, KezIoCreateFn c, KezIoCloseFn cl, KezIoLseekFn s, KezIoReadFn r, KezIoWriteFn w)
{
    // The six stores are separate, so a call on another thread can meet a mix of old and new
    // functions.
    gOpen = o ? o : defaultOpen;
    gCreate = c ? c : defaultCreate;
    gClose = cl ? cl : defaultClose;
    gLseek = s ? s : defaultLseek;
    gRead = r ? r : defaultRead;
    gWrite = w ? w : defaultWrite;
}

void restore()
{
    setup(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool identity(int handle, FileIdentity &out)
{
    if (gOpen.load() != defaultOpen || gLseek.load() != defaultLseek || gRead.load() != defaultRead)
        return false;
    struct stat st;
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.size = st.st_size;
    // Seconds are scaled to nanoseconds: 2 s and 5 ns give 2000000005.
    out.modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    // The status change time moves even when a program sets the modification time back, so such a
    // rewrite still shows.
    out.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return true;
}

} // namespace kez::io
