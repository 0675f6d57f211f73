// The text form of the preferences file: key lines, and the merge of a set of
// keys into an old text that keeps everything else of it.
#pragma once

#include <cstddef>
#include <string>

namespace preferences_text {

// The longest name and value a key line may have in the file.
constexpr std::size_t kMaxText = 100;

bool isNameChar(char c);
bool isValueChar(char c);

// A key line at the start of a text: a name of 1 to 100 characters from A-Z,
// a-z and '_', a run of '=', and a value of 1 to 100 characters from A-Z, a-z,
// 0-9 and '_' (for a key that takes a colour the first may be '#', see
// keyTakesColour); the value ends at its 100th character or at the first
// other one. Never looks beyond length.
struct KeyLine {
    std::size_t nameLength = 0;
    std::size_t valueStart = 0; // characters of the name and the '=' run
    std::size_t valueLength = 0;
};
bool parseKeyLine(const char* text, std::size_t length, KeyLine* line);

struct KeyValue {
    const char* name;
    const char* value;
};

// The new text of a file that held oldText, with the values of keys: every
// key line of a known name gets the key's value (its '=' run written as one
// '='), comments, blank lines, indentation, unknown keys and anything else
// stay as they are, and keys the text lacks are appended on lines of their
// own. The old text ends at its first zero byte. Throws std::bad_alloc.
std::string mergeKeys(const std::string& oldText, const KeyValue* keys, std::size_t count);

// The text of a new file: one line per key.
std::string keysText(const KeyValue* keys, std::size_t count);

} // namespace preferences_text
