#include "HostedInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "PluginModule.h"

namespace fs = std::filesystem;

namespace {

// The lock file of a cache folder, held by the kezhost that made it for as
// long as it runs: a folder whose lock can be taken belongs to a process
// that has gone.
constexpr char kOwnerLock[] = ".owner";

bool copyAll(int from, int to) {
    // In the kernel where it can (no pass through this process's memory),
    // else through a buffer.
    for (;;) {
        ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            break;
        }
    }
    std::vector<char> buffer(1 << 18);
    for (;;) {
        ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t put = 0; put < got;) {
            ssize_t n = ::write(to, buffer.data() + put, static_cast<size_t>(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            put += n;
        }
    }
}

// Copies a plain file into a new file of the cache folder, named
// "<serial>-<leaf>". The copy is created exclusively and without following
// links: whatever lies at a name already (a link planted by someone else, a
// file of an earlier run in a fixed cache) is never written through; the
// next serial is taken instead. The copy's name, or empty on failure.
std::string copyIntoCache(const fs::path& source, const std::string& cacheDir) {
    static std::atomic<int> serial{0};
    int in = ::open(source.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return std::string();
    struct stat status {};
    if (fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(in);
        return std::string();
    }
    std::string made;
    for (int attempt = 0; attempt < 1000 && made.empty(); ++attempt) {
        std::string name =
            (fs::path(cacheDir) / (std::to_string(++serial) + "-" + source.filename().string())).string();
        int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (out < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        const bool copied = copyAll(in, out);
        if (::close(out) == 0 && copied)
            made = name;
        else
            ::unlink(name.c_str());
        break;
    }
    ::close(in);
    return made;
}

// Removes the cache folders that killed kezhosts of this user left in the
// temporary folder: those whose owner lock is free, and those of older
// builds without a lock once they are an hour old.
void removeAbandonedCaches(const fs::path& temporary) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(temporary, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path folder = it->path();
        if (folder.filename().string().rfind("kezhost-cache-", 0) != 0)
            continue;
        struct stat status {};
        if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
            continue;
        bool abandoned = false;
        int lock = ::open((folder / kOwnerLock).c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (lock >= 0) {
            abandoned = flock(lock, LOCK_EX | LOCK_NB) == 0;
            ::close(lock);
        } else if (errno == ENOENT) {
            const auto age =
                std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(status.st_mtime);
            abandoned = age > std::chrono::hours(1);
        }
        if (abandoned) {
            std::error_code removed;
            fs::remove_all(folder, removed);
        }
    }
}

} // namespace

HostedInstance::HostedInstance(PluginModule& module, std::string mimeType, uint16_t mode,
                               std::string sourcePath,
                               std::vector<std::pair<std::string, std::string>> attributes)
    : module_(module), mimeType_(std::move(mimeType)), mode_(mode), sourcePath_(std::move(sourcePath)) {
    for (auto& [name, value] : attributes) {
        argNames_.push_back(std::move(name));
        argValues_.push_back(std::move(value));
    }
}

HostedInstance::~HostedInstance() {
    destroy();
}

bool HostedInstance::create() {
    // The plug-in gets pointers into argNames_ and argValues_, whose strings stay unchanged for
    // the object's life; the two pointer arrays last only for this call.
    std::vector<char*> names, values;
    for (auto& name : argNames_)
        names.push_back(name.data());
    for (auto& value : argValues_)
        values.push_back(value.data());
    npp_ = NPP_t{};
    error_ = module_.functions().newp(mimeType_.data(), &npp_, mode_, static_cast<int16_t>(names.size()),
                                      names.data(), values.data(), nullptr);
    // A refused instance may still have left its record on pdata; NPP_Destroy
    // is what releases it, so the instance counts as alive either way.
    alive_ = true;
    if (error_ != NPERR_NO_ERROR) {
        destroy();
        return false;
    }
    return true;
}

NPError HostedInstance::setWindow(void* handle, uint32_t width, uint32_t height, int32_t x, int32_t y) {
    if (!alive_)
        return NPERR_INVALID_INSTANCE_ERROR;
    window_.window = handle;
    window_.x = x;
    window_.y = y;
    window_.width = width;
    window_.height = height;
    window_.clipRect = NPRect{0, 0, static_cast<uint16_t>(height > 0xFFFF ? 0xFFFF : height),
                              static_cast<uint16_t>(width > 0xFFFF ? 0xFFFF : width)};
    return module_.functions().setwindow(&npp_, &window_);
}

void HostedInstance::print(NPPrint* request) {
    if (alive_ && module_.functions().print)
        module_.functions().print(&npp_, request);
}

void HostedInstance::destroy() {
    // The stream ends first, because its closing calls still need the live instance record.
    if (streamOpen_)
        finishStream(NPRES_USER_BREAK);
    if (!alive_)
        return;
    NPSavedData* saved = nullptr;
    module_.functions().destroy(&npp_, &saved);
    // This browser keeps no saved data; what a plug-in hands back is freed.
    if (saved) {
        PluginModule::browserFunctions()->memfree(saved->buf);
        PluginModule::browserFunctions()->memfree(saved);
    }
    alive_ = false;
}

bool HostedInstance::beginStream(const std::string& cacheDir) {
    if (!alive_ || streamOpen_)
        return false;
    std::error_code ec;
    fs::path source(sourcePath_);
    cachedPath_ = copyIntoCache(source, cacheDir);
    bool copied = !cachedPath_.empty();
    size_ = copied ? fs::file_size(cachedPath_, ec) : 0;
    if (copied && size_ > UINT32_MAX)
        copied = false; // NPStream::end cannot say the length
    reader_ = copied ? std::fopen(cachedPath_.c_str(), "rb") : nullptr;

    url_ = "file://" + fs::absolute(source, ec).string();
    stream_ = NPStream{};
    stream_.url = url_.c_str();
    stream_.end = static_cast<uint32_t>(size_);
    delivered_ = 0;
    uint16_t type = NP_NORMAL;
    NPError rc = module_.functions().newstream(&npp_, mimeType_.data(), &stream_, false, &type);
    if (rc != NPERR_NO_ERROR) {
        if (reader_)
            std::fclose(reader_);
        reader_ = nullptr;
        return false;
    }
    streamOpen_ = true;
    if (!reader_) {
        // The way a browser reports a failed download: no file, then the
        // stream ends with a network error.
        cachedPath_.clear();
        finishStream(NPRES_NETWORK_ERR);
        return false;
    }
    return true;
}

bool HostedInstance::restream(const std::string& sourcePath, const std::string& mimeType,
                              const std::string& cacheDir) {
    if (!alive_)
        return false;
    if (streamOpen_)
        finishStream(NPRES_USER_BREAK);
    sourcePath_ = sourcePath;
    if (!mimeType.empty())
        mimeType_ = mimeType;
    return beginStream(cacheDir);
}

uint64_t HostedInstance::pump(uint64_t maxBytes, uint64_t chunkSize, bool finish) {
    if (!streamOpen_)
        return 0;
    std::vector<unsigned char> chunk;
    uint64_t sent = 0;
    while (sent < maxBytes && delivered_ < size_) {
        int32_t ready = module_.functions().writeready(&npp_, &stream_);
        if (ready <= 0)
            break; // the plug-in wants nothing now; try again on the next pump
        // The smallest limit wins: with 5000 bytes in the file, a chunkSize of 4096 and ample room
        // otherwise, the rounds send 4096 and then 904. chunkSize must be above 0, since reading
        // nothing counts as a failed read below.
        uint64_t want =
            std::min({chunkSize, maxBytes - sent, size_ - delivered_, static_cast<uint64_t>(ready)});
        chunk.resize(want);
        size_t got = std::fread(chunk.data(), 1, want, reader_);
        if (got == 0) {
            finishStream(NPRES_NETWORK_ERR);
            return sent;
        }
        int32_t taken = module_.functions().write(&npp_, &stream_, static_cast<int32_t>(delivered_),
                                                  static_cast<int32_t>(got), chunk.data());
        if (taken < 0) {
            finishStream(NPRES_USER_BREAK); // the plug-in asked to stop
            return sent;
        }
        // What the plug-in did not take is offered again.
        uint64_t accepted = std::min<uint64_t>(static_cast<uint64_t>(taken), got);
        // The read position goes back to the first byte not taken: if 1000 of the first 4096 are
        // accepted, the next read begins at byte 1000.
        if (accepted < got)
            std::fseek(reader_, static_cast<long>(delivered_ + accepted), SEEK_SET);
        delivered_ += accepted;
        sent += accepted;
        if (accepted == 0)
            break;
    }
    // An empty copy skips the loop and finishes here. With finish false the stream stays open at
    // its end until a later pump with finish true, even one with maxBytes 0.
    if (finish && delivered_ >= size_)
        finishStream(NPRES_DONE);
    return sent;
}

void HostedInstance::finishStream(NPReason reason) {
    if (!streamOpen_)
        return;
    if (reader_) {
        std::fclose(reader_);
        reader_ = nullptr;
    }
    // A user break reports no file at all; the plug-in then gets only NPP_DestroyStream.
    if (reason == NPRES_DONE)
        module_.functions().asfile(&npp_, &stream_, cachedPath_.c_str());
    else if (reason == NPRES_NETWORK_ERR)
        module_.functions().asfile(&npp_, &stream_, nullptr);
    module_.functions().destroystream(&npp_, &stream_, reason);
    streamOpen_ = false;
}

CacheFolder::CacheFolder() {
    std::error_code ec;
    if (const char* fixed = std::getenv("KEZHOST_CACHE"); fixed && *fixed) {
        fs::create_directories(fixed, ec);
        if (!ec)
            path_ = fixed;
        return;
    }
    const fs::path temporary = fs::temp_directory_path(ec);
    if (ec)
        return;
    removeAbandonedCaches(temporary);
    std::string pattern = (temporary / "kezhost-cache-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) {
        path_ = made;
        owned_ = true;
        // Held until this process ends, however it ends.
        lock_ = ::open((fs::path(path_) / kOwnerLock).c_str(),
                       O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock_ >= 0 && flock(lock_, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock_);
            lock_ = -1;
        }
    }
}

CacheFolder::~CacheFolder() {
    if (lock_ >= 0)
        ::close(lock_);
    if (owned_) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}
