// The frame timer: ticks every Interval milliseconds while enabled and (with ActiveOnly)
// while the application has the focus. The main loop polls it. Each tick is due at a
// fixed time, the previous due time plus the interval, so a tick that comes a little
// late does not push every later one and the ticks keep their rate on average. A
// machine that has fallen a whole interval behind starts the count again from now, one
// tick at a time, rather than making up the lost ones in a burst.
#pragma once

#include <cstdint>
#include <functional>

namespace kv {

class DXTimer {
public:
    int Interval = 20;
    bool ActiveOnly = true;

    std::function<void()> OnTimer;
    std::function<void()> OnActivate;    // the timer resumes
    std::function<void()> OnDeactivate;  // the timer stops

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // The application gained or lost the focus.
    void SetAppActive(bool active);
    bool AppActive() const { return appActive_; }
    bool Running() const { return enabled_ && (!ActiveOnly || appActive_); }

    // Runs OnTimer when the next tick is due. Returns whether it ticked. The clock is in
    // milliseconds, or in microseconds for the Micros forms; one timer keeps to one.
    bool Poll(std::uint64_t nowMs) { return PollMicros(nowMs * 1000); }
    bool PollMicros(std::uint64_t nowUs);
    // When the next tick is due (meaningful while Running).
    std::uint64_t NextDue() const { return (nextDue_ + 999) / 1000; }
    std::uint64_t NextDueMicros() const { return nextDue_; }

    // Ticks per second, recomputed whenever a second has passed, rounded.
    int FrameRate() const { return frameRate_; }

private:
    void RunningChanged(bool wasRunning);
    std::uint64_t IntervalMicros() const { return static_cast<std::uint64_t>(Interval) * 1000; }

    bool enabled_ = false;
    bool appActive_ = true;
    bool started_ = false;
    std::uint64_t nextDue_ = 0;  // microseconds
    std::uint64_t rateStart_ = 0;
    int rateTicks_ = 0;
    int frameRate_ = 0;
};

}  // namespace kv
