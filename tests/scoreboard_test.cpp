// The scoreboard under Tab and the lines for players gone quiet: their rules as tables,
// the tallies of a game on the in-process bus, and what the screen shows.
#include "app/scoreboard.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/lobby.h"
#include "platform/inprocess_session.h"
#include "platform/virtual_keys.h"
#include "support/main_form_fixture.h"
#include "world/milunit.h"

namespace kv {
namespace {

// The limit is strict: exactly 1000 ms still gives no line, and 1001 ms gives the first. The
// seconds are cut, not rounded, so 1999 ms reads 1 and 19500 ms reads 19; with that limit a line
// can never say 0 seconds.
TEST(ConnectionLine, ShowsOnlyAfterASecondOfSilenceCountingWholeSeconds) {
    const struct {
        int silentMs;
        std::optional<std::string> line;
    } cases[] = {
        {0, std::nullopt},
        {500, std::nullopt},
        {1000, std::nullopt},
        {1001, "Mioとの通信が途絶えています（1秒）"},
        {1999, "Mioとの通信が途絶えています（1秒）"},
        {3000, "Mioとの通信が途絶えています（3秒）"},
        {3999, "Mioとの通信が途絶えています（3秒）"},
        {19500, "Mioとの通信が途絶えています（19秒）"},
    };
    for (const auto& c : cases) EXPECT_EQ(SilenceLine("Mio", c.silentMs), c.line) << c.silentMs;
}

// Without a tally the entry stands for a player whose unit and score are not known yet; its row
// then shows dashes for side and unit, and zeros for the counts.
ScoreboardEntry Entry(PlayerId id, const std::string& name, bool remote, SessionLinkState link,
                      PlayerTally tally = {}) {
    return {SessionPlayer{id, name, remote}, link, tally};
}

// The time of silence decides, not the kind of link: A is quiet on a direct link and still gets a
// line (4200 ms reads 4), while C's 800 ms is too short. The entry that is not remote is skipped
// whatever its time says.
TEST(ConnectionLine, OneForEachOtherPlayerGoneQuietInJoinOrder) {
    const std::vector<ScoreboardEntry> entries = {
        Entry(1, "A", true, {SessionLink::Direct, 900, 4200}),
        Entry(2, "Me", false, {SessionLink::Local, 0, 99999}),  // this machine never
        Entry(3, "C", true, {SessionLink::Relayed, -1, 800}),   // quiet, but not for long
        Entry(4, "D", true, {SessionLink::Reconnecting, -1, 2500}),
        Entry(5, "E", true, {SessionLink::Local, 0, 0}),  // in this process
    };
    EXPECT_EQ(SilenceLines(entries),
              (std::vector<std::string>{"Aとの通信が途絶えています（4秒）", "Dとの通信が途絶えています（2秒）"}));
}

// Rows go by score, highest first, so a player with no tally counts as 0 and stands above one at
// -2. The two ties here, at 3 and at 0, come out in the order the entries were given.
TEST(Scoreboard, RowsGiveEveryPlayerBestScoreFirst) {
    // After the side and the unit's number come score, kills and deaths. The score is kills less
    // deaths: 4 - 1 = 3 here, 3 - 0 = 3 for the tank and 0 - 2 = -2 for the Spitfire.
    PlayerTally hayabusa{true, asJapanese, 15, 3, 4, 1};
    PlayerTally tank{true, asAllied, 24, 3, 3, 0};
    PlayerTally spitfire{true, asAllied, 1, -2, 0, 2};
    const std::vector<ScoreboardEntry> entries = {
        Entry(7, "Spit", true, {SessionLink::Relayed, -1, 0}, spitfire),
        Entry(8, "Me", false, {}, hayabusa),
        Entry(9, "Tank", true, {SessionLink::Direct, 12'400, 0}, tank),
        Entry(10, "New", true, {SessionLink::Reconnecting, 400, 1200}),
        Entry(11, "Bus", true, {SessionLink::Local, 0, 0}),
    };
    // The last three columns are round trip, link and whether the row is this machine's. A round
    // trip of -1 is unknown and shows a dash; 12'400 microseconds show as 12 ms. This machine's
    // row has a dash and its own link word, even with a default link state.
    const std::vector<ScoreboardRow> expected = {
        {8, "Me", "日本軍", "隼", 3, 4, 1, "—", "自機", true},
        {9, "Tank", "連合軍", "M3", 3, 3, 0, "12 ms", "直接", false},
        {10, "New", "—", "—", 0, 0, 0, "<1 ms", "再接続中", false},
        {11, "Bus", "—", "—", 0, 0, 0, "0 ms", "内部", false},
        {7, "Spit", "連合軍", "Spitfire", -2, 0, 2, "—", "中継", false},
    };
    EXPECT_EQ(ScoreboardRows(entries), expected);
}

// From 1000 microseconds up the time rounds to the nearest millisecond, halves upward: 1499 gives
// 1 and 1500 gives 2. Below that, anything but zero reads as under 1 ms, so 999 is not rounded up
// to 1. The local player gets a dash even with a measured time.
TEST(Scoreboard, RoundTripsAreWholeMillisecondsRounded) {
    const struct {
        std::int64_t us;
        const char* text;
    } cases[] = {{-1, "—"},      {0, "0 ms"},    {1, "<1 ms"},   {999, "<1 ms"},
                 {1000, "1 ms"}, {1499, "1 ms"}, {1500, "2 ms"}, {250'000, "250 ms"}};
    for (const auto& c : cases) EXPECT_EQ(RoundTripText({SessionLink::Direct, c.us, 0}, false), c.text) << c.us;
    EXPECT_EQ(RoundTripText({SessionLink::Direct, 5000, 0}, true), "—") << "this machine";
}

// An in-process session whose ways to the others the test decides.
class SteeredSession final : public Session {
public:
    explicit SteeredSession(InProcessBus& bus) : inner_(bus) {}
    // An entry here replaces what the bus session reports for that player; erasing it brings the
    // real state back. Only the reported state changes: messages still pass, even to a player
    // marked as reconnecting.
    std::map<PlayerId, SessionLinkState> links;

    void Open(const SessionOpenParams& p) override { inner_.Open(p); }
    void Close() override { inner_.Close(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    PlayerId LocalPlayer() const override { return inner_.LocalPlayer(); }
    PlayerId HostPlayer() const override { return inner_.HostPlayer(); }
    const std::vector<SessionPlayer>& Players() const override { return inner_.Players(); }
    // Uses find rather than operator[], which would insert an entry and cannot be called on a
    // const map.
    SessionLinkState LinkState(PlayerId player) const override {
        const auto it = links.find(player);
        return it == links.end() ? inner_.LinkState(player) : it->second;
    }
    std::string ProviderName() const override { return inner_.ProviderName(); }
    std::string SessionName() const override { return inner_.SessionName(); }
    void SendToOthers(std::span<const std::uint8_t> r) override { inner_.SendToOthers(r); }
    void SendTo(PlayerId p, std::span<const std::uint8_t> r) override { inner_.SendTo(p, r); }
    void Poll(SessionEvents& e) override { inner_.Poll(e); }

private:
    InProcessSession inner_;
};

struct Machine {
    // The unit is chosen before play starts and the session opens, so the others can learn it when
    // this machine joins. The form and the lobby must know each other before either step.
    Machine(TApplication& app, InProcessBus& bus, const std::string& name, int unit)
        : fixture(test::MainFormSetup{false, {}, &app}) {
        TMainForm& form = fixture.Form();
        form.SetLobby(&lobby);
        lobby.SetHost(&form);
        auto s = std::make_unique<SteeredSession>(bus);
        // Taken before the move below, which leaves s empty. The lobby owns the session from then
        // on, and this pointer only lets a test steer the links.
        session = s.get();
        SessionOpenParams params;
        params.PlayerName = name;
        lobby.SetSession(std::move(s), params);
        form.Choices.unitChoice = unit;
        form.StartScene(gsPlay);
        lobby.OpenSession();
    }
    TMainForm& Form() { return fixture.Form(); }
    PlayerId Id() const { return static_cast<PlayerId>(lobby.LocalPlayer()); }
    // Members are destroyed in reverse order, so the form is still there while the lobby that
    // points to it goes.
    test::MainFormFixture fixture;
    TDXPlayForm lobby;
    SteeredSession* session = nullptr;
};

struct ScoreboardGame : ::testing::Test {
    // The application and the bus are declared before the machines that refer to them, so they are
    // destroyed after them.
    TApplication app;
    InProcessBus bus;
    // Held by pointer so that a machine stays in place when the vector grows: its form and lobby
    // keep each other's addresses, and tests keep the references Join returns.
    std::vector<std::unique_ptr<Machine>> machines;
    Machine& Join(const std::string& name, int unit) {
        machines.push_back(std::make_unique<Machine>(app, bus, name, unit));
        Pump();
        return *machines.back();
    }
    // One pass may not be enough: an answer sent by a later machine reaches an earlier one only
    // when that one polls again in the next round.
    void Pump() {
        for (int round = 0; round < 6; ++round)
            for (auto& m : machines) m->lobby.Poll();
    }
    const ScoreboardRow* RowOf(Machine& at, PlayerId id) {
        rows_ = ScoreboardRows(at.Form().ScoreboardEntries());
        for (const auto& r : rows_)
            if (r.Id == id) return &r;
        return nullptr;
    }
    std::vector<ScoreboardRow> rows_;
};

// The host's score changes reach everybody's scoreboard: a +1 is a kill, a -1 a death;
// a newcomer's first row shows the unit it chose before any score.
TEST_F(ScoreboardGame, EveryMachineTalliesTheHostsScoreChanges) {
    Machine& host = Join("A", 0);
    Machine& b = Join("B", 1);
    Machine& c = Join("C", 2);
    // Sums to A: +2 -1 = 1 with 2 kills and 1 death, C: 1 with 1 kill, B: -2 with 2 deaths. A and
    // C tie at 1, and A comes first.
    for (const auto& [change, owner] : std::vector<std::pair<int, PlayerId>>{
             {1, host.Id()}, {1, host.Id()}, {-1, b.Id()}, {-1, b.Id()}, {1, c.Id()}, {-1, host.Id()}})
        host.lobby.SendScoreChange(change, static_cast<std::int32_t>(owner));
    Pump();
    for (Machine* at : {&host, &b, &c}) {
        SCOPED_TRACE(at->lobby.LookupPlayerName(static_cast<std::int32_t>(at->Id())));
        const auto rows = ScoreboardRows(at->Form().ScoreboardEntries());
        // Stops here on a wrong count, since the rows are indexed below.
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].Name, "A");
        EXPECT_EQ(rows[0].Unit, "隼");
        EXPECT_EQ(rows[0].Side, "日本軍");
        EXPECT_EQ(rows[0].Score, 1);
        EXPECT_EQ(rows[0].Kills, 2);
        EXPECT_EQ(rows[0].Deaths, 1);
        EXPECT_EQ(rows[1].Name, "C");
        EXPECT_EQ(rows[1].Unit, "M3");
        EXPECT_EQ(rows[1].Kills, 1);
        EXPECT_EQ(rows[2].Name, "B");
        EXPECT_EQ(rows[2].Side, "連合軍");
        EXPECT_EQ(rows[2].Score, -2);
        EXPECT_EQ(rows[2].Deaths, 2);
        for (const auto& r : rows) {
            EXPECT_EQ(r.Local, r.Id == at->Id());
            EXPECT_EQ(r.Link, r.Local ? "自機" : "内部");
            EXPECT_EQ(r.RoundTrip, r.Local ? "—" : "0 ms");
        }
    }
}

// Tab held shows the scoreboard and letting go hides it, even while a chat line is
// typed, and Tab types nothing into it.
TEST_F(ScoreboardGame, TabShowsTheScoreboardWhileHeld) {
    Machine& host = Join("A", 0);
    TMainForm& form = host.Form();
    EXPECT_FALSE(form.ScoreboardShown);
    form.FormKeyDown(VK_TAB);
    EXPECT_TRUE(form.ScoreboardShown);
    form.FormKeyUp(VK_TAB);
    EXPECT_FALSE(form.ScoreboardShown);
    form.FormKeyDown(VK_T);
    // Without an open chat line the checks below would prove nothing about typing.
    ASSERT_TRUE(form.Chat.ChatTyping);
    form.FormKeyDown(VK_TAB);
    EXPECT_TRUE(form.ScoreboardShown);
    EXPECT_EQ(form.Chat.ChatText, "");
    form.FormKeyUp(VK_TAB);
    EXPECT_FALSE(form.ScoreboardShown);
}

// The screen: the scoreboard's panel where it belongs only while Tab is held, and the
// quiet player's line at the top, with or without the player's own unit.
TEST_F(ScoreboardGame, TheScreenShowsThePanelAndTheQuietPlayersLine) {
    Machine& host = Join("A", 0);
    Machine& b = Join("B", 1);
    TMainForm& form = host.Form();
    TDirectDrawSurface& screen = form.DXDraw.Surface();
    const auto colourAt = [&](int x, int y) { return screen.PixelToRgb(screen.GetPixel(x, y)); };
    // The surface may not hold the exact colour asked for, so the expected colour takes the same
    // way through the surface's matching as the drawn one before they are compared.
    const auto nearest = [&](std::uint32_t rgb) { return screen.PixelToRgb(screen.ColorMatch(rgb)); };
    const auto draw = [&] {
        // Blackened before each drawing, or a panel or line from the last one would still be
        // found.
        screen.Fill(screen.ColorMatch(0));
        form.MoveCount = 20;
        form.DrawHud();
    };
    // Whether any pixel of a band of rows has this colour.
    const auto bandHas = [&](int top, int bottom, std::uint32_t rgb) {
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 640; ++x)
                if (colourAt(x, y) == nearest(rgb)) return true;
        return false;
    };
    const int panelX = ScoreboardLeft + 4, panelY = ScoreboardTop + 3;

    for (const bool hasUnit : {true, false}) {
        SCOPED_TRACE(hasUnit ? "with a unit" : "waiting for the unit");
        form.HasPlayerUnit = hasUnit;
        // The second pass starts with B's link still steered from the first; clearing it gives B
        // the bus session's own state again.
        host.session->links.clear();
        draw();
        EXPECT_EQ(colourAt(panelX, panelY), nearest(0)) << "no scoreboard without Tab";
        EXPECT_FALSE(bandHas(SilenceRow, SilenceRow + 16, 0xFFFF00)) << "nobody is quiet";

        form.FormKeyDown(VK_TAB);
        draw();
        EXPECT_EQ(colourAt(panelX, panelY), nearest(0x000030)) << "the panel";
        EXPECT_EQ(colourAt(ScoreboardLeft, panelY), nearest(0x00FFFF)) << "its frame";
        // Two players: the heading and two rows of white or yellow text, nothing below.
        EXPECT_TRUE(
            bandHas(ScoreboardTop + ScoreboardRowHeight + 6, ScoreboardTop + 2 * ScoreboardRowHeight + 6, 0xFFFF00))
            << "this machine's own row, in yellow";
        // Row n starts n row heights and 6 pixels below the panel's top, the heading being row 0.
        // Neither player has scored, so the host, first to join, is row 1 and B is row 2.
        EXPECT_TRUE(
            bandHas(ScoreboardTop + 2 * ScoreboardRowHeight + 6, ScoreboardTop + 3 * ScoreboardRowHeight + 6, 0xFFFFFF))
            << "the other player's row";
        // This machine's own row is yellow like the silence line, so the panel is put away before
        // yellow is looked for again.
        form.FormKeyUp(VK_TAB);

        // 3200 ms is past the one-second limit and reads as 3 seconds.
        host.session->links[b.Id()] = {SessionLink::Reconnecting, -1, 3200};
        draw();
        EXPECT_TRUE(bandHas(SilenceRow, SilenceRow + 16, 0xFFFF00)) << "B's line";
        EXPECT_EQ(SilenceLines(form.ScoreboardEntries()),
                  (std::vector<std::string>{"Bとの通信が途絶えています（3秒）"}));
        // 200 ms is under the limit, so the line must go at the next drawing.
        host.session->links[b.Id()] = {SessionLink::Direct, 800, 200};
        draw();
        EXPECT_FALSE(bandHas(SilenceRow, SilenceRow + 16, 0xFFFF00)) << "B is back";
    }
}

}  // namespace
}  // namespace kv
