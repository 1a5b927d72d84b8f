// What fifteen computer players cost the process that hosts them: a practice game of the
// player's machine and 15 bots on the in-process bus, each bot's pilot reading its world
// and pressing keys, every machine polled and ticked, as the program's loop does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/bot_machine.h"
#include "app/main_form.h"
#include "net/lobby.h"
#include "platform/inprocess_session.h"
#include "platform/shell.h"

namespace kv {
namespace {

std::filesystem::path BenchFolder(const std::string& name) {
    auto path = std::filesystem::temp_directory_path() / "korvastel_bench" / name;
    std::filesystem::create_directories(path);
    return path;
}

void BM_FifteenBotsTick(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TApplication app;
    std::ostringstream quiet;
    HeadlessMessageBoxes boxes{quiet};
    InProcessBus bus;
    TMainForm player(MainFormDeps{app, ProgramFiles{BenchFolder("player"), KV_DATA_DIR}, boxes, DisplayOptions{true, 1},
                                  false, 1, true, 20});
    player.FormCreate();
    player.DrawsScreen = false;
    TDXPlayForm lobby;
    player.SetLobby(&lobby);
    lobby.SetHost(&player);
    SessionOpenParams params;
    params.PlayerName = "Player";
    lobby.SetSession(std::make_unique<InProcessSession>(bus), params);
    player.StartScene(gsPlay);
    lobby.OpenSession();
    std::vector<std::unique_ptr<BotMachine>> bots;
    for (int n = 1; n <= 15; ++n) {
        const std::string name = "BOT" + std::to_string(n);
        bots.push_back(std::make_unique<BotMachine>(BotSetup{app,
                                                             ProgramFiles{BenchFolder(name), KV_DATA_DIR},
                                                             boxes,
                                                             name,
                                                             n % 2 == 1,
                                                             n % 4,
                                                             static_cast<std::uint64_t>(n),
                                                             true,
                                                             {}}));
        bots.back()->Join(std::make_unique<InProcessSession>(bus), SessionOpenParams{});
    }
    auto tick = [&] {
        lobby.Poll();
        for (auto& b : bots) b->Poll();
        player.DXTimerTimer();
        for (auto& b : bots) b->Tick();
    };
    // Past the take-off runs: the fighters fly, turn and fight.
    for (int i = 0; i < 400; ++i) tick();
    for (auto _ : state) tick();
    state.counters["per_bot_tick"] = benchmark::Counter(static_cast<double>(state.iterations()) * 15,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FifteenBotsTick)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv
