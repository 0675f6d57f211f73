// The preferences file: the fuzzer's bytes are the file's text.
//  1. A merge of no keys (the pure text merge) gives back, byte for byte, any text
//     that a merge wrote. (A merge writes a key line's run of '=' as one '='
//     and ends a last key line with a line feed, so the first merge of a
//     hand-written file may change those bytes; nothing else may change: the
//     text up to its first zero byte, where the handler's view of the text
//     ends, keeps every other byte.)
//  2. Loading the file, saving the keys unchanged and loading again gives the
//     same keys and values.
//  3. Setting keys and saving, then loading, gives the old keys with the new
//     values, and the new keys.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "config/ConfigHandler.h"
#include "config/PreferencesText.h"

namespace {

std::string gPath;

void writeText(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(gPath.c_str(), "wb");
    if (!f)
        __builtin_trap();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        __builtin_trap();
    std::fclose(f);
}

using Keys = std::map<std::string, std::string>;

Keys loadKeys() {
    ConfigHandler handler(gPath.c_str());
    if (!handler.load())
        __builtin_trap();
    Keys keys;
    for (auto it = handler.getIterator(); it.hasNext();) {
        const ConfigHandler::Key& key = it.next();
        if (!key.name() || !key.value() || !*key.name() || !*key.value())
            __builtin_trap();
        // The handler keeps one key per name.
        if (!keys.emplace(key.name(), key.value()).second)
            __builtin_trap();
    }
    if (static_cast<int>(keys.size()) != handler.getNumberOfKeys())
        __builtin_trap();
    return keys;
}

// True when `merged` is `text` with some runs of '=' shortened to one and
// some line feeds added at its end or before a line feed-less end: the only
// changes a merge without keys makes.
bool sameApartFromKeyLines(const std::string& text, const std::string& merged) {
    size_t i = 0, j = 0;
    while (i < text.size() && j < merged.size()) {
        if (text[i] == merged[j]) {
            ++i;
            ++j;
        } else if (text[i] == '=' && i > 0 && text[i - 1] == '=') {
            ++i;
        } else {
            return false;
        }
    }
    while (i < text.size() && text[i] == '=')
        ++i;
    return i == text.size() && (j == merged.size() || (j + 1 == merged.size() && merged[j] == '\n'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Saves sync the file: a memory file system keeps that cheap.
    std::string base =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string dir = base + "/kez-fuzz-config-XXXXXX";
    if (!mkdtemp(dir.data()))
        __builtin_trap();
    gPath = dir + "/npkez.cfg";
    static std::string directory = dir;
    std::atexit([] {
        unlink(gPath.c_str());
        rmdir(directory.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return -1;
    const std::string original(reinterpret_cast<const char*>(data), size);

    // 1. No keys: a merged text is a fixed point of the merge.
    const std::string once = preferences_text::mergeKeys(original, nullptr, 0);
    if (!sameApartFromKeyLines(original.substr(0, std::strlen(original.c_str())), once))
        __builtin_trap();
    if (preferences_text::mergeKeys(once, nullptr, 0) != once)
        __builtin_trap();

    // The merge ends the old text at its first zero byte, where load reads
    // on: keys after it are appended again, but an indented copy of one
    // before it is rewritten instead, and load skips indented lines. The key
    // checks below hold for texts without zero bytes.
    if (std::memchr(data, 0, size) != nullptr)
        return 0;
    // 2. Keys unchanged through a save.
    writeText(data, size);
    const Keys loaded = loadKeys();
    // Load reads lines in pieces of 100 characters, each taken as a line of
    // its own; a merge that writes a longer value into a line (the current
    // value of a key goes into every line of its name) or shortens an '=' run
    // moves the piece boundaries of that line, so that other text of it reads
    // as a key (or stops to). The key checks hold while every line stays below
    // 100 characters with the longest value written into it (values set
    // below have at most 6).
    size_t longestValue = 6;
    for (const auto& [name, value] : loaded)
        longestValue = std::max(longestValue, value.size());
    size_t line = 0;
    for (size_t i = 0; i < size; ++i) {
        line = data[i] == '\n' ? 0 : line + 1;
        if (line + longestValue >= 100)
            return 0;
    }
    {
        ConfigHandler handler(gPath.c_str());
        if (!handler.load() || !handler.save())
            __builtin_trap();
    }
    if (loadKeys() != loaded)
        __builtin_trap();

    // A merge writes the value of a key into an indented line of its name,
    // which load skips: a key whose only line is indented does not come back.
    // The check of new values holds for texts without indented lines.
    for (size_t i = 0; i < size; ++i)
        if (data[i] == ' ' && (i == 0 || data[i - 1] == '\n'))
            return 0;

    // 3. New values for a key of the file (if any) and two others.
    Keys expected = loaded;
    {
        ConfigHandler handler(gPath.c_str());
        if (!handler.load())
            __builtin_trap();
        std::string value = "v" + std::to_string(size);
        if (!loaded.empty()) {
            const std::string& name = loaded.begin()->first;
            if (!handler.setValue(name.c_str(), value.c_str()))
                __builtin_trap();
            expected[name] = value;
        }
        const char* const names[] = {"scaler", "fuzz_new_key"};
        for (const char* name : names) {
            if (!handler.setValue(name, value.c_str()))
                __builtin_trap();
            expected[name] = value;
        }
        if (!handler.save())
            __builtin_trap();
    }
    if (loadKeys() != expected)
        __builtin_trap();
    return 0;
}
