// What a member of the TCP session decides, apart from the sockets: the member list of
// the host's epochs, the numbered streams between each pair of members with their
// acknowledgements and resends, relaying over other members, link reports, and who hosts
// when the host is gone. It is fed decoded frames, links going up and down and the
// clock; it answers with frames to write per link, links to close or to dial, events
// for the game and lines for the error log. docs/protocol.md describes the rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/session.h"
#include "platform/tcp_wire.h"

namespace kv {

struct SessionCoreOptions {
    // A link nothing came over for this long is broken: it is closed and dialled again.
    std::chrono::milliseconds BrokenAfter{3000};
    // A member nothing came from, by any way, for this long has left: the host says so
    // (and when it is the host, the others choose a new one).
    std::chrono::milliseconds LeaveAfter{20000};
    // Every link sends a keep-alive probe this often, busy or not; its answer measures
    // the link's round trip.
    std::chrono::milliseconds KeepAliveInterval{500};
    // Each member reports its links at least this often.
    std::chrono::milliseconds ReportInterval{1000};
    // Items of a stream not acknowledged for this long are sent again.
    std::chrono::milliseconds ResendAfter{1000};
    // A member without a link is dialled again this long after a failed attempt.
    std::chrono::milliseconds RedialInterval{500};
    // Bytes sent to one member and not yet acknowledged, at most.
    std::size_t MaxUnackedBytes = 8 * 1024 * 1024;
};

struct CoreMember {
    PlayerId Id = 0;
    std::string Name;
    std::string Address;  // where it takes connections; empty when not known here
    std::uint16_t Port = 0;
    // The token this member and this machine share, which a direct connection between
    // the two shows: every pair has its own, given by the host that let the later of the
    // two in, so no member can connect as another.
    std::uint64_t Token = 0;
    friend bool operator==(const CoreMember&, const CoreMember&) = default;
};

struct CoreEvent {
    enum Kind { Added, Deleted, Message, HostChanged } kind = Added;
    PlayerId player = 0;
    std::string name;
    PlayerId newHost = 0;  // Deleted: the new host when the leaver hosted; HostChanged: the host
    std::vector<std::uint8_t> record;
    friend bool operator==(const CoreEvent&, const CoreEvent&) = default;
};

class SessionCore {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    explicit SessionCore(SessionCoreOptions options = {});

    // A new session, hosted here, at epoch 1.
    void Create(const CoreMember& self, Time now);
    // Joining: what the host's welcome said. Confirmed() once the host's list names us.
    void Welcomed(const CoreMember& self, PlayerId host, std::uint32_t epoch, PlayerId lastNumber,
                  const std::vector<CoreMember>& others, Time now);
    // The host lets a newcomer in: a new epoch with it. The newcomer's Token is the one
    // it shares with the host; pairTokens are those it shares with each other member,
    // which the host's lists pass on to them.
    void Admit(const CoreMember& newcomer, Time now, const std::map<PlayerId, std::uint64_t>& pairTokens = {});
    // The host puts a member out at once (it broke the rules or does not read).
    void Evict(PlayerId id, Time now);

    void LinkUp(PlayerId peer, Time now);
    // goodbye: the peer said Leave before the link ended.
    void LinkDown(PlayerId peer, bool goodbye, Time now);
    // A frame of the stream types (Data, Ack, Members, Links, KeepAlive) on a peer's
    // link. Returns why the link must be dropped, or nothing.
    std::string OnFrame(PlayerId peer, tcpwire::FrameType type, std::span<const std::uint8_t> payload, Time now);
    // A dial asked for has failed (or was refused).
    void DialFailed(PlayerId peer, Time now);
    // Timers: keep-alives, broken links, resends, leavers, the host's succession.
    void Advance(Time now);
    // A record to one member, or to every other member with to == 0.
    void Send(PlayerId to, std::span<const std::uint8_t> record, Time now);

    struct Outgoing {
        PlayerId peer = 0;
        std::vector<std::uint8_t> frame;
    };
    struct Dial {
        PlayerId peer = 0;
        std::string address;
        std::uint16_t port = 0;
    };
    struct Close {
        PlayerId peer = 0;
        std::string reason;  // why, for the error log; empty when nothing is wrong
    };
    std::vector<Outgoing> TakeFrames();
    std::vector<Close> TakeCloses();  // links to close now (broken, or the member is gone)
    std::vector<Dial> TakeDials();
    std::vector<CoreEvent> TakeEvents();
    std::vector<std::string> TakeFaults();
    bool HasOutput() const;

    PlayerId Local() const { return local_; }
    PlayerId Host() const { return host_; }
    std::uint32_t Epoch() const { return epoch_; }
    PlayerId LastNumber() const { return lastNumber_; }
    bool IsHost() const { return local_ != 0 && host_ == local_; }
    bool Confirmed() const { return confirmed_; }
    // In number order, the local member included.
    const std::vector<CoreMember>& Members() const { return members_; }
    const CoreMember* Find(PlayerId id) const;
    bool Linked(PlayerId peer) const;
    // Whether a member has said goodbye (it is still listed until the host's word).
    bool Gone(PlayerId id) const { return gone_.contains(id); }
    // The next hop towards a member, 0 when there is no way.
    PlayerId Route(PlayerId to) const;
    // How a member is reached, its round trip along the way its records go (over its own
    // link, or through the members that carry them; nothing before the first answer to a
    // probe that went that way) and how long nothing has come from it.
    SessionLink LinkTo(PlayerId peer) const;
    std::optional<std::chrono::microseconds> RoundTrip(PlayerId peer) const;
    std::chrono::milliseconds Silence(PlayerId peer, Time now) const;
    // Bytes not yet acknowledged by one member.
    std::size_t Unacked(PlayerId to) const;

private:
    struct Item {
        std::uint32_t seq = 0;
        std::vector<std::uint8_t> frame;
    };
    struct OutStream {
        std::uint32_t next = 1;
        std::deque<Item> unacked;
        std::size_t bytes = 0;
        Time progress{};  // last acknowledgement, or the first item after a quiet spell
        Time resent{};
        PlayerId via = 0;  // the hop its items last went to
        bool refused = false;
    };
    struct InStream {
        std::uint32_t next = 1;
        bool ackDue = false;
    };
    struct Link {
        Time heard{}, sent{};
        Time probed{};  // the last keep-alive probe
        // Smoothed round trip in microseconds, 0 before the first answer.
        std::int64_t roundTrip = 0;
    };
    struct Report {
        std::uint32_t version = 0;
        std::vector<PlayerId> peers;
    };
    struct DialState {
        bool dialing = false;
        Time next{};
        Time missing{};  // since when there is no link
    };

    void Write(PlayerId peer, std::vector<std::uint8_t> frame, Time now);
    void Push(PlayerId to, std::vector<std::uint8_t> frame, std::uint32_t seq, Time now);
    void Transmit(PlayerId to, OutStream& s, Time now);
    void Forward(PlayerId from, PlayerId to, std::span<const std::uint8_t> frame, Time now);
    std::string OnData(PlayerId peer, std::span<const std::uint8_t> payload, Time now);
    std::string OnAck(PlayerId peer, std::span<const std::uint8_t> payload, Time now);
    std::string OnMembers(PlayerId peer, std::span<const std::uint8_t> payload, Time now);
    std::string OnLinks(PlayerId peer, std::span<const std::uint8_t> payload, Time now);
    std::string OnKeepAlive(PlayerId peer, std::span<const std::uint8_t> payload, Time now);
    std::string OnProbe(PlayerId peer, std::span<const std::uint8_t> payload, Time now);
    // Whether an item from `from` may come over the link of `peer` (relayed or direct).
    bool Carries(PlayerId peer, PlayerId from) const;
    // The token this machine shares with a member, 0 when it has none.
    std::uint64_t TokenOf(PlayerId member) const;
    bool SealHolds(PlayerId peer, PlayerId from, tcpwire::FrameType type, std::span<const std::uint8_t> payload);
    // Names in the error log, once, a member that passed on something whose seal does not hold.
    void NameCarrier(PlayerId peer, PlayerId from);
    bool Accept(PlayerId from, std::uint32_t seq);
    void Take(const tcpwire::StreamHeader& h, std::span<const std::uint8_t> payload);
    void Apply(const tcpwire::Members& m, Time now);
    void Announce(Time now);
    void SetList(std::vector<CoreMember> list, PlayerId host, Time now);
    void Forget(PlayerId id);
    void SendReport(Time now);
    bool Heard(PlayerId id, Time now, std::chrono::milliseconds within) const;
    std::vector<PlayerId> MyLinks() const;

    SessionCoreOptions options_;
    PlayerId local_ = 0;
    PlayerId host_ = 0;
    std::uint32_t epoch_ = 0;
    PlayerId lastNumber_ = 0;
    bool confirmed_ = false;
    std::vector<CoreMember> members_;
    std::map<PlayerId, Link> links_;
    std::map<PlayerId, OutStream> out_;
    std::map<PlayerId, InStream> in_;
    std::map<PlayerId, Time> heard_;
    std::map<PlayerId, Time> relayBeats_;  // the last word sent to a member we have no link to
    // The round trip to a member we reach only through others, measured by probes that
    // go the way our records to it go.
    struct RelayedTrip {
        PlayerId via = 0;            // the first hop the probes took; a new way starts afresh
        std::int64_t roundTrip = 0;  // smoothed, in microseconds; 0 before the first answer
    };
    std::map<PlayerId, RelayedTrip> relayedTrips_;
    std::set<PlayerId> gone_;
    std::set<PlayerId> deleted_;  // never members again
    // The host's own: the tokens of the pairs of members it let in, neither of them the
    // host, keyed by the pair's lower number first.
    std::map<std::pair<PlayerId, PlayerId>, std::uint64_t> pairTokens_;
    std::map<PlayerId, Report> reports_;
    std::uint32_t reportVersion_ = 0;
    Time reportSent_{};
    bool reportDue_ = false;
    std::map<PlayerId, DialState> dials_;
    // Records of newcomers not yet on our list, waiting for the host's list.
    static constexpr std::size_t MaxHeldBytes = 256 * 1024;
    struct Held {
        PlayerId peer = 0;  // the link it came over
        std::vector<std::uint8_t> payload;
    };
    std::map<PlayerId, std::vector<Held>> held_;
    std::size_t heldBytes_ = 0;

    std::vector<Outgoing> frames_;
    std::vector<Close> closes_;
    std::vector<Dial> dialsOut_;
    std::vector<CoreEvent> events_;
    std::vector<std::string> faults_;
    std::set<PlayerId> sealFaults_;  // carriers already named for a broken seal
};

}  // namespace kv
