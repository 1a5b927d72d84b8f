// The program's command-line options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct ScreenshotRequest {
    std::int64_t tick = 0;
    std::filesystem::path file;
};

struct CommandLine {
    bool headless = false;
    std::filesystem::path dir;       // the program's folder; empty = the default
    bool start = false;              // press the start button at once
    std::optional<bool> fullScreen;  // --fullscreen / --window; unset = the settings'
    std::optional<int> bits;         // 8 or 16
    bool noBackground = false;
    std::optional<std::int64_t> ticks;  // after this many play ticks, leave play as Escape does
    // The world stands still, and the run's ticks are not counted, until the session
    // holds this many players: scripted games start together however slow the joiners.
    std::optional<int> waitPlayers;
    std::filesystem::path inputScript;
    std::vector<ScreenshotRequest> screenshots;
    std::filesystem::path trace;
    std::filesystem::path record;  // write this game's replay here (network games are recorded anyway)
    std::filesystem::path replay;  // play this replay instead of a game: no session, no keys
    // A headless run draws the world and the heads-up display on every tick, not only
    // on those it writes a screenshot after.
    bool draw = false;
    std::filesystem::path deliveryLog;  // a line for every record sent and taken in
    std::optional<std::uint64_t> seed;
    int tickMs = 20;
    int scale = 0;
    bool music = false;  // play the music list in play, whatever the settings say
    bool solo = false;   // one machine hosting alone
    int bots = 0;        // computer players joining the session from this process
    bool host = false;   // host a network session (no connection dialog)
    std::string sessionName;
    std::string join;                   // join the session of this host (no connection dialog)
    std::optional<std::uint16_t> port;  // where a session listens; 1944 unless given
    bool find = false;                  // list the games the local network answers with, and end
    // The host asks the home router to forward its port (UPnP IGD, NAT-PMP) unless told
    // not to, here or by a non-empty KORVASTEL_NO_PORT_MAPPING.
    bool noPortMapping = false;
    std::string name;  // the player's name
    int unit = 0;      // 0..3: 隼, Spitfire, M3, 97式
    // Run the login exchange at start, as the "HTTP-LOGIN-SYSTEM" button does with its
    // question answered yes.
    bool login = false;
};

// Reads "TICK:FILE.png"; throws std::invalid_argument with a message for the user.
ScreenshotRequest ParseScreenshotRequest(const std::string& text);

// "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT" as --join takes it; throws
// std::invalid_argument with a message for the user.
struct JoinAddress {
    std::string host;
    std::optional<std::uint16_t> port;
};
JoinAddress ParseJoinAddress(const std::string& text);

// The folder the program reads and writes its files in: the given one, else the
// executable's folder, else (when that is not writable) $XDG_DATA_HOME/korvastel.
std::filesystem::path ProgramFolder(const std::filesystem::path& given, const std::filesystem::path& executable);

}  // namespace kv
