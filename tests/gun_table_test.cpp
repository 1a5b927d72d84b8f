/*
 * Checks the gun table of an aircraft: muzzle points turned for each whole degree, and the
 * counters and rounds that decide when a gun fires. A table is built from muzzle points, a period
 * and a random source that sets the starting counters. GunReady then adds the move count to a
 * gun's counter at each call and, when it fires, resets the counter and takes one round.
 */
#include "world/gun_table.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <stdexcept>

namespace kv {
namespace {

// The gun count follows from the number of muzzles. The fixed default seed gives the same starting
// counters on each run.
TFrontGunPosClass Table(std::int32_t width, std::vector<GunPoint> muzzles, std::int32_t period = 70,
                        std::int32_t rounds = 300, std::uint32_t seed = 7) {
    std::mt19937 random(seed);
    return TFrontGunPosClass(gc50cal, period, width, static_cast<std::int32_t>(muzzles.size()), rounds, muzzles,
                             random);
}

struct MuzzleCase {
    std::int32_t width;
    GunPoint muzzle;
    std::int32_t angle;
    GunPoint expected;
};

// Y grows downwards, so angles turn clockwise on the screen. Results are rounded to the nearest
// pixel: (80, 50) at 359 degrees gives about (79.995, 49.48), hence (80, 49).
TEST(GunTable, MuzzlePointsTurnAboutTheCentreOfTheImageWidth) {
    const MuzzleCase cases[] = {
        // 30 pixels straight above the centre (50, 50).
        {100, {50, 20}, 0, {50, 20}},
        {100, {50, 20}, 90, {80, 50}},
        {100, {50, 20}, 180, {50, 80}},
        {100, {50, 20}, 270, {20, 50}},
        // 30 pixels ahead of the centre: at 90 degrees it points down the screen.
        {100, {80, 50}, 90, {50, 80}},
        {100, {80, 50}, 359, {80, 49}},
        // An odd width drops the half pixel: the centre is (40, 40), on both axes.
        {81, {40, 40}, 123, {40, 40}},
        {81, {50, 40}, 270, {40, 30}},
    };
    for (const auto& c : cases) {
        const auto table = Table(c.width, {c.muzzle});
        EXPECT_EQ(table.MuzzlePoint(0, c.angle), c.expected)
            << "width " << c.width << " muzzle (" << c.muzzle.X << ", " << c.muzzle.Y << ") angle " << c.angle;
    }
}

TEST(GunTable, GunsShareRowsOnlyThroughTheirPointsAndUnusedRowsStayZero) {
    // Guns 0 and 1 share a point and so a row. Gun 2 sits on the centre of width 80, (40, 40), and
    // no angle moves it.
    const auto table = Table(80, {{60, 10}, {60, 10}, {40, 40}});
    EXPECT_EQ(table.MuzzleTable[0], table.MuzzleTable[1]);
    EXPECT_NE(table.MuzzleTable[0], table.MuzzleTable[2]);
    for (int a = 0; a < 360; ++a) EXPECT_EQ(table.MuzzlePoint(2, a), (GunPoint{40, 40})) << a;
    for (int g = 3; g < MaxGuns; ++g)
        for (int a = 0; a < 360; ++a) ASSERT_EQ(table.MuzzlePoint(g, a), (GunPoint{})) << g << " " << a;
    EXPECT_EQ(table.Caliber, gc50cal);
    EXPECT_EQ(table.GunCount, 3);
    // Rounds are filled for all six places, even though only three guns exist.
    EXPECT_EQ(table.Rounds, (std::array<std::int32_t, 6>{300, 300, 300, 300, 300, 300}));
}

TEST(GunTable, StartingCountersAreWholeTensBelowThePeriodForEveryGun) {
    std::set<std::int32_t> seen;
    // One seed shows only a few of the seven possible values; fifty make it practically certain
    // that each appears, and the fixed seeds keep the result repeatable.
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        const auto table = Table(80, {{53, 37}}, 70, 300, seed);
        for (std::int32_t counter : table.FireCounters) {
            EXPECT_EQ(counter % 10, 0);
            seen.insert(counter);
        }
    }
    // Period 70: R is 0..6, so the counters are 0..60 and every one of them turns up.
    EXPECT_EQ(seen, (std::set<std::int32_t>{0, 10, 20, 30, 40, 50, 60}));
}

// With a move count of 20, period 70 gives 70 / 20 = 3 in whole numbers, plus 2 is 5 calls; 150
// gives 7 + 2 = 9.
TEST(GunTable, AGunThatHasJustFiredFiresAgainAfterThePeriodOverTheMoveCountPlusTwo) {
    const struct {
        std::int32_t period;
        int ticks;
    } cases[] = {{70, 5}, {100, 7}, {120, 8}, {150, 9}};
    for (const auto& c : cases) {
        auto table = Table(80, {{53, 37}}, c.period);
        // The first shot depends on the random starting counter, so it only brings the counter to
        // zero. The limit of 100 stops a gun that never fires.
        int tick = 0;
        while (!table.GunReady(0, 20)) ASSERT_LT(++tick, 100);
        // Starts at 1 to include the call that fires and ends the loop: four refusals and a shot
        // make 5.
        int next = 1;
        while (!table.GunReady(0, 20)) ASSERT_LT(++next, 100);
        EXPECT_EQ(next, c.ticks) << "period " << c.period;
        EXPECT_EQ(table.Rounds[0], 298);
    }
}

TEST(GunTable, AnEmptyGunKeepsCountingAndFiresAsSoonAsItIsFilled) {
    auto table = Table(80, {{53, 37}, {53, 42}}, 70, 0);
    const std::int32_t start = table.FireCounters[0];
    for (int i = 1; i <= 1000; ++i) ASSERT_FALSE(table.GunReady(0, 20)) << i;
    // An empty gun's counter is not reset, so it passes the period and keeps growing by 20 a call.
    // That is why one call after refilling is enough.
    EXPECT_EQ(table.FireCounters[0], start + 1000 * 20);
    table.Rounds[0] = 2;
    EXPECT_TRUE(table.GunReady(0, 20));
    EXPECT_EQ(table.Rounds[0], 1);
    EXPECT_EQ(table.FireCounters[0], 0);
    EXPECT_EQ(table.Rounds[1], 0);
}

TEST(GunTable, AGunFiresExactlyItsRounds) {
    auto table = Table(80, {{53, 37}}, 70, 3);
    int shots = 0;
    // At one shot in 5 calls, 200 calls would allow about 40 shots, so the three rounds are what
    // stops the gun.
    for (int i = 0; i < 200; ++i) shots += table.GunReady(0, 20);
    EXPECT_EQ(shots, 3);
}

TEST(GunTable, RefusesGunCountsItCannotHold) {
    std::mt19937 random(1);
    const std::array<GunPoint, 6> six{};
    // Refused are no guns, more than six, and a count of 3 with only two points given. Six is the
    // largest count that works, and angles end at 359.
    EXPECT_THROW(TFrontGunPosClass(gc30cal, 70, 80, 0, 300, six, random), std::invalid_argument);
    EXPECT_THROW(TFrontGunPosClass(gc30cal, 70, 80, 7, 300, six, random), std::invalid_argument);
    EXPECT_THROW(TFrontGunPosClass(gc30cal, 70, 80, 3, 300, std::span(six).first(2), random), std::invalid_argument);
    const TFrontGunPosClass table(gc30cal, 70, 80, 6, 300, six, random);
    EXPECT_THROW((void)table.MuzzlePoint(0, 360), std::out_of_range);
}

}  // namespace
}  // namespace kv
