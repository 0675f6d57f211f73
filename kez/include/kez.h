/*
 * kez.h - public interface of the image library kez.so.
 *
 * The library identifies, reads and writes bitmap files. Every entry below is
 * exported with C linkage under exactly this name. All entries are safe to call
 * from several threads at once on different handles, except kez_io_setup and
 * kez_restore_io_setup, which must be called while no other entry runs.
 *
 * Pixel layout of every buffer exchanged with the library:
 *   - rows of ((width * bpp + 31) / 32) * 4 bytes, height rows, the bottom row of
 *     the picture first;
 *   - bpp is one of 1, 4, 8, 24, 32, 48, 64;
 *   - 1- and 4-bit rows hold the leftmost pixel in the most significant bits;
 *   - 24 bit: blue, green, red bytes; 32 bit: blue, green, red, alpha;
 *   - 48 and 64 bit: the same channel order with 16-bit little-endian channels;
 *   - depths up to 8 are palette indices into 256 KezRgb entries; grey images
 *     come as 8 bit (1 bit for bilevel) with a grey palette.
 *
 * Results: every int-returning entry except the I/O ones returns 0 on success
 * or one of the KEZ_ERR_* codes; Kez_err gives the text of a code.
 */
#ifndef KEZ_H
#define KEZ_H

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this library: major * 100 + minor. */
#define KEZ_VERSION 201

/* Size of the library's private area in KezHeader. */
#define KEZ_HEADER_PRIVATE_SIZE 2000

/* Bitmap header of one image. The caller zeroes the whole record before
 * Kez_read_header; the library keeps plain values (offsets, flags, sub-format
 * codes) in priv between Kez_read_header, Kez_read_palette and Kez_read_data of
 * one image. Nothing in priv needs freeing: a caller may stop after the header. */
typedef struct KezHeader {
    int width;  /* pixels */
    int height; /* pixels */
    int bpp;    /* bits per pixel: 1, 4, 8, 24, 32, 48 or 64 */
    unsigned char priv[KEZ_HEADER_PRIVATE_SIZE];
} KezHeader;

/* One palette entry; a palette is 256 entries (768 bytes). */
typedef struct KezRgb {
    unsigned char r;
    unsigned char g;
    unsigned char b;
} KezRgb;

/* Description of one file type. The texts are static and owned by the library;
 * they stay valid until the library is unloaded. */
typedef struct KezFileType {
    const char *short_name; /* for example "TIF" */
    const char *long_name;  /* for example "Tagged Image File Format" */
    const char *extension;  /* upper-case extensions, blank-separated: "TIF TIFF" */
    int flags;              /* KEZ_FT_* bits */
} KezFileType;

/* KezFileType.flags: depths the writer of the type writes. */
#define KEZ_FT_WRITE_1 0x10
#define KEZ_FT_WRITE_4 0x20
#define KEZ_FT_WRITE_8 0x40
#define KEZ_FT_WRITE_24 0x80
#define KEZ_FT_WRITE_32 0x8000
#define KEZ_FT_WRITE_48 0x10000
#define KEZ_FT_WRITE_64 0x20000
/* KezFileType.flags: read capabilities (library's own bits). */
#define KEZ_FT_READ 0x1       /* files of the type can be read */
#define KEZ_FT_MULTIIMAGE 0x2 /* a file may hold several images */

/* Modes of Kez_io_open and Kez_io_create. */
#define KEZ_IO_READ 0x8004   /* read only, binary */
#define KEZ_IO_CREATE 0x8001 /* create or truncate for writing, binary */

/* Error codes. */
#define KEZ_OK 0
#define KEZ_ERR_NOMEM 1         /* out of memory */
#define KEZ_ERR_UNSUPPORTED 2   /* not supported (format variant, depth, operation) */
#define KEZ_ERR_BADOPTION 3     /* bad option or argument */
#define KEZ_ERR_OPEN 4          /* cannot open file */
#define KEZ_ERR_CREATE 5        /* cannot create file */
#define KEZ_ERR_SEEK 6          /* cannot seek in file */
#define KEZ_ERR_READ 7          /* cannot read file */
#define KEZ_ERR_WRITE 8         /* cannot write file */
#define KEZ_ERR_BADARG 9        /* bad argument */
#define KEZ_ERR_BADMAGIC 10     /* file is not of the given type */
#define KEZ_ERR_BADHEADER 11    /* bad or inconsistent header */
#define KEZ_ERR_TRUNCATED 12    /* file ends too early */
#define KEZ_ERR_TOOLARGE 13     /* image too large */
#define KEZ_ERR_CORRUPT 14      /* corrupt image data */
#define KEZ_ERR_NOINDEX 15      /* no image with that index in the file */
#define KEZ_ERR_UNKNOWNTYPE 16  /* file type not recognised */
#define KEZ_ERR_BADTYPE 17      /* file type index out of range */
#define KEZ_ERR_CODEC 18        /* the codec library reported an error */
#define KEZ_ERR_TOOMANYPAGES 19 /* more images in the file than the library reads */
#define KEZ_ERR_COUNT 20        /* number of codes; not a code */

/* Replaceable I/O functions (see kez_io_setup). They behave like the POSIX
 * calls: open and create return a handle >= 0 or -1; close returns 0 or -1;
 * lseek returns the new position or -1 (whence 0 set, 1 current, 2 end);
 * read and write return the byte count transferred (0 at end of file) or -1. */
typedef int (*KezIoOpenFn)(const char *file_name, int mode);
typedef int (*KezIoCreateFn)(const char *file_name, int mode);
typedef int (*KezIoCloseFn)(int handle);
typedef long (*KezIoLseekFn)(int handle, long offset, int whence);
typedef int (*KezIoReadFn)(int handle, void *buffer, int length);
typedef int (*KezIoWriteFn)(int handle, const void *buffer, int length);

/* Library version, major * 100 + minor (KEZ_VERSION, at least 173). */
int Kez_version(void);

/* Called once after binding and once before unloading. Both are cheap and may
 * be called more than once. */
void Kez_init(void);
void Kez_deinit(void);

/* Text of an error code; never null (unknown codes give a generic text). */
const char *Kez_err(int code);

/* Open file_name for reading with mode KEZ_IO_READ, or create or truncate it for
 * writing with mode KEZ_IO_CREATE (permissions 0666 before the umask). Both go
 * through the current I/O functions. Return a handle, or -1 on failure (also
 * for a null name or a mode other than the one named). */
int Kez_io_open(const char *file_name, int mode);
int Kez_io_create(const char *file_name, int mode);

/* Close, seek, read and write a handle through the current I/O functions. */
int Kez_io_close(int handle);
long Kez_io_lseek(int handle, long offset, int whence);
int Kez_io_read(int handle, void *buffer, int length);
int Kez_io_write(int handle, const void *buffer, int length);

/* Replace the six I/O functions with the caller's. A null pointer keeps the
 * default for that function. Every reader and writer of the library goes through
 * these functions only, so any handle scheme (memory, archives) works. */
void kez_io_setup(KezIoOpenFn open_fn, KezIoCreateFn create_fn, KezIoCloseFn close_fn, KezIoLseekFn lseek_fn,
                  KezIoReadFn read_fn, KezIoWriteFn write_fn);
/* Restore the default (file descriptor) I/O functions. */
void kez_restore_io_setup(void);

/* Number of file types into *count. Type indices run from 0 to count - 1 in a
 * fixed order (see kez/README.md). */
int Kez_query_n_filetypes(int *count);

/* Description of file type `type` into *out. */
int Kez_query_filetype(int type, KezFileType *out);

/* File type from the extension of file_name (case-insensitive) into *type.
 * KEZ_ERR_UNKNOWNTYPE when no type lists the extension. */
int Kez_guess_filetype(const char *file_name, int *type);

/* Number of images in the file open on `handle`, read as type `type`, into
 * *count. A `type` of -1 recognises the type by content. file_name is used
 * only for error texts and may be null. */
int kez_read_imgcount(const char *file_name, int handle, int type, int *count);

/* Display time of image `index` (from 0) of the animation in the file open on
 * `handle`, read as type `type` (-1: recognised by content), in milliseconds
 * into *milliseconds: 0 when the image is no frame of an animation or the type
 * has no timing. Delays of 10 ms or less are given as 100 ms, as browsers show
 * them. KEZ_ERR_NOINDEX when the file has no image `index`. Optional: libraries
 * before version 2.01 lack it. */
int kez_read_delay(const char *file_name, int handle, int type, int index, int *milliseconds);

/* How often the animation in the file open on `handle` is played in all, into
 * *loops: 0 for ever, -1 when the file does not say (or is no animation).
 * Optional like kez_read_delay. */
int kez_read_loops(const char *file_name, int handle, int type, int *loops);

/* Read the header of one image from `handle` into *header (zeroed by the
 * caller). `type` -1 recognises the type by content. file_name may be null;
 * it is never opened, only its extension is looked at (a BMP file named .dib
 * may lack the file header). options: blank-separated
 * words, may be null or "":
 *   index=N   image N of a multi-image file (from 0; default 0)
 *   ext_bpp   keep 16 bits per channel (48 and 64 bpp); without it such images
 *             are delivered as 24 and 32 bpp
 *   reduce=N  N = 1, 2, 4 or 8: a reader that can decode at 1/N of the size
 *             (JPEG, by libjpeg's DCT scaling, as djpeg -scale 1/N) reports
 *             that size, rounded up, in the header and delivers the pixels at
 *             it; other readers ignore the word. Other values of N give
 *             KEZ_ERR_BADOPTION for JPEG.
 * Unknown words are ignored; a malformed value gives KEZ_ERR_BADOPTION. */
int Kez_read_header(const char *file_name, int handle, int type, KezHeader *header, const char *options);

/* Palette of the image whose header was read into 256 entries at *palette.
 * For depths above 8 the palette is filled with a grey ramp and 0 is returned. */
int Kez_read_palette(int handle, int type, KezHeader *header, KezRgb *palette);

/* Pixels of the image whose header was read, into `data`, which holds
 * ((width * bpp + 31) / 32) * 4 * height bytes. On failure the buffer content is
 * defined (zero where nothing could be decoded) but not the image. */
int Kez_read_data(int handle, int type, KezHeader *header, unsigned char *data);

/* Whether the last Kez_read_data on *header delivered a damaged picture into
 * *damaged: 1 when the file is damaged or truncated and the buffer holds what
 * could be decoded (the rest filled, normally the lower part of the picture),
 * 0 when the picture read whole or no pixels were read yet. Kez_read_data
 * reports such a picture as success; this entry tells the two apart.
 * KEZ_ERR_BADARG for a null argument or a header that Kez_read_header did not
 * fill. Optional: libraries before version 2.01 lack it. */
int kez_read_damaged(const KezHeader *header, int *damaged);

/* Write one image (header->width, height, bpp; palette of 256 entries used for
 * bpp <= 8, may be null otherwise; pixels in the layout above) to `handle`,
 * opened with Kez_io_create, as type `type`. file_name is used for error texts
 * and may be null. Writer options are listed in kez/README.md (for example
 * "quality=90 progressive" for JPEG). The depth must be one the type's flags
 * name, else KEZ_ERR_UNSUPPORTED. */
int Kez_write(const char *file_name, int handle, int type, const KezHeader *header, const KezRgb *palette,
              const unsigned char *data, const char *options);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_H */
