// The visible side of one plug-in instance: a frame window inside the
// browser's window whose client shows the document's current page (or the
// download progress while there is none), painted by a worker thread.
//
// Locking: the viewer's mutex comes first in the plug-in's one lock order
// (plugin/README.md, "Locks"), after the wait for a running paint job.
#pragma once

#include <os2.h>
#include <os2/pmgpi.h>
#include <os2/pmwin.h>

#include <cstdint>
#include <string>

#include "thread/MutexSemaphore.h"
#include "thread/Thread.h"
#include "viewer/LanguageResources.h"
#include "viewer/ViewerBackground.h"
#include "viewer/ViewerTexts.h"
#include "viewer/state/AnimationPlayer.h"
#include "viewer/state/ViewState.h"

class ConfigHandler;
class KezDocument;
class KezRenderer;
enum class MirrorMode : int;

// Posted by the plug-in instance when the browser repeats a known window:
// first parameter (y << 16) | x, second (height << 16) | width.
inline constexpr ULONG UM_RESIZEFRAME = 5197;
// Posted by the paint thread when reading the page changed what the status
// says (a damage mark learnt from a page read only for its first view).
inline constexpr ULONG UM_STATUSCHANGED = 5198;

class KezBitmapViewer {
public:
    // Reads the language from LANG, builds the help file's name from the
    // module's and applies the preferences (readPreferences: scaler, pages
    // rendered ahead, fit, center, background). Neither the document nor the
    // preferences are owned;
    // preferences may be null. A negative "progressive_render_pages" raises
    // the document's KezException (code 3).
    KezBitmapViewer(HMODULE module, KezDocument* document, ConfigHandler* preferences);
    // Destroys the windows, then waits for the paint worker.
    ~KezBitmapViewer();
    KezBitmapViewer(const KezBitmapViewer&) = delete;
    KezBitmapViewer& operator=(const KezBitmapViewer&) = delete;

    // Attaches the viewer to a new browser window: destroys the previous
    // windows and, for a parent other than 0, creates the frame, client,
    // menus and help instance in full-page or embedded style.
    void setWindow(HWND parent, bool fullPage);
    // Stores the download progress (clamped to 0 <= loaded <= total) and
    // repaints the client at once.
    void setLoadProgress(int32_t loaded, int32_t total);

    // Why the document has no page, painted as a message in the window
    // while it has none: the file could not be shown (detail is the
    // library's or the document's error text, any text), or the download
    // failed. NoFailure goes back to the progress display.
    enum LoadFailure { NoFailure, FileFailure, DownloadFailure };
    void setLoadFailure(LoadFailure kind, const char* detail = nullptr);
    LoadFailure loadFailure() const { return loadFailure_; }
    // Goes back to the first page; called before the document is opened
    // again with a new file, which may have fewer pages than the last one.
    void showFirstPage();
    // The message painted for the failure, in the viewer's language; empty
    // for NoFailure.
    std::string failureMessage();
    // The message painted for the current page when it could not be read
    // (the library's text for the failure); empty while it can be shown.
    std::string pageFailureMessage();

    // The name shown in the status text (the last part of the stream's URL).
    void setFileName(const char* name);
    // Receives the status text (file name, page, zoom or loading progress)
    // whenever it changes; called on the window thread.
    using StatusSink = void (*)(void* context, const char* text);
    void setStatusSink(StatusSink sink, void* context);
    std::string statusText();
    // What the browser was told last.
    std::string lastStatusText();
    // What shows through transparent pixels on the screen.
    const ViewerBackground& background() const { return background_; }

    bool hasPages();
    int pageCount();
    // The current page's size and depth; zeros when the document has none.
    void pageInfo(int* width, int* height, int* bitsPerPixel);
    // The library's long name of the file's format, or the "unsupported
    // format" text when the document has no pages.
    const char* formatDescription();
    int scaler() const { return scaler_; }
    void setScaler(int id);
    int backgroundRenderPages();
    void setBackgroundRenderPages(int count);
    // The fit mode a full page starts with (the "fit" preference: actual
    // size, fit in window or fit width); a change shows at once in a
    // full-page view.
    int fullPageFit() const { return view_.fullPageFit; }
    void setFullPageFit(int fit);
    // Whether a page smaller than a full-page window is drawn in its middle
    // (the "center" preference) rather than at its top left.
    bool centerPages() const { return view_.centerPages; }
    void setCenterPages(bool on);
    // Whether the current page is only what could be read of a damaged file.
    bool isCurrentPageDamaged();

    // Draws the progress box or the current page into rect of any
    // presentation space at the zoom factors. On paper transparent pixels
    // are composed over white and the view's scroll position is not used.
    void drawView(HPS hps, const RECTL& rect, double scaleX, double scaleY, bool onPaper = false);

    // The window procedure's work for the client window.
    MRESULT handleMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

    // Handles and state, for the plug-in instance, printing and tests.
    HWND frame() const { return frame_; }
    HWND client() const { return client_; }
    HWND hScrollBar() const { return hScrollBar_; }
    HWND vScrollBar() const { return vScrollBar_; }
    HWND menuBar() const { return menuBar_; }
    HWND popupMenu() const { return popupMenu_; }
    HWND helpInstance() const { return helpInstance_; }
    KezDocument* document() const { return document_; }
    ConfigHandler* preferences() const { return preferences_; }
    bool isFullPage() const { return fullPage_ != 0; }
    int popupKind() const { return popupKind_; }
    const LanguageResources& language() const { return *language_; }
    const char* helpFilePath() const { return helpFilePath_.c_str(); }
    const char* helpFileName() const { return helpFileName_.c_str(); }
    const char* text(ResourceText id) const { return resourceTexts_[id].c_str(); }
    int currentPage() const { return view_.currentPage; }
    // The name and options of the last export, offered again by the next.
    const char* exportFileName() const { return exportFileName_.c_str(); }
    const char* exportOptions() const { return exportOptions_.c_str(); }
    double zoomX() const { return view_.zoomX; }
    double zoomY() const { return view_.zoomY; }
    int fitMode() const { return view_.fitMode; }
    int32_t bytesLoaded() const { return bytesLoaded_; }
    int32_t bytesTotal() const { return bytesTotal_; }
    int32_t hScrollMax() const { return view_.hScrollMax; }
    int32_t hScrollPos() const { return view_.hScrollPos; }
    int32_t vScrollMax() const { return view_.vScrollMax; }
    int32_t vScrollPos() const { return view_.vScrollPos; }
    int32_t clientWidth() const { return view_.clientWidth; }
    int32_t clientHeight() const { return view_.clientHeight; }
    // Returns once no paint job runs.
    void waitForPaint() { paintThread_.waitForEnd(); }

    // Animation playback (pages with display times). A new stream stops
    // playing; an embedded viewer starts again once the new file is shown.
    void newStream();
    bool isPlaying() const { return player_.playing(); }

    class PaintThread : public Thread {
    public:
        PaintThread();
        ~PaintThread() override;
        // Starts a job that draws the whole rect of hwnd with the viewer's
        // drawView; false when no job could be made or started.
        bool startPaint(KezBitmapViewer* viewer, HWND hwnd, const RECTL& rect, double scaleX, double scaleY);

    protected:
        void run(void* job) override;
    };

private:
    struct PaintJob {
        HWND hwnd;
        RECTL rect;
        double scaleX;
        double scaleY;
        KezBitmapViewer* viewer;
    };

    static MRESULT EXPENTRY windowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

    void chooseHelpFile();
    void applyPreferences();
    void clearTexts(bool includingHelpNames);
    void loadStrings(HAB hab);
    void createWindows(HWND parent);
    void createHelpInstance(HAB hab);
    void destroyWindows();

    void applyFitMode(bool force, bool noInvalidate);
    void updateClientSize(HWND hwnd);
    void updateScrollBars(HWND hwnd);
    void drawProgress(HPS hps, const RECTL& rect);
    void drawFailure(HPS hps, const RECTL& rect);
    // The message centred on pale grey, broken into lines where it is wider
    // than the rectangle.
    void drawMessage(HPS hps, const RECTL& rect, const std::string& message);
    void drawPage(HPS hps, const RECTL& rect, double scaleX, double scaleY, bool onPaper);
    // Draws a region of a 32- or 64-bit page composed over the background.
    void drawComposed(KezRenderer& renderer, int x, int y, int width, int height, double scaleX,
                      double scaleY, const RECTL& target, HPS hps, const ViewerBackground& background);
    // Tells the status sink the status text: when it changed, or always
    // when forced.
    void reportStatus(bool force = false);
    // Whether the viewer may tell its status without the person acting:
    // not while an animation plays, and when embedded only while the
    // pointer was last over this viewer (or over none yet).
    bool mayReportUnasked() const;
    MRESULT dispatchMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

    MRESULT onPaint(HWND hwnd);
    MRESULT onSize(HWND hwnd);
    MRESULT onScroll(HWND hwnd, bool vertical, MPARAM mp2);
    MRESULT onChar(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
    // Moves the view by delta pixels of the zoomed page along one axis,
    // within the scroll range; returns the distance moved.
    int32_t scrollBy(HWND hwnd, bool vertical, int32_t delta);
    MRESULT onWheel(HWND hwnd, bool horizontalWheel, MPARAM mp1, MPARAM mp2);
    // Zoom steps (up for notches > 0) that keep the page point under the
    // pointer (client coordinates) where it is.
    void zoomAbout(HWND hwnd, int notches, LONG x, LONG y);
    MRESULT onMouse(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
    // Carries out a menu or accelerator command; false when it is not
    // handled here, so that it gets default processing.
    bool handleCommand(HWND hwnd, USHORT command);
    void goToPage(HWND hwnd, int index);
    // The viewer's help panel, or a message that no help file was found.
    void showViewerHelp(HWND hwnd);
    // Command 1311: asks for a file name, type and options and writes the
    // current page with its transforms there.
    void exportPageFlow(HWND hwnd);
    // Puts the document's name with its type's extension (PNG for a type
    // the library does not write) into exportFileName_.
    void offerExportName();
    // A passing message in the status line (format with one %s), until what
    // the view shows changes.
    void setNotice(const char* format, const char* detail);
    // True when fileName does not exist or the user answers Yes to question.
    static bool confirmOverwrite(HWND hwnd, const char* fileName, const char* question);
    void transformPage(HWND hwnd, int angle, MirrorMode mirrorMode);
    // Enables, disables and checks the items of the menu about to open: a
    // submenu of the menu bar by its id, or the popup by popupKind.
    void updateMenu(HWND hwnd, USHORT menuId);

    // Playback: toggled by the play command, paused by paging, started by
    // the first paint of an embedded animation; frames advance on a timer
    // of the client window once the next one is rendered.
    void togglePlayback(HWND hwnd);
    void startPlayback(HWND hwnd);
    // resumeLater: an embedded viewer starts again at its next paint.
    void pausePlayback(bool resumeLater = false);
    void startPendingPlayback(HWND hwnd);
    // False for a timer that is not the animation's.
    bool onAnimationTimer(HWND hwnd, ULONG timerId);
    ULONG frameDelay(int page);
    void armFrameTimer(HWND hwnd, ULONG milliseconds);
    // The play command's item text and state in a menu.
    void updatePlayItem(HWND menu);

    int32_t fullPage_ = 0;
    const LanguageResources* language_;
    ResourceTexts resourceTexts_;
    // Where the help file is, and its bare name searched along HELP when it
    // is not there; empty when the module's name gave none.
    std::string helpFilePath_;
    std::string helpFileName_;
    // The name and options of the last export, offered again by the next.
    std::string exportFileName_;
    std::string exportOptions_;
    HMODULE module_;
    KezDocument* document_;
    ConfigHandler* preferences_;
    PaintThread paintThread_;
    MutexSemaphore mutex_;
    int32_t popupKind_ = -1;
    // Page, zoom, scroll and drag; under mutex_.
    ViewState view_;
    int32_t scaler_ = 0;
    int32_t bytesLoaded_ = 0;
    int32_t bytesTotal_ = 0;
    HWND frame_ = 0;
    HWND client_ = 0;
    HWND hScrollBar_ = 0;
    HWND vScrollBar_ = 0;
    HWND menuBar_ = 0;
    HWND popupMenu_ = 0;
    HWND helpInstance_ = 0;
    LoadFailure loadFailure_ = NoFailure;
    std::string failureDetail_;
    std::string fileName_;
    StatusSink statusSink_ = nullptr;
    void* statusContext_ = nullptr;
    std::string lastStatus_;
    std::string notice_; // set by setNotice, ends the status text
    // The person acted here: the next paint reports the status.
    bool statusAsked_ = false;
    // The viewer the pointer last moved over, among all of the process's
    // (window thread only).
    static inline KezBitmapViewer* pointerViewer_ = nullptr;
    // The viewer whose status the browser was told last.
    static inline KezBitmapViewer* statusSpeaker_ = nullptr;
    // The "background" preference when it holds a known value.
    bool backgroundChosen_ = false;
    ViewerBackground chosenBackground_;
    ViewerBackground background_;

    // Playback; changed on the window thread only.
    AnimationPlayer player_;
};
