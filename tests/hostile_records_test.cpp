// Hostile peers against a real host process, speaking the real protocol over loopback:
// a member whose unit records name other players and come from far in the past, and a
// flood of joins that never finish beside idle connections. The host must keep playing,
// keep one unit per player, keep its error log short and whole, and let an honest
// newcomer from another address in while the flood goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "net/messages.h"
#include "platform/tcp_wire.h"
#include "support/log_checks.h"
#include "support/program_runner.h"

namespace kv {
namespace {

using nlohmann::json;
using test::AwaitLog;
using test::FreePort;
using test::ProgramFolder;
using test::TraceWatch;
namespace wire = tcpwire;
using Bytes = std::vector<std::uint8_t>;

std::string Login(const std::string& name) { return " :   " + name + " さんがログインしました。"; }

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every line of an error log is whole: clean text, its stamp in brackets, CR LF.
void ExpectStampedLines(const std::filesystem::path& log) {
    for (const std::string& line : test::CrLfLines(log))
        EXPECT_TRUE(test::IsStampedErrorLine(line) && test::IsCleanLine(line)) << line;
}

// A connection that speaks the session's frames by hand, from a loopback address of the
// test's choosing (the host tells peers apart by their addresses).
class RawConnection {
public:
    RawConnection(std::uint16_t port, const std::string& from) : socket_(io_) {
        socket_.open(asio::ip::tcp::v4());
        socket_.bind({asio::ip::make_address(from), 0});
        asio::error_code ec;
        socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        closed_ = static_cast<bool>(ec);
        socket_.non_blocking(true, ec);
    }
    // Writes a whole frame, waiting (bounded) while the other side does not take it.
    void Write(const Bytes& frame) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kPatienceMs);
        for (std::size_t done = 0; done < frame.size() && !closed_;) {
            asio::error_code ec;
            done += socket_.write_some(asio::buffer(frame.data() + done, frame.size() - done), ec);
            if (ec == asio::error::would_block && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else if (ec)
                closed_ = true;
        }
    }
    // The next frame the other side sends, waiting for it at most so long; nothing once
    // the other side has closed.
    std::optional<std::pair<wire::FrameType, Bytes>> Read(int timeoutMs = test::kPatienceMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto frame = reader_.Next();
            if (frame.status == wire::FrameReader::Status::Frame)
                return std::make_pair(frame.type, Bytes(frame.payload.begin(), frame.payload.end()));
            if (frame.status == wire::FrameReader::Status::Broken || closed_) return std::nullopt;
            std::array<std::uint8_t, 4096> chunk;
            asio::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
            if (ec == asio::error::would_block) {
                if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            } else if (ec) {
                closed_ = true;
            } else {
                reader_.Append(std::span(chunk.data(), n));
            }
        }
    }
    // Takes in and forgets whatever has come, so that the host never finds us not reading.
    void Drain() {
        while (Read(0)) {}
    }
    bool Closed() const { return closed_; }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    wire::FrameReader reader_;
    bool closed_ = false;
};

wire::Hello HelloOf(const std::string& name) {
    return wire::Hello{std::string(SessionApplicationId), wire::ProtocolVersion, 1, name};
}

// A member of the host's session that joined as the protocol says (the host is alone, so
// there is nobody else to meet) and then sends whatever the test makes it send.
class HostileMember {
public:
    HostileMember(std::uint16_t port, const std::string& name) : conn_(port, "127.0.0.2") {
        conn_.Write(wire::Encode(HelloOf(name)));
        for (auto frame = conn_.Read(); frame; frame = conn_.Read()) {
            if (frame->first != wire::FrameType::Welcome) continue;
            if (const auto welcome = wire::DecodeWelcome(frame->second)) {
                number_ = welcome->You;
                host_ = welcome->Members.front().Id;
            }
            break;
        }
        if (number_ != 0) conn_.Write(wire::MakeFrame(wire::FrameType::Ready));
    }
    std::int32_t Number() const { return static_cast<std::int32_t>(number_); }
    void Send(const NetMessage& message) {
        conn_.Write(wire::EncodeData({number_, host_, ++sent_}, EncodeMessage(message)));
        conn_.Drain();
    }

private:
    RawConnection conn_;
    PlayerId number_ = 0;
    PlayerId host_ = 0;
    std::uint32_t sent_ = 0;  // our stream to the host is numbered from 1
};

std::vector<std::string> Args(std::vector<std::string> args, const ProgramFolder& folder) {
    for (const char* a : {"--unit", "3", "--tick-ms", "5", "--trace"}) args.push_back(a);
    args.push_back(folder.File("trace.jsonl").string());
    return args;
}

int UnitsOf(const json& tick, long long owner) {
    return static_cast<int>(std::count_if(tick["Sprites"].begin(), tick["Sprites"].end(), [&](const json& s) {
        return s["Class"] == "TMilunit" && s["OwnerId"].get<long long>() == owner;
    }));
}

TEST(HostileRecords, UnitStatesNamingOthersAndFromFarInThePastMoveOnlyTheSendersUnitAndTheHostPlaysOn) {
    const std::uint16_t port = FreePort();
    ProgramFolder host("host");
    const pid_t hostPid = host.Start(Args({"--host", "--port", std::to_string(port)}, host), "Hana");
    ASSERT_TRUE(AwaitLog(host, Login("Hana"))) << host.Output();
    TraceWatch watch(host);
    ASSERT_TRUE(watch.Await([](const json& t) { return t["Scene"] == 9 && UnitsOf(t, t["LocalPlayer"]) == 1; }));
    const long long hostNumber = watch.Last()["LocalPlayer"].get<long long>();

    HostileMember mallory(port, "Mallory");
    ASSERT_NE(mallory.Number(), 0);
    ASSERT_TRUE(AwaitLog(host, Login("Mallory")));
    mallory.Send(JoinUnitAnnounce(mallory.Number(), 2, 0));
    ASSERT_TRUE(watch.Await([&](const json& t) { return UnitsOf(t, mallory.Number()) == 1; }));

    // States of its unit each from 15,000 moves further in the past than the one before:
    // the first half naming its sender, the second the host's unit, or nobody.
    std::int32_t moveTicks = 0;
    const auto floodStarted = std::chrono::steady_clock::now();
    const long long ticksBefore = watch.Last()["Tick"].get<long long>();
    for (int i = 0; i < 2000; ++i) {
        UnitStateMessage state;
        state.Unit = JoinUnitAnnounce(mallory.Number(), 2, 0).Unit;
        state.Unit.OwnerId = i < 1000 ? mallory.Number() : i % 2 == 0 ? static_cast<std::int32_t>(hostNumber) : 0;
        state.Unit.X = 1000 + i % 100;
        state.Unit.MoveTicks = moveTicks;
        moveTicks -= 15000;
        mallory.Send(state);
    }
    const long long floodEnded = watch.Last()["Tick"].get<long long>();
    // The host plays on, one unit each: its own, and the sender's, where its last state put it.
    ASSERT_TRUE(watch.Await([&](const json& t) { return t["Tick"].get<long long>() >= floodEnded + 100; }))
        << "the host stopped ticking";
    const json& later = watch.Last();
    // For the record (the figures of docs/reliability.md), not a judgement: how fast the
    // host went on ticking through the flood and the 100 ticks after it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStarted).count();
    std::printf("host: %lld ticks in %.2f s through the flood (5 ms ticks)\n",
                later["Tick"].get<long long>() - ticksBefore, seconds);
    EXPECT_EQ(UnitsOf(later, hostNumber), 1);
    EXPECT_EQ(UnitsOf(later, mallory.Number()), 1);
    EXPECT_EQ(UnitsOf(later, 0), 0);
    EXPECT_EQ(test::Stop(hostPid), 0) << host.Output();

    // The error log heard of the replays once, in a whole, stamped line.
    const std::string errors = FileText(host.File("ERRORS.LOG"));
    ExpectStampedLines(host.File("ERRORS.LOG"));
    const std::string replayLine = "The unit states of player " + std::to_string(mallory.Number());
    std::size_t replays = 0;
    for (std::size_t at = errors.find(replayLine); at != std::string::npos; at = errors.find(replayLine, at + 1))
        ++replays;
    EXPECT_EQ(replays, 1u) << errors;
}

TEST(HostileRecords, AnHonestNewcomerJoinsWhileAnotherAddressFloodsTheJoins) {
    const std::uint16_t port = FreePort();
    ProgramFolder host("host"), guest("guest");
    const pid_t hostPid = host.Start(Args({"--host", "--port", std::to_string(port)}, host), "Hana");
    ASSERT_TRUE(AwaitLog(host, Login("Hana"))) << host.Output();

    // One address says hello every 0.2 s and never that it is ready; another opens idle
    // connections. Both go on until the test is done (bounded, should it never be).
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::vector<std::unique_ptr<RawConnection>> idle, stalled;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kPatienceMs);
        for (int round = 0; !stop && std::chrono::steady_clock::now() < until; ++round) {
            stalled.push_back(std::make_unique<RawConnection>(port, "127.0.0.2"));
            stalled.back()->Write(wire::Encode(HelloOf("Stall" + std::to_string(round))));
            for (int i = 0; i < 10 && idle.size() < 200; ++i)
                idle.push_back(std::make_unique<RawConnection>(port, "127.0.0.3"));
            for (auto& c : stalled) c->Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // The host turns the staller's address away once a welcomed newcomer of it stalled;
    // an honest player from another address gets in meanwhile and plays.
    const bool backedOff = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kPatienceMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (FileText(host.File("ERRORS.LOG")).find("joins from 127.0.0.2 are refused") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }();
    EXPECT_TRUE(backedOff);
    const pid_t guestPid = guest.Start(Args({"--join", "127.0.0.1:" + std::to_string(port)}, guest), "Ichiro");
    EXPECT_TRUE(AwaitLog(host, Login("Ichiro"))) << guest.Output();
    EXPECT_TRUE(TraceWatch(guest).Await([](const json& t) { return t["Players"].size() == 2; }));
    stop = true;
    flood.join();
    EXPECT_EQ(test::Stop(guestPid), 0) << guest.Output();
    EXPECT_EQ(test::Stop(hostPid), 0) << host.Output();

    // Hundreds of refusals, a few lines: each reason of each address once, then counted.
    const std::string errors = FileText(host.File("ERRORS.LOG"));
    ExpectStampedLines(host.File("ERRORS.LOG"));
    EXPECT_LT(std::count(errors.begin(), errors.end(), '\n'), 40) << errors;
}

}  // namespace
}  // namespace kv
