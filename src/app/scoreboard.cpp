/*
 * Turns the session's players, links and tallies into finished display text: sorted table rows for
 * the scoreboard, and a warning line for each remote player gone quiet. The functions keep no
 * state and work only from their arguments, so they can be called in any order. ScoreboardRows
 * fills a row through the unit, round-trip and link helpers, while SilenceLines filters the
 * players and leaves the threshold to SilenceLine.
 */
#include "app/scoreboard.h"

#include <algorithm>
#include <array>
#include <utility>

#include "world/unit_types.h"

namespace kv {

namespace {

struct UnitName {
    std::int32_t Type;
    const char* Name;
};
// As the start-up dialog's list names them.
constexpr std::array<UnitName, 4> kUnitNames{{{15, "隼"}, {1, "Spitfire"}, {24, "M3"}, {25, "97式"}}};

std::string UnitNameOf(std::int32_t type) {
    for (const auto& u : kUnitNames)
        if (u.Type == type) return u.Name;
    return "—";
}

}  // namespace

std::string RoundTripText(const SessionLinkState& link, bool local) {
    if (local || link.RoundTripUs < 0) return "—";
    // Nothing at all between two machines of one process; under a millisecond on a LAN.
    if (link.RoundTripUs > 0 && link.RoundTripUs < 1000) return "<1 ms";
    // Adding half a millisecond rounds to the nearest: 1499 us shows as 1 ms, 1500 us as 2 ms.
    return std::to_string((link.RoundTripUs + 500) / 1000) + " ms";
}

std::string LinkText(SessionLink link) {
    // A player that is not this machine but reached without wires shares its process.
    constexpr std::array<const char*, 4> kNames{"内部", "直接", "中継", "再接続中"};
    // The enumerator's number is the index, so the table must keep the order of SessionLink; at()
    // throws for a number past the fourth text.
    return kNames.at(static_cast<std::size_t>(link));
}

std::vector<ScoreboardRow> ScoreboardRows(const std::vector<ScoreboardEntry>& entries) {
    std::vector<ScoreboardRow> rows;
    for (const auto& e : entries) {
        ScoreboardRow row;
        row.Id = e.Player.Id;
        row.Name = e.Player.Name;
        row.Local = !e.Player.Remote;
        const PlayerTally& t = e.Tally;
        // Seen comes first because an untouched tally's Side is 0, which would otherwise be shown
        // as a side.
        row.Side = !t.Seen ? "—" : t.Side == asJapanese ? "日本軍" : "連合軍";
        row.Unit = t.Seen ? UnitNameOf(t.UnitType) : "—";
        row.Score = t.Score;
        row.Kills = t.Kills;
        row.Deaths = t.Deaths;
        row.RoundTrip = RoundTripText(e.Link, row.Local);
        row.Link = row.Local ? "自機" : LinkText(e.Link.Link);
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ScoreboardRow& a, const ScoreboardRow& b) { return a.Score > b.Score; });
    return rows;
}

std::optional<std::string> SilenceLine(const std::string& name, int silentMs) {
    // The limit itself still counts as ordinary: 1000 ms gives nothing, 1001 ms gives a line
    // saying 1 second.
    if (silentMs <= SilenceShownAfterMs) return std::nullopt;
    return name + "との通信が途絶えています（" + std::to_string(silentMs / 1000) + "秒）";
}

std::vector<std::string> SilenceLines(const std::vector<ScoreboardEntry>& entries) {
    std::vector<std::string> lines;
    for (const auto& e : entries) {
        if (!e.Player.Remote || e.Link.Link == SessionLink::Local) continue;
        if (auto line = SilenceLine(e.Player.Name, e.Link.SilentMs)) lines.push_back(std::move(*line));
    }
    return lines;
}

}  // namespace kv
