// Replaces the content of a user's file so that a failure or a crash leaves
// the old content whole, without changing what the user meant by the name:
// a symbolic link is written through (the file it finally leads to gets the
// new content), a file that is not writable is refused rather than replaced,
// and a file in a folder that takes no new files is rewritten in place.
//
// The usual way is a staging file of one fixed name beside the final target,
// locked while it is written and then renamed over the target; a save that
// was killed part-way leaves that one name behind, and the next save takes
// it over. When no file can be made beside the target, or a rename would
// change the file's owner or split its hard links, the new content is staged
// in memory and copied over the old content once it is complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

class SafeFileWriter {
public:
    enum class Status {
        Ok,
        NotWritable, // the target exists and may not be written, or is not a plain file
        Failed,      // anything else: missing folder, no space, a write or rename failed
    };

    // Nothing is touched before begin.
    explicit SafeFileWriter(std::string path);
    // Removes the staging file unless commit succeeded.
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Resolves the links, checks the target and opens the staging file,
    // empty. The old target is not changed.
    Status begin();
    // The staging file: its descriptor, and a name under which a writer that
    // opens by name reaches the same file (with O_TRUNC allowed). Valid
    // between begin and commit.
    int stagingDescriptor() const { return stagingFd_; }
    const std::string& stagingName() const { return stagingName_; }
    // Writes the whole text to the staging file; false on a failed write.
    bool write(const char* data, std::size_t length);
    // Puts the staged content in the target's place. On failure the target
    // is unchanged (rename), or, for an in-place rewrite, only a failure
    // while copying the complete new content over it can leave it damaged.
    Status commit();

    // The fixed staging name for a target (already resolved): a hidden file
    // beside it.
    static std::string stagingNameFor(const std::string& target);
    // The backup of the old content that an in-place rewrite keeps beside
    // the target (already resolved) while it copies.
    static std::string backupNameFor(const std::string& target);

    // Puts back the old content of a file whose in-place rewrite was killed
    // (links are followed as a save follows them). True when there was
    // nothing to restore or the restore succeeded; false when a backup is
    // there but could not be put back (the backup stays).
    static bool restoreInterrupted(const std::string& path);

private:
    bool resolveTarget();
    Status openStagingBeside();
    Status openStagingInMemory();
    Status copyInPlace();
    // Keeps the target's content in a complete backup; the descriptor of the
    // kept file (locked), or -1 when none could be made.
    int keepBackup(std::string& backupName);
    void discardStaging();

    std::string path_;
    std::string target_;
    std::string stagingName_;
    int targetFd_ = -1; // the existing target, opened for writing
    int stagingFd_ = -1;
    bool targetExists_ = false;
    bool inPlace_ = false;
    bool committed_ = false;
    mode_t targetMode_ = 0;
    uid_t targetUid_ = 0;
    gid_t targetGid_ = 0;
    ino_t stagingIno_ = 0;
    dev_t stagingDev_ = 0;
};
