#include "imagelib/KezAccessor.h"

#include <cstring>
#include <new>
#include <string>
#include <type_traits>

// The entry types must be those of the library's declarations.
static_assert(std::is_same_v<Kez_init_t, decltype(&::Kez_init)>);
static_assert(std::is_same_v<Kez_deinit_t, decltype(&::Kez_deinit)>);
static_assert(std::is_same_v<Kez_version_t, decltype(&::Kez_version)>);
static_assert(std::is_same_v<Kez_err_t, decltype(&::Kez_err)>);
static_assert(std::is_same_v<Kez_io_open_t, decltype(&::Kez_io_open)>);
static_assert(std::is_same_v<Kez_io_create_t, decltype(&::Kez_io_create)>);
static_assert(std::is_same_v<Kez_io_close_t, decltype(&::Kez_io_close)>);
static_assert(std::is_same_v<Kez_io_lseek_t, decltype(&::Kez_io_lseek)>);
static_assert(std::is_same_v<Kez_io_read_t, decltype(&::Kez_io_read)>);
static_assert(std::is_same_v<Kez_io_write_t, decltype(&::Kez_io_write)>);
static_assert(std::is_same_v<kez_io_setup_t, decltype(&::kez_io_setup)>);
static_assert(std::is_same_v<kez_restore_io_setup_t, decltype(&::kez_restore_io_setup)>);
static_assert(std::is_same_v<Kez_query_n_filetypes_t, decltype(&::Kez_query_n_filetypes)>);
static_assert(std::is_same_v<Kez_guess_filetype_t, decltype(&::Kez_guess_filetype)>);
static_assert(std::is_same_v<Kez_query_filetype_t, decltype(&::Kez_query_filetype)>);
static_assert(std::is_same_v<kez_read_imgcount_t, decltype(&::kez_read_imgcount)>);
static_assert(std::is_same_v<kez_read_delay_t, decltype(&::kez_read_delay)>);
static_assert(std::is_same_v<kez_read_loops_t, decltype(&::kez_read_loops)>);
static_assert(std::is_same_v<kez_read_damaged_t, decltype(&::kez_read_damaged)>);
static_assert(std::is_same_v<Kez_read_header_t, decltype(&::Kez_read_header)>);
static_assert(std::is_same_v<Kez_read_palette_t, decltype(&::Kez_read_palette)>);
static_assert(std::is_same_v<Kez_read_data_t, decltype(&::Kez_read_data)>);
static_assert(std::is_same_v<Kez_write_t, decltype(&::Kez_write)>);

namespace {

// Looks up one entry by name; the result code goes into the caller's
// combination, the entry stays null when the lookup fails.
template <typename Entry> APIRET lookUp(HMODULE module, const char* name, Entry* entry) {
    PFN address = nullptr;
    // Ordinal 0 tells DosQueryProcAddr to search by name.
    APIRET rc = DosQueryProcAddr(module, 0, name, &address);
    // Through the generic function type, which converts to any other.
    *entry = rc == NO_ERROR ? reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(address)) : nullptr;
    return rc;
}

} // namespace

KezAccessor::KezAccessor() = default;

KezAccessor::~KezAccessor() {
    // A virtual call in a destructor does not reach a derived class, so it is this class's unload
    // that runs here, even if a subclass overrides it.
    unload();
}

bool KezAccessor::load(const char* moduleName) {
    if (!moduleName)
        return false;
    // The name may be our own module file name, which unload releases: keep a copy.
    std::string name;
    // The copy is made before unload, so running out of memory here leaves the current binding as
    // it was.
    try {
        name = moduleName;
    } catch (const std::bad_alloc&) {
        return false;
    }
    unload();
    // DosLoadModule needs a buffer for the name of a module it could not load. The text is not
    // used; only the result code decides.
    char failName[32] = {};
    HMODULE module = 0;
    if (DosLoadModule(failName, sizeof failName - 1, name.c_str(), &module) != NO_ERROR || module == 0)
        return false;
    // Must be set before bind: when bind fails it calls unload, which frees the module only if
    // this flag is set. Set later, a refused library would stay loaded.
    ownsModule_ = true;
    return bind(module);
}

bool KezAccessor::attach(HMODULE module) {
    // Ends the old binding under its own ownership flag, before the flag is set for the new
    // module.
    unload();
    ownsModule_ = false;
    // Handle 0 stands for "no module" in the unbound state; it cannot be bound.
    if (module == 0)
        return false;
    return bind(module);
}

void KezAccessor::unload() {
    if (module_ != 0) {
        // Kez_deinit is code inside the module, so it has to run before the module is freed. The
        // pointer is null when bind gave up before the lookups or the library lacks the entry.
        if (pKez_deinit_)
            pKez_deinit_();
        if (ownsModule_)
            DosFreeModule(module_);
        // A zero handle marks the unbound state, so a second unload, such as the destructor's,
        // skips the library calls.
        module_ = 0;
    }
    ownsModule_ = false;
    delete[] moduleFileName_;
    moduleFileName_ = nullptr;
    clearEntries();
}

// The string belongs to the accessor and is deleted by unload, so a caller must copy it to keep it
// past the next load, attach or unload.
const char* KezAccessor::moduleFileName() const {
    return moduleFileName_;
}

void KezAccessor::clearEntries() {
    pKez_init_ = nullptr;
    pKez_deinit_ = nullptr;
    pKez_version_ = nullptr;
    pKez_err_ = nullptr;
    pKez_io_open_ = nullptr;
    pKez_io_create_ = nullptr;
    pKez_io_close_ = nullptr;
    pKez_io_lseek_ = nullptr;
    pKez_io_read_ = nullptr;
    pKez_io_write_ = nullptr;
    pkez_io_setup_ = nullptr;
    pkez_restore_io_setup_ = nullptr;
    pKez_query_n_filetypes_ = nullptr;
    pKez_guess_filetype_ = nullptr;
    pKez_query_filetype_ = nullptr;
    pkez_read_imgcount_ = nullptr;
    pkez_read_delay_ = nullptr;
    pkez_read_loops_ = nullptr;
    pkez_read_damaged_ = nullptr;
    pKez_read_header_ = nullptr;
    pKez_read_palette_ = nullptr;
    pKez_read_data_ = nullptr;
    pKez_write_ = nullptr;
}

bool KezAccessor::bind(HMODULE module) {
    module_ = module;

    char path[CCHMAXPATH];
    if (DosQueryModuleName(module, sizeof path, path) != NO_ERROR) {
        unload();
        return false;
    }
    std::size_t length = std::strlen(path);
    moduleFileName_ = new (std::nothrow) char[length + 1];
    if (!moduleFileName_) {
        unload();
        return false;
    }
    std::memcpy(moduleFileName_, path, length + 1);

    // Every lookup is made, so that a refused library still has its
    // Kez_deinit called if it has one.
    APIRET rc = NO_ERROR;
    rc |= lookUp(module, "Kez_version", &pKez_version_);
    rc |= lookUp(module, "Kez_init", &pKez_init_);
    rc |= lookUp(module, "Kez_deinit", &pKez_deinit_);
    rc |= lookUp(module, "Kez_io_open", &pKez_io_open_);
    rc |= lookUp(module, "Kez_io_create", &pKez_io_create_);
    rc |= lookUp(module, "Kez_io_close", &pKez_io_close_);
    rc |= lookUp(module, "Kez_io_lseek", &pKez_io_lseek_);
    rc |= lookUp(module, "Kez_io_read", &pKez_io_read_);
    rc |= lookUp(module, "Kez_io_write", &pKez_io_write_);
    rc |= lookUp(module, "kez_io_setup", &pkez_io_setup_);
    rc |= lookUp(module, "kez_restore_io_setup", &pkez_restore_io_setup_);
    rc |= lookUp(module, "Kez_query_n_filetypes", &pKez_query_n_filetypes_);
    rc |= lookUp(module, "Kez_guess_filetype", &pKez_guess_filetype_);
    rc |= lookUp(module, "Kez_query_filetype", &pKez_query_filetype_);
    rc |= lookUp(module, "Kez_read_header", &pKez_read_header_);
    rc |= lookUp(module, "Kez_read_palette", &pKez_read_palette_);
    rc |= lookUp(module, "Kez_read_data", &pKez_read_data_);
    rc |= lookUp(module, "Kez_write", &pKez_write_);
    rc |= lookUp(module, "Kez_err", &pKez_err_);
    if (rc != NO_ERROR) {
        unload();
        return false;
    }

    // Older libraries have no page count; the entry stays null.
    (void)lookUp(module, "kez_read_imgcount", &pkez_read_imgcount_);
    // Nor frame timing: without it no file is an animation.
    (void)lookUp(module, "kez_read_delay", &pkez_read_delay_);
    (void)lookUp(module, "kez_read_loops", &pkez_read_loops_);
    // Nor the mark of a damaged picture: every read then counts as whole.
    (void)lookUp(module, "kez_read_damaged", &pkez_read_damaged_);

    pKez_init_();
    return true;
}

// This and the other forwarders of required entries test no pointer: bind succeeds only when all
// of those were found, and they stay set until unload.
int KezAccessor::Kez_version() {
    return pKez_version_();
}

const char* KezAccessor::Kez_err(int code) {
    return pKez_err_(code);
}

int KezAccessor::Kez_io_open(const char* fileName, int mode) {
    return pKez_io_open_(fileName, mode);
}

int KezAccessor::Kez_io_create(const char* fileName, int mode) {
    return pKez_io_create_(fileName, mode);
}

int KezAccessor::Kez_io_close(int handle) {
    return pKez_io_close_(handle);
}

long KezAccessor::Kez_io_lseek(int handle, long offset, int whence) {
    return pKez_io_lseek_(handle, offset, whence);
}

int KezAccessor::Kez_io_read(int handle, void* buffer, int length) {
    return pKez_io_read_(handle, buffer, length);
}

int KezAccessor::Kez_io_write(int handle, const void* buffer, int length) {
    return pKez_io_write_(handle, buffer, length);
}

void KezAccessor::kez_io_setup(KezIoOpenFn open, KezIoCreateFn create, KezIoCloseFn close, KezIoLseekFn lseek,
                               KezIoReadFn read, KezIoWriteFn write) {
    pkez_io_setup_(open, create, close, lseek, read, write);
}

void KezAccessor::kez_restore_io_setup() {
    pkez_restore_io_setup_();
}

int KezAccessor::Kez_query_n_filetypes(int* count) {
    return pKez_query_n_filetypes_(count);
}

int KezAccessor::Kez_guess_filetype(const char* fileName, int* type) {
    return pKez_guess_filetype_(fileName, type);
}

int KezAccessor::Kez_query_filetype(int type, KezFileType* fileType) {
    return pKez_query_filetype_(type, fileType);
}

int KezAccessor::kez_read_imgcount(const char* fileName, int handle, int type, int* count) {
    // bind does not count this lookup's failure, so the pointer can be null even while bound.
    if (!pkez_read_imgcount_)
        return 1;
    return pkez_read_imgcount_(fileName, handle, type, count);
}

int KezAccessor::kez_read_delay(const char* fileName, int handle, int type, int index, int* milliseconds) {
    if (!pkez_read_delay_)
        return 1;
    return pkez_read_delay_(fileName, handle, type, index, milliseconds);
}

// Looked up separately from kez_read_delay, so hasDelayEntry says nothing about this entry; only
// the result shows its absence.
int KezAccessor::kez_read_loops(const char* fileName, int handle, int type, int* loops) {
    if (!pkez_read_loops_)
        return 1;
    return pkez_read_loops_(fileName, handle, type, loops);
}

int KezAccessor::kez_read_damaged(const KezHeader* header, int* damaged) {
    if (!pkez_read_damaged_)
        return 1;
    return pkez_read_damaged_(header, damaged);
}

int KezAccessor::Kez_read_header(const char* fileName, int handle, int type, KezHeader* header,
                                 const char* options) {
    return pKez_read_header_(fileName, handle, type, header, options);
}

int KezAccessor::Kez_read_palette(int handle, int type, KezHeader* header, KezRgb* palette) {
    return pKez_read_palette_(handle, type, header, palette);
}

// No buffer size is passed, so nothing here can check that data is large enough; that is up to the
// caller.
int KezAccessor::Kez_read_data(int handle, int type, KezHeader* header, unsigned char* data) {
    return pKez_read_data_(handle, type, header, data);
}

int KezAccessor::Kez_write(const char* fileName, int handle, int type, const KezHeader* header,
                           const KezRgb* palette, const unsigned char* data, const char* options) {
    return pKez_write_(fileName, handle, type, header, palette, data, options);
}
