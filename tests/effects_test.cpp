// Bursts, smoke and wreckage: their first moves, lifetimes and flight; and every short
// -lived world sprite hiding, but still moving, while the overview map is shown.
#include "world/effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image_list.h"
#include "support/fake_world.h"
#include "world/item.h"
#include "world/projectiles.h"

namespace kv {
namespace {

// Long double, to match the degrees-to-radians sum for the smoke puff's course below.
constexpr long double Pi = 3.14159265358979323846264338327950288L;

class EffectsTest : public ::testing::Test {
protected:
    // Adds a burst to the world's engine and hands it back for the test to watch. The test never
    // deletes it; engine.Clear() ends each round of a loop. The owner number 6 is there to be
    // found again on the shrapnel.
    TExplosion& Burst(std::uint8_t kind, double x = 3000, double y = 3000) {
        auto* burst = new TExplosion(world.engine);
        burst->PosX = x;
        burst->PosY = y;
        burst->Kind = kind;
        burst->OwnerId = 6;
        return *burst;
    }

    // The names of the sounds played so far, in order. The list keeps growing until a test clears
    // world.sounds.
    std::vector<std::string> SoundNames() const {
        std::vector<std::string> names;
        for (const auto& s : world.sounds) names.push_back(s.name);
        return names;
    }

    test::FakeWorld world;
};

// Follows each kind of burst through its whole life: the first move triggers it, moves 2 to 21
// leave it alive, and move 22 ends it.
TEST_F(EffectsTest, BurstsTriggerOnceByKindAndGoOnTheirTwentySecondMove) {
    using Names = std::vector<std::string>;
    const struct {
        std::uint8_t kind;
        Names sounds;
        std::size_t shrapnel;
    } cases[] = {
        {TExplosion::HitFlash, {}, 0},
        {TExplosion::BombBurst, {"baku"}, 0},
        {TExplosion::RocketBurst, {"explosion"}, 12},
        {TExplosion::ShellBurst, {"explosion"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // All kinds share one world, so the sounds of the previous burst must go before this one's
        // are compared.
        world.sounds.clear();
        TExplosion& burst = Burst(c.kind);
        EXPECT_EQ(burst.Triggered, 0);
        world.Tick();
        EXPECT_EQ(burst.Triggered, 1);
        EXPECT_EQ(SoundNames(), c.sounds);
        EXPECT_EQ(world.All<TTama>().size(), c.shrapnel);
        for (int move = 2; move <= 21; ++move) {
            world.Tick();
            ASSERT_FALSE(burst.IsDead()) << "move " << move;
        }
        // Nothing more after the first move: no more shrapnel, no second sound.
        EXPECT_EQ(SoundNames(), c.sounds);
        // The last step is a bare engine move of the same 20 units, because the burst is read
        // again right after it and must still exist.
        world.engine.Move(20);
        EXPECT_TRUE(burst.IsDead());
        // About five frames of its six have played by then.
        ASSERT_EQ(burst.AnimFrames, 6);
        // Each move of 20 adds 20 * 0.012 = 0.24 of a frame, so 22 moves reach 5.28, still short
        // of the sixth frame's end. The tolerance takes up the rounding of repeated adding.
        EXPECT_NEAR(burst.AnimFrame, 22 * 0.24, 1e-9);
        // Takes away the burst and its shrapnel, so the next kind's count of rounds starts at
        // zero.
        world.engine.Clear();
    }
}

TEST_F(EffectsTest, RocketBurstThrowsItsShrapnelFromItsCentreInEveryDirection) {
    TExplosion& burst = Burst(TExplosion::RocketBurst);
    world.engine.Move(20);
    const auto pieces = world.All<TTama>();
    ASSERT_EQ(pieces.size(), 12u);
    // The pieces show the "20mm" picture but take their size, and with it their centring, from
    // "50cal". The checks below hold both halves of that.
    const auto& sized = world.images.Find("50cal");
    for (const TTama* piece : pieces) {
        EXPECT_EQ(piece->OwnerId, 6);
        EXPECT_EQ(piece->Damage, 10);
        EXPECT_EQ(piece->ShotSpeed, 0.5f);
        EXPECT_EQ(piece->Kind, 0);
        EXPECT_EQ(piece->ShotSpread, 0);
        EXPECT_GE(piece->ShotAngle, 0);
        EXPECT_LT(piece->ShotAngle, 360);
        EXPECT_EQ(piece->Image, &world.images.Find("20mm"));
        EXPECT_EQ(piece->SpriteWidth, sized.PatternWidth());
        // Half the burst's size leads to its centre, and half the piece's size back from there
        // puts the piece's own centre on the same spot.
        EXPECT_EQ(piece->PosX, burst.PosX + burst.SpriteWidth / 2 - sized.PatternWidth() / 2);
        EXPECT_EQ(piece->PosY, burst.PosY + burst.SpriteHeight / 2 - sized.PatternHeight() / 2);
    }
    const auto [low, high] = std::minmax_element(pieces.begin(), pieces.end(), [](const TTama* a, const TTama* b) {
        return a->ShotAngle < b->ShotAngle;
    });
    // The directions need only lie from 0 up to 360 and not all be the same; no even spacing is
    // asked for.
    EXPECT_LT((*low)->ShotAngle, (*high)->ShotAngle);
    // Shrapnel flies 10 pixels a tick and is gone after 520.
    world.engine.Dead();
    // A ShotSpeed of 0.5 over a move of 20 gives the 10 pixels, and 52 moves give the 520.
    for (int i = 0; i < 52; ++i) world.Tick();
    EXPECT_TRUE(world.All<TTama>().empty());
}

TEST_F(EffectsTest, NewBurstDefaults) {
    const TExplosion& burst = Burst(TExplosion::HitFlash);
    const auto& image = world.images.Find("Explosion");
    EXPECT_EQ(burst.Image, &image);
    EXPECT_EQ(burst.AnimFrames, image.PatternCount());
    EXPECT_EQ(burst.AnimRate, 0.012);
    EXPECT_EQ(burst.Lifetime, 400);
    EXPECT_EQ(burst.DrawZ(), 8);
    EXPECT_TRUE(burst.Collides);
}

// A puff is given a straight course to the left and followed move by move, with its position
// checked exactly each time.
TEST_F(EffectsTest, SmokePuffDriftsItsPixelATickAndGoesOnItsSeventeenthMove) {
    auto* puff = new TSmoke(world.engine);
    puff->PosX = 700;
    puff->PosY = 300;
    Trajectory c;
    // 0.05 over a move of 20 is one whole pixel, so the puff stands at 684 after 16 moves.
    c.Speed = 0.05L;
    c.Travelled = TravelIdle;
    c.Mode = tmAngle;
    // 180 degrees in radians points left: x falls while y keeps its value.
    c.Direction = 180 / 180.0L * Pi;
    // The course starts from the same point as PosX and PosY, otherwise the puff would jump on its
    // first move.
    puff->Course = InitTrajectory(c, 700, 300, 0, 0);
    for (int move = 1; move <= 16; ++move) {
        world.Tick();
        ASSERT_FALSE(puff->IsDead()) << move;
        EXPECT_EQ(puff->PosX, 700 - move);
        EXPECT_EQ(puff->PosY, 300);
    }
    world.engine.Move(20);
    EXPECT_TRUE(puff->IsDead());
}

TEST_F(EffectsTest, SmokePuffStartsSomewhereInItsLoop) {
    std::vector<int> frames;
    const int count = world.images.Find("Smoke").PatternCount();
    for (int i = 0; i < 40; ++i) {
        auto* puff = new TSmoke(world.engine);
        ASSERT_EQ(puff->AnimFrames, count);
        ASSERT_GE(puff->AnimFrame, 0);
        ASSERT_LT(puff->AnimFrame, count);
        frames.push_back(static_cast<int>(puff->AnimFrame));
        EXPECT_TRUE(puff->AnimLoop);
        EXPECT_EQ(puff->DrawZ(), 8);
    }
    // With a single frame every puff would start alike and the next check could not pass.
    ASSERT_GT(count, 1);
    // Fails only if all 40 puffs start on the same frame. Should two frames be equally likely,
    // that would happen by chance about once in 2^39 runs.
    EXPECT_NE(std::count(frames.begin(), frames.end(), frames[0]), 40);
}

// Each tile of a wreck picture becomes one fragment, placed so that together they first show the
// unit whole. The loop relies on the fragments being listed in tile order, since piece i is
// compared with tile i.
TEST_F(EffectsTest, DebrisTilesStartWhereTheyLieOnTheUnit) {
    for (const char* name : {"hayabusa_JIB", "97t_dai_JIB", "bomb"}) {
        SCOPED_TRACE(name);
        const auto& image = world.images.Find(name);
        SpawnDebris(world.engine, name, 1200, 900);
        const auto pieces = world.All<TJIB>();
        ASSERT_EQ(static_cast<int>(pieces.size()), image.PatternCount());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const TJIB& piece = *pieces[i];
            const Rect tile = image.PatternRect(static_cast<int>(i));
            EXPECT_EQ(piece.AnimFrame, static_cast<double>(i));
            EXPECT_EQ(piece.PosX, 1200 + tile.Left);
            EXPECT_EQ(piece.PosY, 900 + tile.Top);
            EXPECT_EQ(piece.SpriteWidth, image.PatternWidth());
            EXPECT_EQ(piece.SpriteHeight, image.PatternHeight());
            EXPECT_EQ(piece.AccY, 0.7f);
            EXPECT_FALSE(piece.Collides);
            EXPECT_EQ(piece.DrawZ(), 1);
            // Thrown up by an eighth of up to 11, or not at all; sideways by tenths up to 8.
            const float up = -piece.VelY * 8;
            // Eighths are exact in binary, so the product can be compared with a whole number
            // directly: a VelY of -1.375 gives exactly 11.
            EXPECT_TRUE(up >= 0 && up <= 11 && up == static_cast<int>(up)) << piece.VelY;
            const float side = piece.VelX * 10;
            // Tenths are not exact in binary, so a sideways speed such as 0.3 comes back only
            // close to a whole number and needs a tolerance.
            EXPECT_NEAR(side, static_cast<int>(std::lround(side)), 1e-4);
            EXPECT_LE(std::abs(side), 8.0001f);
        }
        world.engine.Clear();
    }
    // A one-tile picture throws one fragment at the spawn point itself.
    EXPECT_EQ(world.images.Find("bomb").PatternCount(), 1);
}

TEST_F(EffectsTest, StillFragmentFallsOnlyFromItsThirdMove) {
    world.engine.PosX = -1000;  // the view's offset plays its part in leaving the screen
    world.engine.PosY = -1000;
    auto* piece = new TJIB(world.engine);
    piece->SpriteWidth = 10;
    // With the view at -1000 the fragment stands at 300, 200 on the screen. Without that offset,
    // 1300 and 1200 would both lie beyond the edges at which a fragment is removed.
    piece->PosX = 1300;
    piece->PosY = 1200;
    piece->AccY = 0.7f;
    // The unrounded steps are 0, 0.28, 0.56, 0.84, 1.12, 1.4 and 1.68. Each is rounded by itself
    // before it moves the piece, so the piece ends at 1206.
    const int fall[] = {0, 0, 1, 1, 1, 1, 2};  // round(20 * 0.014 * k) for k = 0, 1, 2, ...
    double y = 1200;
    for (int step : fall) {
        world.Tick();
        y += step;
        EXPECT_EQ(piece->PosY, y);
        EXPECT_EQ(piece->PosX, 1300);
    }
}

// Pairs of positions on either side of each edge. A fragment exactly on a limit stays, and one
// pixel further it goes; above the top there is no limit, even at -5000.
TEST_F(EffectsTest, FragmentsGoOffTheSidesAndBottomButNotTheTop) {
    const struct {
        double x;
        double y;
        bool gone;
    } cases[] = {
        {641, 100, true}, {640, 100, false}, {100, 481, true},    {100, 480, false},
        {-11, 100, true}, {-10, 100, false}, {100, -5000, false},
    };
    for (const auto& c : cases) {
        auto* piece = new TJIB(world.engine);
        // The left limit depends on the width: a piece 10 wide goes only once its right side is
        // past the edge, so -10 stays and -11 goes.
        piece->SpriteWidth = 10;
        piece->PosX = c.x;
        piece->PosY = c.y;
        // A fragment at rest does not shift on its first move, so the limits are tested against
        // exactly the positions given.
        world.engine.Move(20);
        EXPECT_EQ(piece->IsDead(), c.gone) << c.x << ", " << c.y;
        world.engine.Clear();
    }
}

TEST_F(EffectsTest, EveryShortLivedSpriteDescribesItsOwnFields) {
    // Collects field names and drops their values. All four overloads are needed because fields
    // are reported by type, and a set is enough because only presence is checked.
    struct Names : FieldSink {
        std::set<std::string> names;
        void Field(const char* name, double) override { names.insert(name); }
        void Field(const char* name, long long) override { names.insert(name); }
        void Field(const char* name, bool) override { names.insert(name); }
        void Field(const char* name, std::string_view) override { names.insert(name); }
    };
    using List = std::vector<std::string>;
    const struct {
        const char* className;
        // A function rather than a finished sprite, so that each one is made only when its turn in
        // the loop comes.
        std::function<TSprite*()> make;
        List fields;
    } cases[] = {
        {"TTama",
         [&] { return new TTama(world.engine); },
         {"Age", "OwnerId", "Course.Travelled", "Kind", "Started", "Damage", "ShotSpeed", "ShotSpread", "ShotAngle"}},
        {"TBomb", [&] { return new TBomb(world.engine); }, {"OwnerId", "Age", "FuseState", "Course.CurX"}},
        {"THouRocket",
         [&] { return new THouRocket(world.engine); },
         {"OwnerId", "Age", "FuseState", "TrailTimer", "Kind", "Course.Speed"}},
        {"TExplosion",
         [&] { return new TExplosion(world.engine); },
         {"OwnerId", "Age", "Lifetime", "Triggered", "Kind"}},
        {"TSmoke", [&] { return new TSmoke(world.engine); }, {"DriftAngle", "Age", "Course.Direction"}},
        {"TJIB", [&] { return new TJIB(world.engine); }, {"Age", "VelX", "VelY", "AccX", "AccY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const TSprite* sprite = c.make();
        EXPECT_STREQ(sprite->ClassName(), c.className);
        Names sink;
        sprite->DescribeFields(sink);
        EXPECT_TRUE(sink.names.count("Image")) << "the picture's fields come first";
        // Fields beyond those listed do not fail the test; a listed one that is missing or renamed
        // does.
        for (const std::string& field : c.fields) EXPECT_TRUE(sink.names.count(field)) << field;
    }
}

// Drawing onto a real 8-bit surface.
class EffectsDrawTest : public EffectsTest {
protected:
    // The order matters: the shared palette is built from the pictures first, the pictures are
    // then restored to 8 bits against it, and only then does the engine get a surface to draw on.
    void SetUp() override {
        palette_ = world.images.BuildSharedPalette();
        world.images.Restore(8, &palette_);
        world.engine.SetSurface(&surface_);
    }
    // The surface belongs to this class and is destroyed before the world in the base class, so
    // the engine must let go of it first.
    void TearDown() override { world.engine.SetSurface(nullptr); }

    // Draws one sprite alone on a cleared surface and counts the pixels that are not index 0. The
    // clearing keeps an earlier drawing out of the count; a pixel drawn in index 0 itself is not
    // counted.
    int DrawnPixels(TSprite& sprite) {
        surface_.Fill(0);
        sprite.OnDraw();
        int n = 0;
        for (int y = 0; y < surface_.Height(); ++y)
            for (int x = 0; x < surface_.Width(); ++x) n += surface_.GetPixel(x, y) != 0;
        return n;
    }

    // Declared before the surface that is given its address, so it is destroyed after it.
    Palette palette_{};
    TDirectDrawSurface surface_{640, 480, 8, &palette_};
};

TEST_F(EffectsDrawTest, OverviewMapHidesEveryShortLivedSpriteButItStillMoves) {
    const struct {
        const char* what;
        std::function<TImageSprite*()> make;
    } cases[] = {
        {"round",
         [&] {
             auto* s = new TTama(world.engine);
             s->ShotSpeed = 0.5f;
             return s;
         }},
        {"bomb", [&] { return new TBomb(world.engine); }},
        {"rocket", [&] { return new THouRocket(world.engine); }},
        {"burst", [&] { return new TExplosion(world.engine); }},
        {"smoke", [&] { return new TSmoke(world.engine); }},
        {"fragment",
         [&] {
             auto* s = new TJIB(world.engine);
             // A fragment made directly, not through SpawnDebris, is given its picture here, so
             // that the first drawing has something to show.
             s->Image = &world.images.Find("hayabusa_JIB");
             return s;
         }},
        {"item", [&] { return new TItem(world.engine); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImageSprite* sprite = c.make();
        sprite->PosX = 200;
        sprite->PosY = 200;
        world.mapMode = false;
        // Seen first with the map off: this proves the sprite does draw at this spot, so the zero
        // that follows can only come from map mode.
        EXPECT_GT(DrawnPixels(*sprite), 0);
        world.mapMode = true;
        EXPECT_EQ(DrawnPixels(*sprite), 0);
        // Moving goes on while hidden: a round keeps ageing, a burst triggers.
        world.engine.Move(20);
        world.engine.Move(20);
        // Two moves of 20 make an age of 40. The casts pick out the kinds with a state to check;
        // for the others the two drawings are the whole test.
        if (auto* round = dynamic_cast<TTama*>(sprite)) {
            EXPECT_EQ(round->Age, 40);
        }
        if (auto* burst = dynamic_cast<TExplosion*>(sprite)) {
            EXPECT_EQ(burst->Triggered, 1);
        }
        if (auto* bomb = dynamic_cast<TBomb*>(sprite)) {
            EXPECT_EQ(bomb->Age, 40);
        }
        // The sprite pointer must not be used after this; the next case makes its own.
        world.engine.Clear();
    }
}

}  // namespace
}  // namespace kv
