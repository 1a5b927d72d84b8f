// The frame timer: 20 ms ticks, only while enabled and active, no catching up, and its
// own ticks-per-second figure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/frame_timer.h"

namespace kv {
namespace {

struct TimerFixture : ::testing::Test {
    DXTimer timer;
    std::vector<std::string> events;
    int ticks = 0;
    void SetUp() override {
        timer.OnTimer = [&] { ++ticks; };
        timer.OnActivate = [&] { events.push_back("activate"); };
        timer.OnDeactivate = [&] { events.push_back("deactivate"); };
    }
};

TEST_F(TimerFixture, TicksOnlyOnceTheIntervalHasPassedAndNeverCatchesUp) {
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Poll(1000));  // the first poll after starting ticks at once
    EXPECT_FALSE(timer.Poll(1019));
    EXPECT_TRUE(timer.Poll(1020));
    // A late poll ticks once; the next tick is an interval after it, not after the due time.
    EXPECT_TRUE(timer.Poll(1100));
    EXPECT_FALSE(timer.Poll(1119));
    EXPECT_TRUE(timer.Poll(1120));
    EXPECT_EQ(ticks, 4);
}

TEST_F(TimerFixture, RunsOnlyWhileEnabledAndActiveAndReportsTheChanges) {
    EXPECT_FALSE(timer.Poll(0));
    timer.SetEnabled(true);
    timer.SetAppActive(false);
    timer.SetAppActive(false);  // no change, no event
    EXPECT_FALSE(timer.Poll(500));
    timer.SetAppActive(true);
    EXPECT_TRUE(timer.Poll(520));
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Poll(600));
    timer.SetAppActive(false);  // already stopped: nothing more to report
    EXPECT_EQ(events, (std::vector<std::string>{"activate", "deactivate", "activate", "deactivate"}));
    EXPECT_EQ(ticks, 1);

    timer.ActiveOnly = false;  // a timer that ignores the focus runs in the background
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Poll(700));
}

TEST_F(TimerFixture, FrameRateIsRecountedEachSecondAndRounded) {
    timer.SetEnabled(true);
    EXPECT_EQ(timer.FrameRate(), 0);
    // 21 ms apart: 47.6 ticks a second, shown as 48 once a whole second of them is counted.
    std::uint64_t now = 0;
    for (int i = 0; i < 150; ++i, now += 21) timer.Poll(now);
    EXPECT_EQ(timer.FrameRate(), 48);
    for (int i = 0; i < 150; ++i, now += 20) timer.Poll(now);
    EXPECT_EQ(timer.FrameRate(), 50);
}

}  // namespace
}  // namespace kv
