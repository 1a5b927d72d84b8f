// The map file "front1.map" as the play scene reads it on a live machine: the record
// read over the editor's defaults (a short file keeps the defaults beyond its end and
// shows the player a box), the background laid from its tile grid, play ticks drawing
// it, and the overview map drawn from it.
//
// The input is the file. A whole map is 399,796 bytes, but the game looks only at the
// tile grid that ends at byte 12,596, so the seeds are maps cut after the grid: a short
// file takes the same path to the grid as a whole one, only with the box shown.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/virtual_keys.h"
#include "support/fuzz_machine.h"

namespace {

struct OneMachine {
    OneMachine() : machine((kv::fuzz::HeadlessEnvironment(), app), bus, "A", 0) {}
    kv::TApplication app;
    kv::InProcessBus bus;
    kv::fuzz::Machine machine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static OneMachine one;
    kv::fuzz::Machine& machine = one.machine;
    machine.ForgetLogs();
    // The program's folder comes before the installed data, so this file is the one read.
    kv::fuzz::WriteFile(machine.Folder() / "front1.map", {data, size});
    kv::TMainForm& form = machine.Form();
    form.StartScene(kv::gsPlay);
    machine.Lobby().RequestNewUnit();
    machine.Lobby().Poll();
    form.DXTimerTimer();
    form.FormKeyDown(kv::VK_M);  // the overview map
    form.DXTimerTimer();
    form.FormKeyDown(kv::VK_M);
    form.DXTimerTimer();
    return 0;
}
