// The viewer's menus, accelerator tables and strings as the window system
// finds them in the module's resources.
#include <gtest/gtest.h>
#include <os2.h>
#include <os2/pmwin.h>
#include <os2/restypes.h>

#include <cstring>

#include <string>

namespace {

constexpr HMODULE kModule = 0;

// The menu's ids in order: "-" for a separator, a submenu's items in brackets.
std::string layout(const MENUTEMPLATE* menu) {
    std::string out;
    for (ULONG i = 0; i < menu->cItems; ++i) {
        const MENUTEMPLATEITEM& item = menu->aItems[i];
        // The blank goes in front of each entry but the first, so neither the whole text nor a
        // bracketed submenu begins or ends with one: item 1311, a separator and item 1321 give
        // "1311 - 1321".
        if (!out.empty())
            out += ' ';
        // Separators are dealt with first and skip the rest, because the checks below demand a
        // text, which a separator does not need to have.
        if (item.afStyle & MIS_SEPARATOR) {
            EXPECT_EQ(item.id, MID_SEPARATOR);
            EXPECT_EQ(item.afAttribute, MIA_DISABLED);
            out += '-';
            continue;
        }
        EXPECT_TRUE(item.afStyle & MIS_TEXT) << item.id;
        EXPECT_NE(item.pszText, nullptr) << item.id;
        out += std::to_string(item.id);
        if (item.afStyle & MIS_SUBMENU) {
            EXPECT_NE(item.pSubmenu, nullptr);
            // A submenu is a template of the same form, so the same function describes it: 1310
            // with the single item 1311 becomes "1310(1311)".
            out += "(" + layout(item.pSubmenu) + ")";
        }
    }
    return out;
}

// A failed lookup is reported but does not end the test. The pointer starts as null, so callers
// assert on the result before they read the menu.
const MENUTEMPLATE* menuResource(ULONG id) {
    void* data = nullptr;
    EXPECT_EQ(DosGetResource(kModule, RT_MENU, id, &data), NO_ERROR) << id;
    return static_cast<const MENUTEMPLATE*>(data);
}

// The text of the item with that id anywhere in the menu, or null.
const char* itemText(const MENUTEMPLATE* menu, USHORT id) {
    // Searches depth first and in menu order: an item's own id is compared before its submenu is
    // entered, and the first match ends the search at all levels.
    for (ULONG i = 0; i < menu->cItems; ++i) {
        const MENUTEMPLATEITEM& item = menu->aItems[i];
        // A separator is passed over even when its id equals the one asked for, so the search can
        // go on to a real item.
        if (item.id == id && !(item.afStyle & MIS_SEPARATOR))
            return item.pszText;
        if (item.pSubmenu)
            if (const char* text = itemText(item.pSubmenu, id))
                return text;
    }
    return nullptr;
}

TEST(ViewerResources, MenusHaveTheirItemsInOrderInBothLanguages) {
    const std::string menuBar =
        "1310(1311) 1320(1321 1322 1323 - 1324 1325 - 1326) "
        "1330(1332 1333 1334 1335 - 1336 1337 - 1338 1339 1340 - 1341) 1350(1351 1353 1352)";
    const std::string embedded = "1311 - 1321 1322 - 1326 - 1332 1333 1334 1335 - 1341 - 1351 1352";
    const std::string fullPage =
        "1331(1332 1333 1334 1335) - 1311 - 1321 1322 1323 - 1324 1325 - 1326 - 1336 1337 - "
        "1338 1339 1340 - 1341 - 1351 1352";
    struct Case {
        ULONG id;
        const std::string& expected;
    } cases[] = {{700, menuBar},   {1000, menuBar}, {710, embedded},
                 {1010, embedded}, {711, fullPage}, {1011, fullPage}};
    for (const Case& c : cases) {
        const MENUTEMPLATE* menu = menuResource(c.id);
        ASSERT_NE(menu, nullptr) << c.id;
        EXPECT_EQ(layout(menu), c.expected) << c.id;
    }
}

TEST(ViewerResources, MenuTextsAreThoseOfTheirLanguage) {
    struct Case {
        ULONG menu;
        USHORT item;
        const char* text;
    } cases[] = {
        {700, 1310, "~File"},
        {700, 1311, "~Export page...\tCtrl+A"},
        {700, 1324, "Rotate 90° ~CW\tCtrl+R"},
        {700, 1337, "Larger  (~+10%)\t+"},
        {700, 1340, "Fit ~width\tCtrl+3"},
        {711, 1340, "Fit width\tCtrl+3"},
        {711, 1331, "Pa~ge"},
        {711, 1332, "Fi~rst\tCtrl+Home"},
        {710, 1332, "Fi~rst page\tCtrl+Home"},
        {1000, 1310, "~Datei"},
        {1000, 1320, "~Bild"},
        {1000, 1334, "~Nächste Seite\tStrg++"},
        {1000, 1337, "Vergrößern  (~+10%)\t+"},
        {1000, 1338, "~Originalgröße\tStrg+1"},
        {1000, 1352, "~Produktinformation..."},
        {1011, 1331, "~Seite"},
        {1011, 1335, "~Letzte\tStrg+Ende"},
        {1010, 1341, "Einstellungen..."},
        {700, 1326, "~Play\tCtrl+Space"},
        {710, 1326, "~Play\tCtrl+Space"},
        {1000, 1326, "~Abspielen\tStrg+Leertaste"},
        {1011, 1326, "~Abspielen\tStrg+Leertaste"},
    };
    for (const Case& c : cases) {
        const MENUTEMPLATE* menu = menuResource(c.menu);
        ASSERT_NE(menu, nullptr);
        const char* text = itemText(menu, c.item);
        ASSERT_NE(text, nullptr) << c.menu << "/" << c.item;
        EXPECT_STREQ(text, c.text) << c.menu << "/" << c.item;
    }
}

TEST(ViewerResources, AcceleratorTablesAreTheSameInBothLanguages) {
    ULONG sizeEn = 0, sizeDe = 0;
    ASSERT_EQ(DosQueryResourceSize(kModule, RT_ACCELTABLE, 700, &sizeEn), NO_ERROR);
    ASSERT_EQ(DosQueryResourceSize(kModule, RT_ACCELTABLE, 1000, &sizeDe), NO_ERROR);
    // Both sizes are asserted before the tables are read, since the comparison and the search
    // below run over 22 entries and would otherwise read past a shorter table.
    ASSERT_EQ(sizeEn, 22 * sizeof(ACCEL));
    ASSERT_EQ(sizeDe, sizeEn);
    void* en = nullptr;
    void* de = nullptr;
    ASSERT_EQ(DosGetResource(kModule, RT_ACCELTABLE, 700, &en), NO_ERROR);
    ASSERT_EQ(DosGetResource(kModule, RT_ACCELTABLE, 1000, &de), NO_ERROR);
    const auto* table = static_cast<const ACCEL*>(en);
    // The bytes are compared as they lie, so the entries must also be in the same order in both
    // languages. After this, searching the English table covers the German one too.
    EXPECT_EQ(std::memcmp(en, de, sizeEn), 0);
    // The flags have to be part of the match: '+' alone is command 1337, while '+' with Ctrl is
    // 1334. The letter r is listed in both cases because a character entry holds one exact
    // character code.
    struct Expected {
        USHORT fs, key, cmd;
    } some[] = {{AF_CHAR | AF_CONTROL, 'r', 1324},           {AF_CHAR | AF_CONTROL, 'R', 1324},
                {AF_VIRTUALKEY | AF_CONTROL, VK_HOME, 1332}, {AF_CHAR, '+', 1337},
                {AF_CHAR | AF_CONTROL, '+', 1334},           {AF_CHAR | AF_CONTROL, '3', 1340},
                {AF_VIRTUALKEY | AF_CONTROL, VK_SPACE, 1326}};
    for (const Expected& e : some) {
        // An entry may stand anywhere in the table; its position is not part of what is expected.
        bool found = false;
        for (int i = 0; i < 22; ++i)
            found = found || (table[i].fs == e.fs && table[i].key == e.key && table[i].cmd == e.cmd);
        EXPECT_TRUE(found) << e.key << " -> " << e.cmd;
    }
    // Finding the bytes is not enough: the window system must also accept them as an accelerator
    // table.
    EXPECT_NE(WinLoadAccelTable(0, kModule, 700), 0u);
}

TEST(ViewerResources, StringsLoadByIdAndAreCutToTheBuffer) {
    struct Case {
        ULONG id;
        const char* text;
    } cases[] = {
        {713, "Unsupported file format"},
        {714, "Export page as..."},
        {715, "File exists already, override?"},
        {716, "<All Supported Types>"},
        {718, "Simple"},
        {719, "Nearest Neighbor"},
        {1013, "Nicht unterstütztes Dateiformat"},
        {1014, "Seite exportieren unter..."},
        {1015, "Datei existiert bereits, überschreiben?"},
        {1016, "<Alle unterstützten Formate>"},
        {1018, "Einfach"},
        {1019, "Benachbarte Pixel"},
        {736, "~Play\tCtrl+Space"},
        {737, "~Pause\tCtrl+Space"},
        {1036, "~Abspielen\tStrg+Leertaste"},
        {1037, "~Anhalten\tStrg+Leertaste"},
    };
    for (const Case& c : cases) {
        // The returned length leaves out the terminating zero, as strlen does, and both count
        // bytes rather than letters.
        char buffer[300] = {};
        EXPECT_EQ(WinLoadString(0, kModule, c.id, sizeof buffer, buffer),
                  static_cast<LONG>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text) << c.id;
    }
    char buffer[300] = {};
    WinLoadString(0, kModule, 717, sizeof buffer, buffer);
    EXPECT_EQ(
        std::string(buffer),
        "Couldn't determine the file format based on the specified file extension. Please use one of the "
        "supported file extensions.");
    WinLoadString(0, kModule, 1017, sizeof buffer, buffer);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with these words.
    EXPECT_EQ(std::string(buffer).rfind("Basierend auf der angebenenen Dateiendung", 0), 0u);
    // Other ids of the two bundles are empty.
    for (ULONG id : {704UL, 712UL, 1008UL, 1020UL}) {
        // Before the first of these calls the buffer still holds string 1017, so the check on the
        // empty text also shows that a terminator is written when the id has no string.
        EXPECT_EQ(WinLoadString(0, kModule, id, sizeof buffer, buffer), 0) << id;
        EXPECT_STREQ(buffer, "");
    }
    // Eleven bytes leave room for ten characters and the terminating zero, so "Nearest Neighbor"
    // is cut after "Nearest Ne".
    char small[11];
    WinLoadString(0, kModule, 719, sizeof small, small);
    EXPECT_STREQ(small, "Nearest Ne");
}

} // namespace
