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

// Maps other spellings onto the one kNamedKeys holds. The name must be lower case already, and a
// name without an alias comes back as it is, known or not.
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

// Succeeds only if the whole text is one decimal number that fits an int. Empty text, a leading
// blank or '+', and an overflow fail; "12x" fails too, though 12 has been stored by then, so
// *value counts only after true.
bool parseInt(const std::string& text, int* value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

// Splits off the key after the last '+', then reads what stands before it as modifiers. *key is
// reset first and may hold some modifiers when false comes back.
bool parseKey(const std::string& text, KeyStroke* key) {
    *key = KeyStroke{};
    if (text.empty())
        return false;
    // The last part is the key; a '+' at the very end is the plus key itself.
    std::string rest = text;
    std::string last;
    // "ctrl++" ends in the separator and the plus key: last becomes "+" and rest "ctrl". A single
    // '+' at the end, as in "ctrl+", leaves last empty and is refused below as an unknown name.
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
    // A character keeps its case, so "ctrl+R" stores 'R' and does not set shift. A blank is
    // refused here because its key is written "space".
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
    // Lowering keeps the positions, so the index also holds in text: "800X600" gives 3, hence 800
    // and 600. A second x stays in the height part and makes parseInt fail.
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

namespace {

// What follows a verb: as written (for type) and without trailing blanks.
struct Arguments {
    std::string asWritten;
    std::string trimmed;
};

// Reads a verb's arguments into the action; false when they are wrong, with
// why set when the verb's usage text does not say enough.
using ParseArguments = bool (*)(const Arguments& in, ScriptAction* action, std::string* why);

struct Verb {
    const char* name;
    ScriptAction::Kind kind; // the parser may choose another (wait)
    ParseArguments parse;
    const char* usage; // said when the arguments are wrong, after the verb
};

bool parsePosition(const Arguments& in, ScriptAction* action, std::string*) {
    std::istringstream xy(in.trimmed);
    std::string xs, ys, extra;
    xy >> xs >> ys >> extra;
    return parseInt(xs, &action->x) && parseInt(ys, &action->y) && extra.empty() && action->x >= 0 &&
           action->y >= 0;
}

bool parseKeyArgument(const Arguments& in, ScriptAction* action, std::string* why) {
    if (parseKey(in.trimmed, &action->key))
        return true;
    *why = "unknown key \"" + in.trimmed + "\"";
    return false;
}

bool parseWheel(const Arguments& in, ScriptAction* action, std::string*) {
    std::istringstream words(in.trimmed);
    std::string xs, ys, ns, mods, extra;
    words >> xs >> ys >> ns >> mods >> extra;
    bool ok = parseInt(xs, &action->x) && parseInt(ys, &action->y) && action->x >= 0 && action->y >= 0 &&
              parseInt(ns, &action->notches) && action->notches != 0 && action->notches >= -100 &&
              action->notches <= 100 && extra.empty();
    // The modifiers are read as a key with them: "ctrl" as "ctrl+a".
    if (ok && !mods.empty()) {
        KeyStroke held;
        ok = parseKey(lower(mods) + "+a", &held) && held.character == 'a';
        action->key = held;
        action->key.character = 0;
    }
    return ok;
}

bool parseDrag(const Arguments& in, ScriptAction* action, std::string*) {
    std::istringstream words(in.trimmed);
    std::string a, b, c, d, extra;
    words >> a >> b >> c >> d >> extra;
    return parseInt(a, &action->x) && parseInt(b, &action->y) && parseInt(c, &action->toX) &&
           parseInt(d, &action->toY) && extra.empty() && action->x >= 0 && action->y >= 0 &&
           action->toX >= 0 && action->toY >= 0;
}

bool parseText(const Arguments& in, ScriptAction* action, std::string*) {
    action->text = in.asWritten;
    return !action->text.empty();
}

bool parseWait(const Arguments& in, ScriptAction* action, std::string*) {
    if (lower(in.trimmed) == "idle") {
        action->kind = ScriptAction::WaitIdle;
        return true;
    }
    action->kind = ScriptAction::WaitMs;
    return parseInt(in.trimmed, &action->milliseconds) && action->milliseconds >= 0 &&
           action->milliseconds <= 600000;
}

bool parseResize(const Arguments& in, ScriptAction* action, std::string*) {
    return parseSize(in.trimmed, &action->width, &action->height);
}

bool parseFile(const Arguments& in, ScriptAction* action, std::string*) {
    action->file = in.trimmed;
    return !action->file.empty();
}

bool parseFeed(const Arguments& in, ScriptAction* action, std::string*) {
    if (lower(in.trimmed) == "all") {
        action->bytes = UINT64_MAX;
        return true;
    }
    int n = 0;
    if (!parseInt(in.trimmed, &n) || n < 0)
        return false;
    action->bytes = static_cast<uint64_t>(n);
    return true;
}

bool parseRestream(const Arguments& in, ScriptAction* action, std::string*) {
    const auto gap = in.trimmed.find_first_of(" \t");
    const std::string number = in.trimmed.substr(0, gap);
    if (gap != std::string::npos) {
        const auto from = in.trimmed.find_first_not_of(" \t", gap);
        if (from != std::string::npos)
            action->file = in.trimmed.substr(from);
    }
    return parseInt(number, &action->instance) && action->instance >= 0 && !action->file.empty();
}

bool parseNothing(const Arguments& in, ScriptAction*, std::string*) {
    return in.trimmed.empty();
}

const Verb kVerbs[] = {
    {"key", ScriptAction::Key, parseKeyArgument, "needs a key"},
    {"click", ScriptAction::Click, parsePosition, "needs two positions X Y"},
    {"rightclick", ScriptAction::RightClick, parsePosition, "needs two positions X Y"},
    {"wheel", ScriptAction::Wheel, parseWheel,
     "needs X Y NOTCHES (1 to 100, negative for the other way) and may name the keys held: ctrl, shift, alt, "
     "ctrl+shift"},
    {"hwheel", ScriptAction::HWheel, parseWheel,
     "needs X Y NOTCHES (1 to 100, negative for the other way) and may name the keys held: ctrl, shift, alt, "
     "ctrl+shift"},
    {"drag", ScriptAction::Drag, parseDrag, "needs two positions X Y X2 Y2"},
    {"type", ScriptAction::Type, parseText, "needs a text"},
    {"wait", ScriptAction::WaitMs, parseWait, "needs \"idle\" or milliseconds"},
    {"resize", ScriptAction::Resize, parseResize, "needs a size WxH"},
    {"screenshot", ScriptAction::Screenshot, parseFile, "needs a file name"},
    {"print", ScriptAction::Print, parseFile, "needs a file name"},
    {"windows", ScriptAction::Windows, parseFile, "needs a file name"},
    {"feed", ScriptAction::Feed, parseFeed, "needs a byte count or \"all\""},
    {"restream", ScriptAction::Restream, parseRestream, "needs an instance number and a file name"},
    {"close", ScriptAction::Close, parseNothing, "takes nothing"},
    {"quit", ScriptAction::Quit, parseNothing, "takes nothing"},
};

} // namespace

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
        const std::string verb = lower(line.substr(0, space));
        Arguments arguments;
        if (space != std::string::npos) {
            auto from = line.find_first_not_of(" \t", space);
            if (from != std::string::npos)
                arguments.asWritten = line.substr(from);
        }
        arguments.trimmed = arguments.asWritten;
        while (!arguments.trimmed.empty() &&
               (arguments.trimmed.back() == ' ' || arguments.trimmed.back() == '\t'))
            arguments.trimmed.pop_back();
        const Verb* found = nullptr;
        for (const Verb& row : kVerbs)
            if (verb == row.name)
                found = &row;
        if (!found)
            return fail("unknown action \"" + verb + "\"");
        ScriptAction action{};
        action.kind = found->kind;
        action.line = number;
        std::string why;
        if (!found->parse(arguments, &action, &why))
            return fail(why.empty() ? verb + " " + found->usage : why);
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
