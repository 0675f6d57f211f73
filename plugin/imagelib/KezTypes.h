/* Records, constants and entry types of the image library kez.so as the
 * plug-in binds it at run time: the library's own header kez.h for the records
 * and declarations, and one pointer type per entry. Plain C so that stand-in
 * libraries for tests can use it too. */
#ifndef KEZ_TYPES_H
#define KEZ_TYPES_H

#include <kez.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry types, one per library function bound by name; the accessor checks
 * them against the declarations of kez.h. */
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
typedef int (*kez_read_delay_t)(const char* file_name, int handle, int type, int index, int* milliseconds);
typedef int (*kez_read_loops_t)(const char* file_name, int handle, int type, int* loops);
typedef int (*kez_read_damaged_t)(const KezHeader* header, int* damaged);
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
