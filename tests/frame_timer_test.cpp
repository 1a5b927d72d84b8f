// The frame timer: 20 ms ticks on a fixed cadence, only while enabled and active, no
// burst of ticks after a long stall, and its own ticks-per-second figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/application.h"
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
        {"a whole interval late: counted again from now, no burst",
         {0, 45000, 46000, 64999, 65000},
         {true, true, false, false, true},
         85000},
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

// The wait for a deadline: a watch of the window's connection to the deadline itself
// where there is one; else whole milliseconds of event wait that end a margin before it,
// then a sleep to the deadline itself; no event wait where none can come.
TEST(WaitPlan, WaitsForEventsOnlyUntilAMarginBeforeTheDeadline) {
    constexpr EventSource none = EventSource::None, sdl = EventSource::EventWait, x = EventSource::Connection;
    struct Case {
        std::uint64_t now, deadline;  // µs
        EventSource events;
        bool watch;
        int eventWaitMs;
        bool sleep;
    };
    const Case cases[] = {
        {1000000, 1020000, sdl, false, 18, true},  // a whole interval ahead
        {1000000, 1019999, sdl, false, 17, true},  // the milliseconds are whole ones, rounded down
        {1000000, 1003000, sdl, false, 1, true},
        {1000000, 1002999, sdl, false, 0, true},  // within the margin and a millisecond: the sleep alone
        {1000000, 1002000, sdl, false, 0, true},
        {1000000, 1000001, sdl, false, 0, true},
        {1000000, 1000000, sdl, false, 0, false},  // due now: no wait at all
        {1000500, 1000000, sdl, false, 0, false},  // overdue
        {1000000, 1020000, none, false, 0, true},  // no screen: the sleep alone
        {0, 30000000000, sdl, false, 29999998, true},
        {1000000, 1020000, x, true, 0, false},  // the connection watched to the deadline, nothing else
        {1000000, 1000001, x, true, 0, false},
        {1000000, 1000000, x, false, 0, false},  // due now: no wait at all
        {1000500, 1000000, x, false, 0, false},
    };
    for (const Case& c : cases) {
        const WaitSteps steps = PlanWait(c.now, c.deadline, c.events);
        const std::string what = std::to_string(c.now) + " to " + std::to_string(c.deadline) + ", source " +
                                 std::to_string(static_cast<int>(c.events));
        EXPECT_EQ(steps.watchToDeadline, c.watch) << what;
        EXPECT_EQ(steps.eventWaitMs, c.eventWaitMs) << what;
        EXPECT_EQ(steps.sleepToDeadline, c.sleep) << what;
    }
}

// The main loop on a clock of its own: ticks polled, the wait planned to the next due
// time, an event wait that wakes as late as a millisecond clock lets it (up to 1.999 ms)
// or a watch of the connection that wakes on the deadline or the first event, and input
// events now and then. Every tick starts on its due time, however late the event wait
// wakes, and events wake the loop once each, never making it spin.
TEST_F(TimerFixture, TheLoopStartsEveryTickOnItsDueTime) {
    struct Case {
        const char* what;
        EventSource source;
        std::uint64_t lateWakeUs;    // how late the event wait ends
        std::uint64_t eventEveryUs;  // 0: no input
        std::uint64_t tickCostUs;    // the tick's own time
    };
    const Case cases[] = {
        {"a punctual event wait", EventSource::EventWait, 0, 0, 300},
        {"an event wait a millisecond late", EventSource::EventWait, 1000, 0, 300},
        {"an event wait almost two milliseconds late", EventSource::EventWait, 1999, 0, 300},
        {"the mouse moving all the time", EventSource::EventWait, 1999, 700, 300},
        {"a slow frame", EventSource::EventWait, 1500, 3000, 9000},
        {"the connection watched", EventSource::Connection, 0, 0, 300},
        {"the connection watched, the mouse moving all the time", EventSource::Connection, 0, 700, 300},
        {"the connection watched, a slow frame", EventSource::Connection, 0, 3000, 9000},
    };
    for (const Case& c : cases) {
        DXTimer t;
        std::uint64_t now = 5000000;
        std::vector<std::uint64_t> starts;
        t.OnTimer = [&] {
            starts.push_back(now);
            now += c.tickCostUs;
        };
        t.SetEnabled(true);
        std::uint64_t nextEvent = c.eventEveryUs ? now + c.eventEveryUs : UINT64_MAX;
        int passes = 0, events = 0, sleeps = 0;
        while (starts.size() < 200 && passes < 100000) {
            ++passes;
            if (now >= nextEvent) {  // handled: the queue is empty again
                ++events;
                nextEvent += c.eventEveryUs;
            }
            t.PollMicros(now);
            const std::uint64_t deadline = t.NextDueMicros();
            const WaitSteps steps = PlanWait(now, deadline, c.source);
            if (steps.watchToDeadline) {
                ++sleeps;
                now = std::max(now, std::min(nextEvent, deadline));
                continue;
            }
            if (steps.eventWaitMs > 0) {
                ++sleeps;
                const std::uint64_t wakes = now + static_cast<std::uint64_t>(steps.eventWaitMs) * 1000 + c.lateWakeUs;
                if (nextEvent <= wakes) {
                    now = std::max(now, nextEvent);
                    continue;
                }
                now = wakes;
            }
            if (steps.sleepToDeadline) {
                ++sleeps;
                now = std::max(now, deadline);
            }
        }
        ASSERT_EQ(starts.size(), 200u) << c.what;
        for (std::size_t i = 1; i < starts.size(); ++i)
            ASSERT_EQ(starts[i] - starts[0], i * 20000) << c.what << ": tick " << i;
        // A pass to each tick, one to each event and at most one more after it.
        EXPECT_LE(passes, 200 + 2 * events + 1) << c.what;
        // Watching the connection, a tick where nothing happens is one wake-up; the event
        // wait takes two.
        if (c.source == EventSource::Connection) {
            EXPECT_LE(sleeps, 200 + events) << c.what;
        } else if (c.eventEveryUs == 0) {
            EXPECT_GE(sleeps, 2 * 199) << c.what;
        }
    }
}

}  // namespace
}  // namespace kv
