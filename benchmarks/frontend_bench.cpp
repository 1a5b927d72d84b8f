// What the player waits for outside the battle's own work: the picture list loaded with
// its shared palette, the real game window's frame (world, heads-up text, radar) and its
// overview map, the start-up dialog's first frame, and the built program's start-up.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "frontend/settings.h"
#include "frontend/start_dialog.h"
#include "frontend/start_form.h"
#include "net/lobby.h"
#include "platform/application.h"
#include "platform/display.h"
#include "platform/image_list.h"
#include "platform/inprocess_session.h"
#include "platform/shell.h"
#include "platform/virtual_keys.h"
#include "world/milunit.h"
#include "world/unit_types.h"

extern char** environ;

namespace kv {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, gone with its contents afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "korvastel_bench_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

void UseDummyDrivers() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
}

// What the game does with img.dat before the first picture: read every picture, build
// the one palette they share, and prepare the surfaces for the display's colour depth.
void BM_ImageListLoad(benchmark::State& state) {
    UseDummyDrivers();
    const int bits = static_cast<int>(state.range(0));
    const std::string file = std::string(KV_DATA_DIR) + "/img.dat";
    int pictures = 0;
    for (auto _ : state) {
        TDXImageList images;
        images.LoadFromFile(file);
        const Palette& palette = images.BuildSharedPalette();
        images.Restore(bits, &palette);
        pictures = images.Count();
        benchmark::DoNotOptimize(&images);
    }
    state.counters["pictures"] = pictures;
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_ImageListLoad)->ArgName("bits")->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// The game window in play, as the program makes it headless: the map of front1.map, the
// player's own unit from a practice session, and 15 more units circling around it, all
// of them on the screen and on the radar.
class PlayWindow {
public:
    // Fighting, the 15 units fire their guns all the time and a bomb, rocket or shell
    // now and then, and keep their stores and hit points topped up (Fight).
    // With a display of its own (not headless) the window is made and shown as in play.
    explicit PlayWindow(int bits, bool fighting = false, DisplayOptions display = DisplayOptions{true, 1})
        : fighting_(fighting) {
        UseDummyDrivers();
        app_ = std::make_unique<TApplication>();
        MainFormDeps deps{*app_, ProgramFiles{folder_.Path(), KV_DATA_DIR}, boxes_, display};
        deps.soundEnabled = false;
        deps.seed = 1;
        deps.seeded = true;
        form_ = std::make_unique<TMainForm>(std::move(deps));
        TMainForm& form = *form_;
        form.FormCreate();
        form.SetLobby(&lobby_);
        lobby_.SetHost(&form);
        lobby_.SetSession(MakeSoloSession("Bench"), SessionOpenParams{});
        // As the start button leaves it: the display made again at the chosen depth.
        form.Choices.bitCount = bits;
        form.Choices.unitChoice = 2;  // a tank: no gun sight, the radar as a tank sees it
        form.DXDraw.Finalize();
        form.DXDraw.SetDisplayMode(640, 480, bits);
        form.DXDraw.Initialize();
        if (!display.headless) form.DXDraw.Show();
        form.StartScene(gsPlay);
        lobby_.OpenSession();
        form.DXTimerTimer();  // the player's unit sets itself up
        if (!form.HasPlayerUnit) throw std::runtime_error("no player unit");
        const TMilunit& player = *form.PlayerUnit;
        constexpr UnitType Types[4] = {15, 1, 24, 25};  // hayabusa, spitfire, M3, Type 97
        for (int i = 0; i < 15; ++i) {
            auto* unit = new TMilunit(form.SpriteEngine);
            unit->TypeId = Types[i % 4];
            unit->Side = i % 2 == 0 ? asJapanese : asAllied;
            unit->OwnerId = 100 + i;
            unit->PosX = player.PosX - 280 + (i % 5) * 140;
            unit->PosY = player.PosY - 180 + (i / 5) * 180;
            unit->Angle = (i * 47) % 360;
            unit->Throttle = 0.5f;
            unit->IsVisible = true;
            unit->ControlFlags = fighting ? ctlLeft | ctlGun : ctlLeft;
            units_.push_back(unit);
        }
        for (int t = 0; t < 20; ++t) {
            Fight();
            form.DXTimerTimer();
        }
    }

    // What keeps a battle going from tick to tick without anybody at the keys.
    void Fight() {
        if (!fighting_) return;
        if (form_->HasPlayerUnit && form_->PlayerUnit->SetUpDone) form_->PlayerUnit->HitPoints = 600;
        for (std::size_t i = 0; i < units_.size(); ++i) {
            TMilunit& unit = *units_[i];
            if (!unit.SetUpDone) continue;
            unit.HitPoints = unit.IsAircraft ? 200 : 600;
            unit.GunPos->Rounds.fill(300);
            unit.Shells = 30;
            unit.Bombs = 10;
            unit.ControlFlags = ctlLeft | ctlGun;
            if ((ticks_ + static_cast<int>(i)) % 20 == 0)
                unit.ControlFlags |= ctlShell | (unit.IsAircraft ? ctlBomb : 0);
        }
        ++ticks_;
    }

    TDXPlayForm& Lobby() { return lobby_; }
    ~PlayWindow() { form_.reset(); }

    TMainForm& Form() { return *form_; }

    // The drawing part of the play tick: the screen cleared, the world in depth order (the
    // overview's snapshot over it in map mode) and the heads-up display with the radar.
    void Frame() {
        TMainForm& form = *form_;
        TDirectDrawSurface& screen = form.DXDraw.Surface();
        screen.Fill(0);
        form.SpriteEngine.Draw();
        if (form.MapModeOn && form.MapSnapshot)
            screen.Draw(0, 0, *form.MapSnapshot, form.MapSnapshot->ClientRect(), false, 0);
        form.DrawHud();
        benchmark::DoNotOptimize(screen.Pixels());
    }

private:
    ScratchFolder folder_;
    std::ostringstream boxText_;
    HeadlessMessageBoxes boxes_{boxText_};
    std::unique_ptr<TApplication> app_;
    TDXPlayForm lobby_;
    std::unique_ptr<TMainForm> form_;
    bool fighting_;
    std::vector<TMilunit*> units_;
    int ticks_ = 0;
};

void Report(benchmark::State& state, TMainForm& form) {
    int units = 0;
    for (int i = 0; i < form.SpriteEngine.Count(); ++i)
        units += dynamic_cast<const TMilunit*>(&form.SpriteEngine.Item(i)) != nullptr;
    state.counters["sprites"] = form.SpriteEngine.Count();
    state.counters["units"] = units;
}

// A full frame of the game window, the world stepped between frames so that it changes.
void BM_PlayFrame(benchmark::State& state) {
    PlayWindow window(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        window.Form().DXTimerTimer();
        state.ResumeTiming();
        window.Frame();
    }
    Report(state, window.Form());
}
BENCHMARK(BM_PlayFrame)->ArgName("bits")->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

// An X server started without -noreset starts afresh whenever its last client leaves,
// and a connection made meanwhile can be refused: a window made right after the one
// before was closed would then fail with "x11 not available". A hidden window kept for
// the whole run keeps SDL's connection open from one run of the benchmark to the next
// (and the runs then share it, as the game's windows do). Empty when it opened, else
// why it did not.
std::string KeepTheXServerConnected() {
    static std::string failure = [] {
        try {
            static DXDraw keeper(DisplayOptions{false, 1});
            keeper.SetDisplayMode(64, 48, 8);
            keeper.Initialize();
            return std::string();
        } catch (const std::exception& e) {
            return std::string(e.what()) + " (DISPLAY=" + std::getenv("DISPLAY") + ")";
        }
    }();
    return failure;
}

// A frame the player sees: the game window's frame drawn as above and shown in a real
// window on the X server of DISPLAY (Xvfb in ./bench), at 1× and 2× (the default window
// of a 1080-line desktop). The CPU time is this process's: drawing, converting the screen
// into the window's pixels and handing them to the X server. Without a GPU on X11 the
// present does not wait for the server's copy; presented flat out, as here, a frame waits
// for the server to finish reading the one before, which the wall time shows.
void BM_PresentedFrame(benchmark::State& state) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!std::getenv("DISPLAY") || (driver && std::strcmp(driver, "x11") != 0)) {
        state.SkipWithError("needs an X display (DISPLAY, SDL_VIDEODRIVER=x11)");
        return;
    }
    if (const std::string failure = KeepTheXServerConnected(); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const int scale = static_cast<int>(state.range(1));
    PlayWindow window(static_cast<int>(state.range(0)), false, DisplayOptions{false, scale});
    if (window.Form().DXDraw.WindowScale() != scale) {
        state.SkipWithError("the X screen is too small for the window");
        return;
    }
    // The tick between two frames moves the world without drawing it, so that the timed
    // frame is a new picture: one the same as the window shows would not be sent again.
    std::uint64_t sent = 0, before = window.Form().DXDraw.PresentCount();
    for (auto _ : state) {
        state.PauseTiming();
        sent += window.Form().DXDraw.PresentCount() - before;
        window.Form().DrawsScreen = false;
        window.Form().DXTimerTimer();
        window.Form().DrawsScreen = true;
        before = window.Form().DXDraw.PresentCount();
        state.ResumeTiming();
        window.Frame();
        window.Form().DXDraw.Flip();
    }
    sent += window.Form().DXDraw.PresentCount() - before;
    if (sent != static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError(("a frame was the same as the one before and was not sent to the window " +
                             std::to_string(sent) + "/" + std::to_string(state.iterations()))
                                .c_str());
        return;
    }
    state.SetLabel(window.Form().DXDraw.RendererName());
    Report(state, window.Form());
}
BENCHMARK(BM_PresentedFrame)
    ->ArgNames({"bits", "scale"})
    ->Args({8, 1})
    ->Args({8, 2})
    ->Args({16, 1})
    ->Args({16, 2})
    ->Unit(benchmark::kMicrosecond);

// One tick of a host in a 16-unit battle on the map of front1.map, as its machine makes
// it between two frames: the session polled (the records it sent to itself handled), the
// world moved with every unit's collision walk, hits, stores and occupation encoded and
// sent, the census and the item spawning. Nobody watches this machine, so it does not
// draw; BM_PlayFrame is the frame.
void BM_BattleTick(benchmark::State& state) {
    PlayWindow window(8, true);
    TMainForm& form = window.Form();
    form.DrawsScreen = false;
    for (auto _ : state) {
        window.Fight();
        window.Lobby().Poll();
        form.DXTimerTimer();
    }
    if (!form.HasPlayerUnit) state.SkipWithError("the player's unit was lost");
    Report(state, form);
}
BENCHMARK(BM_BattleTick)->Unit(benchmark::kMicrosecond);

// The M key: the whole map drawn small into the snapshot that map mode then shows, and
// M again to go back.
void BM_OverviewMapOpen(benchmark::State& state) {
    PlayWindow window(static_cast<int>(state.range(0)));
    TMainForm& form = window.Form();
    for (auto _ : state) {
        form.FormKeyDown(VK_M);
        state.PauseTiming();
        form.FormKeyUp(VK_M);
        form.FormKeyDown(VK_M);  // closed again, outside the timing
        form.FormKeyUp(VK_M);
        state.ResumeTiming();
    }
    if (form.MapModeOn) state.SkipWithError("map mode stayed on");
    Report(state, form);
}
BENCHMARK(BM_OverviewMapOpen)->ArgName("bits")->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

// A frame while the overview map is up: the world, the snapshot over it, the heads-up
// lines with the war situation and the overview's dots.
void BM_OverviewMapFrame(benchmark::State& state) {
    PlayWindow window(static_cast<int>(state.range(0)));
    TMainForm& form = window.Form();
    form.FormKeyDown(VK_M);
    form.FormKeyUp(VK_M);
    if (!form.MapModeOn) {
        state.SkipWithError("map mode did not come on");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        form.DXTimerTimer();
        state.ResumeTiming();
        window.Frame();
    }
    Report(state, form);
}
BENCHMARK(BM_OverviewMapFrame)->ArgName("bits")->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

// The start-up dialog from nothing to its first frame on the screen: its window made
// (hidden, under the dummy driver) and the first frame of its controls drawn, once the
// dialog's state has been read from the settings as the program does first.
void BM_StartDialogFirstFrame(benchmark::State& state) {
    UseDummyDrivers();
    ScratchFolder folder;
    TApplication app;
    Settings settings(folder.Path());
    ProgramFiles files{folder.Path(), KV_DATA_DIR};
    std::ostringstream quiet;
    HeadlessMessageBoxes boxes(quiet);
    DesktopShell shell("true");
    for (auto _ : state) {
        TStartForm form(StartFormContext{settings, files, boxes, shell, "Korvastel"}, StartFormHooks{});
        form.FormCreate();
        StartDialog dialog(form, false);
        dialog.Frame();
        benchmark::DoNotOptimize(dialog.ControlRect(StartControl::StartBtn));
    }
}
BENCHMARK(BM_StartDialogFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

// The built program, started as a fresh process, until it has done what is asked.
struct Spawned {
    pid_t pid = -1;
    // Its exit status; a program still running after 20 s is killed (and reported killed).
    int Wait() {
        int status = 0;
        for (int waited = 0; waited < 20000; ++waited) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) return status;
            usleep(1000);
        }
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return status;
    }
};

Spawned Spawn(const std::vector<std::string>& args, const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Spawned child;
    const int error = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error(std::string("cannot start the program: ") + std::strerror(error));
    return child;
}

const std::string& Program() {
    static const std::string program = std::string(KV_DATA_DIR) + "/korvastel";
    return program;
}

// From the exec of `korvastel --headless --start --ticks 1` to its first trace line:
// everything before play (settings, img.dat, palette, fonts, sounds, the map, the
// session) and the first tick. The trace goes into a pipe read here, so the line is seen
// the moment it is written; then the program is killed (the end of play it goes on to
// takes seconds, and does not count here).
void BM_ProcessStartToFirstTick(benchmark::State& state) {
    UseDummyDrivers();
    ScratchFolder folder;
    const fs::path fifo = folder.Path() / "trace.fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        state.SkipWithError("cannot make the trace pipe");
        return;
    }
    for (auto _ : state) {
        // Opened before the program starts, so that its end opens at once; a program that
        // dies before writing is noticed by the poll's time limit, not waited for forever.
        const int trace = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (trace < 0) {
            state.SkipWithError("cannot open the trace pipe");
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        Spawned child = Spawn({Program(), "--headless", "--start", "--ticks", "1", "--dir", folder.Path().string(),
                               "--trace", fifo.string()},
                              folder.Path() / "out.txt");
        char buffer[4096];
        ssize_t got = -1;
        pollfd wait{trace, POLLIN, 0};
        while (poll(&wait, 1, 10000) > 0 && (got = read(trace, buffer, sizeof buffer)) < 0 && errno == EAGAIN) {}
        const auto firstLine = std::chrono::steady_clock::now();
        const bool traced = got > 0;
        // What comes after (the end of play takes seconds) is of no interest here.
        kill(child.pid, SIGKILL);
        close(trace);
        child.Wait();
        state.SetIterationTime(std::chrono::duration<double>(firstLine - begin).count());
        if (!traced) {
            state.SkipWithError("the program wrote no trace");
            break;
        }
    }
}
BENCHMARK(BM_ProcessStartToFirstTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// From the exec of the program without --start to its start-up dialog's window: the
// program reads its settings, makes the game window and opens the dialog (the game
// itself is prepared only after the dialog's first frame); under the dummy video driver
// nobody could answer it, so it says so and ends right there. The dialog's first frame
// (BM_StartDialogFirstFrame) comes on top of this.
void BM_ProcessStartToDialogWindow(benchmark::State& state) {
    // Whatever display there is: a dialog that shows would wait for its player.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ScratchFolder folder;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        Spawned child = Spawn({Program(), "--dir", folder.Path().string()}, folder.Path() / "out.txt");
        const int status = child.Wait();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
            state.SkipWithError("the program did not stop at its dialog");
            break;
        }
    }
}
BENCHMARK(BM_ProcessStartToDialogWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kv
