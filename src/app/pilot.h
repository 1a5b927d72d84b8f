// The computer player's hands: from what a player could see of the battlefield, the
// keys it holds this tick. It presses nothing a person could not press, and only the
// keys of the controls (arrows, Space, V, B, C); the machine's key handling does the rest.
#pragma once

#include <cstdint>
#include <vector>

#include "world/unit_types.h"

namespace kv {

// One combat unit as the pilot sees it: where it is, where it heads and how fast.
struct PilotUnit {
    std::int32_t Owner = 0;
    ArmySide Side = asAllied;
    bool Aircraft = false;
    bool Airborne = false;  // drawn above the ground (an aircraft in flight)
    std::int32_t X = 0;     // centre
    std::int32_t Y = 0;
    std::int32_t Angle = 0;
    float Throttle = 0;
    float TopSpeed = 0;
    float TurnFactor = 0;
    std::int32_t HitPoints = 0;
};

struct PilotPoint {
    std::int32_t X = 0;
    std::int32_t Y = 0;
};

// Everything the pilot decides from, read off its own machine's world.
struct PilotView {
    bool HasUnit = false;
    PilotUnit Own;
    std::int32_t EvadeCharge = 0;
    std::int32_t EvadeState = 0;
    std::int32_t Shells = 0;
    std::int32_t Bombs = 0;
    std::int32_t ShellCooldown = 0;  // the machine's, as the V key sees it
    std::vector<PilotUnit> Others;   // every other living unit
    std::vector<PilotPoint> Items;   // items lying on the map, by their centres
};

// The keys held this tick. V, B and C fire once per press: the driver lets go of them
// on the tick after it pressed them.
struct PilotKeys {
    bool Up = false;
    bool Down = false;
    bool Left = false;
    bool Right = false;
    bool Gun = false;
    bool Shell = false;
    bool Bomb = false;
    bool Evade = false;
    friend bool operator==(const PilotKeys&, const PilotKeys&) = default;
};

// What the pilot remembers from one tick to the next.
struct PilotMemory {
    std::int32_t LastHitPoints = 0;  // to notice a hit
    // Its own station on the objective, within the census ring: two pilots of one side
    // do not fly the same line.
    std::int32_t StationX = 4631;
    std::int32_t StationY = 4331;
};

// What the pilot is after this tick, for tests and the bots' own notes.
enum class PilotGoal : std::uint8_t { None, Inward, Target, Item, Objective };

struct PilotDecision {
    PilotKeys Keys;
    PilotGoal Goal = PilotGoal::None;
    std::int32_t TargetOwner = 0;  // with Goal Target
};

// The square the pilot keeps its unit in, well inside the permitted area, so that a
// wide turn at full speed still ends inside.
inline constexpr std::int32_t PilotSafeLow = 500;
inline constexpr std::int32_t PilotSafeHigh = 8500;

PilotDecision DecidePilot(const PilotView& view, PilotMemory& memory);

// The unit choice (0..3) of a computer player of that kind, on the side with fewer
// players; on a tie it stays on the side it had.
int ChooseBotUnit(bool aircraft, int japanese, int allied, ArmySide current);

}  // namespace kv
