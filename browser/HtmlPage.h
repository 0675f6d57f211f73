// A web page as this browser understands it: text in paragraphs, line breaks
// and embedded objects (<embed> and <object>), laid out in one flow.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct PageObject {
    std::string source; // src of <embed>, data of <object>, resolved against the page's folder
    std::string type;   // the type attribute, empty when absent
    std::string width;  // as written: "200", "50%", or empty
    std::string height;
    std::vector<std::pair<std::string, std::string>> attributes; // every attribute, for NPP_New
};

// The flow of a page: words, forced line breaks, paragraph ends and objects.
struct PageItem {
    enum Kind { Word, LineBreak, ParagraphBreak, Object } kind;
    std::string text; // Word
    int object = -1;  // Object: index into HtmlPage::objects
};

struct HtmlPage {
    std::string title;
    std::vector<PageObject> objects;
    std::vector<PageItem> flow;
};

// Parses the file with libxml2's HTML parser; false with an error when the
// file cannot be read or holds no document.
bool parseHtmlFile(const std::string& path, HtmlPage* page, std::string* error);
// The same for a page held in memory; baseDir resolves relative sources.
bool parseHtmlText(const std::string& html, const std::string& baseDir, HtmlPage* page, std::string* error);

// Positions in page pixels, origin at the top left, y growing downwards.
struct TextBox {
    int x, y, width, height;
    std::string text;
};
struct ObjectBox {
    int object;
    int x, y, width, height;
};
struct PageLayout {
    std::vector<TextBox> text;
    std::vector<ObjectBox> objects;
    int height = 0; // bottom of the last line plus the margin
};

struct LayoutMetrics {
    int charWidth = 8; // every character takes one cell
    int lineHeight = 16;
    int margin = 8;
    int objectDefaultWidth = 300;
    int objectDefaultHeight = 150;
    // The width of a text in pixels; when empty every character takes
    // charWidth.
    std::function<int(const std::string&)> measure;
};

// Lays the flow out for a viewport of the given size: words and objects fill
// lines left to right and wrap where the next one does not fit; an object
// sits on the line's bottom; a paragraph break leaves one empty line.
// Percent sizes are shares of the content width or the viewport height.
PageLayout layoutPage(const HtmlPage& page, int viewportWidth, int viewportHeight,
                      const LayoutMetrics& metrics = {});

// The largest side of an embedded object, in pixels: a page cannot make a
// plug-in build a window (and its zoomed picture) of any size it likes.
constexpr int kMaxObjectSide = 8192;
// The most embedded objects a page gets instances for.
constexpr std::size_t kMaxObjects = 64;
// The largest page file read.
constexpr std::uintmax_t kMaxPageBytes = 16u << 20;

// A size attribute in pixels: "200" or "200px" as is, "50%" of the whole;
// fallback when empty or unreadable, never below 1 nor above kMaxObjectSide.
int sizeAttribute(const std::string& value, int whole, int fallback);
