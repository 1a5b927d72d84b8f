// Finding games on the local network: the datagrams byte by byte, and a responder and
// a finder talking over loopback on a port of the test's own.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <algorithm>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "frontend/lan_answering_session.h"
#include "platform/inprocess_session.h"
#include "platform/lan_discovery.h"
#include "support/program_runner.h"
#include "support/quiet_events.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace lw = lanwire;

LanGame SomeGame() {
    LanGame g;
    g.SessionName = "土曜の部";
    g.HostName = "mio-pc";
    g.Players = 3;
    g.Limit = 16;
    g.Protocol = 3;
    g.Version = "0.1.0";
    g.Port = 2044;
    return g;
}

std::uint16_t TestPort() {
    std::random_device r;
    return static_cast<std::uint16_t>(30000 + r() % 20000);
}

TEST(LanDiscoveryTest, DatagramsComeBackAsTheyWent) {
    const lw::Query q{0xA1B2C3D4};
    const Bytes qb = lw::Encode(q);
    EXPECT_EQ(qb, (Bytes{'K', 'V', 'L', 'D', 1, 1, 0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(lw::DecodeQuery(qb), q);
    EXPECT_FALSE(lw::DecodeAnswer(qb)) << "a query is no answer";

    const lw::Answer a{0x01020304, SomeGame()};
    const Bytes ab = lw::Encode(a);
    EXPECT_EQ(lw::DecodeAnswer(ab), a);
    EXPECT_FALSE(lw::DecodeQuery(ab));
    // The fixed part: head, nonce, protocol, port, players, limit, then the texts.
    EXPECT_EQ(Bytes(ab.begin(), ab.begin() + 16),
              (Bytes{'K', 'V', 'L', 'D', 1, 2, 4, 3, 2, 1, 3, 0, 0xFC, 0x07, 3, 16}));
    EXPECT_LE(ab.size(), lw::MaxDatagram);

    // Texts too long are cut between characters when sent; the datagram still fits.
    lw::Answer longer{1, SomeGame()};
    longer.Game.SessionName = std::string(40, 'a') + "あいうえおかきくけこ";
    longer.Game.HostName = std::string(200, 'h');
    longer.Game.Version = std::string(100, 'v');
    const auto back = lw::DecodeAnswer(lw::Encode(longer));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Game.SessionName, std::string(40, 'a') + "あいうえおかきく");  // 64 bytes
    EXPECT_EQ(back->Game.HostName.size(), lw::MaxNameBytes);
    EXPECT_EQ(back->Game.Version.size(), lw::MaxVersionBytes);
}

TEST(LanDiscoveryTest, MalformedDatagramsAreRefused) {
    const Bytes good = lw::Encode(lw::Answer{7, SomeGame()});
    ASSERT_TRUE(lw::DecodeAnswer(good));
    const auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b.at(at) = value;
        return b;
    };
    const auto answerOf = [](LanGame g) { return lw::Encode(lw::Answer{7, std::move(g)}); };
    LanGame tooMany = SomeGame();
    tooMany.Players = 17;
    tooMany.Limit = 17;
    LanGame overLimit = SomeGame();
    overLimit.Players = 5;
    overLimit.Limit = 4;
    LanGame noPort = SomeGame();
    noPort.Port = 0;
    Bytes control = good;
    // The session name's first byte (its length is at 16).
    control.at(17) = '\n';
    Bytes broken = good;
    broken.at(17) = 0xFF;
    Bytes longText = Bytes(good.begin(), good.begin() + 16);
    longText.push_back(65);
    longText.insert(longText.end(), 65, 'x');
    longText.insert(longText.end(), {0, 0});
    Bytes huge = good;
    huge.resize(lw::MaxDatagram + 1, 0);
    Bytes trailing = good;
    trailing.push_back(0);
    const struct Case {
        const char* what;
        Bytes datagram;
    } cases[] = {
        {"empty", {}},
        {"another magic", with(0, 'X')},
        {"another format version", with(4, 2)},
        {"another kind", with(5, 9)},
        {"cut short", Bytes(good.begin(), good.end() - 1)},
        {"cut inside the fixed part", Bytes(good.begin(), good.begin() + 12)},
        {"a byte left over", trailing},
        {"larger than any datagram of ours", huge},
        {"a limit over 16", answerOf(tooMany)},
        {"more players than the limit", answerOf(overLimit)},
        {"port 0", answerOf(noPort)},
        {"a control character in a name", control},
        {"a name that is not UTF-8", broken},
        {"a name over its limit", longText},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(lw::DecodeAnswer(c.datagram)) << c.what;
        EXPECT_FALSE(lw::DecodeQuery(c.datagram)) << c.what;
    }
    Bytes q = lw::Encode(lw::Query{1});
    q.push_back(0);
    EXPECT_FALSE(lw::DecodeQuery(q)) << "a query with a byte left over";
}

// Polls the responders and the finder, asking again every half second, until the
// finder has taken `answers` answers; a deadline only bounds a failure.
void Hear(LanFinder& finder, const std::vector<LanResponder*>& responders, std::uint64_t answers) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto nextQuery = std::chrono::steady_clock::now();
    while (finder.Heard() < answers && std::chrono::steady_clock::now() < deadline) {
        if (std::chrono::steady_clock::now() >= nextQuery) {
            finder.Query();
            nextQuery += 500ms;
        }
        for (auto* r : responders) r->Poll();
        finder.Poll();
        std::this_thread::sleep_for(2ms);
    }
}

// Asked at loopback (and the network) a game answers more than once: it is listed once,
// with what it said when asked, at an address of this machine.
TEST(LanDiscoveryTest, AFinderHearsTheGamesOnThisMachineOnce) {
    LanDiscoveryOptions options;
    options.Port = TestPort();
    int asked = 0;
    LanResponder responder(
        [&] {
            ++asked;
            LanGame g = SomeGame();
            g.Players = static_cast<std::uint8_t>(std::min(asked, 16));
            g.Address = "never sent";
            return g;
        },
        options);
    ASSERT_TRUE(responder.Listening());
    LanFinder finder(options);
    Hear(finder, {&responder}, 2);
    ASSERT_GE(finder.Heard(), 2u);
    const auto games = finder.Games();
    ASSERT_EQ(games.size(), 1u);
    LanGame expected = SomeGame();
    expected.Players = games[0].Players;
    expected.Address = games[0].Address;
    EXPECT_EQ(games[0], expected);
    EXPECT_GE(games[0].Players, 1);
    EXPECT_LE(games[0].Players, asked);
    asio::error_code error;
    asio::ip::make_address(games[0].Address, error);
    EXPECT_FALSE(error) << games[0].Address;
    EXPECT_EQ(DescribeLanGame(games[0]).find("土曜の部 — mio-pc — "), 0u);

    // Another game on another port is another entry.
    LanDiscoveryOptions second = options;
    LanResponder other(
        [] {
            LanGame g = SomeGame();
            g.Port = 2045;
            return g;
        },
        second);
    const auto before = finder.Heard();
    Hear(finder, {&responder, &other}, before + 4);
    EXPECT_EQ(finder.Games().size(), 2u);
}

// A burst of queries from one address gets a few answers, not one each; the rest are
// counted as ignored, as are datagrams that are no query.
TEST(LanDiscoveryTest, AnswersAreRateLimitedAndJunkIsIgnored) {
    LanDiscoveryOptions options;
    options.Port = TestPort();
    LanResponder responder([] { return SomeGame(); }, options);
    ASSERT_TRUE(responder.Listening());
    asio::io_context io;
    asio::ip::udp::socket sender(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const asio::ip::udp::endpoint to(asio::ip::address_v4::loopback(), options.Port);
    const Bytes query = lw::Encode(lw::Query{5});
    for (int i = 0; i < 20; ++i) sender.send_to(asio::buffer(query), to);
    const Bytes junk{'K', 'V', 'L', 'D', 1, 1, 0};
    for (int i = 0; i < 3; ++i) sender.send_to(asio::buffer(junk), to);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (responder.Answered() + responder.Ignored() < 23 && std::chrono::steady_clock::now() < deadline) {
        responder.Poll();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(responder.Answered() + responder.Ignored(), 23u);
    EXPECT_GE(responder.Answered(), 1u);
    // Four a second from one address; a second's turn during the burst allows four more.
    EXPECT_LE(responder.Answered(), 8u);
}

// A hosting session answers with its own name, players and port; it stops answering
// when it closes.
TEST(LanDiscoveryTest, AHostingSessionAnswersUntilItCloses) {
    InProcessBus bus;
    LanAnsweringHooks hooks;
    hooks.ListeningPort = [] { return std::uint16_t{2100}; };
    hooks.Version = "9.9";
    hooks.Options.Port = TestPort();
    hooks.Options.AskLoopback = true;
    LanAnsweringSession session(std::make_unique<InProcessSession>(bus), hooks);
    SessionOpenParams params;
    params.PlayerName = "Mio";
    params.Mode = SessionOpenMode::Create;
    params.SessionName = "夜の部";
    session.Open(params);
    test::QuietEvents events;
    session.Poll(events);
    ASSERT_TRUE(session.Answering());

    LanFinder finder(hooks.Options);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<LanGame> games;
    while (games.empty() && std::chrono::steady_clock::now() < deadline) {
        finder.Query();
        for (int i = 0; i < 50 && games.empty(); ++i) {
            session.Poll(events);
            finder.Poll();
            games = finder.Games();
            std::this_thread::sleep_for(2ms);
        }
    }
    ASSERT_FALSE(games.empty());
    EXPECT_EQ(games[0].SessionName, "夜の部");
    EXPECT_EQ(games[0].Players, 1);
    EXPECT_EQ(games[0].Limit, 16);
    EXPECT_EQ(games[0].Port, 2100);
    EXPECT_EQ(games[0].Version, "9.9");
    EXPECT_FALSE(games[0].HostName.empty());

    session.Close();
    EXPECT_FALSE(session.Answering());
}

// Only the host of the moment answers: a member does not, and takes over answering when
// the host leaves and it hosts.
TEST(LanDiscoveryTest, TheNewHostAnswersAfterAHandover) {
    InProcessBus bus;
    test::QuietEvents events;
    LanAnsweringHooks hooks;
    hooks.ListeningPort = [] { return std::uint16_t{2200}; };
    hooks.Options.Port = TestPort();
    LanAnsweringSession first(std::make_unique<InProcessSession>(bus), hooks);
    LanAnsweringSession second(std::make_unique<InProcessSession>(bus), hooks);
    SessionOpenParams params;
    params.PlayerName = "A";
    params.Mode = SessionOpenMode::Create;
    params.SessionName = "夜の部";
    first.Open(params);
    params.PlayerName = "B";
    params.Mode = SessionOpenMode::Join;
    second.Open(params);
    const auto pump = [&] {
        for (int i = 0; i < 4; ++i) {
            if (first.IsOpen()) first.Poll(events);
            second.Poll(events);
        }
    };
    pump();
    ASSERT_TRUE(first.IsHost());
    EXPECT_TRUE(first.Answering());
    EXPECT_FALSE(second.Answering()) << "a member that does not host";

    first.Close();
    pump();
    ASSERT_TRUE(second.IsHost());
    EXPECT_TRUE(second.Answering());
    LanFinder finder(hooks.Options);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (finder.Heard() == 0 && std::chrono::steady_clock::now() < deadline) {
        finder.Query();
        for (int i = 0; i < 50 && finder.Heard() == 0; ++i) {
            second.Poll(events);
            finder.Poll();
            std::this_thread::sleep_for(2ms);
        }
    }
    ASSERT_EQ(finder.Games().size(), 1u);
    EXPECT_EQ(finder.Games()[0].SessionName, "夜の部");
    EXPECT_EQ(finder.Games()[0].Players, 1) << "the host that left is not counted";
}

// Real games over loopback: a hosting game with a player joined is listed by --find with
// both players; the joined player's scoreboard, Tab held from its script, shows the host
// over a direct link with a round trip its keep-alives measured. Without a game, --find
// says so and ends with 1.
TEST(LanDiscoveryRun, FindListsAHostedGameAndTheScoreboardShowsItsRoundTrip) {
    using test::ProgramFolder;
    ProgramFolder host("host"), guest("guest"), finder("finder");
    // Nothing hosts at a port of its own. (The game's port is taken only when it is about
    // to be used: another test's program could take it during a search's 2 s.)
    EXPECT_EQ(finder.Run({"--find", "--port", std::to_string(test::FreePort())}), 1);
    EXPECT_NE(finder.Output().find("no game answered on the local network"), std::string::npos) << finder.Output();
    const std::string port = std::to_string(test::FreePort());

    const auto args = [&](const ProgramFolder& f, std::vector<std::string> extra) {
        for (const char* a : {"--unit", "3", "--tick-ms", "5", "--port"}) extra.push_back(a);
        extra.push_back(port);
        extra.push_back("--trace");
        extra.push_back(f.File("trace.jsonl").string());
        return extra;
    };
    const pid_t hostPid = host.Start(args(host, {"--host", "--session", "土曜の部"}), "Hana");
    test::TraceWatch hostTrace(host);
    ASSERT_TRUE(hostTrace.Await([](const nlohmann::json& t) { return t["Host"] == true; })) << host.Output();
    guest.Write("tab.txt", "1 down VK_TAB\n");
    const pid_t guestPid = guest.Start(args(guest,
                                            {"--join", "127.0.0.1", "--input-script", guest.File("tab.txt").string()}),
                                       "Ken");
    ASSERT_TRUE(hostTrace.Await([](const nlohmann::json& t) { return t["Players"].size() == 2; })) << guest.Output();

    test::TraceWatch guestTrace(guest);
    const bool measured = guestTrace.Await([](const nlohmann::json& t) {
        if (!t.contains("Scoreboard") || t["Scoreboard"].size() != 2) return false;
        for (const auto& row : t["Scoreboard"])
            if (row["Name"] == "Hana")
                return row["Link"] == "直接" && row["RoundTrip"].get<std::string>().ends_with("ms");
        return false;
    });
    EXPECT_TRUE(measured) << guestTrace.Last().dump();
    if (measured) {
        for (const auto& row : guestTrace.Last()["Scoreboard"])
            if (row["Name"] == "Ken") {
                EXPECT_EQ(row["Link"], "自機");
                EXPECT_EQ(row["Unit"], "97式");
                EXPECT_EQ(row["Side"], "日本軍");
            }
        EXPECT_EQ(guestTrace.Last()["ConnectionLines"], nlohmann::json::array());
    }

    EXPECT_EQ(finder.Run({"--find", "--port", port}), 0) << finder.Output();
    const std::string out = finder.Output();
    EXPECT_NE(out.find("土曜の部 — "), std::string::npos) << out;
    EXPECT_NE(out.find(" — 2/16 — "), std::string::npos) << out;
    EXPECT_NE(out.find(":" + port + "\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one game, one line: " << out;

    EXPECT_EQ(test::Stop(guestPid), 0) << guest.Output();
    EXPECT_EQ(test::Stop(hostPid), 0) << host.Output();
}

}  // namespace
}  // namespace kv
