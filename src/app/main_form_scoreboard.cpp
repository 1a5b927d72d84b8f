// The scoreboard under Tab and the lines for players gone quiet, drawn over every
// screen of play; and the tallies they are made from.
#include <string>

#include "app/main_form.h"
#include "app/scoreboard.h"
#include "world/milunit.h"

namespace kv {

namespace {

// Turns the session's players and their running tallies into the text drawn over play. Score
// changes accumulate in Tallies; ScoreboardEntries joins them with the session's player list, the
// link states and the units in the world. Both drawing methods gather the entries afresh on each
// call, so nothing drawn here is cached between frames, and both leave the canvas font white.
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kYellow = 0xFFFF00;
constexpr std::uint32_t kAqua = 0x00FFFF;
constexpr std::uint32_t kPanel = 0x000030;

struct Column {
    const char* Heading;
    int X;
};
// The order must match the cells array in DrawScoreboard, which is indexed by position here: a
// heading added without its cell would read past that array's end.
constexpr Column kColumns[] = {{"名前", 32},  {"陣営", 196},   {"機体", 256}, {"スコア", 320},
                               {"撃墜", 380}, {"被撃墜", 428}, {"応答", 484}, {"接続", 540}};

}  // namespace

// The score replaces the old one, while the change is summed by sign: +2 adds two kills, -1 adds
// one death, 0 touches only the score. An owner not seen before gets a new tally.
void TMainForm::TallyScoreChange(std::int32_t owner, std::int32_t change, std::int32_t score) {
    PlayerTally& tally = Tallies[owner];
    tally.Score = score;
    if (change > 0) tally.Kills += change;
    if (change < 0) tally.Deaths -= change;
}

// Empty without a lobby or an open session, so the callers need no check of their own.
std::vector<ScoreboardEntry> TMainForm::ScoreboardEntries() const {
    std::vector<ScoreboardEntry> entries;
    const Session* session = lobby_ ? lobby_->DXPlay() : nullptr;
    if (!session || !session->IsOpen()) return entries;
    for (const SessionPlayer& p : session->Players()) {
        ScoreboardEntry e;
        e.Player = p;
        // Only remote players have a link to ask about; the local one keeps the default state.
        e.Link = p.Remote ? session->LinkState(p.Id) : SessionLinkState{};
        if (const auto it = Tallies.find(static_cast<std::int32_t>(p.Id)); it != Tallies.end()) e.Tally = it->second;
        // The unit in the world is the latest word on its score.
        if (const TMilunit* unit = FindUnit(static_cast<std::int32_t>(p.Id))) e.Tally.Score = unit->OwnerScore;
        entries.push_back(std::move(e));
    }
    return entries;
}

void TMainForm::DrawConnectionLines(TCanvas& canvas) {
    const auto lines = SilenceLines(ScoreboardEntries());
    canvas.Font.SetSize(12);
    canvas.Font.Color = kYellow;
    int y = SilenceRow;
    for (const std::string& line : lines) {
        canvas.TextOut(320 - canvas.TextWidth(line) / 2, y, line);
        y += 16;
    }
    canvas.Font.Color = kWhite;
}

void TMainForm::DrawScoreboard(TCanvas& canvas) {
    const auto rows = ScoreboardRows(ScoreboardEntries());
    // One extra row for the headings; of the 12 pixels added, 6 lie above the first text.
    const int bottom = ScoreboardTop + ScoreboardRowHeight * (static_cast<int>(rows.size()) + 1) + 12;
    canvas.Brush.Style = TBrushStyle::bsSolid;
    canvas.Brush.Color = kPanel;
    canvas.Pen.Color = kAqua;
    canvas.Pen.Width = 1;
    canvas.Polygon({{ScoreboardLeft, ScoreboardTop},
                    {ScoreboardRight, ScoreboardTop},
                    {ScoreboardRight, bottom},
                    {ScoreboardLeft, bottom}});
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Font.SetSize(12);
    canvas.Font.Color = kAqua;
    int y = ScoreboardTop + 6;
    for (const Column& c : kColumns) canvas.TextOut(c.X, y, c.Heading);
    for (const ScoreboardRow& row : rows) {
        // Advanced before drawing, so the first player lands below the headings.
        y += ScoreboardRowHeight;
        canvas.Font.Color = row.Local ? kYellow : kWhite;
        const std::string cells[] = {row.Name,
                                     row.Side,
                                     row.Unit,
                                     std::to_string(row.Score),
                                     std::to_string(row.Kills),
                                     std::to_string(row.Deaths),
                                     row.RoundTrip,
                                     row.Link};
        for (std::size_t i = 0; i < std::size(kColumns); ++i) canvas.TextOut(kColumns[i].X, y, cells[i]);
    }
    canvas.Font.Color = kWhite;
}

}  // namespace kv
