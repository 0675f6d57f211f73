#include "codec_module.h"

#include "io.h"

#include <climits>
#include <dlfcn.h>
#include <link.h>
#include <string>

namespace kez::codec {
namespace {

const ModuleHost kHost = {kModuleAbi, KEZ_BUILD_ID, io::lseek, io::read, io::write};

// The folder of the object this code is linked into (kez.so, or a program
// that links the library's insides), as the dynamic loader resolved it when
// it loaded the object: absolute, and unaffected by later changes of the
// working directory. Empty when unknown.
std::string ownFolder()
{
    static const int anchor = 0;
    Dl_info info;
    link_map *map = nullptr;
    if (dladdr1(&anchor, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
        return {};
    // glibc's handles are link maps.
    char origin[PATH_MAX];
    if (dlinfo(map, RTLD_DI_ORIGIN, origin) != 0)
        return {};
    return origin;
}

const Format *load(const char *fileName)
{
    const std::string folder = ownFolder();
    if (folder.empty() || folder[0] != '/')
        return nullptr;
    const std::string path = folder + "/" + fileName;
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return nullptr;
    const auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, kModuleEntryName));
    const Format *format = entry ? entry(&kHost) : nullptr;
    if (format == nullptr)
        dlclose(handle);
    return format;
}

} // namespace

const Format *Module::format()
{
    std::call_once(once_, [this] { format_ = load(fileName_); });
    return format_;
}

} // namespace kez::codec
