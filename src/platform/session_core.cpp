#include "platform/session_core.h"

#include <algorithm>
#include <utility>

namespace kv {

namespace {

namespace wire = tcpwire;

// A keep-alive probe's stamp: the clock in microseconds, wrapping every 71 minutes; only
// differences of a few seconds count.
std::uint32_t Stamp(SessionCore::Time now) {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
}

std::string Duration(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

// An answer's age as a sample of the round trip, when it answers a recent probe of ours:
// a stamp from the future, or one older than a link may stay quiet, is a forgery or a
// mistake and measures nothing. Samples are smoothed as TCP smooths its own: each new
// one counts one eighth.
bool Sample(std::int64_t& smoothed, std::uint32_t stamp, SessionCore::Time now, std::chrono::milliseconds limit) {
    const std::uint32_t age = Stamp(now) - stamp;
    if (age > static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count()))
        return false;
    const std::int64_t sample = std::max<std::int64_t>(age, 1);
    smoothed = smoothed == 0 ? sample : std::max<std::int64_t>((smoothed * 7 + sample) / 8, 1);
    return true;
}

wire::WelcomeMember ToWire(const CoreMember& m) { return {m.Id, m.Name, m.Address, m.Port, m.Token}; }
CoreMember FromWire(const wire::WelcomeMember& m) { return {m.Id, m.Name, m.Address, m.Port, m.Token}; }

}  // namespace

SessionCore::SessionCore(SessionCoreOptions options) : options_(options) {}

// ---------------------------------------------------------------- membership

const CoreMember* SessionCore::Find(PlayerId id) const {
    for (const auto& m : members_)
        if (m.Id == id) return &m;
    return nullptr;
}

bool SessionCore::Linked(PlayerId peer) const { return links_.contains(peer); }

std::size_t SessionCore::Unacked(PlayerId to) const {
    const auto it = out_.find(to);
    return it == out_.end() ? 0 : it->second.bytes;
}

void SessionCore::Create(const CoreMember& self, Time now) {
    local_ = host_ = self.Id;
    lastNumber_ = self.Id;
    epoch_ = 1;
    confirmed_ = true;
    members_ = {self};
    reportSent_ = now;
}

void SessionCore::Welcomed(const CoreMember& self, PlayerId host, std::uint32_t epoch, PlayerId lastNumber,
                           const std::vector<CoreMember>& others, Time now) {
    local_ = self.Id;
    host_ = host;
    epoch_ = epoch;
    lastNumber_ = std::max(lastNumber, self.Id);
    members_ = others;
    members_.push_back(self);
    std::sort(members_.begin(), members_.end(), [](const CoreMember& a, const CoreMember& b) { return a.Id < b.Id; });
    for (const auto& m : members_) heard_[m.Id] = now;
    reportSent_ = now;
}

// The local view takes a new list and host, raising the events of the difference: the
// old host's leave first (with the new host already named), then the other leaves, a
// change of host without a leave, and the newcomers.
void SessionCore::SetList(std::vector<CoreMember> list, PlayerId host, Time now) {
    const PlayerId oldHost = host_;
    std::vector<CoreMember> left;
    for (const auto& m : members_) {
        const bool stays = std::any_of(list.begin(), list.end(), [&](const CoreMember& n) { return n.Id == m.Id; });
        if (!stays) left.push_back(m);
    }
    std::stable_partition(left.begin(), left.end(), [&](const CoreMember& m) { return m.Id == oldHost; });
    std::vector<CoreMember> added;
    for (auto& n : list) {
        const CoreMember* old = Find(n.Id);
        if (!old) {
            added.push_back(n);
            heard_[n.Id] = now;
        } else if (n.Address.empty() && n.Id != local_) {
            // A host lists itself without an address: everybody reached it already.
            n.Address = old->Address;
            if (n.Port == 0) n.Port = old->Port;
        }
    }
    members_ = std::move(list);
    host_ = host;
    bool told = false;
    for (const auto& m : left) {
        const bool wasHost = m.Id == oldHost && oldHost != host;
        events_.push_back({CoreEvent::Deleted, m.Id, m.Name, wasHost ? host : 0, {}});
        told = told || wasHost;
        Forget(m.Id);
    }
    if (host != oldHost && !told) events_.push_back({CoreEvent::HostChanged, host, {}, host, {}});
    for (const auto& m : added) {
        events_.push_back({CoreEvent::Added, m.Id, m.Name, 0, {}});
        const auto it = held_.find(m.Id);
        if (it == held_.end()) continue;
        for (const auto& [peer, payload] : it->second) {
            heldBytes_ -= payload.size();
            const auto h = wire::DecodeDataHeader(payload);
            if (h && SealHolds(peer, h->From, wire::FrameType::Data, payload)) Take(*h, payload);
        }
        held_.erase(it);
    }
    reportDue_ = true;
}

// A member that left: nothing more is kept for it or taken from it.
void SessionCore::Forget(PlayerId id) {
    deleted_.insert(id);
    std::erase_if(pairTokens_, [id](const auto& pair) { return pair.first.first == id || pair.first.second == id; });
    gone_.erase(id);
    if (const auto it = held_.find(id); it != held_.end()) {
        for (const auto& held : it->second) heldBytes_ -= held.payload.size();
        held_.erase(it);
    }
    out_.erase(id);
    in_.erase(id);
    heard_.erase(id);
    relayBeats_.erase(id);
    relayedTrips_.erase(id);
    reports_.erase(id);
    dials_.erase(id);
    if (links_.erase(id)) closes_.push_back({id, {}});
}

// The host's list goes to every other member on the host's own stream to it, so that
// each takes it in order with the host's records. Each receiver's copy carries the
// tokens that receiver shares with the others, where this host knows them (0 where it
// does not: a member keeps the token it was given first).
void SessionCore::Announce(Time now) {
    wire::Members m;
    m.Epoch = epoch_;
    m.Host = host_;
    m.LastNumber = lastNumber_;
    for (const auto& receiver : members_) {
        if (receiver.Id == local_) continue;
        m.List.clear();
        for (const auto& member : members_) {
            wire::WelcomeMember w = ToWire(member);
            if (member.Id == local_) {
                w.Address.clear();
                w.Token = receiver.Token;
            } else if (member.Id == receiver.Id) {
                w.Token = 0;
            } else {
                const auto pair = pairTokens_.find(std::minmax(member.Id, receiver.Id));
                w.Token = pair == pairTokens_.end() ? 0 : pair->second;
            }
            m.List.push_back(std::move(w));
        }
        OutStream& s = out_[receiver.Id];
        m.Header = {local_, receiver.Id, s.next};
        Push(receiver.Id, wire::Encode(m, receiver.Token), s.next, now);
    }
}

void SessionCore::Admit(const CoreMember& newcomer, Time now, const std::map<PlayerId, std::uint64_t>& pairTokens) {
    if (!IsHost() || Find(newcomer.Id) || deleted_.contains(newcomer.Id) || members_.size() >= SessionMaxPlayers)
        return;
    lastNumber_ = std::max(lastNumber_, newcomer.Id);
    for (const auto& [member, token] : pairTokens)
        if (member != local_ && member != newcomer.Id && Find(member))
            pairTokens_[std::minmax(member, newcomer.Id)] = token;
    std::vector<CoreMember> list = members_;
    list.push_back(newcomer);
    std::sort(list.begin(), list.end(), [](const CoreMember& a, const CoreMember& b) { return a.Id < b.Id; });
    ++epoch_;
    SetList(std::move(list), host_, now);
    Announce(now);
}

void SessionCore::Evict(PlayerId id, Time now) {
    if (id == local_ || !Find(id)) return;
    gone_.insert(id);
    if (links_.erase(id)) closes_.push_back({id, {}});
    if (IsHost()) Advance(now);
}

// ---------------------------------------------------------------- links

std::vector<PlayerId> SessionCore::MyLinks() const {
    std::vector<PlayerId> peers;
    for (const auto& [id, link] : links_)
        if (Find(id) && !gone_.contains(id)) peers.push_back(id);
    return peers;
}

void SessionCore::LinkUp(PlayerId peer, Time now) {
    if (peer == local_ || deleted_.contains(peer)) return;
    links_[peer] = Link{now, now};
    relayedTrips_.erase(peer);  // measured over the link now; a later relay starts afresh
    heard_[peer] = now;
    dials_.erase(peer);
    // Whatever went over this peer's former link may be lost with it: sent again below.
    for (auto& [to, s] : out_)
        if (s.via == peer || to == peer) s.via = 0;
    reportDue_ = true;
    Advance(now);
}

void SessionCore::LinkDown(PlayerId peer, bool goodbye, Time now) {
    if (goodbye && Find(peer)) gone_.insert(peer);
    if (!links_.erase(peer)) {
        if (goodbye) Advance(now);
        return;
    }
    for (auto& [to, s] : out_)
        if (s.via == peer) s.via = 0;
    auto& d = dials_[peer];
    d.next = now;  // at once: the other side may be back already
    d.missing = now;
    reportDue_ = true;
    Advance(now);
}

void SessionCore::DialFailed(PlayerId peer, Time now) {
    const auto it = dials_.find(peer);
    if (it == dials_.end()) return;
    it->second.dialing = false;
    it->second.next = now + options_.RedialInterval;
}

bool SessionCore::Heard(PlayerId id, Time now, std::chrono::milliseconds within) const {
    if (id == local_) return true;
    const auto it = heard_.find(id);
    return it != heard_.end() && now - it->second < within;
}

// The next hop towards a member: its own link when there is one, otherwise the first
// step of a shortest way over links that both ends report.
PlayerId SessionCore::Route(PlayerId to) const {
    if (to == local_ || !Find(to)) return 0;
    if (links_.contains(to)) return to;
    const auto reports = [&](PlayerId a, PlayerId b) {
        if (a == local_) return links_.contains(b);
        const auto it = reports_.find(a);
        return it != reports_.end() && std::binary_search(it->second.peers.begin(), it->second.peers.end(), b);
    };
    std::map<PlayerId, PlayerId> first;  // reached member -> first hop
    std::deque<PlayerId> queue;
    for (const PlayerId p : MyLinks()) {
        first[p] = p;
        queue.push_back(p);
    }
    while (!queue.empty()) {
        const PlayerId at = queue.front();
        queue.pop_front();
        if (at == to) return first[at];
        const auto it = reports_.find(at);
        if (it == reports_.end()) continue;
        for (const PlayerId next : it->second.peers) {
            if (next == local_ || first.contains(next) || !Find(next) || gone_.contains(next)) continue;
            if (!reports(next, at)) continue;
            first[next] = first[at];
            queue.push_back(next);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- sending

void SessionCore::Write(PlayerId peer, std::vector<std::uint8_t> frame, Time now) {
    const auto it = links_.find(peer);
    if (it == links_.end()) return;
    it->second.sent = now;
    frames_.push_back({peer, std::move(frame)});
}

void SessionCore::Push(PlayerId to, std::vector<std::uint8_t> frame, std::uint32_t seq, Time now) {
    OutStream& s = out_[to];
    if (s.bytes + frame.size() > options_.MaxUnackedBytes) {
        if (!s.refused) {
            faults_.push_back("player " + std::to_string(to) + " does not read: over " +
                              std::to_string(options_.MaxUnackedBytes) + " bytes sent to it are not acknowledged");
            s.refused = true;
        }
        // The host puts it out; another member cannot, and keeps what it holds, sending
        // it nothing more until the host decides.
        if (IsHost()) {
            gone_.insert(to);
            if (links_.erase(to)) closes_.push_back({to, {}});
        }
        return;
    }
    s.next = seq + 1;
    if (s.unacked.empty()) s.progress = now;
    s.bytes += frame.size();
    const PlayerId hop = Route(to);
    if (hop != 0 && (hop == s.via || s.unacked.empty())) {
        s.via = hop;
        Write(hop, frame, now);
        s.unacked.push_back({seq, std::move(frame)});
        return;
    }
    s.unacked.push_back({seq, std::move(frame)});
    // A new way (or none): what is waiting goes again, in order, this one last.
    if (hop != s.via) Transmit(to, s, now);
}

// Everything not yet acknowledged, again, by the way there is now.
void SessionCore::Transmit(PlayerId to, OutStream& s, Time now) {
    const PlayerId hop = Route(to);
    s.via = hop;
    s.resent = now;
    if (hop == 0) return;
    for (const auto& item : s.unacked) Write(hop, item.frame, now);
}

void SessionCore::Send(PlayerId to, std::span<const std::uint8_t> record, Time now) {
    if (local_ == 0) return;
    for (const auto& m : std::vector<CoreMember>(members_)) {
        if (m.Id == local_ || (to != 0 && m.Id != to) || gone_.contains(m.Id)) continue;
        OutStream& s = out_[m.Id];
        if (s.refused) continue;
        Push(m.Id, wire::EncodeData({local_, m.Id, s.next}, record, m.Token), s.next, now);
    }
}

void SessionCore::Forward(PlayerId from, PlayerId to, std::span<const std::uint8_t> frame, Time now) {
    const PlayerId hop = Route(to);
    if (hop == 0 || hop == from) return;  // its sender sends it again when a way opens
    Write(hop, std::vector<std::uint8_t>(frame.begin(), frame.end()), now);
}

// ---------------------------------------------------------------- receiving

bool SessionCore::Carries(PlayerId peer, PlayerId from) const {
    // Straight from its sender, or relayed for a member we hold no link to: a member
    // cannot speak for one that is at the other end of a link of ours.
    return from == peer || !links_.contains(from);
}

std::uint64_t SessionCore::TokenOf(PlayerId member) const {
    const CoreMember* m = Find(member);
    return m ? m->Token : 0;
}

// What a member passed on for another must carry the seal of the pair it names; what
// comes straight from its sender is that sender's already (its link was taken on the
// pair's token). A broken seal is a forgery or a fault of the carrier: the frame is
// dropped (its sender sends it again, perhaps another way) and the carrier named once.
bool SessionCore::SealHolds(PlayerId peer, PlayerId from, wire::FrameType type, std::span<const std::uint8_t> payload) {
    if (peer == from || wire::TagHolds(type, payload, TokenOf(from))) return true;
    NameCarrier(peer, from);
    return false;
}

void SessionCore::NameCarrier(PlayerId peer, PlayerId from) {
    if (sealFaults_.insert(peer).second)
        faults_.push_back("member " + std::to_string(peer) + " passed on a frame from member " + std::to_string(from) +
                          " whose seal does not hold");
}

bool SessionCore::Accept(PlayerId from, std::uint32_t seq) {
    InStream& in = in_[from];
    if (seq != in.next) {
        in.ackDue = in.ackDue || seq < in.next;  // a repeat: say again how far we are
        return false;
    }
    ++in.next;
    in.ackDue = true;
    return true;
}

std::string SessionCore::OnFrame(PlayerId peer, wire::FrameType type, std::span<const std::uint8_t> payload, Time now) {
    const auto link = links_.find(peer);
    if (link == links_.end()) return {};
    link->second.heard = now;
    if (Find(peer)) heard_[peer] = now;
    std::string fault;
    switch (type) {
    case wire::FrameType::KeepAlive: fault = OnKeepAlive(peer, payload, now); break;
    case wire::FrameType::Data: fault = OnData(peer, payload, now); break;
    case wire::FrameType::Ack: fault = OnAck(peer, payload, now); break;
    case wire::FrameType::Members: fault = OnMembers(peer, payload, now); break;
    case wire::FrameType::Links: fault = OnLinks(peer, payload, now); break;
    case wire::FrameType::Probe: fault = OnProbe(peer, payload, now); break;
    default: fault = "sent a frame of type " + std::to_string(static_cast<int>(type)) + " out of turn"; break;
    }
    Advance(now);
    return fault;
}

std::string SessionCore::OnData(PlayerId peer, std::span<const std::uint8_t> payload, Time now) {
    const auto h = wire::DecodeDataHeader(payload);
    if (!h) return "sent a malformed record";
    if (!Carries(peer, h->From)) return {};
    if (h->To != local_) {
        if (Find(h->To) && !deleted_.contains(h->From))
            Forward(peer, h->To, wire::MakeFrame(wire::FrameType::Data, payload), now);
        return {};
    }
    if (gone_.contains(h->From) || deleted_.contains(h->From)) return {};
    if (!Find(h->From)) {
        // A newcomer that reached us before the host's list naming it: its records wait
        // for that list, within a bound; beyond, they are not taken and come again. The
        // seal of one that came through others is checked once the list gives its token.
        if (held_.size() < SessionMaxPlayers && heldBytes_ + payload.size() <= MaxHeldBytes) {
            held_[h->From].push_back({peer, {payload.begin(), payload.end()}});
            heldBytes_ += payload.size();
        }
        return {};
    }
    if (!SealHolds(peer, h->From, wire::FrameType::Data, payload)) return {};
    heard_[h->From] = now;
    Take(*h, payload);
    return {};
}

void SessionCore::Take(const wire::StreamHeader& h, std::span<const std::uint8_t> payload) {
    if (!Accept(h.From, h.Seq)) return;
    const auto record = payload.subspan(wire::DataHeaderSize);
    events_.push_back({CoreEvent::Message, h.From, {}, 0, {record.begin(), record.end()}});
}

std::string SessionCore::OnAck(PlayerId peer, std::span<const std::uint8_t> payload, Time now) {
    const auto a = wire::DecodeAck(payload);
    if (!a) return "sent a malformed acknowledgement";
    if (!Carries(peer, a->From)) return {};
    if (a->To != local_) {
        if (Find(a->To) && Find(a->From)) Forward(peer, a->To, wire::MakeFrame(wire::FrameType::Ack, payload), now);
        return {};
    }
    if (!SealHolds(peer, a->From, wire::FrameType::Ack, payload)) return {};
    if (Find(a->From)) heard_[a->From] = now;
    const auto it = out_.find(a->From);
    if (it == out_.end()) return {};
    OutStream& s = it->second;
    bool progress = false;
    while (!s.unacked.empty() && s.unacked.front().seq <= a->Upto) {
        s.bytes -= s.unacked.front().frame.size();
        s.unacked.pop_front();
        progress = true;
    }
    if (progress) s.progress = now;
    return {};
}

std::string SessionCore::OnMembers(PlayerId peer, std::span<const std::uint8_t> payload, Time now) {
    const auto m = wire::DecodeMembers(payload);
    if (!m) return "sent a malformed member list";
    const PlayerId from = m->Header.From;
    if (!Carries(peer, from)) return {};
    if (m->Header.To != local_) {
        if (Find(m->Header.To) && Find(from))
            Forward(peer, m->Header.To, wire::MakeFrame(wire::FrameType::Members, payload), now);
        return {};
    }
    if (!Find(from) || !SealHolds(peer, from, wire::FrameType::Members, payload)) return {};
    heard_[from] = now;
    if (!Accept(from, m->Header.Seq)) return {};
    wire::Members list = *m;
    wire::MaskTokens(list, TokenOf(from));
    Apply(list, now);
    return {};
}

// A host's list is taken when it is a newer epoch than ours, or the same epoch from a
// host of a lower number (two survivors claimed at once: the lower one holds); a host
// that takes another's list has stepped down. A list without us is of a session that let
// us go: not ours.
void SessionCore::Apply(const wire::Members& m, Time now) {
    if (m.Host != m.Header.From) return;
    const bool better = m.Epoch > epoch_ || (m.Epoch == epoch_ && m.Host < host_);
    if (!better) return;
    const bool listsUs = std::any_of(m.List.begin(), m.List.end(), [&](const auto& w) { return w.Id == local_; });
    if (!listsUs) return;
    std::vector<CoreMember> list;
    for (const auto& w : m.List) {
        if (deleted_.contains(w.Id)) continue;  // left for good: a number is never given twice
        CoreMember c = FromWire(w);
        if (c.Id == local_) c = *Find(local_);
        // The token of a pair stays the one first given: a later host cannot change it.
        if (const CoreMember* known = Find(c.Id); known && known->Token != 0) c.Token = known->Token;
        list.push_back(std::move(c));
    }
    epoch_ = m.Epoch;
    lastNumber_ = std::max(lastNumber_, m.LastNumber);
    SetList(std::move(list), m.Host, now);
    confirmed_ = true;
}

std::string SessionCore::OnLinks(PlayerId peer, std::span<const std::uint8_t> payload, Time now) {
    const auto l = wire::DecodeLinks(payload);
    if (!l) return "sent a malformed link report";
    if (l->Origin == local_ || !Find(l->Origin) || !Carries(peer, l->Origin)) return {};
    // A carried report must hold its origin's seal for us. One with no seal for us was
    // made while the origin was linked to us, or before it knew us: the next one will
    // have it. One whose seal does not hold was changed or made up on the way.
    if (peer != l->Origin) {
        const bool sealedForUs = std::any_of(l->Seals.begin(), l->Seals.end(),
                                             [&](const wire::LinksSeal& seal) { return seal.To == local_; });
        if (!sealedForUs) return {};
        if (!wire::LinksSealHolds(*l, local_, TokenOf(l->Origin))) {
            NameCarrier(peer, l->Origin);
            return {};
        }
    }
    Report& r = reports_[l->Origin];
    if (l->Version <= r.version) return {};
    r.version = l->Version;
    r.peers = l->Peers;
    heard_[l->Origin] = now;
    const auto frame = wire::Encode(*l);
    for (const PlayerId p : MyLinks())
        if (p != peer && p != l->Origin) Write(p, frame, now);
    return {};
}

void SessionCore::SendReport(Time now) {
    wire::Links report{local_, ++reportVersion_, MyLinks(), {}};
    // Sealed for the members that can take it only from a carrier.
    for (const CoreMember& m : members_)
        if (m.Id != local_ && !links_.contains(m.Id) && m.Token != 0) wire::SealLinks(report, m.Id, m.Token);
    const auto frame = wire::Encode(report);
    for (const PlayerId p : MyLinks()) Write(p, frame, now);
    reportSent_ = now;
    reportDue_ = false;
}

// ---------------------------------------------------------------- timers

void SessionCore::Advance(Time now) {
    if (local_ == 0) return;

    // Links: broken when silent, kept alive when quiet.
    for (auto it = links_.begin(); it != links_.end();) {
        if (now - it->second.heard >= options_.BrokenAfter) {
            const PlayerId peer = it->first;
            closes_.push_back({peer, "was silent for " + Duration(options_.BrokenAfter)});
            it = links_.erase(it);
            for (auto& [to, s] : out_)
                if (s.via == peer) s.via = 0;
            dials_[peer] = DialState{false, now, now};
            reportDue_ = true;
            continue;
        }
        ++it;
    }

    // The host says who has left; without a host, the lowest number that can be heard
    // takes over.
    const auto leftFor = [&](PlayerId id) {
        return id != local_ && (gone_.contains(id) || !Heard(id, now, options_.LeaveAfter));
    };
    PlayerId host = host_;
    if (!IsHost() && leftFor(host_)) {
        for (const auto& m : members_) {
            if (m.Id == host_ || gone_.contains(m.Id)) continue;
            if (!Heard(m.Id, now, options_.LeaveAfter / 2)) continue;
            host = m.Id;
            break;
        }
    }
    if (host == local_) {
        std::vector<CoreMember> list;
        for (const auto& m : members_)
            if (!leftFor(m.Id)) list.push_back(m);
        if (list.size() != members_.size() || host_ != local_) {
            ++epoch_;
            SetList(std::move(list), local_, now);  // the old host's leave names us
            Announce(now);
        }
    }

    // Dial the members we hold no link to.
    for (const auto& m : members_) {
        if (m.Id == local_ || links_.contains(m.Id) || gone_.contains(m.Id)) continue;
        if (m.Address.empty() || m.Port == 0) continue;
        auto [it, fresh] = dials_.try_emplace(m.Id);
        DialState& d = it->second;
        if (fresh) d.missing = now;
        if (d.dialing || now < d.next) continue;
        // The higher number of a pair dials; the lower one only when that has not worked
        // for a while (the other may not be able to reach it), so that the two rarely
        // cross.
        if (m.Id > local_ && now - d.missing < options_.RedialInterval * 4) continue;
        d.dialing = true;
        dialsOut_.push_back({m.Id, m.Address, m.Port});
    }

    // Streams: a new way, or nothing heard back for a while, sends again what is missing.
    for (auto& [to, s] : out_) {
        if (s.unacked.empty()) continue;
        const PlayerId hop = Route(to);
        if (hop != s.via || (now - s.progress >= options_.ResendAfter && now - s.resent >= options_.ResendAfter))
            Transmit(to, s, now);
    }
    for (auto& [from, in] : in_) {
        if (!in.ackDue) continue;
        const PlayerId hop = Route(from);
        if (hop == 0) continue;
        Write(hop, wire::Encode(wire::Ack{local_, from, in.next - 1}, TokenOf(from)), now);
        in.ackDue = false;
    }

    if (reportDue_ || now - reportSent_ >= options_.ReportInterval) SendReport(now);
    // A member we reach only through others hears from us at the keep-alive pace too: an
    // acknowledgement of what we have of its stream, which changes nothing when repeated,
    // so that its silence means what a direct link's means.
    for (const auto& m : members_) {
        if (m.Id == local_ || links_.contains(m.Id) || gone_.contains(m.Id)) continue;
        Time& beat = relayBeats_[m.Id];
        if (now - beat < options_.KeepAliveInterval) continue;
        const PlayerId hop = Route(m.Id);
        if (hop == 0) continue;
        beat = now;
        const auto in = in_.find(m.Id);
        Write(hop, wire::Encode(wire::Ack{local_, m.Id, in == in_.end() ? 0 : in->second.next - 1}, m.Token), now);
        // And a probe along the same way, for the round trip there.
        RelayedTrip& trip = relayedTrips_[m.Id];
        if (trip.via != hop) trip = {hop, 0};
        Write(hop, wire::Encode(wire::Probe{local_, m.Id, Stamp(now), 0, false}, m.Token), now);
    }
    // Every link probes at the keep-alive pace, busy or not, so that its round trip is
    // always fresh; an idle link needs nothing more to be kept alive.
    for (auto& [peer, link] : links_)
        if (now - link.probed >= options_.KeepAliveInterval) {
            link.sent = link.probed = now;
            frames_.push_back({peer, wire::Encode(wire::KeepAlive{false, Stamp(now)})});
        }
}

std::string SessionCore::OnKeepAlive(PlayerId peer, std::span<const std::uint8_t> payload, Time now) {
    if (payload.empty()) return {};
    const auto k = wire::DecodeKeepAlive(payload);
    if (!k) return "sent a malformed keep-alive";
    Link& link = links_.at(peer);
    if (!k->Answer) {
        link.sent = now;
        frames_.push_back({peer, wire::Encode(wire::KeepAlive{true, k->Stamp})});
        return {};
    }
    Sample(link.roundTrip, k->Stamp, now, options_.BrokenAfter);
    return {};
}

// A probe between two members, carried like their records: passed on towards its
// receiver, answered by it the way its records to the prober go, and its answer measures
// the round trip along the relay.
std::string SessionCore::OnProbe(PlayerId peer, std::span<const std::uint8_t> payload, Time now) {
    const auto p = wire::DecodeProbe(payload);
    if (!p) return "sent a malformed probe";
    if (!Carries(peer, p->From)) return {};
    if (p->To != local_) {
        if (Find(p->To) && Find(p->From)) Forward(peer, p->To, wire::MakeFrame(wire::FrameType::Probe, payload), now);
        return {};
    }
    if (!Find(p->From) || !SealHolds(peer, p->From, wire::FrameType::Probe, payload)) return {};
    heard_[p->From] = now;
    if (!p->Answer) {
        const PlayerId hop = Route(p->From);
        if (hop != 0) Write(hop, wire::Encode(wire::Probe{local_, p->From, p->Stamp, 0, true}, TokenOf(p->From)), now);
        return {};
    }
    // Over a link of its own the link's probes measure it; an answer that comes after the
    // way changed measures the old way.
    if (links_.contains(p->From)) return {};
    const auto trip = relayedTrips_.find(p->From);
    if (trip == relayedTrips_.end() || trip->second.via != Route(p->From)) return {};
    Sample(trip->second.roundTrip, p->Stamp, now, options_.BrokenAfter);
    return {};
}

SessionLink SessionCore::LinkTo(PlayerId peer) const {
    if (peer == local_) return SessionLink::Local;
    if (links_.contains(peer)) return SessionLink::Direct;
    return Route(peer) != 0 ? SessionLink::Relayed : SessionLink::Reconnecting;
}

std::optional<std::chrono::microseconds> SessionCore::RoundTrip(PlayerId peer) const {
    if (peer == local_) return std::chrono::microseconds{0};
    std::int64_t roundTrip = 0;
    if (const auto link = links_.find(peer); link != links_.end()) {
        roundTrip = link->second.roundTrip;
    } else if (const auto trip = relayedTrips_.find(peer);
               trip != relayedTrips_.end() && trip->second.via == Route(peer)) {
        roundTrip = trip->second.roundTrip;
    }
    if (roundTrip == 0) return std::nullopt;
    return std::chrono::microseconds{roundTrip};
}

std::chrono::milliseconds SessionCore::Silence(PlayerId peer, Time now) const {
    if (peer == local_) return {};
    const auto it = heard_.find(peer);
    if (it == heard_.end() || now < it->second) return {};
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second);
}

// ---------------------------------------------------------------- outputs

bool SessionCore::HasOutput() const {
    return !frames_.empty() || !closes_.empty() || !dialsOut_.empty() || !events_.empty() || !faults_.empty();
}

std::vector<SessionCore::Outgoing> SessionCore::TakeFrames() { return std::exchange(frames_, {}); }
std::vector<SessionCore::Close> SessionCore::TakeCloses() { return std::exchange(closes_, {}); }
std::vector<SessionCore::Dial> SessionCore::TakeDials() { return std::exchange(dialsOut_, {}); }
std::vector<CoreEvent> SessionCore::TakeEvents() { return std::exchange(events_, {}); }
std::vector<std::string> SessionCore::TakeFaults() { return std::exchange(faults_, {}); }

}  // namespace kv
