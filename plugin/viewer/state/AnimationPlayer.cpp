/*
 * Decides playback from the page, counts and clock the caller passes in. start resets the round
 * count, then tick answers Show, Wait or Stop; a Stop leaves playing_ set until the caller calls
 * pause.
 */
#include "viewer/state/AnimationPlayer.h"

uint32_t AnimationPlayer::frameTime(int delayMs) {
    return delayMs > 0 ? static_cast<uint32_t>(delayMs) : kDefaultFrameMs;
}

void AnimationPlayer::newStream() {
    pause();
    autoplayPending_ = true;
}

int AnimationPlayer::start(int page, int count, int loops) {
    playing_ = true;
    playsDone_ = 0;
    waitingForFrame_ = false;
    return page >= count - 1 && loops > 0 ? 0 : page;
}

bool AnimationPlayer::pause(bool resumeLater) {
    if (resumeLater && playing_)
        autoplayPending_ = true;
    waitingForFrame_ = false;
    const bool was = playing_;
    playing_ = false;
    return was;
}

// A refused call keeps the flag, so a later paint can still start playback.
bool AnimationPlayer::takePendingStart(bool fullPage, bool hasPages) {
    if (!autoplayPending_ || fullPage || !hasPages)
        return false;
    autoplayPending_ = false;
    return true;
}

AnimationPlayer::Tick AnimationPlayer::tick(int page, int count, int loops, uint32_t nowMs,
                                            const std::function<bool(int page)>& rendered) {
    Tick tick;
    if (!playing_ || count < 2)
        return tick;
    int next = page + 1;
    bool wrapped = false;
    if (next >= count) {
        // loops: N plays in all; 0 for ever; -1 (the file does not say) for ever.
        if (loops > 0 && playsDone_ + 1 >= loops)
            return tick;
        next = 0;
        wrapped = true;
    }
    if (!rendered(next)) {
        if (!waitingForFrame_) {
            waitingForFrame_ = true;
            waitingSince_ = nowMs;
        }
        // The unsigned difference stays right when the clock wraps: from 4294967290 to 4 is 10 ms.
        if (nowMs - waitingSince_ < kFrameWaitLimitMs) {
            tick.kind = Tick::Wait;
            tick.delayMs = kFrameRetryMs;
            return tick;
        }
    }
    waitingForFrame_ = false;
    // Counted only when the first frame goes up, so repeated waits at the wrap add no rounds. With
    // loops 2 the first wrap makes it 1, and the next end stops.
    if (wrapped)
        ++playsDone_;
    tick.kind = Tick::Show;
    tick.page = next;
    return tick;
}
