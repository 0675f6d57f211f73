#include "config/ConfigHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/PreferencesText.h"
#include "file/SafeFileWriter.h"
#include "thread/MutexGuard.h"

namespace {

using preferences_text::KeyLine;
using preferences_text::parseKeyLine;

// load reads at most this many characters at a time; a longer line is read
// in pieces, each handled as a line of its own.
constexpr int kLineBuffer = 101;

// A private copy of the text; null for no text or when memory runs out.
std::unique_ptr<char[]> copyText(const char* text) {
    if (!text)
        return nullptr;
    const std::size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy)
        std::memcpy(copy.get(), text, length + 1);
    return copy;
}

// Closes a file of the C library when the scope ends.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FileHolder = std::unique_ptr<FILE, FileCloser>;

// Puts the whole text in the file's place through the safe writer: a file
// that may not be written is refused, a link is written through, and a
// failure leaves the old text as it was.
// On failure *error is the system's reason (an errno value).
bool replaceFile(const char* path, const std::string& text, int* error) {
    SafeFileWriter writer(path);
    errno = 0;
    SafeFileWriter::Status status = writer.begin();
    if (status == SafeFileWriter::Status::Ok && !writer.write(text.data(), text.size()))
        status = SafeFileWriter::Status::Failed;
    if (status == SafeFileWriter::Status::Ok)
        status = writer.commit();
    if (status == SafeFileWriter::Status::Ok)
        return true;
    // A refusal the writer made itself (a file that is not plain) sets no errno.
    *error = errno != 0 ? errno : status == SafeFileWriter::Status::NotWritable ? EACCES : EIO;
    return false;
}

} // namespace

// ---- Key ----------------------------------------------------------------------

ConfigHandler::Key::Key(const Key& other)
    : name_(copyText(other.name_.get())), value_(copyText(other.value_.get())) {}

ConfigHandler::Key& ConfigHandler::Key::operator=(const Key& other) {
    if (this != &other) {
        Key copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// ---- KeyIterator --------------------------------------------------------------

bool ConfigHandler::KeyIterator::hasNext() const {
    return position_ < static_cast<int>(handler_->keys_.size());
}

const ConfigHandler::Key& ConfigHandler::KeyIterator::next() {
    return handler_->keys_[static_cast<std::size_t>(position_++)];
}

// ---- ConfigHandler ------------------------------------------------------------

ConfigHandler::ConfigHandler(const char* fileName) : fileName_(copyText(fileName)) {}

ConfigHandler::~ConfigHandler() {
    MutexGuard guard(lock_);
    keys_.clear();
    fileName_.reset();
}

void ConfigHandler::removeAllKeys() {
    MutexGuard guard(lock_);
    keys_.clear();
}

int ConfigHandler::getNumberOfKeys() {
    MutexGuard guard(lock_);
    return static_cast<int>(keys_.size());
}

ConfigHandler::Key* ConfigHandler::findKeyLocked(const char* name) {
    if (!name)
        return nullptr;
    for (Key& key : keys_)
        if (std::strcmp(key.name_.get(), name) == 0)
            return &key;
    return nullptr;
}

ConfigHandler::Key* ConfigHandler::findKey(const char* name) {
    MutexGuard guard(lock_);
    return findKeyLocked(name);
}

const char* ConfigHandler::getValue(const char* name) {
    MutexGuard guard(lock_);
    Key* key = findKeyLocked(name);
    return key ? key->value_.get() : nullptr;
}

bool ConfigHandler::setValue(const char* name, const char* value) {
    if (!name || !value)
        return false;
    MutexGuard guard(lock_);
    if (Key* key = findKeyLocked(name)) {
        std::unique_ptr<char[]> copy = copyText(value);
        if (!copy)
            return false;
        key->value_ = std::move(copy);
        return true;
    }
    Key added;
    added.name_ = copyText(name);
    added.value_ = copyText(value);
    if (!added.name_ || !added.value_)
        return false;
    try {
        keys_.push_back(std::move(added));
    } catch (const std::bad_alloc&) {
        return false; // the keys stay as they were
    }
    return true;
}

bool ConfigHandler::load() {
    MutexGuard guard(lock_);
    removeAllKeys();
    if (!fileName_)
        return false;
    // A save that was killed while rewriting the file in place left its old
    // text in a backup; that text is what the file holds.
    SafeFileWriter::restoreInterrupted(fileName_.get());
    FileHolder file(std::fopen(fileName_.get(), "r"));
    if (!file)
        return true; // no file: no settings
    char line[kLineBuffer];
    while (std::fgets(line, sizeof line, file.get())) {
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
            removeAllKeys();
            return false;
        }
    }
    return true;
}

bool ConfigHandler::save() {
    MutexGuard guard(lock_);
    saveError_ = 0;
    if (!fileName_) {
        saveError_ = EINVAL;
        return false;
    }
    try {
        std::vector<preferences_text::KeyValue> keys;
        keys.reserve(keys_.size());
        for (const Key& key : keys_)
            keys.push_back({key.name_.get(), key.value_.get()});
        // The text merged with is the restored one, never a half rewrite.
        errno = 0;
        if (!SafeFileWriter::restoreInterrupted(fileName_.get())) {
            saveError_ = errno != 0 ? errno : EIO;
            return false;
        }
        FileHolder file(std::fopen(fileName_.get(), "r"));
        if (!file) {
            // Only a file that does not exist is written anew; one that
            // exists but cannot be read is not replaced.
            if (errno != ENOENT) {
                saveError_ = errno;
                return false;
            }
            return replaceFile(fileName_.get(), preferences_text::keysText(keys.data(), keys.size()),
                               &saveError_);
        }

        std::string text;
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
            text.append(chunk, n);
        const bool readError = std::ferror(file.get()) != 0;
        const int readErrno = errno;
        file.reset();
        if (readError) {
            saveError_ = readErrno != 0 ? readErrno : EIO;
            return false;
        }
        return replaceFile(fileName_.get(), preferences_text::mergeKeys(text, keys.data(), keys.size()),
                           &saveError_);
    } catch (const std::bad_alloc&) {
        saveError_ = ENOMEM;
        return false;
    }
}
