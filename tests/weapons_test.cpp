// What a unit fires: rounds from its gun table, bombs, rockets and shells, each by the
// control bits, and nothing while it evades.
#include "world/milunit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/image_list.h"
#include "support/fake_world.h"
#include "world/projectiles.h"

namespace kv {
namespace {

constexpr int M = 20;
// Kept in long double because the course direction worked out from it is compared exactly further
// down.
constexpr long double Pi = 3.14159265358979323846264338327950288L;

class WeaponsTest : public ::testing::Test {
protected:
    // Much the same builder as in the move order tests, but with the owner fixed at 7 and the
    // place open. The type has to be set before SetUpType runs. The engine owns the unit, so the
    // reference is good until the engine is cleared.
    TMilunit& Unit(UnitType type, std::int32_t angle, float throttle, double x = 4000, double y = 4000) {
        auto* unit = new TMilunit(world.engine);
        unit->TypeId = type;
        unit->Angle = angle;
        unit->Throttle = throttle;
        unit->PosX = x;
        unit->PosY = y;
        unit->OwnerId = 7;
        unit->SetUpType();
        unit->SetUpDone = true;
        return *unit;
    }
    // Rounds made since the last call: they have not moved yet.
    std::vector<TTama*> Fresh() {
        std::vector<TTama*> fresh;
        for (TTama* round : world.All<TTama>())
            if (!round->Started) fresh.push_back(round);
        return fresh;
    }
    // Marks the rounds seen so far, so that the next call of Fresh leaves them out. The tests move
    // only the unit, so no round would get this flag by itself.
    void StartAll() {
        for (TTama* round : world.All<TTama>()) round->Started = true;
    }

    test::FakeWorld world;
};

TEST_F(WeaponsTest, HayabusaFiresEachGunEveryFifthTickAfterAStaggeredFirstShot) {
    TMilunit& unit = Unit(15, 0, 0.0f);  // standing still, so its muzzles stay put
    unit.ControlFlags = ctlGun;
    unit.DriveUnit(M);                      // the guns follow the bit from the next move on
    std::map<int, std::vector<int>> shots;  // gun -> ticks it fired on
    for (int tick = 1; tick <= 30; ++tick) {
        // Read before the move, as the guns fire from where the unit stood at its start.
        const double x = unit.PosX, y = unit.PosY;
        unit.OnMove(M);
        for (TTama* round : Fresh()) {
            // Finds the gun by its muzzle, since nothing read here from the round says which gun
            // fired it. If neither muzzle matches, -1 remains and the test stops.
            int gun = -1;
            for (int g = 0; g < 2; ++g) {
                const GunPoint p = unit.GunPos->MuzzlePoint(g, 0);
                if (round->PosX == p.X + x - round->SpriteWidth / 2 && round->PosY == p.Y + y - round->SpriteHeight / 2)
                    gun = g;
            }
            ASSERT_NE(gun, -1) << "a round away from both muzzles";
            shots[gun].push_back(tick);
        }
        // Without this the rounds of this tick would be counted again on the next one.
        StartAll();
    }
    ASSERT_EQ(shots.size(), 2u);
    for (const auto& [gun, ticks] : shots) {
        SCOPED_TRACE(gun);
        // A first shot on tick 5 at the latest is followed by shots on 10, 15, 20, 25 and 30, so
        // five in 30 ticks is a modest demand.
        ASSERT_GE(ticks.size(), 5u);
        // The guns need not start together, so the first shot may fall on any of the first five
        // ticks; from then on the spacing is exact.
        EXPECT_LE(ticks[0], 5);
        for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[i - 1], 5);
    }
    // What is left and what was fired add up to the full load of 300, so each shot costs one
    // round.
    EXPECT_EQ(unit.GunPos->Rounds[0] + static_cast<int>(shots[0].size()), 300);
}

TEST_F(WeaponsTest, RoundsLookAndSoundByCaliber) {
    const struct {
        UnitType type;
        bool forceCannon;  // no unit type carries cannon, so one is given it
        const char* name;
        std::int32_t damage;
        int guns;
    } cases[] = {{1, false, "30cal", 2, 6},
                 {15, false, "50cal", 5, 2},
                 {25, false, "50cal", 5, 1},
                 {15, true, "20mm", 10, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.sounds.clear();
        TMilunit& unit = Unit(c.type, 0, 0.0f);
        // Changed after the set-up, which fills in the gun table; the guns and their places stay
        // those of type 15.
        if (c.forceCannon) unit.GunPos->Caliber = gc20mm;
        // Set by hand so that firing does not wait for a move to take over the gun bit.
        unit.GunFiring = true;
        unit.ControlFlags = ctlGun;
        for (int tick = 0; tick < 12; ++tick) unit.OnMove(M);
        const auto rounds = world.All<TTama>();
        ASSERT_GE(rounds.size(), static_cast<std::size_t>(c.guns));
        // One sound for each round and in the same order, so that index i below means the same
        // shot in both lists.
        ASSERT_EQ(world.sounds.size(), rounds.size());
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            // Compared by address: the round must point at the image in the list, not at a copy of
            // it.
            EXPECT_EQ(rounds[i]->Image, &world.images.Find(c.name));
            EXPECT_EQ(rounds[i]->Damage, c.damage);
            EXPECT_EQ(rounds[i]->OwnerId, 7);
            EXPECT_EQ(rounds[i]->ShotSpeed, 2.0f);
            EXPECT_EQ(world.sounds[i].name, c.name);
            // The sound is heard where the round was made. The rounds are never moved here, so
            // their view position is still that place.
            EXPECT_EQ(world.sounds[i].x, rounds[i]->ViewX());
            EXPECT_EQ(world.sounds[i].y, rounds[i]->ViewY());
        }
        world.engine.Clear();
    }
}

TEST_F(WeaponsTest, AircraftFireAlongTheHeadingAndTanksAlongTheirAim) {
    const struct {
        UnitType type;
        std::int32_t angle;
        int depth;
        bool alongAim;
    } cases[] = {{15, 30, 0, false}, {1, 200, 0, false}, {25, 30, 10, true}, {24, 300, 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        TMilunit& unit = Unit(c.type, c.angle, 0.0f);
        // Aim off to one side, so that the aim and the heading differ.
        unit.ControlFlags = ctlAim;
        // Straight down the y axis and not towards any of the headings in the table, which is
        // checked below.
        unit.AimOffsetX = 0;
        unit.AimOffsetY = 600;
        // The first drive only turns the offset into AimBearing; the gun bit comes after it, so
        // that the aim is settled before a shot.
        unit.DriveUnit(M);
        unit.ControlFlags = ctlAim | ctlGun;
        // If the aim and the heading were equal, the shot angle could not show which of them was
        // used.
        ASSERT_NE(unit.AimBearing, c.angle);
        const std::int32_t bearing = unit.AimBearing;
        std::vector<TTama*> rounds;
        // Stops at the first tick that gives a round, since one volley is enough to see the angle
        // and the depth.
        for (int tick = 0; tick < 12 && rounds.empty(); ++tick) {
            const double x = unit.PosX, y = unit.PosY;
            unit.OnMove(M);
            rounds = Fresh();
            for (TTama* round : rounds) {
                EXPECT_EQ(round->DrawZ(), c.depth);
                EXPECT_EQ(round->ShotAngle, c.alongAim ? bearing : c.angle);
                // The muzzle turns with the hull, not with the turret.
                bool atMuzzle = false;
                // Which gun fires first is left open, so a match with any muzzle will do. The
                // points are turned by the unit's heading even where the shot follows the aim.
                for (int g = 0; g < unit.GunPos->GunCount; ++g) {
                    const GunPoint p = unit.GunPos->MuzzlePoint(g, c.angle);
                    atMuzzle |= round->PosX == p.X + x - round->SpriteWidth / 2 &&
                                round->PosY == p.Y + y - round->SpriteHeight / 2;
                }
                EXPECT_TRUE(atMuzzle);
            }
        }
        // Without a round the checks inside the loop would never run and the case would pass
        // unseen.
        EXPECT_FALSE(rounds.empty());
        world.engine.Clear();
    }
}

TEST_F(WeaponsTest, EvadingUnitFiresNothingAndItsGunsWait) {
    TMilunit& plane = Unit(15, 0, 1.0f);
    TMilunit& tank = Unit(24, 0, 0.0f);
    for (TMilunit* unit : {&plane, &tank}) {
        unit->EvadeState = 2;  // holding: the manoeuvre lasts well beyond these ticks
        // Gun, bomb and shell bits are all held, so whatever could be fired has been asked for.
        unit->ControlFlags = ctlGun | ctlBomb | ctlShell;
        unit->GunFiring = true;
    }
    // A copy, taken before the moves: the counters must not even advance while the unit evades, so
    // no shot is saved up for the end of it.
    const auto planeCounters = plane.GunPos->FireCounters;
    for (int tick = 0; tick < 10; ++tick) {
        plane.OnMove(M);
        tank.OnMove(M);
    }
    // The two units themselves; a round, bomb or shell would raise the count.
    EXPECT_EQ(world.engine.Count(), 2);
    EXPECT_EQ(plane.GunPos->FireCounters, planeCounters);
    EXPECT_EQ(plane.Bombs, 1);
    EXPECT_EQ(plane.Shells, 1);
    EXPECT_EQ(tank.Shells, 30);
    EXPECT_TRUE(world.sounds.empty());
}

TEST_F(WeaponsTest, BombLeavesTheUnitsCentreAlongItsHeadingOncePerPress) {
    TMilunit& unit = Unit(15, 90, 1.0f);
    // The second bit is there to show that the release clears its own bit and leaves the others
    // held.
    unit.ControlFlags = ctlBomb | ctlUp;
    unit.DriveUnit(M);
    const auto bombs = world.All<TBomb>();
    ASSERT_EQ(bombs.size(), 1u);
    const TBomb& bomb = *bombs[0];
    EXPECT_EQ(bomb.OwnerId, 7);
    // Compared with the unit after the drive, so the bomb lies under where the unit ends the step.
    // Both positions are corners, hence the two halves that bring the middles together.
    EXPECT_EQ(bomb.PosX, unit.PosX + unit.SpriteWidth / 2 - bomb.SpriteWidth / 2);
    EXPECT_EQ(bomb.PosY, unit.PosY + unit.SpriteHeight / 2 - bomb.SpriteHeight / 2);
    // Widened to long double before the multiplication, because the exact comparison would not
    // forgive a product rounded to float.
    EXPECT_EQ(bomb.Course.Speed, static_cast<long double>(unit.TopSpeed) * unit.Throttle);
    EXPECT_EQ(bomb.Course.Direction, unit.Course.Heading);
    EXPECT_EQ(bomb.Course.Travelled, 0);
    EXPECT_EQ(bomb.Course.Mode, tmAngle);
    EXPECT_EQ(unit.Bombs, 0);
    EXPECT_EQ(unit.ControlFlags, ctlUp);  // only the bomb bit is cleared
    ASSERT_EQ(world.sounds.size(), 1u);
    EXPECT_EQ(world.sounds[0].name, "bomb_drop");
    EXPECT_EQ(world.sounds[0].x, bomb.ViewX());
    // Out of bombs: the press does nothing and its bit stays.
    unit.ControlFlags = ctlBomb;
    unit.DriveUnit(M);
    EXPECT_EQ(world.All<TBomb>().size(), 1u);
    EXPECT_EQ(unit.ControlFlags, ctlBomb);
}

TEST_F(WeaponsTest, RocketsAndShellsFlyWhereTheUnitAims) {
    // Types 15 and 1 launch a rocket at 0.7 and use up the single one they carry. Type 25 fires a
    // shell at 2.0 and has 29 of its 30 left.
    const struct {
        UnitType type;
        std::uint8_t kind;
        long double speed;
        const char* sound;
        std::int32_t shellsLeft;
    } cases[] = {{15, THouRocket::RocketKind, 0.7L, "bazooka", 0},
                 {1, THouRocket::RocketKind, 0.7L, "bazooka", 0},
                 {25, THouRocket::ShellKind, 2.0L, "tank_hou", 29}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        world.sounds.clear();
        TMilunit& unit = Unit(c.type, 0, 0.0f);
        unit.ControlFlags = ctlAim;
        unit.AimOffsetX = -200;
        unit.AimOffsetY = 400;
        // This drive works out the aim and must launch nothing, since the shell bit is not yet
        // set.
        unit.DriveUnit(M);
        ASSERT_TRUE(world.All<THouRocket>().empty());
        unit.ControlFlags = ctlAim | ctlShell;
        unit.DriveUnit(M);
        const auto rounds = world.All<THouRocket>();
        ASSERT_EQ(rounds.size(), 1u);
        const THouRocket& round = *rounds[0];
        EXPECT_EQ(round.Kind, c.kind);
        EXPECT_EQ(round.OwnerId, 7);
        EXPECT_EQ(round.Course.Speed, c.speed);
        // Degrees to radians. The comparison is exact, so the order counts: multiplying first and
        // dividing afterwards can differ in the last bit from the other way round.
        EXPECT_EQ(round.Course.Direction, unit.AimBearing * Pi / 180);
        EXPECT_EQ(round.PosX, unit.PosX + unit.SpriteWidth / 2 - round.SpriteWidth / 2);
        EXPECT_EQ(round.PosY, unit.PosY + unit.SpriteHeight / 2 - round.SpriteHeight / 2);
        EXPECT_EQ(unit.Shells, c.shellsLeft);
        // The shell bit is cleared by the shot, so holding on needs a new press to fire again; the
        // aim bit stays.
        EXPECT_EQ(unit.ControlFlags, ctlAim);
        ASSERT_EQ(world.sounds.size(), 1u);
        EXPECT_EQ(world.sounds[0].name, c.sound);
        world.engine.Clear();
    }
}

}  // namespace
}  // namespace kv
