#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/virtual_keys.h"

namespace kv {

// How a replay in a window is being watched: paused or not, at which speed, and the
// tick it is to reach as fast as it goes before it goes on at that speed.
struct ReplayControl {
    bool paused = false;
    int speed = 1;            // index into ReplaySpeeds: 0 ½×, 1 1×, 2 2×, 3 8×
    std::int64_t target = 0;  // the tick the replay runs to at once (none when not ahead)
    bool fromStart = false;   // the target lies behind: the replay starts again to reach it

    friend bool operator==(const ReplayControl&, const ReplayControl&) = default;
};

// Ticks per real second at each speed; 50 is the game's own pace.
inline constexpr std::array<int, 4> ReplaySpeeds{25, 50, 100, 400};
// What ← and → skip: ten seconds of play.
inline constexpr std::int64_t ReplayStepTicks = 500;

// The control after a key pressed in the replay's window when the replay has run `tick`
// ticks. Space pauses and resumes, → and ← step ten seconds forward and back (never
// before the start), 1 to 4 choose the speed; other keys change nothing.
constexpr ReplayControl ReplayControlAfterKey(ReplayControl control, int key, std::int64_t tick) {
    const std::int64_t from = std::max(control.target, tick);
    switch (key) {
    case VK_SPACE: control.paused = !control.paused; break;
    case VK_RIGHT: control.target = from + ReplayStepTicks; break;
    case VK_LEFT:
        control.target = std::max<std::int64_t>(0, from - ReplayStepTicks);
        if (control.target < tick) control.fromStart = true;
        break;
    case '1':
    case '2':
    case '3':
    case '4': control.speed = key - '1'; break;
    default: break;
    }
    return control;
}

// The small line shown while a replay is paused or not at its own pace; empty at 1×.
inline const char* ReplayControlLine(const ReplayControl& control) {
    if (control.paused) return "一時停止";
    constexpr std::array<const char*, 4> lines{"×½", "", "×2", "×8"};
    return lines[static_cast<std::size_t>(control.speed)];
}

}  // namespace kv
