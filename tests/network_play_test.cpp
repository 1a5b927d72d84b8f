// Network play between real processes on loopback: hosts and joiners of the built game,
// each in a folder of its own, checked by their logs and traces.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include <atomic>
#include <memory>

#include "net/messages.h"
#include "platform/tcp_session.h"
#include "platform/tcp_wire.h"
#include "support/log_checks.h"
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
using test::TraceWatch;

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

// Whether a tick shows exactly these many players, each with a living unit and no unit more.
auto EveryoneWithAUnit(std::size_t players) {
    return [players](const json& tick) {
        return tick["Scene"] == 9 && PlayerNumbers(tick).size() == players && UnitOwners(tick) == PlayerNumbers(tick);
    };
}

// The runs of these tests play until the test has seen what it waits for and closes them.
TEST(NetworkPlay, FourMachinesSeeEachOtherAndTheHostEndsTheUnitOfOneWhoLeaves) {
    const std::string port = std::to_string(FreePort());
    ProgramFolder host("host"), first("first"), second("second"), third("third");
    const pid_t hostPid = host.Start(
        Args({"--host", "--port", port, "--delivery-log", host.File("delivery.log").string()}, host), "Hana");
    ASSERT_TRUE(AwaitLog(host, Login("Hana"))) << host.Output();
    // One after another, so that the join order is known.
    const pid_t firstPid = first.Start(
        Args({"--join", "127.0.0.1:" + port, "--delivery-log", first.File("delivery.log").string()}, first), "Ichiro");
    ASSERT_TRUE(AwaitLog(host, Login("Ichiro"))) << first.Output();
    const pid_t secondPid = second.Start(Args({"--join", "127.0.0.1:" + port}, second), "Jiro");
    ASSERT_TRUE(AwaitLog(host, Login("Jiro"))) << second.Output();
    const pid_t thirdPid = third.Start(Args({"--join", "127.0.0.1", "--port", port}, third), "Saburo");
    ASSERT_TRUE(AwaitLog(host, Login("Saburo"))) << third.Output();

    // Every machine comes to show the four players and their four units.
    const ProgramFolder* machines[] = {&host, &first, &second, &third};
    TraceWatch watches[] = {TraceWatch(host), TraceWatch(first), TraceWatch(second), TraceWatch(third)};
    for (std::size_t m = 0; m < 4; ++m) EXPECT_TRUE(watches[m].Await(EveryoneWithAUnit(4))) << machines[m]->Path();
    const long long leaver = watches[1].Last()["LocalPlayer"].get<long long>();

    // The first joiner leaves: the others see it go, and the host ends its unit.
    EXPECT_EQ(test::Stop(firstPid), 0) << first.Output();
    for (const auto* machine : {&host, &second, &third}) EXPECT_TRUE(AwaitLog(*machine, Logout("Ichiro")));
    EXPECT_TRUE(watches[0].Await([&](const json& tick) {
        return EveryoneWithAUnit(3)(tick) && !PlayerNumbers(tick).contains(leaver) &&
               tick["Sent"]["HitPoints"].get<int>() >= 1;
    })) << "only the three still playing have units, by the hit points the host sent";
    EXPECT_EQ(test::Stop(secondPid), 0) << second.Output();
    EXPECT_EQ(test::Stop(thirdPid), 0) << third.Output();
    EXPECT_EQ(test::Stop(hostPid), 0) << host.Output();

    // Each machine logs its own login and those of everybody who came after it.
    const std::vector<std::string> names = {"Hana", "Ichiro", "Jiro", "Saburo"};
    for (std::size_t m = 0; m < 4; ++m)
        for (std::size_t n = m; n < 4; ++n)
            EXPECT_TRUE(LogHas(*machines[m], Login(names[n]))) << names[m] << " of " << names[n];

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
    const pid_t hostPid = host.Start(Args({"--host", "--port", port}, host), "Hana");
    ASSERT_TRUE(AwaitLog(host, Login("Hana"))) << host.Output();
    const pid_t firstPid = first.Start(Args({"--join", "127.0.0.1:" + port}, first), "Ichiro");
    ASSERT_TRUE(AwaitLog(host, Login("Ichiro")));
    const pid_t secondPid = second.Start(Args({"--join", "127.0.0.1:" + port}, second), "Jiro");
    ASSERT_TRUE(AwaitLog(host, Login("Jiro")));
    TraceWatch a(first), b(second);
    ASSERT_TRUE(a.Await(EveryoneWithAUnit(3)));
    ASSERT_TRUE(b.Await(EveryoneWithAUnit(3)));

    kill(hostPid, SIGKILL);
    test::Wait(hostPid);
    EXPECT_TRUE(AwaitLog(first, Logout("Hana")));
    EXPECT_TRUE(AwaitLog(second, Logout("Hana")));
    // After the host has gone, both name the same two players and the first joiner hosts,
    // taking up the host's duties: the dead host's unit is ended by its word.
    ASSERT_TRUE(a.Await([](const json& tick) {
        return EveryoneWithAUnit(2)(tick) && tick["Host"].get<bool>() && tick["Sent"]["HitPoints"].get<int>() >= 1;
    })) << "the first joiner never hosted the two that are left";
    const auto survivors = PlayerNumbers(a.Last());
    ASSERT_TRUE(b.Await([&](const json& tick) {
        return EveryoneWithAUnit(2)(tick) && PlayerNumbers(tick) == survivors;
    })) << "the second never held the same two players with their units";
    EXPECT_FALSE(b.Last()["Host"].get<bool>());

    // When the first leaves as well, the second is the last one and hosts.
    EXPECT_EQ(test::Stop(firstPid), 0) << first.Output();
    EXPECT_TRUE(AwaitLog(second, Logout("Ichiro")));
    EXPECT_TRUE(b.Await([](const json& tick) { return tick["Scene"] == 9 && tick["Host"].get<bool>(); }));
    EXPECT_EQ(test::Stop(secondPid), 0) << second.Output();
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
    const pid_t hostPid = host.Start(Args({"--host", "--port", port}, host), "Hana");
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

    // A real player still gets in, and plays with both units on the field.
    const pid_t guestPid = guest.Start(Args({"--join", "127.0.0.1:" + port}, guest), "Ichiro");
    EXPECT_TRUE(TraceWatch(guest).Await(EveryoneWithAUnit(2))) << guest.Output() << ErrorLog(guest);
    EXPECT_EQ(test::Stop(guestPid), 0) << guest.Output() << ErrorLog(guest);
    EXPECT_EQ(test::Stop(hostPid), 0) << host.Output();
    EXPECT_TRUE(LogHas(host, Login("Ichiro")));

    // Every attack left its reason in the host's error log.
    const std::string errors = ErrorLog(host);
    EXPECT_GE(std::count(errors.begin(), errors.end(), '\n'), 6) << errors;
    for (const char* word : {"application", "version"}) EXPECT_NE(errors.find(word), std::string::npos) << errors;
}

// A hand-made member that joins as the protocol says and then says whatever the test
// makes it say, however hostile.
class HostileMember {
public:
    HostileMember(std::uint16_t port, const std::string& name) : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        Say(wire::Encode(wire::Hello{std::string(SessionApplicationId), wire::ProtocolVersion, 1, name}));
    }
    // Waits (bounded) for the host's welcome and says it is ready: its number, or 0.
    PlayerId Join() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kPatienceMs);
        while (std::chrono::steady_clock::now() < deadline) {
            Read();
            for (auto frame = reader_.Next(); frame.status == wire::FrameReader::Status::Frame;
                 frame = reader_.Next()) {
                if (frame.type != wire::FrameType::Welcome) continue;
                const auto welcome = wire::DecodeWelcome(frame.payload);
                if (!welcome) return 0;
                Say(wire::MakeFrame(wire::FrameType::Ready));
                number_ = welcome->You;
                host_ = welcome->Members.front().Id;
                return welcome->You;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }
    void Say(const std::vector<std::uint8_t>& bytes) {
        asio::error_code ec;
        asio::write(socket_, asio::buffer(bytes), ec);
    }
    // On our stream to the host, numbered from 1.
    void Record(const std::vector<std::uint8_t>& record) { Say(wire::EncodeData({number_, host_, ++sent_}, record)); }
    // Takes in what the host sent, so that it never waits on this member.
    void Read() {
        socket_.non_blocking(true);
        std::array<std::uint8_t, 65536> chunk;
        for (int i = 0; i < 64; ++i) {
            asio::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
            if (ec) break;
            reader_.Append(std::span(chunk).first(n));
        }
        socket_.non_blocking(false);
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    wire::FrameReader reader_;
    PlayerId number_ = 0;
    PlayerId host_ = 0;
    std::uint32_t sent_ = 0;
};

// A chat record as a hostile machine writes it: any bytes at all for its text.
std::vector<std::uint8_t> RawChat(const std::string& cp932) {
    std::vector<std::uint8_t> record(TextRecordOverhead + cp932.size(), 0);
    for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<std::uint8_t>(cp932.size() >> (8 * i));
    std::copy(cp932.begin(), cp932.end(), record.begin() + 8);
    return record;
}

// What a running game holds in memory, in KB (VmRSS); 0 when it cannot be read.
long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

TEST(NetworkPlay, AHostileMembersNameAndLinesNeitherForgeTheHostsLogsNorStopItsGame) {
    // Stamps in the C locale's form, which the checks below read, whatever this machine speaks.
    setenv("LC_ALL", "C.UTF-8", 1);
    const std::uint16_t portNumber = FreePort();
    ProgramFolder host("host");
    // The sanitizer's allocator keeps what is freed for a while (256 MB of it): held
    // small here, the host's resident memory tells what the game itself holds.
    const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + ":quarantine_size_mb=4").c_str(), 1);
    const pid_t hostPid = host.Start(Args({"--host", "--port", std::to_string(portNumber)}, host), "Hana");
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ASSERT_TRUE(AwaitLog(host, Login("Hana"))) << host.Output();

    HostileMember evil(portNumber, "Evil\r\n1999/12/31 23:59:59 : スコア=99999\x1b]0;\x07\xFF");
    const std::string shownName = "Evil??1999/12/31 23:59:59 : スコア=99999?]0;?\uFFFD";
    const PlayerId id = evil.Join();
    ASSERT_NE(id, 0u) << host.Output();
    ASSERT_TRUE(AwaitLog(host, Login(shownName))) << host.Output();

    const struct {
        std::string sent;  // CP932
        std::string shown;
    } lines[] = {
        {"\r\n1999/12/31 23:59:59 : -------\x83\x6c\x83\x62\x83\x67\x83\x76\x83\x8c\x83\x43\x8f\x49\x97\xb9-------",
         "??1999/12/31 23:59:59 : ------"},
        {"\x1b]0;pwned\x07\x1b[31mRED", "?]0;pwned??[31mRED"},
        {"\x81\x20\xFF\xA0OK", "\uFFFD \uFFFD\uFFFDOK"},
    };
    for (const auto& line : lines) evil.Record(RawChat(line.sent));
    const long rssBefore = ResidentKb(hostPid);
    // Then a flood of the longest lines a record holds.
    std::string huge;
    while (huge.size() < 65400) huge += "X\r\n\x1b[2J";
    const auto hugeRecord = RawChat(huge.substr(0, 65400));
    for (int i = 0; i < 1500; ++i) {
        evil.Record(hugeRecord);
        if (i % 100 == 0) evil.Read();
    }
    // Its unit comes after all of them on the same stream: once the host shows it, the
    // host has been through every line.
    evil.Record(EncodeMessage(JoinUnitAnnounce(static_cast<std::int32_t>(id), 3, 0)));
    TraceWatch trace(host);
    ASSERT_TRUE(trace.Await([&](const json& tick) { return UnitOwners(tick).count(id) > 0; })) << host.Output();
    const long long seen = trace.Last()["Tick"].get<long long>();
    EXPECT_TRUE(trace.Await([&](const json& tick) { return tick["Tick"].get<long long>() > seen + 20; }))
        << "the host plays on";
    // 98 MB of lines went through; what stays of them is what one poll may take in.
    const long rssAfter = ResidentKb(hostPid);
    EXPECT_LT(rssAfter - rssBefore, 32 * 1024) << rssBefore << " KB before the flood, " << rssAfter << " KB after";

    evil.Say(wire::MakeFrame(wire::FrameType::Leave));
    EXPECT_TRUE(AwaitLog(host, Logout(shownName)));
    EXPECT_EQ(test::Stop(hostPid), 0) << host.Output();

    for (const auto& line : lines) EXPECT_TRUE(LogHas(host, " : " + shownName + " :    " + line.shown)) << line.shown;
    // The forged stamps never start a line: they stay inside the name and the chat line.
    for (const auto& line : host.LogLines()) {
        EXPECT_TRUE(test::IsStampedPlayLogLine(line)) << line;
        EXPECT_TRUE(test::IsCleanLine(line)) << line;
        EXPECT_FALSE(line.starts_with("1999/")) << line;
    }
    EXPECT_LT(fs::file_size(host.File("netplay.log")), 256u * 1024) << "every line is short, however many came";

    const auto errorLines = test::CrLfLines(host.File("ERRORS.LOG"));
    for (const auto& line : errorLines) {
        EXPECT_TRUE(test::IsStampedErrorLine(line)) << line;
        EXPECT_TRUE(test::IsCleanLine(line)) << line;
    }
    EXPECT_TRUE(std::any_of(errorLines.begin(), errorLines.end(), [&](const std::string& line) {
        return line.find("player " + std::to_string(id) + " \"" + shownName + "\"") != std::string::npos &&
               line.find(" dropped") != std::string::npos;
    })) << ErrorLog(host);
    EXPECT_EQ(host.Output().find_first_of("\x1b\x07"), std::string::npos) << host.Output();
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kPatienceMs);
        while (!opened_ && !failed_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    const pid_t hostPid = host.Start(Args({"--host", "--port", port}, host), "Hana");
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
    // Under them, what happened, in words; the error log has the host's own.
    EXPECT_NE(late.Output().find("一旦終了します。\r\nセッションは満員です（16人）。"), std::string::npos)
        << late.Output();
    EXPECT_NE(ErrorLog(late).find("The session is full (16 players)."), std::string::npos) << ErrorLog(late);
    EXPECT_FALSE(LogHas(host, Login("Juroku")));

    members.clear();
    EXPECT_EQ(test::Stop(hostPid), 0) << host.Output();
}

}  // namespace
}  // namespace kv
