/*
 * Judges page and working-memory sizes against one cap, which maxPageBytes looks up anew on each
 * call, so both checks follow a change of the environment variable.
 */
#include "caps.h"

#include <cerrno>
#include <cstdlib>

namespace kez {

uint64_t maxPageBytes()
{
    const char *env = std::getenv("KEZ_MAX_PAGE_BYTES");
    if (env == nullptr || *env == '\0')
        return kDefaultMaxPageBytes;
    char *end = nullptr;
    // strtoull signals overflow through errno but never clears it, so a stale value would get a
    // good number rejected.
    errno = 0;
    unsigned long long v = std::strtoull(env, &end, 10);
    if (errno != 0 || end == env || *end != '\0' || v == 0)
        return kDefaultMaxPageBytes;
    return v;
}

Status checkPage(int64_t width, int64_t height, int bpp, size_t &bytes)
{
    if (width <= 0 || height <= 0)
        return Status::BadHeader;
    if (width > kMaxDimension || height > kMaxDimension)
        return Status::TooLarge;
    switch (bpp) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32:
    case 48:
    case 64: break;
    default: return Status::BadHeader;
    }
    uint64_t total;
    if (!mulOk(rowBytes(width, bpp), static_cast<uint64_t>(height), total))
        return Status::TooLarge;
    // A 1048576 by 1048576 page at 1 bpp passes the dimension test but needs 131072 * 1048576 =
    // 2^37 bytes, over the default 2^30.
    if (total > maxPageBytes() || total > SIZE_MAX)
        return Status::TooLarge;
    bytes = static_cast<size_t>(total);
    return Status::Ok;
}

Status checkWork(uint64_t bytes, uint64_t pageBytes)
{
    const uint64_t cap = maxPageBytes();
    uint64_t allowed = 0;
    if (!mulOk(pageBytes, kWorkFactor, allowed) || !addOk(allowed, kWorkSlack, allowed))
        allowed = UINT64_MAX;
    // Saturates instead of wrapping. With the default cap this 2 GiB limit takes over for pages
    // above 496 MiB, where 4 * page + 64 MiB exceeds it.
    const uint64_t twice = cap > UINT64_MAX / 2 ? UINT64_MAX : cap * 2;
    return bytes <= allowed && bytes <= twice && bytes <= SIZE_MAX ? Status::Ok : Status::TooLarge;
}

} // namespace kez
