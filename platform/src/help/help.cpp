// The help manager: help instances that resolve their library (a path, or a
// bare name along HELP), read its panels when one is shown, and show a panel
// in a help window of their own. An instance is an object window, so that
// HM_DISPLAY_HELP can be sent to it.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../controls/controls.h"

namespace {

struct Panel {
    std::string title;
    std::string text;
};

// window is 0 until the first panel is shown and may outlive the window it names, so it is tested
// before use. helpTable is the number passed at creation, which panelFromTable decodes. shownPanel
// and shownTitle keep the last panel displayed, even after its window is hidden.
struct HelpInstance {
    std::string library;
    std::string title;
    ULONG helpTable = 0;
    HMODULE tableModule = 0;
    HWND window = 0;
    ULONG shownPanel = 0;
    std::string shownTitle;
};

// What a help window shows: its panel from the line at the top on, and
// the window that had the keyboard before it.
struct HelpView {
    Panel panel;
    LONG top = 0;   // the first text line shown
    LONG lines = 0; // text lines of the last paint, and how many fit
    LONG fit = 1;
    HWND returnFocus = 0;
};

struct HelpState {
    std::mutex mutex;
    std::map<HWND, HelpInstance> instances;
    std::map<HWND, HWND> associations; // application window -> instance
    std::map<HWND, HelpView> shown;    // help window -> its view
};

HelpState& helpState() {
    static HelpState state;
    return state;
}

// Accepts regular files alone, so a directory of the same name is not taken for a library.
bool isFile(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Returns an empty string when nothing is found. The name is tried as given first, so a file in
// the current directory wins over one along HELP. A name with a slash is a path and is not
// searched for.
std::string resolveLibrary(const char* name) {
    if (isFile(name))
        return name;
    if (std::strchr(name, '/'))
        return {};
    char found[CCHMAXPATH + 1] = {};
    if (DosSearchPath(SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, "HELP", name, reinterpret_cast<PBYTE>(found),
                      sizeof found) != NO_ERROR)
        return {};
    return found;
}

// Reads panel id from the library: ".panel <id> <title>" starts a panel,
// "#" lines are comments. Files above 4 MiB are refused.
bool readPanel(const std::string& library, ULONG id, Panel& out) {
    struct stat info {};
    if (::stat(library.c_str(), &info) != 0 || info.st_size > (4 << 20))
        return false;
    std::ifstream in(library);
    if (!in)
        return false;
    std::string line;
    // inside is set from the matching header on; found is kept apart from the text, so a panel
    // with a title and no lines still counts as found.
    bool inside = false;
    bool found = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(".panel", 0) == 0) {
            // The next header ends the panel, so of two panels with the same id the first is used.
            if (inside)
                break;
            // Parses what follows the six characters of ".panel": " 12 Printing" gives id 12 and,
            // with leading blanks removed, the title "Printing". A header without a number matches
            // no id.
            std::istringstream head(line.substr(6));
            unsigned long pid = 0;
            if (head >> pid && pid == id) {
                inside = found = true;
                std::string title;
                std::getline(head, title);
                size_t b = title.find_first_not_of(' ');
                out.title = b == std::string::npos ? "" : title.substr(b);
                out.text.clear();
            }
            continue;
        }
        // Empty lines inside the panel are kept, since they separate paragraphs when it is
        // painted; those at the end are trimmed below.
        if (!inside || (!line.empty() && line[0] == '#'))
            continue;
        out.text += line;
        out.text += '\n';
    }
    while (!out.text.empty() && out.text.back() == '\n')
        out.text.pop_back();
    return found;
}

void paintHelp(HWND hwnd) {
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    RECTL r = ctl::clientRect(hwnd);
    const HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    HelpView view;
    {
        HelpState& state = helpState();
        std::lock_guard guard(state.mutex);
        auto it = state.shown.find(frame);
        if (it != state.shown.end())
            view = it->second;
    }
    ctl::fill(hps, 0, 0, r.xRight - 1, r.yTop - 1, CLR_WHITE);
    GpiSetFontNameSize(hps, "12.WarpSans Bold");
    LONG th = ctl::textHeight(hps);
    RECTL tr{10, r.yTop - 8 - th, r.xRight - 10, r.yTop - 8};
    ctl::drawText(hps, view.panel.title, tr, CLR_DARKBLUE, DT_LEFT | DT_VCENTER);
    GpiSetFontNameSize(hps, "10.WarpSans");
    const LONG lh = std::max<LONG>(1, ctl::textHeight(hps));
    const LONG textTop = tr.yBottom - 8;
    // Lines wrap at blanks to the window's width; the title stays while the
    // text scrolls below it.
    std::vector<std::string> wrapped;
    std::istringstream lines(view.panel.text);
    std::string para;
    while (std::getline(lines, para)) {
        std::string line;
        std::istringstream words(para);
        std::string word;
        while (words >> word) {
            std::string candidate = line.empty() ? word : line + " " + word;
            if (!line.empty() && ctl::textWidth(hps, candidate) > r.xRight - 20) {
                wrapped.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
        }
        wrapped.push_back(line);
    }
    const LONG fit = std::max<LONG>(1, textTop / lh);
    const LONG count = static_cast<LONG>(wrapped.size());
    const LONG top = std::clamp<LONG>(view.top, 0, std::max<LONG>(0, count - fit));
    LONG y = textTop;
    for (LONG i = top; i < count && y > 0; ++i, y -= lh) {
        RECTL lr{10, y - lh, r.xRight - 10, y};
        ctl::drawText(hps, wrapped[static_cast<size_t>(i)], lr, CLR_BLACK, DT_LEFT | DT_VCENTER);
    }
    {
        HelpState& state = helpState();
        std::lock_guard guard(state.mutex);
        auto it = state.shown.find(frame);
        if (it != state.shown.end()) {
            it->second.top = top;
            it->second.lines = count;
            it->second.fit = fit;
        }
    }
    WinEndPaint(hps);
}

// Moves the text of the help window by delta lines, kept within its lines.
void scrollHelp(HWND client, LONG delta) {
    {
        HelpState& state = helpState();
        std::lock_guard guard(state.mutex);
        auto it = state.shown.find(WinQueryWindow(client, QW_PARENT));
        if (it == state.shown.end())
            return;
        HelpView& view = it->second;
        const LONG top = std::clamp<LONG>(view.top + delta, 0, std::max<LONG>(0, view.lines - view.fit));
        if (top == view.top)
            return;
        view.top = top;
    }
    WinInvalidateRect(client, nullptr, FALSE);
}

// The help window's client, when a person has it or the window shows.
HWND helpClient(HWND frame) {
    return WinWindowFromID(frame, FID_CLIENT);
}

// Hides the help window and gives the keyboard back to the window that had
// it before the help took it.
void hideHelp(HWND frame) {
    HWND back = 0;
    {
        HelpState& state = helpState();
        std::lock_guard guard(state.mutex);
        auto it = state.shown.find(frame);
        if (it != state.shown.end())
            back = std::exchange(it->second.returnFocus, 0);
    }
    const HWND focus = WinQueryFocus(HWND_DESKTOP);
    const bool hadKeyboard = focus && (focus == frame || WinIsChild(focus, frame));
    WinShowWindow(frame, FALSE);
    if (hadKeyboard && back && WinIsWindow(0, back) && WinIsWindowVisible(back))
        WinSetFocus(HWND_DESKTOP, back);
}

// The help window takes the keyboard; the window that had it gets it back
// when the help goes.
void takeKeyboard(HWND frame) {
    const HWND client = helpClient(frame);
    const HWND focus = WinQueryFocus(HWND_DESKTOP);
    if (!client || focus == client)
        return;
    {
        HelpState& state = helpState();
        std::lock_guard guard(state.mutex);
        auto it = state.shown.find(frame);
        if (it == state.shown.end())
            return;
        if (focus && focus != frame && !WinIsChild(focus, frame))
            it->second.returnFocus = focus;
    }
    WinSetFocus(HWND_DESKTOP, client);
}

// The help window: Esc and the close button hide it, the arrows, the page
// keys, Home, End and the wheel scroll its text, a click gives it the
// keyboard.
MRESULT EXPENTRY helpClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT:
        paintHelp(hwnd);
        return nullptr;
    case WM_CLOSE:
        hideHelp(WinQueryWindow(hwnd, QW_PARENT));
        return nullptr;
    case WM_BUTTON1DOWN:
        takeKeyboard(WinQueryWindow(hwnd, QW_PARENT));
        return MRFROMLONG(TRUE);
    case WM_MOUSEWHEEL:
        scrollHelp(hwnd, -3 * static_cast<SHORT>(SHORT2FROMMP(mp2)));
        return MRFROMLONG(TRUE);
    case WM_CHAR: {
        const USHORT fs = SHORT1FROMMP(mp1);
        if (!(fs & KC_VIRTUALKEY) || (fs & (KC_KEYUP | KC_CTRL | KC_ALT)))
            break;
        LONG fit = 1;
        {
            HelpState& state = helpState();
            std::lock_guard guard(state.mutex);
            auto it = state.shown.find(WinQueryWindow(hwnd, QW_PARENT));
            if (it != state.shown.end())
                fit = std::max<LONG>(1, it->second.fit - 1);
        }
        switch (SHORT2FROMMP(mp2)) {
        case VK_ESC:
            hideHelp(WinQueryWindow(hwnd, QW_PARENT));
            return MRFROMLONG(TRUE);
        case VK_UP:
            scrollHelp(hwnd, -1);
            return MRFROMLONG(TRUE);
        case VK_DOWN:
            scrollHelp(hwnd, 1);
            return MRFROMLONG(TRUE);
        case VK_PAGEUP:
            scrollHelp(hwnd, -fit);
            return MRFROMLONG(TRUE);
        case VK_PAGEDOWN:
            scrollHelp(hwnd, fit);
            return MRFROMLONG(TRUE);
        case VK_HOME:
            scrollHelp(hwnd, -(1 << 20));
            return MRFROMLONG(TRUE);
        case VK_END:
            scrollHelp(hwnd, 1 << 20);
            return MRFROMLONG(TRUE);
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Shows the panel in the instance's help window, made on first use.
ULONG displayPanel(HWND instance, ULONG id) {
    std::string library, title;
    HWND window;
    {
        HelpState& state = helpState();
        std::lock_guard guard(state.mutex);
        auto it = state.instances.find(instance);
        if (it == state.instances.end())
            return HMERR_NO_HELP_INST_IN_CHAIN;
        library = it->second.library;
        title = it->second.title;
        window = it->second.window;
    }
    Panel panel;
    if (!readPanel(library, id, panel))
        return HMERR_PANEL_NOT_FOUND;
    if (!window || !WinIsWindow(0, window)) {
        static bool registered = false;
        if (!registered) {
            WinRegisterClass(0, PLT_HELP_CLASS, helpClientProc, CS_SIZEREDRAW, 0);
            registered = true;
        }
        ULONG fl = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_SYSMENU;
        HWND client = 0;
        window = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, PLT_HELP_CLASS,
                                    title.empty() ? "Help" : title.c_str(), 0, 0, 0, &client);
        if (!window)
            return HMERR_INVALID_DESTINATION_WND;
        LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN),
             sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
        WinSetWindowPos(window, HWND_TOP, sw / 2 - 10, sh / 6, std::min<LONG>(sw / 2, 480),
                        std::min<LONG>(sh * 2 / 3, 400), SWP_MOVE | SWP_SIZE | SWP_ZORDER);
    }
    {
        HelpState& state = helpState();
        std::lock_guard guard(state.mutex);
        HelpView& view = state.shown[window];
        if (view.panel.title != panel.title || view.panel.text != panel.text)
            view.top = 0; // another panel starts at its top
        view.panel = panel;
        auto it = state.instances.find(instance);
        if (it != state.instances.end()) {
            it->second.window = window;
            it->second.shownPanel = id;
            it->second.shownTitle = panel.title;
        }
    }
    WinSetWindowText(window, (title.empty() ? panel.title : title + " - " + panel.title).c_str());
    WinSetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER);
    WinInvalidateRect(window, nullptr, TRUE);
    takeKeyboard(window);
    return 0;
}

// The panel the help table gives the window: its entry's panel, or the
// subtable's panel for the focus control.
ULONG panelFromTable(const HelpInstance& inst, USHORT windowId, USHORT focusId) {
    // An upper half of 0xFFFF marks the value as a resource id held in the lower half: 0xFFFF0064
    // means table 100. Other values, zero included, give 0, which helpForWindow takes as no panel.
    if ((inst.helpTable >> 16) != 0xFFFF)
        return 0;
    USHORT tableId = static_cast<USHORT>(inst.helpTable & 0xFFFF);
    PVOID data = nullptr;
    ULONG size = 0;
    if (DosGetResource(inst.tableModule, RT_HELPTABLE, tableId, &data) != NO_ERROR || !data ||
        DosQueryResourceSize(inst.tableModule, RT_HELPTABLE, tableId, &size) != NO_ERROR)
        return 0;
    const auto* entries = static_cast<const HELPTABLEENTRY*>(data);
    // The resource's size sets the number of entries, so no terminating entry is needed and a
    // partial one at the end is ignored.
    for (ULONG i = 0; i < size / sizeof(HELPTABLEENTRY); ++i) {
        if (entries[i].idAppWindow != windowId)
            continue;
        PVOID sub = nullptr;
        ULONG subSize = 0;
        // The subtable is optional: without a focus id, a subtable or a matching item, the entry's
        // own panel is the answer. The first entry for the window ends the search.
        if (focusId && entries[i].idSubTable &&
            DosGetResource(inst.tableModule, RT_HELPSUBTABLE, entries[i].idSubTable, &sub) == NO_ERROR &&
            sub &&
            DosQueryResourceSize(inst.tableModule, RT_HELPSUBTABLE, entries[i].idSubTable, &subSize) ==
                NO_ERROR) {
            const auto* items = static_cast<const HELPSUBTABLEENTRY*>(sub);
            for (ULONG k = 0; k < subSize / sizeof(HELPSUBTABLEENTRY); ++k)
                if (items[k].idItem == focusId)
                    return items[k].idPanel;
        }
        return entries[i].idExtPanel;
    }
    return 0;
}

MRESULT EXPENTRY instanceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case HM_DISPLAY_HELP:
        if (SHORT1FROMMP(mp2) != HM_RESOURCEID)
            return MRFROMLONG(HMERR_PANEL_NOT_FOUND);
        return MRFROMLONG(displayPanel(hwnd, SHORT1FROMMP(mp1)));
    case HM_DISMISS_WINDOW: {
        HWND window = 0;
        {
            HelpState& state = helpState();
            std::lock_guard guard(state.mutex);
            auto it = state.instances.find(hwnd);
            if (it != state.instances.end())
                window = it->second.window;
        }
        if (window)
            hideHelp(window);
        return nullptr;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

namespace ctl {

// WM_HELP that no procedure answered: the help instance associated with the
// window or one of its owners shows the panel of its help table.
bool helpForWindow(HWND hwnd) {
    HWND instance = 0;
    HWND window = hwnd;
    // Climbs the owners until one has an instance. window stops at that owner, whose id then picks
    // the entry in the help table.
    for (HWND h = hwnd; h && h != HWND_DESKTOP && !instance; h = WinQueryWindow(h, QW_OWNER)) {
        instance = WinQueryHelpInstance(h);
        window = h;
    }
    if (!instance)
        return false;
    HelpInstance copy;
    {
        HelpState& state = helpState();
        std::lock_guard guard(state.mutex);
        auto it = state.instances.find(instance);
        if (it == state.instances.end())
            return false;
        copy = it->second;
    }
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    // Focus outside that window counts as id 0, which makes panelFromTable skip the subtable.
    USHORT focusId = WinIsChild(focus, window) ? WinQueryWindowUShort(focus, QWS_ID) : 0;
    ULONG panel = panelFromTable(copy, WinQueryWindowUShort(window, QWS_ID), focusId);
    // True means a panel really was shown; no table entry and a failed display both give false.
    return panel && displayPanel(instance, panel) == 0;
}

} // namespace ctl

extern "C" {

// On failure returns 0 and puts the reason in ulReturnCode, except for a null init, which has
// nowhere to put it.
HWND APIENTRY WinCreateHelpInstance(HAB, PHELPINIT init) {
    if (!init)
        return 0;
    if (init->cb < sizeof(HELPINIT) || !init->pszHelpLibraryName || !*init->pszHelpLibraryName) {
        init->ulReturnCode = HMERR_INVALID_INIT;
        return 0;
    }
    HelpInstance instance;
    // The library must exist now or creation fails, but its panels are not read until one is
    // displayed.
    instance.library = resolveLibrary(init->pszHelpLibraryName);
    if (instance.library.empty()) {
        init->ulReturnCode = HMERR_OPEN_LIB_FILE;
        return 0;
    }
    if (init->pszHelpWindowTitle)
        instance.title = init->pszHelpWindowTitle;
    // Kept as a number and not followed as a pointer.
    instance.helpTable = static_cast<ULONG>(reinterpret_cast<uintptr_t>(init->phtHelpTable));
    instance.tableModule = init->hmodHelpTableModule;
    static bool registered = false;
    if (!registered) {
        WinRegisterClass(0, "PltHelpInstance", instanceProc, 0, 0);
        registered = true;
    }
    HWND handle =
        WinCreateWindow(HWND_OBJECT, "PltHelpInstance", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
    if (!handle) {
        init->ulReturnCode = HMERR_INVALID_INIT;
        return 0;
    }
    // Locked after the window exists, since creating it can run instanceProc, whose dismiss branch
    // takes the same mutex.
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    state.instances.emplace(handle, std::move(instance));
    init->ulReturnCode = 0;
    return handle;
}

// The records go first, under the lock, and the windows after it is released. Messages sent during
// the destruction then no longer find the instance.
BOOL APIENTRY WinDestroyHelpInstance(HWND hwndHelpInstance) {
    HWND window = 0;
    {
        HelpState& state = helpState();
        std::lock_guard guard(state.mutex);
        auto it = state.instances.find(hwndHelpInstance);
        if (it == state.instances.end())
            return FALSE;
        window = it->second.window;
        state.instances.erase(it);
        state.shown.erase(window);
        // Several application windows may share the instance, so the whole map is searched; erase
        // returns the next valid iterator.
        for (auto a = state.associations.begin(); a != state.associations.end();)
            a = a->second == hwndHelpInstance ? state.associations.erase(a) : std::next(a);
    }
    if (window && WinIsWindow(0, window))
        WinDestroyWindow(window);
    WinDestroyWindow(hwndHelpInstance);
    return TRUE;
}

// A null instance removes the window's association. An unknown instance is refused and leaves the
// present one in place. A window has at most one instance, so a new association replaces the old.
BOOL APIENTRY WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp) {
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    if (!hwndApp)
        return FALSE;
    if (!hwndHelpInstance) {
        state.associations.erase(hwndApp);
        return TRUE;
    }
    if (!state.instances.count(hwndHelpInstance))
        return FALSE;
    state.associations[hwndApp] = hwndHelpInstance;
    return TRUE;
}

HWND APIENTRY WinQueryHelpInstance(HWND hwndApp) {
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    auto it = state.associations.find(hwndApp);
    return it == state.associations.end() ? 0 : it->second;
}

// Returns the full length of the path even when the copy is cut, so a caller can tell that its
// buffer was short: a path of 20 bytes with cbBuf 8 copies 7 and a zero, and returns 20. An
// unknown instance returns 0.
ULONG APIENTRY PltQueryHelpLibrary(HWND hwndHelpInstance, ULONG cbBuf, PSZ pszBuf) {
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    auto it = state.instances.find(hwndHelpInstance);
    if (it == state.instances.end())
        return 0;
    if (pszBuf && cbBuf) {
        std::size_t n = std::min<std::size_t>(it->second.library.size(), cbBuf - 1);
        std::memcpy(pszBuf, it->second.library.data(), n);
        pszBuf[n] = 0;
    }
    return static_cast<ULONG>(it->second.library.size());
}

ULONG APIENTRY PltQueryHelpInstanceCount(void) {
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    return static_cast<ULONG>(state.instances.size());
}

// Reports the last panel displayed, also after it was dismissed. 0 means an unknown instance or no
// panel so far. The title is cut to fit the buffer and ends with a zero.
ULONG APIENTRY PltQueryHelpPanel(HWND hwndHelpInstance, ULONG cbTitle, PSZ pszTitle) {
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    auto it = state.instances.find(hwndHelpInstance);
    if (it == state.instances.end())
        return 0;
    if (pszTitle && cbTitle) {
        std::size_t n = std::min<std::size_t>(it->second.shownTitle.size(), cbTitle - 1);
        std::memcpy(pszTitle, it->second.shownTitle.data(), n);
        pszTitle[n] = 0;
    }
    return it->second.shownPanel;
}

} // extern "C"
