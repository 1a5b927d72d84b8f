// The TCP session's state machine (SessionCore) driven step by step as the sockets and
// hostile peers could drive it: opened as host or as a welcomed member, links to peers
// coming up and going down, frames arriving on them (well-formed ones made by the wire
// encoders from the input's fields, and arbitrary payloads of the stream types), dials
// failing, the clock moving on, the game sending records, the host admitting and putting
// out members. After every step what the session promises must hold:
//
// - the events tell a consistent story: PlayerAdded only for a number not listed,
//   never for one that has left (numbers are never given twice), PlayerDeleted only for
//   one listed and never for the local player, HostChanged (and a
//   leaving host's successor) naming a listed player, a record only from a listed member;
//   replayed over the list the session started with, they give exactly Members();
// - Members() is in number order without repeats, never holds 0, at most 16 members,
//   the local player and the host among them;
// - a record is never delivered from the local player itself; the records of one sender
//   come in its stream's order, each once: a record from a member is one fed in a Data
//   frame from it to us numbered after the last one delivered, with only member lists
//   fed in between;
// - what is sent and not acknowledged stays within MaxUnackedBytes per member, every
//   frame written is one whole frame within MaxFrameLength, and nothing goes to 0 or to
//   the local player.
//
// The input: steps, each an operation byte and its arguments (see Step below). Member
// numbers in the input are 1 to 24.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/session_core.h"
#include "platform/tcp_wire.h"
#include "support/fuzz_machine.h"

namespace {

using namespace kv;
namespace wire = kv::tcpwire;
using Bytes = std::vector<std::uint8_t>;
using Time = SessionCore::Time;

[[noreturn]] void Broken(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "session core: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

constexpr std::size_t MaxUnacked = 24 * 1024;

CoreMember Member(PlayerId id) {
    return {id, "P" + std::to_string(id), "10.0.0." + std::to_string(id), static_cast<std::uint16_t>(5000 + id),
            0x1000u + id};
}

class Harness {
public:
    explicit Harness(std::span<const std::uint8_t> data) : in_(data) {}

    void Run() {
        for (int steps = 0; steps < 4096 && !in_.Empty(); ++steps) {
            Step();
            Check();
        }
    }

private:
    PlayerId Id() { return static_cast<PlayerId>(in_.Byte() % 24 + 1); }

    void Open() {
        core_ = std::make_unique<SessionCore>(SessionCoreOptions{.MaxUnackedBytes = MaxUnacked});
        listed_.clear();
        left_.clear();
        delivered_.clear();
        fed_.clear();
        lists_.clear();
    }
    void Started() {
        for (const auto& m : core_->Members()) listed_.insert(m.Id);
    }

    // One frame as the link's reader hands it over.
    void Arrive(PlayerId peer, const Bytes& frame) {
        wire::FrameReader reader;
        reader.Append(frame);
        const auto r = reader.Next();
        if (r.status != wire::FrameReader::Status::Frame) Broken("an encoder made no whole frame");
        Arrive(peer, r.type, r.payload);
    }
    void Arrive(PlayerId peer, wire::FrameType type, std::span<const std::uint8_t> payload) {
        if (type == wire::FrameType::Data)
            if (const auto h = wire::DecodeDataHeader(payload); h && h->To == core_->Local()) {
                const auto record = payload.subspan(wire::DataHeaderSize);
                fed_[{h->From, h->Seq}].insert(Bytes(record.begin(), record.end()));
            }
        if (type == wire::FrameType::Members)
            if (const auto m = wire::DecodeMembers(payload); m && m->Header.To == core_->Local())
                lists_.insert({m->Header.From, m->Header.Seq});
        const std::string fault = core_->OnFrame(peer, type, payload, now_);
        // The socket drops a link whose peer broke the rules.
        if (!fault.empty()) core_->LinkDown(peer, false, now_);
    }

    // The token the local member shares with `from`, as a frame's sender seals with it;
    // a wrong one where the input says so.
    std::uint64_t Token(PlayerId from, bool wrong) const {
        const CoreMember* m = core_->Find(from);
        return (m ? m->Token : 0) ^ (wrong ? 1 : 0);
    }

    void Step() {
        const std::uint8_t op = in_.Byte() % 16;
        if (!core_ && op > 1) return;  // nothing drives a session that is not open
        switch (op) {
        case 0: {  // open as host
            Open();
            core_->Create(Member(in_.Byte() % 8 + 1), now_);
            Started();
            break;
        }
        case 1: {  // open as a newcomer the host welcomed
            const std::uint16_t mask = in_.U16();
            const std::uint8_t hostPick = in_.Byte();
            const std::uint8_t extra = in_.Byte();
            const std::uint8_t epoch = in_.Byte();
            std::vector<CoreMember> others;
            for (int i = 0; i < 15; ++i)
                if (mask >> i & 1) others.push_back(Member(static_cast<PlayerId>(i + 1)));
            if (others.empty()) others.push_back(Member(1));
            const PlayerId self = others.back().Id + 1 + extra % 3;
            CoreMember& host = others[hostPick % others.size()];
            host.Address.clear();  // the host lists itself without one; the socket knows it
            Open();
            core_->Welcomed({self, "Me", "", 4000, 0x77}, host.Id, epoch % 4 + 1, self, others, now_);
            Started();
            break;
        }
        case 2: core_->LinkUp(Id(), now_); break;
        case 3: {
            const PlayerId peer = Id();
            core_->LinkDown(peer, in_.Byte() & 1, now_);
            break;
        }
        case 4: {  // a record
            const PlayerId peer = Id();
            const std::uint8_t f = in_.Byte();
            const PlayerId from = f & 1 ? Id() : peer;
            const PlayerId to = f & 2 ? Id() : core_->Local();
            const std::uint32_t seq = in_.Byte();
            const auto record = in_.Take(in_.Byte());
            Arrive(peer, wire::EncodeData({from, to, seq}, record, Token(from, f & 4)));
            break;
        }
        case 5: {  // an acknowledgement
            const PlayerId peer = Id();
            const std::uint8_t f = in_.Byte();
            const PlayerId from = f & 1 ? Id() : peer;
            const PlayerId to = f & 2 ? Id() : core_->Local();
            Arrive(peer, wire::Encode(wire::Ack{from, to, in_.Byte()}, Token(from, f & 4)));
            break;
        }
        case 6: {  // a member list
            const PlayerId peer = Id();
            const std::uint8_t f = in_.Byte();
            wire::Members m;
            const PlayerId from = f & 1 ? Id() : peer;
            const PlayerId to = f & 2 ? Id() : core_->Local();
            m.Header = {from, to, in_.Byte()};
            m.Epoch = in_.Byte();
            m.Host = f & 4 ? Id() : from;
            m.LastNumber = in_.Byte();
            const std::uint32_t mask = in_.U32();
            std::set<PlayerId> ids{m.Host};
            if (f & 8) ids.insert(core_->Local());
            for (int i = 0; i < 24; ++i)
                if (mask >> i & 1) ids.insert(static_cast<PlayerId>(i + 1));
            for (const PlayerId id : ids) {
                wire::WelcomeMember w{id, "P" + std::to_string(id), "10.0.0." + std::to_string(id),
                                      static_cast<std::uint16_t>(5000 + id), 0x1000u + id};
                if (id == m.Host) w.Address.clear();
                m.List.push_back(std::move(w));
            }
            Arrive(peer, wire::Encode(m, Token(from, f & 16)));
            break;
        }
        case 7: {  // a link report
            const PlayerId peer = Id();
            const std::uint8_t f = in_.Byte();
            wire::Links l;
            l.Origin = f & 1 ? Id() : peer;
            l.Version = in_.Byte();
            const std::uint32_t mask = in_.U32();
            for (int i = 0; i < 24; ++i)
                if (mask >> i & 1) l.Peers.push_back(static_cast<PlayerId>(i + 1));
            // A carried report sealed for us, with the right token or a wrong one.
            if (f & 2) wire::SealLinks(l, core_->Local(), Token(l.Origin, f & 4));
            Arrive(peer, wire::Encode(l));
            break;
        }
        case 8: {  // any payload of a stream frame type (the others never reach the core)
            const PlayerId peer = Id();
            const auto type = static_cast<wire::FrameType>(9 + in_.Byte() % 6);
            const std::size_t n = in_.U16();
            const auto payload = in_.Take(n);
            Arrive(peer, type, payload);
            break;
        }
        case 9:
            now_ += std::chrono::milliseconds(in_.U16());
            core_->Advance(now_);
            break;
        case 10: {  // the game sends a record, to everybody or to one
            const std::uint8_t f = in_.Byte();
            const PlayerId to = f & 1 ? Id() : 0;
            const std::size_t size = in_.Byte() * (f & 2 ? 64 : 1);
            Bytes record(size);
            for (std::size_t i = 0; i < size; ++i) record[i] = static_cast<std::uint8_t>(i * 7 + f);
            core_->Send(to, record, now_);
            break;
        }
        case 11: core_->Admit(Member(core_->LastNumber() + 1 + in_.Byte() % 2), now_); break;
        case 12: core_->Evict(Id(), now_); break;
        case 13: core_->DialFailed(Id(), now_); break;
        case 14:  // closed
            core_.reset();
            break;
        case 15:
            now_ += std::chrono::milliseconds(in_.Byte() * 10);
            core_->Advance(now_);
            break;
        }
    }

    void Check() {
        if (!core_) return;
        const PlayerId local = core_->Local();
        for (const auto& e : core_->TakeEvents()) {
            switch (e.kind) {
            case CoreEvent::Added:
                if (e.player == 0 || listed_.contains(e.player)) Broken("PlayerAdded for a listed number", e.player);
                if (left_.contains(e.player)) Broken("PlayerAdded for a number that has left", e.player);
                listed_.insert(e.player);
                break;
            case CoreEvent::Deleted:
                if (e.player == local) Broken("the local player deleted", e.player);
                if (!listed_.contains(e.player)) Broken("PlayerDeleted for a number not listed", e.player);
                if (e.newHost != 0 && (e.newHost == e.player || !listed_.contains(e.newHost)))
                    Broken("a leaving host's successor is not listed", e.player, e.newHost);
                listed_.erase(e.player);
                left_.insert(e.player);
                break;
            case CoreEvent::HostChanged:
                if (!listed_.contains(e.newHost)) Broken("HostChanged names a number not listed", e.newHost);
                break;
            case CoreEvent::Message: {
                if (e.player == local) Broken("a record delivered back to its sender", e.player);
                if (!listed_.contains(e.player)) Broken("a record from a number not listed", e.player);
                // The next item of the sender's stream that was a record; the items
                // between it and the last record delivered were all member lists.
                std::uint32_t& last = delivered_[e.player];
                std::uint32_t seq = last + 1;
                for (;; ++seq) {
                    const auto it = fed_.find({e.player, seq});
                    if (it != fed_.end() && it->second.contains(e.record)) break;
                    if (!lists_.contains({e.player, seq}))
                        Broken("a record out of its stream's order, or never sent", e.player, seq);
                }
                last = seq;
                break;
            }
            }
        }
        const auto& members = core_->Members();
        if (members.size() > SessionMaxPlayers) Broken("more members than a session holds", members.size());
        std::set<PlayerId> ids;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].Id == 0) Broken("number 0 listed");
            if (i > 0 && members[i - 1].Id >= members[i].Id) Broken("members out of number order", members[i].Id);
            ids.insert(members[i].Id);
        }
        if (!ids.contains(local)) Broken("the local player is not listed", local);
        if (!ids.contains(core_->Host())) Broken("the host is not listed", core_->Host());
        if (ids != listed_) Broken("the events do not add up to the member list", ids.size(), listed_.size());
        for (PlayerId id = 1; id <= 40; ++id)
            if (core_->Unacked(id) > MaxUnacked) Broken("more unacknowledged than allowed", id, core_->Unacked(id));
        for (const auto& out : core_->TakeFrames()) {
            if (out.peer == 0 || out.peer == local) Broken("a frame to nobody or to itself", out.peer);
            wire::FrameReader reader;
            reader.Append(out.frame);
            const auto r = reader.Next();
            if (r.status != wire::FrameReader::Status::Frame || reader.Buffered() != 0)
                Broken("a frame written is not one whole frame", out.peer, out.frame.size());
        }
        for (const auto& d : core_->TakeDials())
            if (d.peer == 0 || d.peer == local || !core_->Find(d.peer)) Broken("a dial to no member", d.peer);
        (void)core_->TakeCloses();
        (void)core_->TakeFaults();
    }

    fuzz::ByteReader in_;
    std::unique_ptr<SessionCore> core_;
    Time now_ = Time{} + std::chrono::hours(1);
    std::set<PlayerId> listed_;
    std::set<PlayerId> left_;  // numbers are never given twice in a session's life
    std::map<PlayerId, std::uint32_t> delivered_;
    std::map<std::pair<PlayerId, std::uint32_t>, std::set<Bytes>> fed_;  // records fed to us
    std::set<std::pair<PlayerId, std::uint32_t>> lists_;                 // member lists fed to us
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness({data, size}).Run();
    return 0;
}
