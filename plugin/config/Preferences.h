// The plug-in's settings as typed fields, and the one table of their keys in
// the preferences file: each key's name, its parsing, and its text when the
// plug-in writes it. ConfigHandler keeps the keys as text; everything else
// reads and writes them through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "render/ResampleFilters.h"

class ConfigHandler;

// How a full page starts ("fit"); the values are the viewer's fit modes of
// the same meaning.
enum class StartFit : int32_t { Actual = 0, Window = 1, Width = 2 };

// What shows through transparency ("background"): a checkerboard of light
// greys, or one colour.
struct BackgroundChoice {
    bool checker = false;
    uint8_t red = 255, green = 255, blue = 255;

    bool operator==(const BackgroundChoice&) const = default;
};

// Each field's initial value is what the plug-in does when the file lacks the
// key or holds a value that key does not take.
struct Preferences {
    // "scaler": a configuration name of scalerNames; simple stepping.
    ScalerId scaler = 0;
    // "progressive_render_pages": read as C's "%i" reads an int (decimal,
    // 0 for octal, 0x for hexadecimal; what follows the number is ignored);
    // a number beyond an int is not taken. No pages rendered ahead. A
    // negative count reaches the document, which refuses it.
    int backgroundRenderPages = 0;
    // "fit": "actual", "window" or "width".
    StartFit fit = StartFit::Actual;
    // "center": "yes", "true" or "1" draws a small page in the middle of a
    // full-page window; anything else at its top left.
    bool center = false;
    // "background": "checker", "white", "black" or "#rrggbb" (hexadecimal
    // digits in either case). None: the viewer's default for its style.
    std::optional<BackgroundChoice> background;
    // "memory_limit": a decimal count of megabytes from 1 up, kept in bytes.
    // None: the page budget's default.
    std::optional<int64_t> memoryLimit;

    bool operator==(const Preferences&) const = default;
};

// The settings the file's keys hold. Takes the handler's lock.
Preferences readPreferences(ConfigHandler& file);

// What storePreferences did.
struct PreferencesUpdate {
    bool changed = false; // at least one key was set (or failed to be set)
    bool failed = false;  // a key could not be set for want of memory
};

// Sets the keys the plug-in writes ("scaler", "progressive_render_pages",
// "fit" and "center", in this order) to the text of chosen where it differs
// from the text the file holds or, for a key the file lacks, from the text
// of the default; a scaler id without a name is not written. After a key
// that could not be set the others are not tried. Does not save.
PreferencesUpdate storePreferences(ConfigHandler& file, const Preferences& chosen);

// Whether the key's values may start with '#': only the keys that take
// colours. For every other key a value starting with '#' is no value, so
// that such a line cannot replace an earlier one of the same name.
bool keyTakesColour(std::string_view name);
