// The plug-in's preferences: an ordered list of name=value keys, read from a
// small text file beside the module and merged back into it, so that comments,
// blank lines, indentation and keys the plug-in does not know survive.
#pragma once

#include <memory>
#include <vector>

#include "thread/MutexSemaphore.h"

class ConfigHandler {
public:
    // One name=value pair; both texts are owned copies (null in a default key).
    class Key {
    public:
        Key() = default;
        Key(const Key& other);
        Key& operator=(const Key& other);
        Key(Key&& other) noexcept = default;
        Key& operator=(Key&& other) noexcept = default;
        ~Key() = default;

        const char* name() const { return name_.get(); }
        const char* value() const { return value_.get(); }

    private:
        friend class ConfigHandler;
        std::unique_ptr<char[]> name_;
        std::unique_ptr<char[]> value_;
    };

    // Walks the keys in order. Takes no lock: hold lock() while others may
    // change the keys.
    class KeyIterator {
    public:
        explicit KeyIterator(const ConfigHandler& handler) : handler_(&handler) {}
        KeyIterator(const KeyIterator&) = delete;
        KeyIterator& operator=(const KeyIterator&) = delete;

        bool hasNext() const;
        const Key& next();

    private:
        int position_ = 0;
        const ConfigHandler* handler_;
    };

    // Copies the path; no keys yet (load reads the file).
    explicit ConfigHandler(const char* fileName);
    virtual ~ConfigHandler();
    ConfigHandler(const ConfigHandler&) = delete;
    ConfigHandler& operator=(const ConfigHandler&) = delete;

    // Replaces the keys by the file's. A missing file gives no keys and true;
    // false without a file name or when memory runs out (then no keys).
    bool load();
    // Merges the keys into the file, or writes a new file, through
    // SafeFileWriter: the new text is complete before it replaces the old
    // one, a failure leaves the old file as it was, a read-only file is not
    // replaced and a symbolic link is written through. False on any failure.
    bool save();
    // After a failed save: the system's reason (an errno value, 0 when the
    // last save succeeded).
    int lastSaveError() const { return saveError_; }

    // Replaces the value of the key of that name or appends a new key. False
    // (keys unchanged) for a null name or value or when memory runs out.
    bool setValue(const char* name, const char* value);
    // Value of the first key of that name, or null; owned by the handler and
    // valid until the key is replaced or removed.
    const char* getValue(const char* name);
    // The key of that name, or null.
    Key* findKey(const char* name);
    int getNumberOfKeys();
    void removeAllKeys();
    // The file path, or null if it could not be copied. Takes no lock.
    const char* getFileName() const { return fileName_.get(); }
    KeyIterator getIterator() const { return KeyIterator(*this); }

    // The handler's recursive lock, for callers that iterate.
    MutexSemaphore& lock() { return lock_; }

private:
    Key* findKeyLocked(const char* name);

    std::unique_ptr<char[]> fileName_;
    std::vector<Key> keys_;
    MutexSemaphore lock_;
    int saveError_ = 0;
};
