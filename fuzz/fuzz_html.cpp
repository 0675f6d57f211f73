// The web page parser and layout of the browser stand-in: any bytes as a
// page must parse or fail cleanly, and the layout must keep every object
// within the size limits the browser promises the plug-in.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HtmlPage.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_html: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    std::string html(reinterpret_cast<const char*>(data), size);
    HtmlPage page;
    std::string error;
    if (!parseHtmlText(html, "/nonexistent", &page, &error))
        return 0;
    // A page may hold more objects than get instances: the browser keeps the
    // first kMaxObjects after parsing.
    for (const PageItem& item : page.flow)
        if (item.kind == PageItem::Object)
            check(item.object >= 0 && static_cast<size_t>(item.object) < page.objects.size(),
                  "flow names no object");
    for (int width : {1, 320, 1000}) {
        PageLayout layout = layoutPage(page, width, 600);
        check(layout.height >= 0, "negative page height");
        for (const ObjectBox& box : layout.objects) {
            check(box.object >= 0 && static_cast<size_t>(box.object) < page.objects.size(),
                  "box names no object");
            check(box.width >= 1 && box.width <= kMaxObjectSide, "box width");
            check(box.height >= 1 && box.height <= kMaxObjectSide, "box height");
            check(box.x >= 0 && box.y >= 0, "box place");
        }
        for (const TextBox& text : layout.text)
            check(text.x >= 0 && text.y >= 0 && !text.text.empty(), "text box");
    }
    return 0;
}
