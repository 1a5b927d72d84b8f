// Timed key presses for runs without a player: a script of lines "TICK down|up KEY",
// played into the main window as if the keys had been pressed before that tick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/virtual_keys.h"

namespace kv {

struct VirtualKeyName {
    VirtualKey key;
    std::string_view name;  // as virtual_keys.h spells it: "VK_LEFT", "VK_A"
};

// Every key virtual_keys.h names, once each.
std::span<const VirtualKeyName> VirtualKeyNames();
// "VK_LEFT", or a single letter or digit ("a", "7"); case does not matter.
std::optional<VirtualKey> FindVirtualKey(std::string_view name);
// The key's name, or "0x" and its code in hex for a key without one.
std::string NameOfVirtualKey(VirtualKey key);

struct ScriptedKey {
    std::int64_t tick = 0;
    bool down = true;  // pressed, else released
    VirtualKey key = VK_NONE;
    int line = 0;  // where the script said it
};

// Events in tick order; on one tick, in the order they were written. "#" starts a
// comment; blank lines are skipped. A bad line throws std::invalid_argument naming
// its number and what is wrong with it.
std::vector<ScriptedKey> ParseInputScript(std::string_view text);

class InputScript {
public:
    InputScript() = default;
    explicit InputScript(std::vector<ScriptedKey> events);

    // The events due by this play tick that were not handed out before: the ones the
    // main window hears before the tick runs. A tick that was skipped loses nothing.
    std::span<const ScriptedKey> EventsBefore(std::int64_t tick);
    bool Finished() const { return next_ == events_.size(); }

private:
    std::vector<ScriptedKey> events_;
    std::size_t next_ = 0;
};

// Reads and parses a script file. A bad line throws std::invalid_argument, an
// unreadable file std::runtime_error; both name the file.
InputScript LoadInputScript(const std::filesystem::path& file);

}  // namespace kv
