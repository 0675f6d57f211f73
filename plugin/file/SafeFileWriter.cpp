#include "file/SafeFileWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Closes a descriptor when the scope ends.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool lockExclusive(int fd) {
    int locked;
    do
        locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    return locked == 0;
}

// Copies the whole content of `from` over `to` from offset 0 and cuts `to`
// to that length, on the disk when it returns true. With `reserve` the room
// is taken first, so that a full disk fails before any old byte changes.
bool copyContent(int from, int to, bool reserve) {
    struct stat source {
    }, old{};
    if (fstat(from, &source) != 0 || fstat(to, &old) != 0)
        return false;
    const off_t size = source.st_size;
    if (reserve && size > 0 && fallocate(to, 0, 0, size) != 0 && errno == ENOSPC) {
        (void)ftruncate(to, old.st_size);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    for (off_t offset = 0; offset < size;) {
        ssize_t got = pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        for (ssize_t put = 0; put < got;) {
            ssize_t n = pwrite(to, buffer.data() + put, static_cast<std::size_t>(got - put), offset + put);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            put += n;
        }
        offset += got;
    }
    return ftruncate(to, size) == 0 && fsync(to) == 0;
}

// The user's own folder for backups of files whose folder takes no new
// files ($XDG_STATE_HOME/npkez/backups, else ~/.local/state/npkez/backups),
// made when `make` says so; empty when there is none.
std::string stateBackupFolder(bool make) {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.local/state";
    else
        return std::string();
    const std::string folder = base + "/npkez/backups";
    if (make) {
        for (std::size_t at = base.size() + 1; at != std::string::npos; at = folder.find('/', at + 1)) {
            const std::string step = folder.substr(0, at);
            if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
                return std::string();
        }
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string();
    }
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
        return std::string();
    return folder;
}

// The backup of one file in the user's state folder, named by the file's
// device and inode (its folder may hold any name).
std::string stateBackupName(const std::string& folder, const struct stat& target) {
    return folder + "/" + std::to_string(static_cast<unsigned long long>(target.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(target.st_ino));
}

// Puts a complete backup back over the target open on `targetFd` (locked by
// the caller) and removes it. A backup that another process removed in the
// meantime, or that belongs neither to this user nor to the target's owner,
// is not used. False when a backup is there and could not be put back.
bool restoreFromBackup(int targetFd, const struct stat& target, const std::string& backup) {
    Descriptor kept(::open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (kept.get() < 0)
        return errno == ENOENT;
    struct stat status {};
    if (fstat(kept.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (status.st_uid != geteuid() && status.st_uid != target.st_uid)
        return true; // not a backup any save of this file made
    if (!copyContent(kept.get(), targetFd, false))
        return false;
    ::unlink(backup.c_str());
    syncFolder(backup);
    return true;
}

// Restores the old content of a resolved, existing target from the backup
// an interrupted in-place rewrite left, beside it or in the state folder.
bool restoreTarget(const std::string& target) {
    const std::string beside = SafeFileWriter::backupNameFor(target);
    const std::string folder = stateBackupFolder(false);
    struct stat named {};
    if (lstat(target.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return true;
    const std::string inState = folder.empty() ? std::string() : stateBackupName(folder, named);
    if (access(beside.c_str(), F_OK) != 0 && (inState.empty() || access(inState.c_str(), F_OK) != 0))
        return true;
    Descriptor fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !lockExclusive(fd.get()))
        return false;
    // Under the lock no rewrite of this file is running: a backup still
    // there is one that a killed rewrite left.
    bool ok = restoreFromBackup(fd.get(), status, beside);
    if (!inState.empty())
        ok = restoreFromBackup(fd.get(), status, inState) && ok;
    return ok;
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

std::string SafeFileWriter::backupNameFor(const std::string& target) {
    auto slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return folderOf(target) + "." + base + ".before-save";
}

bool SafeFileWriter::restoreInterrupted(const std::string& path) {
    SafeFileWriter resolver(path);
    if (path.empty() || !resolver.resolveTarget())
        return false;
    return !resolver.targetExists_ || restoreTarget(resolver.target_);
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
    // An in-place rewrite that was killed left the old content in a backup:
    // it comes back before anything else happens to the file.
    if (targetExists_ && !restoreTarget(target_))
        return Status::Failed;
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
    // Created with its final permissions (the umask may narrow them; fchmod
    // below sets them exactly), so that it is never more open than the
    // file it replaces.
    const mode_t mode = targetExists_ ? targetMode_ : (0666 & ~currentUmask());
    // Each retry means that another save finished in between; many in a row
    // only happen when saves follow each other without pause.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        int fd = ::open(stagingName_.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, mode & 0777);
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
        // A leftover of another user is not written into: they could read it.
        if (opened.st_uid != geteuid()) {
            ::close(fd);
            if (::unlink(stagingName_.c_str()) == 0)
                continue;
            return isRefusal(errno) ? Status::NotWritable : Status::Failed;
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
    // One rewrite or restore of the file at a time.
    if (!lockExclusive(targetFd_))
        return Status::Failed;
    // The old content is kept complete before its first byte is overwritten;
    // where no backup can be made the copy goes ahead without one.
    std::string backup;
    Descriptor kept(keepBackup(backup));
    if (!copyContent(stagingFd_, targetFd_, true))
        return Status::Failed; // the backup stays: the next save or read restores it
    committed_ = true;
    if (kept.get() >= 0) {
        ::unlink(backup.c_str());
        syncFolder(backup);
    }
    discardStaging();
    return Status::Ok;
}

int SafeFileWriter::keepBackup(std::string& backupName) {
    Descriptor old(::open(target_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {
    }, written{};
    if (old.get() < 0 || fstat(old.get(), &opened) != 0 || fstat(targetFd_, &written) != 0 ||
        opened.st_ino != written.st_ino || opened.st_dev != written.st_dev)
        return -1;
    std::vector<std::string> places{backupNameFor(target_)};
    if (std::string folder = stateBackupFolder(true); !folder.empty())
        places.push_back(stateBackupName(folder, written));
    for (const std::string& name : places) {
        // Written under a name of its own and renamed when complete, so that
        // a backup under the final name is always whole.
        const std::string part = name + ".part";
        if (::unlink(part.c_str()) != 0 && errno != ENOENT)
            continue;
        int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        (targetMode_ & 0666) | 0600);
        if (fd < 0)
            continue;
        if (copyContent(old.get(), fd, true) && std::rename(part.c_str(), name.c_str()) == 0) {
            syncFolder(name);
            backupName = name;
            return fd;
        }
        ::close(fd);
        ::unlink(part.c_str());
    }
    return -1;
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
