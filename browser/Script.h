// Scripts that drive kezhost: one action per line, as a person would act on
// the window. Blank lines and lines starting with '#' are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A key as a person types it: an optional set of modifiers and either one
// character ("+", "r") or a named key ("pagedown", "f1").
struct KeyStroke {
    bool ctrl = false, shift = false, alt = false;
    char character = 0; // set for a character key
    std::string named;  // set for a named key, lower case
};

// Parses "ctrl+r", "+", "shift+pagedown", "ctrl++"; false for an unknown
// key name or modifier.
bool parseKey(const std::string& text, KeyStroke* key);

struct ScriptAction {
    enum Kind {
        Key,        // key SPEC
        Click,      // click X Y
        RightClick, // rightclick X Y
        Type,       // type TEXT
        WaitIdle,   // wait idle
        WaitMs,     // wait MS
        Resize,     // resize WxH
        Screenshot, // screenshot FILE
        Print,      // print FILE
        Feed,       // feed BYTES | feed all: deliver stream data held back by --hold
        Windows,    // windows FILE: list every window with its class, id, text and place
        Restream,   // restream N FILE: a second stream with another file to instance N
        Close,      // close: as a person closing the window
        Quit,       // quit
        Wheel,      // wheel X Y N [ctrl|shift|alt+...]: N notches up (negative: down)
        HWheel,     // hwheel X Y N [MODS]: N notches right (negative: left)
        Drag,       // drag X Y X2 Y2: button 1 held from (X, Y) to (X2, Y2)
    } kind;
    KeyStroke key;             // Key: the key; Wheel, HWheel: the modifiers held
    int x = 0, y = 0;          // Click, RightClick, Wheel, HWheel, Drag: the pointer's place
    int toX = 0, toY = 0;      // Drag: where the button is let go
    int notches = 0;           // Wheel, HWheel
    int width = 0, height = 0; // Resize
    int milliseconds = 0;      // WaitMs
    int instance = 0;          // Restream: the instance's number
    std::string text;          // Type: what is typed
    std::string file;          // Screenshot, Print, Windows, Restream
    uint64_t bytes = 0;        // Feed; UINT64_MAX for all
    int line = 0;              // line number in the script
};

// Parses a whole script; false with "line N: what is wrong" at the first bad
// line.
bool parseScript(const std::string& text, std::vector<ScriptAction>* actions, std::string* error);
bool parseScriptFile(const std::string& path, std::vector<ScriptAction>* actions, std::string* error);

// "WxH" with both between 1 and 16384.
bool parseSize(const std::string& text, int* width, int* height);
