#include "config/PreferencesText.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "config/Preferences.h"

namespace preferences_text {

namespace {

void appendKey(std::string& out, const char* name, const char* value) {
    out += name;
    out += '=';
    out += value;
    out += '\n';
}

// Index of the first key of that name, or count.
std::size_t findKey(const KeyValue* keys, std::size_t count, const std::string& name) {
    for (std::size_t k = 0; k < count; ++k)
        if (name == keys[k].name)
            return k;
    return count;
}

} // namespace

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isValueChar(char c) {
    return isNameChar(c) || (c >= '0' && c <= '9');
}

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
    // The value of a key that takes a colour may start with '#', as
    // "#rrggbb" does; for any other key such a line is not a key line.
    if (i < length && text[i] == '#' && keyTakesColour(std::string_view(text, line->nameLength)))
        ++i;
    while (i < length && i - line->valueStart < kMaxText && isValueChar(text[i]))
        ++i;
    line->valueLength = i - line->valueStart;
    return line->valueLength > 0 && !(line->valueLength == 1 && text[line->valueStart] == '#');
}

std::string keysText(const KeyValue* keys, std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k)
        appendKey(out, keys[k].name, keys[k].value);
    return out;
}

std::string mergeKeys(const std::string& oldText, const KeyValue* keys, std::size_t count) {
    const std::string text(oldText.c_str());
    std::string out;
    std::vector<bool> written(count, false);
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
                const std::size_t k = findKey(keys, count, name);
                if (k < count) {
                    out += keys[k].value;
                    written[k] = true;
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
    // Keys the text did not have go after it, on lines of their own.
    bool appended = false;
    for (std::size_t k = 0; k < count; ++k) {
        if (written[k])
            continue;
        if (!appended && !out.empty() && out.back() != '\n')
            out += '\n';
        appended = true;
        appendKey(out, keys[k].name, keys[k].value);
    }
    return out;
}

} // namespace preferences_text
