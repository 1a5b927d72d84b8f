// The order of a unit's move and what each step leaves for the next: the guns fire
// before the unit drives, along the heading its course ended the last tick on; an
// evading unit is never hit; a turn below half throttle leaves the turning flag as it
// was; a unit marked destroyed gives no more smoke; hidden moves are not counted.
#include "world/milunit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fake_world.h"
#include "world/effects.h"
#include "world/projectiles.h"
#include "world/rounding.h"

namespace kv {
namespace {

constexpr int M = 20;

class UnitMoveOrder : public ::testing::Test {
protected:
    // Builds a unit ready to move. The type comes before SetUpType, which is called here directly,
    // and SetUpDone is then set by hand. The engine owns the unit, so the returned reference is
    // good until the engine is cleared or removes it.
    TMilunit& Unit(UnitType type, std::int32_t angle, float throttle, std::int32_t owner = 7) {
        auto* unit = new TMilunit(world.engine);
        unit->TypeId = type;
        unit->Angle = angle;
        unit->Throttle = throttle;
        unit->PosX = 4000;
        unit->PosY = 4000;
        unit->OwnerId = owner;
        unit->SetUpType();
        unit->SetUpDone = true;
        return *unit;
    }

    test::FakeWorld world;
};

// Every gun is loaded past its period, so it fires on the unit's next move.
void LoadEveryGun(TMilunit& unit) {
    for (std::int32_t g = 0; g < unit.GunPos->GunCount; ++g) unit.GunPos->FireCounters[g] = unit.GunPos->FirePeriod + 1;
}

TEST_F(UnitMoveOrder, GunsFireFromWhereTheUnitStoodAlongTheHeadingItsCourseEndedTheLastTickOn) {
    const struct {
        const char* what;
        std::int32_t angle;     // the heading the unit drove along last tick
        std::int32_t newAngle;  // written over Angle between the ticks; -1 for none
        std::uint16_t keys;     // held this tick besides the gun
    } cases[] = {
        {"turning right", 40, -1, ctlRight},
        {"turning left across north", 2, -1, ctlLeft},
        {"an angle written after the course was stepped", 0, 90, 0},
        {"an angle written and a turn", 180, 300, ctlLeft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMilunit& unit = Unit(15, c.angle, 1.0f);
        // One drive before the key is pressed, so that the course holds a heading from a finished
        // tick. The unit's own Angle can then be changed without touching it.
        unit.DriveUnit(M);  // the course now heads along c.angle
        if (c.newAngle >= 0) unit.Angle = c.newAngle;
        unit.ControlFlags = static_cast<std::uint16_t>(ctlGun | c.keys);
        // Set by hand, as the flag would otherwise follow the gun bit only from the next move on
        // and the guns would stay silent in this one.
        unit.GunFiring = true;
        LoadEveryGun(unit);
        // The course keeps its heading as a fraction, while shot angles and muzzle points use
        // whole degrees.
        const std::int32_t heading = RoundHalfEven(unit.Course.HeadingDeg);
        ASSERT_EQ(heading, c.angle);
        // Taken before the move, because the rounds must start from here and not from where the
        // unit ends the tick.
        const double x = unit.PosX, y = unit.PosY;
        unit.OnMove(M);
        ASSERT_NE(unit.Angle, heading) << "the unit must have turned or been turned, or nothing is shown";
        ASSERT_TRUE(unit.PosX != x || unit.PosY != y) << "the unit must have moved, or nothing is shown";
        const auto rounds = world.All<TTama>();
        ASSERT_EQ(rounds.size(), static_cast<std::size_t>(unit.GunPos->GunCount));
        for (std::size_t g = 0; g < rounds.size(); ++g) {
            const TTama& round = *rounds[g];
            EXPECT_EQ(round.ShotAngle, heading) << "gun " << g;
            // The muzzle point is relative to the unit's position, and a sprite's position is its
            // corner. Taking off half the round's size puts the middle of the round on the muzzle.
            // The rounds have not moved yet, as only the unit's own move was run.
            const GunPoint p = unit.GunPos->MuzzlePoint(static_cast<std::int32_t>(g), heading);
            EXPECT_EQ(round.PosX, p.X + x - round.SpriteWidth / 2) << "gun " << g;
            EXPECT_EQ(round.PosY, p.Y + y - round.SpriteHeight / 2) << "gun " << g;
        }
        world.engine.Clear();
    }
}

TEST_F(UnitMoveOrder, AnEvadingUnitIsNeverHitWhateverLiesOnIt) {
    // State 0 is a unit that does not evade and must be hit, which proves that the strikers are
    // placed well enough to hit at all. In the other three states the same placing must do
    // nothing.
    const struct {
        std::int32_t evadeState;
        bool hit;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}};
    // The failure message prints these as numbers: 0 for a round, 1 for a rocket, 2 for a burst.
    enum Striker { Round, Rocket, Burst };
    for (const auto& c : cases) {
        for (const Striker striker : {Round, Rocket, Burst}) {
            SCOPED_TRACE("evade state " + std::to_string(c.evadeState) + ", striker " + std::to_string(striker));
            world.sentHitPoints.clear();
            world.sounds.clear();
            TMilunit& unit = Unit(1, 0, 0.0f);
            unit.EvadeState = c.evadeState;
            unit.EvadeScale = c.evadeState == 0 ? 1.0f : 1.2f;
            unit.PhaseTimer = 0;
            const std::int32_t before = unit.HitPoints;
            TSprite* sprite = nullptr;
            // Lays the middle of the striker on the middle of the unit. Positions are corners, so
            // half the unit's size is added and half the striker's taken off.
            const auto centre = [&](TSprite& s) {
                s.PosX = unit.PosX + unit.SpriteWidth / 2 - s.SpriteWidth / 2;
                s.PosY = unit.PosY + unit.SpriteHeight / 2 - s.SpriteHeight / 2;
            };
            if (striker == Round) {
                auto* round = new TTama(world.engine);
                // Another owner than the unit's 7, so the striker does not count as the unit's own
                // fire; the rocket and the burst get the same.
                round->OwnerId = 9;
                round->Damage = 5;
                round->ShotSpeed = 0;
                centre(*round);
                sprite = round;
            } else if (striker == Rocket) {
                auto* rocket = new THouRocket(world.engine);
                rocket->OwnerId = 9;
                centre(*rocket);
                sprite = rocket;
            } else {
                auto* burst = new TExplosion(world.engine);
                burst->OwnerId = 9;
                burst->Kind = TExplosion::RocketBurst;
                centre(*burst);
                sprite = burst;
            }
            // Only the unit moves, so it is the unit's own move that has to find the striker lying
            // on it.
            unit.OnMove(M);
            EXPECT_EQ(unit.HitPoints < before, c.hit);
            // A hit is also reported to the world, once; an evaded one must not be sent at all.
            EXPECT_EQ(world.sentHitPoints.size(), c.hit ? 1u : 0u);
            EXPECT_EQ(sprite->Collides, !c.hit) << "the striker is spent only by a hit";
            world.engine.Clear();
        }
    }
}

// At 0.5 and above, the keys decide the flag: a turn key sets it and no key clears it. Below that
// the flag is neither set nor cleared and the keys do not turn the unit, so at 0.3 a true stays
// true even with nothing held.
TEST_F(UnitMoveOrder, BelowHalfThrottleTheTurningFlagKeepsItsLastValue) {
    const struct {
        const char* what;
        float throttle;
        bool turningBefore;
        std::uint16_t keys;
        bool turningAfter;
        bool turned;
    } cases[] = {
        {"slow, was turning, no keys", 0.3f, true, 0, true, false},
        {"slow, was turning, a key", 0.3f, true, ctlRight, true, false},
        {"slow, was not turning, a key", 0.3f, false, ctlLeft, false, false},
        {"half throttle, was turning, no keys", 0.5f, true, 0, false, false},
        {"half throttle, a key", 0.5f, false, ctlRight, true, true},
        {"full, was turning, no keys", 1.0f, true, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMilunit& tank = Unit(24, 90, c.throttle);
        tank.Turning = c.turningBefore;
        tank.ControlFlags = c.keys;
        tank.DriveUnit(M);
        EXPECT_EQ(tank.Turning, c.turningAfter);
        // The unit starts at 90, so any other angle afterwards means that it turned.
        EXPECT_EQ(tank.Angle != 90, c.turned);
        world.engine.Clear();
    }
}

TEST_F(UnitMoveOrder, AUnitMarkedDestroyedGivesNoSmoke) {
    // The two cases differ in LifeState alone: low hit points and a timer past its period are
    // there in both, so the missing smoke can come only from the mark.
    const struct {
        std::int32_t lifeState;
        std::size_t puffs;
    } cases[] = {{0, 1}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lifeState);
        TMilunit& unit = Unit(15, 0, 1.0f);
        unit.HitPoints = 0;  // well inside the smoking range
        unit.LifeState = c.lifeState;
        unit.SmokeTimer = 31;  // past the smoke period
        unit.OnMove(M);
        EXPECT_EQ(world.All<TSmoke>().size(), c.puffs);
        // A puff sets the timer back to 0. A marked unit makes none, but its timer runs on: 31 +
        // 20 = 51.
        EXPECT_EQ(unit.SmokeTimer, c.puffs ? 0 : 31 + M);
        world.engine.Clear();
    }
}

TEST_F(UnitMoveOrder, OnlyVisibleMovesAreCounted) {
    TMilunit& unit = Unit(15, 0, 1.0f);
    for (int tick = 0; tick < 3; ++tick) unit.OnMove(M);
    ASSERT_EQ(unit.MoveTicks, 3);
    unit.HitPoints = 0;
    std::vector<std::int32_t> counts;  // MoveTicks after each move from here on
    bool removed = false;
    // The limit of 20 ticks ends the loop if the unit is never removed; the assertion after it
    // then fails instead of the test hanging.
    for (int tick = 0; tick < 20 && !removed; ++tick) {
        // From here the whole world ticks, not just the unit's OnMove, so that the unit can be
        // taken out of the engine.
        world.Tick();
        // Looked up before MoveTicks is read, because the reference is no longer usable once the
        // unit has been removed.
        removed = world.All<TMilunit>().empty();
        if (!removed) counts.push_back(unit.MoveTicks);
    }
    ASSERT_TRUE(removed);
    // Marked on the first, broken up (and hidden) on the second, then hidden moves only.
    ASSERT_GE(counts.size(), 3u);
    // Three moves were counted before, so the first tick makes 4 and the second 5. The count then
    // stands still, though the unit goes on being moved until it is removed.
    EXPECT_EQ(counts[0], 4);
    EXPECT_EQ(counts[1], 5);
    for (std::size_t i = 2; i < counts.size(); ++i) EXPECT_EQ(counts[i], 5) << "hidden move " << i - 1;
}

}  // namespace
}  // namespace kv
