// The rules every sprite of the game relies on: creation order, the move snapshot, the
// dead sweep, depth order, rectangle collisions and frame animation.
#include <gtest/gtest.h>

#include <functional>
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
    struct Other { const char* name; double x, y; bool collides; };
    const Other others[] = {
        {"overlap1", 105, 105, true},  {"edge", 110, 100, false}, {"touching", 110, 100, true},
        {"ghost", 100, 100, false},    {"corner", 91, 91, true},  {"far", 500, 500, true},
        {"above", 100, 90, true},      {"inside", 101, 101, true},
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
    EXPECT_EQ(screen.GetPixel(5, 1), 0u);  // the transparent corner left the screen black
    EXPECT_EQ(screen.GetPixel(4, 2), 0u);
    EXPECT_EQ(screen.GetPixel(9, 2), 0u);
}

TEST(BackgroundSprite, TiledGridRepeatsPatternsWithoutEnd) {
    const std::uint32_t colours[] = {0x112233, 0x445566, 0x778899};
    TDXImageList images;
    images.LoadFromRecords({test::MakeImage("tiles", 6, 2, [&](int x, int) { return colours[x / 2]; }, 2, 2)});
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

}  // namespace
}  // namespace kv
