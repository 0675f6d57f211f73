#include "ConfigHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "MutexGuard.h"

namespace {

// The longest name and value a key line may have in the file.
constexpr std::size_t kMaxText = 100;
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

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isValueChar(char c) {
    return isNameChar(c) || (c >= '0' && c <= '9');
}

// A key line at the start of a text: a name of 1 to 100 characters from A-Z,
// a-z and '_', a run of '=', and a value of 1 to 100 characters from A-Z, a-z,
// 0-9 and '_' (the first may be '#'); the value ends at its 100th character or at the first other
// one. Never looks beyond length.
struct KeyLine {
    std::size_t nameLength = 0;
    std::size_t valueStart = 0; // characters of the name and the '=' run
    std::size_t valueLength = 0;
};

bool parseKeyLine(const char* text, std::size_t length, KeyLine* line) {
    std::size_t i = 0;
    while (i < length && i < kMaxText && isNameChar(text[i]))
        ++i;
    if (i == 0)
        return false;
    line->nameLength = i;
    const std::size_t equals = i;
    while (i < length && text[i] == '=')
        ++i;
    if (i == equals)
        return false;
    line->valueStart = i;
    // A value may start with '#', as a colour "#rrggbb" does.
    if (i < length && text[i] == '#')
        ++i;
    while (i < length && i - line->valueStart < kMaxText && isValueChar(text[i]))
        ++i;
    line->valueLength = i - line->valueStart;
    return line->valueLength > 0 && !(line->valueLength == 1 && text[line->valueStart] == '#');
}

// Writes the whole text to a new file beside path, then puts it in path's
// place. On failure path is untouched and the new file is gone.
bool replaceFile(const char* path, const std::string& text, const struct stat* old) {
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = std::string(path) + ".new" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = true;
    // The replacement keeps the old file's permissions.
    if (old)
        ok = fchmod(fd, old->st_mode & 07777) == 0;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            ok = false;
    }
    // On the disk before it replaces the old text, so that a crash leaves one
    // of the two whole.
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

void appendKey(std::string& out, const char* name, const char* value) {
    out += name;
    out += '=';
    out += value;
    out += '\n';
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
        std::string out;
        FILE* file = std::fopen(fileName_, "r");
        if (!file) {
            // Only a file that does not exist is written anew; one that
            // exists but cannot be read is not replaced.
            if (errno != ENOENT)
                return false;
            for (int i = 0; i < count_; ++i)
                appendKey(out, keys_[i].name_, keys_[i].value_);
            return replaceFile(fileName_, out, nullptr);
        }

        struct stat status {};
        const bool haveStatus = fstat(fileno(file), &status) == 0;
        std::string text;
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, n);
        const bool readError = std::ferror(file) != 0;
        std::fclose(file);
        if (readError || !haveStatus)
            return false;
        // The old text ends at its first zero byte.
        text.resize(std::strlen(text.c_str()));

        std::vector<bool> written(static_cast<std::size_t>(count_), false);
        const std::size_t end = text.size();
        std::size_t i = 0;
        while (i < end) {
            const char c = text[i];
            if (c == ' ' || c == '\n') {
                out += c;
                ++i;
                continue;
            }
            std::size_t lineEnd = text.find('\n', i);
            if (lineEnd == std::string::npos)
                lineEnd = end;
            if (c == '#') {
                // A comment, up to its line feed.
                out.append(text, i, lineEnd - i);
                i = lineEnd;
                continue;
            }
            KeyLine line;
            if (parseKeyLine(text.data() + i, end - i, &line)) {
                const std::size_t rest = i + line.valueStart + line.valueLength;
                // A value longer than a key may hold is not cut here: such a
                // line is kept as it is below, and the key's current value,
                // appended after it, wins when the file is read again.
                const bool overlong = rest < lineEnd && isValueChar(text[rest]);
                if (!overlong) {
                    const std::string name(text, i, line.nameLength);
                    out += name;
                    out += '=';
                    if (Key* key = findKeyLocked(name.c_str())) {
                        out += key->value_;
                        written[static_cast<std::size_t>(key - keys_)] = true;
                    } else {
                        out.append(text, i + line.valueStart, line.valueLength);
                    }
                    // The rest of the line stays as it was; normally it is just
                    // the line feed, which a last line may lack.
                    out.append(text, rest, lineEnd - rest);
                    out += '\n';
                    i = lineEnd < end ? lineEnd + 1 : end;
                    continue;
                }
            }
            // Anything else is copied unchanged through the end of its line.
            const std::size_t next = lineEnd < end ? lineEnd + 1 : end;
            out.append(text, i, next - i);
            i = next;
        }
        // Keys the file did not have go after the old text, on lines of their own.
        bool appended = false;
        for (int k = 0; k < count_; ++k) {
            if (written[static_cast<std::size_t>(k)])
                continue;
            if (!appended && !out.empty() && out.back() != '\n')
                out += '\n';
            appended = true;
            appendKey(out, keys_[k].name_, keys_[k].value_);
        }
        return replaceFile(fileName_, out, &status);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
