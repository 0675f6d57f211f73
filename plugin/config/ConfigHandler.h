// The preferences: an ordered list of key=value settings kept for the module.
// FIXME: a stand-in with only the in-memory keys; reading and merging the
// preferences file come with the preferences subsystem, which replaces this.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "MutexSemaphore.h"

class ConfigHandler {
public:
    explicit ConfigHandler(const char* fileName);
    virtual ~ConfigHandler();
    ConfigHandler(const ConfigHandler&) = delete;
    ConfigHandler& operator=(const ConfigHandler&) = delete;

    // Replaces the value of the key of that name, or appends a new key.
    bool setValue(const char* name, const char* value);
    // The value of the first key of that name, or null (also for a null
    // name). The text stays valid until the key is replaced or removed.
    const char* getValue(const char* name);
    int getNumberOfKeys();
    void removeAllKeys();
    const char* getFileName() const;

private:
    std::string fileName_;
    std::vector<std::pair<std::string, std::string>> keys_;
    MutexSemaphore lock_;
};
