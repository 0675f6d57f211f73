// When an animation's frames show: loops, the wait for a frame not yet
// rendered, and the start rules, on a plain AnimationPlayer.
#include <gtest/gtest.h>

#include <vector>

#include "viewer/state/AnimationPlayer.h"

namespace {

// Steps an AnimationPlayer by hand: each tick is given the page, the page count, the loop count, a
// clock value and a readiness test, and its answer of Stop, Show or Wait is checked without
// window, timer or rendering. The page on show belongs to the caller, so the page of one tick has
// to be passed to the next. The player keeps what lasts between calls: whether it is playing, how
// far the loops have run and since when a frame is awaited. Without a start before it, tick
// answers Stop.
const auto kAlwaysReady = [](int) { return true; };

// Plays from page 0 until the player stops, at most limit ticks; returns
// the pages shown.
std::vector<int> playThrough(AnimationPlayer& player, int count, int loops, int limit = 100) {
    std::vector<int> shown;
    // start may answer with another page than the one passed in, so its result seeds the loop.
    // That page is not recorded in shown.
    int page = player.start(0, count, loops);
    for (int i = 0; i < limit; ++i) {
        const AnimationPlayer::Tick tick = player.tick(page, count, loops, 0, kAlwaysReady);
        if (tick.kind == AnimationPlayer::Tick::Stop)
            break;
        EXPECT_EQ(tick.kind, AnimationPlayer::Tick::Show);
        page = tick.page;
        shown.push_back(page);
    }
    return shown;
}

} // namespace

TEST(AnimationPlayerLoops, FinitePlaysStopOnTheLastFrame) {
    AnimationPlayer once;
    // Page 0 is already on show when play begins and so is missing here: one play of 3 pages gives
    // 1, 2; the second adds 0, 1, 2.
    EXPECT_EQ(playThrough(once, 3, 1), (std::vector<int>{1, 2}));
    AnimationPlayer twice;
    EXPECT_EQ(playThrough(twice, 3, 2), (std::vector<int>{1, 2, 0, 1, 2}));
}

TEST(AnimationPlayerLoops, ZeroAndUnknownLoopForEver) {
    for (int loops : {0, -1}) {
        AnimationPlayer player;
        // Endless play gives no Stop, so the limit of 50 ticks ends the loop with one page for
        // each tick.
        EXPECT_EQ(playThrough(player, 2, loops, 50).size(), 50u) << loops;
    }
}

TEST(AnimationPlayerLoops, StopsWhenPausedOrWithOnePage) {
    AnimationPlayer player;
    EXPECT_EQ(player.tick(0, 3, 0, 0, kAlwaysReady).kind, AnimationPlayer::Tick::Stop) << "not started";
    player.start(0, 1, 0);
    EXPECT_EQ(player.tick(0, 1, 0, 0, kAlwaysReady).kind, AnimationPlayer::Tick::Stop);
    player.start(0, 3, 0);
    EXPECT_TRUE(player.pause());
    EXPECT_FALSE(player.pause()) << "was not playing any more";
    EXPECT_EQ(player.tick(0, 3, 0, 0, kAlwaysReady).kind, AnimationPlayer::Tick::Stop);
}

TEST(AnimationPlayerStart, FiniteAnimationOnItsLastFrameStartsOver) {
    AnimationPlayer player;
    EXPECT_EQ(player.start(4, 5, 1), 0);
    EXPECT_EQ(player.start(4, 5, 0), 4) << "endless: goes on from where it stands";
    // Page 2 is not the last of 5, so a finite play goes on from there as well.
    EXPECT_EQ(player.start(2, 5, 3), 2);
}

TEST(AnimationPlayerWait, UnrenderedFrameWaitsUpToTheLimit) {
    AnimationPlayer player;
    player.start(0, 3, 0);
    const auto notReady = [](int page) { return page != 1; };
    AnimationPlayer::Tick tick = player.tick(0, 3, 0, 5000, notReady);
    EXPECT_EQ(tick.kind, AnimationPlayer::Tick::Wait);
    EXPECT_EQ(tick.delayMs, AnimationPlayer::kFrameRetryMs);
    tick = player.tick(0, 3, 0, 5000 + AnimationPlayer::kFrameWaitLimitMs - 1, notReady);
    EXPECT_EQ(tick.kind, AnimationPlayer::Tick::Wait) << "measured from the first wait";
    // Had the Wait one millisecond earlier restarted the measurement, only 1 ms would have passed
    // and this tick would still wait.
    tick = player.tick(0, 3, 0, 5000 + AnimationPlayer::kFrameWaitLimitMs, notReady);
    EXPECT_EQ(tick.kind, AnimationPlayer::Tick::Show) << "shown anyway after the limit";
    EXPECT_EQ(tick.page, 1);
    // The next wait is timed afresh.
    tick = player.tick(1, 3, 0, 9000, [](int) { return false; });
    EXPECT_EQ(tick.kind, AnimationPlayer::Tick::Wait);
    // With the old starting time of 5000 kept, the elapsed time would be 3999 ms over the limit
    // and the frame would show.
    tick = player.tick(1, 3, 0, 9000 + AnimationPlayer::kFrameWaitLimitMs - 1, [](int) { return false; });
    EXPECT_EQ(tick.kind, AnimationPlayer::Tick::Wait);
}

TEST(AnimationPlayerWait, ClockWrapDoesNotStallTheWait) {
    AnimationPlayer player;
    player.start(0, 2, 0);
    const auto notReady = [](int) { return false; };
    // This is 256 ms before a 32-bit clock wraps. Elapsed time has to be an unsigned difference:
    // from 0xFFFFFF00 to 0x100 it is 0x200, or 512 ms.
    EXPECT_EQ(player.tick(0, 2, 0, 0xFFFFFF00u, notReady).kind, AnimationPlayer::Tick::Wait);
    EXPECT_EQ(player.tick(0, 2, 0, 0xFFFFFF00u + AnimationPlayer::kFrameWaitLimitMs, notReady).kind,
              AnimationPlayer::Tick::Show);
}

TEST(AnimationPlayerStart, EmbeddedStartsOncePerFileAndAfterAResumablePause) {
    AnimationPlayer player;
    EXPECT_FALSE(player.takePendingStart(true, true)) << "a full page waits for the play command";
    EXPECT_FALSE(player.takePendingStart(false, false)) << "nothing shown yet";
    EXPECT_TRUE(player.takePendingStart(false, true));
    EXPECT_FALSE(player.takePendingStart(false, true)) << "once";
    player.start(0, 3, 0);
    player.pause(true);
    EXPECT_TRUE(player.takePendingStart(false, true)) << "paused to resume later";
    player.pause(true);
    // The play ended with the first pause and no start followed, so the second pause leaves
    // nothing to resume.
    EXPECT_FALSE(player.takePendingStart(false, true)) << "resumeLater only when it was playing";
    player.newStream();
    EXPECT_TRUE(player.takePendingStart(false, true)) << "a new file";
}

TEST(AnimationPlayerTiming, FramesWithoutTimeShowTheDefault) {
    EXPECT_EQ(AnimationPlayer::frameTime(40), 40u);
    EXPECT_EQ(AnimationPlayer::frameTime(0), AnimationPlayer::kDefaultFrameMs);
    EXPECT_EQ(AnimationPlayer::frameTime(-5), AnimationPlayer::kDefaultFrameMs);
}
