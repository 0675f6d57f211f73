// The browser session: one document (a file shown full page, or a web page
// with embedded objects), its plug-in instances, their windows and streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BrowserWindow.h"
#include "HostedInstance.h"
#include "HtmlPage.h"
#include "PluginModule.h"
#include "Printer.h"
#include "Script.h"

struct BrowserOptions {
    int width = 800, height = 600;
    uint64_t chunkSize = 16384; // bytes per NPP_Write
    uint64_t rate = 0;          // bytes per second over all streams; 0 = as fast as possible
    bool hold = false;          // streams wait for the script's "feed"
    bool verbose = false;       // tells the layout and every stream on stdout
    PaperOptions paper;         // for printing
};

class Browser {
public:
    Browser(PluginModule& module, BrowserWindow& window, const BrowserOptions& options);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Opens a file full page (NP_FULL) or, for .html/.htm, the web page with
    // one embedded instance (NP_EMBED) per object. False with an error when
    // the document cannot be shown at all.
    bool open(const std::string& path, std::string* error);
    // Several files shown full page one at a time, the first at once:
    // Space and Backspace (where the instance does not use them) show the
    // next and previous one, the status line says which ("2 of 5").
    bool openFiles(const std::vector<std::string>& paths, std::string* error);
    // Shows files_[index] in place of the file shown (a new instance, as a
    // browser's new document is).
    void showFile(std::size_t index);
    std::size_t fileCount() const { return files_.size(); }

    // Delivers stream data: up to `bytes` more to the streams, shared in
    // turn, regardless of the rate. With finish, a stream whose data is all
    // delivered ends (its file is handed over); without, it stays open.
    void feed(uint64_t bytes, bool finish = true);
    // Runs the streams at the chosen rate and handles the window until every
    // stream has ended (or the window was closed); nothing while held.
    bool loadAll();
    bool streaming() const;

    // Runs a script; false at the first action that fails (the error names
    // its line).
    bool run(const std::vector<ScriptAction>& actions, std::string* error);
    // Handles the window until a person closes it.
    void runUntilClosed();
    // New client size: lays the page out again and calls NPP_SetWindow with
    // the same handles.
    bool resize(int width, int height, std::string* error);

    // Prints the document on one sheet: the page laid out over the printable
    // area (half an inch of margin), each instance through NPP_Print in its
    // rectangle; a full page is first offered to the plug-in whole, then
    // printed as one embedded instance over the printable area.
    bool print(const std::string& path, std::string* error);
    // What Ctrl+P does: prints to kezhost-print-N.pdf in the current directory.
    void printFromKey();

    // Sends a second stream with the file to instance `index` (counted from
    // 0 in page order); without --hold its data is delivered at once.
    bool restream(int index, const std::string& path, std::string* error);

    // Destroys every instance (NPP_Destroy) and the window.
    void close();

    bool quitRequested() const { return quit_; }
    // What the plug-in said last through NPN_Status.
    const std::string& status() const { return status_; }

private:
    bool openFullPage(const std::string& path, std::string* error);
    bool openWebPage(const std::string& path, std::string* error);
    // The type this plug-in registered for an object: its type attribute when
    // the plug-in lists it (compared ignoring case), else by extension.
    std::string typeForObject(const PageObject& object) const;
    // scrolled: only the page's offset changed; the layout stays.
    void placeInstances(bool create, bool scrolled = false);
    // mayBlock: with no stream moving, wait for the next message however
    // long it takes (a person's next action).
    bool step(std::chrono::steady_clock::time_point* last, bool mayBlock = false);
    // The script's actions in order; aside: on a thread of their own.
    bool runActions(const std::vector<ScriptAction>& actions, std::string* error, bool aside);
    uint64_t remaining() const;
    void showStatus(const std::string& text);

    PluginModule& module_;
    BrowserWindow& window_;
    BrowserOptions options_;
    CacheFolder cache_;
    bool fullPage_ = false;
    HtmlPage page_;
    PageLayout layout_;
    // One per laid-out object; null where no plug-in type fits.
    std::vector<std::unique_ptr<HostedInstance>> instances_;
    std::vector<void*> windows_;
    std::size_t nextStream_ = 0;
    bool placed_ = false;
    bool focused_ = false;
    int laidOutWidth_ = -1, laidOutHeight_ = -1;
    double credit_ = 0; // bytes the rate allows and that were not yet delivered
    bool quit_ = false;
    bool closed_ = false;
    std::string status_;
    std::vector<std::string> files_; // more than one: the files Space and Backspace go through
    std::size_t currentFile_ = 0;
};
