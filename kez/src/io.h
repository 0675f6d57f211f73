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
