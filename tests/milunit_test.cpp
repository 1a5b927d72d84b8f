/*
 * Checks TMilunit by placing units in a FakeWorld and comparing positions, angles, throttle,
 * gauges and pixels after a known number of ticks. Many tests take a ready unit from the fixture,
 * set ControlFlags by hand as the pressed keys and call DriveUnit, which steers and moves it.
 * Others call OnMove, the whole tick, which sets up a new unit, drives it, runs the evasion and
 * marks a unit without hit points as destroyed. The drawing tests attach an 8-bit surface to the
 * engine and examine it after OnDraw. Flags stay set until a test changes them, so repeated calls
 * act like held keys.
 */
#include "world/milunit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>
#include <string>
#include <utility>

#include "platform/image_list.h"
#include "support/fake_world.h"

namespace kv {
namespace {

constexpr int M = 20;  // the move count of every tick

// The framework builds a new fixture for each test, so settings one test makes on the world, such
// as host, mapMode or playerUnit, do not carry over into the next.
class MilunitTest : public ::testing::Test {
protected:
    // A unit as an announce leaves it, already set up, somewhere well inside the area.
    TMilunit& Unit(UnitType type, std::int32_t angle, float throttle, double x = 4000, double y = 4000) {
        auto* unit = new TMilunit(world.engine);
        unit->TypeId = type;
        unit->Angle = angle;
        unit->Throttle = throttle;
        unit->PosX = x;
        unit->PosY = y;
        // Type, angle and position have to be in place before this call: set-up picks its row by
        // TypeId and starts the course from the angle and the rounded position.
        unit->SetUpType();
        // OnMove sets up a unit that lacks this mark. Without it the first OnMove would apply the
        // type's row again and overwrite what a test changed by hand, such as HitPoints = 0.
        unit->SetUpDone = true;
        return *unit;
    }

    test::FakeWorld world;
};

TEST_F(MilunitTest, SpeedsAndTurnStepsOfEveryType) {
    const struct {
        UnitType type;
        int full;  // pixels per tick at full throttle
        int half;
        int turn;  // degrees per tick
    } cases[] = {{15, 6, 3, 5}, {1, 8, 4, 4}, {24, 2, 1, 1}, {25, 2, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        for (const auto& [throttle, pixels] : {std::pair{1.0f, c.full}, std::pair{0.5f, c.half}}) {
            // Ten ticks cover ten whole steps: the fraction never carries over.
            TMilunit& east = Unit(c.type, 0, throttle, 1000, 1000);
            // Angles run clockwise on the screen with y growing downwards, so 90 degrees is south.
            // Type 15 at full throttle goes from PosY 1000 to 1060 in ten ticks, and PosX must
            // stay exactly 1000.
            TMilunit& south = Unit(c.type, 90, throttle, 1000, 1000);
            for (int i = 0; i < 10; ++i) {
                east.DriveUnit(M);
                south.DriveUnit(M);
            }
            EXPECT_EQ(east.PosX, 1000 + 10 * pixels);
            EXPECT_EQ(east.PosY, 1000);
            EXPECT_EQ(south.PosX, 1000);
            EXPECT_EQ(south.PosY, 1000 + 10 * pixels);
        }
        // Heading 100 is far from the seam between 359 and 0, so the plain step shows: type 15
        // ends at 105, type 24 at 101.
        TMilunit& turner = Unit(c.type, 100, 1.0f);
        turner.ControlFlags = ctlRight;
        turner.DriveUnit(M);
        EXPECT_EQ(turner.Angle, 100 + c.turn);
        EXPECT_TRUE(turner.Turning);
        // Opposite keys cancel: the angle keeps the value of the tick before, 105 for type 15.
        turner.ControlFlags = ctlLeft | ctlRight;
        turner.DriveUnit(M);
        EXPECT_EQ(turner.Angle, 100 + c.turn);
        turner.ControlFlags = 0;
        turner.DriveUnit(M);
        EXPECT_FALSE(turner.Turning);
    }
}

// A step that crosses north does not keep its remainder but lands on the seam. Type 15 turns 5
// degrees: from 3 to the left gives -2, which becomes 359 and not 358; from 357 to the right gives
// 362, which becomes 0 and not 2. Steps that end exactly on 0 or 359 stay there.
TEST_F(MilunitTest, TurnsAcrossNorthLandOnTheWrapValue) {
    const struct {
        UnitType type;
        std::int32_t angle;
        std::uint16_t key;
        std::int32_t expected;
    } cases[] = {
        {15, 3, ctlLeft, 359}, {15, 357, ctlRight, 0}, {15, 5, ctlLeft, 0},  {15, 354, ctlRight, 359},
        {24, 0, ctlLeft, 359}, {24, 359, ctlRight, 0}, {1, 2, ctlLeft, 359}, {1, 356, ctlRight, 0},
    };
    for (const auto& c : cases) {
        TMilunit& unit = Unit(c.type, c.angle, 1.0f);
        unit.ControlFlags = c.key;
        unit.DriveUnit(M);
        EXPECT_EQ(unit.Angle, c.expected) << static_cast<int>(c.type) << " from " << c.angle;
    }
}

// The run raises the throttle by itself from 0.01 to 0.5 in 245 ticks, about 0.002 a tick, and
// ignores the keys meanwhile. The tick that reaches half throttle still belongs to the run;
// steering and flying height begin with the next one.
TEST_F(MilunitTest, AircraftTakeOffRunLasts245TicksWhateverTheKeys) {
    TMilunit& unit = Unit(15, 270, 0.01f);
    unit.ControlFlags = ctlLeft | ctlDown;
    for (int tick = 1; tick <= 245; ++tick) {
        unit.DriveUnit(M);
        ASSERT_EQ(unit.Angle, 270) << tick;
        ASSERT_EQ(unit.DrawZ(), 0) << tick;
        if (tick == 244) {
            EXPECT_LT(unit.Throttle, 0.5f);
        }
    }
    EXPECT_GE(unit.Throttle, 0.5f);
    unit.DriveUnit(M);
    EXPECT_EQ(unit.Angle, 265);
    EXPECT_EQ(unit.DrawZ(), 10);
    // The down key now counts, but half throttle is the floor in flight, so the value is exactly
    // 0.5 and not a little above or below.
    EXPECT_EQ(unit.Throttle, 0.5f);
}

// A throttle key puts an aircraft into the range 0.5 to 1.0 at once, even from standstill and even
// when the key is down. With no key, 0.0 stays 0.0: a standing aircraft does not start a run by
// itself, unlike one that begins at 0.01. The drawing height follows the resulting throttle, 10 in
// flight and 0 at rest.
TEST_F(MilunitTest, AircraftThrottleStaysInFlightRange) {
    const struct {
        float from;
        std::uint16_t keys;
        float expected;
        int drawZ;
    } cases[] = {
        {0.5f, ctlDown, 0.5f, 10},         {1.0f, ctlUp, 1.0f, 10}, {0.0f, ctlUp, 0.5f, 10},
        {0.0f, ctlDown, 0.5f, 10},         {0.0f, 0, 0.0f, 0},      {0.95f, ctlUp, 1.0f, 10},
        {0.5f, ctlUp | ctlDown, 0.5f, 10}, {1.0f, 0, 1.0f, 10},
    };
    for (const auto& c : cases) {
        TMilunit& unit = Unit(1, 0, c.from);
        unit.ControlFlags = c.keys;
        unit.DriveUnit(M);
        EXPECT_FLOAT_EQ(unit.Throttle, c.expected) << c.from << " keys " << c.keys;
        EXPECT_EQ(unit.DrawZ(), c.drawZ) << c.from << " keys " << c.keys;
    }
}

// Below half throttle a ground unit ignores the steering keys. The limit is tested against the
// throttle the tick began with, so the right key, held from the start, first shows in tick 51, as
// one degree. Its drawing height stays 0 at any throttle tested here.
TEST_F(MilunitTest, GroundUnitNeedsFiftyTicksOfThrottleBeforeItTurns) {
    TMilunit& tank = Unit(24, 270, 0.01f);
    tank.ControlFlags = ctlUp | ctlRight;
    for (int tick = 1; tick <= 50; ++tick) {
        tank.DriveUnit(M);
        ASSERT_EQ(tank.Angle, 270) << tick;
        if (tick == 49) {
            EXPECT_LT(tank.Throttle, 0.5f);
        }
    }
    tank.DriveUnit(M);
    EXPECT_EQ(tank.Angle, 271);
    EXPECT_EQ(tank.DrawZ(), 0);
}

// Unlike an aircraft, a ground unit may slow down to a full stop. A step past either end is cut
// off, so 0.005 with the down key gives 0 and not a negative throttle, and both keys together
// leave 0.3 alone.
TEST_F(MilunitTest, GroundThrottleClampsToStopAndFull) {
    const struct {
        float from;
        std::uint16_t key;
        float expected;
    } cases[] = {{1.0f, ctlUp, 1.0f}, {0.0f, ctlDown, 0.0f}, {0.005f, ctlDown, 0.0f}, {0.3f, ctlUp | ctlDown, 0.3f}};
    for (const auto& c : cases) {
        TMilunit& tank = Unit(25, 0, c.from);
        tank.ControlFlags = c.key;
        tank.DriveUnit(M);
        EXPECT_FLOAT_EQ(tank.Throttle, c.expected) << c.from << " keys " << c.key;
    }
}

TEST_F(MilunitTest, AimViewRefusesOffsetsBeyondReachButShowsTheirDistance) {
    TMilunit& unit = Unit(15, 0, 0.3f);
    // The distance display is written only for the player's own unit, so the unit has to be
    // registered before the distance can be checked.
    world.playerUnit = &unit;
    unit.ControlFlags = ctlAim | ctlRight;
    // An aim key moves the offset by 7 pixels a tick. From 1995 the right key asks for 2002, which
    // is refused, yet the display shows the 2002 that was asked for.
    unit.AimOffsetX = 1995;
    unit.DriveUnit(M);
    EXPECT_EQ(unit.AimOffsetX, 1995);
    EXPECT_EQ(world.targetDistance, 2002);
    // The aim view holds the take-off run too.
    EXPECT_FLOAT_EQ(unit.Throttle, 0.3f);

    // Moving back within reach is accepted: 1995 - 7 = 1988 across and 7 down. The distance is the
    // length of both together, about 1988.01, shown as 1988.
    unit.ControlFlags = ctlAim | ctlLeft | ctlDown;
    unit.DriveUnit(M);
    EXPECT_EQ(unit.AimOffsetX, 1988);
    EXPECT_EQ(unit.AimOffsetY, 7);
    EXPECT_EQ(world.targetDistance, 1988);
    // The aim point moves with the offset; the default point is 80 pixels ahead of the centre.
    EXPECT_EQ(unit.AimPointX, unit.CentreX + 80 + 1988);
    EXPECT_EQ(unit.AimPointY, unit.CentreY + 7);

    // Letting go of the aim key drops the offset, so the next aim starts from the default point
    // again.
    unit.ControlFlags = 0;
    unit.DriveUnit(M);
    EXPECT_EQ(unit.AimOffsetX, 0);
    EXPECT_EQ(unit.AimOffsetY, 0);
}

// The offset still moves, here 7 pixels up, but playerUnit is not set to this unit, so
// targetDistance keeps its -1.
TEST_F(MilunitTest, AimViewOfAnotherPlayersUnitLeavesTheDisplayAlone) {
    TMilunit& unit = Unit(24, 0, 0.0f);
    unit.ControlFlags = ctlAim | ctlUp;
    unit.DriveUnit(M);
    EXPECT_EQ(unit.AimOffsetY, -7);
    EXPECT_EQ(world.targetDistance, -1);
}

TEST_F(MilunitTest, CentreCrossAndBearingFollowTheHeading) {
    // One tick at full throttle moves this type 2 pixels south, hence 1002. The centre and the
    // cross are worked out from the position after the move, not before it.
    TMilunit& tank = Unit(24, 90, 1.0f, 1000, 1000);
    tank.DriveUnit(M);
    const int w = tank.SpriteWidth / 2;
    const int h = tank.SpriteHeight / 2;
    EXPECT_EQ(tank.CentreX, 1000 + w);
    EXPECT_EQ(tank.CentreY, 1002 + h);
    // 0.08 / 0.3 × 430 ≈ 114.7 pixels ahead, in screen coordinates (no scroll here).
    EXPECT_EQ(tank.CrossX, 1000 + w);
    EXPECT_EQ(tank.CrossY, 1002 + h + 115);
    EXPECT_EQ(tank.AimBearing, 90);
    EXPECT_EQ(tank.AnimFrame, AngleToFrame(tank.AnimFrames, 90));
    tank.ControlFlags = ctlGun;
    tank.DriveUnit(M);
    EXPECT_TRUE(tank.GunFiring);
}

TEST_F(MilunitTest, EvasionGrowsHoldsAndShrinksOnTheRulesTicks) {
    TMilunit& unit = Unit(15, 0, 1.0f);
    unit.ControlFlags = ctlEvade;
    unit.OnMove(M);
    unit.ControlFlags = 0;
    EXPECT_EQ(unit.EvadeState, 1);
    EXPECT_EQ(unit.EvadeCharge, M);

    // The first rise is the OnMove above, made with the key down. The key is released after it, so
    // the manoeuvre must run to its end without it.
    int rises = 1, holds = 0, falls = 0;
    float peak = unit.EvadeScale;
    // The state is tested after the move, so the tick that returns it to 0 is counted too. It has
    // to shrink the scale as well: an unchanged scale after the first fall would fail as a late
    // hold. In all 26 + 21 + 26 = 73 ticks.
    for (int tick = 2; unit.EvadeState != 0; ++tick) {
        ASSERT_LT(tick, 200);
        const float before = unit.EvadeScale;
        unit.OnMove(M);
        if (unit.EvadeScale > before) {
            ASSERT_EQ(holds, 0);
            ++rises;
        } else if (unit.EvadeScale < before) {
            ++falls;
        } else {
            ASSERT_EQ(falls, 0);
            ++holds;
        }
        if (unit.EvadeScale > peak) peak = unit.EvadeScale;
    }
    EXPECT_EQ(rises, 26);
    EXPECT_EQ(holds, 21);
    EXPECT_EQ(falls, 26);
    // 26 rises of about 0.02 lead from 1.0 to about 1.52. The window leaves room for float
    // rounding, whereas the scale at the end must be exactly 1.0.
    EXPECT_GT(peak, 1.51f);
    EXPECT_LT(peak, 1.53f);
    EXPECT_EQ(unit.EvadeScale, 1.0f);
}

// Starting a manoeuvre empties the gauge, and the same tick already adds the move count of 20.
// After tick n it holds 20 × n: 4980 after tick 249 and 5000 after tick 250. The manoeuvre itself
// is long over by then, so it is the gauge that holds back the next one.
TEST_F(MilunitTest, EvasionGaugeRefillsInTwoHundredFiftyTicks) {
    TMilunit& unit = Unit(15, 0, 1.0f);
    EXPECT_EQ(unit.EvadeCharge, 5000);
    unit.ControlFlags = ctlEvade;
    for (int tick = 1; tick <= 250; ++tick) {
        unit.OnMove(M);
        // Held, the key only starts a manoeuvre once the gauge is full again.
        if (tick == 1) {
            EXPECT_EQ(unit.EvadeCharge, 20);
        }
        if (tick == 249) {
            EXPECT_LT(unit.EvadeCharge, 5000);
        }
    }
    EXPECT_EQ(unit.EvadeCharge, 5000);
    unit.OnMove(M);
    EXPECT_EQ(unit.EvadeState, 1);
    EXPECT_EQ(unit.EvadeCharge, 20);
}

// The area runs from -300 up to but not including 9300 on both axes, measured at the unit's
// centre. Only the host takes the hit points of a unit outside; on other machines the tank keeps
// the 700 of its type.
TEST_F(MilunitTest, PermittedAreaIncludesItsLowEdgesOnly) {
    const struct {
        std::int32_t centreX;
        std::int32_t centreY;
        bool inside;
    } cases[] = {
        {-300, 4000, true}, {-301, 4000, false}, {9299, 4000, true},  {9300, 4000, false},
        {4000, -300, true}, {4000, -301, false}, {4000, 9299, true},  {4000, 9300, false},
        {-300, -300, true}, {9299, 9299, true},  {9300, -301, false},
    };
    for (bool host : {true, false}) {
        world.host = host;
        for (const auto& c : cases) {
            // A stopped tank stays where it is put.
            TMilunit& tank = Unit(24, 0, 0.0f);
            // The position is the picture's top left corner, so half the sprite, in whole pixels,
            // is taken off to bring the centre onto the wanted point. The ASSERT after the drive
            // makes sure the edge itself was tested.
            tank.PosX = c.centreX - tank.SpriteWidth / 2;
            tank.PosY = c.centreY - tank.SpriteHeight / 2;
            tank.DriveUnit(M);
            ASSERT_EQ(tank.CentreX, c.centreX);
            EXPECT_EQ(tank.HitPoints, (c.inside || !host) ? 700 : 0)
                << "centre (" << c.centreX << ", " << c.centreY << ") host " << host;
        }
    }
}

TEST_F(MilunitTest, SetUpTypeAppliesTheRowOfTheType) {
    const struct {
        UnitType type;
        const char* image;
        std::int32_t hitPoints;
        GunCaliber caliber;
        std::int32_t guns;
        std::int32_t rounds;
        std::int32_t shells;
        std::int32_t bombs;
        bool aircraft;
        const char* turret;
        std::int32_t turretX;
        std::int32_t turretY;
    } cases[] = {
        {15, "hayabusa", 200, gc50cal, 2, 300, 1, 1, true, "", 0, 0},
        {1, "spitfire_mk1", 400, gc30cal, 6, 300, 1, 1, true, "", 0, 0},
        {24, "M3_dai", 700, gc50cal, 1, 1000, 30, 0, false, "M3_hou", 20, 20},
        {25, "97t_dai", 600, gc50cal, 1, 1000, 30, 0, false, "97t_hou", 34, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        TMilunit& unit = Unit(c.type, 123, 0.01f, 415.4, 2550.6);
        const TPictureCollectionItem& image = world.images.Find(c.image);
        // Addresses are compared, so the unit has to point at the collection's own item; an equal
        // copy would not pass.
        EXPECT_EQ(unit.Image, &image);
        EXPECT_EQ(unit.SpriteWidth, image.PatternWidth());
        EXPECT_EQ(unit.SpriteHeight, image.PatternHeight());
        EXPECT_EQ(unit.AnimFrames, image.PatternCount());
        EXPECT_EQ(unit.HitPoints, c.hitPoints);
        ASSERT_NE(unit.GunPos, nullptr);
        EXPECT_EQ(unit.GunPos->Caliber, c.caliber);
        EXPECT_EQ(unit.GunPos->GunCount, c.guns);
        for (std::int32_t rounds : unit.GunPos->Rounds) EXPECT_EQ(rounds, c.rounds);
        EXPECT_EQ(unit.Shells, c.shells);
        EXPECT_EQ(unit.Bombs, c.bombs);
        EXPECT_EQ(unit.IsAircraft, c.aircraft);
        EXPECT_EQ(unit.TurretImage, c.turret);
        EXPECT_EQ(unit.TurretOffsetX, c.turretX);
        EXPECT_EQ(unit.TurretOffsetY, c.turretY);
        if (*c.turret) {
            EXPECT_EQ(unit.TurretFrames, world.images.Find(c.turret).PatternCount());
        }
        // What the unit already had stays; the course starts from the rounded position.
        EXPECT_EQ(unit.Angle, 123);
        EXPECT_EQ(unit.Throttle, 0.01f);
        EXPECT_EQ(unit.PosX, 415.4);
        // Rounded to nearest, not cut off: 415.4 gives 415 and 2550.6 gives 2551, while PosX
        // itself keeps its fraction.
        EXPECT_EQ(unit.Course.CurX, 415);
        EXPECT_EQ(unit.Course.CurY, 2551);
        EXPECT_EQ(unit.Course.Mode, tmAngle);
        EXPECT_NEAR(static_cast<double>(unit.Course.Direction), 123 * 3.14159265358979 / 180, 1e-12);
        // Set-up leaves the frame at 0 even for heading 123; the frame for the heading is chosen
        // when the unit is driven.
        EXPECT_EQ(unit.AnimFrame, 0);
    }
}

TEST_F(MilunitTest, TankGunSitsAtThePictureCentreAtEveryHeading) {
    TMilunit& tank = Unit(24, 0, 0.0f);
    const GunPoint centre{tank.SpriteWidth / 2, tank.SpriteHeight / 2};
    for (int a : {0, 45, 90, 271, 359}) EXPECT_EQ(tank.GunPos->MuzzlePoint(0, a), centre) << a;
}

TEST_F(MilunitTest, NewUnitDefaultsAndItsFirstMoveSetsItUp) {
    // Made without the fixture's helper, which would set the unit up and hide both the defaults
    // and the set-up done by the first OnMove.
    auto* unit = new TMilunit(world.engine);
    EXPECT_EQ(unit->Image, &world.images.Find("hayabusa"));
    EXPECT_EQ(unit->EvadeCharge, 5000);
    EXPECT_EQ(unit->EvadeScale, 1.0f);
    EXPECT_TRUE(unit->Collides);
    EXPECT_EQ(unit->DrawZ(), 0);
    EXPECT_FALSE(unit->SetUpDone);
    EXPECT_EQ(unit->GunPos, nullptr);
    unit->TypeId = 1;
    unit->Throttle = 1.0f;
    unit->PosX = 1000;
    unit->PosY = 1000;
    unit->OnMove(M);
    EXPECT_TRUE(unit->SetUpDone);
    EXPECT_EQ(unit->Image, &world.images.Find("spitfire_mk1"));
    EXPECT_EQ(unit->HitPoints, 400);
    EXPECT_EQ(unit->PosX, 1008);  // set up, then driven in the same move
    EXPECT_EQ(unit->MoveTicks, 1);
    EXPECT_EQ(unit->PhaseTimer, M);
    EXPECT_EQ(unit->LifeState, 0);
}

TEST_F(MilunitTest, AUnitOutOfHitPointsIsMarkedDestroyedAtTheEndOfItsMove) {
    TMilunit& unit = Unit(15, 0, 1.0f);
    unit.HitPoints = 0;
    unit.OnMove(M);
    EXPECT_EQ(unit.LifeState, -1);
    unit.HitPoints = 1;
    TMilunit& other = Unit(15, 0, 1.0f);
    other.HitPoints = 1;
    other.OnMove(M);
    EXPECT_EQ(other.LifeState, 0);
}

// The sink collects names from all four overloads, whatever type a field is reported as. Only the
// listed names are required, so further fields do not break the test.
TEST_F(MilunitTest, DescribesItsFieldsByName) {
    struct Names : FieldSink {
        std::set<std::string> names;
        void Field(const char* name, double) override { names.insert(name); }
        void Field(const char* name, long long) override { names.insert(name); }
        void Field(const char* name, bool) override { names.insert(name); }
        void Field(const char* name, std::string_view) override { names.insert(name); }
    } sink;
    TMilunit& unit = Unit(15, 0, 1.0f);
    unit.DescribeFields(sink);
    EXPECT_STREQ(unit.ClassName(), "TMilunit");
    for (const char* name :
         {"OwnerId", "TypeId", "Side", "Angle", "Throttle", "HitPoints", "LifeState", "MoveTicks", "ControlFlags",
          "OwnerScore", "CentreX", "CentreY", "EvadeCharge", "EvadeState", "AimBearing", "Image"})
        EXPECT_TRUE(sink.names.count(name)) << name;
}


// Type 15 adds 5 degrees, so INT32_MAX runs over to a negative angle in 32 bits. The 7 pixel aim
// step passes the top in the same way from INT32_MAX - 3, and the offset must still be refused,
// not wrapped into reach.
TEST_F(MilunitTest, FieldsOffTheWireAtTheEndsOfTheirRangeStillMove) {
    TMilunit& unit = Unit(15, 0, 1.0f);
    unit.Angle = INT32_MAX;
    unit.MoveTicks = INT32_MAX;
    unit.PhaseTimer = INT32_MAX;
    unit.SmokeTimer = INT32_MAX;
    unit.ControlFlags = ctlRight;
    unit.OnMove(M);
    EXPECT_LT(unit.Angle, 0);  // past the top it never reaches 360, so no wrap to 0
    unit.ControlFlags = ctlAim | ctlRight | ctlDown;
    unit.AimOffsetX = INT32_MAX - 3;
    unit.AimOffsetY = INT32_MAX - 3;
    unit.DriveUnit(M);
    EXPECT_EQ(unit.AimOffsetX, INT32_MAX - 3);  // far beyond reach: refused
    EXPECT_EQ(unit.AimOffsetY, INT32_MAX - 3);
}

// Drawing onto a real 8-bit surface, the unit's view position at (200, 200).
class MilunitDrawTest : public MilunitTest {
protected:
    void SetUp() override {
        palette_ = world.images.BuildSharedPalette();
        world.images.Restore(8, &palette_);
        world.engine.SetSurface(&surface_);
    }
    // The surface is a member of this class and is destroyed before the world in the base class,
    // so the engine must let go of it first.
    void TearDown() override { world.engine.SetSurface(nullptr); }

    // The smallest rectangle holding every pixel the unit changed.
    Rect Drawn(TMilunit& unit) {
        surface_.Fill(0);
        unit.OnDraw();
        // Starts inside out, with the left edge at the full width and the right edge at 0. If no
        // pixel changed it stays so and its width is negative, which is what the map mode test
        // checks for. Right and Bottom lie one past the last changed pixel.
        Rect r{surface_.Width(), surface_.Height(), 0, 0};
        for (int y = 0; y < surface_.Height(); ++y)
            for (int x = 0; x < surface_.Width(); ++x)
                if (surface_.GetPixel(x, y) != 0)
                    r = {std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
        return r;
    }
    // Returns a copy, so that two drawings on the same surface can be compared later. It covers
    // whole rows of Pitch() bytes, which is why the callers index with y × pitch + x.
    std::vector<std::uint8_t> Pixels(TMilunit& unit) {
        surface_.Fill(0);
        unit.OnDraw();
        return {surface_.Pixels(), surface_.Pixels() + surface_.Pitch() * surface_.Height()};
    }

    // Declared before the surface, which takes its address when constructed; members are built in
    // this order and destroyed in reverse.
    Palette palette_{};
    TDirectDrawSurface surface_{640, 480, 8, &palette_};
};

TEST_F(MilunitDrawTest, MapModeDrawsNothing) {
    TMilunit& unit = Unit(15, 0, 1.0f, 200, 200);
    // Shows first that the unit draws something at all, as otherwise the empty result in map mode
    // would prove nothing.
    EXPECT_GT(Drawn(unit).Width(), 0);
    world.mapMode = true;
    EXPECT_LE(Drawn(unit).Width(), 0);
}

TEST_F(MilunitDrawTest, EvadingUnitGrowsAboutItsCentre) {
    TMilunit& unit = Unit(15, 0, 1.0f, 200, 200);
    const Rect plain = Drawn(unit);
    EXPECT_GE(plain.Left, 200);
    EXPECT_LE(plain.Right, 200 + unit.SpriteWidth);
    unit.EvadeState = 2;
    unit.EvadeScale = 1.5f;
    const Rect grown = Drawn(unit);
    // Every edge of the picture moves half as far again from the sprite's centre.
    const double cx = 200 + unit.SpriteWidth / 2.0;
    const double cy = 200 + unit.SpriteHeight / 2.0;
    // An edge 10 pixels left of the centre should come to lie 15 left of it. The 2 pixels of
    // tolerance allow for rounding to whole pixels when the picture is scaled.
    EXPECT_NEAR(grown.Left - cx, (plain.Left - cx) * 1.5, 2);
    EXPECT_NEAR(grown.Right - cx, (plain.Right - cx) * 1.5, 2);
    EXPECT_NEAR(grown.Top - cy, (plain.Top - cy) * 1.5, 2);
    EXPECT_NEAR(grown.Bottom - cy, (plain.Bottom - cy) * 1.5, 2);
}

TEST_F(MilunitDrawTest, ADestroyedTankLosesItsTurret) {
    TMilunit& tank = Unit(24, 0, 0.0f, 200, 200);
    tank.LifeState = -1;
    const auto hull = Pixels(tank);
    tank.LifeState = 0;
    const auto whole = Pixels(tank);
    // Without a difference the loop below would skip every pixel and pass. The limit of 220 in it
    // is the view position 200 plus this turret's offset of 20.
    EXPECT_NE(hull, whole);
    // The turret only changes pixels inside its own picture, from its offset on.
    const auto& turret = world.images.Find("M3_hou");
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * surface_.Pitch() + x;
            if (hull[i] == whole[i]) continue;
            ASSERT_GE(x, 220);
            ASSERT_LT(x, 220 + turret.PatternWidth());
            ASSERT_GE(y, 220);
            ASSERT_LT(y, 220 + turret.PatternHeight());
        }
}

TEST_F(MilunitDrawTest, TurretPointsAlongTheAimWhileTheHullKeepsItsHeading) {
    TMilunit& tank = Unit(25, 0, 0.0f, 200, 200);
    // With a single frame the turret would look the same at every bearing and the comparison could
    // not tell anything.
    ASSERT_GT(tank.TurretFrames, 1);
    // Set by hand and drawn without DriveUnit, which would work out the bearing anew from the
    // heading.
    tank.AimBearing = 0;
    const auto ahead = Pixels(tank);
    tank.AimBearing = 180;
    const auto behind = Pixels(tank);
    EXPECT_NE(ahead, behind);
    // Only the turret's own square changes with the aim.
    const auto& turret = world.images.Find("97t_hou");
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * surface_.Pitch() + x;
            if (ahead[i] == behind[i]) continue;
            ASSERT_GE(x, 200 + 34);
            ASSERT_LT(x, 200 + 34 + turret.PatternWidth());
            ASSERT_GE(y, 200 + 31);
            ASSERT_LT(y, 200 + 31 + turret.PatternHeight());
        }
}

}  // namespace
}  // namespace kv
