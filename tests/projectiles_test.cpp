// Rounds, bombs, rockets and shells in flight: their courses, depths, ages and bursts.
#include "world/projectiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "platform/image_list.h"
#include "support/fake_world.h"
#include "world/effects.h"

namespace kv {
namespace {

// Kept in long double because course speeds and headings are passed as long double; a narrower
// constant would round the headings before InitTrajectory sees them.
constexpr long double Pi = 3.14159265358979323846264338327950288L;

// Builds projectiles straight into a fake world, steps it in 20 ms moves and compares positions
// with whole pixels: a speed is pixels per millisecond, so 2.0 gives 40 pixels a move. Tests use
// world.Tick() for ordinary steps, but call engine.Move(20) and engine.Dead() apart when they must
// still read a sprite after the move that killed it.
class ProjectilesTest : public ::testing::Test {
protected:
    // Fills in a gun round's fields by hand. ShotAngle is in whole degrees, unlike the radians
    // Heavy takes. The sprite is handed to the engine on construction, so callers hold a reference
    // and don't delete it.
    TTama& Round(double x, double y, std::int32_t angle, float speed = 2.0f, int depth = 0) {
        auto* round = new TTama(world.engine);
        round->PosX = x;
        round->PosY = y;
        round->OwnerId = 3;
        round->ShotSpeed = speed;
        round->ShotAngle = angle;
        round->Damage = 5;
        round->SetDrawZ(depth);
        return *round;
    }

    // Fired the way a unit fires them: course filled in by the creator.
    template <class T>
    T& Heavy(double x, double y, long double speed, long double direction) {
        auto* sprite = new T(world.engine);
        sprite->PosX = x;
        sprite->PosY = y;
        sprite->OwnerId = 4;
        Trajectory c;
        c.Speed = speed;
        c.Travelled = TravelIdle;
        c.CurX = static_cast<std::int32_t>(x);
        c.CurY = static_cast<std::int32_t>(y);
        // Pi / 60 is 3 degrees in radians.
        c.TurnRate = Pi / 60;
        c.Mode = tmAngle;
        c.Direction = direction;
        // The course is built last because it takes the finished record and its truncated start
        // point; setting c afterwards would not reach the sprite.
        sprite->Course = InitTrajectory(c, c.CurX, c.CurY, 0, 0);
        return *sprite;
    }

    // Ticks until the sprite is gone; the number of the move that ended it, or 0.
    template <class T>
    int MovesUntilGone(T& sprite, int limit) {
        for (int move = 1; move <= limit; ++move) {
            world.engine.Move(20);
            if (sprite.IsDead()) {
                world.engine.Dead();
                return move;
            }
            world.engine.Dead();
        }
        return 0;
    }

    // GoogleTest makes a new fixture for each TEST_F, so tests share no sprites. Cases looped
    // inside one test do share this world, which is why those loops remove their sprites before
    // going on.
    test::FakeWorld world;
};

TEST_F(ProjectilesTest, GunRoundFliesFortyPixelsATickAndIsGoneOnItsFiftySecondMove) {
    TTama& round = Round(1000, 1000, 90);
    world.Tick();
    EXPECT_EQ(round.PosX, 1000);
    EXPECT_EQ(round.PosY, 1040);
    world.Tick();
    EXPECT_EQ(round.PosX, 1000);
    EXPECT_EQ(round.PosY, 1080);
    // Starts at 3 because two ticks have already run; after it the round has made 51 moves and
    // stands at 1000 + 2040 = 3040.
    for (int move = 3; move <= 51; ++move) world.Tick();
    ASSERT_FALSE(round.IsDead());
    EXPECT_EQ(round.PosY, 1000 + 51 * 40);
    // Move runs without Dead here, so the killed round can still be asked for its state and last
    // position.
    world.engine.Move(20);
    EXPECT_TRUE(round.IsDead());
    EXPECT_EQ(round.PosY, 1000 + 52 * 40);  // it still moved on the move that ended it
    world.engine.Dead();
    EXPECT_TRUE(world.All<TTama>().empty());
}

TEST_F(ProjectilesTest, RoundsFlyAlongTheirAngleAtTheirSpeed) {
    const struct {
        std::int32_t angle;
        float speed;
        // Angle 0 points along growing X and 90 along growing Y. A speed of 0.5 gives 0.5 * 20 =
        // 10 pixels a tick.
        int dx;  // pixels per tick
        int dy;
    } cases[] = {{0, 2.0f, 40, 0}, {180, 2.0f, -40, 0}, {270, 2.0f, 0, -40}, {90, 0.5f, 0, 10}, {0, 0.5f, 10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        TTama& round = Round(500, 500, c.angle, c.speed);
        for (int i = 0; i < 3; ++i) world.Tick();
        EXPECT_EQ(round.PosX, 500 + 3 * c.dx);
        EXPECT_EQ(round.PosY, 500 + 3 * c.dy);
        // Clears this case's round away before the next one is made.
        round.Kill();
        world.engine.Dead();
    }
}

TEST_F(ProjectilesTest, RoundTakesItsFlightDepthOnItsFirstMoveWhateverItsCreatorGave) {
    // The two depths lie on either side of 9, so a round that kept its depth, or was merely raised
    // or lowered to a limit, would fail one of them.
    for (int depth : {0, 10}) {
        TTama& round = Round(500, 500, 0, 2.0f, depth);
        EXPECT_EQ(round.DrawZ(), depth);
        EXPECT_FALSE(round.Started);
        world.Tick();
        EXPECT_EQ(round.DrawZ(), 9);
        EXPECT_TRUE(round.Started);
        round.Kill();
        world.engine.Dead();
    }
}

TEST_F(ProjectilesTest, RoundKeepsTheSizeOfTheFiftyCaliberPictureWhateverItShows) {
    const auto& sized = world.images.Find("50cal");
    TTama& round = Round(0, 0, 0);
    // Swapped before the first tick, so the size checked below can't simply come from the picture
    // being shown.
    round.Image = &world.images.Find("20mm");
    world.Tick();
    EXPECT_EQ(round.SpriteWidth, sized.PatternWidth());
    EXPECT_EQ(round.SpriteHeight, sized.PatternHeight());
    EXPECT_TRUE(round.Collides);
}

TEST_F(ProjectilesTest, BombFliesOnAndBurstsOnItsSeventyEighthMoveWithoutMoving) {
    const struct {
        long double speed;
        int pixelsPerTick;
    } cases[] = {{0.0L, 0}, {0.15L, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.speed));
        TBomb& bomb = Heavy<TBomb>(2000, 2000, c.speed, 0);
        EXPECT_FALSE(bomb.Collides);  // only its burst touches anything
        // The 76th move sees an age of 75 * 20 = 1500, which is not yet enough to arm the burst.
        for (int move = 1; move <= 76; ++move) world.Tick();
        EXPECT_EQ(bomb.FuseState, 0);
        world.Tick();  // the 77th move sees age 1520 and arms the burst
        EXPECT_EQ(bomb.FuseState, -1);
        EXPECT_EQ(bomb.PosX, 2000 + 77 * c.pixelsPerTick);
        EXPECT_TRUE(world.All<TExplosion>().empty());
        // Saved before the last move: the burst must be centred on this spot, and the bomb must
        // still be on it afterwards.
        const double x = bomb.PosX, y = bomb.PosY;
        world.engine.Move(20);
        ASSERT_TRUE(bomb.IsDead());
        EXPECT_EQ(bomb.PosX, x);
        const auto bursts = world.All<TExplosion>();
        ASSERT_EQ(bursts.size(), 1u);
        const TExplosion& burst = *bursts[0];
        EXPECT_EQ(burst.Kind, TExplosion::BombBurst);
        EXPECT_EQ(burst.DrawZ(), 1);
        EXPECT_EQ(burst.OwnerId, 4);
        EXPECT_EQ(burst.PosX, x + bomb.SpriteWidth / 2 - burst.SpriteWidth / 2);
        EXPECT_EQ(burst.PosY, y + bomb.SpriteHeight / 2 - burst.SpriteHeight / 2);
        world.engine.Dead();
        // Removes the burst as well; left in place, it would break the next case's check that no
        // explosion exists yet.
        world.engine.Clear();
    }
}

// A rocket's fuse runs past 1700, so the move that sees 1720 (its 87th) arms it and
// the next one bursts; a shell's runs past 3000 and bursts on its 153rd.
TEST_F(ProjectilesTest, RocketsAndShellsBurstWhenTheirTimeIsUp) {
    const struct {
        std::uint8_t kind;
        long double speed;
        int burstMove;
        std::uint8_t burstKind;
        int pixelsPerTick;
    } cases[] = {{THouRocket::RocketKind, 0.7L, 88, TExplosion::RocketBurst, 14},
                 {THouRocket::ShellKind, 2.0L, 153, TExplosion::ShellBurst, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        THouRocket& round = Heavy<THouRocket>(100, 3000, c.speed, 0);
        // Set before the first tick, since a new THouRocket starts as a rocket.
        round.Kind = c.kind;
        for (int move = 1; move < c.burstMove; ++move) {
            world.Tick();
            ASSERT_TRUE(world.All<TExplosion>().empty()) << "move " << move;
        }
        EXPECT_EQ(round.FuseState, -1);
        // A rocket has made 87 moves of 14 pixels by now and stands at 1318; a shell has made 152
        // of 40 and stands at 6180.
        EXPECT_EQ(round.PosX, 100 + (c.burstMove - 1) * c.pixelsPerTick);
        const double x = round.PosX, y = round.PosY;
        world.engine.Move(20);
        ASSERT_TRUE(round.IsDead());
        const auto bursts = world.All<TExplosion>();
        ASSERT_EQ(bursts.size(), 1u);
        EXPECT_EQ(bursts[0]->Kind, c.burstKind);
        EXPECT_EQ(bursts[0]->DrawZ(), 11);
        EXPECT_EQ(bursts[0]->OwnerId, 4);
        // Centred where the round was when its last move began.
        EXPECT_EQ(bursts[0]->PosX, x + round.SpriteWidth / 2 - bursts[0]->SpriteWidth / 2);
        EXPECT_EQ(bursts[0]->PosY, y + round.SpriteHeight / 2 - bursts[0]->SpriteHeight / 2);
        world.engine.Dead();
        world.engine.Clear();
    }
}

TEST_F(ProjectilesTest, StruckRoundBurstsOnItsOwnNextMove) {
    THouRocket& shell = Heavy<THouRocket>(100, 100, 2.0L, 0);
    shell.Kind = THouRocket::ShellKind;
    // Five moves leave the shell far short of its 3000 ms, so the burst that follows can come from
    // FuseState alone.
    for (int i = 0; i < 5; ++i) world.Tick();
    shell.FuseState = -1;  // what a unit it touches does
    world.engine.Move(20);
    EXPECT_TRUE(shell.IsDead());
    EXPECT_EQ(world.All<TExplosion>().size(), 1u);
}

TEST_F(ProjectilesTest, RocketLeavesAPuffEverySecondMoveDriftingBackwards) {
    // The window follows the heading truncated to whole degrees, which a heading worked
    // out in radians can leave a degree short (200 becomes 199.999...): 9..28 then.
    const struct {
        std::int32_t heading;
        // The window runs from heading + 170 to heading + 189, wrapped at 360: for 359 that is 529
        // to 548, hence 169 to 188.
        std::int32_t low;  // drift angles allowed
        std::int32_t high;
    } cases[] = {{0, 170, 189}, {359, 169, 188}, {90, 260, 279}, {200, 9, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        THouRocket& rocket = Heavy<THouRocket>(4000, 4000, 0.7L, c.heading * Pi / 180);
        std::set<std::int32_t> angles;
        // Sixty moves stay below the 87th, which would arm the fuse, and give thirty puffs to
        // judge the spread by.
        for (int move = 1; move <= 60; ++move) {
            world.Tick();
            // A puff made in this tick has not moved yet.
            std::vector<TSmoke*> fresh;
            for (TSmoke* puff : world.All<TSmoke>())
                if (puff->Age == 0) fresh.push_back(puff);
            ASSERT_EQ(fresh.size(), move % 2 == 0 ? 1u : 0u) << "move " << move;
            if (move % 2 != 0) continue;
            const TSmoke& puff = *fresh[0];
            EXPECT_GE(puff.DriftAngle, c.low);
            EXPECT_LE(puff.DriftAngle, c.high);
            EXPECT_EQ(puff.DrawZ(), 8);
            EXPECT_EQ(puff.Image, &world.images.Find("rocket_smoke"));
            EXPECT_TRUE(puff.AnimLoop);
            EXPECT_EQ(puff.Course.Speed, 0.05L);
            angles.insert(puff.DriftAngle);
        }
        EXPECT_GT(angles.size(), 5u);  // spread over the range, not one fixed angle
        ASSERT_FALSE(rocket.IsDead());
        // Takes away the rocket and its remaining puffs, so the next heading counts its own.
        world.engine.Clear();
    }
}

TEST_F(ProjectilesTest, RocketPuffsStartOnTheRocketsCentre) {
    // With speed 0 the rocket stays put, so the puff from its second move can be compared with
    // where the rocket is now.
    THouRocket& rocket = Heavy<THouRocket>(4000, 4000, 0.0L, 0);
    world.Tick();
    world.Tick();
    const auto puffs = world.All<TSmoke>();
    ASSERT_EQ(puffs.size(), 1u);
    EXPECT_EQ(puffs[0]->PosX, rocket.PosX + rocket.SpriteWidth / 2 - puffs[0]->SpriteWidth / 2);
    EXPECT_EQ(puffs[0]->PosY, rocket.PosY + rocket.SpriteHeight / 2 - puffs[0]->SpriteHeight / 2);
}

TEST_F(ProjectilesTest, ConstructedDepthsAndCollisions) {
    // No tick is run here: these are the values the constructors leave, before a first move could
    // change them.
    const TBomb& bomb = *new TBomb(world.engine);
    const THouRocket& rocket = *new THouRocket(world.engine);
    EXPECT_EQ(bomb.DrawZ(), 9);
    EXPECT_FALSE(bomb.Collides);
    EXPECT_EQ(rocket.DrawZ(), -1);
    EXPECT_TRUE(rocket.Collides);
    EXPECT_EQ(rocket.Kind, THouRocket::RocketKind);
    EXPECT_EQ(rocket.Image, &world.images.Find("20mm"));
    EXPECT_EQ(bomb.Image, &world.images.Find("bomb"));
}

}  // namespace
}  // namespace kv
