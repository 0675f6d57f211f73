/*
 * Turns HTML into a flat list of words, breaks and objects, and that list into positioned boxes.
 * parseHtmlFile reads the file and hands its text to parseHtmlText; libxml2 builds a tree, Walker
 * flattens it in document order into an HtmlPage, and the tree is freed before the caller sees the
 * result. layoutPage is a separate second step that leaves the page untouched, so it can run again
 * for another viewport size. In it, items get their x at once and their y only when their line
 * ends.
 */
#include "HtmlPage.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string lower(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// xmlGetProp returns a copy that must be released with xmlFree. An absent attribute and an empty
// one both come back as an empty string.
std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    std::string s = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return s;
}

bool isBlock(const std::string& tag) {
    static const char* blocks[] = {"p",  "div", "h1", "h2",     "h3",    "h4",      "h5",  "h6",
                                   "li", "ul",  "ol", "center", "table", "tr",      "pre", "blockquote",
                                   "hr", "dl",  "dt", "dd",     "form",  "address", "body"};
    return std::any_of(std::begin(blocks), std::end(blocks), [&](const char* b) { return tag == b; });
}

class Walker {
public:
    Walker(HtmlPage* page, std::string baseDir) : page_(page), baseDir_(std::move(baseDir)) {}

    void walk(xmlNode* node) {
        for (; node; node = node->next) {
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                words(reinterpret_cast<const char*>(node->content));
                continue;
            }
            if (node->type != XML_ELEMENT_NODE)
                continue;
            std::string tag = lower(reinterpret_cast<const char*>(node->name));
            if (tag == "title") {
                if (node->children && node->children->content)
                    page_->title = reinterpret_cast<const char*>(node->children->content);
                continue;
            }
            if (tag == "head") {
                walkHead(node->children);
                continue;
            }
            if (tag == "script" || tag == "style" || tag == "noembed")
                continue;
            if (tag == "br") {
                page_->flow.push_back({PageItem::LineBreak, {}, -1});
                continue;
            }
            if (tag == "embed") {
                object(node, "src");
                // The parser knows embed as a container and puts what follows
                // it inside; that content belongs to the page.
                walk(node->children);
                continue;
            }
            // An object without data falls through to the general case, so its content is walked
            // and an embed nested in it is still found.
            if (tag == "object" && !attribute(node, "data").empty()) {
                object(node, "data");
                continue; // an object's content is its fallback, not shown when the object is
            }
            // A block asks for a break on both sides and paragraph() drops repeats: a p that ends
            // together with its enclosing div, followed by another p, leaves a single
            // ParagraphBreak.
            bool block = isBlock(tag);
            if (block)
                paragraph();
            walk(node->children);
            if (block)
                paragraph();
        }
    }

private:
    void walkHead(xmlNode* node) {
        for (; node; node = node->next)
            if (node->type == XML_ELEMENT_NODE &&
                lower(reinterpret_cast<const char*>(node->name)) == "title" && node->children &&
                node->children->content)
                page_->title = reinterpret_cast<const char*>(node->children->content);
    }

    void words(const char* text) {
        std::istringstream in(text ? text : "");
        std::string word;
        while (in >> word)
            page_->flow.push_back({PageItem::Word, word, -1});
    }

    void paragraph() {
        if (!page_->flow.empty() && page_->flow.back().kind != PageItem::ParagraphBreak)
            page_->flow.push_back({PageItem::ParagraphBreak, {}, -1});
    }

    void object(xmlNode* node, const char* sourceName) {
        PageObject object;
        std::string source = attribute(node, sourceName);
        if (source.rfind("file://", 0) == 0)
            source = source.substr(7);
        std::filesystem::path path(source);
        object.source = path.is_absolute() || baseDir_.empty() ? source : (baseDir_ / path).string();
        object.type = attribute(node, "type");
        object.width = attribute(node, "width");
        object.height = attribute(node, "height");
        for (xmlAttr* a = node->properties; a; a = a->next) {
            std::string name = lower(reinterpret_cast<const char*>(a->name));
            // Names are lowered but values stay as written, so src here is the page's own text and
            // not the resolved source. The lookup takes the unlowered name because xmlGetProp is
            // case-sensitive.
            object.attributes.emplace_back(name, attribute(node, reinterpret_cast<const char*>(a->name)));
        }
        // The current objects.size() is the index this object is about to get, so this line must
        // come before the push_back into objects.
        page_->flow.push_back({PageItem::Object, {}, static_cast<int>(page_->objects.size())});
        page_->objects.push_back(std::move(object));
    }

    HtmlPage* page_;
    std::filesystem::path baseDir_;
};

// Takes over doc and frees it; Walker copies out what it keeps. Without a document, *page is left
// as it was.
bool parseDocument(htmlDocPtr doc, const std::string& baseDir, HtmlPage* page, std::string* error) {
    if (!doc) {
        *error = "the page holds no HTML document";
        return false;
    }
    *page = HtmlPage{};
    Walker(page, baseDir).walk(xmlDocGetRootElement(doc));
    // The closing break of the last block would otherwise add an empty line to the layout's
    // height.
    while (!page->flow.empty() && page->flow.back().kind == PageItem::ParagraphBreak)
        page->flow.pop_back();
    xmlFreeDoc(doc);
    return true;
}

constexpr int kParseOptions =
    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_RECOVER;

} // namespace

bool parseHtmlText(const std::string& html, const std::string& baseDir, HtmlPage* page, std::string* error) {
    htmlDocPtr doc =
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, nullptr, kParseOptions);
    return parseDocument(doc, baseDir, page, error);
}

bool parseHtmlFile(const std::string& path, HtmlPage* page, std::string* error) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        *error = "cannot read the page " + path;
        return false;
    }
    // Checked before the text is read, so an oversized page is not loaded; exactly kMaxPageBytes
    // still passes. The limit also keeps the length well within the int that htmlReadMemory takes.
    if (size > kMaxPageBytes) {
        *error = "the page " + path + " is larger than " + std::to_string(kMaxPageBytes >> 20) + " MB";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string dir = std::filesystem::absolute(path, ec).parent_path().string();
    return parseHtmlText(text.str(), dir, page, error);
}

int sizeAttribute(const std::string& value, int whole, int fallback) {
    const char* start = value.c_str();
    char* end = nullptr;
    long n = std::strtol(start, &end, 10);
    int result = fallback;
    // The number must be followed by nothing, px or %; 0, a negative number or 12.5 leaves the
    // fallback. 50% of 600 gives 300. Percentages stop at 1000, so 2000% of 500 gives 5000. 1% of
    // 50 divides down to 0, which the final clamp lifts to 1.
    if (end != start && n > 0) {
        std::string unit = end;
        if (unit.empty() || strcasecmp(unit.c_str(), "px") == 0)
            result = static_cast<int>(std::min<long>(n, kMaxObjectSide));
        else if (unit == "%")
            result = static_cast<int>(
                std::min<long>(static_cast<long>(whole) * std::min(n, 1000L) / 100, kMaxObjectSide));
    }
    return std::clamp(result, 1, kMaxObjectSide);
}

PageLayout layoutPage(const HtmlPage& page, int viewportWidth, int viewportHeight, const LayoutMetrics& m) {
    PageLayout layout;
    const int left = m.margin;
    const int contentWidth = std::max(1, viewportWidth - 2 * m.margin);
    const int right = left + contentWidth;

    // Items of the line being filled, placed at their x; their y is set when
    // the line ends and its height is known.
    struct Pending {
        bool isObject;
        std::size_t index; // into layout.text or layout.objects
        int height;
    };
    // Entries hold indices, not pointers, because the layout vectors may move their elements as
    // they grow.
    std::vector<Pending> line;
    auto textWidth = [&](const std::string& text) {
        return m.measure ? m.measure(text) : static_cast<int>(text.size()) * m.charWidth;
    };
    const int spaceWidth = textWidth(" ");
    int x = left, y = m.margin;
    int lineHeight = 0;

    auto endLine = [&](bool forced) {
        int height = lineHeight;
        if (line.empty() && forced)
            height = m.lineHeight; // an empty line still takes a line
        for (const Pending& p : line) {
            int top = y + height - p.height; // bottom aligned
            if (p.isObject)
                layout.objects[p.index].y = top;
            else
                layout.text[p.index].y = top;
        }
        y += height;
        line.clear();
        x = left;
        lineHeight = 0;
    };
    // Returns the item's x, wrapping first when it does not fit. An empty line is not wrapped, so
    // an item wider than the content stays on it and sticks out to the right.
    auto place = [&](int width, int height) {
        // A space separates a word from what stands before it on the line.
        if (!line.empty() && x + width > right)
            endLine(false);
        int at = x;
        x += width;
        lineHeight = std::max(lineHeight, height);
        return at;
    };

    for (const PageItem& item : page.flow) {
        switch (item.kind) {
        case PageItem::Word: {
            int space = line.empty() ? 0 : spaceWidth;
            int width = textWidth(item.text);
            // The space counts towards the fit but vanishes on a wrap. With left 8, right 108 and
            // 8 pixels a character, two 5-letter words bring x to 96; a 3-letter word would then
            // reach 96 + 8 + 24 = 128, so it wraps.
            if (!line.empty() && x + space + width > right)
                endLine(false);
            else
                x += line.empty() ? 0 : space;
            int at = place(width, m.lineHeight);
            layout.text.push_back({at, 0, width, m.lineHeight, item.text});
            // place() may end the line and clear it, so the item joins line only afterwards;
            // endLine later replaces its y of 0.
            line.push_back({false, layout.text.size() - 1, m.lineHeight});
            break;
        }
        case PageItem::Object: {
            const PageObject& o = page.objects[item.object];
            int width = sizeAttribute(o.width, contentWidth, m.objectDefaultWidth);
            int height = sizeAttribute(o.height, viewportHeight, m.objectDefaultHeight);
            // When place() wraps, endLine resets x and this space is dropped.
            if (!line.empty())
                x += spaceWidth; // the space between inline neighbours
            int at = place(width, height);
            layout.objects.push_back({item.object, at, 0, width, height});
            line.push_back({true, layout.objects.size() - 1, height});
            break;
        }
        case PageItem::LineBreak:
            endLine(true);
            break;
        case PageItem::ParagraphBreak:
            // With a line height of 16, a one-line paragraph of words at y 8 ends at 24 and the
            // next one starts at 40.
            if (!line.empty())
                endLine(false);
            y += m.lineHeight;
            break;
        }
    }
    if (!line.empty())
        endLine(false);
    layout.height = y + m.margin;
    return layout;
}
