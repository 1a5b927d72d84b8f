// Network play between real processes on loopback: hosts and joiners of the built game,
// each in a folder of its own, checked by their logs and traces.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include <atomic>
#include <memory>

#include "platform/tcp_session.h"
#include "platform/tcp_wire.h"
#include "support/program_runner.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::EndsWith;
using test::ProgramFolder;
namespace wire = tcpwire;

using test::AwaitLog;
using test::FreePort;
using test::LogHas;

std::string Login(const std::string& name) { return " :   " + name + " さんがログインしました。"; }
std::string Logout(const std::string& name) { return " :   " + name + " さんがログアウトしました。"; }

// The owners of the living units a trace line shows.
std::set<long long> UnitOwners(const json& tick) {
    std::set<long long> owners;
    for (const auto& sprite : tick["Sprites"])
        if (sprite["Class"] == "TMilunit" && sprite["HitPoints"].get<long long>() > 0)
            owners.insert(sprite["OwnerId"].get<long long>());
    return owners;
}

std::set<long long> PlayerNumbers(const json& tick) {
    std::set<long long> numbers;
    for (const auto& player : tick["Players"]) numbers.insert(player["Number"].get<long long>());
    return numbers;
}

// The last tick a machine played before it left; its trace goes on through the ending.
const json& LastPlayTick(const std::vector<json>& ticks) {
    static const json none = json::object();
    for (auto tick = ticks.rbegin(); tick != ticks.rend(); ++tick)
        if ((*tick)["Scene"] == 9) return *tick;
    ADD_FAILURE() << "no tick of play in the trace";
    return none;
}

// Every run of these tests: headless, ticks of 5 ms, a trace, and a tank, which stays
// where it is when nobody drives it (an aircraft flies off the field and is arrested).
std::vector<std::string> Args(std::vector<std::string> args, const ProgramFolder& folder) {
    for (const char* a : {"--unit", "3", "--tick-ms", "5", "--trace"}) args.push_back(a);
    args.push_back(folder.File("trace.jsonl").string());
    return args;
}

// A delivery log's lines of one kind: sender, receiver, hash and time.
struct Delivery {
    unsigned from, to;
    std::string hash;
    long long ns;
};
std::vector<Delivery> DeliveryLines(const ProgramFolder& folder, char kind) {
    std::vector<Delivery> lines;
    std::ifstream in(folder.File("delivery.log"));
    char k;
    std::size_t bytes;
    for (Delivery d; in >> k >> d.from >> d.to >> d.hash >> bytes >> d.ns;)
        if (k == kind) lines.push_back(d);
    return lines;
}

TEST(NetworkPlay, FourMachinesSeeEachOtherAndTheHostEndsTheUnitOfOneWhoLeaves) {
    const std::string port = std::to_string(FreePort());
    ProgramFolder host("host"), first("first"), second("second"), third("third");
    const pid_t hostPid = host.Start(Args({"--host", "--port", port, "--ticks", "1600", "--delivery-log",
                                           host.File("delivery.log").string()},
                                          host),
                                     "Hana");
    ASSERT_TRUE(AwaitLog(host, Login("Hana"))) << host.Output();
    // One after another, so that the join order is known.
    const pid_t firstPid = first.Start(Args({"--join", "127.0.0.1:" + port, "--ticks", "700", "--delivery-log",
                                             first.File("delivery.log").string()},
                                            first),
                                       "Ichiro");
    ASSERT_TRUE(AwaitLog(host, Login("Ichiro"))) << first.Output();
    const pid_t secondPid = second.Start(Args({"--join", "127.0.0.1:" + port, "--ticks", "1200"}, second), "Jiro");
    ASSERT_TRUE(AwaitLog(host, Login("Jiro"))) << second.Output();
    const pid_t thirdPid = third.Start(Args({"--join", "127.0.0.1", "--port", port, "--ticks", "1200"}, third), "Saburo");
    ASSERT_TRUE(AwaitLog(host, Login("Saburo"))) << third.Output();

    EXPECT_EQ(test::Wait(firstPid), 0) << first.Output();
    EXPECT_EQ(test::Wait(secondPid), 0) << second.Output();
    EXPECT_EQ(test::Wait(thirdPid), 0) << third.Output();
    EXPECT_EQ(test::Wait(hostPid), 0) << host.Output();

    // Each machine logs its own login and those of everybody who came after it.
    const std::vector<std::string> names = {"Hana", "Ichiro", "Jiro", "Saburo"};
    const ProgramFolder* machines[] = {&host, &first, &second, &third};
    for (std::size_t m = 0; m < 4; ++m)
        for (std::size_t n = m; n < 4; ++n) EXPECT_TRUE(LogHas(*machines[m], Login(names[n]))) << names[m] << " of " << names[n];
    // The first joiner leaves first: the others see it go.
    for (const auto* machine : {&host, &second, &third}) EXPECT_TRUE(LogHas(*machine, Logout("Ichiro")));

    // At some tick, every machine shows the four players and their four units.
    for (const auto* machine : machines) {
        const auto ticks = machine->Trace();
        bool allFour = false;
        for (const auto& tick : ticks)
            if (PlayerNumbers(tick).size() == 4 && UnitOwners(tick) == PlayerNumbers(tick)) allFour = true;
        EXPECT_TRUE(allFour) << machine->Path();
    }

    // On the host the leaver's unit is ended by the hit points the host sent.
    const auto hostTicks = host.Trace();
    const json& last = LastPlayTick(hostTicks);
    EXPECT_GE(last["Sent"]["HitPoints"].get<int>(), 1);
    EXPECT_EQ(PlayerNumbers(last).size(), 3u);
    EXPECT_EQ(UnitOwners(last), PlayerNumbers(last)) << "only the three still playing have units";

    // The delivery logs: everything the first joiner took in from the host, the host sent
    // before, under the same hash.
    const auto hostSends = DeliveryLines(host, 'S');
    const auto firstReceipts = DeliveryLines(first, 'R');
    ASSERT_FALSE(hostSends.empty());
    ASSERT_FALSE(DeliveryLines(first, 'P').empty());
    const unsigned hostNumber = hostSends.front().from;
    int fromHost = 0;
    for (const auto& r : firstReceipts) {
        if (r.from != hostNumber) continue;
        ++fromHost;
        const bool sent = std::any_of(hostSends.begin(), hostSends.end(), [&](const Delivery& s) {
            return s.hash == r.hash && s.ns <= r.ns && (s.to == 0 || s.to == r.to);
        });
        EXPECT_TRUE(sent) << "record " << r.hash << " taken in with no send before it";
    }
    EXPECT_GT(fromHost, 0);
}

TEST(NetworkPlay, WhenTheHostIsKilledTheSurvivorsAgreeOnTheEarliestJoinedAsHost) {
    const std::string port = std::to_string(FreePort());
    ProgramFolder host("host"), first("first"), second("second");
    const pid_t hostPid = host.Start(Args({"--host", "--port", port, "--ticks", "100000"}, host), "Hana");
    ASSERT_TRUE(AwaitLog(host, Login("Hana"))) << host.Output();
    const pid_t firstPid = first.Start(Args({"--join", "127.0.0.1:" + port, "--ticks", "1500"}, first), "Ichiro");
    ASSERT_TRUE(AwaitLog(host, Login("Ichiro")));
    // The second plays on after the first has left, so the first's last tick sees both.
    const pid_t secondPid = second.Start(Args({"--join", "127.0.0.1:" + port, "--ticks", "2500"}, second), "Jiro");
    ASSERT_TRUE(AwaitLog(host, Login("Jiro")));
    ASSERT_TRUE(AwaitLog(first, Login("Jiro")));

    kill(hostPid, SIGKILL);
    test::Wait(hostPid);
    EXPECT_TRUE(AwaitLog(first, Logout("Hana")));
    EXPECT_TRUE(AwaitLog(second, Logout("Hana")));
    EXPECT_EQ(test::Wait(firstPid), 0) << first.Output();
    EXPECT_EQ(test::Wait(secondPid), 0) << second.Output();

    // After the host has gone, both name the same two players and the first joiner hosts.
    const auto a = first.Trace(), b = second.Trace();
    const json& lastA = LastPlayTick(a);
    EXPECT_EQ(PlayerNumbers(lastA).size(), 2u);
    EXPECT_TRUE(lastA["Host"].get<bool>());
    // The new host took up the host's duties: the dead host's unit was ended.
    EXPECT_GE(lastA["Sent"]["HitPoints"].get<int>(), 1);
    EXPECT_EQ(UnitOwners(lastA), PlayerNumbers(lastA));
    // The second, at its last tick with the same two (the new host's word on the dead
    // host's unit takes a few ticks to come):
    const json* together = nullptr;
    for (const auto& tick : b)
        if (PlayerNumbers(tick) == PlayerNumbers(lastA)) together = &tick;
    ASSERT_NE(together, nullptr);
    EXPECT_FALSE((*together)["Host"].get<bool>());
    EXPECT_EQ(UnitOwners(*together), PlayerNumbers(*together));
    // When the first leaves as well, the second is the last one and hosts.
    EXPECT_TRUE(LogHas(second, Logout("Ichiro")));
    EXPECT_TRUE(LastPlayTick(b)["Host"].get<bool>());
}

std::string ErrorLog(const ProgramFolder& folder) {
    std::ifstream in(folder.File("ERRORS.LOG"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A hand-made peer on a plain socket: says whatever the test makes it say.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port) : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    void Say(const std::vector<std::uint8_t>& bytes) {
        asio::error_code ec;
        asio::write(socket_, asio::buffer(bytes), ec);
    }
    // Waits (bounded) for the other side to end the connection.
    bool ClosedByTheOtherSide(int timeoutMs = 10000) {
        socket_.non_blocking(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::array<std::uint8_t, 4096> chunk;
        while (std::chrono::steady_clock::now() < deadline) {
            asio::error_code ec;
            socket_.read_some(asio::buffer(chunk), ec);
            if (ec && ec != asio::error::would_block) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
};

std::vector<std::uint8_t> HelloFrame(const std::string& appId, std::uint16_t version) {
    return wire::Encode(wire::Hello{appId, version, 1, "Intruder"});
}

TEST(NetworkPlay, HostilePeersAreTurnedAwayAndAPlayerStillGetsInAndPlays) {
    const std::uint16_t portNumber = FreePort();
    const std::string port = std::to_string(portNumber);
    ProgramFolder host("host"), guest("guest");
    const pid_t hostPid = host.Start(Args({"--host", "--port", port, "--ticks", "100000"}, host), "Hana");
    ASSERT_TRUE(AwaitLog(host, Login("Hana"))) << host.Output();

    struct Attack {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> oversize = {0xFF, 0xFF, 0xFF, 0x7F, 10};
    std::vector<std::uint8_t> garbage(64, 0xA5);
    const Attack attacks[] = {
        {"a frame over the size limit", oversize},
        {"bytes that are no frame", garbage},
        {"a hello of another program", HelloFrame("{00000000-0000-0000-0000-000000000000}", wire::ProtocolVersion)},
        {"a hello of another version", HelloFrame(std::string(SessionApplicationId), wire::ProtocolVersion + 1)},
        {"a member's greeting with a number nobody announced", wire::Encode(wire::Meet{77, 12345})},
        {"a game record before any hello", wire::MakeFrame(wire::FrameType::Data, std::vector<std::uint8_t>(236, 1))},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.what);
        RawPeer peer(portNumber);
        peer.Say(attack.bytes);
        EXPECT_TRUE(peer.ClosedByTheOtherSide());
    }
    // A flood of connections that never say hello: each is closed, at once when too many
    // wait, else when its time to say hello runs out.
    {
        std::vector<std::unique_ptr<RawPeer>> flood;
        for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<RawPeer>(portNumber));
        for (auto& peer : flood) EXPECT_TRUE(peer->ClosedByTheOtherSide(15000));
    }

    // A real player still gets in, and both machines play with both units.
    const pid_t guestPid = guest.Start(Args({"--join", "127.0.0.1:" + port, "--ticks", "300"}, guest), "Ichiro");
    EXPECT_EQ(test::Wait(guestPid), 0) << guest.Output() << ErrorLog(guest);
    // Closing the host's window ends it as a player would.
    kill(hostPid, SIGTERM);
    EXPECT_EQ(test::Wait(hostPid), 0) << host.Output();
    EXPECT_TRUE(LogHas(host, Login("Ichiro")));
    bool bothUnits = false;
    for (const auto& tick : guest.Trace())
        if (PlayerNumbers(tick).size() == 2 && UnitOwners(tick) == PlayerNumbers(tick)) bothUnits = true;
    EXPECT_TRUE(bothUnits);

    // Every attack left its reason in the host's error log.
    const std::string errors = ErrorLog(host);
    EXPECT_GE(std::count(errors.begin(), errors.end(), '\n'), 6) << errors;
    for (const char* word : {"application", "version"}) EXPECT_NE(errors.find(word), std::string::npos) << errors;
}

// A member of the session kept by the test: joins, then keeps answering on a thread of
// its own until told to stop.
class TestMember : private SessionEvents {
public:
    TestMember(std::uint16_t port, const std::string& name) {
        SessionOpenParams params;
        params.PlayerName = name;
        params.Mode = SessionOpenMode::Join;
        params.HostAddress = "127.0.0.1";
        params.Port = port;
        thread_ = std::thread([this, params] {
            try {
                session_.Open(params);
                opened_ = true;
            } catch (const std::exception&) {
                failed_ = true;
                return;
            }
            while (!stop_) {
                session_.Poll(*this);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            session_.Close();
        });
    }
    ~TestMember() {
        stop_ = true;
        thread_.join();
    }
    // Waits (bounded) for the join to succeed.
    bool Joined() {
        for (int i = 0; i < 1000 && !opened_ && !failed_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return opened_;
    }

private:
    void SessionOpened() override {}
    void PlayerAdded(PlayerId, std::string_view) override {}
    void PlayerDeleted(PlayerId, std::string_view) override {}
    void MessageReceived(PlayerId, std::span<const std::uint8_t>) override {}
    void HostChanged(PlayerId) override {}
    void SessionLost(std::string_view) override {}

    TcpSession session_;
    std::thread thread_;
    std::atomic<bool> opened_{false}, failed_{false}, stop_{false};
};

TEST(NetworkPlay, ASeventeenthPlayerIsToldTheSessionIsFullAndTheGameEnds) {
    const std::uint16_t portNumber = FreePort();
    const std::string port = std::to_string(portNumber);
    ProgramFolder host("host"), late("late");
    const pid_t hostPid = host.Start(Args({"--host", "--port", port, "--ticks", "100000"}, host), "Hana");
    ASSERT_TRUE(AwaitLog(host, Login("Hana"))) << host.Output();
    std::vector<std::unique_ptr<TestMember>> members;
    for (int i = 0; i < 15; ++i) {
        members.push_back(std::make_unique<TestMember>(portNumber, "Member" + std::to_string(i)));
        ASSERT_TRUE(members.back()->Joined()) << "member " << i;
    }
    ASSERT_TRUE(AwaitLog(host, Login("Member14")));

    EXPECT_EQ(late.Run(Args({"--join", "127.0.0.1:" + port, "--ticks", "50"}, late), "Juroku"), 1);
    // The joiner shows the five-line message and logs the host's reason.
    EXPECT_NE(late.Output().find("ゲームサーバーに接続できません。"), std::string::npos) << late.Output();
    EXPECT_NE(late.Output().find("一旦終了します。"), std::string::npos);
    EXPECT_NE(ErrorLog(late).find("The session is full (16 players)."), std::string::npos) << ErrorLog(late);
    EXPECT_FALSE(LogHas(host, Login("Juroku")));

    members.clear();
    kill(hostPid, SIGTERM);
    EXPECT_EQ(test::Wait(hostPid), 0) << host.Output();
}

}  // namespace
}  // namespace kv
