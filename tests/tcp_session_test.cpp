// The TCP session over real sockets on the loopback interface: several machines in one
// process (and one in a child process, to be killed), each polled in turn, with
// hand-made clients playing hostile peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_session.h"
#include "platform/tcp_wire.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
namespace wire = tcpwire;

// However slow and busy the machine (sanitizers, two loaded cores), nothing here takes
// this long unless it is broken.
constexpr auto Patience = 120s;

TcpSessionOptions TestOptions() {
    TcpSessionOptions o;
    o.ListenAddress = "127.0.0.1";
    o.OpenTimeout = 5s;
    o.HelloTimeout = 5s;
    o.KeepAliveInterval = 200ms;
    o.BrokenAfter = 10s;
    // A killed host is given up after this; long enough for a busy machine's pauses.
    o.LeaveAfter = 4s;
    return o;
}

// Writes down every event as a line, and what the session said at that moment.
struct Recorder : SessionEvents {
    Lines lines;
    const Session* session = nullptr;

    std::string NameOf(PlayerId id) const {
        for (const auto& p : session->Players())
            if (p.Id == id) return p.Name;
        return "?";
    }
    void SessionOpened() override {
        std::string line = "opened";
        for (const auto& p : session->Players()) line += " " + p.Name;
        lines.push_back(line);
    }
    void PlayerAdded(PlayerId id, std::string_view name) override {
        lines.push_back("added " + std::string(name) + (NameOf(id) == name ? "" : " (not listed)"));
    }
    void PlayerDeleted(PlayerId id, std::string_view name) override {
        std::string line = "deleted " + std::string(name) + (session->IsHost() ? " (I host)" : "");
        if (NameOf(id) == name) line += " (still listed)";
        lines.push_back(line);
    }
    void MessageReceived(PlayerId from, std::span<const std::uint8_t> record) override {
        lines.push_back(NameOf(from) + ":" + std::string(record.begin(), record.end()));
    }
    void HostChanged(PlayerId newHost) override { lines.push_back("host " + NameOf(newHost)); }
    void SessionLost(std::string_view reason) override { lines.push_back("lost " + std::string(reason)); }
};

// One machine: its session, what it was told, and what went to its error log.
struct Node {
    explicit Node(std::string n, TcpSessionOptions o = TestOptions()) : name(std::move(n)), session(WithSink(o)) {
        log.session = &session;
    }
    TcpSessionOptions WithSink(TcpSessionOptions o) {
        o.ErrorSink = [this](const std::string& line) { errors.push_back(line); };
        return o;
    }
    void Poll() { session.Poll(log); }
    void Send(const std::string& text) { session.SendToOthers(Bytes(text.begin(), text.end())); }
    bool Logged(const std::string& line) const {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }
    bool ErrorMentions(const std::string& part) const {
        return std::any_of(errors.begin(), errors.end(),
                           [&](const std::string& e) { return e.find(part) != std::string::npos; });
    }
    Lines From(const std::string& sender) const {
        Lines got;
        for (const auto& l : log.lines)
            if (l.starts_with(sender + ":")) got.push_back(l);
        return got;
    }
    std::string HostName() const { return log.NameOf(session.HostPlayer()); }

    std::string name;
    Lines errors;
    TcpSession session;
    Recorder log;
};

using Nodes = std::vector<Node*>;

template <class Done>
bool PumpUntil(const Nodes& nodes, Done done) {
    const auto until = Clock::now() + Patience;
    while (Clock::now() < until) {
        for (auto* n : nodes) n->Poll();
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

void PumpFor(const Nodes& nodes, std::chrono::milliseconds d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
        for (auto* n : nodes) n->Poll();
        std::this_thread::sleep_for(1ms);
    }
}

SessionOpenParams Params(const std::string& name, SessionOpenMode mode, std::uint16_t port) {
    SessionOpenParams p;
    p.PlayerName = name;
    p.Mode = mode;
    p.HostAddress = "127.0.0.1";
    p.Port = port;
    return p;
}

// Open blocks, and the members it talks to run on this thread too: it runs on a
// thread of its own while the others are polled. The sessions share nothing.
void OpenWhilePolling(Node& node, const SessionOpenParams& params, const Nodes& others) {
    auto done = std::async(std::launch::async, [&] { node.session.Open(params); });
    while (done.wait_for(1ms) != std::future_status::ready)
        for (auto* o : others) o->Poll();
    done.get();
}

// Machines named A, B, C, ... the first hosting, the others joining it in that order.
struct Mesh {
    explicit Mesh(int count, TcpSessionOptions options = TestOptions()) {
        for (int i = 0; i < count; ++i) Add(std::string(1, static_cast<char>('A' + i)), options);
    }
    Node& Add(const std::string& name, TcpSessionOptions options = TestOptions()) {
        nodes.push_back(std::make_unique<Node>(name, options));
        Node& n = *nodes.back();
        if (nodes.size() == 1) {
            n.session.Open(Params(name, SessionOpenMode::Create, 0));
            hostPort = n.session.ListeningPort();
        } else {
            OpenWhilePolling(n, Params(name, SessionOpenMode::Join, hostPort), Others(n));
        }
        return n;
    }
    Node& operator[](int i) { return *nodes[static_cast<std::size_t>(i)]; }
    Nodes Live() const {
        Nodes live;
        for (const auto& n : nodes)
            if (n && n->session.IsOpen()) live.push_back(n.get());
        return live;
    }
    Nodes Others(const Node& self) const {
        Nodes others;
        for (auto* n : Live())
            if (n != &self) others.push_back(n);
        return others;
    }
    // Until every open machine lists everybody open, and those elsewhere.
    bool Settle(std::size_t elsewhere = 0) {
        const auto live = Live();
        return PumpUntil(live, [&] {
            for (auto* n : live)
                if (n->session.Players().size() != live.size() + elsewhere) return false;
            return true;
        });
    }
    std::uint16_t hostPort = 0;
    std::vector<std::unique_ptr<Node>> nodes;
};

TEST(TcpSessionTest, FourMachinesAgreeOnThePlayersAndCarryRecordsInOrder) {
    Mesh m(4);
    ASSERT_TRUE(m.Settle());
    EXPECT_EQ(m[0].log.lines, (Lines{"opened A", "added A", "added B", "added C", "added D"}));
    EXPECT_EQ(m[1].log.lines, (Lines{"opened A B", "added B", "added C", "added D"}));
    EXPECT_EQ(m[2].log.lines, (Lines{"opened A B C", "added C", "added D"}));
    EXPECT_EQ(m[3].log.lines, (Lines{"opened A B C D", "added D"}));
    for (int i = 0; i < 4; ++i) {
        const auto& players = m[i].session.Players();
        ASSERT_EQ(players.size(), 4u);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(players[j].Name, m[j].name);
            EXPECT_EQ(players[j].Id, m[j].session.LocalPlayer());
            EXPECT_EQ(players[j].Remote, i != j);
            EXPECT_NE(players[j].Id, 0u);
            EXPECT_LT(players[j].Id, PlayerId{1} << 31);
            if (j > 0) {
                EXPECT_GT(players[j].Id, players[j - 1].Id);
            }
        }
        EXPECT_EQ(m[i].session.HostPlayer(), m[0].session.LocalPlayer());
        EXPECT_EQ(m[i].session.IsHost(), i == 0);
        EXPECT_EQ(m[i].session.SessionName(), "Korvastel");
        EXPECT_EQ(m[i].session.ProviderName(), "TCP/IP");
        EXPECT_NE(m[i].session.ListeningPort(), 0);
        EXPECT_TRUE(m[i].errors.empty()) << m[i].errors.front();
    }

    // Everybody sends at once, interleaved; each sees each other's in its order, once.
    for (auto& n : m.nodes) n->log.lines.clear();
    const int count = 50;
    for (int k = 1; k <= count; ++k)
        for (int i = 0; i < 4; ++i) m[i].Send(m[i].name + std::to_string(k));
    // One record the size of the limit travels too, in its place.
    m[2].session.SendToOthers(Bytes(SessionMaxMessageSize, 'z'));
    ASSERT_TRUE(PumpUntil(m.Live(), [&] {
        for (int i = 0; i < 4; ++i)
            if (m[i].log.lines.size() < 3 * count + (i != 2)) return false;
        return true;
    }));
    PumpFor(m.Live(), 50ms);  // anything extra would show now
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            Lines want;
            if (i != j)
                for (int k = 1; k <= count; ++k) want.push_back(m[j].name + ":" + m[j].name + std::to_string(k));
            Lines got = m[i].From(m[j].name);
            if (j == 2 && i != 2) {
                ASSERT_EQ(got.size(), want.size() + 1);
                EXPECT_EQ(got.back(), "C:" + std::string(SessionMaxMessageSize, 'z'));
                got.pop_back();
            }
            EXPECT_EQ(got, want) << "at " << m[i].name << " from " << m[j].name;
        }
    }

    // A record for one: the marker sent after it shows the others would have had it.
    for (auto& n : m.nodes) n->log.lines.clear();
    const Bytes secret{'s'};
    m[0].session.SendTo(m[2].session.LocalPlayer(), secret);
    m[0].session.SendTo(m[0].session.LocalPlayer(), secret);  // to itself: nowhere
    m[0].session.SendTo(0x7ffffff0, secret);                  // nobody has that number
    m[0].Send("marker");
    ASSERT_TRUE(PumpUntil(m.Live(), [&] { return m[1].Logged("A:marker") && m[3].Logged("A:marker"); }));
    ASSERT_TRUE(PumpUntil(m.Live(), [&] { return m[2].Logged("A:marker"); }));
    EXPECT_EQ(m[2].log.lines, (Lines{"A:s", "A:marker"}));
    EXPECT_EQ(m[1].log.lines, (Lines{"A:marker"}));
    EXPECT_EQ(m[3].log.lines, (Lines{"A:marker"}));
    EXPECT_TRUE(m[0].log.lines.empty());
    EXPECT_THROW(m[0].session.SendToOthers(Bytes(SessionMaxMessageSize + 1)), SessionError);
    EXPECT_THROW(m[0].session.SendTo(m[1].session.LocalPlayer(), Bytes(SessionMaxMessageSize + 1)), SessionError);
}

// Two members that cannot connect to each other (each takes connections only on a
// loopback address of its own, and the host passes each on at 127.0.0.1, where nothing of
// theirs listens, as a home router hides a machine): their records go through the host,
// and each shows the other's round trip along that way, as it shows the host's over its
// own link.
TEST(TcpSessionTest, MembersThatCannotConnectShowTheRoundTripThroughTheHost) {
    Mesh m(1);
    // Their usual port is held on their addresses, so they listen on other ports there.
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> held;
    for (const char* address : {"127.0.0.2", "127.0.0.3"})
        held.push_back(
            std::make_unique<asio::ip::tcp::acceptor>(io, asio::ip::tcp::endpoint(asio::ip::make_address(address),
                                                                                  m.hostPort)));
    auto options = TestOptions();
    options.ListenAddress = "127.0.0.2";
    Node& b = m.Add("B", options);
    options.ListenAddress = "127.0.0.3";
    Node& c = m.Add("C", options);
    ASSERT_TRUE(m.Settle());
    const PlayerId idA = m[0].session.LocalPlayer(), idB = b.session.LocalPlayer(), idC = c.session.LocalPlayer();
    const auto measured = [](const Node& at, PlayerId peer, SessionLink way) {
        const SessionLinkState s = at.session.LinkState(peer);
        return s.Link == way && s.RoundTripUs > 0;
    };
    ASSERT_TRUE(PumpUntil(m.Live(),
                          [&] {
                              return measured(b, idC, SessionLink::Relayed) && measured(c, idB, SessionLink::Relayed) &&
                                     measured(b, idA, SessionLink::Direct) && measured(m[0], idC, SessionLink::Direct);
                          }))
        << "B sees C " << static_cast<int>(b.session.LinkState(idC).Link) << " at "
        << b.session.LinkState(idC).RoundTripUs << " us";
    b.Send("through A");
    ASSERT_TRUE(PumpUntil(m.Live(), [&] { return c.Logged("B:through A"); }));
    EXPECT_EQ(c.session.LinkState(idB).Link, SessionLink::Relayed);
}

TEST(TcpSessionTest, SessionNameAndSettingsComeThrough) {
    Node a("A"), b("B");
    auto params = Params("A", SessionOpenMode::Create, 0);
    params.SessionName = "Evening game";
    a.session.SetProviderName("Internet TCP/IP connection");
    a.session.Open(params);
    EXPECT_EQ(a.session.ProviderName(), "Internet TCP/IP connection");
    // The joiner's address and port come from its settings when the open names none.
    b.session.SetTcpIpSettings("127.0.0.1", a.session.ListeningPort(), true);
    auto join = Params("B", SessionOpenMode::Join, 1);
    join.HostAddress.clear();
    join.SessionName = "ignored";
    OpenWhilePolling(b, join, {&a});
    EXPECT_EQ(b.session.SessionName(), "Evening game");
    b.session.Close();
    b.session.SetTcpIpSettings("127.0.0.1", a.session.ListeningPort(), false);
    EXPECT_THROW(b.session.Open(Params("B", SessionOpenMode::Join, a.session.ListeningPort())), SessionError);
    EXPECT_FALSE(b.session.IsOpen());
}

// A child process that hosts until it is killed; the pipe gives its port.
struct ChildHost {
    ChildHost() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            Node a("A");
            a.session.Open(Params("A", SessionOpenMode::Create, 0));
            const std::uint16_t p = a.session.ListeningPort();
            if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
            // Bounded, should the parent die before it kills us.
            const auto until = Clock::now() + 60s;
            while (Clock::now() < until) {
                a.Poll();
                std::this_thread::sleep_for(1ms);
            }
            _exit(0);
        }
        close(fds[1]);
        if (pid > 0 && read(fds[0], &port, sizeof port) != sizeof port) port = 0;
        close(fds[0]);
    }
    ~ChildHost() { Kill(); }
    void Kill() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    pid_t pid = -1;
    std::uint16_t port = 0;
};

// Four machines, one leaves in the given way; the others carry on, agree on the host,
// and can still take a newcomer.
TEST(TcpSessionTest, SurvivorsOfALeaverAgreeOnTheHostAndPlayOn) {
    enum class Way { JoinerCloses, HostCloses, HostDestroyed, HostKilled };
    const struct Case {
        const char* what;
        Way way;
    } cases[] = {{"a joiner closes", Way::JoinerCloses},
                 {"the host closes", Way::HostCloses},
                 {"the host object is destroyed", Way::HostDestroyed},
                 {"the host process is killed", Way::HostKilled}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh m(0);
        std::unique_ptr<ChildHost> child;
        if (c.way == Way::HostKilled) {
            child = std::make_unique<ChildHost>();
            ASSERT_NE(child->port, 0);
            m.hostPort = child->port;
            m.nodes.push_back(nullptr);  // A lives in the child
        } else {
            m.Add("A");
        }
        m.Add("B");
        m.Add("C");
        m.Add("D");
        ASSERT_TRUE(m.Settle(child ? 1 : 0));
        for (auto* n : m.Live()) n->log.lines.clear();

        const PlayerId lastNumber = m[3].session.LocalPlayer();
        const int leaver = c.way == Way::JoinerCloses ? 2 : 0;
        const PlayerId leaverId = m[1].session.Players()[static_cast<std::size_t>(leaver)].Id;
        switch (c.way) {
        case Way::JoinerCloses:
            m[1].Send("before");
            m[2].Send("last words");
            m[2].session.Close();
            break;
        case Way::HostCloses:
            m[0].Send("last words");
            m[0].session.Close();
            break;
        case Way::HostDestroyed:
            m[0].Send("last words");
            m.nodes[0].reset();
            break;
        case Way::HostKilled: child->Kill(); break;
        }
        const auto survivors = m.Live();
        ASSERT_EQ(survivors.size(), 3u);
        ASSERT_TRUE(PumpUntil(survivors, [&] {
            for (auto* n : survivors)
                if (n->session.Players().size() != 3) return false;
            return true;
        }));
        const std::string gone(1, static_cast<char>('A' + leaver));
        for (auto* n : survivors) {
            Lines want;
            if (c.way != Way::HostKilled) want.push_back(gone + ":last words");
            if (leaver == 0) {
                want.push_back("deleted A" + std::string(n->name == "B" ? " (I host)" : "") + " (still listed)");
                want.push_back("host B");
            } else {
                want.push_back("deleted C" + std::string(n->name == "A" ? " (I host)" : "") + " (still listed)");
            }
            Lines got = n->log.lines;
            std::erase(got, "B:before");
            EXPECT_EQ(got, want) << "at " << n->name;
            EXPECT_EQ(n->HostName(), leaver == 0 ? "B" : "A");
            for (const auto& p : n->session.Players()) EXPECT_NE(p.Id, leaverId);
            // A goodbye is quiet; a vanished peer is worth a line.
            EXPECT_EQ(n->ErrorMentions("without a goodbye"), c.way == Way::HostKilled)
                << n->name << ::testing::PrintToString(n->errors);
        }
        int hosts = 0;
        for (auto* n : survivors) hosts += n->session.IsHost();
        EXPECT_EQ(hosts, 1);

        // Play on: records still flow, and the host takes a newcomer.
        for (auto* n : survivors) n->log.lines.clear();
        for (auto* n : survivors) n->Send("on");
        Node* host = leaver == 0 ? &m[1] : &m[0];
        m.hostPort = host->session.ListeningPort();
        Node& e = m.Add("E");
        ASSERT_TRUE(m.Settle());
        EXPECT_EQ(e.log.lines.front(), "opened " + std::string(leaver == 0 ? "B C D E" : "A B D E"));
        // A new host goes on counting from the numbers it has heard of.
        EXPECT_GT(e.session.LocalPlayer(), lastNumber);
        for (auto* n : survivors) {
            EXPECT_EQ(n->From("B").size() + n->From("C").size() + n->From("D").size() + n->From("A").size(), 2u)
                << n->name;
            EXPECT_TRUE(n->Logged("added E")) << n->name;
        }
        e.Send("hello from E");
        ASSERT_TRUE(PumpUntil(m.Live(), [&] {
            for (auto* n : survivors)
                if (!n->Logged("E:hello from E")) return false;
            return true;
        }));
    }
}

// C leaves the moment it has let the newcomer in, while D has not answered yet, so the
// newcomer's Open is still running: the newcomer still gets in, and is told of C's
// leaving while C is still listed.
TEST(TcpSessionTest, AMemberLeavingDuringAJoinDoesNotSpoilIt) {
    Mesh m(4);
    ASSERT_TRUE(m.Settle());
    struct CloseOnJoin : Recorder {
        Session* own = nullptr;
        void PlayerAdded(PlayerId id, std::string_view name) override {
            Recorder::PlayerAdded(id, name);
            own->Close();
        }
    } c;
    c.session = c.own = &m[2].session;
    Node x("X");
    auto done = std::async(std::launch::async, [&] { x.session.Open(Params("X", SessionOpenMode::Join, m.hostPort)); });
    bool closed = false;
    while (done.wait_for(1ms) != std::future_status::ready) {
        m[0].Poll();
        m[1].Poll();
        if (m[2].session.IsOpen()) m[2].session.Poll(c);
        if (!m[2].session.IsOpen()) closed = true;
        // D lets the newcomer in only once C's goodbye is in D's socket: A has taken in
        // the goodbye C sent it at the same moment.
        const bool hostSawTheGoodbye = std::any_of(m[0].log.lines.begin(), m[0].log.lines.end(),
                                                   [](const std::string& l) { return l.starts_with("deleted C"); });
        if (closed && hostSawTheGoodbye) m[3].Poll();
    }
    done.get();
    const Nodes rest{&m[0], &m[1], &m[3], &x};
    ASSERT_TRUE(PumpUntil(rest, [&] { return x.session.Players().size() == 4; }));
    EXPECT_EQ(x.log.lines, (Lines{"opened A B C D X", "added X", "deleted C (still listed)"}));
    ASSERT_TRUE(PumpUntil(rest, [&] {
        return std::all_of(rest.begin(), rest.end(), [](Node* n) { return n->session.Players().size() == 4; });
    }));
    for (auto* n : rest) EXPECT_EQ(n->session.Players().back().Name, "X");
}

TEST(TcpSessionTest, PlayerNumbersAreNeverGivenTwice) {
    Mesh m(2);
    std::vector<PlayerId> seen{m[0].session.LocalPlayer(), m[1].session.LocalPlayer()};
    for (int round = 0; round < 3; ++round) {
        m[1].session.Close();
        ASSERT_TRUE(m.Settle());
        OpenWhilePolling(m[1], Params("B", SessionOpenMode::Join, m.hostPort), {&m[0]});
        seen.push_back(m[1].session.LocalPlayer());
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]);
}

TEST(TcpSessionTest, SeventeenthPlayerIsRefusedWithTheReason) {
    Mesh m(16);
    ASSERT_TRUE(m.Settle());
    Node late("Q");
    try {
        OpenWhilePolling(late, Params("Q", SessionOpenMode::Join, m.hostPort), m.Live());
        ADD_FAILURE() << "a 17th player got in";
    } catch (const SessionError& e) {
        EXPECT_STREQ(e.what(), "The session is full (16 players).");
        EXPECT_EQ(e.Kind(), SessionFailure::Full);
    }
    EXPECT_FALSE(late.session.IsOpen());
    EXPECT_TRUE(late.session.Players().empty());
    EXPECT_EQ(late.session.LocalPlayer(), 0u);
    EXPECT_TRUE(m[0].ErrorMentions("The session is full (16 players)."));
    PumpFor(m.Live(), 50ms);
    for (auto* n : m.Live()) EXPECT_EQ(n->session.Players().size(), 16u);

    // A seat freed is taken.
    m[5].session.Close();
    ASSERT_TRUE(m.Settle());
    OpenWhilePolling(late, Params("Q", SessionOpenMode::CreateOrJoin, m.hostPort), m.Live());
    EXPECT_EQ(late.session.Players().size(), 16u);
    EXPECT_FALSE(late.session.IsHost());
}

// A port nobody listens on right now.
std::uint16_t FreePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

TEST(TcpSessionTest, OpenModesAreCheckedAgainstWhatIsThere) {
    const struct Case {
        bool running;
        SessionOpenMode mode;
        bool opens;
        const char* reason;  // part of the refusal
        SessionFailure kind;
    } cases[] = {
        {false, SessionOpenMode::Create, true, "", {}},
        {true, SessionOpenMode::Create, false, "Cannot take connections on TCP port", SessionFailure::PortInUse},
        {false, SessionOpenMode::Join, false, "No session answers at 127.0.0.1:", SessionFailure::Refused},
        {true, SessionOpenMode::Join, true, "", {}},
        {false, SessionOpenMode::CreateOrJoin, true, "", {}},
        {true, SessionOpenMode::CreateOrJoin, true, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode) * 2 + c.running);
        Node first("A"), second("B");
        std::uint16_t port = FreePort();
        if (c.running) {
            first.session.Open(Params("A", SessionOpenMode::Create, 0));
            port = first.session.ListeningPort();
        }
        try {
            OpenWhilePolling(second, Params("B", c.mode, port), {&first});
            EXPECT_TRUE(c.opens);
            EXPECT_EQ(second.session.IsHost(), !c.running);
            if (!c.running) {
                EXPECT_EQ(second.session.ListeningPort(), port);
            }
        } catch (const SessionError& e) {
            EXPECT_FALSE(c.opens) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_EQ(e.Kind(), c.kind) << e.what();
            EXPECT_FALSE(second.session.IsOpen());
        }
    }
    Node a("A");
    a.session.Open(Params("A", SessionOpenMode::Create, 0));
    EXPECT_THROW(a.session.Open(Params("A", SessionOpenMode::Create, 0)), SessionError);
}

TEST(TcpSessionTest, EventsComeOnlyOutOfPollAndAClosedSessionIsInert) {
    Mesh m(2);
    ASSERT_TRUE(m.Settle());
    m[0].log.lines.clear();
    m[1].log.lines.clear();
    m[1].Send("x");
    m[1].session.Close();
    EXPECT_TRUE(m[1].log.lines.empty());
    EXPECT_FALSE(m[1].session.IsOpen());
    EXPECT_EQ(m[1].session.LocalPlayer(), 0u);
    EXPECT_EQ(m[1].session.HostPlayer(), 0u);
    EXPECT_TRUE(m[1].session.Players().empty());
    EXPECT_EQ(m[1].session.SessionName(), "");
    EXPECT_EQ(m[1].session.ListeningPort(), 0);
    m[1].Send("after");
    m[1].session.Close();
    ASSERT_TRUE(PumpUntil({&m[0], &m[1]}, [&] { return m[0].session.Players().size() == 1; }));
    EXPECT_EQ(m[0].log.lines, (Lines{"B:x", "deleted B (I host) (still listed)"}));
    EXPECT_TRUE(m[1].log.lines.empty());
}

// A hand-made peer: writes whatever it is told, reads what comes back.
struct RawClient {
    // From names the address it comes from (another of the loopback's, say): the host
    // tells peers apart by their addresses.
    explicit RawClient(std::uint16_t port, const std::string& address = "127.0.0.1", const std::string& from = "")
        : socket(io) {
        if (!from.empty()) {
            socket.open(asio::ip::make_address(from).is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6());
            socket.bind({asio::ip::make_address(from), 0});
        }
        socket.connect({asio::ip::make_address(address), port});
        socket.non_blocking(true);
    }
    void Write(const Bytes& bytes) {
        asio::error_code ec;
        std::size_t done = 0;
        while (done < bytes.size() && !closed) {
            done += socket.write_some(asio::buffer(bytes.data() + done, bytes.size() - done), ec);
            if (ec == asio::error::would_block)
                std::this_thread::sleep_for(1ms);
            else if (ec)
                closed = true;
        }
    }
    // Takes in what has come; true once the other side has ended the connection.
    bool Closed() {
        std::array<std::uint8_t, 4096> chunk;
        for (;;) {
            asio::error_code ec;
            const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
            if (ec == asio::error::would_block) break;
            if (ec) {
                closed = true;
                break;
            }
            reader.Append({chunk.data(), n});
            for (auto f = reader.Next(); f.status == wire::FrameReader::Status::Frame; f = reader.Next())
                frames.push_back({f.type, Bytes(f.payload.begin(), f.payload.end())});
        }
        return closed;
    }
    const Bytes* Find(wire::FrameType type) const {
        for (const auto& f : frames)
            if (f.first == type) return &f.second;
        return nullptr;
    }
    std::string RefusalReason() const {
        const Bytes* r = Find(wire::FrameType::Refuse);
        return r ? wire::DecodeRefuse(*r).value_or("(malformed)") : "";
    }

    asio::io_context io;
    asio::ip::tcp::socket socket;
    wire::FrameReader reader;
    std::vector<std::pair<wire::FrameType, Bytes>> frames;
    bool closed = false;
};

Bytes Hello(std::string appId = std::string(SessionApplicationId), std::uint16_t version = wire::ProtocolVersion,
            std::string name = "Raw") {
    return wire::Encode(wire::Hello{std::move(appId), version, 1, std::move(name)});
}

// A hello whose frame carries one byte more than the hello itself.
Bytes HelloWithTrailingByte() {
    Bytes h = Hello();
    h.push_back(0);
    h[0] = static_cast<std::uint8_t>(h[0] + 1);  // the length, short enough for one byte
    return h;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each hostile peer is refused or dropped with a line in the log, and afterwards the
// session still takes a newcomer and carries its records.
TEST(TcpSessionTest, HostilePeersAreRefusedOrDroppedAndTheSessionGoesOn) {
    auto options = TestOptions();
    options.HelloTimeout = 300ms;
    options.OpenTimeout = 2s;
    Mesh m(2, options);
    ASSERT_TRUE(m.Settle());

    // A real newcomer's welcome, to have an announced number and token at B; it comes
    // from another address than the joiner at the end.
    RawClient newcomer(m.hostPort, "127.0.0.1", "127.0.0.2");
    newcomer.Write(Hello(std::string(SessionApplicationId), wire::ProtocolVersion, "Newcomer"));
    ASSERT_TRUE(PumpUntil(m.Live(), [&] {
        newcomer.Closed();
        return newcomer.Find(wire::FrameType::Welcome) != nullptr;
    }));
    const auto welcome = wire::DecodeWelcome(*newcomer.Find(wire::FrameType::Welcome));
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->Members.size(), 2u);
    EXPECT_EQ(welcome->Members[0].Name, "A");
    EXPECT_EQ(welcome->Members[1].Name, "B");
    EXPECT_EQ(welcome->Members[1].Port, m[1].session.ListeningPort());
    const std::uint16_t memberPort = m[1].session.ListeningPort();

    Bytes oversize{0, 0, 0, 0, static_cast<std::uint8_t>(wire::FrameType::Data)};
    const auto big = static_cast<std::uint32_t>(wire::MaxFrameLength + 1);
    for (int i = 0; i < 4; ++i) oversize[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(big >> (8 * i));

    const struct Case {
        const char* what;
        bool toMember;  // else to the host
        Bytes bytes;
        const char* logged;   // part of the error line
        const char* refusal;  // part of the reason sent back, if any
    } cases[] = {
        {"oversize frame", false, oversize, "over the limit", nullptr},
        {"empty frame", false, Bytes{0, 0, 0, 0}, "empty frame", nullptr},
        {"unknown frame type", false, Bytes{1, 0, 0, 0, 99}, "unknown type 99", nullptr},
        {"malformed hello", false, wire::MakeFrame(wire::FrameType::Hello, Bytes{5, 0, 'x'}), "malformed hello",
         nullptr},
        {"hello with a byte left over", false, HelloWithTrailingByte(), "malformed hello", nullptr},
        {"wrong application", false, Hello("{00000000-0000-0000-0000-000000000000}"), "another application",
         "another application"},
        {"wrong version", false, Hello(std::string(SessionApplicationId), 77), "protocol version", "version 77"},
        {"record before hello", false, wire::MakeFrame(wire::FrameType::Data, Bytes{1, 2, 3}),
         "record before saying hello", nullptr},
        {"welcome out of turn", false, wire::Encode(*welcome), "welcome before saying hello", nullptr},
        {"hello to a member", true, Hello(), "not the host", "not the host"},
        {"wrong token", true, wire::Encode(wire::Meet{welcome->You, welcome->Token ^ 1}), "Wrong join token",
         "Wrong join token"},
        {"unannounced number", true, wire::Encode(wire::Meet{welcome->You + 7, welcome->Token}), "never announced",
         "never announced"},
        {"number of a member", true, wire::Encode(wire::Meet{m[0].session.LocalPlayer(), welcome->Token}),
         "in the session already", "in the session already"},
        {"data after a good hello", true,
         Concat(wire::Encode(wire::Meet{welcome->You + 9, 1}), wire::MakeFrame(wire::FrameType::Data, Bytes{1})),
         "before its hello was answered", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Node& target = c.toMember ? m[1] : m[0];
        target.errors.clear();
        RawClient raw(c.toMember ? memberPort : m.hostPort);
        raw.Write(c.bytes);
        ASSERT_TRUE(PumpUntil(m.Live(), [&] { return raw.Closed(); }));
        EXPECT_TRUE(target.ErrorMentions(c.logged)) << (target.errors.empty() ? "" : target.errors.front());
        if (c.refusal) {
            EXPECT_NE(raw.RefusalReason().find(c.refusal), std::string::npos) << raw.RefusalReason();
        }
        EXPECT_EQ(target.session.Players().size(), 2u);
    }

    // The newcomer that never said it was ready is let go, and nobody counted it in; its
    // address waits a while before it may try again.
    ASSERT_TRUE(PumpUntil(m.Live(), [&] { return newcomer.Closed(); }));
    EXPECT_TRUE(m[0].ErrorMentions("did not finish joining"));
    EXPECT_TRUE(m[0].ErrorMentions("joins from 127.0.0.2 are refused for 30 s"));
    RawClient again(m.hostPort, "127.0.0.1", "127.0.0.2");
    again.Write(Hello());
    ASSERT_TRUE(PumpUntil(m.Live(), [&] { return again.Closed(); }));
    EXPECT_TRUE(m[0].ErrorMentions("never finished; it may try again later"));

    // A joiner as it should be, from another address, still gets in, and records flow.
    Node& c = m.Add("C", options);
    ASSERT_TRUE(m.Settle());
    c.Send("fine");
    m[0].Send("also fine");
    ASSERT_TRUE(
        PumpUntil(m.Live(), [&] { return m[0].Logged("C:fine") && m[1].Logged("C:fine") && c.Logged("A:also fine"); }));
    EXPECT_EQ(c.log.lines.front(), "opened A B C");
}

TEST(TcpSessionTest, AFloodOfSilentConnectionsIsBoundedAndTimedOut) {
    auto options = TestOptions();
    options.HelloTimeout = 300ms;
    options.MaxPendingConnections = 4;
    Mesh m(1, options);
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 12; ++i) flood.push_back(std::make_unique<RawClient>(m.hostPort));
    ASSERT_TRUE(PumpUntil(m.Live(), [&] {
        return std::all_of(flood.begin(), flood.end(), [](auto& r) { return r->Closed(); });
    }));
    EXPECT_TRUE(m[0].ErrorMentions("already waiting to say hello"));
    EXPECT_TRUE(m[0].ErrorMentions("said no hello within 300 ms"));
    m.Add("B", options);
    ASSERT_TRUE(m.Settle());
    m[1].Send("through");
    ASSERT_TRUE(PumpUntil(m.Live(), [&] { return m[0].Logged("B:through"); }));
}

// Idle connections from one address take at most its share of the waiting room: a
// newcomer from another address gets in while they wait.
TEST(TcpSessionTest, AFloodFromOneAddressLeavesRoomForANewcomerFromAnother) {
    auto options = TestOptions();
    options.HelloTimeout = 60s;  // the flood's connections stay while the newcomer joins
    Mesh m(1, options);
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 200; ++i) flood.push_back(std::make_unique<RawClient>(m.hostPort, "127.0.0.1", "127.0.0.2"));
    // All but the address's share are closed at once.
    ASSERT_TRUE(PumpUntil(m.Live(), [&] {
        return std::count_if(flood.begin(), flood.end(), [](auto& r) { return r->Closed(); }) ==
               200 - static_cast<long>(options.MaxPendingPerAddress);
    }));
    EXPECT_TRUE(m[0].ErrorMentions("connections from its address are already waiting to say hello"));
    m.Add("B", options);
    ASSERT_TRUE(m.Settle());
    m[1].Send("through");
    ASSERT_TRUE(PumpUntil(m.Live(), [&] { return m[0].Logged("B:through"); }));
    EXPECT_EQ(std::count_if(flood.begin(), flood.end(), [](auto& r) { return r->Closed(); }),
              200 - static_cast<long>(options.MaxPendingPerAddress));
}

// A peer that joins properly, sends a record (whose claim to come from the host is not
// believed), and then stops taking part or breaks the rules.
TEST(TcpSessionTest, MembersThatMisbehaveAreDropped) {
    const struct Case {
        const char* what;
        bool flood;     // the host keeps sending to it
        Bytes misdeed;  // what it sends then
        const char* logged;
    } cases[] = {
        {"silent", false, {}, "was silent for 300 ms"},
        {"not reading", true, {}, "does not read"},
        {"a second hello", false, Hello(), "sent a hello out of turn"},
        {"an announcement, not being the host", false, wire::Encode(wire::Announce{50, 1, "Z", "127.0.0.1", 1}),
         "announced a newcomer without being the host"},
        {"a broken frame", false, Bytes{0xff, 0xff, 0xff, 0x7f, 10}, "over the limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto options = TestOptions();
        options.BrokenAfter = c.what == std::string("silent") ? 300ms : 60s;
        options.KeepAliveInterval = 50ms;
        options.MaxSendQueueBytes = 256 * 1024;
        Node host("A", options);
        host.session.Open(Params("A", SessionOpenMode::Create, 0));
        RawClient raw(host.session.ListeningPort());
        raw.Write(Hello());
        ASSERT_TRUE(PumpUntil({&host}, [&] {
            raw.Closed();
            return raw.Find(wire::FrameType::Welcome) != nullptr;
        }));
        raw.Write(wire::MakeFrame(wire::FrameType::Ready));
        // The record names the host's number; the session goes by the connection.
        Bytes claim{'h', 'i', ' '};
        const PlayerId hostId = host.session.LocalPlayer();
        for (int i = 0; i < 4; ++i) claim.push_back(static_cast<std::uint8_t>(hostId >> (8 * i)));
        const auto welcome = wire::DecodeWelcome(*raw.Find(wire::FrameType::Welcome));
        ASSERT_TRUE(welcome);
        raw.Write(wire::EncodeData({welcome->You, hostId, 1}, claim));
        ASSERT_TRUE(PumpUntil({&host}, [&] { return host.From("Raw").size() == 1; }));
        EXPECT_EQ(host.log.lines.at(2), "added Raw");
        if (!c.misdeed.empty()) raw.Write(c.misdeed);
        const Bytes record(60000, 'r');
        int sent = 0;
        ASSERT_TRUE(PumpUntil({&host}, [&] {
            if (c.flood && sent < 2000 && host.session.Players().size() == 2) {
                host.session.SendToOthers(record);
                ++sent;
            }
            return host.Logged("deleted Raw (I host) (still listed)");
        }));
        EXPECT_TRUE(host.ErrorMentions(c.logged)) << (host.errors.empty() ? "" : host.errors.front());
        EXPECT_EQ(host.session.Players().size(), 1u);
    }
}

// A member's link made again: only with its own join token, and what came before is
// not taken twice, what follows is taken in its turn.
TEST(TcpSessionTest, AMemberConnectsAgainOnlyWithItsTokenAndNothingIsTakenTwice) {
    auto options = TestOptions();
    options.HelloTimeout = 2s;
    Node host("A", options);
    host.session.Open(Params("A", SessionOpenMode::Create, 0));
    const std::uint16_t port = host.session.ListeningPort();
    RawClient first(port);
    first.Write(Hello());
    ASSERT_TRUE(PumpUntil({&host}, [&] {
        first.Closed();
        return first.Find(wire::FrameType::Welcome) != nullptr;
    }));
    const auto welcome = wire::DecodeWelcome(*first.Find(wire::FrameType::Welcome));
    ASSERT_TRUE(welcome);
    first.Write(wire::MakeFrame(wire::FrameType::Ready));
    ASSERT_TRUE(PumpUntil({&host}, [&] { return host.Logged("added Raw"); }));
    const PlayerId me = welcome->You, hostId = welcome->Members.front().Id;
    const auto record = [&](std::uint32_t seq) {
        const std::string text = "r" + std::to_string(seq);
        return wire::EncodeData({me, hostId, seq}, Bytes(text.begin(), text.end()));
    };
    first.Write(record(1));
    ASSERT_TRUE(PumpUntil({&host}, [&] { return host.Logged("Raw:r1"); }));

    const struct Case {
        const char* what;
        std::uint64_t token;
        bool taken;
    } cases[] = {{"another token", welcome->Token ^ 0x5a5a, false}, {"its own token", welcome->Token, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient again(port);
        again.Write(wire::Encode(wire::Meet{me, c.token}));
        ASSERT_TRUE(PumpUntil({&host}, [&] {
            again.Closed();
            return again.closed || again.Find(wire::FrameType::Accept) || again.Find(wire::FrameType::Refuse);
        }));
        EXPECT_EQ(again.Find(wire::FrameType::Accept) != nullptr, c.taken);
        if (!c.taken) {
            EXPECT_NE(again.RefusalReason().find("in the session already"), std::string::npos) << again.RefusalReason();
            continue;
        }
        // The old record once more (a resend after the break), then the next ones.
        again.Write(record(1));
        again.Write(record(2));
        again.Write(record(3));
        ASSERT_TRUE(PumpUntil({&host}, [&] { return host.Logged("Raw:r3"); }));
        EXPECT_EQ(host.From("Raw"), (Lines{"Raw:r1", "Raw:r2", "Raw:r3"}));
        // Acknowledged up to the last, on the new link.
        ASSERT_TRUE(PumpUntil({&host}, [&] {
            again.Closed();
            for (const auto& f : again.frames) {
                if (f.first != wire::FrameType::Ack) continue;
                const auto a = wire::DecodeAck(f.second);
                if (a && a->From == hostId && a->To == me && a->Upto == 3 &&
                    wire::TagHolds(wire::FrameType::Ack, f.second, welcome->Token))
                    return true;
            }
            return false;
        }));
    }
    EXPECT_EQ(host.session.Players().size(), 2u);
}

// Every pair of members shares a token of its own: a member knows only those it shares,
// so it cannot connect to one member as another, the host included, and take over
// their link to speak for them.
TEST(TcpSessionTest, NoMemberCanConnectToAnotherAsAThird) {
    auto options = TestOptions();
    options.HelloTimeout = 2s;
    Mesh m(3, options);
    ASSERT_TRUE(m.Settle());
    RawClient raw(m.hostPort);
    raw.Write(Hello());
    ASSERT_TRUE(PumpUntil(m.Live(), [&] {
        raw.Closed();
        return raw.Find(wire::FrameType::Welcome) != nullptr;
    }));
    const auto welcome = wire::DecodeWelcome(*raw.Find(wire::FrameType::Welcome));
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->Members.size(), 3u);
    raw.Write(wire::MakeFrame(wire::FrameType::Ready));
    ASSERT_TRUE(PumpUntil(m.Live(), [&] { return m[2].session.Players().size() == 4; }));
    const auto& host = welcome->Members[0];
    const auto& b = welcome->Members[1];
    const auto& c = welcome->Members[2];
    ASSERT_EQ(c.Name, "C");

    const struct Case {
        const char* what;
        wire::Meet meet;
        bool taken;
    } cases[] = {
        {"B's number, the token we share with B", {b.Id, b.Token}, false},
        {"B's number, the token we share with C", {b.Id, c.Token}, false},
        {"the host's number, the token we share with the host", {host.Id, host.Token}, false},
        {"the host's number, the welcome's token", {host.Id, welcome->Token}, false},
        {"our own number, the token we share with C", {welcome->You, c.Token}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        RawClient dial(c.Port);
        dial.Write(wire::Encode(k.meet));
        ASSERT_TRUE(PumpUntil(m.Live(), [&] {
            raw.Closed();
            dial.Closed();
            return dial.closed || dial.Find(wire::FrameType::Accept) || dial.Find(wire::FrameType::Refuse);
        }));
        EXPECT_EQ(dial.Find(wire::FrameType::Accept) != nullptr, k.taken) << dial.RefusalReason();
    }
    // B's and the host's links to C are theirs still: what they send reaches C from them.
    m[0].Send("host word");
    m[1].Send("b word");
    ASSERT_TRUE(PumpUntil(m.Live(), [&] {
        raw.Closed();
        return m[2].Logged("A:host word") && m[2].Logged("B:b word");
    }));
}

TEST(TcpSessionTest, HandlersMaySendOrCloseInsidePoll) {
    Mesh m(3);
    ASSERT_TRUE(m.Settle());
    // Runs its action after noting each record.
    struct Acting : Recorder {
        std::function<void(PlayerId)> act;
        void MessageReceived(PlayerId from, std::span<const std::uint8_t> record) override {
            Recorder::MessageReceived(from, record);
            act(from);
        }
    };
    // B answers every record at once, from inside its handler, to the sender alone.
    Acting answerer;
    answerer.session = &m[1].session;
    answerer.act = [&](PlayerId from) { m[1].session.SendTo(from, Bytes{'o', 'k'}); };
    m[0].Send("ping");
    m[0].Send("ping");
    ASSERT_TRUE(PumpUntil({&m[0], &m[2]}, [&] {
        m[1].session.Poll(answerer);
        return m[0].From("B").size() == 2;
    }));
    EXPECT_EQ(m[0].From("B"), (Lines{"B:ok", "B:ok"}));
    EXPECT_EQ(answerer.lines, (Lines{"A:ping", "A:ping"}));

    // C closes on the first record of several waiting: nothing after it is raised.
    Acting closer;
    closer.session = &m[2].session;
    closer.act = [&](PlayerId) { m[2].session.Close(); };
    m[0].Send("one");
    m[0].Send("two");
    // Both are in C's socket by now, and the first Poll takes them in together.
    std::this_thread::sleep_for(50ms);
    const auto until = Clock::now() + Patience;
    while (closer.lines.empty() && Clock::now() < until) {
        m[2].session.Poll(closer);
        for (auto* n : {&m[0], &m[1]}) n->Poll();
    }
    EXPECT_EQ(closer.lines, (Lines{"A:one"}));
    EXPECT_FALSE(m[2].session.IsOpen());
    ASSERT_TRUE(PumpUntil({&m[0], &m[1]}, [&] { return m[0].Logged("deleted C (I host) (still listed)"); }));
}

// An address of this machine other than loopback, of the family asked for; empty if none.
std::string OwnAddress(bool v6) {
    std::string found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (!v6 && i->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
            found = text;
        }
    }
    freeifaddrs(list);
    return found;
}

// With no listening address given, every machine takes IPv6 and IPv4 connections on one
// socket: players join at either, and the addresses passed on are plain, whichever way
// their owner came in.
TEST(TcpSessionTest, MachinesJoinOverIPv6AndIPv4Alike) {
    {
        asio::io_context io;
        asio::ip::tcp::socket probe(io);
        asio::error_code ec;
        probe.open(asio::ip::tcp::v6(), ec);
        if (!ec) probe.bind({asio::ip::make_address("::1"), 0}, ec);
        if (ec) GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
    }
    auto options = TestOptions();
    options.ListenAddress.clear();
    Node a("A", options), b("B", options), c("C", options);
    a.session.Open(Params("A", SessionOpenMode::Create, 0));
    const std::uint16_t port = a.session.ListeningPort();
    auto overIPv6 = Params("B", SessionOpenMode::Join, port);
    overIPv6.HostAddress = "::1";
    OpenWhilePolling(b, overIPv6, {&a});
    OpenWhilePolling(c, Params("C", SessionOpenMode::Join, port), {&a, &b});
    ASSERT_TRUE(PumpUntil({&a, &b, &c}, [&] {
        return a.session.Players().size() == 3 && b.session.Players().size() == 3 && c.session.Players().size() == 3;
    }));
    // C reached B, who came in over IPv6, at the address the host passed on.
    c.Send("hi");
    b.Send("ho");
    ASSERT_TRUE(PumpUntil({&a, &b, &c}, [&] { return b.Logged("C:hi") && c.Logged("B:ho"); }));
    for (const Node* n : {&a, &b, &c}) EXPECT_TRUE(n->errors.empty()) << n->name << ": " << n->errors.front();

    // A newcomer from another machine is told the host's own address for the members on
    // the host's machine, as an IPv4 address, not an IPv4-mapped IPv6 one.
    const std::string lan = OwnAddress(false);
    if (lan.empty()) GTEST_SKIP() << "no address but loopback here";
    RawClient raw(port, lan);
    raw.Write(Hello());
    ASSERT_TRUE(PumpUntil({&a, &b, &c}, [&] {
        raw.Closed();
        return raw.Find(wire::FrameType::Welcome) != nullptr;
    }));
    const auto welcome = wire::DecodeWelcome(*raw.Find(wire::FrameType::Welcome));
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->Members.size(), 3u);
    EXPECT_EQ(welcome->Members[0].Address, "");
    EXPECT_EQ(welcome->Members[1].Address, lan) << "B";
    EXPECT_EQ(welcome->Members[2].Address, lan) << "C";
}

}  // namespace
}  // namespace kv
