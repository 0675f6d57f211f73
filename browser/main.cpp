// kezhost: plays the browser's part for the plug-in. It loads the module,
// learns its types from its information resources, and shows a file full
// page or a web page with embedded objects, each a plug-in instance with its
// own window and stream.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <os2.h>
#include <os2/pmauto.h>

#include "Browser.h"
#include "BrowserWindow.h"
#include "PluginModule.h"
#include "Script.h"

namespace {

void usage(std::FILE* to) {
    std::fprintf(
        to, "usage: kezhost [options] FILE... | FOLDER | PAGE.html\n"
            "       kezhost [--plugin-dir DIR] --list-types\n"
            "options:\n"
            "  --plugin-dir DIR     load npkez.so from DIR (else KEZHOST_PLUGIN_PATH, else beside kezhost)\n"
            "  --size WxH           size of the page area (default 800x600); the status line lies below it\n"
            "  --screenshot FILE    write a PNG of the window after loading, or at the end of the script\n"
            "  --script FILE        run the actions of FILE, one per line\n"
            "  --print FILE         print the document to FILE.pdf or FILE.png after loading\n"
            "  --paper a4|letter    paper for printing (default a4)\n"
            "  --dpi N              printer resolution, 150 to 600 (default 300)\n"
            "  --rate BYTES         deliver at most BYTES per second (to watch the progress box)\n"
            "  --chunk BYTES        bytes per NPP_Write (default 16384)\n"
            "  --hold               deliver stream data only when the script says \"feed\"\n"
            "  --headless           never open a real window\n"
            "  --verbose            tell the layout, the streams and the status texts\n"
            "  --list-types         list the plug-in's types and extensions, without starting it\n"
            "  --help, -h           this text\n"
            "environment: KEZHOST_PLUGIN_PATH (the plug-in), KEZHOST_CACHE (a fixed cache folder, kept)\n"
            "several files, or a folder (its picture files in name order), are shown one at a time\n"
            "kezhost's keys:\n"
            "  Space, Backspace     next and previous file (where the viewer does not use them)\n"
            "  F11                  fullscreen on and off\n"
            "  PageUp, PageDown, Space, arrows, Home, End, wheel   scroll a web page (keys the page or\n"
            "                       an instance leaves unused)\n"
            "  Ctrl+P               print to kezhost-print-N.pdf\n"
            "  Ctrl+W, Ctrl+Q       close the window\n"
            "the viewer's keys (full page; embedded pictures have the popup menu's):\n"
            "  Ctrl++, Ctrl+-       next and previous page   Ctrl+Home, Ctrl+End  first and last page\n"
            "  +, - (Ctrl+=)        zoom in and out by 10 %%  Ctrl+1, Ctrl+2, Ctrl+3  actual size, fit\n"
            "                                                 in window, fit width\n"
            "  arrows, PageUp, PageDown, Home, End, wheel     scroll (PageDown at the bottom: next page)\n"
            "  Ctrl+wheel           zoom                      Ctrl+Space  play and pause an animation\n"
            "  Ctrl+H, Ctrl+V       flip horizontally, vertically   Ctrl+D  transpose\n"
            "  Ctrl+R, Ctrl+L       rotate 90 degrees clockwise, anticlockwise\n"
            "  Ctrl+A               export the page           F1  help\n"
            "  F10, Alt+letter      the menu bar              Shift+F10, right click  the popup menu\n"
            "script actions: key SPEC, click X Y, rightclick X Y, type TEXT, wait idle, wait MS,\n"
            "  wheel X Y N [ctrl|shift|alt], hwheel X Y N [MODS], drag X Y X2 Y2,\n"
            "  resize WxH, screenshot FILE, print FILE, feed BYTES|all, windows FILE, restream N FILE,\n"
            "  close, quit; each input step waits until the window system is idle\n");
}

// Accepts text only if strtoull consumes all of it. *value is written on success alone.
bool number(const char* text, uint64_t* value) {
    // strtoull reports overflow through errno and does not clear it on success, so an older error
    // would be taken for one here.
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(text, &end, 10);
    // end == text means no digits were found, and *end that something follows them, as in
    // "300dpi". The minus is refused because strtoull would turn "-1" into the largest value
    // instead of failing.
    if (errno || end == text || *end || text[0] == '-')
        return false;
    *value = n;
    return true;
}

// What the command line asks for.
struct CommandLine {
    BrowserOptions options;
    std::string pluginDir, screenshot, scriptPath, printPath;
    std::vector<std::string> files;
    bool listTypes = false, headless = false;
};

// Reads the options and the file into *line. Returns -1 when the program
// goes on, else the status to end with (0 after --help, 2 for a usage error,
// which has been reported).
int parseCommandLine(int argc, char** argv, CommandLine* line) {
    BrowserOptions& options = line->options;
    std::string& pluginDir = line->pluginDir;
    std::string& screenshot = line->screenshot;
    std::string& scriptPath = line->scriptPath;
    std::string& printPath = line->printPath;
    bool& listTypes = line->listTypes;
    bool& headless = line->headless;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kezhost: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--plugin-dir") {
            pluginDir = value();
        } else if (arg == "--list-types") {
            listTypes = true;
        } else if (arg == "--size") {
            if (!parseSize(value(), &options.width, &options.height)) {
                std::fprintf(stderr, "kezhost: --size needs WxH\n");
                return 2;
            }
        } else if (arg == "--screenshot") {
            screenshot = value();
        } else if (arg == "--script") {
            scriptPath = value();
        } else if (arg == "--print") {
            printPath = value();
        } else if (arg == "--rate" || arg == "--chunk") {
            uint64_t n = 0;
            if (!number(value(), &n) || (arg == "--chunk" && (n == 0 || n > (1u << 30)))) {
                std::fprintf(stderr, "kezhost: %s needs a byte count\n", arg.c_str());
                return 2;
            }
            (arg == "--rate" ? options.rate : options.chunkSize) = n;
        } else if (arg == "--paper") {
            std::string paper = value();
            if (paper != "a4" && paper != "letter") {
                std::fprintf(stderr, "kezhost: --paper is a4 or letter\n");
                return 2;
            }
            options.paper.letter = paper == "letter";
        } else if (arg == "--dpi") {
            uint64_t n = 0;
            if (!number(value(), &n) || n < 150 || n > 600) {
                std::fprintf(stderr, "kezhost: --dpi needs a resolution from 150 to 600\n");
                return 2;
            }
            options.paper.dpi = static_cast<int>(n);
        } else if (arg == "--hold") {
            options.hold = true;
        } else if (arg == "--headless") {
            headless = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "kezhost: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        } else {
            line->files.push_back(arg);
        }
    }
    if (!listTypes && line->files.empty()) {
        usage(stderr);
        return 2;
    }
    return -1;
}

// The files to show: each argument, a folder standing for its picture files
// (those a type of the plug-in covers, by extension) in name order. A web
// page is shown alone. False with a message when nothing is left.
bool expandFiles(const std::vector<std::string>& arguments, const PluginInfo& info,
                 std::vector<std::string>* files, std::string* error) {
    namespace fs = std::filesystem;
    files->clear();
    for (const std::string& argument : arguments) {
        std::error_code ec;
        if (!fs::is_directory(argument, ec)) {
            files->push_back(argument);
            continue;
        }
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(argument, ec)) {
            std::error_code typeError;
            if (entry.is_regular_file(typeError) && typeForFile(info, entry.path().string()))
                found.push_back(entry.path().string());
        }
        if (ec) {
            *error = "cannot read the folder " + argument;
            return false;
        }
        std::sort(found.begin(), found.end());
        files->insert(files->end(), found.begin(), found.end());
    }
    if (files->empty()) {
        *error = "no picture files in " + arguments.front();
        return false;
    }
    if (files->size() > 1)
        for (const std::string& f : *files) {
            auto dot = f.rfind('.');
            std::string ext = dot == std::string::npos ? "" : f.substr(dot + 1);
            if (strcasecmp(ext.c_str(), "html") == 0 || strcasecmp(ext.c_str(), "htm") == 0) {
                *error = "a web page is shown alone, not among other files: " + f;
                return false;
            }
        }
    return true;
}

// Prints the module's name and its types with their extensions.
void printTypes(const PluginModule& module) {
    const PluginInfo& info = module.info();
    std::printf("%s %s: %s\n", info.productName.c_str(), info.version.c_str(), info.description.c_str());
    for (const auto& type : info.types) {
        std::string extensions;
        for (const auto& e : type.extensions)
            extensions += (extensions.empty() ? "" : ",") + e;
        std::printf("  %-26s %-28s %s\n", type.mimeType.c_str(), extensions.c_str(),
                    type.description.c_str());
    }
}

// Loads the module and shows the file as the command line says; returns the
// program's exit status.
int run(const CommandLine& line, const char* programPath) {
    const BrowserOptions& options = line.options;
    const std::string& screenshot = line.screenshot;
    const std::string& scriptPath = line.scriptPath;
    const std::string& printPath = line.printPath;
    std::vector<ScriptAction> actions;
    std::string error;
    if (!scriptPath.empty() && !parseScriptFile(scriptPath, &actions, &error)) {
        std::fprintf(stderr, "kezhost: %s: %s\n", scriptPath.c_str(), error.c_str());
        return 2;
    }

    PluginModule module;
    if (!module.load(pluginModulePath(line.pluginDir, programPath), &error)) {
        std::fprintf(stderr, "kezhost: %s\n", error.c_str());
        return 1;
    }
    if (line.listTypes) {
        printTypes(module);
        return 0;
    }

    if (!module.start(&error)) {
        std::fprintf(stderr, "kezhost: %s\n", error.c_str());
        return 1;
    }
    SignalWatch signalWatch;
    auto window = makeBrowserWindow(line.headless);
    int status = 0;
    {
        Browser browser(module, *window, options);
        std::vector<std::string> files;
        if (!expandFiles(line.files, module.info(), &files, &error) || !browser.openFiles(files, &error)) {
            std::fprintf(stderr, "kezhost: %s\n", error.c_str());
            return 1;
        }
        if (options.verbose || !window->hasWindows() ||
            window->describe().find("headless") != std::string::npos)
            std::fprintf(stderr, "kezhost: %s\n", window->describe().c_str());
        bool interactive = actions.empty() && screenshot.empty() && printPath.empty() &&
                           window->hasWindows() && window->describe().find("headless") == std::string::npos;
        // Local files arrive at once, before the script starts; a throttled
        // download goes on while the script runs (its waits let it move).
        if ((actions.empty() || options.rate == 0) && !browser.loadAll())
            interactive = false; // closed while loading
        if (!actions.empty() && !browser.run(actions, &error)) {
            std::fprintf(stderr, "kezhost: %s: %s\n", scriptPath.c_str(), error.c_str());
            status = 1;
        }
        if (status == 0 && !browser.quitRequested() && !browser.loadAll())
            interactive = false;
        if (status == 0 && !printPath.empty() && !browser.quitRequested()) {
            if (!window->waitIdle(&error) || !browser.print(printPath, &error)) {
                std::fprintf(stderr, "kezhost: %s\n", error.c_str());
                status = 1;
            }
        }
        if (status == 0 && !screenshot.empty()) {
            if (!window->waitIdle(&error) || !window->screenshot(screenshot, &error)) {
                std::fprintf(stderr, "kezhost: %s\n", error.c_str());
                status = 1;
            }
        }
        if (interactive && !browser.quitRequested())
            browser.runUntilClosed();
        browser.close();
    }
    module.unload();
    // Every block the plug-in took from this browser should be back by now.
    if (long left = PluginModule::outstandingAllocations(); left != 0) {
        std::fprintf(stderr, "kezhost: the plug-in left %ld memory blocks allocated\n", left);
        status = status ? status : 1;
    }
    return status;
}

} // namespace

// The plug-in takes its language from LANG as an OS/2 system sets it
// ("de_DE" for German). kezhost plays the system: it reads the user's
// language as a POSIX program does (LC_ALL, LC_MESSAGES, LANG; the language
// part alone) and hands the plug-in the system's form of it. This runs
// before any thread starts.
void setSystemLanguage() {
    char language[16] = {};
    PltQueryLanguage(language, sizeof language);
    setenv("LANG", std::strcmp(language, "de") == 0 ? "de_DE" : "en_US", 1);
}

int main(int argc, char** argv) {
    setSystemLanguage();
    CommandLine line;
    if (int status = parseCommandLine(argc, argv, &line); status != -1)
        return status;
    return run(line, argv[0]);
}
