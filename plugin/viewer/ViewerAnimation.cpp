// Playback of animations: files whose pages carry display times (GIF, WebP,
// AVIF sequences, JPEG XL) show page after page on a timer of the client
// window, looping as the file says. The next frame is rendered ahead by the
// document's background queue; a frame that is not ready when its time comes
// keeps the previous one on screen until it is.
#include <os2/pmctl.h>

#include "KezBitmapViewer.h"
#include "KezDocument.h"
#include "MutexGuard.h"
#include "ViewerResourceIds.h"

namespace {

constexpr ULONG kAnimationTimer = 0x4B01;
// How often a frame that is not rendered yet is looked at again.
constexpr ULONG kFrameRetryMs = 10;
// After this long waiting for a frame the viewer shows it anyway: the paint
// then renders it itself (the previous frame stays until it is drawn).
constexpr ULONG kFrameWaitLimitMs = 1000;
// A frame of an animation without a time of its own shows this long, as
// browsers show it.
constexpr ULONG kDefaultFrameMs = 100;

} // namespace

void KezBitmapViewer::newStream() {
    pausePlayback();
    autoplayPending_ = true;
}

ULONG KezBitmapViewer::frameDelay(int page) {
    const int delay = document_ ? document_->pageDelay(page) : 0;
    return delay > 0 ? static_cast<ULONG>(delay) : kDefaultFrameMs;
}

void KezBitmapViewer::armFrameTimer(HWND hwnd, ULONG milliseconds) {
    WinStartTimer(WinQueryAnchorBlock(hwnd), hwnd, kAnimationTimer, milliseconds);
}

void KezBitmapViewer::togglePlayback(HWND hwnd) {
    if (playing_)
        pausePlayback();
    else
        startPlayback(hwnd);
}

void KezBitmapViewer::startPlayback(HWND hwnd) {
    if (playing_ || !document_ || !hwnd || !document_->isAnimation())
        return;
    const int count = pageCount();
    // Playing a finite animation from its last frame plays it again.
    if (view_.currentPage >= count - 1 && document_->loopCount() > 0) {
        paintThread_.waitForEnd();
        MutexGuard guard(mutex_);
        view_.currentPage = 0;
        WinInvalidateRect(hwnd, nullptr, FALSE);
    }
    playing_ = true;
    playsDone_ = 0;
    waitingForFrame_ = false;
    document_->setPlaying(true);
    armFrameTimer(hwnd, frameDelay(view_.currentPage));
}

void KezBitmapViewer::pausePlayback(bool resumeLater) {
    if (resumeLater && playing_)
        autoplayPending_ = true;
    if (client_)
        WinStopTimer(WinQueryAnchorBlock(client_), client_, kAnimationTimer);
    waitingForFrame_ = false;
    if (!playing_)
        return;
    playing_ = false;
    if (document_)
        document_->setPlaying(false);
}

void KezBitmapViewer::startPendingPlayback(HWND hwnd) {
    // Embedded animations play as soon as they are shown, as in a browser.
    if (!autoplayPending_ || fullPage_ || !hasPages())
        return;
    autoplayPending_ = false;
    startPlayback(hwnd);
}

bool KezBitmapViewer::onAnimationTimer(HWND hwnd, ULONG timerId) {
    if (timerId != kAnimationTimer)
        return false;
    const int count = pageCount();
    if (!playing_ || count < 2) {
        pausePlayback();
        return true;
    }
    int next = view_.currentPage + 1;
    bool wrapped = false;
    if (next >= count) {
        // loops: N plays in all; 0 for ever; -1 (the file does not say) for ever.
        const int loops = document_->loopCount();
        if (loops > 0 && playsDone_ + 1 >= loops) {
            pausePlayback();
            return true;
        }
        next = 0;
        wrapped = true;
    }
    const ULONG now = WinGetCurrentTime(WinQueryAnchorBlock(hwnd));
    if (!document_->isRendered(next, view_.zoomX, view_.zoomY, scaler_)) {
        if (!waitingForFrame_) {
            waitingForFrame_ = true;
            waitingSince_ = now;
        }
        if (now - waitingSince_ < kFrameWaitLimitMs) {
            armFrameTimer(hwnd, kFrameRetryMs);
            return true;
        }
    }
    waitingForFrame_ = false;
    if (wrapped)
        ++playsDone_;
    paintThread_.waitForEnd();
    {
        MutexGuard guard(mutex_);
        view_.currentPage = next;
    }
    WinInvalidateRect(hwnd, nullptr, FALSE);
    armFrameTimer(hwnd, frameDelay(next));
    return true;
}

void KezBitmapViewer::updatePlayItem(HWND menu) {
    if (!menu)
        return;
    const bool animation = document_ && document_->isAnimation();
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(CMD_PLAY, TRUE),
               MPFROM2SHORT(MIA_DISABLED, animation ? 0 : MIA_DISABLED));
    // The German texts carry the English ids plus the same offset as the
    // language's other resources.
    const USHORT offset = static_cast<USHORT>(language_->mainResources - viewer_ids::MAIN_RESOURCES);
    char text[64] = {};
    const USHORT id = static_cast<USHORT>((playing_ ? viewer_ids::STR_PAUSE : viewer_ids::STR_PLAY) + offset);
    if (WinLoadString(WinQueryAnchorBlock(menu), module_, id, sizeof text, text) > 0)
        WinSendMsg(menu, MM_SETITEMTEXT, MPFROMSHORT(CMD_PLAY), MPFROMP(text));
}
