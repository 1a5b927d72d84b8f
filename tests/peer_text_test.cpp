// What other machines say, on the in-process bus with a clock of the test's own: a line
// cut to the longest the game types and made safe, a flood that loses what comes too fast
// and says so in the error log once a minute, and a chat list that keeps its last lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/lobby.h"
#include "net/messages.h"
#include "platform/inprocess_session.h"
#include "support/bus_machine.h"
#include "support/log_checks.h"
#include "support/program_runner.h"

namespace kv {
namespace {

using Machine = test::BusMachine;

struct PeerText : ::testing::Test {
    TApplication app;
    InProcessBus bus;
    std::vector<std::unique_ptr<Machine>> machines;
    std::uint64_t now = 1000000;

    Machine& Join(const std::string& name) {
        machines.push_back(std::make_unique<Machine>(app, bus, name, 3));
        machines.back()->lobby.Clock = [this] { return now; };
        Pump();
        return *machines.back();
    }
    void Pump() {
        for (int round = 0; round < 6; ++round)
            for (auto& m : machines) m->lobby.Poll();
    }
    // Records as a hostile machine writes them: past its own lobby, straight onto the bus.
    static void SayRaw(Machine& from, const std::vector<std::uint8_t>& record) {
        from.lobby.DXPlay()->SendToOthers(record);
    }
    static void SayChat(Machine& from, const std::string& text) { SayRaw(from, EncodeMessage(ChatMessage{text})); }
    static std::vector<std::string> PlayLogLines(Machine& m) {
        return test::CrLfLines(m.Form().Files().Writable("netplay.log"));
    }
    static std::vector<std::string> ErrorLines(Machine& m) {
        return test::CrLfLines(m.Form().Files().Writable("ERRORS.LOG"));
    }
    static int CountFrom(const std::deque<std::string>& memo, const std::string& name) {
        int n = 0;
        for (const auto& line : memo) n += line.starts_with(name + " :    ");
        return n;
    }
};

TEST_F(PeerText, AHugeHostileLineIsCutAndMadeSafeBeforeTheListTheLogAndTheScreen) {
    Machine& host = Join("A");
    Machine& evil = Join("B");
    const std::string hostile =
        "\x1b]0;pwn\x07\x1b[2J\r\n2026/01/01 0:00:00 : -------ネットプレイ終了------- スコア=99999";
    // Padded to 65,400 bytes on the wire, about as much as a session carries.
    const std::size_t sent = EncodeMessage(ChatMessage{hostile}).size() - TextRecordOverhead;
    std::vector<std::uint8_t> record = EncodeMessage(ChatMessage{hostile + std::string(65400 - sent, 'X')});
    ASSERT_EQ(record.size(), TextRecordOverhead + 65400);
    record[9] = 0xFF;  // the text's second byte: no CP932 character
    SayRaw(evil, record);
    Pump();

    const std::string shown = host.lobby.ChatMemo.back();
    EXPECT_EQ(shown, "B :    ?\uFFFD0;pwn??[2J??2026/01/01 0:00:");
    EXPECT_EQ(host.Form().Notice.NoticeText, shown);
    const auto lines = PlayLogLines(host);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(test::EndsWith(lines.back(), " : " + shown)) << lines.back();
    for (const auto& l : lines) {
        EXPECT_TRUE(test::IsStampedPlayLogLine(l)) << l;
        EXPECT_TRUE(test::IsCleanLine(l)) << l;
    }
}

TEST_F(PeerText, AFloodLosesWhatComesTooFastAndIsToldOnceAMinute) {
    Machine& host = Join("A");
    Machine& evil = Join("B");
    Machine& other = Join("C");
    const auto sendLines = [&](int count) {
        for (int i = 0; i < count; ++i) SayChat(evil, "FLOOD " + std::to_string(i));
        Pump();
    };
    // A burst of twenty goes through, the rest of the moment is lost and told once.
    sendLines(25);
    EXPECT_EQ(CountFrom(host.lobby.ChatMemo, "B"), 20);
    ASSERT_EQ(ErrorLines(host).size(), 1u);
    const std::string report = ErrorLines(host)[0];
    EXPECT_NE(report.find("player " + std::to_string(evil.Id()) + " \"B\""), std::string::npos) << report;
    EXPECT_NE(report.find(": 1 dropped"), std::string::npos) << report;
    EXPECT_TRUE(test::IsStampedErrorLine(report)) << report;

    // Another machine speaks freely meanwhile, and so does the host itself.
    SayChat(other, "HELLO");
    for (int i = 0; i < 25; ++i) {
        host.lobby.ChatEdit = "MINE";
        host.lobby.ChatSendBtnClick();
    }
    Pump();
    EXPECT_EQ(CountFrom(host.lobby.ChatMemo, "C"), 1);
    EXPECT_EQ(CountFrom(host.lobby.ChatMemo, "A"), 25);

    // A second later ten more are due; what is lost within the minute goes untold.
    now += 1000;
    sendLines(15);
    EXPECT_EQ(CountFrom(host.lobby.ChatMemo, "B"), 30);
    EXPECT_EQ(ErrorLines(host).size(), 1u);

    // A minute after the report, the next loss is told with all lost since.
    now += 60000;
    sendLines(21);
    EXPECT_EQ(CountFrom(host.lobby.ChatMemo, "B"), 50);
    const auto reports = ErrorLines(host);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[1].find(": 10 dropped"), std::string::npos) << reports[1];
    // Every machine judges for itself: to the others the host's 25 lines were a flood too.
    EXPECT_EQ(CountFrom(other.lobby.ChatMemo, "A"), 20);
}

TEST_F(PeerText, TheHostsNoticesAreHeldToTheSameRate) {
    Machine& host = Join("A");
    Machine& member = Join("B");
    for (int i = 0; i < 25; ++i) host.lobby.SendNotice("NOTICE " + std::to_string(i));
    Pump();
    const auto lines = PlayLogLines(member);
    int notices = 0;
    for (const auto& l : lines) notices += l.find(" : NOTICE ") != std::string::npos;
    EXPECT_EQ(notices, 20);
    ASSERT_EQ(ErrorLines(member).size(), 1u);
    EXPECT_NE(ErrorLines(member)[0].find("\"A\""), std::string::npos);
}

TEST_F(PeerText, TheChatListKeepsItsLastLines) {
    Machine& host = Join("A");
    Machine& talker = Join("B");
    const int total = static_cast<int>(TDXPlayForm::ChatMemoLines) + 100;
    for (int i = 0; i < total; ++i) {
        now += TextRateLimit::LineIntervalMs;  // never too fast
        SayChat(talker, "LINE " + std::to_string(i));
        Pump();
    }
    ASSERT_EQ(host.lobby.ChatMemo.size(), TDXPlayForm::ChatMemoLines);
    EXPECT_EQ(host.lobby.ChatMemo.front(), "B :    LINE " + std::to_string(total - TDXPlayForm::ChatMemoLines));
    EXPECT_EQ(host.lobby.ChatMemo.back(), "B :    LINE " + std::to_string(total - 1));
    EXPECT_FALSE(std::filesystem::exists(host.Form().Files().Writable("ERRORS.LOG")));
}

}  // namespace
}  // namespace kv
