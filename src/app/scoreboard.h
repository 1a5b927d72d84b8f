// The scoreboard shown while Tab is held: every player of the session with side, unit,
// score, kills and deaths, the round trip to that player and how it is reached; and the
// line at the top of the screen for each player nothing has come from for a while.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/session.h"

namespace kv {

// What this machine has seen of one player's fortunes since it joined: the unit it
// last announced and the host's score changes for it.
struct PlayerTally {
    bool Seen = false;  // a unit of the player has been announced here
    std::int32_t Side = 0;
    std::int32_t UnitType = 0;
    std::int32_t Score = 0;
    int Kills = 0;   // the host's +1s: an enemy destroyed
    int Deaths = 0;  // the host's -1s: destroyed, or arrested for leaving the area
};

struct ScoreboardRow {
    PlayerId Id = 0;
    std::string Name;
    std::string Side;  // "日本軍", "連合軍", or "—" before any unit
    std::string Unit;
    std::int32_t Score = 0;
    int Kills = 0;
    int Deaths = 0;
    std::string RoundTrip;  // "12 ms", "<1 ms", or "—" while unknown and for this machine
    // "直接", "中継", "再接続中"; "自機" for this machine, "内部" for one in its process
    std::string Link;
    bool Local = false;
    friend bool operator==(const ScoreboardRow&, const ScoreboardRow&) = default;
};

// A player as the scoreboard is given it: the session's name and way, and the tally.
struct ScoreboardEntry {
    SessionPlayer Player;
    SessionLinkState Link;
    PlayerTally Tally;
};

// The rows, best score first; equal scores keep the session's join order.
std::vector<ScoreboardRow> ScoreboardRows(const std::vector<ScoreboardEntry>& entries);
std::string RoundTripText(const SessionLinkState& link, bool local);
std::string LinkText(SessionLink link);

// Silence up to this long is ordinary (the keep-alives come every 500 ms).
inline constexpr int SilenceShownAfterMs = 1000;
// The line for a player silent this long, or nothing while the silence is ordinary:
// "NAMEとの通信が途絶えています（3秒）", whole seconds counting up.
std::optional<std::string> SilenceLine(const std::string& name, int silentMs);
// The lines for every other player of the session, in join order.
std::vector<std::string> SilenceLines(const std::vector<ScoreboardEntry>& entries);

// Where the scoreboard and the lines go on the 640 x 480 screen.
inline constexpr int SilenceRow = 40;      // the first line's top; each further one 16 lower
inline constexpr int ScoreboardTop = 156;  // below the figures of the left column
inline constexpr int ScoreboardLeft = 24;
inline constexpr int ScoreboardRight = 616;
inline constexpr int ScoreboardRowHeight = 18;

}  // namespace kv
