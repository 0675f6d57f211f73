#include "Browser.h"

#include <atomic>
#include <functional>
#include <thread>

#include <os2.h>
#include <os2/pmauto.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

bool isInput(ScriptAction::Kind kind) {
    switch (kind) {
    case ScriptAction::Key:
    case ScriptAction::Type:
    case ScriptAction::Click:
    case ScriptAction::RightClick:
    case ScriptAction::Wheel:
    case ScriptAction::HWheel:
    case ScriptAction::Drag:
        return true;
    default:
        return false;
    }
}

bool isWebPage(const std::string& path) {
    auto dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    return strcasecmp(extension.c_str(), "html") == 0 || strcasecmp(extension.c_str(), "htm") == 0;
}

} // namespace

Browser::Browser(PluginModule& module, BrowserWindow& window, const BrowserOptions& options)
    : module_(module), window_(window), options_(options) {
    // A person resizing the window: lay out again, same handles.
    window_.onResized = [this](int, int) { placeInstances(false); };
    window_.onPrintKey = [this] { printFromKey(); };
    // The page moved under the view: the instances' windows move with it and
    // are told where they are now.
    window_.onScrolled = [this](int) { placeInstances(false, true); };

    PluginModule::setStatusHandler([this](NPP, const char* text) { showStatus(text); });
}

// The status line shows what an instance said last; a full page's title
// follows it (file name and page), as browsers title a shown picture.
void Browser::showStatus(const std::string& said) {
    std::string text = said;
    // Going through several files, the line also says which one this is.
    if (files_.size() > 1) {
        // In the user's language, as the rest of the window speaks it.
        char language[16] = {};
        PltQueryLanguage(language, sizeof language);
        const char* of = std::strcmp(language, "de") == 0 ? " von " : " of ";
        std::string which = std::to_string(currentFile_ + 1) + of + std::to_string(files_.size());
        std::string name = std::filesystem::path(files_[currentFile_]).filename().string();
        text = (said.empty() ? name : said) + " (" + which + ")";
    }
    status_ = text;
    window_.setStatus(text);
    if (fullPage_ && !closed_)
        window_.setTitle(text.empty() ? "kezhost" : text + " - kezhost");
    if (options_.verbose)
        std::printf("status: %s\n", text.c_str());
}

bool Browser::openFiles(const std::vector<std::string>& paths, std::string* error) {
    if (paths.empty()) {
        *error = "no file to show";
        return false;
    }
    if (paths.size() == 1)
        return open(paths[0], error);
    files_ = paths;
    currentFile_ = 0;
    window_.onFileKey = [this](int step) {
        // Round, as picture viewers go from the last file to the first.
        const std::size_t n = files_.size();
        showFile((currentFile_ + n + (step > 0 ? 1 : n - 1)) % n);
    };
    return open(files_[0], error);
}

void Browser::showFile(std::size_t index) {
    if (index >= files_.size() || closed_ || !fullPage_)
        return;
    const PluginType* type = typeForFile(module_.info(), files_[index]);
    if (!type)
        return;
    // The shown document goes, as a browser leaving a page destroys its
    // instances, and the next one comes in a new window of its own.
    for (auto& instance : instances_)
        if (instance)
            instance->destroy();
    for (void* child : windows_)
        window_.destroyChild(child);
    instances_.clear();
    windows_.clear();
    currentFile_ = index;
    page_.objects[0].source = files_[index];
    page_.objects[0].type = type->mimeType;
    instances_.push_back(std::make_unique<HostedInstance>(module_, type->mimeType, NP_FULL, files_[index]));
    focused_ = false;
    showStatus("");
    placeInstances(true);
    window_.takeUnusedKeys(windows_.empty() ? nullptr : windows_[0]);
    // The file moves at once unless held or throttled, as a second stream's does.
    if (!options_.hold && options_.rate == 0)
        feed(UINT64_MAX);
}

Browser::~Browser() {
    close();
}

bool Browser::open(const std::string& path, std::string* error) {
    if (!cache_.ok()) {
        *error = "cannot create a cache folder";
        return false;
    }
    return isWebPage(path) ? openWebPage(path, error) : openFullPage(path, error);
}

bool Browser::openFullPage(const std::string& path, std::string* error) {
    const PluginType* type = typeForFile(module_.info(), path);
    if (!type) {
        *error = "no plug-in handles the file " + path + " (the extension is not in the plug-in's list)";
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = "cannot read the file " + path;
        return false;
    }
    fullPage_ = true;
    page_ = HtmlPage{};
    PageObject object;
    object.source = path;
    object.type = type->mimeType;
    page_.objects.push_back(object);
    if (!window_.open(options_.width, options_.height, "kezhost - " + path, error))
        return false;
    instances_.push_back(std::make_unique<HostedInstance>(module_, type->mimeType, NP_FULL, path));
    placeInstances(true);
    for (void* child : windows_)
        window_.takeUnusedKeys(child);
    return true;
}

std::string Browser::typeForObject(const PageObject& object) const {
    if (!object.type.empty()) {
        for (const auto& type : module_.info().types)
            if (strcasecmp(type.mimeType.c_str(), object.type.c_str()) == 0)
                return type.mimeType;
        return {};
    }
    const PluginType* type = typeForFile(module_.info(), object.source);
    return type ? type->mimeType : std::string();
}

bool Browser::openWebPage(const std::string& path, std::string* error) {
    if (!parseHtmlFile(path, &page_, error))
        return false;
    fullPage_ = false;
    if (!window_.open(options_.width, options_.height,
                      "kezhost - " + (page_.title.empty() ? path : page_.title), error))
        return false;
    if (page_.objects.size() > kMaxObjects) {
        std::fprintf(stderr, "kezhost: the page has %zu embedded objects; only the first %zu are shown\n",
                     page_.objects.size(), kMaxObjects);
        page_.objects.resize(kMaxObjects);
        std::erase_if(page_.flow, [](const PageItem& item) {
            return item.kind == PageItem::Object && item.object >= static_cast<int>(kMaxObjects);
        });
    }
    for (const PageObject& object : page_.objects) {
        std::string type = typeForObject(object);
        if (type.empty()) {
            std::fprintf(stderr, "kezhost: no plug-in handles %s (type \"%s\"); its area stays empty\n",
                         object.source.c_str(), object.type.c_str());
            instances_.push_back(nullptr);
            continue;
        }
        instances_.push_back(
            std::make_unique<HostedInstance>(module_, type, NP_EMBED, object.source, object.attributes));
    }
    placeInstances(true);
    for (void* child : windows_)
        window_.takeUnusedKeys(child);
    // The status line stays above the instances' windows.
    window_.setPageHeight(layout_.height > laidOutHeight_ ? layout_.height : 0);
    return true;
}

// Lays the page out for the window's client size and gives every instance its
// rectangle; with create, first creates the instances and their windows and
// starts their streams.
void Browser::placeInstances(bool create, bool scrolled) {
    int width = 0, height = 0;
    window_.clientSize(&width, &height);
    if (!create && !placed_)
        return; // nothing is placed yet
    if (!create && !scrolled && width == laidOutWidth_ && height == laidOutHeight_)
        return; // the size message of a resize this browser already handled
    if (fullPage_) {
        laidOutWidth_ = width;
        laidOutHeight_ = height;
        layout_ = PageLayout{};
        layout_.objects.push_back({0, 0, 0, width, height});
        layout_.height = height;
    } else if (!scrolled) {
        laidOutWidth_ = width;
        laidOutHeight_ = height;
        // A page taller than the view scrolls: it is laid out again beside
        // the scroll bar it then gets.
        layout_ = layoutPage(page_, width, height, window_.metrics());
        if (layout_.height > height && window_.scrollBarWidth() < width)
            layout_ = layoutPage(page_, width - window_.scrollBarWidth(), height, window_.metrics());
        window_.setText(layout_);
        // May scroll, which places the instances through onScrolled.
        window_.setPageHeight(layout_.height > height ? layout_.height : 0);
    }
    const int offset = fullPage_ ? 0 : window_.scrollOffset();
    if (create) {
        windows_.assign(instances_.size(), nullptr);
        placed_ = true;
    }
    for (const ObjectBox& box : layout_.objects) {
        auto& instance = instances_[box.object];
        if (options_.verbose && create)
            std::printf("object %d: %s %s at %d,%d size %dx%d\n", box.object,
                        instance ? instance->mimeType().c_str() : "(none)",
                        page_.objects[box.object].source.c_str(), box.x, box.y, box.width, box.height);
        if (!instance)
            continue;
        if (create) {
            if (!instance->create()) {
                std::fprintf(stderr, "kezhost: the plug-in refused %s (NPP_New error %d)\n",
                             instance->sourcePath().c_str(), instance->error());
                instance.reset();
                continue;
            }
            windows_[box.object] = window_.createChild(box.x, box.y - offset, box.width, box.height);
        } else {
            window_.moveChild(windows_[box.object], box.x, box.y - offset, box.width, box.height);
        }
        NPError rc = instance->setWindow(windows_[box.object], static_cast<uint32_t>(box.width),
                                         static_cast<uint32_t>(box.height), box.x, box.y - offset);
        if (rc != NPERR_NO_ERROR)
            std::fprintf(stderr, "kezhost: NPP_SetWindow for %s failed (error %d)\n",
                         instance->sourcePath().c_str(), rc);
        // The keyboard goes to the first instance that has a window.
        if (create && !focused_ && windows_[box.object]) {
            window_.focusChild(windows_[box.object]);
            focused_ = true;
        }
        if (create && !instance->beginStream(cache_.path()) && instance->alive())
            std::fprintf(stderr, "kezhost: cannot read %s\n", instance->sourcePath().c_str());
    }
    std::fflush(stdout);
}

bool Browser::streaming() const {
    return std::any_of(instances_.begin(), instances_.end(),
                       [](const auto& i) { return i && i->streaming(); });
}

uint64_t Browser::remaining() const {
    uint64_t left = 0;
    for (const auto& instance : instances_)
        if (instance && instance->streaming())
            left += instance->sourceSize() - instance->delivered();
    return left;
}

void Browser::feed(uint64_t bytes, bool finish) {
    // The streams take turns chunk by chunk, as parallel downloads arrive.
    // A whole round in which no stream took anything ends the turn (a plug-in
    // that is not ready gets the data on a later turn).
    std::size_t idle = 0;
    while (bytes > 0 && remaining() > 0 && idle < instances_.size()) {
        nextStream_ %= instances_.size();
        auto& instance = instances_[nextStream_++];
        if (!instance || !instance->streaming() || instance->delivered() >= instance->sourceSize()) {
            ++idle;
            continue;
        }
        uint64_t sent = instance->pump(std::min(bytes, options_.chunkSize), options_.chunkSize, finish);
        idle = sent ? 0 : idle + 1;
        bytes -= std::min(bytes, sent);
        if (options_.verbose && !instance->streaming())
            std::printf("stream done: %s (%llu bytes)\n", instance->sourcePath().c_str(),
                        static_cast<unsigned long long>(instance->delivered()));
    }
    // Streams whose data is all there end now (also empty files).
    if (finish)
        for (auto& instance : instances_)
            if (instance && instance->streaming() && instance->delivered() >= instance->sourceSize()) {
                instance->pump(0, options_.chunkSize, true);
                if (options_.verbose)
                    std::printf("stream done: %s (%llu bytes)\n", instance->sourcePath().c_str(),
                                static_cast<unsigned long long>(instance->delivered()));
            }
    std::fflush(stdout);
}

// One turn of the loading loop: data for the time that passed, then the
// window's messages. False when the window was closed.
bool Browser::step(std::chrono::steady_clock::time_point* last, bool mayBlock) {
    using namespace std::chrono;
    // A turn that ends the last stream does not then wait for messages: the
    // loading loop is done, and waiting here cost every page 10 ms.
    const bool wasStreaming = streaming();
    if (!options_.hold) {
        if (options_.rate == 0) {
            feed(UINT64_MAX);
        } else {
            // Data arrives in whole chunks, as packets of a slow line do, once
            // the time for one has passed.
            auto now = steady_clock::now();
            auto elapsed = duration_cast<microseconds>(now - *last).count();
            *last = now;
            credit_ += options_.rate * static_cast<uint64_t>(elapsed) / 1000000.0;
            uint64_t due = static_cast<uint64_t>(credit_) / options_.chunkSize * options_.chunkSize;
            if (due == 0 && credit_ >= static_cast<double>(remaining()))
                due = remaining();
            if (due > 0) {
                feed(due);
                credit_ -= static_cast<double>(due);
            }
        }
    }
    const bool moving = streaming() && !options_.hold;
    // Unthrottled, a turn that streamed (also the one that ended the last
    // stream) looks at the messages without waiting.
    if (wasStreaming && !options_.hold && options_.rate == 0)
        return window_.processEvents(0);
    // A throttled stream wakes the loop for its next chunk; with nothing
    // moving, only a message does.
    return window_.processEvents(moving || !mayBlock ? 10 : -1);
}

bool Browser::loadAll() {
    using namespace std::chrono;
    auto last = steady_clock::now();
    auto lastProgress = last;
    uint64_t left = remaining();
    while (!options_.hold && streaming()) {
        if (!step(&last))
            return false;
        if (remaining() != left) {
            left = remaining();
            lastProgress = steady_clock::now();
        } else if (steady_clock::now() - lastProgress > seconds(30)) {
            // A plug-in that takes nothing for this long would keep the page
            // loading for ever.
            std::fprintf(stderr,
                         "kezhost: the plug-in took no data for 30 seconds; the streams are broken off\n");
            for (auto& instance : instances_)
                if (instance)
                    instance->abortStream();
            break;
        }
    }
    return true;
}

bool Browser::resize(int width, int height, std::string* error) {
    if (!window_.resize(width, height, error))
        return false;
    placeInstances(false);
    return true;
}

bool Browser::run(const std::vector<ScriptAction>& actions, std::string* error) {
    if (!window_.canRunScriptAside())
        return runActions(actions, error, false);
    // The script goes on its own thread so that it can drive a modal dialog
    // that the plug-in runs on the window thread; whatever touches the
    // streams, the instances or the window's size is sent back there.
    std::atomic<bool> finished{false};
    bool ok = false;
    std::thread script([&] {
        ok = runActions(actions, error, true);
        finished = true;
        window_.wake();
    });
    window_.serveUntil([&] { return finished.load(); });
    script.join();
    return ok;
}

bool Browser::runActions(const std::vector<ScriptAction>& actions, std::string* error, bool aside) {
    auto onWindow = [&](const std::function<void()>& fn) {
        if (aside)
            window_.callOnWindowThread(fn);
        else
            fn();
    };
    for (const ScriptAction& action : actions) {
        // A signal, or the window closed under the script (Ctrl+W): the
        // rest of the script is not run.
        if (stopRequested() || window_.closed()) {
            quit_ = true;
            return true;
        }
        std::string why;
        bool ok = true;
        switch (action.kind) {
        case ScriptAction::Key:
            ok = window_.key(action.key, &why);
            break;
        case ScriptAction::Wheel:
        case ScriptAction::HWheel:
            ok = window_.wheel(action.x, action.y, action.notches, action.kind == ScriptAction::HWheel,
                               action.key, &why);
            break;
        case ScriptAction::Drag:
            ok = window_.drag(action.x, action.y, action.toX, action.toY, &why);
            break;
        case ScriptAction::Type:
            ok = window_.typeText(action.text, &why);
            break;
        case ScriptAction::Click:
        case ScriptAction::RightClick:
            ok = window_.click(action.x, action.y, action.kind == ScriptAction::RightClick, &why);
            break;
        case ScriptAction::WaitIdle:
            onWindow([&] { ok = loadAll(); });
            ok = ok && window_.waitIdle(&why);
            break;
        case ScriptAction::WaitMs:
            onWindow([&] {
                auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(action.milliseconds);
                auto last = std::chrono::steady_clock::now();
                while (std::chrono::steady_clock::now() < until && !stopRequested())
                    if (!step(&last))
                        break;
            });
            break;
        case ScriptAction::Resize:
            onWindow([&] { ok = resize(action.width, action.height, &why); });
            break;
        case ScriptAction::Screenshot:
            ok = window_.waitIdle(&why) && window_.screenshot(action.file, &why);
            break;
        case ScriptAction::Print:
            onWindow([&] { ok = loadAll(); });
            ok = ok && window_.waitIdle(&why);
            if (ok)
                onWindow([&] { ok = print(action.file, &why); });
            break;
        case ScriptAction::Windows:
            ok = window_.waitIdle(&why) && window_.listWindows(action.file, &why);
            break;
        case ScriptAction::Feed:
            // "feed all" ends the streams; a count leaves them open even when
            // it covers the rest, so that the last progress can be seen.
            onWindow([&] { feed(action.bytes, action.bytes == UINT64_MAX); });
            break;
        case ScriptAction::Restream:
            onWindow([&] { ok = restream(action.instance, action.file, &why); });
            break;
        case ScriptAction::Close: {
            bool closedNow = false;
            onWindow([&] {
                ok = window_.requestClose(&why);
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (ok && window_.processEvents(10))
                    if (std::chrono::steady_clock::now() > until) {
                        ok = false;
                        why = "the window did not close";
                    }
                closedNow = ok;
            });
            if (closedNow) {
                quit_ = true;
                return true;
            }
            break;
        }
        case ScriptAction::Quit:
            quit_ = true;
            return true;
        }
        // A person waits for what a key or a click does before the next
        // one: a menu opening, a dialog taking the focus, a field that Tab
        // moved to. Input is only posted, so without this wait the next
        // step would reach the window that had the focus before.
        if (ok && isInput(action.kind))
            ok = window_.waitIdle(&why);
        if (!ok) {
            *error = "line " + std::to_string(action.line) + ": " + why;
            return false;
        }
    }
    return true;
}

bool Browser::restream(int index, const std::string& path, std::string* error) {
    if (index < 0 || static_cast<std::size_t>(index) >= instances_.size() || !instances_[index] ||
        !instances_[index]->alive()) {
        *error = "restream: there is no instance " + std::to_string(index);
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = "restream: cannot read the file " + path;
        return false;
    }
    // The type a server would send for the new file; the instance's own when
    // the plug-in does not list the extension.
    const PluginType* type = typeForFile(module_.info(), path);
    HostedInstance& instance = *instances_[index];
    if (!instance.restream(path, type ? type->mimeType : std::string(), cache_.path())) {
        *error = "restream: the plug-in refused the stream for " + path;
        return false;
    }
    if (options_.verbose)
        std::printf("stream %d: %s\n", index, path.c_str());
    // Without --hold the data moves at once, as the first stream's did; the
    // paint of the old file may still be running meanwhile.
    if (!options_.hold)
        feed(UINT64_MAX);
    std::fflush(stdout);
    return true;
}

void Browser::runUntilClosed() {
    auto last = std::chrono::steady_clock::now();
    while (step(&last, true)) {
    }
}

// Ctrl+P prints to a new numbered PDF in the current directory (there is no
// print dialog) and says where.
void Browser::printFromKey() {
    std::string path;
    for (int n = 1; n < 10000; ++n) {
        path = "kezhost-print-" + std::to_string(n) + ".pdf";
        if (access(path.c_str(), F_OK) != 0)
            break;
    }
    std::string error;
    if (print(path, &error))
        std::printf("kezhost: printed to %s\n", path.c_str());
    else
        std::fprintf(stderr, "kezhost: cannot print: %s\n", error.c_str());
    std::fflush(stdout);
}

bool Browser::print(const std::string& path, std::string* error) {
    auto sheet = makePrinterSheet(options_.paper, error);
    if (!sheet)
        return false;
    const int margin = sheet->dpi() / 2;
    const double scale = sheet->dpi() / 96.0; // the screen has 96 pixels an inch
    const int printableWidth = sheet->width() - 2 * margin;
    const int printableHeight = sheet->height() - 2 * margin;
    auto printEmbedded = [&](HostedInstance& instance, int x, int y, int width, int height) {
        if (options_.verbose)
            std::printf("printed %s at %d,%d size %dx%d\n", instance.sourcePath().c_str(), x, y, width,
                        height);
        NPPrint request{};
        request.mode = NP_EMBED;
        request.print.embedPrint.window.x = x;
        request.print.embedPrint.window.y = y;
        request.print.embedPrint.window.width = static_cast<uint32_t>(width);
        request.print.embedPrint.window.height = static_cast<uint32_t>(height);
        request.print.embedPrint.platformPrint = sheet->space();
        instance.print(&request);
    };
    if (fullPage_) {
        for (auto& instance : instances_) {
            if (!instance)
                continue;
            NPPrint request{};
            request.mode = NP_FULL;
            request.print.fullPrint.pluginPrinted = false;
            request.print.fullPrint.printOne = false;
            request.print.fullPrint.platformPrint = sheet->space();
            instance->print(&request);
            if (!request.print.fullPrint.pluginPrinted)
                printEmbedded(*instance, margin, margin, printableWidth, printableHeight);
        }
    } else {
        PageLayout paper = layoutPage(page_, static_cast<int>(printableWidth / scale),
                                      static_cast<int>(printableHeight / scale), window_.metrics());
        auto at = [&](int v) { return static_cast<int>(v * scale + 0.5); };
        for (const TextBox& t : paper.text)
            if (at(t.y + t.height) <= printableHeight)
                sheet->drawText(margin + at(t.x), margin + at(t.y), at(t.height), t.text,
                                static_cast<int>(10 * scale + 0.5));
        for (const ObjectBox& box : paper.objects) {
            auto& instance = instances_[box.object];
            // FIXME: one sheet only; what the page has below it is not printed.
            if (!instance || at(box.y) >= printableHeight)
                continue;
            printEmbedded(*instance, margin + at(box.x), margin + at(box.y), at(box.width), at(box.height));
        }
    }
    std::fflush(stdout);
    return sheet->write(path, error);
}

void Browser::close() {
    if (closed_)
        return;
    closed_ = true;
    PluginModule::setStatusHandler(nullptr);
    window_.onResized = nullptr;
    window_.onPrintKey = nullptr;
    window_.onFileKey = nullptr;
    window_.onScrolled = nullptr;
    for (auto& instance : instances_)
        if (instance)
            instance->destroy();
    instances_.clear();
    window_.close();
}
