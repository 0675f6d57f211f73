#include "Script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* const kNamedKeys[] = {"up",    "down",  "left", "right", "pageup",    "pagedown", "home",
                                  "end",   "enter", "esc",  "tab",   "backspace", "delete",   "insert",
                                  "space", "f1",    "f2",   "f3",    "f4",        "f5",       "f6",
                                  "f7",    "f8",    "f9",   "f10",   "f11",       "f12"};

std::string canonicalName(const std::string& name) {
    if (name == "return")
        return "enter";
    if (name == "escape")
        return "esc";
    if (name == "pgup")
        return "pageup";
    if (name == "pgdn")
        return "pagedown";
    if (name == "del")
        return "delete";
    return name;
}

bool parseInt(const std::string& text, int* value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

bool parseKey(const std::string& text, KeyStroke* key) {
    *key = KeyStroke{};
    if (text.empty())
        return false;
    // The last part is the key; a '+' at the very end is the plus key itself.
    std::string rest = text;
    std::string last;
    if (rest.size() >= 2 && rest.back() == '+' && rest[rest.size() - 2] == '+') {
        last = "+";
        rest.resize(rest.size() - 2);
    } else if (rest == "+") {
        last = "+";
        rest.clear();
    } else {
        auto plus = rest.rfind('+');
        last = plus == std::string::npos ? rest : rest.substr(plus + 1);
        rest = plus == std::string::npos ? "" : rest.substr(0, plus);
    }
    std::istringstream modifiers(rest);
    std::string modifier;
    while (std::getline(modifiers, modifier, '+')) {
        modifier = lower(modifier);
        if (modifier == "ctrl" || modifier == "control")
            key->ctrl = true;
        else if (modifier == "shift")
            key->shift = true;
        else if (modifier == "alt")
            key->alt = true;
        else
            return false;
    }
    if (last.size() == 1 && std::isprint(static_cast<unsigned char>(last[0])) && last[0] != ' ') {
        key->character = last[0];
        return true;
    }
    std::string name = canonicalName(lower(last));
    if (std::find(std::begin(kNamedKeys), std::end(kNamedKeys), name) == std::end(kNamedKeys))
        return false;
    key->named = name;
    return true;
}

bool parseSize(const std::string& text, int* width, int* height) {
    auto x = lower(text).find('x');
    if (x == std::string::npos)
        return false;
    int w = 0, h = 0;
    if (!parseInt(text.substr(0, x), &w) || !parseInt(text.substr(x + 1), &h))
        return false;
    if (w < 1 || h < 1 || w > 16384 || h > 16384)
        return false;
    *width = w;
    *height = h;
    return true;
}

bool parseScript(const std::string& text, std::vector<ScriptAction>* actions, std::string* error) {
    actions->clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line = line.substr(start);
        auto space = line.find_first_of(" \t");
        std::string verb = lower(line.substr(0, space));
        std::string argument;
        if (space != std::string::npos) {
            auto from = line.find_first_not_of(" \t", space);
            if (from != std::string::npos)
                argument = line.substr(from);
        }
        std::string trimmed = argument;
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
            trimmed.pop_back();
        ScriptAction action{};
        action.line = number;
        if (verb == "key") {
            action.kind = ScriptAction::Key;
            if (!parseKey(trimmed, &action.key))
                return fail("unknown key \"" + trimmed + "\"");
        } else if (verb == "click" || verb == "rightclick") {
            action.kind = verb == "click" ? ScriptAction::Click : ScriptAction::RightClick;
            std::istringstream xy(trimmed);
            std::string xs, ys, extra;
            xy >> xs >> ys >> extra;
            if (!parseInt(xs, &action.x) || !parseInt(ys, &action.y) || !extra.empty() || action.x < 0 ||
                action.y < 0)
                return fail(verb + " needs two positions X Y");
        } else if (verb == "wheel" || verb == "hwheel") {
            action.kind = verb == "wheel" ? ScriptAction::Wheel : ScriptAction::HWheel;
            std::istringstream in(trimmed);
            std::string xs, ys, ns, mods, extra;
            in >> xs >> ys >> ns >> mods >> extra;
            bool ok = parseInt(xs, &action.x) && parseInt(ys, &action.y) && action.x >= 0 && action.y >= 0 &&
                      parseInt(ns, &action.x2) && action.x2 != 0 && action.x2 >= -100 && action.x2 <= 100 &&
                      extra.empty();
            // The modifiers are read as a key with them: "ctrl" as "ctrl+a".
            if (ok && !mods.empty()) {
                KeyStroke held;
                ok = parseKey(lower(mods) + "+a", &held) && held.character == 'a';
                action.key = held;
                action.key.character = 0;
            }
            if (!ok)
                return fail(verb + " needs X Y NOTCHES (1 to 100, negative for the other way) and may name "
                                   "the keys held: ctrl, shift, alt, ctrl+shift");
        } else if (verb == "drag") {
            action.kind = ScriptAction::Drag;
            std::istringstream in(trimmed);
            std::string a, b, c, d, extra;
            in >> a >> b >> c >> d >> extra;
            if (!parseInt(a, &action.x) || !parseInt(b, &action.y) || !parseInt(c, &action.x2) ||
                !parseInt(d, &action.y2) || !extra.empty() || action.x < 0 || action.y < 0 || action.x2 < 0 ||
                action.y2 < 0)
                return fail("drag needs two positions X Y X2 Y2");
        } else if (verb == "type") {
            action.kind = ScriptAction::Type;
            action.text = argument;
            if (action.text.empty())
                return fail("type needs a text");
        } else if (verb == "wait") {
            if (lower(trimmed) == "idle") {
                action.kind = ScriptAction::WaitIdle;
            } else {
                action.kind = ScriptAction::WaitMs;
                if (!parseInt(trimmed, &action.x) || action.x < 0 || action.x > 600000)
                    return fail("wait needs \"idle\" or milliseconds");
            }
        } else if (verb == "resize") {
            action.kind = ScriptAction::Resize;
            if (!parseSize(trimmed, &action.x, &action.y))
                return fail("resize needs a size WxH");
        } else if (verb == "screenshot" || verb == "print" || verb == "windows") {
            action.kind = verb == "print"     ? ScriptAction::Print
                          : verb == "windows" ? ScriptAction::Windows
                                              : ScriptAction::Screenshot;
            action.text = trimmed;
            if (action.text.empty())
                return fail(verb + " needs a file name");
        } else if (verb == "feed") {
            action.kind = ScriptAction::Feed;
            if (lower(trimmed) == "all") {
                action.bytes = UINT64_MAX;
            } else {
                int n = 0;
                if (!parseInt(trimmed, &n) || n < 0)
                    return fail("feed needs a byte count or \"all\"");
                action.bytes = static_cast<uint64_t>(n);
            }
        } else if (verb == "restream") {
            action.kind = ScriptAction::Restream;
            auto gap = trimmed.find_first_of(" \t");
            std::string number = trimmed.substr(0, gap);
            if (gap != std::string::npos) {
                auto from = trimmed.find_first_not_of(" \t", gap);
                if (from != std::string::npos)
                    action.text = trimmed.substr(from);
            }
            if (!parseInt(number, &action.x) || action.x < 0 || action.text.empty())
                return fail("restream needs an instance number and a file name");
        } else if (verb == "quit" || verb == "close") {
            action.kind = verb == "quit" ? ScriptAction::Quit : ScriptAction::Close;
            if (!trimmed.empty())
                return fail(verb + " takes nothing");
        } else {
            return fail("unknown action \"" + verb + "\"");
        }
        actions->push_back(std::move(action));
    }
    return true;
}

bool parseScriptFile(const std::string& path, std::vector<ScriptAction>* actions, std::string* error) {
    // Read as a stream, not measured first: a script may come through a pipe
    // (`--script <(...)`), which has no size.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the script " + path;
        return false;
    }
    constexpr std::size_t kMaxScript = 1u << 20;
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxScript) {
            *error = "the script " + path + " is larger than 1 MB";
            return false;
        }
    }
    if (in.bad()) {
        *error = "cannot read the script " + path;
        return false;
    }
    return parseScript(text, actions, error);
}
