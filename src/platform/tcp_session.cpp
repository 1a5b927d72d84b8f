#include "platform/tcp_session.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <deque>
#include <map>
#include <limits>
#include <optional>
#include <random>
#include <utility>

#include "platform/session_core.h"
#include "platform/tcp_wire.h"

namespace kv {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace wire = tcpwire;

constexpr std::size_t ReadChunk = 64 * 1024;
// Announcements kept for newcomers still on their way; the host sends one per join.
constexpr std::size_t MaxExpected = SessionMaxPlayers;
// How long a refused connection is given to take its reason before it is cut.
constexpr auto RefuseLinger = std::chrono::seconds(1);
constexpr auto AcceptRetry = std::chrono::milliseconds(100);
// Addresses kept backing off, at most.
constexpr std::size_t MaxBackoffs = 1024;
constexpr int MaxHandlersPerPoll = 4096;
// Two connections of one pair made within this long of each other were dialled at the
// same moment from both ends: both ends keep the one the lower number dialled.
constexpr auto SimultaneousDials = std::chrono::seconds(1);

std::string Duration(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

// The host's answer to a newcomer it has no room for; the newcomer knows it by its words.
std::string SessionFullReason() { return "The session is full (" + std::to_string(SessionMaxPlayers) + " players)."; }

// Why a connection to the host was never made: refused, unroutable, or silent until the
// open gave up (no error at all, the attempt still running when the time ran out).
SessionFailure ConnectFailureKind(const asio::error_code& ec) {
    if (!ec || ec == asio::error::timed_out) return SessionFailure::NoAnswer;
    if (ec == asio::error::connection_refused) return SessionFailure::Refused;
    if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable)
        return SessionFailure::Unreachable;
    return SessionFailure::Other;
}

std::string FrameName(wire::FrameType type) {
    switch (type) {
    case wire::FrameType::Hello: return "hello";
    case wire::FrameType::Welcome: return "welcome";
    case wire::FrameType::Refuse: return "refusal";
    case wire::FrameType::Announce: return "announcement";
    case wire::FrameType::Meet: return "direct-connection request";
    case wire::FrameType::Accept: return "acceptance";
    case wire::FrameType::Ready: return "ready";
    case wire::FrameType::Leave: return "goodbye";
    case wire::FrameType::KeepAlive: return "keep-alive";
    case wire::FrameType::Data: return "record";
    case wire::FrameType::Ack: return "acknowledgement";
    case wire::FrameType::Members: return "member list";
    case wire::FrameType::Links: return "link report";
    case wire::FrameType::Probe: return "probe";
    }
    return "frame";
}

bool WouldBlock(const asio::error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

// An IPv4 peer reaching our dual-stack socket shows as ::ffff:a.b.c.d; it is a.b.c.d, and
// that is what others must be told and what a loopback test must see.
asio::ip::address Plain(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

struct TcpSession::Impl {
    enum class Stage {
        Greeting,      // taken; nothing heard yet
        HelloWaiting,  // host: a hello held while another newcomer is joining
        MeetWaiting,   // a direct connection held until the host announces its number
        Joining,       // host: the newcomer was welcomed and is connecting to everybody
        ToHost,        // our own join: hello sent, waiting for the welcome
        ToMember,      // a direct connection to a member asked for, waiting for the answer
        Member,        // a member's link: carries the streams
        Closing,       // refused; lingers until its reason is out
    };

    struct Conn {
        explicit Conn(asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        Stage stage = Stage::Greeting;
        bool outgoing = false;
        bool connected = false;
        PlayerId player = 0;
        std::string name;  // the player's, once known
        std::string peer;  // address:port, for the log
        asio::ip::address address;
        wire::FrameReader reader;
        std::vector<std::uint8_t> readBuffer;
        std::deque<std::vector<std::uint8_t>> out;
        std::size_t outOffset = 0;  // into out.front()
        std::size_t outBytes = 0;
        bool waitingWrite = false;
        std::size_t undelivered = 0;  // bytes of its records waiting for the next Poll
        bool readPaused = false;
        bool closeWhenFlushed = false;
        bool dead = false;
        Clock::time_point lastHeard, lastSent, deadline, established;
        bool writeFailed = false;
        bool replaced = false;  // another connection of the same pair took over: its end is quiet
        wire::Hello hello;      // HelloWaiting and Joining
        wire::Meet meet;        // MeetWaiting; Joining: the number and the token shared with us
        std::map<PlayerId, std::uint64_t> pairTokens;  // Joining: the tokens shared with the others
    };
    using ConnPtr = std::shared_ptr<Conn>;

    struct Event {
        enum Kind { Opened, Added, Deleted, Message, HostOnly } kind = Opened;
        PlayerId player = 0;
        std::string name;
        PlayerId newHost = 0;  // with Deleted, when the leaver was the host
        std::vector<std::uint8_t> record;
    };

    explicit Impl(TcpSessionOptions o) : options(std::move(o)) {}

    TcpSessionOptions options;
    asio::io_context io;  // first in, last out: the sockets below belong to it
    std::optional<tcp::acceptor> acceptor;
    bool acceptPaused = false;
    Clock::time_point acceptResume;
    std::vector<ConnPtr> conns;
    std::random_device random;  // the system's, not a seeded sequence: tokens must not be guessable
    unsigned generation = 0;    // told apart from the handlers of a session since closed

    // What the machine knows now.
    bool open = false;
    PlayerId local = 0;
    PlayerId lastNumber = 0;
    std::string sessionName;
    std::optional<SessionCore> core;    // who is in, the streams, the host
    std::map<PlayerId, ConnPtr> links;  // the member connection of each peer that has one
    bool pumping = false;
    struct Expected {
        wire::Announce announce;
        Clock::time_point until;
    };
    std::vector<Expected> expected;
    ConnPtr joining;  // host: the newcomer being let in
    std::deque<ConnPtr> waitingHellos;
    // Host: addresses whose welcomed newcomers never became ready.
    struct Backoff {
        Clock::time_point until;
        std::chrono::milliseconds length{0};
    };
    std::map<asio::ip::address, Backoff> backoffs;

    // Our own join while Open runs.
    bool opening = false;
    std::optional<std::string> joinFailure;
    SessionFailure joinFailureKind = SessionFailure::Other;
    bool hostAnswered = false;
    bool welcomed = false;
    ConnPtr hostConn;

    // What the events have told the caller so far.
    std::vector<SessionPlayer> players;
    PlayerId hostView = 0;
    std::deque<Event> pending;

    // ---------------------------------------------------------------- helpers

    bool WeHost() const { return local != 0 && core && core->IsHost(); }

    SessionCoreOptions CoreOptions() const {
        SessionCoreOptions o;
        o.BrokenAfter = options.BrokenAfter;
        o.LeaveAfter = options.LeaveAfter;
        o.KeepAliveInterval = options.KeepAliveInterval;
        o.ReportInterval = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), options.BrokenAfter / 3);
        o.ResendAfter = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), options.BrokenAfter);
        o.MaxUnackedBytes = options.MaxSendQueueBytes;
        return o;
    }

    // Carries out what the core asks for: frames onto links, links closed or dialled,
    // events queued for Poll, lines for the log. Writing may end a link, which the
    // core hears of and answers; the loop takes that too.
    void Pump() {
        if (pumping || !core) return;
        pumping = true;
        for (int round = 0; round < 1000 && core && core->HasOutput(); ++round) {
            for (auto& c : core->TakeCloses()) {
                const auto it = links.find(c.peer);
                if (it == links.end()) continue;
                const ConnPtr conn = it->second;
                links.erase(it);
                if (!c.reason.empty()) Report("lost " + Who(*conn) + ": it " + c.reason);
                conn->replaced = true;
                Kill(*conn);
            }
            for (auto& line : core->TakeFaults()) Report(line);
            bool added = false;
            for (auto& e : core->TakeEvents()) {
                switch (e.kind) {
                case CoreEvent::Added:
                    pending.push_back(Event{Event::Added, e.player, e.name, 0, {}});
                    added = true;
                    break;
                case CoreEvent::Deleted:
                    pending.push_back(Event{Event::Deleted, e.player, e.name, e.newHost, {}});
                    break;
                case CoreEvent::HostChanged:
                    pending.push_back(Event{Event::HostOnly, e.player, {}, e.newHost, {}});
                    break;
                case CoreEvent::Message:
                    pending.push_back(Event{Event::Message, e.player, {}, 0, std::move(e.record)});
                    break;
                }
            }
            // A newcomer whose connection came before we heard of it is taken now.
            if (added)
                for (const auto& c : std::vector<ConnPtr>(conns))
                    if (!c->dead && c->stage == Stage::MeetWaiting && core->Find(c->meet.Id)) OnMeet(c, c->meet);
            for (auto& d : core->TakeDials()) Dial(d);
            for (auto& f : core->TakeFrames()) {
                const auto it = links.find(f.peer);
                if (it == links.end()) continue;
                const ConnPtr conn = it->second;  // the write may end it and take it off the map
                Send(conn, std::move(f.frame));
                if (!core) break;
            }
        }
        pumping = false;
    }

    void Report(const std::string& line) const {
        if (options.ErrorSink) options.ErrorSink("TCP/IP session: " + line);
    }

    static std::string Who(const Conn& c) {
        if (c.player != 0 && !c.name.empty())
            return "player " + std::to_string(c.player) + " \"" + wire::Printable(c.name) + "\" (" + c.peer + ")";
        if (c.player != 0) return "player " + std::to_string(c.player) + " (" + c.peer + ")";
        return "the connection from " + c.peer;
    }

    std::uint16_t ListeningPort() const {
        if (!acceptor || !acceptor->is_open()) return 0;
        asio::error_code ec;
        const auto endpoint = acceptor->local_endpoint(ec);
        return ec ? 0 : endpoint.port();
    }

    std::uint64_t NewToken() {
        std::uint64_t token = 0;
        while (token == 0) token = std::uint64_t{random()} << 32 ^ random();
        return token;
    }

    // ---------------------------------------------------------------- running the loop

    void RunOne(Clock::duration budget) {
        if (io.stopped()) io.restart();
        io.run_one_for(std::min<Clock::duration>(budget, std::chrono::milliseconds(20)));
    }

    // Runs what is left of a closed session's handlers; they find their connections
    // dead and only let go of them.
    void Reap() {
        io.restart();
        io.poll();
        io.restart();
    }

    // ---------------------------------------------------------------- listening

    void Listen(std::uint16_t port, bool exact) {
        asio::error_code ec;
        // Every interface, IPv6 and IPv4 alike on one socket, unless told otherwise.
        asio::ip::address address = asio::ip::address_v6::any();
        if (!options.ListenAddress.empty()) {
            address = asio::ip::make_address(options.ListenAddress, ec);
            if (ec) throw SessionError("The listening address \"" + options.ListenAddress + "\" is not valid.");
        }
        auto TryBind = [&](std::uint16_t p) {
            acceptor.emplace(io);
            const bool dualStack = address.is_v6() && address.to_v6().is_unspecified();
            acceptor->open(tcp::endpoint(address, p).protocol(), ec);
            if (!ec && dualStack) acceptor->set_option(asio::ip::v6_only(false), ec);
            if (ec && dualStack && options.ListenAddress.empty()) {
                // A machine without IPv6 (or without dual-stack sockets) listens on IPv4.
                address = asio::ip::address_v4::any();
                acceptor.emplace(io);
                ec.clear();
                acceptor->open(tcp::v4(), ec);
            }
            if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
            if (!ec) acceptor->bind(tcp::endpoint(address, p), ec);
            if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
            if (ec) acceptor.reset();
        };
        TryBind(port);
        // A member other than the host takes any free port when its usual one is in use,
        // as when several players share a machine: the host tells newcomers which.
        if (ec && !exact && port != 0) TryBind(0);
        if (ec)
            throw SessionError("Cannot take connections on TCP port " + std::to_string(port) + ": " + ec.message() +
                                   ".",
                               ec == asio::error::address_in_use ? SessionFailure::PortInUse : SessionFailure::Other);
        acceptPaused = false;
        StartAccept();
    }

    void StartAccept() {
        auto conn = std::make_shared<Conn>(io);
        acceptor->async_accept(conn->socket, [this, conn, gen = generation](const asio::error_code& ec) {
            if (gen != generation || !acceptor) return;
            OnAccept(conn, ec);
        });
    }

    void OnAccept(const ConnPtr& conn, const asio::error_code& ec) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors and the like: say so once and try again shortly rather
            // than spinning on the same failure.
            Report("could not take a connection: " + ec.message());
            acceptPaused = true;
            acceptResume = Clock::now() + AcceptRetry;
            return;
        }
        Setup(*conn);
        const auto pending = [](const ConnPtr& c) {
            return !c->dead && (c->stage == Stage::Greeting || c->stage == Stage::HelloWaiting ||
                                c->stage == Stage::MeetWaiting || c->stage == Stage::Joining);
        };
        const auto waiting = std::count_if(conns.begin(), conns.end(), pending);
        const auto fromThere = std::count_if(conns.begin(), conns.end(), [&](const ConnPtr& c) {
            return pending(c) && c->address == conn->address;
        });
        if (BackedOff(conn->address)) {
            // The same words each time: a flood of them is one line and a count in the log.
            Report("refused " + Who(*conn) + ": the joins from its address never finished; it may try again later");
            Kill(*conn);
        } else if (static_cast<std::size_t>(waiting) >= options.MaxPendingConnections) {
            Report("refused " + Who(*conn) + ": " + std::to_string(waiting) +
                   " connections are already waiting to say hello");
            Kill(*conn);
        } else if (static_cast<std::size_t>(fromThere) >= options.MaxPendingPerAddress) {
            Report("refused " + Who(*conn) + ": " + std::to_string(fromThere) +
                   " connections from its address are already waiting to say hello");
            Kill(*conn);
        } else {
            conn->stage = Stage::Greeting;
            conn->deadline = Clock::now() + options.HelloTimeout;
            conns.push_back(conn);
            StartRead(conn);
        }
        StartAccept();
    }

    void Setup(Conn& c) {
        asio::error_code ec;
        c.socket.set_option(tcp::no_delay(true), ec);
        c.socket.non_blocking(true, ec);
        const auto remote = c.socket.remote_endpoint(ec);
        if (!ec) {
            c.address = Plain(remote.address());
            c.peer = c.address.to_string() + ":" + std::to_string(remote.port());
        } else if (c.peer.empty()) {
            c.peer = "?";
        }
        c.connected = true;
        c.lastHeard = c.lastSent = Clock::now();
    }

    // ---------------------------------------------------------------- reading

    void StartRead(const ConnPtr& conn) {
        if (conn->readBuffer.empty()) conn->readBuffer.resize(ReadChunk);
        conn->socket.async_read_some(asio::buffer(conn->readBuffer),
                                     [this, conn](const asio::error_code& ec, std::size_t n) { OnRead(conn, ec, n); });
    }

    void OnRead(const ConnPtr& conn, const asio::error_code& ec, std::size_t n) {
        if (conn->dead) return;
        if (ec) {
            Lost(conn, ec == asio::error::eof ? "closed the connection" : ec.message());
            return;
        }
        conn->lastHeard = Clock::now();
        conn->reader.Append(std::span<const std::uint8_t>(conn->readBuffer.data(), n));
        for (;;) {
            auto frame = conn->reader.Next();
            if (frame.status == wire::FrameReader::Status::NeedMore) break;
            if (frame.status == wire::FrameReader::Status::Broken) {
                Drop(conn, "sent " + frame.fault);
                return;
            }
            OnFrame(conn, frame.type, frame.payload);
            if (conn->dead) return;
        }
        if (conn->undelivered >= options.MaxReceiveQueueBytes) {
            conn->readPaused = true;  // Poll reads on once the game has had what came
            return;
        }
        StartRead(conn);
    }

    // ---------------------------------------------------------------- writing

    void Send(const ConnPtr& conn, std::vector<std::uint8_t> frame) {
        if (conn->dead) return;
        conn->outBytes += frame.size();
        conn->out.push_back(std::move(frame));
        conn->lastSent = Clock::now();
        if (conn->outBytes > options.MaxSendQueueBytes) {
            Drop(conn, "does not read: over " + std::to_string(options.MaxSendQueueBytes) +
                           " bytes are waiting to be sent to it");
            return;
        }
        Flush(conn);
    }

    // Writes what the socket takes now, without waiting.
    asio::error_code TryWrite(Conn& c) {
        while (!c.out.empty()) {
            std::array<asio::const_buffer, 32> buffers{};
            std::size_t n = 0;
            for (auto it = c.out.begin(); it != c.out.end() && n < buffers.size(); ++it, ++n)
                buffers[n] = n == 0 ? asio::buffer(*it) + c.outOffset : asio::buffer(*it);
            asio::error_code ec;
            std::size_t written = c.socket.write_some(buffers, ec);
            if (WouldBlock(ec)) return {};
            if (ec) return ec;
            c.outBytes -= written;
            while (written > 0) {
                const std::size_t left = c.out.front().size() - c.outOffset;
                if (written >= left) {
                    written -= left;
                    c.out.pop_front();
                    c.outOffset = 0;
                } else {
                    c.outOffset += written;
                    written = 0;
                }
            }
        }
        return {};
    }

    // A member's link that cannot be written to any more may still hold its last
    // records and goodbye unread: it ends when reading reaches its end.
    void WriteFailed(const ConnPtr& conn, const asio::error_code& ec) {
        if (conn->stage != Stage::Member || conn->readPaused) {
            Lost(conn, ec.message());
            return;
        }
        conn->writeFailed = true;
        conn->out.clear();
        conn->outBytes = 0;
        conn->outOffset = 0;
    }

    void Flush(const ConnPtr& conn) {
        if (conn->dead || conn->waitingWrite || !conn->connected) return;
        if (conn->writeFailed) {
            conn->out.clear();
            conn->outBytes = 0;
            return;
        }
        if (const auto ec = TryWrite(*conn)) {
            WriteFailed(conn, ec);
            return;
        }
        if (!conn->out.empty()) {
            conn->waitingWrite = true;
            conn->socket.async_wait(tcp::socket::wait_write, [this, conn](const asio::error_code& ec) {
                conn->waitingWrite = false;
                if (conn->dead) return;
                if (ec) {
                    WriteFailed(conn, ec);
                    return;
                }
                Flush(conn);
            });
        } else if (conn->closeWhenFlushed) {
            Kill(*conn);
        }
    }

    // ---------------------------------------------------------------- ending connections

    static void Kill(Conn& c) {
        if (c.dead) return;
        c.dead = true;
        asio::error_code ec;
        c.socket.shutdown(tcp::socket::shutdown_both, ec);
        c.socket.close(ec);
        c.out.clear();
        c.outBytes = 0;
    }

    // A peer broke the rules or timed out. A member that breaks the rules is put out
    // by the host; elsewhere only its link ends.
    void Drop(const ConnPtr& conn, const std::string& reason) {
        if (conn->dead) return;
        Report("dropped " + Who(*conn) + ": it " + reason);
        const bool member = conn->stage == Stage::Member && !conn->replaced;
        Kill(*conn);
        AfterEnd(conn, reason, false);
        if (member && WeHost()) {
            core->Evict(conn->player, Clock::now());
            Pump();
        }
    }

    // The connection ended under us (closed, reset, killed process).
    void Lost(const ConnPtr& conn, const std::string& reason) {
        if (conn->dead) return;
        if (conn->stage == Stage::Member && !conn->replaced)
            Report("lost " + Who(*conn) + ": the connection ended without a goodbye (" + reason + ")");
        else if (conn->stage != Stage::Closing && conn->stage != Stage::Member && !conn->outgoing)
            Report(Who(*conn) + " ended before it was let in (" + reason + ")");
        Kill(*conn);
        AfterEnd(conn, reason, false);
    }

    void AfterEnd(const ConnPtr& conn, const std::string& reason, bool goodbye) {
        // Our own join needs the host until it has counted us in; any other connection
        // may fail, and the records go round it.
        if (opening && conn == hostConn && !joinFailure && !(core && core->Confirmed()))
            joinFailure = "The connection to the host broke during the join (" + reason + ").";
        if (conn->stage == Stage::ToMember && core) {
            core->DialFailed(conn->player, Clock::now());
            Pump();
        }
        if (conn->stage == Stage::Member && !conn->replaced) {
            const auto it = links.find(conn->player);
            if (it != links.end() && it->second == conn) {
                links.erase(it);
                if (core) {
                    core->LinkDown(conn->player, goodbye, Clock::now());
                    Pump();
                }
            }
        }
        if (conn == joining) {
            joining.reset();
            StartNextJoin();
        }
    }

    // A member connection is through: it becomes the pair's link, unless the other end
    // dialled at the same moment and the lower number's connection is kept on both ends.
    void Establish(const ConnPtr& conn) {
        const auto now = Clock::now();
        conn->stage = Stage::Member;
        conn->established = now;
        ConnPtr& current = links[conn->player];
        if (current && !current->dead && current != conn) {
            const PlayerId lower = std::min(local, conn->player);
            const PlayerId dialledCurrent = current->outgoing ? local : conn->player;
            const PlayerId dialledNew = conn->outgoing ? local : conn->player;
            if (now - current->established < SimultaneousDials && dialledCurrent != dialledNew &&
                dialledCurrent == lower) {
                conn->replaced = true;
                Kill(*conn);
                return;
            }
            // Otherwise the newer one holds: the other end knows its old one is broken.
            current->replaced = true;
            Kill(*current);
        }
        current = conn;
        core->LinkUp(conn->player, now);
        Pump();
    }

    void Dial(const SessionCore::Dial& d) {
        asio::error_code ec;
        const auto address = asio::ip::make_address(d.address, ec);
        if (ec) {
            core->DialFailed(d.peer, Clock::now());
            return;
        }
        auto conn = std::make_shared<Conn>(io);
        conn->outgoing = true;
        conn->stage = Stage::ToMember;
        conn->player = d.peer;
        if (const auto* m = core->Find(d.peer)) conn->name = m->Name;
        conn->peer = d.address + ":" + std::to_string(d.port);
        conn->deadline = Clock::now() + options.ReconnectTimeout;
        conns.push_back(conn);
        // The token this pair shares: no other member has it, so none can connect as us.
        const auto* member = core->Find(d.peer);
        const wire::Meet meet{local, member ? member->Token : 0};
        conn->socket.async_connect(tcp::endpoint(Plain(address), d.port),
                                   [this, conn, meet, gen = generation](const asio::error_code& ec2) {
                                       if (gen != generation || conn->dead) return;
                                       if (ec2) {
                                           Kill(*conn);
                                           AfterEnd(conn, ec2.message(), false);
                                           return;
                                       }
                                       Setup(*conn);
                                       Send(conn, wire::Encode(meet));
                                       StartRead(conn);
                                   });
    }

    // Refuses with a reason the other side shows, then closes once it is written.
    void Refuse(const ConnPtr& conn, const std::string& reason) {
        Report("refused " + Who(*conn) + ": " + reason);
        conn->stage = Stage::Closing;
        conn->deadline = Clock::now() + RefuseLinger;
        conn->closeWhenFlushed = true;
        Send(conn, wire::EncodeRefuse(reason));
    }

    // ---------------------------------------------------------------- frames

    void OnFrame(const ConnPtr& conn, wire::FrameType type, std::span<const std::uint8_t> payload) {
        using T = wire::FrameType;
        switch (conn->stage) {
        case Stage::Greeting:
            if (type == T::Hello) {
                if (auto hello = wire::DecodeHello(payload))
                    OnHello(conn, std::move(*hello));
                else
                    Drop(conn, "sent a malformed hello");
            } else if (type == T::Meet) {
                if (auto meet = wire::DecodeMeet(payload))
                    OnMeet(conn, *meet);
                else
                    Drop(conn, "sent a malformed direct-connection request");
            } else {
                Drop(conn, "sent a " + FrameName(type) + " before saying hello");
            }
            return;
        case Stage::HelloWaiting:
        case Stage::MeetWaiting:
            if (type != T::KeepAlive) Drop(conn, "sent a " + FrameName(type) + " before its hello was answered");
            return;
        case Stage::Joining:
            if (type == T::Ready) {
                FinishJoin(conn);
            } else if (type == T::Leave) {
                Kill(*conn);
                AfterEnd(conn, "left", true);
            } else if (type != T::KeepAlive) {
                Drop(conn, "sent a " + FrameName(type) + " while joining");
            }
            return;
        case Stage::ToHost:
            if (type == T::Welcome) {
                OnWelcome(conn, payload);
            } else if (type == T::Refuse) {
                auto reason = wire::DecodeRefuse(payload);
                joinFailure = reason ? wire::Printable(*reason) : "The host refused the join.";
                if (reason && *reason == SessionFullReason()) joinFailureKind = SessionFailure::Full;
                Kill(*conn);
            } else {
                joinFailure = "The host answered the hello with a " + FrameName(type) + ".";
                Kill(*conn);
            }
            return;
        case Stage::ToMember:
            if (type == T::Accept && core && core->Find(conn->player)) {
                Establish(conn);
            } else {
                // Refused (or gone meanwhile): the records go round it, and it is tried again.
                Kill(*conn);
                AfterEnd(conn, "refused", false);
            }
            return;
        case Stage::Member: OnMemberFrame(conn, type, payload); return;
        case Stage::Closing: return;
        }
    }

    void OnMemberFrame(const ConnPtr& conn, wire::FrameType type, std::span<const std::uint8_t> payload) {
        using T = wire::FrameType;
        switch (type) {
        case T::Data:
        case T::Ack:
        case T::Members:
        case T::Links:
        case T::Probe:
        case T::KeepAlive: {
            if (type == T::Data) conn->undelivered += payload.size();
            const std::string fault = core->OnFrame(conn->player, type, payload, Clock::now());
            Pump();
            if (!fault.empty()) Drop(conn, fault);
            return;
        }
        case T::Leave:
            Kill(*conn);
            AfterEnd(conn, "left", true);
            return;
        case T::Announce:
            if (conn->player == core->Host() && !WeHost()) {
                if (auto announce = wire::DecodeAnnounce(payload)) {
                    OnAnnounce(*announce);
                    return;
                }
                Drop(conn, "sent a malformed announcement");
                return;
            }
            Drop(conn, "announced a newcomer without being the host");
            return;
        default: Drop(conn, "sent a " + FrameName(type) + " out of turn"); return;
        }
    }

    // ---------------------------------------------------------------- the host's side of a join

    // Whether an address is refused for now.
    bool BackedOff(const asio::ip::address& address) const {
        const auto it = backoffs.find(address);
        return it != backoffs.end() && Clock::now() < it->second.until;
    }

    // A welcomed newcomer never said it was ready: its address waits before it may try
    // again, longer each time, and its other hellos go now, so that the newcomers of
    // other addresses are let in meanwhile.
    void BackOff(const asio::ip::address& address) {
        Backoff& b = backoffs[address];
        b.length = b.length.count() == 0 ? options.JoinBackoff : std::min(b.length * 2, options.MaxJoinBackoff);
        b.until = Clock::now() + b.length;
        Report("joins from " + address.to_string() + " are refused for " + Duration(b.length) +
               ": a newcomer from there never finished its join");
        for (const auto& c : conns)
            if (!c->dead && c->address == address && c->stage == Stage::HelloWaiting)
                Refuse(c, "Joins from this address never finished; try again later.");
        // Remembered a while after it runs out, so that a repeat costs twice as much;
        // the table stays small however many addresses misbehave.
        std::erase_if(backoffs,
                      [now = Clock::now()](const auto& e) { return now >= e.second.until + e.second.length; });
        while (backoffs.size() > MaxBackoffs)
            backoffs.erase(std::min_element(backoffs.begin(), backoffs.end(), [](const auto& a, const auto& b) {
                return a.second.until < b.second.until;
            }));
    }

    void OnHello(const ConnPtr& conn, wire::Hello hello) {
        conn->name = hello.PlayerName;
        if (hello.ApplicationId != SessionApplicationId) {
            Refuse(conn, "This session belongs to another application (identifier \"" +
                             wire::Printable(hello.ApplicationId) + "\" asked for).");
            return;
        }
        if (hello.Version != wire::ProtocolVersion) {
            Refuse(conn, "The session speaks protocol version " + std::to_string(wire::ProtocolVersion) +
                             ", the joining program version " + std::to_string(hello.Version) + ".");
            return;
        }
        if (!WeHost()) {
            Refuse(conn, "This machine is not the host of the session.");
            return;
        }
        conn->hello = std::move(hello);
        if (joining) {
            // One newcomer at a time, so each is told of the one before it.
            conn->stage = Stage::HelloWaiting;
            conn->deadline = Clock::now() + options.OpenTimeout;
            waitingHellos.push_back(conn);
            return;
        }
        StartJoin(conn);
    }

    void StartNextJoin() {
        while (!joining && !waitingHellos.empty()) {
            ConnPtr next = std::move(waitingHellos.front());
            waitingHellos.pop_front();
            if (!next->dead && next->stage == Stage::HelloWaiting) StartJoin(next);
        }
    }

    // How a newcomer reaches a member: as we see it, except that a member on our own
    // machine, which we see at the loopback address, is at our address for the newcomer.
    std::string AddressFor(const CoreMember& m, const Conn& newcomer) const {
        asio::error_code ec;
        const auto address = asio::ip::make_address(m.Address, ec);
        if (!ec && address.is_loopback() && !newcomer.address.is_loopback()) {
            const auto ours = newcomer.socket.local_endpoint(ec);
            if (!ec) return Plain(ours.address()).to_string();
        }
        return m.Address;
    }

    void StartJoin(const ConnPtr& conn) {
        if (core->Members().size() >= SessionMaxPlayers) {
            Refuse(conn, SessionFullReason());
            return;
        }
        if (lastNumber >= static_cast<PlayerId>(std::numeric_limits<std::int32_t>::max())) {
            Refuse(conn, "The session has no player numbers left.");
            return;
        }
        lastNumber = std::max(lastNumber, core->LastNumber());
        const PlayerId id = ++lastNumber;
        const std::uint64_t token = NewToken();
        conn->player = id;
        conn->meet = {id, token};
        conn->stage = Stage::Joining;
        conn->deadline = Clock::now() + options.OpenTimeout;
        joining = conn;

        // Each pair of members shares a token of its own, which a direct connection
        // between the two shows: the newcomer's with each member goes to both, so that
        // nobody else can connect as either of them.
        // The members hear of the newcomer before it can reach them (it hears of them
        // only from the welcome below, and each connection keeps its order), give or
        // take the race between two connections, which a held direct connection covers.
        wire::Welcome welcome{id, token, lastNumber, sessionName, {}, core->Epoch()};
        conn->pairTokens.clear();
        for (const auto& m : core->Members()) {
            if (m.Id == local) {
                welcome.Members.push_back({m.Id, m.Name, "", ListeningPort(), token});
                continue;
            }
            const std::uint64_t pair = NewToken();
            conn->pairTokens[m.Id] = pair;
            welcome.Members.push_back({m.Id, m.Name, AddressFor(m, *conn), m.Port, pair});
            // Members we hold no link to hear of the newcomer from the new list, and take
            // its connection then.
            if (const auto it = links.find(m.Id); it != links.end())
                Send(it->second, wire::Encode(wire::Announce{id, pair, conn->hello.PlayerName,
                                                             conn->address.to_string(), conn->hello.ListenPort}));
        }
        Send(conn, wire::Encode(welcome));
    }

    void FinishJoin(const ConnPtr& conn) {
        backoffs.erase(conn->address);
        joining.reset();
        const PlayerId id = conn->player;
        Establish(conn);
        core->Admit({id, conn->hello.PlayerName, conn->address.to_string(), conn->hello.ListenPort, conn->meet.Token},
                    Clock::now(), conn->pairTokens);
        Pump();
        StartNextJoin();
    }

    // ---------------------------------------------------------------- a member's side of a join

    void OnAnnounce(const wire::Announce& announce) {
        lastNumber = std::max(lastNumber, announce.Id);
        std::erase_if(expected, [&](const Expected& e) { return e.announce.Id == announce.Id; });
        if (expected.size() >= MaxExpected) expected.erase(expected.begin());
        expected.push_back({announce, Clock::now() + options.OpenTimeout});
        // A newcomer that was quicker than its announcement is waiting already.
        for (const auto& c : std::vector<ConnPtr>(conns))
            if (!c->dead && c->stage == Stage::MeetWaiting && c->meet.Id == announce.Id) OnMeet(c, c->meet);
    }

    void OnMeet(const ConnPtr& conn, const wire::Meet& meet) {
        conn->player = meet.Id;
        if (const auto* m = core->Find(meet.Id)) {
            // A member connecting again shows the token the two of us share.
            if (meet.Id != local && m->Token == meet.Token && !core->Gone(meet.Id)) {
                conn->name = m->Name;
                Send(conn, wire::MakeFrame(wire::FrameType::Accept));
                Establish(conn);
                return;
            }
            Refuse(conn, "Player number " + std::to_string(meet.Id) + " is in the session already.");
            return;
        }
        auto it = std::find_if(expected.begin(), expected.end(),
                               [&](const Expected& e) { return e.announce.Id == meet.Id; });
        if (it == expected.end()) {
            // Maybe its announcement is still on its way; it has until its hello deadline.
            conn->stage = Stage::MeetWaiting;
            conn->meet = meet;
            return;
        }
        if (it->announce.Token != meet.Token) {
            Refuse(conn, "Wrong join token for player number " + std::to_string(meet.Id) + ".");
            return;
        }
        // Counted in when the host's list names it; its records wait for that.
        conn->name = it->announce.Name;
        Send(conn, wire::MakeFrame(wire::FrameType::Accept));
        Establish(conn);
    }

    // ---------------------------------------------------------------- our own join

    void OnWelcome(const ConnPtr& conn, std::span<const std::uint8_t> payload) {
        auto welcome = wire::DecodeWelcome(payload);
        if (!welcome) {
            joinFailure = "The host's welcome was malformed.";
            Kill(*conn);
            return;
        }
        welcomed = true;
        local = welcome->You;
        sessionName = welcome->SessionName.empty() ? "Korvastel" : welcome->SessionName;
        lastNumber = std::max(welcome->LastNumber, welcome->You);
        const auto& host = welcome->Members.front();
        conn->player = host.Id;
        conn->name = host.Name;
        welcomeHost = host.Id;
        welcomeView.clear();
        welcomeView.push_back({local, ownName, false});
        std::vector<CoreMember> others;
        for (const auto& m : welcome->Members) {
            welcomeView.push_back({m.Id, m.Name, true});
            // The host is where we reached it; the others where the host sees them.
            CoreMember c{m.Id, m.Name, m.Address, m.Port, m.Token};
            if (m.Id == host.Id) {
                c.Address = conn->address.to_string();
                asio::error_code ec;
                c.Port = conn->socket.remote_endpoint(ec).port();
            }
            others.push_back(std::move(c));
        }
        std::sort(welcomeView.begin(), welcomeView.end(),
                  [](const SessionPlayer& a, const SessionPlayer& b) { return a.Id < b.Id; });
        const auto now = Clock::now();
        core->Welcomed({local, ownName, "", ListeningPort(), 0}, host.Id, welcome->Epoch, lastNumber, others, now);
        // The host counts us in at once; the other members are connected to as they
        // answer, and until then our records go through the host.
        Send(conn, wire::MakeFrame(wire::FrameType::Ready));
        Establish(conn);
    }

    bool joinDone = false;
    std::vector<SessionPlayer> welcomeView;
    PlayerId welcomeHost = 0;
    std::string ownName;
    std::string connectError;
    asio::error_code connectCode;


    // Nothing: joined. A reason: failed; hostAnswered then tells whether anybody answered.
    std::optional<std::string> Join(const std::string& hostAddress, std::uint16_t port, const std::string& name,
                                    Clock::time_point deadline) {
        opening = true;
        joinFailure.reset();
        joinFailureKind = SessionFailure::Other;
        hostAnswered = welcomed = joinDone = false;
        welcomeView.clear();
        welcomeHost = 0;
        connectError.clear();
        connectCode.clear();
        ownName = name;
        core.emplace(CoreOptions());
        const std::string where = hostAddress + ":" + std::to_string(port);

        asio::error_code ec;
        std::vector<tcp::endpoint> endpoints;
        const auto address = asio::ip::make_address(hostAddress, ec);
        if (!ec) {
            endpoints.emplace_back(address, port);
        } else {
            tcp::resolver resolver(io);
            const auto results = resolver.resolve(hostAddress, std::to_string(port), ec);
            if (ec) {
                joinFailureKind = SessionFailure::NoSuchHost;
                return "Cannot find the host \"" + hostAddress + "\": " + ec.message() + ".";
            }
            for (const auto& r : results) endpoints.push_back(r.endpoint());
        }

        hostConn = std::make_shared<Conn>(io);
        hostConn->outgoing = true;
        hostConn->stage = Stage::ToHost;
        hostConn->peer = where;
        conns.push_back(hostConn);
        asio::async_connect(hostConn->socket, endpoints,
                            [this, conn = hostConn, name, port](const asio::error_code& ec2, const tcp::endpoint&) {
                                if (conn->dead) return;
                                if (ec2) {
                                    connectError = ec2.message();
                                    connectCode = ec2;
                                    Kill(*conn);
                                    return;
                                }
                                hostAnswered = true;
                                Setup(*conn);
                                // Only now, so that we never take our own hello: were nobody hosting
                                // here, the port would be free for us.
                                try {
                                    Listen(port, false);
                                } catch (const SessionError& e) {
                                    joinFailure = e.what();
                                    joinFailureKind = e.Kind();
                                    Kill(*conn);
                                    return;
                                }
                                Send(conn, wire::Encode(wire::Hello{std::string(SessionApplicationId),
                                                                    wire::ProtocolVersion, ListeningPort(), name}));
                                StartRead(conn);
                            });

        while (!joinDone && !joinFailure) {
            if (welcomed && core->Confirmed()) {
                joinDone = true;
                break;
            }
            const auto now = Clock::now();
            if (hostConn->dead && !hostAnswered) break;
            if (now >= deadline) break;
            RunOne(deadline - now);
            Housekeeping();
            if (options.WhileJoining) options.WhileJoining();
        }
        opening = false;
        if (joinDone) return std::nullopt;
        if (joinFailure) return joinFailure;
        if (!hostAnswered) {
            joinFailureKind = ConnectFailureKind(connectCode);
            if (joinFailureKind == SessionFailure::NoAnswer && connectError.empty())
                return "No session answers at " + where + ": no answer within " + Duration(options.OpenTimeout) + ".";
            return "No session answers at " + where + (connectError.empty() ? "" : " (" + connectError + ")") + ".";
        }
        return "The host at " + where + " did not let us in within " + Duration(options.OpenTimeout) + ".";
    }

    // ---------------------------------------------------------------- timers

    void Housekeeping() {
        const auto now = Clock::now();
        if (acceptPaused && acceptor && now >= acceptResume) {
            acceptPaused = false;
            StartAccept();
        }
        // By index: nothing below adds connections, but it may end some.
        for (std::size_t i = 0; i < conns.size(); ++i) {
            const ConnPtr c = conns[i];
            if (c->dead) continue;
            switch (c->stage) {
            case Stage::Greeting:
                if (now >= c->deadline) Drop(c, "said no hello within " + Duration(options.HelloTimeout));
                break;
            case Stage::HelloWaiting:
                if (now >= c->deadline) Refuse(c, "The host was busy letting another player in; try again.");
                break;
            case Stage::MeetWaiting:
                if (now >= c->deadline)
                    Refuse(c, "The host never announced player number " + std::to_string(c->meet.Id) + ".");
                break;
            case Stage::Joining:
                if (now >= c->deadline) {
                    // Its address's other hellos go first, so none of them is let in next.
                    BackOff(c->address);
                    Drop(c, "did not finish joining within " + Duration(options.OpenTimeout));
                }
                break;
            case Stage::Closing:
                if (now >= c->deadline) Kill(*c);
                break;
            case Stage::Member: break;  // the core keeps its links alive and finds them broken
            case Stage::ToMember:
                if (now >= c->deadline) {
                    Kill(*c);
                    AfterEnd(c, "no answer", false);
                }
                break;
            case Stage::ToHost: break;  // our own join has its own deadline
            }
        }
        std::erase_if(conns, [](const ConnPtr& c) { return c->dead; });
        std::erase_if(expected, [now](const Expected& e) { return now >= e.until; });
        if (core) {
            core->Advance(now);
            Pump();
        }
    }

    // ---------------------------------------------------------------- open and close

    void Reset() {
        ++generation;
        for (const auto& c : conns) Kill(*c);
        conns.clear();
        if (acceptor) {
            asio::error_code ec;
            acceptor->close(ec);
            acceptor.reset();
        }
        acceptPaused = false;
        core.reset();
        links.clear();
        expected.clear();
        joining.reset();
        waitingHellos.clear();
        hostConn.reset();
        opening = false;
        joinFailure.reset();
        open = false;
        local = lastNumber = 0;
        sessionName.clear();
        players.clear();
        hostView = 0;
        pending.clear();
        welcomeView.clear();
        welcomeHost = 0;
        Reap();
    }

    void Create(const SessionOpenParams& params) {
        if (!acceptor) Listen(params.Port, true);
        sessionName = params.SessionName.empty() ? "Korvastel" : params.SessionName;
        local = lastNumber = 1;
        core.emplace(CoreOptions());
        core->Create({local, params.PlayerName, "", ListeningPort(), 0}, Clock::now());
    }

    void Opened(const std::string& name) {
        open = true;
        // A joiner's view starts from the welcome, so that a member who left while we
        // connected is still listed for its PlayerDeleted.
        players = welcomeView;
        hostView = welcomeHost;
        if (players.empty()) {
            for (const auto& m : core->Members()) players.push_back({m.Id, m.Name, m.Id != local});
            hostView = core->Host();
        }
        // Records that came in while we connected wait behind these two.
        pending.push_front(Event{Event::Added, local, name, 0, {}});
        pending.push_front(Event{Event::Opened, 0, {}, 0, {}});
    }

    void Open(const SessionOpenParams& params) {
        if (open) throw SessionError("The session is already open.");
        if (!options.Enabled) throw SessionError("The TCP/IP connection is disabled.");
        Reset();
        // A join without an address of its own goes where the settings say, and with
        // neither, to a session on this machine.
        std::string address = params.HostAddress;
        std::uint16_t port = params.Port;
        if (address.empty() && !options.HostAddress.empty()) {
            address = options.HostAddress;
            port = options.Port;
        }
        if (address.empty()) address = "127.0.0.1";
        const auto deadline = Clock::now() + options.OpenTimeout;
        try {
            if (params.Mode == SessionOpenMode::Create) {
                Create(params);
            } else if (auto failure = Join(address, port, params.PlayerName, deadline)) {
                if (params.Mode == SessionOpenMode::Join || hostAnswered) throw SessionError(*failure, joinFailureKind);
                // Nobody there: we are the first.
                Reset();
                Create(params);
            }
        } catch (...) {
            Reset();
            throw;
        }
        Opened(params.PlayerName);
    }

    void Close() {
        if (!open) return;
        // Goodbyes, and what is still queued, get a short while to go out; a peer that
        // does not take them will see the connection end anyway.
        std::vector<ConnPtr> live;
        for (const auto& c : conns) {
            if (c->dead || !c->connected) continue;
            if (c->stage == Stage::Member) {
                const auto leave = wire::MakeFrame(wire::FrameType::Leave);
                c->outBytes += leave.size();
                c->out.push_back(leave);
            }
            live.push_back(c);
        }
        const auto deadline = Clock::now() + options.CloseFlushTimeout;
        for (;;) {
            std::vector<pollfd> fds;
            for (const auto& c : live) {
                if (c->dead || c->out.empty()) continue;
                if (TryWrite(*c)) {
                    Kill(*c);
                    continue;
                }
                if (!c->out.empty()) fds.push_back({c->socket.native_handle(), POLLOUT, 0});
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (fds.empty() || left.count() <= 0) break;
            ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        }
        for (const auto& c : live) {
            if (c->dead) continue;
            // End our side first and take in what is unread, so the close goes out as an
            // orderly end of stream rather than a reset that could destroy our goodbye.
            asio::error_code ec;
            c->socket.shutdown(tcp::socket::shutdown_send, ec);
            std::array<std::uint8_t, 4096> sink;
            for (int i = 0; i < 256; ++i) {
                c->socket.read_some(asio::buffer(sink), ec);
                if (ec) break;
            }
        }
        Reset();
    }

    void Poll(SessionEvents& events) {
        if (!open) return;
        if (io.stopped()) io.restart();
        // Bounded, so that peers sending flat out cannot keep the game loop here.
        for (int i = 0; i < MaxHandlersPerPoll && io.poll_one() > 0; ++i) {}
        Housekeeping();
        // Only what had arrived when Poll began, so handlers that send cannot keep us here.
        for (std::size_t n = pending.size(); n > 0 && open && !pending.empty(); --n) {
            Event event = std::move(pending.front());
            pending.pop_front();
            Deliver(std::move(event), events);
        }
        // Every record taken in is handed over by now: the peers held back are read again.
        if (!open) return;
        for (const auto& c : conns) {
            c->undelivered = 0;
            if (c->readPaused && !c->dead) {
                c->readPaused = false;
                StartRead(c);
            }
        }
    }

    void Deliver(Event event, SessionEvents& events) {
        switch (event.kind) {
        case Event::Opened: events.SessionOpened(); break;
        case Event::Added: {
            auto at = std::lower_bound(players.begin(), players.end(), event.player,
                                       [](const SessionPlayer& p, PlayerId id) { return p.Id < id; });
            if (at == players.end() || at->Id != event.player)
                players.insert(at, {event.player, event.name, event.player != local});
            events.PlayerAdded(event.player, event.name);
            break;
        }
        case Event::Deleted:
            if (event.newHost != 0) hostView = event.newHost;
            events.PlayerDeleted(event.player, event.name);
            std::erase_if(players, [&](const SessionPlayer& p) { return p.Id == event.player; });
            if (event.newHost != 0 && open) events.HostChanged(event.newHost);
            break;
        case Event::Message: events.MessageReceived(event.player, event.record); break;
        case Event::HostOnly:
            hostView = event.newHost;
            events.HostChanged(event.newHost);
            break;
        }
    }

    // To everybody else when everybody is set, else to player to alone.
    void SendRecord(bool everybody, PlayerId to, std::span<const std::uint8_t> record) {
        if (record.size() > SessionMaxMessageSize)
            throw SessionError("a record of " + std::to_string(record.size()) + " bytes is over the session's limit");
        if (!open || !core || (!everybody && (to == 0 || to == local))) return;
        core->Send(everybody ? 0 : to, record, Clock::now());
        Pump();
    }
};

TcpSession::TcpSession(TcpSessionOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

TcpSession::~TcpSession() { Close(); }

void TcpSession::SetProviderName(std::string name) { impl_->options.ProviderName = std::move(name); }

void TcpSession::SetTcpIpSettings(std::string hostAddress, std::uint16_t port, bool enabled) {
    impl_->options.HostAddress = std::move(hostAddress);
    impl_->options.Port = port;
    impl_->options.Enabled = enabled;
}

void TcpSession::Open(const SessionOpenParams& params) { impl_->Open(params); }
void TcpSession::Close() { impl_->Close(); }
bool TcpSession::IsOpen() const { return impl_->open; }
PlayerId TcpSession::LocalPlayer() const { return impl_->open ? impl_->local : 0; }
PlayerId TcpSession::HostPlayer() const { return impl_->open ? impl_->hostView : 0; }
const std::vector<SessionPlayer>& TcpSession::Players() const { return impl_->players; }
std::string TcpSession::ProviderName() const { return impl_->options.ProviderName; }
std::string TcpSession::SessionName() const { return impl_->open ? impl_->sessionName : std::string(); }

void TcpSession::SendToOthers(std::span<const std::uint8_t> record) { impl_->SendRecord(true, 0, record); }

void TcpSession::SendTo(PlayerId player, std::span<const std::uint8_t> record) {
    impl_->SendRecord(false, player, record);
}

void TcpSession::Poll(SessionEvents& events) { impl_->Poll(events); }

SessionLinkState TcpSession::LinkState(PlayerId player) const {
    const auto& core = impl_->core;
    if (!impl_->open || !core || player == impl_->local) return {};
    const auto roundTrip = core->RoundTrip(player);
    const auto silence = core->Silence(player, std::chrono::steady_clock::now());
    return {core->LinkTo(player), roundTrip ? roundTrip->count() : -1,
            static_cast<int>(std::min<std::int64_t>(silence.count(), 1 << 30))};
}

std::uint16_t TcpSession::ListeningPort() const { return impl_->open ? impl_->ListeningPort() : 0; }

}  // namespace kv
