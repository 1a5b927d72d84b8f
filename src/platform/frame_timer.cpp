#include "platform/frame_timer.h"

#include <cmath>

namespace kv {

void DXTimer::SetEnabled(bool enabled) {
    const bool was = Running();
    enabled_ = enabled;
    RunningChanged(was);
}

void DXTimer::SetAppActive(bool active) {
    const bool was = Running();
    appActive_ = active;
    RunningChanged(was);
}

void DXTimer::RunningChanged(bool wasRunning) {
    const bool now = Running();
    if (now == wasRunning) return;
    started_ = false;  // the first poll after a resume starts the count afresh
    if (now && OnActivate) OnActivate();
    if (!now && OnDeactivate) OnDeactivate();
}

bool DXTimer::PollMicros(std::uint64_t nowUs) {
    if (!Running()) return false;
    if (!started_) {
        started_ = true;
        nextDue_ = nowUs;
        rateStart_ = nowUs;
        rateTicks_ = 0;
    }
    if (nowUs < nextDue_) return false;
    // A tick late by less than an interval keeps the cadence; one later than that would
    // be followed by a burst of ticks, so the count starts again from now.
    nextDue_ = nowUs - nextDue_ < IntervalMicros() ? nextDue_ + IntervalMicros() : nowUs + IntervalMicros();
    ++rateTicks_;
    if (nowUs - rateStart_ >= 1000000) {
        frameRate_ = static_cast<int>(std::nearbyint(rateTicks_ * 1e6 / static_cast<double>(nowUs - rateStart_)));
        rateStart_ = nowUs;
        rateTicks_ = 0;
    }
    if (OnTimer) OnTimer();
    return true;
}

}  // namespace kv
