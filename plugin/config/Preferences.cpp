#include "config/Preferences.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ConfigHandler.h"
#include "thread/MutexGuard.h"

namespace {

constexpr int64_t kMegabyte = 1024 * 1024;

// The names of "fit" in the order of StartFit.
constexpr const char* kFitNames[] = {"actual", "window", "width"};

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each parser reads a value of its key into its field and returns false,
// leaving the field as it was, for a value the key does not take.

bool parseScaler(const char* text, Preferences* into) {
    for (const ScalerName& row : scalerNames)
        if (std::strcmp(row.configName, text) == 0) {
            into->scaler = row.id;
            return true;
        }
    return false;
}

bool parseBackgroundPages(const char* text, Preferences* into) {
    // As "%i" reads it; the characters after the number do not matter.
    errno = 0;
    char* end = nullptr;
    const long count = std::strtol(text, &end, 0);
    if (end == text || errno == ERANGE || count < INT_MIN || count > INT_MAX)
        return false;
    into->backgroundRenderPages = static_cast<int>(count);
    return true;
}

bool parseFit(const char* text, Preferences* into) {
    for (int fit = 0; fit < 3; ++fit)
        if (std::strcmp(text, kFitNames[fit]) == 0) {
            into->fit = static_cast<StartFit>(fit);
            return true;
        }
    return false;
}

bool parseCenter(const char* text, Preferences* into) {
    into->center =
        std::strcmp(text, "yes") == 0 || std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0;
    return true;
}

bool parseBackground(const char* text, Preferences* into) {
    if (std::strcmp(text, "checker") == 0) {
        into->background = BackgroundChoice{true, 255, 255, 255};
        return true;
    }
    if (std::strcmp(text, "white") == 0) {
        into->background = BackgroundChoice{};
        return true;
    }
    if (std::strcmp(text, "black") == 0) {
        into->background = BackgroundChoice{false, 0, 0, 0};
        return true;
    }
    if (text[0] != '#' || std::strlen(text) != 7)
        return false;
    int digits[6];
    for (int i = 0; i < 6; ++i)
        if ((digits[i] = hexDigit(text[1 + i])) < 0)
            return false;
    into->background = BackgroundChoice{false, static_cast<uint8_t>(digits[0] * 16 + digits[1]),
                                        static_cast<uint8_t>(digits[2] * 16 + digits[3]),
                                        static_cast<uint8_t>(digits[4] * 16 + digits[5])};
    return true;
}

bool parseMemoryLimit(const char* text, Preferences* into) {
    // Digits only: no sign, no space, no unit.
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const long long megabytes = std::strtoll(text, &end, 10);
    // Beyond 2^43 MB the count of bytes would not fit.
    if (errno != 0 || *end != '\0' || megabytes < 1 || megabytes > INT64_MAX / kMegabyte)
        return false;
    into->memoryLimit = static_cast<int64_t>(megabytes) * kMegabyte;
    return true;
}

// The text the plug-in writes for a key, or null for a value it does not
// write. A number is formatted into the buffer.
using TextBuffer = char[16];

const char* scalerText(const Preferences& p, TextBuffer&) {
    for (const ScalerName& row : scalerNames)
        if (row.id == p.scaler)
            return row.configName;
    return nullptr;
}

const char* backgroundPagesText(const Preferences& p, TextBuffer& buffer) {
    std::snprintf(buffer, sizeof buffer, "%i", p.backgroundRenderPages);
    return buffer;
}

const char* fitText(const Preferences& p, TextBuffer&) {
    const int fit = static_cast<int>(p.fit);
    return fit >= 0 && fit < 3 ? kFitNames[fit] : nullptr;
}

const char* centerText(const Preferences& p, TextBuffer&) {
    return p.center ? "yes" : "no";
}

struct PreferenceKey {
    const char* name;
    bool (*parse)(const char* text, Preferences* into);
    // Null for a key the plug-in only reads.
    const char* (*text)(const Preferences&, TextBuffer& buffer);
    bool takesColour; // values may start with '#'
};

// The keys, in the order in which the preferences dialog writes them.
constexpr PreferenceKey kKeys[] = {
    {"scaler", parseScaler, scalerText, false},
    {"progressive_render_pages", parseBackgroundPages, backgroundPagesText, false},
    {"fit", parseFit, fitText, false},
    {"center", parseCenter, centerText, false},
    {"background", parseBackground, nullptr, true},
    {"memory_limit", parseMemoryLimit, nullptr, false},
};

} // namespace

Preferences readPreferences(ConfigHandler& file) {
    Preferences preferences;
    MutexGuard guard(file.lock());
    for (const PreferenceKey& key : kKeys)
        if (const char* value = file.getValue(key.name))
            (void)key.parse(value, &preferences);
    return preferences;
}

PreferencesUpdate storePreferences(ConfigHandler& file, const Preferences& chosen) {
    static const Preferences kDefaults;
    PreferencesUpdate update;
    MutexGuard guard(file.lock());
    for (const PreferenceKey& key : kKeys) {
        if (!key.text)
            continue;
        TextBuffer buffer;
        const char* value = key.text(chosen, buffer);
        if (!value)
            continue;
        TextBuffer defaultBuffer;
        const char* held = file.getValue(key.name);
        const char* compared = held ? held : key.text(kDefaults, defaultBuffer);
        if (compared && std::strcmp(compared, value) == 0)
            continue;
        update.changed = true;
        update.failed = update.failed || !file.setValue(key.name, value);
    }
    return update;
}

bool keyTakesColour(std::string_view name) {
    for (const PreferenceKey& key : kKeys)
        if (key.takesColour && name == key.name)
            return true;
    return false;
}
