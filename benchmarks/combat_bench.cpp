// What a battle costs one machine: 16 real units circling and firing everything they
// have, with every kind of round, burst, puff, fragment and item alive at once; the
// world's tick, the full frame at both colour depths, and how the collision walk grows
// with the number of sprites.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/fonts.h"
#include "platform/image_list.h"
#include "platform/sprite_engine.h"
#include "platform/surface.h"
#include "world/effects.h"
#include "world/item.h"
#include "world/milunit.h"
#include "world/projectiles.h"
#include "world/world_context.h"

namespace kv {
namespace {

// One machine without a main window: it hosts (so hits cost what they cost the host),
// its messages go nowhere, and it draws into a screen of its own.
class BenchWorld : public WorldContext {
public:
    explicit BenchWorld(int bits) {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        images_.LoadFromFile(std::string(KV_DATA_DIR) + "/img.dat");
        const Palette& palette = images_.BuildSharedPalette();
        images_.Restore(bits, &palette);
        screen_ = std::make_unique<TDirectDrawSurface>(640, 480, bits, &palette);
        engine_ = std::make_unique<TWorldEngine>(screen_.get(), *this);
    }
    ~BenchWorld() override { engine_->Clear(); }

    const TDXImageList& Images() const override { return images_; }
    void PlaySoundAt(std::string_view, bool, double, double) override {}
    bool MapMode() const override { return false; }
    bool IsHost() const override { return true; }
    bool BackgroundOption() const override { return true; }
    int DisplayWidth() const override { return 640; }
    int DisplayHeight() const override { return 480; }
    std::mt19937& Random() override { return random_; }
    bool IsPlayerUnit(const TSprite&) const override { return false; }
    void SetTargetDistance(std::int32_t) override {}
    TMilunit* GetPlayerUnit() const override { return nullptr; }
    TMilunit* GetCameraTarget() const override { return nullptr; }
    void SetCameraTarget(TMilunit*) override {}
    void SendHitPoints(std::int32_t, std::int32_t, bool) override { ++sent; }
    void SendAmmo(std::int32_t, std::int32_t, std::int32_t, bool, std::int32_t) override { ++sent; }
    void SendScoreChange(std::int32_t, std::int32_t) override { ++sent; }
    void SendItem(std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool) override { ++sent; }
    void SendNotice(const std::string&) override { ++sent; }
    std::string LookupPlayerName(std::int32_t player) const override {
        std::string name = std::to_string(player);
        name.insert(0, 1, 'P');
        return name;
    }
    void ReleasePlayerUnit() override {}
    void StartRespawnCountdown(std::int32_t) override {}

    TWorldEngine& Engine() { return *engine_; }
    TDirectDrawSurface& Screen() { return *screen_; }
    long sent = 0;

private:
    TDXImageList images_;
    std::mt19937 random_{1944};
    std::unique_ptr<TDirectDrawSurface> screen_;
    std::unique_ptr<TWorldEngine> engine_;  // last: its sprites go before the images
};

constexpr std::array<UnitType, 4> Types = {15, 1, 24, 25};  // hayabusa, spitfire, M3, Type 97
constexpr std::uint16_t Firing = ctlGun | ctlLeft;          // circle on the spot, guns going

// A unit as an announce leaves it, already under way: aircraft in the air, tanks fast
// enough to turn. Its type takes over on its first move.
TMilunit* MakeUnit(TWorldEngine& engine, int index, double x, double y, std::uint16_t controls) {
    auto* unit = new TMilunit(engine);
    unit->TypeId = Types[static_cast<std::size_t>(index % 4)];
    unit->Side = index % 4 == 0 || index % 4 == 3 ? asJapanese : asAllied;
    unit->OwnerId = index + 1;
    unit->PosX = x;
    unit->PosY = y;
    unit->Angle = (index * 47) % 360;
    unit->Throttle = 0.5f;
    unit->IsVisible = true;
    unit->ControlFlags = controls;
    return unit;
}

// The battle: 16 units in a 4 × 4 block 150 pixels apart, in the middle of the view, so
// that every unit's rounds cross the others and all of it is on the screen.
class Battle {
public:
    explicit Battle(BenchWorld& world) : world_(world) {
        TWorldEngine& engine = world.Engine();
        ground_ = new TBackgroundSprite(engine);
        const TPictureCollectionItem& map = world.Images().Find("MAP");
        ground_->Image = &map;
        ground_->Tile = true;
        ground_->SetMapSize(40, 40);
        for (int x = 0; x < 40; ++x)
            for (int y = 0; y < 40; ++y) ground_->SetCell(x, y, (x * 7 + y * 3) % map.PatternCount());
        ground_->SetDrawZ(-50);
        for (int i = 0; i < 16; ++i)
            units_.push_back(MakeUnit(engine, i, 1090 + (i % 4) * 150, 1000 + (i / 4) * 120, Firing));
        engine.PosX = -1000;
        engine.PosY = -960;
        // Long enough for every kind to be alive: the first bombs have burst (78 moves),
        // rockets have burst (87), shells are in flight, wrecks are falling.
        for (int t = 0; t < 200; ++t) Tick();
    }

    // One world tick, and what keeps the battle going: stores and rounds topped up,
    // hit points put back (four units kept smoking), a bomb, rocket or shell fired every
    // 20 ticks by each unit, a wreck thrown every 10 ticks, four items on the ground (two
    // of them where units keep taking them).
    void Tick() {
        TWorldEngine& engine = world_.Engine();
        for (std::size_t i = 0; i < units_.size(); ++i) {
            TMilunit& unit = *units_[i];
            if (unit.SetUpDone) {
                unit.HitPoints = i < 4 ? 20 : (unit.IsAircraft ? 200 : 600);
                unit.GunPos->Rounds.fill(300);
                unit.Shells = 30;
                unit.Bombs = 10;
            }
            if ((tick_ + static_cast<int>(i)) % 20 == 0)
                unit.ControlFlags = Firing | ctlShell | (unit.IsAircraft ? ctlBomb : 0);
        }
        if (tick_ % 10 == 0) {
            const TMilunit& wreck = *units_[static_cast<std::size_t>((tick_ / 10) % 16)];
            SpawnDebris(engine, std::string(wreck.Image->Name()) + "_JIB", static_cast<int>(wreck.PosX),
                        static_cast<int>(wreck.PosY));
        }
        for (std::size_t k = 0; k < items_.size(); ++k) {
            if (items_[k]) continue;
            auto* item = new TItem(engine);
            item->Kind = static_cast<std::int32_t>(k);
            item->ItemNo = tick_ * 4 + static_cast<int>(k);
            if (k < 2) {
                // Dropped on a unit: taken on its first move, and made again next tick.
                const auto at = static_cast<std::size_t>((tick_ + 5 * static_cast<int>(k)) % 16);
                const TMilunit& near = *units_[at];
                item->PosX = near.PosX + 20;
                item->PosY = near.PosY + 20;
            } else {
                // Lying at the edge of the block, where a circling tank now and then takes one.
                item->PosX = 1000 + 560 * static_cast<double>(k - 2);
                item->PosY = 1390;
            }
            items_[k] = item;
        }
        engine.Move(20);
        // A taken item is freed by the sweep; it is made again next tick.
        for (TItem*& item : items_)
            if (item->IsDead()) item = nullptr;
        engine.Dead();
        ++tick_;
    }

    // The frame a player sees: the screen cleared, the ground, every sprite in depth
    // order, and the heads-up lines (outlined, as the game draws them, or plain).
    void Draw(TCanvas& canvas, bool outlined = true) {
        world_.Screen().Fill(0);
        world_.Engine().Draw();
        canvas.Brush.Style = TBrushStyle::bsClear;
        canvas.Font.Color = 0xFFFFFF;
        canvas.Font.SetSize(12);
        canvas.Font.Outlined = outlined;
        for (int i = 0; i < 10; ++i) canvas.TextOut(10, 10 + i * 20, HudLines[i]);
    }

    // Sprites by class: what the battle holds at the moment.
    std::map<std::string, int> Census() const {
        std::map<std::string, int> count;
        const TWorldEngine& engine = world_.Engine();
        for (int i = 0; i < engine.Count(); ++i) count[engine.Item(i).ClassName()] += 1;
        return count;
    }

    void Report(benchmark::State& state) const {
        for (const auto& [name, n] : Census()) state.counters[name] = n;
        state.counters["sprites"] = world_.Engine().Count();
    }

private:
    static constexpr const char* HudLines[10] = {"ＨＰ: 200",
                                                 "速度: 75%",
                                                 "回避: 100%",
                                                 "機銃: 300",
                                                 "爆弾: 1 砲弾: 1",
                                                 "FPS: 50",
                                                 "人数: 16",
                                                 "SCORE: 3",
                                                 "  隼 さんがログインしました。",
                                                 "P3がP7に撃破されました。"};

    BenchWorld& world_;
    TBackgroundSprite* ground_ = nullptr;
    std::vector<TMilunit*> units_;
    std::array<TItem*, 4> items_{};  // one of each kind
    int tick_ = 0;
};

void BM_CombatTick(benchmark::State& state) {
    BenchWorld world(8);
    Battle battle(world);
    for (auto _ : state) battle.Tick();
    battle.Report(state);
}
BENCHMARK(BM_CombatTick)->Unit(benchmark::kMicrosecond);

// The frame alone, on a battle stepped between iterations so that the picture changes.
void BM_CombatFrame(benchmark::State& state) {
    BenchWorld world(static_cast<int>(state.range(0)));
    Battle battle(world);
    FontCache fonts;
    TCanvas canvas(world.Screen(), fonts);
    for (auto _ : state) {
        state.PauseTiming();
        battle.Tick();
        state.ResumeTiming();
        battle.Draw(canvas, state.range(1) != 0);
        benchmark::DoNotOptimize(world.Screen().Pixels());
    }
    battle.Report(state);
}
BENCHMARK(BM_CombatFrame)
    ->ArgNames({"bits", "outlined"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Unit(benchmark::kMicrosecond);

// The walk every unit makes each tick: 16 units tested against a world of N other
// sprites. The rounds lie still, spread over the whole map but clear of the units, so
// that the walk finds nothing and every iteration visits the same world.
void BM_CollisionWalk(benchmark::State& state) {
    const auto others = static_cast<int>(state.range(0));
    BenchWorld world(8);
    TWorldEngine& engine = world.Engine();
    std::vector<TMilunit*> units;
    for (int i = 0; i < 16; ++i) units.push_back(MakeUnit(engine, i, 100 + (i % 4) * 150, 100 + (i / 4) * 120, 0));
    engine.Move(20);  // the units set themselves up
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coordinate(800, 8900);
    for (int i = 0; i < others; ++i) {
        auto* round = new TTama(engine);
        round->PosX = coordinate(rng);
        round->PosY = coordinate(rng);
    }
    long visited = 0;
    for (auto _ : state)
        for (TMilunit* unit : units) visited += unit->CheckCollisions();
    if (visited != 0) state.SkipWithError("the walk met a round; the benchmark's world is wrong");
    state.counters["sprites"] = engine.Count();
    // Rectangle tests per second: flat when the walk grows linearly with the sprites.
    state.SetItemsProcessed(state.iterations() * 16 * engine.Count());
}
BENCHMARK(BM_CollisionWalk)->ArgName("sprites")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv
