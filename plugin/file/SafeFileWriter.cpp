#include "SafeFileWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Links followed before a chain counts as a loop, as the system does.
constexpr int kMaxLinks = 40;

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Errors that say this process may not write there, as opposed to a fault.
bool isRefusal(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// The process's file creation mask, read without changing it (umask() would
// change it for every thread for a moment). The usual 022 when unknown.
mode_t currentUmask() {
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(status);
    }
    return mask;
}

bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolder(const std::string& target) {
    std::string folder = folderOf(target);
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        ::close(fd);
    }
}

} // namespace

SafeFileWriter::SafeFileWriter(std::string path) : path_(std::move(path)) {}

SafeFileWriter::~SafeFileWriter() {
    discardStaging();
    if (targetFd_ >= 0)
        ::close(targetFd_);
}

std::string SafeFileWriter::stagingNameFor(const std::string& target) {
    auto slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return folderOf(target) + "." + base + ".saving";
}

bool SafeFileWriter::resolveTarget() {
    std::string path = path_;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT)
                return false;
            // A new file, or the missing end of a dangling link.
            target_ = path;
            targetExists_ = false;
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            target_ = path;
            targetExists_ = true;
            return true;
        }
        std::vector<char> link(4096);
        ssize_t length = readlink(path.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size())
            return false;
        std::string next(link.data(), static_cast<std::size_t>(length));
        path = next[0] == '/' ? next : folderOf(path) + next;
    }
    errno = ELOOP;
    return false;
}

SafeFileWriter::Status SafeFileWriter::begin() {
    if (path_.empty() || !resolveTarget())
        return Status::Failed;
    bool keepInPlace = false;
    if (targetExists_) {
        // Opening for writing is the real test of the permission; it changes
        // nothing yet, and the descriptor serves an in-place rewrite.
        targetFd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (targetFd_ < 0)
            return isRefusal(errno) || errno == EISDIR || errno == ENXIO || errno == ELOOP
                       ? Status::NotWritable
                       : Status::Failed;
        struct stat status {};
        if (fstat(targetFd_, &status) != 0)
            return Status::Failed;
        if (!S_ISREG(status.st_mode))
            return Status::NotWritable;
        targetMode_ = status.st_mode & 07777;
        targetUid_ = status.st_uid;
        targetGid_ = status.st_gid;
        // A rename would leave the other names of the file with the old text.
        keepInPlace = status.st_nlink > 1;
    }
    if (keepInPlace)
        return openStagingInMemory();
    Status beside = openStagingBeside();
    if (beside == Status::NotWritable)
        return targetExists_ ? openStagingInMemory() : Status::Failed;
    return beside;
}

SafeFileWriter::Status SafeFileWriter::openStagingBeside() {
    stagingName_ = stagingNameFor(target_);
    // Each retry means that another save finished in between; many in a row
    // only happen when saves follow each other without pause.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        int fd = ::open(stagingName_.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == ELOOP && ::unlink(stagingName_.c_str()) == 0)
                continue; // a link in the staging file's place is not followed
            return isRefusal(errno) ? Status::NotWritable : Status::Failed;
        }
        // One save at a time per target: a second one waits here. A save that
        // was killed holds no lock, so its leftover file is simply taken over.
        int locked;
        do
            locked = flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat opened {
        }, named{};
        if (locked != 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return Status::Failed;
        }
        // The save that held the lock before may have renamed this very file
        // into the target's place; then start again with a fresh one.
        if (lstat(stagingName_.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            ::close(fd);
            continue;
        }
        stagingFd_ = fd;
        stagingIno_ = opened.st_ino;
        stagingDev_ = opened.st_dev;
        // The final permissions before any content, and the owner of the old
        // file; where that cannot be kept, the old file is rewritten instead.
        const mode_t mode = targetExists_ ? targetMode_ : (0666 & ~currentUmask());
        if (ftruncate(fd, 0) != 0 || fchmod(fd, mode) != 0) {
            discardStaging();
            return Status::Failed;
        }
        if (targetExists_ && (opened.st_uid != targetUid_ || opened.st_gid != targetGid_) &&
            fchown(fd, targetUid_, targetGid_) != 0) {
            discardStaging();
            return Status::NotWritable;
        }
        return Status::Ok;
    }
    return Status::Failed;
}

SafeFileWriter::Status SafeFileWriter::openStagingInMemory() {
    int fd = memfd_create("npkez-save", MFD_CLOEXEC);
    if (fd < 0)
        return Status::Failed;
    stagingFd_ = fd;
    stagingName_ = "/proc/self/fd/" + std::to_string(fd);
    inPlace_ = true;
    return Status::Ok;
}

bool SafeFileWriter::write(const char* data, std::size_t length) {
    return stagingFd_ >= 0 && writeAll(stagingFd_, data, length);
}

SafeFileWriter::Status SafeFileWriter::commit() {
    if (stagingFd_ < 0 || committed_)
        return Status::Failed;
    if (inPlace_)
        return copyInPlace();
    // On the disk before it replaces the old text, so that a crash leaves one
    // of the two whole.
    if (fsync(stagingFd_) != 0 || std::rename(stagingName_.c_str(), target_.c_str()) != 0) {
        discardStaging();
        return Status::Failed;
    }
    committed_ = true;
    syncFolder(target_);
    discardStaging();
    return Status::Ok;
}

SafeFileWriter::Status SafeFileWriter::copyInPlace() {
    struct stat staged {
    }, old{};
    if (fstat(stagingFd_, &staged) != 0 || fstat(targetFd_, &old) != 0)
        return Status::Failed;
    const off_t size = staged.st_size;
    // Room for the whole new content first, so that a full disk fails the
    // save before any old byte is overwritten.
    if (size > 0 && fallocate(targetFd_, 0, 0, size) != 0 && errno == ENOSPC) {
        (void)ftruncate(targetFd_, old.st_size);
        return Status::Failed;
    }
    std::vector<char> buffer(1 << 16);
    for (off_t offset = 0; offset < size;) {
        ssize_t got = pread(stagingFd_, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Status::Failed;
        for (ssize_t put = 0; put < got;) {
            ssize_t n =
                pwrite(targetFd_, buffer.data() + put, static_cast<std::size_t>(got - put), offset + put);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Status::Failed;
            put += n;
        }
        offset += got;
    }
    if (ftruncate(targetFd_, size) != 0 || fsync(targetFd_) != 0)
        return Status::Failed;
    committed_ = true;
    discardStaging();
    return Status::Ok;
}

void SafeFileWriter::discardStaging() {
    if (stagingFd_ < 0)
        return;
    if (!inPlace_ && !committed_) {
        // Only the file this save made; a later save may own the name by now.
        struct stat named {};
        if (lstat(stagingName_.c_str(), &named) == 0 && named.st_ino == stagingIno_ &&
            named.st_dev == stagingDev_)
            ::unlink(stagingName_.c_str());
    }
    ::close(stagingFd_);
    stagingFd_ = -1;
}
