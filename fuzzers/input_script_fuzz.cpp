// The input script of unattended runs ("TICK down|up KEY" lines), which comes from a
// file named on the command line: parsed, then played out tick by tick as the main loop
// does. A script that parses hands out every one of its events exactly once, in tick
// order, and never one before its tick.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/input_script.h"

namespace {

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "input script: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<kv::ScriptedKey> events;
    try {
        events = kv::ParseInputScript(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        const kv::ScriptedKey& event = events[i];
        if (i > 0 && event.tick < events[i - 1].tick) Broken("events out of tick order");
        if (i > 0 && event.tick == events[i - 1].tick && event.line < events[i - 1].line)
            Broken("events of one tick out of the order written");
        // Every key the parser takes is one the names lead back to.
        const auto named = kv::FindVirtualKey(kv::NameOfVirtualKey(event.key));
        if (!named || *named != event.key) Broken("a key's name does not find the key");
    }
    // Played out with ticks skipped now and then, as a slow machine skips them.
    kv::InputScript script(events);
    std::size_t handed = 0;
    std::int64_t tick = events.empty() ? 0 : std::max<std::int64_t>(0, events.front().tick - 3);
    for (int step = 0; step < 64 && !script.Finished(); ++step) {
        for (const kv::ScriptedKey& event : script.EventsBefore(tick)) {
            if (event.tick > tick) Broken("an event before its tick");
            if (handed >= events.size() || event.line != events[handed].line) Broken("an event twice or lost");
            ++handed;
        }
        // Later ticks come in growing jumps, so a script reaching far ahead ends soon.
        const std::int64_t jump = std::int64_t{1} << std::min(step, 62);
        tick = tick > INT64_MAX - jump ? INT64_MAX : tick + jump;
    }
    for (const kv::ScriptedKey& event : script.EventsBefore(INT64_MAX)) {
        if (handed >= events.size() || event.line != events[handed].line) Broken("an event twice or lost");
        ++handed;
    }
    if (handed != events.size() || !script.Finished()) Broken("events left over");
    return 0;
}
