// The process's binding of the image library: loads the module, looks up its
// entries by name, runs the library's initialisation and forwards every entry.
#pragma once

#include <os2.h>

#include "imagelib/KezTypes.h"

class KezAccessor {
public:
    // Unbound.
    KezAccessor();
    // Unbinds (the library's Kez_deinit runs, an owned module is freed).
    virtual ~KezAccessor();
    KezAccessor(const KezAccessor&) = delete;
    KezAccessor& operator=(const KezAccessor&) = delete;

    // Unbinds, then loads the module by full path or by bare name along the
    // library path and binds it. False (and unbound) when the name is null,
    // the module does not load or lacks one of the required entries.
    virtual bool load(const char* moduleName);
    // Unbinds, then binds a module loaded by someone else; the accessor does
    // not free it. False (and unbound) when binding fails or the handle is 0.
    virtual bool attach(HMODULE module);
    // Calls Kez_deinit, frees the module if load loaded it and returns to the
    // unbound state. Does nothing when unbound.
    virtual void unload();
    // Full file name of the bound module as the system reports it; null when unbound.
    virtual const char* moduleFileName() const;
    // Forwarding methods: each calls the library entry of the same name with
    // the arguments unchanged. Call them only while bound.
    virtual int Kez_version();
    virtual const char* Kez_err(int code);
    virtual int Kez_io_open(const char* fileName, int mode);
    virtual int Kez_io_create(const char* fileName, int mode);
    virtual int Kez_io_close(int handle);
    virtual long Kez_io_lseek(int handle, long offset, int whence);
    virtual int Kez_io_read(int handle, void* buffer, int length);
    virtual int Kez_io_write(int handle, const void* buffer, int length);
    virtual void kez_io_setup(KezIoOpenFn open, KezIoCreateFn create, KezIoCloseFn close, KezIoLseekFn lseek,
                              KezIoReadFn read, KezIoWriteFn write);
    virtual void kez_restore_io_setup();
    virtual int Kez_query_n_filetypes(int* count);
    virtual int Kez_guess_filetype(const char* fileName, int* type);
    virtual int Kez_query_filetype(int type, KezFileType* fileType);
    // The library may lack this entry; then the result is 1 and count is left as it was.
    virtual int kez_read_imgcount(const char* fileName, int handle, int type, int* count);
    virtual int Kez_read_header(const char* fileName, int handle, int type, KezHeader* header,
                                const char* options);
    virtual int Kez_read_palette(int handle, int type, KezHeader* header, KezRgb* palette);
    virtual int Kez_read_data(int handle, int type, KezHeader* header, unsigned char* data);
    virtual int Kez_write(const char* fileName, int handle, int type, const KezHeader* header,
                          const KezRgb* palette, const unsigned char* data, const char* options);

    // Whether the bound library has kez_read_imgcount (older ones do not).
    virtual bool hasImageCountEntry() const { return pkez_read_imgcount_ != nullptr; }

    // Display time of page `index` in milliseconds (0: no frame of an
    // animation). The library may lack this entry (then there is no
    // animation): the result is 1 and milliseconds is left as it was.
    virtual int kez_read_delay(const char* fileName, int handle, int type, int index, int* milliseconds);
    // How often the animation plays in all (0 for ever, -1 not said). Absent
    // like kez_read_delay: the result is 1 and loops is left as it was.
    virtual int kez_read_loops(const char* fileName, int handle, int type, int* loops);
    // Whether the bound library has kez_read_delay (older ones do not).
    virtual bool hasDelayEntry() const { return pkez_read_delay_ != nullptr; }
    // Whether the last Kez_read_data on header gave a damaged picture (shown
    // as far as it could be read). Absent like kez_read_delay: the result is
    // 1 and damaged is left as it was.
    virtual int kez_read_damaged(const KezHeader* header, int* damaged);

private:
    bool bind(HMODULE module);
    void clearEntries();

    char* moduleFileName_ = nullptr;
    HMODULE module_ = 0;
    bool ownsModule_ = false;

    Kez_init_t pKez_init_ = nullptr;
    Kez_deinit_t pKez_deinit_ = nullptr;
    Kez_version_t pKez_version_ = nullptr;
    Kez_err_t pKez_err_ = nullptr;
    Kez_io_open_t pKez_io_open_ = nullptr;
    Kez_io_create_t pKez_io_create_ = nullptr;
    Kez_io_close_t pKez_io_close_ = nullptr;
    Kez_io_lseek_t pKez_io_lseek_ = nullptr;
    Kez_io_read_t pKez_io_read_ = nullptr;
    Kez_io_write_t pKez_io_write_ = nullptr;
    kez_io_setup_t pkez_io_setup_ = nullptr;
    kez_restore_io_setup_t pkez_restore_io_setup_ = nullptr;
    Kez_query_n_filetypes_t pKez_query_n_filetypes_ = nullptr;
    Kez_guess_filetype_t pKez_guess_filetype_ = nullptr;
    Kez_query_filetype_t pKez_query_filetype_ = nullptr;
    kez_read_imgcount_t pkez_read_imgcount_ = nullptr;
    kez_read_delay_t pkez_read_delay_ = nullptr;
    kez_read_loops_t pkez_read_loops_ = nullptr;
    kez_read_damaged_t pkez_read_damaged_ = nullptr;
    Kez_read_header_t pKez_read_header_ = nullptr;
    Kez_read_palette_t pKez_read_palette_ = nullptr;
    Kez_read_data_t pKez_read_data_ = nullptr;
    Kez_write_t pKez_write_ = nullptr;
};
