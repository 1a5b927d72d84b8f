// The frame timer: ticks every Interval milliseconds while enabled and (with ActiveOnly)
// while the application has the focus. The main loop polls it; a late tick is not
// made up for, so a slow machine runs the game slower rather than skipping.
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

    // Runs OnTimer when at least Interval ms have passed since the last tick. Returns
    // whether it ticked.
    bool Poll(std::uint64_t nowMs);
    // When the next tick is due (meaningful while Running).
    std::uint64_t NextDue() const { return lastTick_ + static_cast<std::uint64_t>(Interval); }

    // Ticks per second, recomputed whenever a second has passed, rounded.
    int FrameRate() const { return frameRate_; }

private:
    void RunningChanged(bool wasRunning);

    bool enabled_ = false;
    bool appActive_ = true;
    bool started_ = false;
    std::uint64_t lastTick_ = 0;
    std::uint64_t rateStart_ = 0;
    int rateTicks_ = 0;
    int frameRate_ = 0;
};

}  // namespace kv
