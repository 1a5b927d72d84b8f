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

bool DXTimer::Poll(std::uint64_t nowMs) {
    if (!Running()) return false;
    if (!started_) {
        started_ = true;
        lastTick_ = nowMs - static_cast<std::uint64_t>(Interval);
        rateStart_ = nowMs;
        rateTicks_ = 0;
    }
    if (nowMs - lastTick_ < static_cast<std::uint64_t>(Interval)) return false;
    lastTick_ = nowMs;
    ++rateTicks_;
    if (nowMs - rateStart_ >= 1000) {
        frameRate_ = static_cast<int>(std::nearbyint(rateTicks_ * 1000.0 / static_cast<double>(nowMs - rateStart_)));
        rateStart_ = nowMs;
        rateTicks_ = 0;
    }
    if (OnTimer) OnTimer();
    return true;
}

}  // namespace kv
