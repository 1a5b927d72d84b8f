// The pilot works in a fixed order of concerns: stay inside the permitted area, evade
// when hit, fight the nearest enemy it can reach, fetch an item close by, and otherwise
// hold the objective. Everything is worked out afresh each tick from what the world
// shows; the only memory is the last hit points, to feel a hit.
#include "app/pilot.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "world/geometry.h"

namespace kv {

namespace {

constexpr std::int32_t ObjectiveX = 4631;
constexpr std::int32_t ObjectiveY = 4331;
constexpr int MovesPerTick = 20;
// Ground gun rounds and air gun rounds both fly 40 pixels a tick.
constexpr double BulletPixelsPerTick = 40;
// A bomb flies on for 77 moves before it bursts (on the 78th).
constexpr double BombFlightTicks = 77;

struct Point {
    double X = 0;
    double Y = 0;
};

double PixelsPerTick(const PilotUnit& u) {
    return static_cast<double>(u.TopSpeed) * static_cast<double>(u.Throttle) * MovesPerTick;
}

// Where the unit will be after so many ticks if it holds its heading and throttle.
Point Ahead(const PilotUnit& u, double ticks) {
    const double rad = u.Angle * std::numbers::pi / 180.0;
    const double d = PixelsPerTick(u) * ticks;
    return {u.X + std::cos(rad) * d, u.Y + std::sin(rad) * d};
}

std::int32_t Whole(double v) {
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    return static_cast<std::int32_t>(std::lround(v));
}

std::int32_t BearingTo(const PilotUnit& a, Point b) { return PointBearing(a.X, a.Y, Whole(b.X), Whole(b.Y)); }

// From the unit's heading to the bearing: negative to the left, positive to the right.
std::int32_t SignedGap(std::int32_t heading, std::int32_t bearing) {
    return ((bearing - heading) % 360 + 540) % 360 - 180;
}

// Degrees the unit turns in one tick while a turn key is held.
std::int32_t TurnStep(const PilotUnit& u) {
    const auto s = static_cast<std::int32_t>(std::lround(0.1818 * static_cast<double>(u.TurnFactor) * MovesPerTick));
    return s < 1 ? 1 : s;
}

bool Inside(Point p) {
    return p.X >= PilotSafeLow && p.X <= PilotSafeHigh && p.Y >= PilotSafeLow && p.Y <= PilotSafeHigh;
}

bool Inside(const PilotUnit& u) { return Inside(Point{static_cast<double>(u.X), static_cast<double>(u.Y)}); }

// Where an enemy may still be fought: the edge's own rule brings the pilot back in time.
bool WithinReach(const PilotUnit& u) {
    constexpr std::int32_t slack = 300;
    return u.X >= PilotSafeLow - slack && u.X <= PilotSafeHigh + slack && u.Y >= PilotSafeLow - slack &&
           u.Y <= PilotSafeHigh + slack;
}

// Whether a unit of our own side is in the line of fire, nearer than the target.
bool FriendInTheWay(const PilotView& view, std::int32_t bearing, std::int32_t targetDistance) {
    const PilotUnit& own = view.Own;
    for (const PilotUnit& other : view.Others) {
        if (other.Side != own.Side) continue;
        const std::int32_t d = PointDistance(own.X, own.Y, other.X, other.Y);
        if (d > targetDistance + 100) continue;
        const std::int32_t gap = std::abs(SignedGap(bearing, PointBearing(own.X, own.Y, other.X, other.Y)));
        if (gap <= 12 || d < 60) return true;
    }
    return false;
}

void SteerTowards(const PilotUnit& own, std::int32_t bearing, PilotKeys& keys) {
    const std::int32_t gap = SignedGap(own.Angle, bearing);
    const std::int32_t dead = TurnStep(own) / 2;
    keys.Left = gap < -dead;
    keys.Right = gap > dead;
}

// Up and Down towards a throttle; an aircraft on its take-off run gets nothing from them.
void HoldThrottle(const PilotUnit& own, float wanted, PilotKeys& keys) {
    if (own.Aircraft && own.Throttle > 0 && own.Throttle < 0.5f) return;
    const float slack = own.Aircraft ? 0.05f : 0.015f;
    keys.Up = own.Throttle < wanted - slack;
    keys.Down = own.Throttle > wanted + slack;
}

// The nearest enemy this unit can fight: aircraft fight anything, tanks what is on the
// ground. One that has strayed near the edge is left to the military police.
const PilotUnit* ChooseTarget(const PilotView& view) {
    const PilotUnit& own = view.Own;
    const std::int32_t reach = own.Aircraft ? 2500 : 2000;
    const PilotUnit* best = nullptr;
    std::int32_t bestDistance = std::numeric_limits<std::int32_t>::max();
    for (const PilotUnit& other : view.Others) {
        if (other.Side == own.Side || other.HitPoints <= 0 || !WithinReach(other)) continue;
        if (!own.Aircraft && other.Airborne) continue;
        const std::int32_t d = PointDistance(own.X, own.Y, other.X, other.Y);
        if (d > reach || d >= bestDistance) continue;
        best = &other;
        bestDistance = d;
    }
    return best;
}

const PilotPoint* ChooseItem(const PilotView& view) {
    const PilotUnit& own = view.Own;
    const std::int32_t reach = own.Aircraft ? 900 : 600;
    const PilotPoint* best = nullptr;
    std::int32_t bestDistance = std::numeric_limits<std::int32_t>::max();
    for (const PilotPoint& item : view.Items) {
        if (!Inside(Point{static_cast<double>(item.X), static_cast<double>(item.Y)})) continue;
        const std::int32_t d = PointDistance(own.X, own.Y, item.X, item.Y);
        if (d > reach || d >= bestDistance) continue;
        best = &item;
        bestDistance = d;
    }
    return best;
}

void Attack(const PilotView& view, const PilotUnit& target, PilotKeys& keys) {
    const PilotUnit& own = view.Own;
    const std::int32_t distance = PointDistance(own.X, own.Y, target.X, target.Y);
    if (own.Aircraft && !target.Airborne && view.Bombs > 0) {
        // A bomb run: fly at where the target will be when the bomb bursts, and let go
        // when the bomb's burst point meets it.
        const Point meet = Ahead(target, BombFlightTicks + 1);
        const std::int32_t bearing = BearingTo(own, meet);
        const std::int32_t gap = std::abs(SignedGap(own.Angle, bearing));
        // Too close to line up: fly on, and come round from further out.
        if (!(distance < 700 && gap > 30)) SteerTowards(own, bearing, keys);
        HoldThrottle(own, 1.0f, keys);
        const Point burst = Ahead(own, BombFlightTicks);
        keys.Bomb = PointDistance(Whole(burst.X), Whole(burst.Y), Whole(meet.X), Whole(meet.Y)) < 45;
        keys.Gun = distance < 900 && gap <= 6 && !FriendInTheWay(view, own.Angle, distance);
        return;
    }
    // Guns: aim where the target will be when the rounds get there.
    const Point lead = Ahead(target, distance / BulletPixelsPerTick);
    const std::int32_t bearing = BearingTo(own, lead);
    const std::int32_t gap = std::abs(SignedGap(own.Angle, bearing));
    const bool clear = !FriendInTheWay(view, own.Angle, distance);
    if (own.Aircraft) {
        // Overshot: fly on to come round for another pass rather than circle it.
        if (!(distance < 500 && gap > 40)) SteerTowards(own, bearing, keys);
        HoldThrottle(own, 1.0f, keys);
        keys.Gun = distance < 900 && gap <= 6 && clear;
        keys.Shell = view.Shells > 0 && distance > 150 && distance < 1000 && gap <= 3 && clear;
    } else {
        SteerTowards(own, bearing, keys);
        HoldThrottle(own, distance > 700 ? 1.0f : 0.6f, keys);
        keys.Gun = distance < 1100 && gap <= 4 && clear;
        keys.Shell = view.Shells > 0 && view.ShellCooldown > 250 && distance < 1800 && gap <= 3 && clear;
    }
}

// A tank does not chase fighters, but fires at one that crosses its gun close by.
bool FighterInFront(const PilotView& view) {
    const PilotUnit& own = view.Own;
    for (const PilotUnit& other : view.Others) {
        if (other.Side == own.Side || !other.Airborne || other.HitPoints <= 0) continue;
        const std::int32_t d = PointDistance(own.X, own.Y, other.X, other.Y);
        if (d > 600) continue;
        const Point lead = Ahead(other, d / BulletPixelsPerTick);
        if (std::abs(SignedGap(own.Angle, BearingTo(own, lead))) <= 4 && !FriendInTheWay(view, own.Angle, d))
            return true;
    }
    return false;
}

}  // namespace

PilotDecision DecidePilot(const PilotView& view, PilotMemory& memory) {
    PilotDecision decision;
    if (!view.HasUnit || view.Own.HitPoints <= 0) {
        memory.LastHitPoints = 0;
        return decision;
    }
    const PilotUnit& own = view.Own;
    const bool hit = own.HitPoints < memory.LastHitPoints;
    memory.LastHitPoints = own.HitPoints;
    PilotKeys& keys = decision.Keys;
    keys.Evade = hit && own.Aircraft && view.EvadeState == 0 && view.EvadeCharge >= 5000;

    // Heading out, or already near the edge: back towards the middle before anything
    // else, slowly, so the turn is tight.
    const double lookAhead = own.Aircraft ? 45 : 60;
    if (!Inside(own) || !Inside(Ahead(own, lookAhead))) {
        decision.Goal = PilotGoal::Inward;
        SteerTowards(own, PointBearing(own.X, own.Y, ObjectiveX, ObjectiveY), keys);
        HoldThrottle(own, own.Aircraft ? 0.5f : 0.6f, keys);
        return decision;
    }
    if (const PilotUnit* target = ChooseTarget(view)) {
        const std::int32_t d = PointDistance(own.X, own.Y, target->X, target->Y);
        const PilotPoint* item = ChooseItem(view);
        // An item close by is worth a detour while the enemy is still far off.
        if (!item || d < (own.Aircraft ? 1200 : 800)) {
            decision.Goal = PilotGoal::Target;
            decision.TargetOwner = target->Owner;
            Attack(view, *target, keys);
            return decision;
        }
    }
    if (const PilotPoint* item = ChooseItem(view)) {
        decision.Goal = PilotGoal::Item;
        SteerTowards(own, PointBearing(own.X, own.Y, item->X, item->Y), keys);
        const std::int32_t d = PointDistance(own.X, own.Y, item->X, item->Y);
        HoldThrottle(own, own.Aircraft && d < 300 ? 0.5f : own.Aircraft ? 1.0f : 0.6f, keys);
        return decision;
    }
    decision.Goal = PilotGoal::Objective;
    SteerTowards(own, PointBearing(own.X, own.Y, memory.StationX, memory.StationY), keys);
    const std::int32_t d = PointDistance(own.X, own.Y, memory.StationX, memory.StationY);
    keys.Gun = !own.Aircraft && FighterInFront(view);
    // On the objective: slow enough to circle inside the census ring.
    HoldThrottle(own, own.Aircraft ? (d > 800 ? 1.0f : 0.5f) : (d > 200 ? 1.0f : 0.6f), keys);
    return decision;
}

int ChooseBotUnit(bool aircraft, int japanese, int allied, ArmySide current) {
    const ArmySide side = japanese < allied ? asJapanese : allied < japanese ? asAllied : current;
    // The unit choices: 0 隼 and 3 Type 97 for Japan, 1 Spitfire and 2 M3 for the Allies.
    if (aircraft) return side == asJapanese ? 0 : 1;
    return side == asJapanese ? 3 : 2;
}

}  // namespace kv
