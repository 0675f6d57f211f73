// The replaceable I/O functions behind Kez_io_* and every reader and writer.
#pragma once

#include "kez.h"

namespace kez::io {

int open(const char *fileName, int mode);
int create(const char *fileName, int mode);
int close(int handle);
long lseek(int handle, long offset, int whence);
int read(int handle, void *buffer, int length);
int write(int handle, const void *buffer, int length);

void setup(KezIoOpenFn, KezIoCreateFn, KezIoCloseFn, KezIoLseekFn, KezIoReadFn, KezIoWriteFn);
void restore();

} // namespace kez::io

namespace kez::io {

// What tells one file from another: device, inode, size and change times.
struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    long long size = 0, modified = 0, changed = 0; // times in nanoseconds
    bool operator==(const FileIdentity &) const = default;
};

// The identity of the file behind a handle; false when the I/O functions
// are replaced (their handles need not be file descriptors) or it is unknown.
bool identity(int handle, FileIdentity &out);

} // namespace kez::io
