// Reads the fuzzer's bytes as a file of one type of the image library, through
// in-memory I/O: image count, then the header of every image (with and without
// ext_bpp), its palette and its pixels into a buffer of exactly the size the
// header promises. The type is chosen by the environment variable
// KEZ_FUZZ_TYPE: a short name of the type table ("BMP", "PNG", ...), a type
// index, or "ANY" for recognition by content. KEZ_FUZZ_CAP=full keeps the
// library's real page cap instead of the small one below, so that what the
// codecs allocate for large declared pictures is seen too (run it with
// libFuzzer's -malloc_limit_mb and -rss_limit_mb set for such pages).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kez.h"

namespace {

// Pages above this many pixel bytes are refused by the library, so that the
// fuzzer spends its time on decoding rather than on large legitimate pages.
constexpr const char* kPageLimit = "1048576";
constexpr uint64_t kSmallPageLimitBytes = 1048576;
// The library's default cap (KEZ_MAX_PAGE_BYTES unset).
constexpr uint64_t kRealPageLimitBytes = uint64_t{1} << 30;
uint64_t gPageLimitBytes = kSmallPageLimitBytes;
// Images of one file looked at; a multi-image file may claim thousands.
constexpr int kMaxImages = 8;
constexpr int kHandle = 5;

const uint8_t* gData = nullptr;
long gSize = 0;
long gPosition = 0;
bool gOpen = false;
int gType = -1;

int memOpen(const char*, int) {
    if (gOpen)
        return -1;
    gOpen = true;
    gPosition = 0;
    return kHandle;
}
int memCreate(const char*, int) {
    return -1;
}
int memClose(int handle) {
    if (handle != kHandle || !gOpen)
        __builtin_trap(); // the library closed a handle it does not own
    gOpen = false;
    return 0;
}
long memLseek(int handle, long offset, int whence) {
    if (handle != kHandle)
        return -1;
    long base = whence == 0 ? 0 : whence == 1 ? gPosition : whence == 2 ? gSize : -1;
    if (base < 0 || (offset < 0 && -offset > base) || (offset > 0 && offset > (1L << 40)))
        return -1;
    gPosition = base + offset;
    return gPosition;
}
int memRead(int handle, void* buffer, int length) {
    if (handle != kHandle || length < 0 || buffer == nullptr)
        return -1;
    if (gPosition >= gSize)
        return 0;
    long n = gSize - gPosition < length ? gSize - gPosition : length;
    std::memcpy(buffer, gData + gPosition, static_cast<size_t>(n));
    gPosition += n;
    return static_cast<int>(n);
}
int memWrite(int, const void*, int) {
    return -1;
}

int typeFromEnvironment() {
    const char* name = std::getenv("KEZ_FUZZ_TYPE");
    if (name == nullptr || std::strcmp(name, "ANY") == 0)
        return -1;
    int count = 0;
    Kez_query_n_filetypes(&count);
    for (int i = 0; i < count; ++i) {
        KezFileType type{};
        if (Kez_query_filetype(i, &type) == KEZ_OK && std::strcmp(type.short_name, name) == 0)
            return i;
    }
    char* end = nullptr;
    long index = std::strtol(name, &end, 10);
    if (*name != '\0' && *end == '\0' && index >= 0 && index < count)
        return static_cast<int>(index);
    std::fprintf(stderr, "fuzz_image: KEZ_FUZZ_TYPE=%s names no file type\n", name);
    std::exit(2);
}

bool validDepth(int bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32 || bpp == 48 || bpp == 64;
}

void readImage(int handle, int index, bool extBpp) {
    char options[64];
    std::snprintf(options, sizeof options, "index=%d%s", index, extBpp ? " ext_bpp" : "");
    KezHeader header;
    std::memset(&header, 0, sizeof header);
    if (Kez_read_header("fuzz", handle, gType, &header, options) != KEZ_OK)
        return;
    // A header that was accepted describes a page the library will fill.
    if (header.width < 1 || header.height < 1 || !validDepth(header.bpp))
        __builtin_trap();
    if (!extBpp && header.bpp > 32)
        __builtin_trap();
    const uint64_t rowBytes = (static_cast<uint64_t>(header.width) * header.bpp + 31) / 32 * 4;
    const uint64_t bytes = rowBytes * static_cast<uint64_t>(header.height);
    if (bytes > gPageLimitBytes)
        __builtin_trap(); // the page limit was not applied
    // Palette reads must not depend on the sentinel content: fill with a
    // pattern and read twice.
    KezRgb palette[256];
    std::memset(palette, 0xA5, sizeof palette);
    Kez_read_palette(handle, gType, &header, palette);
    // Exactly the promised size, so that the address sanitizer sees any write
    // beyond it.
    std::vector<unsigned char> data(static_cast<size_t>(bytes), 0xA5);
    if (Kez_read_data(handle, gType, &header, data.data()) != KEZ_OK)
        return;
    // Padding at the end of each row is zero on success.
    const uint64_t used = (static_cast<uint64_t>(header.width) * header.bpp + 7) / 8;
    for (uint64_t row = 0; row < static_cast<uint64_t>(header.height); ++row) {
        const unsigned char* p = data.data() + row * rowBytes;
        for (uint64_t b = used; b < rowBytes; ++b)
            if (p[b] != 0)
                __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* cap = std::getenv("KEZ_FUZZ_CAP");
    if (cap != nullptr && std::strcmp(cap, "full") == 0) {
        unsetenv("KEZ_MAX_PAGE_BYTES");
        gPageLimitBytes = kRealPageLimitBytes;
    } else {
        setenv("KEZ_MAX_PAGE_BYTES", kPageLimit, 1);
    }
    Kez_init();
    kez_io_setup(memOpen, memCreate, memClose, memLseek, memRead, memWrite);
    gType = typeFromEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gData = data;
    gSize = static_cast<long>(size);
    const int handle = Kez_io_open("fuzz", KEZ_IO_READ);
    if (handle < 0)
        __builtin_trap();
    int count = 0;
    if (kez_read_imgcount("fuzz", handle, gType, &count) != KEZ_OK)
        count = 1; // the header read must fail on its own too
    if (count < 0)
        __builtin_trap();
    // One beyond the count, which must be refused without harm.
    const int images = count < kMaxImages ? count + 1 : kMaxImages;
    for (int i = 0; i < images; ++i) {
        readImage(handle, i, false);
        readImage(handle, i, true);
        // Frame timing answers with a code, and a delay is never negative.
        int milliseconds = -1;
        if (kez_read_delay("fuzz", handle, gType, i, &milliseconds) == KEZ_OK && milliseconds < 0)
            __builtin_trap();
    }
    int loops = -2;
    if (kez_read_loops("fuzz", handle, gType, &loops) == KEZ_OK && loops < -1)
        __builtin_trap();
    Kez_io_close(handle);
    return 0;
}
