// The rules every sprite of the game relies on: creation order, the move snapshot, the
// dead sweep, depth order, rectangle collisions and frame animation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/image_list.h"
#include "platform/sprite_engine.h"
#include "support/png_fixture.h"

namespace kv {
namespace {

// A sprite that writes what happens to it into a shared journal.
class Probe : public TSprite {
public:
    Probe(TSpriteEngine& engine, std::string name, std::vector<std::string>& journal)
        : TSprite(engine), name_(std::move(name)), journal_(journal) {
        SpriteWidth = 10;
        SpriteHeight = 10;
    }
    ~Probe() override { journal_.push_back("free " + name_); }

    std::function<void(Probe&)> onMove;
    void OnMove(int moveCount) override {
        journal_.push_back("move " + name_ + " " + std::to_string(moveCount));
        if (onMove) onMove(*this);
    }
    void OnDraw() override { journal_.push_back("draw " + name_); }
    void OnCollision(TSprite& other, bool&) override {
        journal_.push_back("hit " + name_ + ">" + static_cast<Probe&>(other).name_);
    }

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

using Journal = std::vector<std::string>;

TEST(SpriteEngine, MoveVisitsOnlyTheSpritesPresentWhenItBegan) {
    Journal journal;  // outlives the engine, which frees the probes
    TSpriteEngine engine;
    auto* parent = new Probe(engine, "a", journal);
    int spawned = 0;
    parent->onMove = [&](Probe&) {
        if (spawned++ == 0) new Probe(engine, "child", journal);
    };
    engine.Move(20);
    EXPECT_EQ(journal, (Journal{"move a 20"}));
    journal.clear();
    engine.Move(20);
    EXPECT_EQ(journal, (Journal{"move a 20", "move child 20"}));
}

TEST(SpriteEngine, KilledSpritesStayUntilTheSweepAndAreStillMovedMeanwhile) {
    Journal journal;  // outlives the engine, which frees the probes
    TSpriteEngine engine;
    auto* killer = new Probe(engine, "killer", journal);
    auto* victim = new Probe(engine, "victim", journal);
    killer->onMove = [&](Probe&) { victim->Kill(); };
    engine.Move(20);
    EXPECT_EQ(journal, (Journal{"move killer 20", "move victim 20"}));
    EXPECT_EQ(engine.Count(), 2);
    EXPECT_TRUE(victim->IsDead());
    journal.clear();
    victim->Kill();  // twice is still one death
    engine.Dead();
    EXPECT_EQ(journal, (Journal{"free victim"}));
    ASSERT_EQ(engine.Count(), 1);
    EXPECT_EQ(&engine.Item(0), killer);
    journal.clear();
    engine.Dead();
    EXPECT_TRUE(journal.empty());
}

TEST(SpriteEngine, DrawsVisibleSpritesByDepthAndEqualDepthsInCreationOrder) {
    Journal journal;  // outlives the engine, which frees the probes
    TSpriteEngine engine;
    auto* high = new Probe(engine, "high", journal);
    high->SetDrawZ(100);
    auto* first = new Probe(engine, "first", journal);
    auto* ground = new Probe(engine, "ground", journal);
    ground->SetDrawZ(-50);
    auto* second = new Probe(engine, "second", journal);
    auto* hidden = new Probe(engine, "hidden", journal);
    hidden->IsVisible = false;
    engine.Draw();
    EXPECT_EQ(journal, (Journal{"draw ground", "draw first", "draw second", "draw high"}));

    // Moving a sprite to another depth and back puts it among its equals by creation.
    journal.clear();
    first->SetDrawZ(5);
    first->SetDrawZ(0);
    second->SetDrawZ(100);
    engine.Draw();
    EXPECT_EQ(journal, (Journal{"draw ground", "draw first", "draw high", "draw second"}));

    // Killed sprites still draw until the sweep.
    journal.clear();
    high->Kill();
    engine.Dead();
    engine.Draw();
    EXPECT_EQ(journal, (Journal{"free high", "draw ground", "draw first", "draw second"}));
}

TEST(SpriteEngine, CollisionsVisitEveryOverlappingCollidableSpriteInListOrder) {
    Journal journal;
    TSpriteEngine engine;
    engine.PosX = 0.5;  // a fractional offset must not change who overlaps whom
    auto* tester = new Probe(engine, "t", journal);
    tester->PosX = 100;
    tester->PosY = 100;
    struct Other {
        const char* name;
        double x, y;
        bool collides;
    };
    const Other others[] = {
        {"overlap1", 105, 105, true}, {"edge", 110, 100, false},  {"touching", 110, 100, true},
        {"ghost", 100, 100, false},   {"corner", 91, 91, true},   {"far", 500, 500, true},
        {"above", 100, 90, true},     {"inside", 101, 101, true},
    };
    for (const auto& o : others) {
        auto* p = new Probe(engine, o.name, journal);
        p->PosX = o.x;
        p->PosY = o.y;
        p->Collides = o.collides;
    }
    EXPECT_EQ(tester->CheckCollisions(), 3);
    EXPECT_EQ(journal, (Journal{"hit t>overlap1", "hit t>corner", "hit t>inside"}));

    journal.clear();
    tester->Kill();  // a dead tester tests nothing
    EXPECT_EQ(tester->CheckCollisions(), 0);
    EXPECT_TRUE(journal.empty());
}

// The rectangle rule itself: the view position truncated towards zero (what no int
// holds becomes INT_MIN), the size added, overlapping when a pixel is shared.
Rect RuleRect(double x, double y, int w, int h) {
    auto trunc = [](double v) {
        return v > -2147483649.0 && v < 2147483648.0 ? static_cast<int>(v) : std::numeric_limits<int>::min();
    };
    return Rect{trunc(x), trunc(y), trunc(x) + w, trunc(y) + h};
}

// The walk answers as the rule does for every position, fractions and the far ends of
// the range included, whatever shortcut it takes.
TEST(SpriteEngine, CollisionWalkAgreesWithTheRectangleRuleEverywhere) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> near;
    for (double v = 84; v <= 116; v += 0.25) near.push_back(v);
    const std::vector<double> odd = {-0.75,         -0.25,         0.0,           0.5, 3e9,  -3e9, 2147483000.5,
                                     -2147483648.5, -1073741824.5, 1073741823.75, inf, -inf, nan};
    struct Tester {
        double x, y;
        int w, h;
    };
    const Tester testers[] = {{100, 100, 10, 10},         {100.75, 99.5, 7, 3}, {-0.5, -0.5, 2, 2},
                              {3e9, 100, 10, 10},         {nan, 100, 10, 10},   {-2147483648.5, -2147483600.0, 40, 40},
                              {1073741823.0, 100, 10, 10}};
    const int sizes[] = {0, 1, 5, 10};
    for (const double scroll : {0.0, 0.5, -0.25}) {
        for (const Tester& t : testers) {
            Journal journal;
            TSpriteEngine engine;
            engine.PosX = scroll;
            engine.PosY = -scroll;
            auto* tester = new Probe(engine, "t", journal);
            tester->PosX = t.x;
            tester->PosY = t.y;
            tester->SpriteWidth = t.w;
            tester->SpriteHeight = t.h;
            const Rect mine = RuleRect(t.x + scroll, t.y - scroll, t.w, t.h);
            Journal expected;
            int n = 0;
            auto add = [&](double x, double y, int w, int h) {
                const std::string name = std::to_string(n++);
                auto* p = new Probe(engine, name, journal);
                p->PosX = x;
                p->PosY = y;
                p->SpriteWidth = w;
                p->SpriteHeight = h;
                if (OverlapRect(mine, RuleRect(x + scroll, y - scroll, w, h))) expected.push_back("hit t>" + name);
            };
            // Around the tester, and at the tester's own odd places.
            for (const double x : near)
                for (const int w : sizes) add(x, t.y + 1, w, 10), add(t.x, x, 10, w);
            for (const double x : odd)
                for (const double y : {t.y, 100.0, x}) add(x, y, 10, 10), add(t.x, x, 40, 40);
            for (const double dx : {-1.0, -0.5, 0.0, 0.25, 1.0}) add(t.x + dx, t.y + dx, t.w, t.h);
            SCOPED_TRACE(testing::Message() << "tester at " << t.x << ", " << t.y << ", scroll " << scroll);
            EXPECT_EQ(tester->CheckCollisions(), static_cast<int>(expected.size()));
            EXPECT_EQ(journal, expected);
            journal.clear();  // the probes' farewells come after the check
        }
    }
}

// The walk reads each sprite's own fields after sprites have come and gone, by the
// sweep or by being freed directly.
TEST(SpriteEngine, CollisionWalkFollowsTheListAfterSweepsAndFrees) {
    Journal journal;
    TSpriteEngine engine;
    auto* tester = new Probe(engine, "t", journal);
    std::vector<Probe*> probes;
    for (int i = 0; i < 8; ++i) {
        probes.push_back(new Probe(engine, std::to_string(i), journal));
        probes.back()->PosX = i % 2 == 0 ? 5 : 500;  // the even ones overlap the tester
    }
    probes[2]->Kill();
    probes[3]->Kill();
    engine.Dead();
    delete probes[4];
    auto* late = new Probe(engine, "late", journal);  // may take a freed sprite's place
    late->PosX = 3;
    probes[5]->PosX = 8;  // moved onto the tester after the sweep
    journal.clear();
    EXPECT_EQ(tester->CheckCollisions(), 4);
    EXPECT_EQ(journal, (Journal{"hit t>0", "hit t>5", "hit t>6", "hit t>late"}));
}

// Spawns one sprite from its first collision, as a hit that makes an explosion does.
class Spawner : public TSprite {
public:
    Spawner(TSpriteEngine& engine, Journal& journal) : TSprite(engine), journal_(journal) {
        SpriteWidth = SpriteHeight = 10;
    }
    void OnCollision(TSprite&, bool&) override {
        journal_.push_back("spawner hit");
        if (!spawned_) {
            spawned_ = true;
            new Probe(Engine(), "late", journal_);
        }
    }

private:
    Journal& journal_;
    bool spawned_ = false;
};

TEST(SpriteEngine, CollisionWalkSkipsSpritesMadeDuringIt) {
    Journal journal;  // outlives the engine, which frees the probes
    TSpriteEngine engine;
    new Probe(engine, "a", journal);
    new Probe(engine, "b", journal);
    auto* spawner = new Spawner(engine, journal);
    EXPECT_EQ(spawner->CheckCollisions(), 2);  // a and b, not "late"
    EXPECT_EQ(journal, (Journal{"spawner hit", "spawner hit"}));
    EXPECT_EQ(engine.Count(), 4);
}

// A random world, made twice from one seed: one copy walked by the engine, the other by
// the plain walk the engine must stand for (every sprite of the list in turn, judged on
// its fields as they are when the walk gets to it). Each collision does what the world's
// dice say to the others: moves one onto the tester or away, switches its flag, kills
// it, frees it, makes a new sprite or scrolls the engine. Both copies throw the same
// dice as long as they meet the same sprites in the same order.
class RandomWorld {
public:
    class Actor : public TSprite {
    public:
        Actor(RandomWorld& world, int id) : TSprite(world.engine), world_(world), id_(id) {}
        int Id() const { return id_; }
        void OnCollision(TSprite& other, bool&) override { world_.Struck(*this, static_cast<Actor&>(other)); }

    private:
        RandomWorld& world_;
        int id_;
    };

    explicit RandomWorld(unsigned seed) : dice(seed) {
        engine.PosX = Pick({0.0, 0.5, -0.25, 16.0});
        engine.PosY = Pick({0.0, -0.5, 0.75});
        const int count = 150 + static_cast<int>(dice() % 150);
        for (int i = 0; i < count; ++i) {
            auto* actor = new Actor(*this, nextId++);
            actor->PosX = Coordinate();
            actor->PosY = Coordinate();
            actor->SpriteWidth = Size();
            actor->SpriteHeight = Size();
            actor->Collides = dice() % 5 != 0;
        }
    }

    // Edges of 16-pixel cells and a hair either side, fractions, and places no int holds.
    double Coordinate() {
        switch (dice() % 10) {
        case 0:
            return Pick({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), 3e9, -3e9, -2147483648.5});
        case 1:
        case 2:
        case 3: return 16.0 * (dice() % 14) + Pick({0.0, -1e-9, 1e-9, -0.5, 0.5, -1.0});
        default: return (dice() % 8000) / 32.0 - 10.0;
        }
    }
    // Mostly small, now and then nothing, inside out, or large enough to cover everything.
    int Size() {
        switch (dice() % 12) {
        case 0: return Pick({0, -5, 1 << 30, (1 << 30) + 1, std::numeric_limits<int>::max() - 300, 100000});
        default: return 1 + static_cast<int>(dice() % 40);
        }
    }
    template <class T>
    T Pick(std::initializer_list<T> values) {
        return *(values.begin() + dice() % values.size());
    }

    void Struck(Actor& tester, Actor& other) {
        journal.push_back(std::to_string(tester.Id()) + ">" + std::to_string(other.Id()));
        // Any sprite, or often the one after the sprite met (the next the walk looks at).
        auto any = [&]() -> TSprite& {
            if (dice() % 3 == 0) {
                for (int k = 0; k + 1 < engine.Count(); ++k)
                    if (&engine.Item(k) == &other) return engine.Item(k + 1);
            }
            return engine.Item(static_cast<int>(dice() % engine.Count()));
        };
        switch (dice() % 9) {
        case 0: any().PosX = tester.PosX + Pick({0.0, 3.5, -2.0}), any().PosY = tester.PosY; break;
        case 1: any().PosX = 5000; break;
        case 2: {
            TSprite& s = any();
            s.Collides = !s.Collides;
        } break;
        case 3: any().Kill(); break;
        case 4: {
            auto* made = new Actor(*this, nextId++);
            made->PosX = tester.PosX;
            made->PosY = tester.PosY;
            made->SpriteWidth = made->SpriteHeight = 10;
        } break;
        case 5: {
            // Freed at once, as a handler could: the walk goes on in the shortened list.
            TSprite& s = any();
            if (&s != &tester && &s != &other) delete &s;
        } break;
        case 6: engine.PosX += Pick({0.5, -3.0, 7.25}); break;
        default: break;
        }
    }

    // The engine's walk, spelt out: what CheckCollisions must do.
    int PlainWalk(Actor& tester) {
        if (tester.IsDead() || !tester.Collides) return 0;
        const Rect mine = tester.BoundsRect();
        int visited = 0;
        const int count = engine.Count();
        for (int i = 0; i < count && i < engine.Count(); ++i) {
            TSprite& other = engine.Item(i);
            if (&other == &tester || !other.Collides) continue;
            const Rect at = RuleRect(other.PosX + engine.PosX, other.PosY + engine.PosY, 0, 0);
            const auto wrap = [](int a, int b) {
                return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
            };
            const Rect theirs{at.Left, at.Top, wrap(at.Left, other.SpriteWidth), wrap(at.Top, other.SpriteHeight)};
            if (!OverlapRect(mine, theirs)) continue;
            ++visited;
            bool done = false;
            tester.OnCollision(other, done);
        }
        return visited;
    }

    std::vector<std::string> State() const {
        std::vector<std::string> state;
        for (int i = 0; i < engine.Count(); ++i) {
            const auto& actor = static_cast<const Actor&>(engine.Item(i));
            state.push_back(std::to_string(actor.Id()) + (actor.IsDead() ? " dead" : "") +
                            (actor.Collides ? "" : " still"));
        }
        return state;
    }

    std::mt19937 dice;
    Journal journal;
    int nextId = 0;
    TSpriteEngine engine;  // last: its sprites go before the journal and the dice
};

TEST(SpriteEngine, CollisionWalkMeetsWhatThePlainWalkMeetsInItsOrderWhateverTheHandlersDo) {
    long met = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        RandomWorld walked(seed), plain(seed);
        ASSERT_EQ(walked.State(), plain.State());
        // Every fifth sprite walks, as the units of a battle do one after the other.
        for (int i = 0; i < walked.engine.Count(); i += 5) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", tester " << i);
            auto& a = static_cast<RandomWorld::Actor&>(walked.engine.Item(i));
            auto& b = static_cast<RandomWorld::Actor&>(plain.engine.Item(i));
            ASSERT_EQ(a.Id(), b.Id());
            // Inside out, a tester's own rectangle may not be worked out near the end of the range.
            if (a.SpriteWidth < 0 || a.SpriteHeight < 0) continue;
            const int visited = a.CheckCollisions();
            ASSERT_EQ(visited, plain.PlainWalk(b));
            ASSERT_EQ(walked.journal, plain.journal);
            ASSERT_EQ(walked.State(), plain.State());
            met += visited;
            if (i % 25 == 0) walked.engine.Dead(), plain.engine.Dead();
        }
    }
    EXPECT_GT(met, 2000);  // the worlds are crowded enough to say something
}

TEST(SpriteEngine, ViewPositionIsPositionPlusScrollOffset) {
    Journal journal;  // outlives the engine, which frees the probes
    TSpriteEngine engine;
    auto* p = new Probe(engine, "p", journal);
    p->PosX = 1000.75;
    p->PosY = 20;
    engine.PosX = -900;
    engine.PosY = 15;
    EXPECT_DOUBLE_EQ(p->ViewX(), 100.75);
    EXPECT_DOUBLE_EQ(p->ViewY(), 35);
    EXPECT_EQ(p->BoundsRect().Left, 100);
    EXPECT_EQ(p->BoundsRect().Bottom, 45);
}

struct AnimCase {
    double frame, rate;
    int frames;
    bool loop;
    int moves;
    double wantFrame, wantRate;
};

class ImageSpriteAnimation : public ::testing::TestWithParam<AnimCase> {};

TEST_P(ImageSpriteAnimation, AdvancesWrapsOrStops) {
    const AnimCase c = GetParam();
    TSpriteEngine engine;
    auto* s = new TImageSprite(engine);
    s->AnimFrame = c.frame;
    s->AnimRate = c.rate;
    s->AnimFrames = c.frames;
    s->AnimLoop = c.loop;
    for (int i = 0; i < c.moves; ++i) s->OnMove(20);
    EXPECT_NEAR(s->AnimFrame, c.wantFrame, 1e-9);
    EXPECT_DOUBLE_EQ(s->AnimRate, c.wantRate);
}

INSTANTIATE_TEST_SUITE_P(Rules, ImageSpriteAnimation,
                         ::testing::Values(
                             // looping: wraps round the frame count
                             AnimCase{0, 0.05, 4, true, 3, 3.0, 0.05}, AnimCase{0, 0.05, 4, true, 5, 1.0, 0.05},
                             AnimCase{3.5, 0.025, 4, true, 1, 0.0, 0.025},
                             // looping without frames stays on 0
                             AnimCase{0, 0.5, 0, true, 3, 0.0, 0.5},
                             // one-shot: stops on the last frame and the rate drops to 0
                             AnimCase{0, 0.012, 10, false, 30, 7.2, 0.012}, AnimCase{0, 0.012, 10, false, 42, 9.0, 0.0},
                             AnimCase{0, 0.5, 3, false, 1, 2.0, 0.0}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ImageSprite, LoopingFrameIsTheRemainderOfTheLoopForEveryFrameAndRate) {
    // The rule as it stands: step, the remainder by the frame count, a negative one taken
    // round once. Compared bit for bit, zeros' signs and NaNs included.
    const auto bitsOf = [](double v) {
        std::uint64_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double frames[] = {1, 3, 4, 7, 1 << 30};
    const double values[] = {0.0,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             0.5,
                             2.999999999,
                             3.0,
                             3.5,
                             4.0,
                             -0.5,
                             -3.0,
                             -7.25,
                             1e300,
                             -1e300,
                             9007199254740993.0,
                             inf,
                             -inf,
                             std::numeric_limits<double>::quiet_NaN()};
    const double rates[] = {0.0, -0.0, 0.05, -0.05, 0.012};
    for (const double count : frames) {
        std::vector<double> starts(std::begin(values), std::end(values));
        starts.push_back(std::nextafter(count, 0.0));  // just inside the end, and just past it
        starts.push_back(std::nextafter(count, 2 * count));
        starts.push_back(std::nextafter(2 * count, 0.0));  // the end of the second loop, either side
        starts.push_back(2 * count);
        starts.push_back(count + 0.75 * count);
        for (const double start : starts) {
            for (const double rate : rates) {
                TSpriteEngine engine;
                auto* s = new TImageSprite(engine);
                s->AnimLoop = true;
                s->AnimFrames = static_cast<int>(count);
                s->AnimFrame = start;
                s->AnimRate = rate;
                s->OnMove(20);
                volatile double step = start + rate * 20;  // worked out at run time, by the library
                double want = std::fmod(step, count);
                if (want < 0) want += count;
                EXPECT_EQ(bitsOf(s->AnimFrame), bitsOf(want)) << start << " + " << rate << " x 20 of " << count;
                EXPECT_EQ(bitsOf(s->AnimRate), bitsOf(rate));
            }
        }
    }
}

TEST(ImageSprite, DrawsFrameTruncatedPlusFirstAtItsViewPosition) {
    // Three 4x4 patterns side by side in red, green, blue; transparent magenta corner.
    const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
    TDXImageList images;
    images.LoadFromRecords({test::MakeImage(
        "strip", 12, 4, [&](int x, int y) { return (x % 4 == 0 && y == 0) ? 0xFF00FFu : colours[x / 4]; }, 4, 4, true,
        0xFF00FF)});
    const Palette& palette = images.BuildSharedPalette();
    images.Restore(8, &palette);
    TDirectDrawSurface screen(20, 20, 8, &palette);
    TSpriteEngine engine(&screen);
    engine.PosX = 2;
    auto* s = new TImageSprite(engine);
    s->Image = &images.Find("strip");
    s->PosX = 3.9;  // view x 5.9 -> drawn at 5
    s->PosY = 1;
    s->AnimFrame = 1.99;
    s->AnimFirst = 1;
    engine.Draw();
    EXPECT_EQ(screen.PixelToRgb(screen.GetPixel(6, 2)), 0x0000FFu);  // pattern 1 + 1 = blue
    EXPECT_EQ(screen.GetPixel(5, 1), 0u);                            // the transparent corner left the screen black
    EXPECT_EQ(screen.GetPixel(4, 2), 0u);
    EXPECT_EQ(screen.GetPixel(9, 2), 0u);
}

TEST(BackgroundSprite, TiledGridRepeatsPatternsWithoutEnd) {
    const std::uint32_t colours[] = {0x112233, 0x445566, 0x778899};
    TDXImageList images;
    images.LoadFromRecords({test::MakeImage(
        "tiles", 6, 2, [&](int x, int) { return colours[x / 2]; }, 2, 2)});
    const Palette& palette = images.BuildSharedPalette();
    images.Restore(8, &palette);
    TDirectDrawSurface screen(9, 5, 8, &palette);
    TSpriteEngine engine(&screen);
    auto* bg = new TBackgroundSprite(engine);
    bg->Image = &images.Find("tiles");
    bg->SetMapSize(2, 2);
    bg->SetCell(0, 0, 0);
    bg->SetCell(1, 0, 1);
    bg->SetCell(0, 1, 2);
    bg->SetCell(1, 1, 0);
    EXPECT_FALSE(bg->Collides);
    EXPECT_EQ(bg->Cell(2, 0), -1);  // untiled: nothing beyond the grid
    bg->Tile = true;
    EXPECT_EQ(bg->Cell(2, 0), 0);
    EXPECT_EQ(bg->Cell(-1, 0), 1);
    EXPECT_EQ(bg->Cell(3, -1), 0);
    engine.PosX = -3;  // columns start one pixel into column 1
    engine.Draw();
    auto at = [&](int x, int y) { return screen.PixelToRgb(screen.GetPixel(x, y)); };
    EXPECT_EQ(at(0, 0), colours[1]);  // column 1, row 0
    EXPECT_EQ(at(1, 0), colours[0]);  // column 2 = column 0 again
    EXPECT_EQ(at(1, 2), colours[2]);  // column 0, row 1
    EXPECT_EQ(at(8, 4), colours[1]);  // column 5 = 1, row 2 = 0
}

// Where the ground says it covers the screen, what was on the screen before it cannot
// show: the ground drawn over any picture is the ground drawn over black. Where it says
// it does not, a case here shows what comes through.
TEST(BackgroundSprite, CoversTheScreenOnlyWhereNothingUnderItShows) {
    const std::uint32_t colours[] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    for (const int bits : {8, 16}) {
        TDXImageList images;
        images.LoadFromRecords({
            test::MakeImage(
                "tiles", 6, 4, [&](int x, int y) { return colours[(x / 3 + y) % 4]; }, 3, 2),
            test::MakeImage(
                "holes", 6, 4, [&](int x, int y) { return x == 1 && y == 1 ? 0xFF00FFu : colours[x / 3]; }, 3, 2, true,
                0xFF00FF),
            test::MakeImage(
                "too_big", 2, 2, [&](int, int) { return colours[0]; }, 3, 3),
        });
        const Palette& palette = images.BuildSharedPalette();
        images.Restore(bits, &palette);
        struct Case {
            const char* name;
            const char* image;
            bool tile, visible;
            int hole;  // a cell left out (-1), by its index, or -1 for none
            double posX, posY;
            bool covers;
        } cases[] = {
            {"tiled, opaque", "tiles", true, true, -1, -4, -3, true},
            {"tiled, scrolled far off the grid", "tiles", true, true, -1, 1234, -987, true},
            {"untiled", "tiles", false, true, -1, 0, 0, false},
            {"hidden", "tiles", true, false, -1, 0, 0, false},
            {"a cell left out", "tiles", true, true, 1, 0, 0, false},
            {"see-through pixels", "holes", true, true, -1, 0, 0, false},
            {"a pattern larger than its picture", "too_big", true, true, -1, 0, 0, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bits) + " bits");
            std::vector<std::vector<std::uint32_t>> drawn;
            for (const std::uint32_t under : {0u, 5u}) {
                TDirectDrawSurface screen(11, 7, bits, &palette);
                screen.Fill(under);
                TSpriteEngine engine(&screen);
                auto* bg = new TBackgroundSprite(engine);
                bg->Image = &images.Find(c.image);
                bg->Tile = c.tile;
                bg->IsVisible = c.visible;
                bg->SetMapSize(2, 3);
                for (int i = 0; i < 6; ++i) bg->SetCell(i / 3, i % 3, i == c.hole ? -1 : i);
                engine.PosX = c.posX;
                engine.PosY = c.posY;
                EXPECT_EQ(bg->CoversSurface(), c.covers);
                engine.Draw();
                std::vector<std::uint32_t> pixels;
                for (int y = 0; y < screen.Height(); ++y)
                    for (int x = 0; x < screen.Width(); ++x) pixels.push_back(screen.GetPixel(x, y));
                drawn.push_back(pixels);
            }
            EXPECT_EQ(drawn[0] == drawn[1], c.covers);
        }
    }
}

}  // namespace
}  // namespace kv
