// When an animation's next frame shows, without any window: whether it
// plays, how many times it went round, and the wait for a frame the
// background queue has not rendered yet. The viewer runs the timer and
// shows the pages this tells it to.
#pragma once

#include <cstdint>
#include <functional>

class AnimationPlayer {
public:
    // The timer that drives playback, among the client window's timers.
    static constexpr uint32_t kTimerId = 0x4B01;
    // How often a frame that is not rendered yet is looked at again.
    static constexpr uint32_t kFrameRetryMs = 10;
    // After this long waiting for a frame it shows anyway: the paint then
    // renders it itself (the previous frame stays until it is drawn).
    static constexpr uint32_t kFrameWaitLimitMs = 1000;
    // A frame without a time of its own shows this long, as browsers show it.
    static constexpr uint32_t kDefaultFrameMs = 100;

    // What a tick of the timer asks for.
    struct Tick {
        enum Kind { Stop, Wait, Show } kind = Stop;
        int page = 0;         // for Show: the page to show next
        uint32_t delayMs = 0; // for Wait: when the timer ticks again
    };

    // How long a frame with this display time (milliseconds, 0 or less when
    // the file gives none) shows.
    static uint32_t frameTime(int delayMs);

    bool playing() const { return playing_; }
    // A new file: playing stops, and an embedded viewer starts again once
    // the file is shown.
    void newStream();
    // Starts playing from page (of count, looping loops times, 0 or -1 for
    // ever); returns the page to show first: 0 when a finite animation
    // stands on its last frame, so that it plays again.
    int start(int page, int count, int loops);
    // Stops; resumeLater makes an embedded viewer start again at its next
    // paint. Returns whether it was playing.
    bool pause(bool resumeLater = false);
    // Whether a paint should start playback now: once per file, embedded
    // only, when there is a page.
    bool takePendingStart(bool fullPage, bool hasPages);
    // One timer tick with page shown of count; rendered says whether a page
    // is ready to show and nowMs is the clock. Stop means playback ends
    // (pause it); Show means the page goes up now, for its frame time.
    Tick tick(int page, int count, int loops, uint32_t nowMs, const std::function<bool(int page)>& rendered);

private:
    bool playing_ = false;
    bool autoplayPending_ = true;
    int playsDone_ = 0;
    bool waitingForFrame_ = false;
    uint32_t waitingSince_ = 0;
};
