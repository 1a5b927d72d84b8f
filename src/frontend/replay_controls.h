#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/virtual_keys.h"

namespace kv {

// How a replay in a window is being watched: paused or not, at which speed, and the
// tick it is to reach as fast as it goes before it goes on at that speed.
struct ReplayControl {
    bool paused = false;
    int speed = 1;             // index into ReplaySpeeds: 0 ½×, 1 1×, 2 2×, 3 8×
    std::int64_t target = 0;   // the tick the replay runs to at once (none when not ahead)
    bool fromStart = false;    // the target lies behind: the replay starts again to reach it
    std::int32_t follow = -1;  // the player whose unit the picture follows; -1: the own view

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

// What a replay started again to step back goes on with: "TICK SPEED PAUSED FOLLOW",
// handed from the run that was watched to the one that replaces it.
inline std::string ReplayResumeText(const ReplayControl& control) {
    return std::to_string(control.target) + " " + std::to_string(control.speed) + " " + (control.paused ? "1" : "0") +
           " " + std::to_string(control.follow);
}

// The control a resume text gives (one without its FOLLOW, as the first such texts were,
// follows nobody); nothing for a text that is not one.
inline std::optional<ReplayControl> ParseReplayResume(const char* text) {
    if (!text) return std::nullopt;
    long long target = 0;
    int speed = 1, paused = 0, follow = -1, used = 0;
    const int fields = std::sscanf(text, "%lld %d %d%n %d%n", &target, &speed, &paused, &used, &follow, &used);
    if (fields < 3 || text[used] != '\0' || target < 0 || speed < 0 || speed >= static_cast<int>(ReplaySpeeds.size()) ||
        (paused != 0 && paused != 1) || follow < -1)
        return std::nullopt;
    ReplayControl control;
    control.target = target;
    control.speed = speed;
    control.paused = paused != 0;
    control.follow = fields == 4 ? follow : -1;
    return control;
}

// The small line shown while a replay is paused or not at its own pace; empty at 1×.
inline const char* ReplayControlLine(const ReplayControl& control) {
    if (control.paused) return "一時停止";
    constexpr std::array<const char*, 4> lines{"×½", "", "×2", "×8"};
    return lines[static_cast<std::size_t>(control.speed)];
}

}  // namespace kv
