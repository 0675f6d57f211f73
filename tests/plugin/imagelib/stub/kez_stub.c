/* A stand-in image library for the accessor's tests. One source, built into
 * several modules that differ by compile definitions:
 *   KEZ_STUB_TAG          text that starts every event the module records
 *   KEZ_STUB_VERSION      what Kez_version reports
 *   KEZ_STUB_NO_IMGCOUNT  leave out kez_read_imgcount, kez_read_delay,
 *                         kez_read_loops and kez_read_damaged (an older library)
 *   KEZ_STUB_NO_ERR       leave out Kez_err
 * Every call is recorded through kezStubRecord, which the test program
 * exports; the log lives in the program, so it outlasts the module. The
 * declarations in KezTypes.h check every definition's type. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "imagelib/KezTypes.h"

#define EXPORT __attribute__((visibility("default")))

/* Provided by the test program; weak so that the module also loads elsewhere. */
extern void kezStubRecord(const char* event) __attribute__((weak));

static void record(const char* format, ...) __attribute__((format(printf, 1, 2)));

static void record(const char* format, ...) {
    char text[512];
    int n = snprintf(text, sizeof text, "%s:", KEZ_STUB_TAG);
    va_list args;
    va_start(args, format);
    vsnprintf(text + n, sizeof text - (size_t)n, format, args);
    va_end(args);
    if (kezStubRecord)
        kezStubRecord(text);
}

/* The platform's load and free notification. */
EXPORT unsigned _DLL_InitTerm(unsigned module, unsigned flag) {
    (void)module;
    record(flag == 0 ? "load" : "free");
    return 1;
}

EXPORT void Kez_init(void) {
    record("Kez_init");
}

EXPORT void Kez_deinit(void) {
    record("Kez_deinit");
}

EXPORT int Kez_version(void) {
    record("Kez_version");
    return KEZ_STUB_VERSION;
}

#ifndef KEZ_STUB_NO_ERR
EXPORT const char* Kez_err(int code) {
    record("Kez_err(%d)", code);
    return code == 0 ? "no error" : "stub error";
}
#endif

EXPORT int Kez_io_open(const char* fileName, int mode) {
    record("Kez_io_open(%s,%d)", fileName, mode);
    return 11;
}

EXPORT int Kez_io_create(const char* fileName, int mode) {
    record("Kez_io_create(%s,%d)", fileName, mode);
    return 12;
}

EXPORT int Kez_io_close(int handle) {
    record("Kez_io_close(%d)", handle);
    return 0;
}

EXPORT long Kez_io_lseek(int handle, long offset, int whence) {
    record("Kez_io_lseek(%d,%ld,%d)", handle, offset, whence);
    return offset + 1000;
}

EXPORT int Kez_io_read(int handle, void* buffer, int length) {
    record("Kez_io_read(%d,%d)", handle, length);
    memset(buffer, 'r', (size_t)length);
    return length;
}

EXPORT int Kez_io_write(int handle, const void* buffer, int length) {
    record("Kez_io_write(%d,%.*s)", handle, length, (const char*)buffer);
    return length;
}

EXPORT void kez_io_setup(KezIoOpenFn open, KezIoCreateFn create, KezIoCloseFn close, KezIoLseekFn lseek,
                         KezIoReadFn read, KezIoWriteFn write) {
    record("kez_io_setup(%d)", open && create && close && lseek && read && write);
}

EXPORT void kez_restore_io_setup(void) {
    record("kez_restore_io_setup");
}

EXPORT int Kez_query_n_filetypes(int* count) {
    record("Kez_query_n_filetypes");
    *count = 3;
    return 0;
}

EXPORT int Kez_guess_filetype(const char* fileName, int* type) {
    record("Kez_guess_filetype(%s)", fileName);
    *type = 2;
    return 0;
}

EXPORT int Kez_query_filetype(int type, KezFileType* fileType) {
    record("Kez_query_filetype(%d)", type);
    fileType->short_name = "STUB";
    fileType->long_name = "Stub format";
    fileType->extension = "stb";
    fileType->flags = KEZ_FT_WRITE_8;
    return type < 3 ? 0 : 3;
}

#ifndef KEZ_STUB_NO_IMGCOUNT
EXPORT int kez_read_imgcount(const char* fileName, int handle, int type, int* count) {
    record("kez_read_imgcount(%s,%d,%d,%d)", fileName, handle, type, *count);
    *count = 5;
    return 0;
}

EXPORT int kez_read_delay(const char* fileName, int handle, int type, int index, int* milliseconds) {
    record("kez_read_delay(%s,%d,%d,%d,%d)", fileName, handle, type, index, *milliseconds);
    *milliseconds = 40 * (index + 1);
    return index < 5 ? 0 : 15;
}

EXPORT int kez_read_loops(const char* fileName, int handle, int type, int* loops) {
    record("kez_read_loops(%s,%d,%d,%d)", fileName, handle, type, *loops);
    *loops = 3;
    return 0;
}

/* The header's first private byte says whether the picture is damaged. */
EXPORT int kez_read_damaged(const KezHeader* header, int* damaged) {
    record("kez_read_damaged(%d,%d)", header->priv[0], *damaged);
    *damaged = header->priv[0] == 'D';
    return 0;
}
#endif

EXPORT int Kez_read_header(const char* fileName, int handle, int type, KezHeader* header,
                           const char* options) {
    record("Kez_read_header(%s,%d,%d,%s)", fileName, handle, type, options);
    header->width = 7;
    header->height = 5;
    header->bpp = 8;
    return 0;
}

EXPORT int Kez_read_palette(int handle, int type, KezHeader* header, KezRgb* palette) {
    record("Kez_read_palette(%d,%d,%d)", handle, type, header->width);
    palette[255].r = 1;
    palette[255].g = 2;
    palette[255].b = 3;
    return 0;
}

EXPORT int Kez_read_data(int handle, int type, KezHeader* header, unsigned char* data) {
    record("Kez_read_data(%d,%d,%d)", handle, type, header->height);
    data[0] = 0xA5;
    return 0;
}

EXPORT int Kez_write(const char* fileName, int handle, int type, const KezHeader* header,
                     const KezRgb* palette, const unsigned char* data, const char* options) {
    record("Kez_write(%s,%d,%d,%d,%d,%d,%s)", fileName, handle, type, header->bpp, palette[0].r, data[0],
           options);
    return 4;
}
