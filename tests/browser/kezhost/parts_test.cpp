// The parts of kezhost that need no plug-in: scripts and keys, size
// attributes, the HTML reading and the flow layout.
#include <gtest/gtest.h>

#include "HtmlPage.h"
#include "PluginInfo.h"
#include "Script.h"

namespace {

// One row pairs a written key with its expected reading. When ok is false the loop stops after the
// result check, so the other columns of such a row are never compared. A good row fills either
// character or named and leaves the other at 0 or "".
struct KeyCase {
    const char* text;
    bool ok, ctrl, shift, alt;
    char character;
    const char* named;
};

// A plus both joins the parts and is a key itself: "ctrl++" is ctrl with '+', while "ctrl+" has a
// modifier but no key and fails. Names are read without regard to case and brought to one
// spelling, so "Return" gives "enter" and "escape" gives "esc". A single letter keeps its case,
// and "R" does not set shift.
TEST(ParseKey, PeopleWriteKeysTheseWays) {
    const KeyCase cases[] = {
        {"ctrl+r", true, true, false, false, 'r', ""},
        {"+", true, false, false, false, '+', ""},
        {"ctrl++", true, true, false, false, '+', ""},
        {"-", true, false, false, false, '-', ""},
        {"shift+PageDown", true, false, true, false, 0, "pagedown"},
        {"ctrl+shift+home", true, true, true, false, 0, "home"},
        {"alt+f4", true, false, false, true, 0, "f4"},
        {"Return", true, false, false, false, 0, "enter"},
        {"escape", true, false, false, false, 0, "esc"},
        {"R", true, false, false, false, 'R', ""},
        {"hyper+r", false, false, false, false, 0, ""},
        {"ctrl+", false, false, false, false, 0, ""},
        {"pagedwn", false, false, false, false, 0, ""},
        {"", false, false, false, false, 0, ""},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh KeyStroke for each row, so that a modifier set by an earlier row cannot make a
        // later one pass.
        KeyStroke key;
        ASSERT_EQ(parseKey(c.text, &key), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(key.ctrl, c.ctrl);
        EXPECT_EQ(key.shift, c.shift);
        EXPECT_EQ(key.alt, c.alt);
        EXPECT_EQ(key.character, c.character);
        EXPECT_EQ(key.named, c.named);
    }
}

TEST(ParseScript, EveryActionWithItsArguments) {
    std::vector<ScriptAction> actions;
    std::string error;
    ASSERT_TRUE(parseScript("# a comment\n"
                            "key ctrl+r\n"
                            "\n"
                            "click 10 20\r\n"
                            "rightclick 0 5\n"
                            "type hello world\n"
                            "wait idle\n"
                            "wait 250\n"
                            "resize 640x480\n"
                            "screenshot out/a b.png\n"
                            "print page.pdf\n"
                            "feed 1000\n"
                            "feed all\n"
                            "windows list.txt\n"
                            "close\n"
                            "  quit\n",
                            &actions, &error))
        << error;
    ASSERT_EQ(actions.size(), 14u);
    EXPECT_EQ(actions[0].kind, ScriptAction::Key);
    EXPECT_EQ(actions[0].line, 2);
    EXPECT_EQ(actions[1].kind, ScriptAction::Click);
    EXPECT_EQ(actions[1].x, 10);
    EXPECT_EQ(actions[1].y, 20);
    EXPECT_EQ(actions[1].line, 4);
    EXPECT_EQ(actions[2].kind, ScriptAction::RightClick);
    EXPECT_EQ(actions[3].text, "hello world");
    EXPECT_EQ(actions[4].kind, ScriptAction::WaitIdle);
    EXPECT_EQ(actions[5].kind, ScriptAction::WaitMs);
    EXPECT_EQ(actions[5].milliseconds, 250);
    EXPECT_EQ(actions[6].width, 640);
    EXPECT_EQ(actions[6].height, 480);
    EXPECT_EQ(actions[7].file, "out/a b.png");
    EXPECT_EQ(actions[8].kind, ScriptAction::Print);
    EXPECT_EQ(actions[9].bytes, 1000u);
    EXPECT_EQ(actions[10].bytes, UINT64_MAX);
    EXPECT_EQ(actions[11].kind, ScriptAction::Windows);
    EXPECT_EQ(actions[11].file, "list.txt");
    EXPECT_EQ(actions[12].kind, ScriptAction::Close);
    EXPECT_EQ(actions[13].kind, ScriptAction::Quit);
}

TEST(ParseScript, PointerActionsKeepPlacesNotchesAndKeys) {
    std::vector<ScriptAction> actions;
    std::string error;
    ASSERT_TRUE(parseScript("wheel 5 6 -3 ctrl+shift\nHWHEEL 7 8 2\ndrag 1 2 30 40\ntype  two  words \n",
                            &actions, &error))
        << error;
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0].kind, ScriptAction::Wheel);
    EXPECT_EQ(actions[0].x, 5);
    EXPECT_EQ(actions[0].y, 6);
    EXPECT_EQ(actions[0].notches, -3);
    EXPECT_TRUE(actions[0].key.ctrl && actions[0].key.shift && !actions[0].key.alt);
    EXPECT_EQ(actions[0].key.character, 0);
    EXPECT_EQ(actions[1].kind, ScriptAction::HWheel) << "verbs in any case";
    EXPECT_EQ(actions[1].notches, 2);
    EXPECT_FALSE(actions[1].key.ctrl);
    EXPECT_EQ(actions[2].kind, ScriptAction::Drag);
    EXPECT_EQ(actions[2].x, 1);
    EXPECT_EQ(actions[2].y, 2);
    EXPECT_EQ(actions[2].toX, 30);
    EXPECT_EQ(actions[2].toY, 40);
    EXPECT_EQ(actions[3].text, "two  words ") << "typed as written, trailing blank too";
}

TEST(ParseScript, BadLinesNameTheirLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"key ctrl+r\nkey nosuchkey\n", "line 2: unknown key"},
        {"click 10\n", "line 1: click needs two positions"},
        {"click -1 4\n", "line 1: click needs two positions"},
        {"click 1 2 3\n", "line 1: click needs two positions"},
        {"resize 0x10\n", "line 1: resize needs a size"},
        {"resize 10by10\n", "line 1: resize needs a size"},
        {"\n\nscreenshot\n", "line 3: screenshot needs a file name"},
        {"wait soon\n", "line 1: wait needs"},
        {"feed some\n", "line 1: feed needs"},
        {"jump 3\n", "line 1: unknown action \"jump\""},
        {"quit now\n", "line 1: quit takes nothing"},
        {"close 1\n", "line 1: close takes nothing"},
        {"type\n", "line 1: type needs a text"},
        {"wheel 1 2 0\n", "line 1: wheel needs X Y NOTCHES"},
        {"hwheel 1 2 101\n", "line 1: hwheel needs X Y NOTCHES"},
        {"wheel 1 2 3 meta\n", "line 1: wheel needs X Y NOTCHES"},
        {"drag 1 2 3\n", "line 1: drag needs two positions X Y X2 Y2"},
        {"drag 1 2 3 -4\n", "line 1: drag needs two positions X Y X2 Y2"},
        {"wait 600001\n", "line 1: wait needs"},
        {"feed -3\n", "line 1: feed needs"},
    };
    for (const auto& [script, message] : cases) {
        SCOPED_TRACE(script);
        std::vector<ScriptAction> actions;
        std::string error;
        EXPECT_FALSE(parseScript(script, &actions, &error));
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    }
}

// Percentages are taken of whole: 50% of 640 is 320. Two caps apply: 100000% of 100 stops at ten
// times the whole, 1000, and 900% of 1000 would be 9000 but stops at 8192. A number too large for
// an int also gives 8192, whereas zero, negative values and other units give the fallback.
TEST(SizeAttribute, PixelsPercentAndNonsense) {
    const struct {
        const char* value;
        int whole, fallback, expected;
    } cases[] = {
        {"200", 1000, 50, 200},     {"200px", 1000, 50, 200}, {"50%", 640, 50, 320},
        {"", 640, 50, 50},          {"abc", 640, 50, 50},     {"-20", 640, 50, 50},
        {"0", 640, 50, 50},         {"20em", 640, 50, 50},    {"99999999999", 1, 50, 8192},
        {"100000%", 100, 50, 1000}, {"900%", 1000, 50, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(sizeAttribute(c.value, c.whole, c.fallback), c.expected);
    }
}

TEST(HtmlPage, ReadsEmbedsObjectsTextAndBreaks) {
    HtmlPage page;
    std::string error;
    ASSERT_TRUE(parseHtmlText("<html><head><title>Two images</title><style>p {}</style></head><body>"
                              "<p>First  line<br>second</p>"
                              "<embed src=\"a.tif\" type=\"image/tiff\" width=\"200\" height=\"100\">"
                              "<object data=\"/abs/b.bmp\" width=50% height=\"80\"><p>fallback</p></object>"
                              "<object><p>shown</p></object>"
                              "</body></html>",
                              "/pages", &page, &error))
        << error;
    EXPECT_EQ(page.title, "Two images");
    // The object element without data is no object of the page, so three elements give two
    // entries.
    ASSERT_EQ(page.objects.size(), 2u);
    // A relative source is joined to the directory passed in; the absolute one below stays as it
    // is.
    EXPECT_EQ(page.objects[0].source, "/pages/a.tif");
    EXPECT_EQ(page.objects[0].type, "image/tiff");
    EXPECT_EQ(page.objects[0].width, "200");
    EXPECT_EQ(page.objects[0].height, "100");
    EXPECT_EQ(page.objects[1].source, "/abs/b.bmp");
    EXPECT_EQ(page.objects[1].type, "");
    EXPECT_EQ(page.objects[1].width, "50%");
    ASSERT_FALSE(page.objects[0].attributes.empty());
    EXPECT_EQ(page.objects[0].attributes[0].first, "src");

    // Flattens the flow into one string, so that a single comparison checks both content and
    // order. Runs of spaces collapse, title and style text stay out, and a paragraph's end and the
    // next one's start give one P, with none at the edges of the page.
    std::string words;
    for (const PageItem& item : page.flow) {
        switch (item.kind) {
        case PageItem::Word:
            words += item.text + " ";
            break;
        case PageItem::LineBreak:
            words += "| ";
            break;
        case PageItem::ParagraphBreak:
            words += "P ";
            break;
        case PageItem::Object:
            words += "O" + std::to_string(item.object) + " ";
            break;
        }
    }
    // The object with data hides its fallback; the one without shows it.
    EXPECT_EQ(words, "First line | second P O0 O1 P shown ");
}

// The text ends inside the embed tag, with p and b still open. The empty directory leaves the
// source as written.
TEST(HtmlPage, BrokenMarkupStillGivesAPage) {
    HtmlPage page;
    std::string error;
    ASSERT_TRUE(parseHtmlText("<p>open <b>bold <embed src=x.fake width=10 height=10", "", &page, &error));
    ASSERT_EQ(page.objects.size(), 1u);
    EXPECT_EQ(page.objects[0].source, "x.fake");
}

TEST(HtmlPage, MissingFileIsAnError) {
    HtmlPage page;
    std::string error;
    EXPECT_FALSE(parseHtmlFile("/nonexistent/page.html", &page, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

// Uses EXPECT because ASSERT macros return without a value and so do not compile in a function
// that returns a page. After a failed parse the caller still gets the page as it stands.
HtmlPage pageOf(const char* html) {
    HtmlPage page;
    std::string error;
    EXPECT_TRUE(parseHtmlText(html, "", &page, &error)) << error;
    return page;
}

TEST(Layout, WordsWrapAtTheRightMargin) {
    // Content width 100 - 2 * 8 = 84 pixels: 10 characters of 8 pixels.
    PageLayout layout = layoutPage(pageOf("<p>aaaa bbbb cccc</p>"), 100, 100);
    ASSERT_EQ(layout.text.size(), 3u);
    EXPECT_EQ(layout.text[0].x, 8);
    EXPECT_EQ(layout.text[0].y, 8);
    EXPECT_EQ(layout.text[1].x, 8 + 32 + 8);
    EXPECT_EQ(layout.text[1].y, 8);
    EXPECT_EQ(layout.text[2].x, 8); // 88 + 32 would pass 92
    // One text line is 16 pixels high: 8 + 16.
    EXPECT_EQ(layout.text[2].y, 24);
}

TEST(Layout, ObjectsSitOnTheLineBottomAndWrap) {
    PageLayout layout = layoutPage(pageOf("<p>ab <embed src=a.fake width=40 height=50> "
                                          "<embed src=b.fake width=300 height=20></p><p>end</p>"),
                                   200, 300);
    ASSERT_EQ(layout.objects.size(), 2u);
    // First line: "ab" (16 px) then a space and the 40 × 50 object.
    EXPECT_EQ(layout.objects[0].x, 8 + 16 + 8);
    // The tallest item sets the height of the line, so this one spans 8 to 58 and the next starts
    // at 58.
    EXPECT_EQ(layout.objects[0].y, 8);
    EXPECT_EQ(layout.text[0].y, 8 + 50 - 16); // the word sits on the same bottom
    // The second object is wider than the line: it starts a line of its own.
    EXPECT_EQ(layout.objects[1].x, 8);
    EXPECT_EQ(layout.objects[1].y, 58);
    // Content is only 200 - 2 * 8 = 184 pixels wide, yet the object keeps its width and is not
    // shrunk to fit.
    EXPECT_EQ(layout.objects[1].width, 300);
    // A paragraph leaves an empty line before the next one.
    ASSERT_EQ(layout.text.size(), 2u);
    EXPECT_EQ(layout.text[1].y, 58 + 20 + 16);
    // The page ends a margin below its last line: 94 + 16 + 8 = 118. It is not stretched to the
    // window height of 300.
    EXPECT_EQ(layout.height, layout.text[1].y + 16 + 8);
}

// A percentage width refers to the content, 216 - 2 * 8 = 200, but a percentage height to the full
// window: 50% of 400 is 200, with no margins taken off.
TEST(Layout, BreaksAndPercentSizes) {
    PageLayout layout = layoutPage(pageOf("<embed src=a.fake width=100% height=50%><br><br>x"), 216, 400);
    ASSERT_EQ(layout.objects.size(), 1u);
    EXPECT_EQ(layout.objects[0].width, 200);
    EXPECT_EQ(layout.objects[0].height, 200);
    ASSERT_EQ(layout.text.size(), 1u);
    EXPECT_EQ(layout.text[0].y, 8 + 200 + 16); // the second break makes an empty line
}

} // namespace

TEST(ParseScript, RestreamNamesTheInstanceAndTheFile) {
    std::vector<ScriptAction> actions;
    std::string error;
    ASSERT_TRUE(parseScript("restream 0 a.tif\nrestream 12   dir/with space.bmp  \n", &actions, &error))
        << error;
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].kind, ScriptAction::Restream);
    EXPECT_EQ(actions[0].instance, 0);
    EXPECT_EQ(actions[0].file, "a.tif");
    EXPECT_EQ(actions[1].instance, 12);
    EXPECT_EQ(actions[1].file, "dir/with space.bmp");
    for (const char* bad : {"restream\n", "restream 1\n", "restream x a.tif\n", "restream -1 a.tif\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseScript(bad, &actions, &error));
        EXPECT_EQ(error, "line 1: restream needs an instance number and a file name");
    }
}

TEST(TypeForFile, ThePluginsExtensionsThenTheServersNames) {
    PluginInfo info;
    info.types = {{"image/bmp", "BMP", {"bmp", "dib"}},
                  {"image/jpeg", "JPEG", {"jpg", "jpeg"}},
                  {"image/heic", "HEIC", {}},
                  {"image/x-jpeg", "other JPEG", {"jfif"}}};
    struct Case {
        const char* file;
        const char* type; // null: none
    } cases[] = {
        {"a.bmp", "image/bmp"},      {"dir.x/A.DIB", "image/bmp"},
        {"photo.jpe", "image/jpeg"}, {"photo.PJPEG", "image/jpeg"},
        {"photo.pjp", "image/jpeg"}, {"phone.heic", "image/heic"},
        {"phone.HEIF", nullptr},    // the plug-in has no image/heif
        {"x.jfif", "image/x-jpeg"}, // the plug-in's own list comes first
        {"noext", nullptr},          {"dir.jpe/file", nullptr},
        {"a.txt", nullptr},
    };
    for (const Case& c : cases) {
        const PluginType* type = typeForFile(info, c.file);
        if (!c.type)
            EXPECT_EQ(type, nullptr) << c.file;
        else
            EXPECT_TRUE(type && type->mimeType == c.type) << c.file;
    }
}
