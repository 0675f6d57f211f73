/* Records and entry types of the image library KEZ, as the plug-in binds them
 * at run time. Plain C so that stand-in libraries for tests can use it too. */
#ifndef KEZ_TYPES_H
#define KEZ_TYPES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the library's private area in KezHeader. */
#define KEZ_HEADER_PRIVATE_SIZE 2000

/* Bitmap header: filled by Kez_read_header; the caller zeroes it first. The
 * private area is the library's state between the read calls of one page. */
typedef struct KezHeader {
    int width;
    int height;
    int bpp;
    unsigned char priv[KEZ_HEADER_PRIVATE_SIZE];
} KezHeader;

/* One palette entry; a palette has 256 of them. */
typedef struct KezRgb {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
} KezRgb;

/* Description of one file type; the texts belong to the library. */
typedef struct KezFileType {
    const char* shortName;
    const char* longName;
    const char* extensions;
    int flags;
} KezFileType;

/* Depths a file type can write (KezFileType.flags). */
#define KEZ_FLAG_WRITE_1BPP 0x10
#define KEZ_FLAG_WRITE_4BPP 0x20
#define KEZ_FLAG_WRITE_8BPP 0x40
#define KEZ_FLAG_WRITE_24BPP 0x80
#define KEZ_FLAG_WRITE_32BPP 0x8000
#define KEZ_FLAG_WRITE_48BPP 0x10000
#define KEZ_FLAG_WRITE_64BPP 0x20000

/* Modes of Kez_io_open and Kez_io_create. */
#define KEZ_IO_MODE_READ 0x8004
#define KEZ_IO_MODE_CREATE 0x8001

/* The library's replaceable file functions (kez_io_setup). */
typedef int (*KezIoOpenFn)(const char* fileName, int mode);
typedef int (*KezIoCreateFn)(const char* fileName, int mode);
typedef void (*KezIoCloseFn)(int handle);
typedef long (*KezIoLseekFn)(int handle, long offset, int whence);
typedef int (*KezIoReadFn)(int handle, void* buffer, int length);
typedef int (*KezIoWriteFn)(int handle, const void* buffer, int length);

/* Entry types, one per library function bound by name. */
typedef void (*Kez_init_t)(void);
typedef void (*Kez_deinit_t)(void);
typedef int (*Kez_version_t)(void);
typedef const char* (*Kez_err_t)(int code);
typedef int (*Kez_io_open_t)(const char* fileName, int mode);
typedef int (*Kez_io_create_t)(const char* fileName, int mode);
typedef void (*Kez_io_close_t)(int handle);
typedef long (*Kez_io_lseek_t)(int handle, long offset, int whence);
typedef int (*Kez_io_read_t)(int handle, void* buffer, int length);
typedef int (*Kez_io_write_t)(int handle, const void* buffer, int length);
typedef void (*kez_io_setup_t)(KezIoOpenFn open, KezIoCreateFn create, KezIoCloseFn close, KezIoLseekFn lseek,
                               KezIoReadFn read, KezIoWriteFn write);
typedef void (*kez_restore_io_setup_t)(void);
typedef int (*Kez_query_n_filetypes_t)(int* count);
typedef int (*Kez_guess_filetype_t)(const char* fileName, int* type);
typedef int (*Kez_query_filetype_t)(int type, KezFileType* fileType);
typedef int (*kez_read_imgcount_t)(const char* fileName, int handle, int type, int* count);
typedef int (*Kez_read_header_t)(const char* fileName, int handle, int type, KezHeader* header,
                                 const char* options);
typedef int (*Kez_read_palette_t)(int handle, int type, KezHeader* header, KezRgb* palette);
typedef int (*Kez_read_data_t)(int handle, int type, KezHeader* header, void* pixels);
typedef int (*Kez_write_t)(const char* fileName, int handle, int type, KezHeader* header, const KezRgb* palette,
                           const void* pixels, const char* options);

#ifdef __cplusplus
}
#endif

#endif
