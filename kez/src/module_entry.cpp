// The entry of a codec module (kez_avif.so, kez_jxl.so, kez_raw.so; see
// codec_module.h), built once per module with KEZ_MODULE_FORMAT naming its
// record in kez::formats. The module's streams read and write through the
// I/O functions of the kez.so that loaded it.
#include "codec_module.h"
#include "formats.h"
#include "io.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace kez {
namespace {

std::atomic<const codec::ModuleHost *> gHost{nullptr};

} // namespace

namespace io {

long lseek(int handle, long offset, int whence)
{
    return gHost.load(std::memory_order_acquire)->lseek(handle, offset, whence);
}
int read(int handle, void *buffer, int length)
{
    return gHost.load(std::memory_order_acquire)->read(handle, buffer, length);
}
int write(int handle, const void *buffer, int length)
{
    return gHost.load(std::memory_order_acquire)->write(handle, buffer, length);
}

} // namespace io
} // namespace kez

extern "C" __attribute__((visibility("default"))) const kez::Format *
kez_module_format(const kez::codec::ModuleHost *host)
{
    if (host == nullptr || host->abi != kez::codec::kModuleAbi || host->build == nullptr ||
        std::strcmp(host->build, KEZ_BUILD_ID) != 0)
        return nullptr;
    kez::gHost.store(host, std::memory_order_release);
    return &kez::formats::KEZ_MODULE_FORMAT;
}

static_assert(std::is_same_v<decltype(&kez_module_format), kez::codec::ModuleEntry>);
