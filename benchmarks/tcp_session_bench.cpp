// The TCP session over loopback: how long a unit-state-sized record takes from one
// machine's send to another's Poll, between two processes; and a full 16-player mesh
// sending at the game's tick rate.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_session.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The size of the game's unit-state record.
constexpr std::size_t RecordSize = 236;

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void PutStamp(std::vector<std::uint8_t>& r, std::size_t at, std::int64_t v) { std::memcpy(r.data() + at, &v, 8); }
std::int64_t GetStamp(std::span<const std::uint8_t> r, std::size_t at) {
    std::int64_t v = 0;
    std::memcpy(&v, r.data() + at, 8);
    return v;
}

TcpSessionOptions BenchOptions() {
    TcpSessionOptions o;
    o.ListenAddress = "127.0.0.1";
    o.OpenTimeout = 20s;
    return o;
}

SessionOpenParams Params(const std::string& name, SessionOpenMode mode, std::uint16_t port) {
    SessionOpenParams p;
    p.PlayerName = name;
    p.Mode = mode;
    p.HostAddress = "127.0.0.1";
    p.Port = port;
    return p;
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

struct Quiet : SessionEvents {
    void SessionOpened() override {}
    void PlayerAdded(PlayerId, std::string_view) override {}
    void PlayerDeleted(PlayerId, std::string_view) override {}
    void MessageReceived(PlayerId, std::span<const std::uint8_t>) override {}
    void HostChanged(PlayerId) override {}
    void SessionLost(std::string_view) override {}
};

// The far end, in a child process: stamps each record when its Poll hands it over and
// sends it straight back, until the other player leaves.
[[noreturn]] void EchoHost(int portPipe) {
    struct Echo : Quiet {
        TcpSession* session = nullptr;
        bool gone = false;
        void PlayerDeleted(PlayerId, std::string_view) override { gone = true; }
        void MessageReceived(PlayerId from, std::span<const std::uint8_t> record) override {
            std::vector<std::uint8_t> back(record.begin(), record.end());
            PutStamp(back, 8, Now());
            session->SendTo(from, back);
        }
    } echo;
    TcpSession host(BenchOptions());
    echo.session = &host;
    host.Open(Params("Echo", SessionOpenMode::Create, 0));
    const std::uint16_t port = host.ListeningPort();
    if (write(portPipe, &port, sizeof port) != sizeof port) _exit(1);
    close(portPipe);
    const auto until = Clock::now() + 300s;
    while (!echo.gone && Clock::now() < until) host.Poll(echo);
    _exit(0);
}

// One-way time of a record from the send in one process to the Poll that raises it in
// the other, both polling flat out; the clock is the system's monotonic one, which both
// processes share.
void BM_TcpOneWayLatencyTwoProcesses(benchmark::State& state) {
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        EchoHost(fds[1]);
    }
    close(fds[1]);
    std::uint16_t port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
    close(fds[0]);

    struct Pinger : Quiet {
        bool back = false;
        std::int64_t sent = 0, arrived = 0, returned = 0;
        void MessageReceived(PlayerId, std::span<const std::uint8_t> record) override {
            returned = Now();
            sent = GetStamp(record, 0);
            arrived = GetStamp(record, 8);
            back = true;
        }
    } pinger;
    std::vector<double> oneWay, roundTrip;
    {
        TcpSession joiner(BenchOptions());
        try {
            joiner.Open(Params("Pinger", SessionOpenMode::Join, port));
        } catch (const SessionError& e) {
            state.SkipWithError(e.what());
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return;
        }
        std::vector<std::uint8_t> record(RecordSize, 0x5a);
        for (auto _ : state) {
            pinger.back = false;
            PutStamp(record, 0, Now());
            joiner.SendToOthers(record);
            const auto until = Clock::now() + 5s;
            while (!pinger.back && Clock::now() < until) joiner.Poll(pinger);
            if (!pinger.back) {
                state.SkipWithError("a record did not come back");
                break;
            }
            oneWay.push_back(static_cast<double>(pinger.arrived - pinger.sent) / 1000.0);
            roundTrip.push_back(static_cast<double>(pinger.returned - pinger.sent) / 1000.0);
        }
        joiner.Close();
    }
    waitpid(child, nullptr, 0);
    state.counters["one_way_median_us"] = Percentile(oneWay, 0.5);
    state.counters["one_way_p99_us"] = Percentile(oneWay, 0.99);
    state.counters["round_trip_median_us"] = Percentile(roundTrip, 0.5);
}
BENCHMARK(BM_TcpOneWayLatencyTwoProcesses)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a Poll costs the game loop when nothing has come in: a host with one member.
void BM_TcpIdlePoll(benchmark::State& state) {
    TcpSession host(BenchOptions()), member(BenchOptions());
    host.Open(Params("A", SessionOpenMode::Create, 0));
    Quiet quiet;
    auto done = std::async(std::launch::async,
                           [&] { member.Open(Params("B", SessionOpenMode::Join, host.ListeningPort())); });
    while (done.wait_for(0ms) != std::future_status::ready) host.Poll(quiet);
    done.get();
    for (int i = 0; i < 100; ++i) {
        host.Poll(quiet);
        member.Poll(quiet);
    }
    for (auto _ : state) host.Poll(quiet);
}
BENCHMARK(BM_TcpIdlePoll);

// Sixteen players in one process, one thread polling all of them in turn as fast as it
// can; every player sends one 236-byte record to all others per tick (range(0) ms per
// tick, 0 for flat out). Latency is from the send to the Poll that raises the record.
void BM_TcpSixteenPlayerMesh(benchmark::State& state) {
    const auto tick = std::chrono::milliseconds(state.range(0));
    constexpr int Players = 16;
    struct Counter : Quiet {
        std::vector<double>* latencies = nullptr;
        std::uint64_t bytes = 0;
        void MessageReceived(PlayerId, std::span<const std::uint8_t> record) override {
            bytes += record.size();
            latencies->push_back(static_cast<double>(Now() - GetStamp(record, 0)) / 1000.0);
        }
    };
    std::vector<double> latencies;
    std::vector<std::unique_ptr<TcpSession>> sessions;
    std::vector<Counter> counters(Players);
    for (auto& c : counters) c.latencies = &latencies;
    // Open one by one; each join needs the members polled meanwhile.
    sessions.push_back(std::make_unique<TcpSession>(BenchOptions()));
    sessions[0]->Open(Params("P0", SessionOpenMode::Create, 0));
    const std::uint16_t port = sessions[0]->ListeningPort();
    for (int i = 1; i < Players; ++i) {
        sessions.push_back(std::make_unique<TcpSession>(BenchOptions()));
        std::string name = std::to_string(i);
        name.insert(name.begin(), 'P');  // not "P" + ..., which trips a false -Wrestrict in GCC 12
        auto done = std::async(std::launch::async, [&, i, name] {
            sessions[static_cast<std::size_t>(i)]->Open(Params(name, SessionOpenMode::Join, port));
        });
        while (done.wait_for(0ms) != std::future_status::ready)
            for (int j = 0; j < i; ++j)
                sessions[static_cast<std::size_t>(j)]->Poll(counters[static_cast<std::size_t>(j)]);
        try {
            done.get();
        } catch (const SessionError& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    auto pollAll = [&] {
        for (int j = 0; j < Players; ++j)
            sessions[static_cast<std::size_t>(j)]->Poll(counters[static_cast<std::size_t>(j)]);
    };
    // Until everybody lists everybody.
    const auto settle = Clock::now() + 20s;
    while (Clock::now() < settle &&
           !std::all_of(sessions.begin(), sessions.end(), [](auto& s) { return s->Players().size() == Players; }))
        pollAll();

    std::vector<std::uint8_t> record(RecordSize, 0x33);
    const int ticks = 250;
    std::uint64_t startBytes = 0;
    for (auto& c : counters) startBytes += c.bytes;
    latencies.clear();
    latencies.reserve(static_cast<std::size_t>(ticks) * Players * (Players - 1));
    const auto start = Clock::now();
    for (auto _ : state) {
        for (int t = 0; t < ticks; ++t) {
            const auto next = Clock::now() + tick;
            for (auto& s : sessions) {
                PutStamp(record, 0, Now());
                s->SendToOthers(record);
            }
            do pollAll();
            while (Clock::now() < next);
        }
        // What is still on its way is counted too.
        const std::size_t want = static_cast<std::size_t>(ticks) * Players * (Players - 1);
        const auto until = Clock::now() + 10s;
        while (latencies.size() < want && Clock::now() < until) pollAll();
        if (latencies.size() < want) state.SkipWithError("records went missing");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::uint64_t bytes = 0;
    for (auto& c : counters) bytes += c.bytes;
    state.counters["received_bytes_per_s_per_player"] = static_cast<double>(bytes - startBytes) / seconds / Players;
    state.counters["records"] = static_cast<double>(latencies.size());
    state.counters["median_us"] = Percentile(latencies, 0.5);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
}
BENCHMARK(BM_TcpSixteenPlayerMesh)->Arg(20)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One player of the sixteen-process mesh: joins (or hosts), waits for all sixteen, sends
// one record per 20 ms tick for `ticks` ticks while polling as a game loop would (a
// short sleep between polls), then reports through `out`: the bytes it received, the
// seconds it took, and one latency in microseconds per record.
// It leaves when `go` ends, which the parent closes once it has everybody's figures.
[[noreturn]] void MeshPlayer(int index, std::uint16_t port, int portOut, int out, int go, int ticks) {
    struct Collect : Quiet {
        std::vector<double> latencies;
        std::uint64_t bytes = 0;
        void MessageReceived(PlayerId, std::span<const std::uint8_t> record) override {
            bytes += record.size();
            latencies.push_back(static_cast<double>(Now() - GetStamp(record, 0)) / 1000.0);
        }
    } collect;
    TcpSession session(BenchOptions());
    std::string name = std::to_string(index);
    name.insert(name.begin(), 'P');
    try {
        session.Open(Params(name, index == 0 ? SessionOpenMode::Create : SessionOpenMode::Join, port));
    } catch (const SessionError&) {
        _exit(1);
    }
    if (index == 0) {
        const std::uint16_t p = session.ListeningPort();
        if (write(portOut, &p, sizeof p) != sizeof p) _exit(1);
        close(portOut);
    }
    const auto give = Clock::now() + 60s;
    auto pollAWhile = [&](Clock::time_point until) {
        do {
            session.Poll(collect);
            std::this_thread::sleep_for(100us);
        } while (Clock::now() < until);
    };
    while (session.Players().size() < 16 && Clock::now() < give) pollAWhile(Clock::now());
    // Kept: what came in meanwhile was sent by players who saw all sixteen before we did.
    collect.latencies.reserve(static_cast<std::size_t>(ticks) * 15);
    std::vector<std::uint8_t> record(RecordSize, 0x44);
    const auto start = Clock::now();
    for (int t = 0; t < ticks; ++t) {
        PutStamp(record, 0, Now());
        session.SendToOthers(record);
        pollAWhile(start + (t + 1) * 20ms);
    }
    const std::size_t want = static_cast<std::size_t>(ticks) * 15;
    while (collect.latencies.size() < want && Clock::now() < give) pollAWhile(Clock::now());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t count = collect.latencies.size();
    bool ok = write(out, &collect.bytes, sizeof collect.bytes) == sizeof collect.bytes &&
              write(out, &seconds, sizeof seconds) == sizeof seconds &&
              write(out, &count, sizeof count) == sizeof count;
    for (std::size_t done = 0; ok && done < count * sizeof(double);) {
        const auto n = write(out, reinterpret_cast<const char*>(collect.latencies.data()) + done,
                             count * sizeof(double) - done);
        ok = n > 0;
        done += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    }
    close(out);
    // Stay until the others are done with us too.
    for (;;) {
        pollfd end{go, POLLIN, 0};
        if (::poll(&end, 1, 0) != 0 || Clock::now() >= give) break;
        pollAWhile(Clock::now() + 1ms);
    }
    session.Close();
    _exit(ok ? 0 : 1);
}

// Sixteen players in sixteen processes, as on sixteen machines: each sends one
// 236-byte record to all others every 20 ms tick for 5 s.
void BM_TcpSixteenProcessMesh(benchmark::State& state) {
    constexpr int Players = 16;
    const int ticks = 250;
    std::vector<double> latencies;
    std::uint64_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<pid_t> children;
        std::vector<int> results;
        std::uint16_t port = 0;
        int go[2];
        if (pipe(go) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        for (int i = 0; i < Players; ++i) {
            int portPipe[2], resultPipe[2];
            if (pipe(portPipe) != 0 || pipe(resultPipe) != 0) {
                state.SkipWithError("no pipe");
                return;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                close(portPipe[0]);
                close(resultPipe[0]);
                close(go[1]);
                MeshPlayer(i, port, portPipe[1], resultPipe[1], go[0], ticks);
            }
            close(portPipe[1]);
            close(resultPipe[1]);
            if (i == 0 && read(portPipe[0], &port, sizeof port) != sizeof port) port = 0;
            close(portPipe[0]);
            children.push_back(pid);
            results.push_back(resultPipe[0]);
        }
        for (int fd : results) {
            std::uint64_t b = 0, count = 0;
            double s = 0;
            bool ok = read(fd, &b, sizeof b) == sizeof b && read(fd, &s, sizeof s) == sizeof s &&
                      read(fd, &count, sizeof count) == sizeof count && count < 1'000'000;
            std::vector<double> got(ok ? count : 0);
            for (std::size_t done = 0; ok && done < got.size() * sizeof(double);) {
                const auto n = read(fd, reinterpret_cast<char*>(got.data()) + done, got.size() * sizeof(double) - done);
                ok = n > 0;
                done += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
            }
            close(fd);
            if (!ok || got.size() != static_cast<std::size_t>(ticks) * (Players - 1))
                state.SkipWithError("a player missed records");
            bytes += b;
            seconds = std::max(seconds, s);
            latencies.insert(latencies.end(), got.begin(), got.end());
        }
        close(go[1]);
        close(go[0]);
        for (pid_t pid : children) waitpid(pid, nullptr, 0);
    }
    state.counters["received_bytes_per_s_per_player"] = static_cast<double>(bytes) / seconds / Players;
    state.counters["records"] = static_cast<double>(latencies.size());
    state.counters["median_us"] = Percentile(latencies, 0.5);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
}
BENCHMARK(BM_TcpSixteenProcessMesh)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv
