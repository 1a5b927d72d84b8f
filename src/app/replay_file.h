// A game's replay: everything one machine took in, in the order it took it in, so that
// the same build can play the same world again tick for tick. A text file of one line
// per entry, written as the game goes and flushed after every line, so a run that dies
// leaves a replay that plays up to its last tick.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input.h"
#include "platform/session.h"

namespace kv {

// The format this build writes and the newest it reads.
inline constexpr int ReplayFormatVersion = 1;
// The first word of every replay file.
inline constexpr std::string_view ReplayMagic = "KVREPLAY";

// A replay that cannot be read: not a replay, from a later version, or damaged.
class ReplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The kinds of entry, as the letter that starts their line after the tick.
enum class ReplayKind : char {
    Tick = 'T',         // a tick runs now
    Seed = 'R',         // the random numbers were seeded with this
    Clock = 'C',        // the lobby read its clock
    Choices = 'G',      // the start-up choices play began with
    Devices = 'D',      // the keyboard and stick read differently from the last time
    Key = 'K',          // a key event from the window
    HandKey = 'H',      // a key held or released by a script
    Leave = 'L',        // the run was told to leave play (--ticks)
    Opened = 'O',       // the session opened, and stood so afterwards
    OpenAlready = 'A',  // the session came open (a machine alone), and stood so
    OpenFailed = 'F',   // the session did not open
    State = 'P',        // what the session reports changed
    Event = 'E',        // one event handed out by the session's poll
    PollEnd = 'Q',      // the poll that handed out the events before ended
    Link = 'N',         // the way to a player, as the scoreboard shows it, changed
    End = 'X',          // the program was closed here
};

// What the session reports of itself, kept with the replay whenever it changes.
struct ReplaySessionState {
    bool open = false;
    PlayerId local = 0;
    PlayerId host = 0;
    std::string provider;
    std::string sessionName;
    std::vector<SessionPlayer> players;
    friend bool operator==(const ReplaySessionState&, const ReplaySessionState&) = default;
};

enum class ReplayEventKind : char {
    Opened = 'o',
    Added = 'a',
    Deleted = 'd',
    Message = 'm',
    HostChanged = 'h',
    Lost = 'l'
};

struct ReplayDevices {
    std::vector<std::uint8_t> keysDown;  // virtual-key codes held, in order
    StickReading stick;
};

// One line of a replay, read back.
struct ReplayEntry {
    std::int64_t tick = 0;
    ReplayKind kind = ReplayKind::Tick;
    std::uint64_t number = 0;                         // Seed, Clock
    bool down = false;                                // Key, HandKey
    int key = 0;                                      // Key, HandKey
    int choices[4] = {0, 0, 0, 0};                    // Choices: bits, full screen, background, unit
    ReplayDevices devices;                            // Devices
    ReplaySessionState state;                         // Opened, OpenAlready, State
    SessionFailure failure = SessionFailure::Other;   // OpenFailed
    ReplayEventKind event = ReplayEventKind::Opened;  // Event
    PlayerId player = 0;                              // Event: who joined, left, sent or hosts now
    std::string text;                                 // Event: name or reason; OpenFailed: the message
    std::vector<std::uint8_t> record;                 // Event: the message's bytes
    SessionLinkState link;                            // Link, for player
};

// A whole replay: the header's values and the entries in file order.
struct ReplayRecording {
    int version = ReplayFormatVersion;
    std::string playerName;
    bool devices = false;  // the recording machine read a real keyboard
    std::vector<ReplayEntry> entries;
    bool ended = false;  // the program closed normally (an End entry)
};

// Reads a replay; a replay from a later format, or not a replay, throws ReplayError
// naming the file and what is wrong. A damaged last line (a run that died writing it)
// is left out.
ReplayRecording ReadReplay(const std::filesystem::path& file);
ReplayRecording ParseReplay(std::string_view text, const std::string& where);

// Writes a replay as the game goes.
class ReplayWriter {
public:
    // Throws std::runtime_error when the file cannot be made.
    ReplayWriter(const std::filesystem::path& file, const std::string& playerName, bool devices);
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter&) = delete;
    ReplayWriter& operator=(const ReplayWriter&) = delete;

    const std::filesystem::path& File() const { return file_; }

    // The ticks begun so far: what every entry is stamped with.
    std::int64_t Ticks() const { return ticks_; }
    // Notes that a tick runs now, and counts it.
    void TickStarts();

    void Seed(std::uint64_t seed);
    void Clock(std::uint64_t ms);
    void Choices(int bits, bool fullScreen, bool background, int unit);
    void Devices(const KeyStates& keys, const StickReading& stick);
    void Key(bool handKey, bool down, int key);
    void Leave();
    void Opened(const ReplaySessionState& state, bool already = false);
    void OpenFailed(SessionFailure failure, std::string_view message);
    void State(const ReplaySessionState& state);
    void Event(ReplayEventKind kind, PlayerId player, std::string_view text, std::span<const std::uint8_t> record);
    void Link(PlayerId player, const SessionLinkState& link);
    void PollEnd();
    void End();
    // Whether every line so far reached the disk; a replay that cannot be written stops
    // being written, and the game goes on.
    bool Healthy() const { return file_handle_ != nullptr; }

private:
    void Line(const std::string& text);
    std::filesystem::path file_;
    std::FILE* file_handle_ = nullptr;
    std::int64_t ticks_ = 0;
    bool ended_ = false;
};

// The replay file of a network game started now by this player: in replays/ of the
// program's folder, named by the date, time and the player's name, the oldest beyond
// the last `keep` removed. Makes the folder.
std::filesystem::path NewReplayFile(const std::filesystem::path& programFolder, const std::string& playerName,
                                    std::size_t keep = 20);

}  // namespace kv
