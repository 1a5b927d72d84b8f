// Game records as a peer sends them, into a live battle of two machines: each record
// goes through the lobby (decoding, the host's verdicts) into the main window's handling,
// and play ticks run between records, so what a record wrote into the world is also
// moved, collided and drawn.
//
// The input is a list of steps, each starting with one byte:
//   bits 0-1  0, 1: a record follows: bit 2 picks the receiving machine, bits 3-4 the
//                   sender (0 the other machine, 1 the receiver itself, as its own sends
//                   come back to it, 2 a number read next as u32, 3 the other machine),
//                   then a u16 length and that many bytes of record;
//             2:    one play tick on both machines;
//             3:    both sessions hand over what travels between the machines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "net/messages.h"
#include "support/fuzz_machine.h"
#include "world/milunit.h"

namespace {

constexpr int MaxSteps = 64;
constexpr int MaxTicks = 8;
constexpr std::size_t MaxRecord = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kv::fuzz::Battle battle;
    battle.Reset();
    kv::fuzz::ByteReader in({data, size});
    int ticks = 0;
    for (int step = 0; step < MaxSteps && !in.Empty(); ++step) {
        const std::uint8_t op = in.Byte();
        switch (op & 3) {
        case 0:
        case 1: {
            kv::fuzz::Machine& receiver = battle.At((op >> 2) & 1);
            kv::fuzz::Machine& other = battle.At(((op >> 2) & 1) + 1);
            std::uint32_t from = 0;
            switch ((op >> 3) & 3) {
            case 1: from = static_cast<std::uint32_t>(receiver.Id()); break;
            case 2: from = in.U32(); break;
            default: from = static_cast<std::uint32_t>(other.Id()); break;
            }
            const std::size_t length = in.U16() % (MaxRecord + 1);
            const auto record = in.Take(length);
            receiver.Lobby().DXPlayMessage(from, record);
            break;
        }
        case 2:
            if (ticks++ < MaxTicks) battle.Tick();
            break;
        default: battle.Pump(1); break;
        }
    }
    // Whatever the records set in motion gets one more tick to show itself.
    battle.Tick();
    return 0;
}
