// Construction, attaching to a browser window, the queries and the window
// procedure of the viewer. Painting and scrolling are in ViewerPainting.cpp.
#include "viewer/KezBitmapViewer.h"

#include <os2/pmauto.h>
#include <os2/pmctl.h>
#include <os2/pmhelp.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/Preferences.h"
#include "document/KezDocument.h"
#include "imagelib/KezException.h"
#include "resources/ViewerCommands.h"
#include "resources/ViewerResourceIds.h"
#include "thread/MutexGuard.h"
#include "viewer/ViewerDialogs.h"
#include "viewer/ViewerTexts.h"

namespace {

// Shared by WinRegisterClass and WinCreateStdWindow in createWindows; both must use the same name,
// or the client window gets a class that was not registered.
constexpr PCSZ kClassName = "KEZBitmapViewer";
constexpr PCSZ kTitle = "KEZ Bitmap Viewer";

// Copies text into a field of the given capacity, cut to fit.
// The room for the help file's path, with its terminating zero.
constexpr std::size_t kHelpPathCapacity = 261;

// A directory of the same name does not count: only a regular file lets createHelpInstance use the
// full path.
bool fileExists(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

KezBitmapViewer::KezBitmapViewer(HMODULE module, KezDocument* document, ConfigHandler* preferences)
    : language_(&kLanguages[0]), module_(module), document_(document), preferences_(preferences) {
    // The user's language as the system names it (LC_ALL, LC_MESSAGES, LANG).
    char language[16] = "";
    PltQueryLanguage(language, sizeof language);
    language_ = chooseLanguage(language);
    clearTexts(true);
    chooseHelpFile();
    applyPreferences();
}

KezBitmapViewer::~KezBitmapViewer() {
    // With parent 0 setWindow waits for the paint job, destroys the windows and returns before it
    // creates anything.
    setWindow(0, false);
}

void KezBitmapViewer::clearTexts(bool includingHelpNames) {
    resourceTexts_.clear();
    exportFileName_.clear();
    exportOptions_.clear();
    if (includingHelpNames) {
        helpFilePath_.clear();
        helpFileName_.clear();
    }
}

// The help file lies beside the module and is named after it with the
// language's letters appended: npkez.so gives npkezEN.HLP in English.
void KezBitmapViewer::chooseHelpFile() {
    char moduleName[260] = {};
    if (DosQueryModuleName(module_, sizeof moduleName, moduleName) != NO_ERROR)
        return;
    char drive[_MAX_DRIVE] = {};
    char dir[_MAX_DIR] = {};
    char base[_MAX_FNAME] = {};
    char ext[_MAX_EXT] = {};
    _splitpath(moduleName, drive, dir, base, ext);
    const char* letters = language_->suffix + 1;
    if (std::strlen(base) + std::strlen(language_->suffix) >= 257)
        return;
    char newBase[_MAX_FNAME + 4] = {};
    std::snprintf(newBase, sizeof newBase, "%s%s", base, letters);
    char path[_MAX_PATH + _MAX_FNAME + 8] = {};
    _makepath(path, drive, dir, newBase, "HLP");
    if (std::strlen(path) >= kHelpPathCapacity)
        return;
    helpFilePath_ = path;
    char name[_MAX_FNAME + 8] = {};
    _makepath(name, nullptr, nullptr, newBase, "HLP");
    helpFileName_ = name;
}

// The fit a full page starts with is read as the viewer's fit modes.
static_assert(static_cast<int>(StartFit::Actual) == FIT_ACTUAL_SIZE);
static_assert(static_cast<int>(StartFit::Window) == FIT_WINDOW);
static_assert(static_cast<int>(StartFit::Width) == FIT_WIDTH);

void KezBitmapViewer::setFullPageFit(int fit) {
    if (fit < FIT_ACTUAL_SIZE || fit > FIT_WIDTH)
        return;
    paintThread_.waitForEnd();
    MutexGuard guard(mutex_);
    // A new start shows at once in a full-page view; zoom steps the person
    // made since stay until then.
    if (view_.setFullPageFit(fit) && fullPage_) {
        view_.start(true);
        applyFitMode(true, false);
    }
}

void KezBitmapViewer::setCenterPages(bool on) {
    paintThread_.waitForEnd();
    MutexGuard guard(mutex_);
    view_.centerPages = on;
    if (client_)
        WinInvalidateRect(client_, nullptr, TRUE);
}

void KezBitmapViewer::applyPreferences() {
    if (!preferences_)
        return;
    const Preferences chosen = readPreferences(*preferences_);
    scaler_ = chosen.scaler;
    view_.fullPageFit = static_cast<int32_t>(chosen.fit);
    view_.centerPages = chosen.center;
    if (chosen.background) {
        const BackgroundChoice& b = *chosen.background;
        chosenBackground_ = ViewerBackground{b.checker, b.red, b.green, b.blue};
        backgroundChosen_ = true;
    }
    // A negative count is refused by the document: the viewer is not made.
    if (document_)
        document_->setBackgroundRenderPages(chosen.backgroundRenderPages);
}

void KezBitmapViewer::loadStrings(HAB hab) {
    for (const ResourceTexts::Row& row : ResourceTexts::kRows) {
        char text[256] = {};
        WinLoadString(hab, module_, language_->strings[static_cast<int>(row.id)], row.capacity, text);
        resourceTexts_.*row.field = text;
    }
}

void KezBitmapViewer::setWindow(HWND parent, bool fullPage) {
    paintThread_.waitForEnd();
    MutexGuard guard(mutex_);
    destroyWindows();
    fullPage_ = 0;
    if (!parent)
        return;
    HAB hab = WinQueryAnchorBlock(parent);
    clearTexts(false);
    loadStrings(hab);
    view_.start(fullPage);
    popupKind_ = fullPage ? 2 : 1;
    fullPage_ = fullPage ? 1 : 0;
    // Transparent pixels: over the usual white of a web page when embedded,
    // over a checkerboard full page, unless the preferences chose.
    background_ = backgroundChosen_ ? chosenBackground_
                  : fullPage        ? ViewerBackground::checkerboard()
                                    : ViewerBackground::white();
    lastStatus_.clear();
    notice_.clear();
    createWindows(parent);
    if (client_)
        WinSetWindowPtr(client_, QWS_USER, this);
    updateScrollBars(client_);
}

void KezBitmapViewer::createWindows(HWND parent) {
    HAB hab = WinQueryAnchorBlock(parent);
    // The last argument reserves four bytes of window words, the room in which QWS_USER holds the
    // pointer to the viewer.
    WinRegisterClass(hab, kClassName, windowProc, 0, 4);
    ULONG flags = fullPage_ ? (FCF_MENU | FCF_VERTSCROLL | FCF_HORZSCROLL | FCF_NOBYTEALIGN | FCF_ACCELTABLE)
                            : (FCF_NOBYTEALIGN | FCF_ACCELTABLE);
    HWND client = 0;
    // The frame takes both its menu and its accelerator table from the one id mainResources, as
    // far as the flags ask for them.
    frame_ = WinCreateStdWindow(parent, WS_VISIBLE, &flags, kClassName, kTitle, 0, module_,
                                language_->mainResources, &client);
    // client is used only when the frame was made, so a client_ other than 0 implies a frame.
    // Other methods test client_ alone to learn whether there is a window.
    client_ = frame_ ? client : 0;
    if (fullPage_) {
        if (client_)
            WinSetWindowPtr(client_, QWS_USER, this);
        hScrollBar_ = WinWindowFromID(frame_, FID_HORZSCROLL);
        vScrollBar_ = WinWindowFromID(frame_, FID_VERTSCROLL);
        menuBar_ = WinWindowFromID(frame_, FID_MENU);
        popupMenu_ = client_ ? WinLoadMenu(client_, module_, language_->resourceAt(popupKind_)) : 0;
    } else {
        hScrollBar_ = 0;
        vScrollBar_ = 0;
        popupMenu_ = client_ ? WinLoadMenu(client_, module_, language_->resourceAt(popupKind_)) : 0;
        // An embedded viewer has no menu bar, so menuBar_ is a second name for the popup.
        // updateMenu then finds a valid target either way, and destroyWindows must destroy the
        // menu only through popupMenu_.
        menuBar_ = popupMenu_;
    }
    createHelpInstance(hab);
}

void KezBitmapViewer::createHelpInstance(HAB hab) {
    helpInstance_ = 0;
    if (helpFilePath_.empty())
        return;
    char found[261] = {};
    std::string library;
    if (fileExists(helpFilePath_.c_str())) {
        library = helpFilePath_;
    } else {
        if (DosSearchPath(SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, "HELP", helpFileName_.c_str(),
                          reinterpret_cast<PBYTE>(found), sizeof found) != NO_ERROR)
            return;
        library = helpFileName_;
    }
    HELPINIT init{};
    init.cb = sizeof init;
    init.ulReturnCode = 0;
    init.pszTutorialName = nullptr;
    init.phtHelpTable = HELPTABLE_FROM_ID(language_->helpTable);
    init.hmodHelpTableModule = module_;
    init.hmodAccelActionBarModule = 0;
    init.idAccelTable = 0;
    init.idActionBar = 0;
    init.pszHelpWindowTitle = const_cast<PSZ>(kTitle);
    init.fShowPanelId = CMIC_HIDE_PANEL_ID;
    init.pszHelpLibraryName = library.data();
    helpInstance_ = WinCreateHelpInstance(hab, &init);
}

void KezBitmapViewer::destroyWindows() {
    pausePlayback(true);
    if (pointerViewer_ == this)
        pointerViewer_ = nullptr;
    if (statusSpeaker_ == this)
        statusSpeaker_ = nullptr;
    if (helpInstance_) {
        WinDestroyHelpInstance(helpInstance_);
        helpInstance_ = 0;
    }
    // The popup is destroyed on its own in both styles: once shown it is a
    // child of the desktop and no longer goes with the frame.
    if (popupMenu_ && WinIsWindow(WinQueryAnchorBlock(popupMenu_), popupMenu_))
        WinDestroyWindow(popupMenu_);
    if (frame_) {
        WinDestroyWindow(frame_);
        frame_ = 0;
    }
    hScrollBar_ = vScrollBar_ = menuBar_ = popupMenu_ = client_ = 0;
    view_.hScrollMax = view_.hScrollPos = view_.vScrollMax = view_.vScrollPos = 0;
    view_.clientWidth = view_.clientHeight = 0;
    popupKind_ = -1;
}

void KezBitmapViewer::setLoadProgress(int32_t loaded, int32_t total) {
    paintThread_.waitForEnd();
    HWND client;
    int32_t oldLoaded, oldTotal, newLoaded, newTotal;
    bool progressShown;
    {
        MutexGuard guard(mutex_);
        oldLoaded = bytesLoaded_;
        oldTotal = bytesTotal_;
        bytesLoaded_ = loaded < 0 ? 0 : loaded;
        bytesTotal_ = total < 0 ? 0 : total;
        if (bytesTotal_ < bytesLoaded_)
            bytesLoaded_ = bytesTotal_;
        newLoaded = bytesLoaded_;
        newTotal = bytesTotal_;
        client = client_;
        progressShown = !hasPages();
    }
    if (client) {
        // While the progress box is shown, only the band between the old and
        // the new top of the received share changes: repaint just that.
        RECTL band{0, 0, 0, 0};
        PRECTL changed = nullptr;
        if (progressShown && oldTotal == newTotal && oldTotal > 0 && WinQueryWindowRect(client, &band)) {
            auto top = [&band](int32_t bytes, int32_t all) {
                double share = static_cast<double>(band.yTop - band.yBottom) * bytes / all;
                return band.yBottom + static_cast<LONG>(share);
            };
            LONG from = top(oldLoaded, oldTotal);
            LONG to = top(newLoaded, newTotal);
            band.yBottom = from < to ? from : to;
            band.yTop = from < to ? to : from;
            changed = &band;
        }
        WinInvalidateRect(client, changed, FALSE);
        WinUpdateWindow(client);
    }
    if (mayReportUnasked())
        reportStatus();
}

void KezBitmapViewer::setLoadFailure(LoadFailure kind, const char* detail) {
    paintThread_.waitForEnd();
    HWND client;
    {
        MutexGuard guard(mutex_);
        loadFailure_ = kind;
        failureDetail_ = detail ? detail : "";
        // A new stream (or its failure) ends the last export's message.
        notice_.clear();
        client = client_;
    }
    if (client)
        WinInvalidateRect(client, nullptr, FALSE);
}

void KezBitmapViewer::showFirstPage() {
    paintThread_.waitForEnd();
    MutexGuard guard(mutex_);
    view_.currentPage = 0;
}

std::string KezBitmapViewer::failureMessage() {
    MutexGuard guard(mutex_);
    const ViewerTexts& texts = viewerTexts(language_);
    switch (loadFailure_) {
    case FileFailure:
        return failureDetail_.empty() ? std::string(texts.cannotShow)
                                      : std::string(texts.cannotShow) + ": " + failureDetail_;
    case DownloadFailure:
        return texts.downloadFailed;
    default:
        return {};
    }
}

std::string KezBitmapViewer::pageFailureMessage() {
    MutexGuard guard(mutex_);
    if (!document_)
        return {};
    std::string detail;
    const int code = document_->pageFailure(view_.currentPage, &detail);
    if (code == 0)
        return {};
    // The library's text says what is wrong with the file; the document's
    // own message only which step failed.
    std::string text;
    try {
        if (const char* libraryText = document_->accessor().Kez_err(code); libraryText && *libraryText)
            text = libraryText;
    } catch (...) {
    }
    if (text.empty())
        text = !detail.empty() ? detail : "error " + std::to_string(code);
    return std::string(viewerTexts(language_).cannotShowPage) + ": " + text;
}

void KezBitmapViewer::setFileName(const char* name) {
    MutexGuard guard(mutex_);
    // Nothing is sent to the browser here; the new name appears with the next reportStatus.
    fileName_ = name ? name : "";
}

void KezBitmapViewer::setStatusSink(StatusSink sink, void* context) {
    MutexGuard guard(mutex_);
    statusSink_ = sink;
    statusContext_ = context;
    // A new sink has received nothing yet, so the next reportStatus passes it the current text
    // even if the previous sink already had it. An empty text is still not sent.
    lastStatus_.clear();
}

// "name - page i of n - zoom%" once a page is there, "name - loading p%"
// while the stream runs; the page part only for files of several pages.
std::string KezBitmapViewer::statusText() {
    MutexGuard guard(mutex_);
    const ViewerTexts& texts = viewerTexts(language_);
    std::string text = fileName_;
    auto add = [&](const std::string& part) {
        if (!text.empty())
            text += " - ";
        text += part;
    };
    char buffer[96];
    if (hasPages()) {
        const int count = pageCount();
        if (count > 1) {
            std::snprintf(buffer, sizeof buffer, texts.page, view_.currentPage + 1, count);
            add(buffer);
        }
        const long x = std::lround(view_.zoomX * 100), y = std::lround(view_.zoomY * 100);
        if (x == y)
            std::snprintf(buffer, sizeof buffer, "%ld%%", x);
        else
            std::snprintf(buffer, sizeof buffer, "%ld%% x %ld%%", x, y);
        add(buffer);
        if (isCurrentPageDamaged())
            add(texts.damaged);
        if (!notice_.empty())
            add(notice_);
    } else if (loadFailure_ != NoFailure) {
        add(failureMessage());
    } else if (bytesTotal_ > 0) {
        std::snprintf(buffer, sizeof buffer, texts.loading,
                      static_cast<int>(static_cast<int64_t>(bytesLoaded_) * 100 / bytesTotal_));
        add(buffer);
    } else if (bytesLoaded_ > 0) {
        std::snprintf(buffer, sizeof buffer, texts.loadingBytes, bytesLoaded_ / 1024);
        add(buffer);
    }
    return text;
}

std::string KezBitmapViewer::lastStatusText() {
    MutexGuard guard(mutex_);
    return lastStatus_;
}

bool KezBitmapViewer::mayReportUnasked() const {
    // Frames of a playing animation never speak; an embedded viewer speaks
    // only while the pointer was last over it, as a browser shows the
    // status of what lies under the pointer.
    return !player_.playing() && (fullPage_ || !pointerViewer_ || pointerViewer_ == this);
}

// Tells the browser the status when it changed since the last report, or
// always when forced (the person acted here, or the pointer came in).
void KezBitmapViewer::reportStatus(bool force) {
    StatusSink sink;
    void* context;
    std::string text;
    {
        MutexGuard guard(mutex_);
        if (!statusSink_ || !client_)
            return;
        text = statusText();
        // Forced, the text is said again only where another viewer spoke
        // since.
        if (text == lastStatus_ && (!force || statusSpeaker_ == this))
            return;
        statusSpeaker_ = this;
        lastStatus_ = text;
        sink = statusSink_;
        context = statusContext_;
    }
    sink(context, text.c_str());
}

bool KezBitmapViewer::isCurrentPageDamaged() {
    MutexGuard guard(mutex_);
    if (!document_ || !document_->isPageAvailable(view_.currentPage))
        return false;
    try {
        return document_->page(view_.currentPage)->isDamaged();
    } catch (const KezException&) {
        return false;
    }
}

bool KezBitmapViewer::hasPages() {
    MutexGuard guard(mutex_);
    return document_ && document_->pageCount() >= 1;
}

int KezBitmapViewer::pageCount() {
    MutexGuard guard(mutex_);
    return document_ ? document_->pageCount() : 0;
}

void KezBitmapViewer::pageInfo(int* width, int* height, int* bitsPerPixel) {
    MutexGuard guard(mutex_);
    *width = *height = *bitsPerPixel = 0;
    if (!document_)
        return;
    try {
        document_->pageInfo(view_.currentPage, width, height, bitsPerPixel);
    } catch (const KezException&) {
        *width = *height = *bitsPerPixel = 0;
    }
}

const char* KezBitmapViewer::formatDescription() {
    MutexGuard guard(mutex_);
    if (!document_)
        return resourceTexts_.unsupportedFormat.c_str();
    MutexGuard documentGuard(document_->mutex());
    return hasPages() ? document_->formatLongName() : resourceTexts_.unsupportedFormat.c_str();
}

void KezBitmapViewer::setScaler(int id) {
    paintThread_.waitForEnd();
    MutexGuard guard(mutex_);
    scaler_ = id;
    if (client_)
        WinInvalidateRect(client_, nullptr, TRUE);
}

int KezBitmapViewer::backgroundRenderPages() {
    if (!document_)
        return 0;
    MutexGuard documentGuard(document_->mutex());
    return document_->backgroundRenderPages();
}

void KezBitmapViewer::setBackgroundRenderPages(int count) {
    paintThread_.waitForEnd();
    MutexGuard guard(mutex_);
    if (document_) {
        // A count the document refuses is dropped and its exception ends here, unlike in
        // applyPreferences; the client is repainted either way.
        try {
            document_->setBackgroundRenderPages(count);
        } catch (const KezException&) {
        }
    }
    if (client_)
        WinInvalidateRect(client_, nullptr, TRUE);
}

MRESULT EXPENTRY KezBitmapViewer::windowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // One window procedure serves the clients of all viewers; the pointer in the window words
    // selects the viewer the message belongs to.
    auto* viewer = static_cast<KezBitmapViewer*>(WinQueryWindowPtr(hwnd, QWS_USER));
    // Messages that arrive while the frame is being made, before the viewer
    // is known, get neither handling nor default processing.
    if (!viewer)
        return nullptr;
    return viewer->handleMessage(hwnd, msg, mp1, mp2);
}

MRESULT KezBitmapViewer::handleMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // The pointer came into this viewer from elsewhere: its status shows.
    if (msg == WM_MOUSEMOVE && pointerViewer_ != this) {
        pointerViewer_ = this;
        reportStatus(true);
    }
    // What the person does here is answered in the status line, once the
    // message has done its work (and again at the paint it causes).
    switch (msg) {
    case WM_COMMAND:
    case WM_CHAR:
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN: {
        MRESULT result = dispatchMessage(hwnd, msg, mp1, mp2);
        if (client_ == hwnd) {
            statusAsked_ = true;
            reportStatus(true);
        }
        return result;
    }
    default:
        return dispatchMessage(hwnd, msg, mp1, mp2);
    }
}

MRESULT KezBitmapViewer::dispatchMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_SIZE:
        return onSize(hwnd);
    case WM_COMMAND:
        if (handleCommand(hwnd, SHORT1FROMMP(mp1)))
            return nullptr;
        break;
    case WM_PAINT:
        return onPaint(hwnd);
    case WM_TIMER:
        if (onAnimationTimer(hwnd, LONGFROMMP(mp1)))
            return nullptr;
        break;
    case WM_VSCROLL:
    case WM_HSCROLL:
        if (!fullPage_)
            break;
        return onScroll(hwnd, msg == WM_VSCROLL, mp2);
    case WM_INITMENU:
        updateMenu(hwnd, SHORT1FROMMP(mp1));
        return nullptr;
    case WM_ERASEBACKGROUND:
        return MRFROMLONG(FALSE);
    case WM_CHAR:
        if (!fullPage_)
            break;
        return onChar(hwnd, msg, mp1, mp2);
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        if (!fullPage_)
            break;
        return onWheel(hwnd, msg == WM_MOUSEHWHEEL, mp1, mp2);
    case WM_BUTTON1DOWN:
    case WM_MOUSEMOVE:
    case WM_BUTTON1UP:
        if (!fullPage_)
            break;
        return onMouse(hwnd, msg, mp1, mp2);
    case WM_HELP:
        // F1 (which the frame turns into WM_HELP) and the menu's help item.
        showViewerHelp(hwnd);
        return MRFROMLONG(TRUE);
    case WM_CONTEXTMENU:
        updateMenu(hwnd, static_cast<USHORT>(popupKind_));
        WinPopupMenu(hwnd, hwnd, popupMenu_, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), 0,
                     PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD);
        return nullptr;
    case UM_RESIZEFRAME:
        WinSetWindowPos(frame_, 0, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2),
                        SWP_MOVE | SWP_SIZE);
        return nullptr;
    case UM_STATUSCHANGED:
        if (mayReportUnasked())
            reportStatus();
        return nullptr;
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

bool KezBitmapViewer::handleCommand(HWND hwnd, USHORT command) {
    // A message of the last export lasts until the view changes.
    const viewer_commands::Command* row = viewer_commands::find(command);
    if (!row || !row->keepsView) {
        MutexGuard guard(mutex_);
        notice_.clear();
    }
    // Commands of the full-page style reach an embedded viewer through the
    // accelerator table, which both styles load; they are refused.
    if (row && row->fullPageOnly && !fullPage_)
        return false;
    switch (command) {
    case CMD_FLIP_HORIZONTAL:
        transformPage(hwnd, 0, MirrorMode::FlipLeftRight);
        return true;
    case CMD_FLIP_VERTICAL:
        transformPage(hwnd, 0, MirrorMode::FlipTopBottom);
        return true;
    case CMD_TRANSPOSE:
        transformPage(hwnd, 0, MirrorMode::Transpose);
        return true;
    case CMD_ROTATE_CW:
        transformPage(hwnd, 90, MirrorMode::None);
        return true;
    case CMD_ROTATE_CCW:
        transformPage(hwnd, 270, MirrorMode::None);
        return true;
    case CMD_PLAY:
        togglePlayback(hwnd);
        return true;
    case CMD_FIRST_PAGE:
        goToPage(hwnd, 0);
        return true;
    case CMD_PREVIOUS_PAGE:
        goToPage(hwnd, view_.currentPage - 1);
        return true;
    case CMD_NEXT_PAGE:
        goToPage(hwnd, view_.currentPage + 1);
        return true;
    case CMD_LAST_PAGE:
        goToPage(hwnd, pageCount() - 1);
        return true;
    case CMD_ZOOM_OUT:
    case CMD_ZOOM_IN: {
        paintThread_.waitForEnd();
        MutexGuard guard(mutex_);
        view_.zoomSteps(command == CMD_ZOOM_IN ? 1 : -1);
        applyFitMode(true, false);
        return true;
    }
    case CMD_ACTUAL_SIZE:
    case CMD_FIT_WINDOW:
    case CMD_FIT_WIDTH: {
        paintThread_.waitForEnd();
        MutexGuard guard(mutex_);
        view_.useCommandFit(command == CMD_ACTUAL_SIZE  ? FIT_ACTUAL_SIZE
                            : command == CMD_FIT_WINDOW ? FIT_WINDOW
                                                        : FIT_WIDTH);
        applyFitMode(true, false);
        return true;
    }
    case CMD_EXPORT_PAGE:
        exportPageFlow(hwnd);
        return true;
    case CMD_PREFERENCES:
        WinDlgBox(HWND_DESKTOP, hwnd, preferencesDialogProc, module_, language_->preferencesDialog, this);
        return true;
    case CMD_IMAGE_INFO:
        WinDlgBox(HWND_DESKTOP, hwnd, imageInfoDialogProc, module_, language_->imageInfoDialog, this);
        return true;
    case CMD_ABOUT:
        showAboutBox(*this);
        return true;
    case CMD_VIEWER_HELP:
        showViewerHelp(hwnd);
        return true;
    default:
        return false;
    }
}

void KezBitmapViewer::showViewerHelp(HWND hwnd) {
    if (helpInstance_ &&
        LONGFROMMR(WinSendMsg(helpInstance_, HM_DISPLAY_HELP, MPFROMSHORT(viewer_ids::HELP_PANEL_VIEWER),
                              MPFROMSHORT(HM_RESOURCEID))) == 0)
        return;
    // No help file was found (or it lacks the panel): say where it was looked for.
    char text[400];
    std::snprintf(text, sizeof text, viewerTexts(language_).noHelp,
                  !helpFilePath_.empty() ? helpFilePath_.c_str() : helpFileName_.c_str());
    WinMessageBox(HWND_DESKTOP, hwnd, text, kTitle, 0, MB_OK | MB_INFORMATION | MB_MOVEABLE);
}

void KezBitmapViewer::goToPage(HWND hwnd, int index) {
    pausePlayback();
    paintThread_.waitForEnd();
    MutexGuard guard(mutex_);
    if (view_.goToPage(index, pageCount()))
        WinInvalidateRect(hwnd, nullptr, TRUE);
}

void KezBitmapViewer::transformPage(HWND hwnd, int angle, MirrorMode mirrorMode) {
    paintThread_.waitForEnd();
    MutexGuard guard(mutex_);
    if (!document_)
        return;
    MutexGuard documentGuard(document_->mutex());
    HPOINTER previous = WinQueryPointer(HWND_DESKTOP);
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    try {
        // The frames of an animation turn together, so that it plays alike.
        const bool allFrames = document_->isAnimation();
        const int first = allFrames ? 0 : view_.currentPage;
        const int last = allFrames ? document_->pageCount() - 1 : view_.currentPage;
        for (int page = first; page <= last; ++page) {
            document_->releasePageRender(page);
            document_->rotatePage(page, angle);
            document_->mirrorPage(page, mirrorMode);
        }
    } catch (...) {
        // The page stays as far as the document got; it is repainted anyway.
    }
    WinSetPointer(HWND_DESKTOP, previous);
    WinInvalidateRect(hwnd, nullptr, TRUE);
}

void KezBitmapViewer::updateMenu(HWND, USHORT menuId) {
    const bool any = hasPages();
    const int count = pageCount();
    // A submenu of the menu bar, or of the popup while that is shown.
    const HWND target = popupMenu_ && WinIsWindowVisible(popupMenu_) ? popupMenu_ : menuBar_;
    auto enable = [](HWND menu, USHORT item, bool on) {
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(item, TRUE),
                   MPFROM2SHORT(MIA_DISABLED, on ? 0 : MIA_DISABLED));
    };
    auto check = [](HWND menu, USHORT item, bool on) {
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(item, TRUE),
                   MPFROM2SHORT(MIA_CHECKED, on ? MIA_CHECKED : 0));
    };
    auto pages = [&](HWND menu) {
        enable(menu, CMD_FIRST_PAGE, view_.currentPage > 0);
        enable(menu, CMD_PREVIOUS_PAGE, view_.currentPage > 0);
        enable(menu, CMD_NEXT_PAGE, view_.currentPage < count - 1);
        enable(menu, CMD_LAST_PAGE, view_.currentPage < count - 1);
    };
    auto view = [&](HWND menu) {
        for (USHORT item = CMD_ZOOM_OUT; item <= CMD_FIT_WIDTH; ++item)
            enable(menu, item, any);
        check(menu, CMD_ACTUAL_SIZE, view_.fitMode == FIT_ACTUAL_SIZE);
        check(menu, CMD_FIT_WINDOW, view_.fitMode == FIT_WINDOW);
        check(menu, CMD_FIT_WIDTH, view_.fitMode == FIT_WIDTH);
    };
    auto transforms = [&](HWND menu, USHORT last) {
        for (USHORT item = CMD_FLIP_HORIZONTAL; item <= last; ++item)
            enable(menu, item, any);
    };
    switch (menuId) {
    case 1: // the embedded popup
    case 2: // the full-page popup
        enable(popupMenu_, CMD_EXPORT_PAGE, any);
        transforms(popupMenu_, menuId == 1 ? CMD_FLIP_VERTICAL : CMD_ROTATE_CCW);
        enable(popupMenu_, viewer_ids::MENU_PAGE, count > 1);
        pages(popupMenu_);
        if (menuId == 2)
            view(popupMenu_);
        updatePlayItem(popupMenu_);
        enable(popupMenu_, CMD_IMAGE_INFO, any);
        break;
    case viewer_ids::MENU_FILE:
        enable(target, CMD_EXPORT_PAGE, any);
        break;
    case viewer_ids::MENU_BITMAP:
        transforms(target, CMD_ROTATE_CCW);
        updatePlayItem(target);
        break;
    case viewer_ids::MENU_VIEW:
        pages(target);
        view(target);
        break;
    case viewer_ids::MENU_HELP:
        enable(target, CMD_IMAGE_INFO, any);
        break;
    default:
        break;
    }
}
