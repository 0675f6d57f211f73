#include "codec_module.h"

#include "io.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <string>
#include <strings.h>

namespace kez::codec {
namespace {

const ModuleHost kHost = {kModuleAbi, KEZ_BUILD_ID, io::lseek, io::read, io::write};

// The folder of the object this code is linked into: kez.so, or a program
// that links the library's insides. Absolute, as the dynamic loader found the
// object, whatever the working directory is now; empty when unknown.
std::string ownFolder()
{
    static const int anchor = 0;
    Dl_info info;
    link_map *map = nullptr;
    if (dladdr1(&anchor, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr ||
        map->l_name == nullptr)
        return {};
    const std::filesystem::path name = map->l_name;
    std::error_code ec;
    if (name.empty()) {
        // The program itself, which the loader knows by no name.
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : exe.parent_path().string();
    }
    if (name.is_absolute())
        return name.parent_path().string();
    // Opened by a relative path: the loader noted the absolute folder when it
    // loaded the object (glibc's handles are link maps).
    char origin[PATH_MAX];
    if (dlinfo(map, RTLD_DI_ORIGIN, origin) != 0)
        return {};
    return origin;
}

const Format *load(const char *fileName, const char *shortName)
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
    // A module renamed to another's name does not read that type's files.
    if (format != nullptr && std::strcmp(format->shortName, shortName) != 0)
        format = nullptr;
    if (format == nullptr)
        dlclose(handle);
    return format;
}

// True when the extension of `name` is one of the blank-separated words of
// `list` (any case).
bool namedWith(const char *name, const char *list)
{
    const char *slash = std::strrchr(name, '/');
    const char *dot = std::strrchr(slash ? slash + 1 : name, '.');
    if (dot == nullptr || dot[1] == '\0')
        return false;
    const size_t len = std::strlen(dot + 1);
    for (const char *p = list; *p;) {
        while (*p == ' ')
            ++p;
        const char *start = p;
        while (*p && *p != ' ')
            ++p;
        if (static_cast<size_t>(p - start) == len && strncasecmp(start, dot + 1, len) == 0)
            return true;
    }
    return false;
}

} // namespace

Status Module::admit(Stream &in, const char *fileName) const
{
    if (namedBy_ != nullptr && fileName != nullptr && namedWith(fileName, namedBy_))
        return Status::Ok;
    uint8_t prefix[kPrefixSize];
    size_t got = 0;
    KEZ_TRY(in.seek(0));
    KEZ_TRY(in.readSome(prefix, sizeof prefix, got));
    KEZ_TRY(in.seek(0));
    return recognise_ != nullptr && recognise_(prefix, got) ? Status::Ok : Status::BadMagic;
}

const Format *Module::format()
{
    std::call_once(once_, [this] { format_ = load(fileName_, shortName_); });
    return format_;
}

} // namespace kez::codec
