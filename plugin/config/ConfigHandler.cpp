#include "ConfigHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "MutexGuard.h"
#include "PreferencesText.h"
#include "SafeFileWriter.h"

namespace {

using preferences_text::KeyLine;
using preferences_text::parseKeyLine;

// load reads at most this many characters at a time; a longer line is read
// in pieces, each handled as a line of its own.
constexpr int kLineBuffer = 101;

char* copyText(const char* text) {
    if (!text)
        return nullptr;
    const std::size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// Puts the whole text in the file's place through the safe writer: a file
// that may not be written is refused, a link is written through, and a
// failure leaves the old text as it was.
bool replaceFile(const char* path, const std::string& text) {
    SafeFileWriter writer(path);
    return writer.begin() == SafeFileWriter::Status::Ok && writer.write(text.data(), text.size()) &&
           writer.commit() == SafeFileWriter::Status::Ok;
}

} // namespace

// ---- Key ----------------------------------------------------------------------

ConfigHandler::Key::Key(const Key& other) : name_(copyText(other.name_)), value_(copyText(other.value_)) {}

ConfigHandler::Key& ConfigHandler::Key::operator=(const Key& other) {
    if (this != &other) {
        Key copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ConfigHandler::Key::Key(Key&& other) noexcept : name_(other.name_), value_(other.value_) {
    other.name_ = nullptr;
    other.value_ = nullptr;
}

ConfigHandler::Key& ConfigHandler::Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        delete[] name_;
        delete[] value_;
        name_ = other.name_;
        value_ = other.value_;
        other.name_ = nullptr;
        other.value_ = nullptr;
    }
    return *this;
}

ConfigHandler::Key::~Key() {
    delete[] name_;
    delete[] value_;
}

// ---- KeyIterator --------------------------------------------------------------

bool ConfigHandler::KeyIterator::hasNext() const {
    return position_ < handler_->count_;
}

const ConfigHandler::Key& ConfigHandler::KeyIterator::next() {
    return handler_->keys_[position_++];
}

// ---- ConfigHandler ------------------------------------------------------------

ConfigHandler::ConfigHandler(const char* fileName) : fileName_(copyText(fileName)) {}

ConfigHandler::~ConfigHandler() {
    MutexGuard guard(lock_);
    delete[] keys_;
    keys_ = nullptr;
    count_ = 0;
    delete[] fileName_;
    fileName_ = nullptr;
}

void ConfigHandler::removeAllKeys() {
    MutexGuard guard(lock_);
    delete[] keys_;
    keys_ = nullptr;
    count_ = 0;
}

int ConfigHandler::getNumberOfKeys() {
    MutexGuard guard(lock_);
    return count_;
}

ConfigHandler::Key* ConfigHandler::findKeyLocked(const char* name) {
    if (!name)
        return nullptr;
    for (int i = 0; i < count_; ++i)
        if (std::strcmp(keys_[i].name_, name) == 0)
            return &keys_[i];
    return nullptr;
}

ConfigHandler::Key* ConfigHandler::findKey(const char* name) {
    MutexGuard guard(lock_);
    return findKeyLocked(name);
}

const char* ConfigHandler::getValue(const char* name) {
    MutexGuard guard(lock_);
    Key* key = findKeyLocked(name);
    return key ? key->value_ : nullptr;
}

bool ConfigHandler::setValue(const char* name, const char* value) {
    if (!name || !value)
        return false;
    MutexGuard guard(lock_);
    if (Key* key = findKeyLocked(name)) {
        char* copy = copyText(value);
        if (!copy)
            return false;
        delete[] key->value_;
        key->value_ = copy;
        return true;
    }
    Key added;
    added.name_ = copyText(name);
    added.value_ = copyText(value);
    Key* grown = new (std::nothrow) Key[static_cast<std::size_t>(count_) + 1];
    if (!added.name_ || !added.value_ || !grown) {
        delete[] grown;
        return false;
    }
    for (int i = 0; i < count_; ++i)
        grown[i] = std::move(keys_[i]);
    grown[count_] = std::move(added);
    delete[] keys_;
    keys_ = grown;
    ++count_;
    return true;
}

bool ConfigHandler::load() {
    MutexGuard guard(lock_);
    removeAllKeys();
    if (!fileName_)
        return false;
    FILE* file = std::fopen(fileName_, "r");
    if (!file)
        return true; // no file: no settings
    char line[kLineBuffer];
    while (std::fgets(line, sizeof line, file)) {
        const std::size_t length = std::strlen(line);
        std::size_t first = 0;
        while (first < length && line[first] == ' ')
            ++first;
        if (first == length || line[first] == '\n' || line[first] == '#')
            continue;
        // Parsed from the first character: an indented key line is not one.
        KeyLine key;
        if (!parseKeyLine(line, length, &key))
            continue;
        std::string name(line, key.nameLength);
        std::string value(line + key.valueStart, key.valueLength);
        if (!setValue(name.c_str(), value.c_str())) {
            std::fclose(file);
            removeAllKeys();
            return false;
        }
    }
    std::fclose(file);
    return true;
}

bool ConfigHandler::save() {
    MutexGuard guard(lock_);
    if (!fileName_)
        return false;
    try {
        std::vector<preferences_text::KeyValue> keys;
        keys.reserve(static_cast<std::size_t>(count_));
        for (int i = 0; i < count_; ++i)
            keys.push_back({keys_[i].name_, keys_[i].value_});
        FILE* file = std::fopen(fileName_, "r");
        if (!file) {
            // Only a file that does not exist is written anew; one that
            // exists but cannot be read is not replaced.
            if (errno != ENOENT)
                return false;
            return replaceFile(fileName_, preferences_text::keysText(keys.data(), keys.size()));
        }

        std::string text;
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, n);
        const bool readError = std::ferror(file) != 0;
        std::fclose(file);
        if (readError)
            return false;
        return replaceFile(fileName_, preferences_text::mergeKeys(text, keys.data(), keys.size()));
    } catch (const std::bad_alloc&) {
        return false;
    }
}
