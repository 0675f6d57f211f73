// The viewer's command rows against what is made from them: the menus'
// mnemonics, the accelerators, the refusal in an embedded view and the keys
// the help files name.
#include <gtest/gtest.h>
#include <os2.h>
#include <os2/pmwin.h>
#include <os2/restypes.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resources/ViewerCommands.h"
#include "resources/ViewerResourceIds.h"

namespace {

// Holds the command table against the resources built into this program and against the help files
// on disk. Module 0 stands for the running program itself, so menus, strings and accelerators are
// read without loading a library. The menu test walks each template recursively and groups its
// items by mnemonic; the other tests take the table's rows as the reference and look for each id,
// key and key name elsewhere.
constexpr HMODULE kModule = 0;

// The letter after the first single '~' before the key's name, in lower case
// as the menus compare it; 0 when there is none.
char mnemonic(const char* text) {
    // A tab ends the search because the key's name follows it. The test of p[1] keeps a '~' at the
    // very end from counting, and the cast is needed since tolower is undefined for negative char
    // values.
    for (const char* p = text; p[0] && p[1] && p[0] != '\t'; ++p)
        if (p[0] == '~' && p[1] != '~')
            return static_cast<char>(std::tolower(static_cast<unsigned char>(p[1])));
    return 0;
}

std::string loadString(USHORT id) {
    char text[128] = {};
    // The zeroed buffer makes a load that stores nothing come back as an empty string, which the
    // menu test asserts against.
    WinLoadString(0, kModule, id, sizeof text, text);
    return text;
}

// Letters used by more than one item, per menu level: "menu/letter: texts".
void findClashes(const MENUTEMPLATE* menu, const std::string& name, const std::string& playText,
                 std::vector<std::string>& clashes) {
    std::map<char, std::vector<std::string>> byLetter;
    for (ULONG i = 0; i < menu->cItems; ++i) {
        const MENUTEMPLATEITEM& item = menu->aItems[i];
        if (item.afStyle & MIS_SEPARATOR)
            continue;
        // The template has one text for the play item, while the viewer shows one of two, so the
        // caller passes in the one to check.
        const std::string text = item.id == CMD_PLAY ? playText : item.pszText;
        if (char letter = mnemonic(text.c_str()))
            byLetter[letter].push_back(text.substr(0, text.find('\t')));
        // A submenu is a level of its own: its letters may repeat those of its parent, and its
        // clashes are reported under the parent's name plus the item's id.
        if (item.pSubmenu)
            findClashes(item.pSubmenu, name + "/" + std::to_string(item.id), playText, clashes);
    }
    for (const auto& [letter, texts] : byLetter) {
        if (texts.size() < 2)
            continue;
        // The line has to match the known clashes character for character. Texts stand in menu
        // order and without their key names, as in "710/v: Flip ~vertical Pre~vious page", so
        // moving an item also changes the line.
        std::string line = name + "/" + letter + ":";
        for (const std::string& text : texts)
            line += " " + text;
        clashes.push_back(line);
    }
}

} // namespace

TEST(ViewerCommandTable, MnemonicsAreUniqueWithinEachMenu) {
    // Clashes the menus have always had, kept so that no letter moves under
    // someone's fingers; a new clash fails.
    const std::set<std::string> known = {
        "710/v: Flip ~vertical Pre~vious page",
        "711/a: ~Actual size ~About...",
        "1010/v: ~Vertikal spiegeln ~Vorhergehende Seite",
        "1011/b: Seiten~breite ~Bildinformation...",
        "1011/s: ~Seite Ganze ~Seite",
    };
    for (ULONG id : {700u, 710u, 711u, 1000u, 1010u, 1011u}) {
        void* data = nullptr;
        ASSERT_EQ(DosGetResource(kModule, RT_MENU, id, &data), NO_ERROR) << id;
        const USHORT offset = id >= 1000 ? viewer_ids::kGermanOffset : 0;
        // The play item shows either of its two texts.
        for (USHORT text : {viewer_ids::STR_PLAY, viewer_ids::STR_PAUSE}) {
            const std::string playText = loadString(text + offset);
            ASSERT_FALSE(playText.empty());
            std::vector<std::string> clashes;
            findClashes(static_cast<const MENUTEMPLATE*>(data), std::to_string(id), playText, clashes);
            for (const std::string& clash : clashes)
                EXPECT_TRUE(known.count(clash)) << "mnemonic clash " << clash;
        }
    }
}

TEST(ViewerCommandTable, EveryRowIsInAMenuAndHasAUniqueId) {
    std::set<USHORT> ids;
    for (const viewer_commands::Command& command : viewer_commands::kCommands) {
        EXPECT_TRUE(ids.insert(command.id).second) << command.id;
        EXPECT_TRUE(command.barMenu != 0 || command.popups != 0) << command.id;
        EXPECT_NE(command.english, nullptr);
        EXPECT_NE(command.german, nullptr);
        // Comparing addresses shows that find returns the table's own row; with a duplicate id it
        // would return the same row for both.
        EXPECT_EQ(viewer_commands::find(command.id), &command);
    }
    EXPECT_EQ(viewer_commands::find(1), nullptr);
}

TEST(ViewerCommandTable, AcceleratorTableHoldsEveryRowsKeys) {
    void* data = nullptr;
    ULONG size = 0;
    ASSERT_EQ(DosQueryResourceSize(kModule, RT_ACCELTABLE, 700, &size), NO_ERROR);
    ASSERT_EQ(DosGetResource(kModule, RT_ACCELTABLE, 700, &data), NO_ERROR);
    const auto* table = static_cast<const ACCEL*>(data);
    const std::size_t entries = size / sizeof(ACCEL);
    std::size_t keys = 0;
    for (const viewer_commands::Command& command : viewer_commands::kCommands)
        for (const viewer_commands::Key& key : command.keys) {
            // An entry without flags is an unused slot of the row's key array.
            if (!key.flags)
                continue;
            ++keys;
            bool found = false;
            for (std::size_t i = 0; i < entries; ++i)
                found = found ||
                        (table[i].fs == key.flags && table[i].key == key.key && table[i].cmd == command.id);
            EXPECT_TRUE(found) << command.id << " key " << key.key;
        }
    // The loop proves that each key of a row is in the table; equal counts then leave no room for
    // an additional accelerator.
    EXPECT_EQ(entries, keys) << "no entry without a row";
}

TEST(ViewerCommandTable, HelpFilesNameEveryKeyOfTheMenus) {
    struct Language {
        const char* file;
        bool german;
    } languages[] = {{"npkezEN.hlp", false}, {"npkezDE.hlp", true}};
    for (const Language& language : languages) {
        std::ifstream in(std::string(KEZ_SOURCE_DIR) + "/plugin/resources/help/" + language.file);
        ASSERT_TRUE(in) << language.file;
        std::stringstream help;
        help << in.rdbuf();
        for (const viewer_commands::Command& command : viewer_commands::kCommands) {
            const std::string text = language.german ? command.german : command.english;
            const std::size_t tab = text.find('\t');
            if (tab == std::string::npos)
                continue;
            const std::string key = text.substr(tab + 1);
            // The space after the name keeps a short key from being found inside a longer one, as
            // F1 would be in F11.
            EXPECT_NE(help.str().find(key + " "), std::string::npos) << language.file << ": " << key;
        }
    }
}
