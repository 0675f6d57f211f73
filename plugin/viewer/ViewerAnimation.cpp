// Playback of animations: files whose pages carry display times (GIF, WebP,
// AVIF sequences, JPEG XL) show page after page on a timer of the client
// window, looping as the file says. The next frame is rendered ahead by the
// document's background queue; a frame that is not ready when its time comes
// keeps the previous one on screen until it is.
#include <os2/pmctl.h>

#include "document/KezDocument.h"
#include "resources/ViewerResourceIds.h"
#include "thread/MutexGuard.h"
#include "viewer/KezBitmapViewer.h"

void KezBitmapViewer::newStream() {
    pausePlayback();
    player_.newStream();
}

ULONG KezBitmapViewer::frameDelay(int page) {
    return AnimationPlayer::frameTime(document_ ? document_->pageDelay(page) : 0);
}

void KezBitmapViewer::armFrameTimer(HWND hwnd, ULONG milliseconds) {
    WinStartTimer(WinQueryAnchorBlock(hwnd), hwnd, AnimationPlayer::kTimerId, milliseconds);
}

void KezBitmapViewer::togglePlayback(HWND hwnd) {
    if (player_.playing())
        pausePlayback();
    else
        startPlayback(hwnd);
}

void KezBitmapViewer::startPlayback(HWND hwnd) {
    if (player_.playing() || !document_ || !hwnd || !document_->isAnimation())
        return;
    // Playing a finite animation from its last frame plays it again.
    const int first = player_.start(view_.currentPage, pageCount(), document_->loopCount());
    if (first != view_.currentPage) {
        paintThread_.waitForEnd();
        MutexGuard guard(mutex_);
        view_.currentPage = first;
        WinInvalidateRect(hwnd, nullptr, FALSE);
    }
    document_->setPlaying(true);
    armFrameTimer(hwnd, frameDelay(view_.currentPage));
}

void KezBitmapViewer::pausePlayback(bool resumeLater) {
    if (client_)
        WinStopTimer(WinQueryAnchorBlock(client_), client_, AnimationPlayer::kTimerId);
    if (player_.pause(resumeLater) && document_)
        document_->setPlaying(false);
}

void KezBitmapViewer::startPendingPlayback(HWND hwnd) {
    // Embedded animations play as soon as they are shown, as in a browser.
    if (player_.takePendingStart(fullPage_ != 0, hasPages()))
        startPlayback(hwnd);
}

bool KezBitmapViewer::onAnimationTimer(HWND hwnd, ULONG timerId) {
    if (timerId != AnimationPlayer::kTimerId)
        return false;
    const AnimationPlayer::Tick tick =
        player_.tick(view_.currentPage, pageCount(), document_ ? document_->loopCount() : 0,
                     WinGetCurrentTime(WinQueryAnchorBlock(hwnd)), [this](int page) {
                         return document_->isRendered(page, view_.zoomX, view_.zoomY, scaler_);
                     });
    switch (tick.kind) {
    case AnimationPlayer::Tick::Stop:
        pausePlayback();
        break;
    case AnimationPlayer::Tick::Wait:
        armFrameTimer(hwnd, tick.delayMs);
        break;
    case AnimationPlayer::Tick::Show:
        paintThread_.waitForEnd();
        {
            MutexGuard guard(mutex_);
            view_.currentPage = tick.page;
        }
        WinInvalidateRect(hwnd, nullptr, FALSE);
        armFrameTimer(hwnd, frameDelay(tick.page));
        break;
    }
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
    const USHORT id =
        static_cast<USHORT>((player_.playing() ? viewer_ids::STR_PAUSE : viewer_ids::STR_PLAY) + offset);
    if (WinLoadString(WinQueryAnchorBlock(menu), module_, id, sizeof text, text) > 0)
        WinSendMsg(menu, MM_SETITEMTEXT, MPFROMSHORT(CMD_PLAY), MPFROMP(text));
}
