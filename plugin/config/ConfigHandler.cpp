#include "ConfigHandler.h"

#include <cstring>

#include "MutexGuard.h"

ConfigHandler::ConfigHandler(const char* fileName) : fileName_(fileName ? fileName : "") {}

ConfigHandler::~ConfigHandler() = default;

bool ConfigHandler::setValue(const char* name, const char* value) {
    if (!name || !value)
        return false;
    MutexGuard guard(lock_);
    for (auto& key : keys_)
        if (key.first == name) {
            key.second = value;
            return true;
        }
    keys_.emplace_back(name, value);
    return true;
}

const char* ConfigHandler::getValue(const char* name) {
    if (!name)
        return nullptr;
    MutexGuard guard(lock_);
    for (const auto& key : keys_)
        if (key.first == name)
            return key.second.c_str();
    return nullptr;
}

int ConfigHandler::getNumberOfKeys() {
    MutexGuard guard(lock_);
    return static_cast<int>(keys_.size());
}

void ConfigHandler::removeAllKeys() {
    MutexGuard guard(lock_);
    keys_.clear();
}

const char* ConfigHandler::getFileName() const {
    return fileName_.c_str();
}
