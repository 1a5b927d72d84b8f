// A 16-player game in one process on the in-process session: every machine ticks and
// sends its unit's state as the game does, and every copy follows every other.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "net/lobby.h"
#include "platform/inprocess_session.h"
#include "platform/shell.h"

namespace kv {
namespace {

// One player's machine: form and lobby are wired to each other by pointer, so a machine stays
// where it was built, held through unique_ptr.
struct BenchMachine {
    BenchMachine(TApplication& app, InProcessBus& bus, int index)
        : form(MainFormDeps{app, ProgramFiles{folder(), KV_DATA_DIR}, boxes, DisplayOptions{true, 1}, false,
                            static_cast<std::uint64_t>(index + 1), true, 20}) {
        form.FormCreate();
        form.SetLobby(&lobby);
        lobby.SetHost(&form);
        SessionOpenParams params;
        params.PlayerName = "P";
        params.PlayerName += std::to_string(index);
        lobby.SetSession(std::make_unique<InProcessSession>(bus), params);
        // Sixteen machines spread evenly over choices 0 to 3, four on each; index 6 gets 2.
        form.Choices.unitChoice = index % 4;
        form.StartScene(gsPlay);
        lobby.OpenSession();
    }
    // Static because the initializer of form calls it; all machines share the one directory, and
    // creating it again does no harm.
    static std::filesystem::path folder() {
        auto path = std::filesystem::temp_directory_path() / "korvastel_bench";
        std::filesystem::create_directories(path);
        return path;
    }
    // Declaration order matters: boxes writes to quiet and form is handed boxes, so each must be
    // built before its user and destroyed after it.
    std::ostringstream quiet;
    HeadlessMessageBoxes boxes{quiet};
    TMainForm form;
    TDXPlayForm lobby;
};

void BM_SixteenMachinesThousandTicks(benchmark::State& state) {
    // The final 0 keeps a driver already set in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TApplication app;
    for (auto _ : state) {
        state.PauseTiming();
        InProcessBus bus;
        std::vector<std::unique_ptr<BenchMachine>> machines;
        for (int i = 0; i < 16; ++i) {
            machines.push_back(std::make_unique<BenchMachine>(app, bus, i));
            // Those already in, and the newcomer, poll after each opening, before the next machine
            // joins.
            for (auto& m : machines) m->lobby.Poll();
        }
        state.ResumeTiming();
        // Ticks 0, 25, up to 975 send extra state: 40 per machine, 640 in all.
        for (int tick = 0; tick < 1000; ++tick) {
            for (auto& m : machines) {
                m->lobby.Poll();
                m->form.DXTimerTimer();
                // A control change every 25 ticks, besides the periodic state.
                if (tick % 25 == 0) m->form.SendUnitState();
            }
        }
        // Teardown stays out of the measured time.
        state.PauseTiming();
        machines.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SixteenMachinesThousandTicks)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kv
