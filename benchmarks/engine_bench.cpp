// What one 20 ms tick costs the platform: a battle's worth of sprites moved, swept and
// collision-tested, and a full 8-bit frame drawn.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "platform/canvas.h"
#include "platform/fonts.h"
#include "platform/image_list.h"
#include "platform/sprite_engine.h"
#include "world/geometry.h"

namespace kv {
namespace {

// Builds synthetic sprite worlds and times them in two halves: BM_EngineTick moves and sweeps a
// world that has no surface, and BM_Frame8Bit draws one that never moves. Populate fills both with
// sprites made by plain new and reached afterwards only through the engine they were constructed
// with. Their pictures come from one list that is loaded on first use and never freed, so the
// pointers held in Image outlast both engines. Fixed seeds give the same starting world on every
// run.
const TDXImageList& Images() {
    static TDXImageList* images = [] {
        // The last argument 0 keeps a driver already set in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        auto* list = new TDXImageList;
        list->LoadFromFile(std::string(KV_DATA_DIR) + "/img.dat");
        list->Restore(8, &list->BuildSharedPalette());
        return list;
    }();
    return *images;
}

// A unit that drives in circles and tests itself against everything, as units do.
class BenchUnit : public TImageSprite {
public:
    BenchUnit(TSpriteEngine& engine, const char* image, double x, double y) : TImageSprite(engine) {
        Image = &Images().Find(image);
        SpriteWidth = Image->PatternWidth();
        SpriteHeight = Image->PatternHeight();
        AnimFrames = Image->PatternCount();
        PosX = x;
        PosY = y;
    }
    // The heading turns 3 degrees per call whatever moveCount is, so a full circle takes 120
    // calls. Because the direction changes each time, the trajectory is started again from the
    // present position, cut to whole pixels, and stepped once.
    void OnMove(int moveCount) override {
        angle_ = (angle_ + 3) % 360;
        course_.Speed = 0.3L;
        // Degrees to radians: 90 becomes about 1.57.
        course_.Direction = angle_ * 3.14159265358979L / 180;
        course_ = StepTrajectory(InitTrajectory(course_, static_cast<int>(PosX), static_cast<int>(PosY), 0, 0),
                                 moveCount);
        PosX = course_.CurX;
        PosY = course_.CurY;
        AnimFrame = AngleToFrame(AnimFrames, angle_);
        TImageSprite::OnMove(moveCount);
        hits += CheckCollisions();
    }
    long hits = 0;

private:
    Trajectory course_{};
    int angle_ = 0;
};

// A round that flies straight for a while; a spent one is replaced, so the count holds.
class BenchBullet : public TImageSprite {
public:
    // Speed and direction go into course_ before InitTrajectory, which takes them in and adds the
    // start point. PosX and PosY are not set here; they follow from the first OnMove.
    BenchBullet(TSpriteEngine& engine, std::mt19937& rng) : TImageSprite(engine), rng_(rng) {
        Image = &Images().Find("50cal");
        SpriteWidth = Image->PatternWidth();
        SpriteHeight = Image->PatternHeight();
        course_.Speed = 2;
        course_.Direction = std::uniform_real_distribution<double>(0, 6.28)(rng);
        course_ = InitTrajectory(course_, std::uniform_int_distribution<int>(0, 1500)(rng),
                                 std::uniform_int_distribution<int>(0, 1500)(rng), 0, 0);
        // Random starting ages keep the rounds from all expiring on the same tick. With steps of
        // 20, a round starting at 0 is replaced on its 36th move (720), one starting at 600 on its
        // 6th.
        age_ = std::uniform_int_distribution<int>(0, 600)(rng);
    }
    void OnMove(int moveCount) override {
        course_ = StepTrajectory(course_, moveCount);
        PosX = course_.CurX;
        PosY = course_.CurY;
        age_ += moveCount;
        // A killed round stays in the engine until Dead sweeps it. Without the IsDead test,
        // another Move before that sweep would make a second replacement and the count would grow.
        if (age_ > 700 && !IsDead()) {
            Kill();
            new BenchBullet(Engine(), rng_);
        }
    }

private:
    std::mt19937& rng_;
    Trajectory course_{};
    int age_;
};

class BenchEffect : public TImageSprite {
public:
    BenchEffect(TSpriteEngine& engine, std::mt19937& rng) : TImageSprite(engine) {
        Image = &Images().Find("Explosion");
        SpriteWidth = Image->PatternWidth();
        SpriteHeight = Image->PatternHeight();
        AnimFrames = Image->PatternCount();
        AnimRate = 0.012;
        // Looping, with no age limit, keeps the number of effects constant.
        AnimLoop = true;
        PosX = std::uniform_int_distribution<int>(0, 1500)(rng);
        PosY = std::uniform_int_distribution<int>(0, 1500)(rng);
        Collides = true;
        SetDrawZ(8);
    }
};

// Units stand in rows of four, 300 pixels apart, one kind to a column: unit 5 is a spitfire_mk1 at
// (400, 400).
void Populate(TSpriteEngine& engine, std::mt19937& rng, int units, int bullets, int effects) {
    const char* kinds[] = {"hayabusa", "spitfire_mk1", "M3_dai", "97t_dai"};
    for (int i = 0; i < units; ++i) new BenchUnit(engine, kinds[i % 4], 100 + (i % 4) * 300, 100 + (i / 4) * 300);
    for (int i = 0; i < bullets; ++i) new BenchBullet(engine, rng);
    for (int i = 0; i < effects; ++i) new BenchEffect(engine, rng);
}

void BM_EngineTick(benchmark::State& state) {
    TSpriteEngine engine;
    std::mt19937 rng(7);
    Populate(engine, rng, 16, 1000, 100);
    for (auto _ : state) {
        // Move comes first because rounds expire and are replaced during it; Dead then clears the
        // spent ones, bringing the world back to 16 + 1000 + 100 = 1116 sprites.
        engine.Move(20);
        engine.Dead();
    }
    state.counters["sprites"] = engine.Count();
}
BENCHMARK(BM_EngineTick)->Unit(benchmark::kMicrosecond);

void BM_Frame8Bit(benchmark::State& state) {
    // The screen uses the same palette the pictures were prepared with, so their 8-bit colour
    // indices mean the same on both.
    const Palette& palette = Images().SharedPalette();
    TDirectDrawSurface screen(640, 480, 8, &palette);
    FontCache fonts;
    TCanvas canvas(screen, fonts);
    TSpriteEngine engine(&screen);
    auto* ground = new TBackgroundSprite(engine);
    ground->Image = &Images().Find("MAP");
    ground->Tile = true;
    ground->SetMapSize(30, 30);
    // The remainder keeps each cell within the patterns MAP has, while the two factors vary the
    // tiles across the ground.
    for (int x = 0; x < 30; ++x)
        for (int y = 0; y < 30; ++y) ground->SetCell(x, y, (x * 7 + y * 3) % Images().Find("MAP").PatternCount());
    ground->SetDrawZ(-50);
    std::mt19937 rng(11);
    // 200 sprites spread over the view.
    Populate(engine, rng, 16, 150, 34);
    for (int i = 0; i < engine.Count(); ++i) {
        engine.Item(i).PosX = std::uniform_int_distribution<int>(0, 600)(rng);
        engine.Item(i).PosY = std::uniform_int_distribution<int>(0, 440)(rng);
    }
    engine.PosX = -150;
    engine.PosY = -150;
    const std::string lines[10] = {"ＨＰ: 200",
                                   "速度: 75%",
                                   "回避: 100%",
                                   "機銃: 300",
                                   "爆弾: 1 砲弾: 1",
                                   "FPS: 50",
                                   "人数: 16",
                                   "SCORE: 3",
                                   "  隼 さんがログインしました。",
                                   "Thank you!(今後もっと改善します)"};
    // Nothing moves between iterations, so each one draws the same picture and the timings are
    // comparable.
    for (auto _ : state) {
        screen.Fill(0);
        engine.Draw();
        canvas.Brush.Style = TBrushStyle::bsClear;
        canvas.Font.Color = 0xFFFFFF;
        canvas.Font.SetSize(12);
        for (int i = 0; i < 10; ++i) canvas.TextOut(10, 10 + i * 20, lines[i]);
        benchmark::DoNotOptimize(screen.Pixels());
    }
}
BENCHMARK(BM_Frame8Bit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv

// Supplies main, which runs what the BENCHMARK lines registered at start-up; a program can link
// only one.
BENCHMARK_MAIN();
