/* Records, constants and entry types of the image library kez.so as the
 * plug-in binds it at run time. The library's own header kez.h is used when
 * the source tree has it; otherwise the same declarations follow here. Plain C
 * so that stand-in libraries for tests can use it too. */
#ifndef KEZ_TYPES_H
#define KEZ_TYPES_H

#if defined(__has_include)
#if __has_include(<kez.h>)
#include <kez.h>
#define KEZ_TYPES_FROM_LIBRARY_HEADER 1
#endif
#endif

#ifndef KEZ_TYPES_FROM_LIBRARY_HEADER
/* FIXME: copy of kez/include/kez.h for trees without the library's sources;
 * drop it once the library's header is always present. */
#ifdef __cplusplus
extern "C" {
#endif

#define KEZ_HEADER_PRIVATE_SIZE 2000

typedef struct KezHeader {
    int width;
    int height;
    int bpp;
    unsigned char priv[KEZ_HEADER_PRIVATE_SIZE];
} KezHeader;

typedef struct KezRgb {
    unsigned char r;
    unsigned char g;
    unsigned char b;
} KezRgb;

typedef struct KezFileType {
    const char* short_name;
    const char* long_name;
    const char* extension;
    int flags;
} KezFileType;

#define KEZ_FT_WRITE_1 0x10
#define KEZ_FT_WRITE_4 0x20
#define KEZ_FT_WRITE_8 0x40
#define KEZ_FT_WRITE_24 0x80
#define KEZ_FT_WRITE_32 0x8000
#define KEZ_FT_WRITE_48 0x10000
#define KEZ_FT_WRITE_64 0x20000

#define KEZ_IO_READ 0x8004
#define KEZ_IO_CREATE 0x8001

typedef int (*KezIoOpenFn)(const char* file_name, int mode);
typedef int (*KezIoCreateFn)(const char* file_name, int mode);
typedef int (*KezIoCloseFn)(int handle);
typedef long (*KezIoLseekFn)(int handle, long offset, int whence);
typedef int (*KezIoReadFn)(int handle, void* buffer, int length);
typedef int (*KezIoWriteFn)(int handle, const void* buffer, int length);

int Kez_version(void);
void Kez_init(void);
void Kez_deinit(void);
const char* Kez_err(int code);
int Kez_io_open(const char* file_name, int mode);
int Kez_io_create(const char* file_name, int mode);
int Kez_io_close(int handle);
long Kez_io_lseek(int handle, long offset, int whence);
int Kez_io_read(int handle, void* buffer, int length);
int Kez_io_write(int handle, const void* buffer, int length);
void kez_io_setup(KezIoOpenFn open_fn, KezIoCreateFn create_fn, KezIoCloseFn close_fn, KezIoLseekFn lseek_fn,
                  KezIoReadFn read_fn, KezIoWriteFn write_fn);
void kez_restore_io_setup(void);
int Kez_query_n_filetypes(int* count);
int Kez_query_filetype(int type, KezFileType* out);
int Kez_guess_filetype(const char* file_name, int* type);
int kez_read_imgcount(const char* file_name, int handle, int type, int* count);
int Kez_read_header(const char* file_name, int handle, int type, KezHeader* header, const char* options);
int Kez_read_palette(int handle, int type, KezHeader* header, KezRgb* palette);
int Kez_read_data(int handle, int type, KezHeader* header, unsigned char* data);
int Kez_write(const char* file_name, int handle, int type, const KezHeader* header, const KezRgb* palette,
              const unsigned char* data, const char* options);

#ifdef __cplusplus
}
#endif
#endif /* !KEZ_TYPES_FROM_LIBRARY_HEADER */

#ifdef __cplusplus
extern "C" {
#endif

/* Entry types, one per library function bound by name; the accessor checks
 * them against the declarations above. */
typedef void (*Kez_init_t)(void);
typedef void (*Kez_deinit_t)(void);
typedef int (*Kez_version_t)(void);
typedef const char* (*Kez_err_t)(int code);
typedef int (*Kez_io_open_t)(const char* file_name, int mode);
typedef int (*Kez_io_create_t)(const char* file_name, int mode);
typedef int (*Kez_io_close_t)(int handle);
typedef long (*Kez_io_lseek_t)(int handle, long offset, int whence);
typedef int (*Kez_io_read_t)(int handle, void* buffer, int length);
typedef int (*Kez_io_write_t)(int handle, const void* buffer, int length);
typedef void (*kez_io_setup_t)(KezIoOpenFn open_fn, KezIoCreateFn create_fn, KezIoCloseFn close_fn,
                               KezIoLseekFn lseek_fn, KezIoReadFn read_fn, KezIoWriteFn write_fn);
typedef void (*kez_restore_io_setup_t)(void);
typedef int (*Kez_query_n_filetypes_t)(int* count);
typedef int (*Kez_guess_filetype_t)(const char* file_name, int* type);
typedef int (*Kez_query_filetype_t)(int type, KezFileType* out);
typedef int (*kez_read_imgcount_t)(const char* file_name, int handle, int type, int* count);
typedef int (*Kez_read_header_t)(const char* file_name, int handle, int type, KezHeader* header,
                                 const char* options);
typedef int (*Kez_read_palette_t)(int handle, int type, KezHeader* header, KezRgb* palette);
typedef int (*Kez_read_data_t)(int handle, int type, KezHeader* header, unsigned char* data);
typedef int (*Kez_write_t)(const char* file_name, int handle, int type, const KezHeader* header,
                           const KezRgb* palette, const unsigned char* data, const char* options);

#ifdef __cplusplus
}
#endif

#endif
