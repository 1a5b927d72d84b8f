// The frame timer: 20 ms ticks on a fixed cadence, only while enabled and active, no
// burst of ticks after a long stall, and its own ticks-per-second figure.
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

// Each tick is due an interval after the previous due time, not after the poll that ran
// it: a tick that comes late keeps the next one where it belongs.
TEST_F(TimerFixture, ALateTickDoesNotPushTheNextOne) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> polls;  // µs
        std::vector<bool> ticked;
        std::uint64_t nextDue;  // µs, after the last poll
    };
    const Case cases[] = {
        {"on time", {0, 20000, 40000}, {true, true, true}, 60000},
        {"3 ms late, then on time", {0, 23000, 39999, 40000}, {true, true, false, true}, 60000},
        {"half a millisecond late each time", {0, 20500, 40500, 60500}, {true, true, true, true}, 80000},
        {"19.9 ms late: the next is still due on the cadence", {0, 39900, 40000}, {true, true, true}, 60000},
        {"a whole interval late: counted again from now, no burst", {0, 45000, 46000, 64999, 65000},
         {true, true, false, false, true}, 85000},
    };
    for (const Case& c : cases) {
        DXTimer t;
        t.SetEnabled(true);
        std::vector<bool> ticked;
        for (const std::uint64_t at : c.polls) ticked.push_back(t.PollMicros(1000000 + at));
        EXPECT_EQ(ticked, c.ticked) << c.what;
        EXPECT_EQ(t.NextDueMicros(), 1000000 + c.nextDue) << c.what;
    }
}

// Polled late by a varying part of an interval, the timer still makes 50 ticks a second
// over a long run.
TEST_F(TimerFixture, HoldsItsRateWhenEveryTickComesLate) {
    timer.SetEnabled(true);
    std::uint64_t now = 5000000;
    int late = 0;
    for (int i = 0; i < 5000; ++i) {
        timer.PollMicros(now);
        late = (late + 7919) % 6000;  // 0 to 6 ms after the due time
        now = timer.NextDueMicros() + static_cast<std::uint64_t>(late);
    }
    EXPECT_EQ(ticks, 5000);
    // 5000 ticks take 4999 intervals from the first, give or take the last one's delay.
    EXPECT_EQ((now - 5000000 - static_cast<std::uint64_t>(late)) / 20000, 5000u);
    EXPECT_EQ(timer.FrameRate(), 50);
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
