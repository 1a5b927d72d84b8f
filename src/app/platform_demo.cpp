/*
 * Runs a self-contained scene on the platform layer: tiled ground, four units circling one point,
 * looped music, timed effects and a text overlay. Setup goes from palette to display to images,
 * and then to the sprites that point into those images. After that a loop pumps events and polls
 * the timer, whose callback moves, sweeps, draws and flips one frame per tick. The tick counter,
 * shared by the callback and the code after the loop, drives the camera, the effects, the
 * screenshots and the end of the run.
 */
#include "app/platform_demo.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

#include "app/embedded_resources.h"
#include "platform/application.h"
#include "platform/canvas.h"
#include "platform/fonts.h"
#include "platform/display.h"
#include "platform/frame_timer.h"
#include "platform/image_list.h"
#include "platform/sound.h"
#include "platform/sprite_engine.h"
#include "platform/virtual_keys.h"
#include "world/geometry.h"

namespace kv {

namespace {

constexpr int kGridOffset = 11696;  // the tile grid inside the map record
constexpr int kGridSize = 30;

// The program folder wins. The fallback path is returned unchecked, so a file absent from both
// places is noticed only by whoever opens it.
std::filesystem::path FindData(const std::filesystem::path& programFolder, const std::filesystem::path& dataFolder,
                               const char* name) {
    if (std::filesystem::exists(programFolder / name)) return programFolder / name;
    return dataFolder / name;
}

// A unit flying a circle round a point, showing the rotation pattern of its heading.
class CirclingUnit : public TImageSprite {
public:
    // The speed is in radians per move and its sign sets the direction. The image is kept by
    // pointer, so it has to outlive the sprite.
    CirclingUnit(TSpriteEngine& engine, const TPictureCollectionItem& image, double cx, double cy, double radius,
                 double phase, double speed)
        : TImageSprite(engine), cx_(cx), cy_(cy), radius_(radius), phase_(phase), speed_(speed) {
        Image = &image;
        SpriteWidth = image.PatternWidth();
        SpriteHeight = image.PatternHeight();
        AnimFrames = image.PatternCount();
    }

    void OnMove(int moveCount) override {
        phase_ += speed_ * moveCount;
        // The position is the sprite's top left corner; taking off half its size puts its centre
        // on the circle.
        PosX = cx_ + std::cos(phase_) * radius_ - SpriteWidth / 2;
        PosY = cy_ + std::sin(phase_) * radius_ - SpriteHeight / 2;
        // Flying clockwise, the heading is a quarter turn ahead of the radius.
        double heading = std::fmod(phase_ * 180 / std::numbers::pi + (speed_ > 0 ? 90 : -90), 360.0);
        // fmod keeps the sign of its input: at phase 0 with a negative speed the heading is -90,
        // which becomes 270 here.
        if (heading < 0) heading += 360;
        AnimFrame = AngleToFrame(AnimFrames, heading);
    }

private:
    double cx_, cy_, radius_, phase_, speed_;
};

class DemoEvents : public ApplicationEvents {
public:
    explicit DemoEvents(TApplication& app, DXTimer& timer) : app_(app), timer_(timer) {}
    void KeyDown(int vk) override {
        if (vk == VK_ESCAPE) app_.Terminate();
    }
    void FocusChanged(bool active) override { timer_.SetAppActive(active); }
    void CloseRequested() override { app_.Terminate(); }

private:
    TApplication& app_;
    DXTimer& timer_;
};

}  // namespace

int RunPlatformDemo(const CommandLine& options, const std::filesystem::path& programFolder,
                    const std::filesystem::path& dataFolder) {
    TApplication app;
    app.Title = "Korvastel";
    DXDraw display(DisplayOptions{options.headless, options.scale});
    TDXImageList images;
    images.LoadFromFile(FindData(programFolder, dataFolder, "img.dat"));
    const Palette& shared = images.BuildSharedPalette();
    // In an 8-bit mode pixels are indices into a colour table, so the display gets the images'
    // common palette before it is initialized, and the images are restored against that same
    // table.
    display.ColorTable() = shared;
    display.DefColorTable() = shared;
    display.SetDisplayMode(640, 480, 8);
    display.SetFullScreenOption(options.fullScreen);
    display.SetCaption(app.Title);
    display.Initialize();
    images.Restore(display.BitCount(), &display.ColorTable());

    TSpriteEngine world(&display.Surface());
    auto* ground = new TBackgroundSprite(world);
    {
        std::ifstream map(FindData(programFolder, dataFolder, "front1.map"), std::ios::binary);
        std::vector<char> record(399796);
        if (!map.read(record.data(), static_cast<std::streamsize>(record.size())))
            throw std::runtime_error("front1.map cannot be read");
        ground->SetMapSize(kGridSize, kGridSize);
        // The grid is stored column by column: cell (2, 5) is byte 11696 + 2 * 30 + 5 = 11761. The
        // cast keeps bytes above 127 from turning negative where char is signed.
        for (int x = 0; x < kGridSize; ++x)
            for (int y = 0; y < kGridSize; ++y)
                ground->SetCell(x, y, static_cast<std::uint8_t>(record[kGridOffset + x * kGridSize + y]));
    }
    ground->Image = &images.Find("MAP");
    ground->Tile = true;
    ground->SetDrawZ(-50);

    const double objectiveX = 4631, objectiveY = 4331;
    const char* units[] = {"hayabusa", "spitfire_mk1", "M3_dai", "97t_dai"};
    for (int i = 0; i < 4; ++i) {
        const bool aircraft = i < 2;
        // Starting phases lie a quarter turn apart. The opposite signs send aircraft clockwise and
        // tanks anticlockwise; at 20 moves a tick an aircraft turns 0.018 radians, so a lap takes
        // about 349 ticks.
        auto* unit = new CirclingUnit(world, images.Find(units[i]), objectiveX, objectiveY, aircraft ? 260 : 140,
                                      i * std::numbers::pi / 2, (aircraft ? 0.0009 : -0.0004));
        unit->SetDrawZ(aircraft ? 10 : 0);
    }

    // Sound: the built-in effects, and the march looped underneath.
    DXSound sound(!options.headless);
    TDXWaveList effects(sound);
    effects.Load(EmbeddedWaveList());
    TDXWaveList music(sound);
    music.LoadFromFile(FindData(programFolder, dataFolder, "DefMusic.dxw"));
    // Marked before Play, so that the piece starts out looped.
    music.SetAllLooped(true);
    if (music.Count() > 0) music.Play(music.Name(0));

    FontCache fonts;
    TCanvas canvas(display.Surface(), fonts);
    DXTimer timer;
    std::int64_t tick = 0;
    auto drawOverlay = [&] {
        canvas.Brush.Style = TBrushStyle::bsClear;
        canvas.Font.Name = "ＭＳ Ｐゴシック";
        canvas.Font.SetSize(12);
        canvas.Font.Color = 0xFFFFFF;
        const std::string title = "Korvastel — 目標地点の上空 (4631, 4331)";
        canvas.TextOut(320 - canvas.TextWidth(title) / 2, 0, title);
        const std::string lines[] = {"隼（日本軍）", "Spitfire mkⅠ（連合軍）", "M3（連合軍）", "97式中戦車（日本軍）",
                                     "FPS: " + std::to_string(timer.FrameRate())};
        for (int i = 0; i < 5; ++i) canvas.TextOut(10, 10 + i * 20, lines[i]);
        canvas.Pen.Color = 0x00FFFF;
        canvas.Pen.Width = 1;
        canvas.Ellipse(10, 320, 160, 470);
        canvas.Pen.Width = 2;
        // The centre of the circle above: (10 + 160) / 2 = 85 and (320 + 470) / 2 = 395.
        canvas.Dot(85, 395);
        canvas.Font.Name = "ＭＳ 明朝";
        canvas.Font.SetSize(20);
        const std::string caption = "Esc で終了";
        canvas.TextOut(320 - canvas.TextWidth(caption) / 2, 440, caption);
        canvas.Release();
    };
    timer.OnTimer = [&] {
        // The view drifts over the objective so the tiles scroll.
        world.PosX = -(objectiveX - 320) + std::sin(tick * 0.01) * 200;
        // Without the drift this is -4091, which puts world row 4331 at screen row 240, the middle
        // of the 480 lines.
        world.PosY = -(objectiveY - 240) + std::cos(tick * 0.013) * 120;
        // A burst from the fighters now and then, a tank gun less often.
        if (tick % 40 == 0) effects.Play("50cal");
        // Fires at ticks 75, 225, 375 and so on. These are all odd, so this never coincides with
        // the sound played every 40 ticks.
        if (tick % 150 == 75) effects.Play("tank_hou");
        display.Surface().Fill(0);
        world.Move(20);
        // Sprites killed during the move are swept here, before the draw can reach them.
        world.Dead();
        world.Draw();
        drawOverlay();
        // A screenshot shows the tick's finished frame, just as it is flipped.
        for (const auto& shot : options.screenshots)
            if (shot.tick == tick) display.SaveScreenshot(shot.file);
        display.Flip();
        ++tick;
        // Checked after the increment: a limit of 100 draws ticks 0 to 99, and a limit of 0 still
        // draws one frame.
        if (options.ticks && tick >= *options.ticks) app.Terminate();
    };
    timer.OnActivate = [&] { display.SetCaption(app.Title); };
    timer.OnDeactivate = [&] { display.SetCaption(app.Title + " [停止中]"); };
    timer.SetEnabled(true);
    display.Show();
    display.SetCursorHidden(true);

    DemoEvents events(app, timer);
    // Headless runs keep their own clock: every poll is a tick, as fast as the machine goes.
    std::uint64_t virtualNow = 0;
    while (!app.Terminated()) {
        app.ProcessEvents(events);
        // Events may have ended the run; leaving here avoids one more tick.
        if (app.Terminated()) break;
        if (options.headless) {
            virtualNow += static_cast<std::uint64_t>(timer.Interval);
            timer.Poll(virtualNow);
            continue;
        }
        timer.Poll(app.Now());
        // While the timer is paused there is no due time to wait for, so the loop wakes after 100
        // at the latest to look at events again.
        app.WaitUntil(timer.Running() ? timer.NextDue() : app.Now() + 100);
    }
    for (const auto& shot : options.screenshots)
        if (shot.tick >= tick)
            std::fprintf(stderr, "korvastel: no screenshot %s: the run ended before tick %lld\n", shot.file.c_str(),
                         static_cast<long long>(shot.tick));
    // The sprites refer to the images and the engine to the display's surface, so they go while
    // both still exist.
    world.Clear();
    display.Finalize();
    return 0;
}

}  // namespace kv
