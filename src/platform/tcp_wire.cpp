/*
 * Turns session messages into length-prefixed byte frames and back, refusing payloads whose
 * numbers, counts or order make no sense. Going out, an encoder fills a Writer, which wraps the
 * bytes through MakeFrame; frames that name a sender and a receiver then get a keyed SipHash tag
 * from Seal, while a Links report carries one seal per receiver. Coming in, bytes pass through
 * FrameReader::Append and Next, which gives a type and a payload for the matching decoder.
 * Decoders check form only: TagHolds and LinksSealHolds check the tags and need the token the two
 * members share.
 */
#include "platform/tcp_wire.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "platform/utf8.h"

namespace kv::tcpwire {

namespace {

// Member numbers run from 1 to 2147483647; 0 and everything with the top bit set are refused by
// the decoders.
constexpr PlayerId FirstInvalidNumber = PlayerId{1} << 31;

bool ValidNumber(PlayerId id) { return id != 0 && id < FirstInvalidNumber; }

// Names come from other machines: made safe as they are read, so that no log line, screen
// or lookup ever sees one raw, and no longer than the connection dialog lets a player type.
std::string SafeName(std::string_view name) { return SafeText(name, {.Bytes = SessionMaxNameBytes}); }

// Collects a payload field by field. The order of calls is the wire layout, so each encoder must
// match its decoder call for call.
class Writer {
public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) { AppendUint16LE(bytes_, v); }
    void U32(std::uint32_t v) { AppendUint32LE(bytes_, v); }
    void U64(std::uint64_t v) { AppendUint64LE(bytes_, v); }
    // Texts are cut to what a reader accepts rather than making a frame nobody takes.
    void Text(std::string_view text) {
        if (text.size() > MaxTextSize) text = text.substr(0, MaxTextSize);
        // The size fits its two bytes because of the cut above; Reader::Text refuses anything over
        // the same MaxTextSize.
        U16(static_cast<std::uint16_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    void Bytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    std::vector<std::uint8_t> Frame(FrameType type) const { return MakeFrame(type, bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads fields off a payload; once a field is short every later read fails too, so a
// decoder checks ok() once at the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Have must run before Advance: a short field then gives 0 and leaves pos_ alone, so pos_
    // never passes the end and the subtractions from size() cannot wrap.
    std::uint8_t U8() { return Have(1) ? bytes_[Advance(1)] : 0; }
    std::uint16_t U16() { return Have(2) ? GetUint16LE(bytes_, Advance(2)) : 0; }
    std::uint32_t U32() { return Have(4) ? GetUint32LE(bytes_, Advance(4)) : 0; }
    std::uint64_t U64() { return Have(8) ? GetUint64LE(bytes_, Advance(8)) : 0; }
    std::string Text() {
        const std::size_t size = U16();
        // If the size field itself was short, U16 gave 0 and cleared ok_, so ok_ is tested here to
        // keep that from passing as an empty text.
        if (!ok_ || size > MaxTextSize || bytes_.size() - pos_ < size) {
            ok_ = false;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), size);
        pos_ += size;
        return text;
    }
    // Stricter than ok(): bytes left over after the last field also make the payload invalid.
    // Decoders use ok() midway, before trusting a count, and Done() at the end.
    bool Done() const { return ok_ && pos_ == bytes_.size(); }
    bool ok() const { return ok_; }

private:
    // Whether the next field is all there; once one is short, none is.
    bool Have(std::size_t count) {
        if (ok_ && bytes_.size() - pos_ < count) ok_ = false;
        return ok_;
    }
    // Steps over a field; returns where it starts.
    std::size_t Advance(std::size_t count) {
        const std::size_t at = pos_;
        pos_ += count;
        return at;
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

void WriteMember(Writer& w, const WelcomeMember& m) {
    w.U32(m.Id);
    w.Text(m.Name);
    w.Text(m.Address);
    w.U16(m.Port);
    w.U64(m.Token);
}

// A short payload gives zeros and empty texts here rather than an error. The callers catch it
// through the number check, since 0 is not valid, or through Done().
WelcomeMember ReadMember(Reader& r) {
    WelcomeMember m;
    m.Id = r.U32();
    m.Name = SafeName(r.Text());
    m.Address = r.Text();
    m.Port = r.U16();
    m.Token = r.U64();
    return m;
}

// Three four-byte fields put the tag at byte 12 of the payload. Ack and Probe keep the same
// layout, with Upto or Stamp in the place of Seq, so that Seal and TagHolds work on them too.
void WriteHeader(Writer& w, const StreamHeader& h) {
    w.U32(h.From);
    w.U32(h.To);
    w.U32(h.Seq);
    w.U64(0);  // the tag, written over by Seal
}

StreamHeader ReadHeader(Reader& r) {
    StreamHeader h;
    h.From = r.U32();
    h.To = r.U32();
    h.Seq = r.U32();
    h.Tag = r.U64();
    return h;
}

// Hashes the type byte and the payload with the tag's own eight bytes taken as zero, so sender and
// receiver hash the same message whatever those bytes hold. Including the type keeps a tag made
// for one kind of frame from passing on another. The payload must reach past the tag, or the fill
// would write beyond the message; TagHolds checks this first.
std::uint64_t TagOf(FrameType type, std::span<const std::uint8_t> payload, const SipKey& key) {
    std::vector<std::uint8_t> message;
    message.reserve(1 + payload.size());
    message.push_back(static_cast<std::uint8_t>(type));
    message.insert(message.end(), payload.begin(), payload.end());
    std::fill_n(message.begin() + 1 + TagOffset, 8, std::uint8_t{0});
    return SipHash24(key, message);
}

// Writes the tag into a whole frame made with a zero tag.
std::vector<std::uint8_t> Seal(std::vector<std::uint8_t> frame, PlayerId from, PlayerId to, std::uint64_t token) {
    const auto type = static_cast<FrameType>(frame[LengthFieldSize]);
    const std::span<const std::uint8_t> payload = std::span(frame).subspan(FrameHeaderSize);
    const std::uint64_t tag = TagOf(type, payload, PairKey(from, to, token));
    // Lowest byte first, as GetUint64LE reads it back in TagHolds.
    for (int i = 0; i < 8; ++i) frame[FrameHeaderSize + TagOffset + i] = static_cast<std::uint8_t>(tag >> (8 * i));
    return frame;
}

// Seq starts at 1 for a valid header, and a member never sends a stream to itself.
bool ValidHeader(const StreamHeader& h) {
    return ValidNumber(h.From) && ValidNumber(h.To) && h.From != h.To && h.Seq != 0;
}

}  // namespace

std::vector<std::uint8_t> MakeFrame(FrameType type, std::span<const std::uint8_t> payload) {
    // The length counts the type byte but not itself: a payload of 3 bytes gives length 4 and a
    // frame of 8 bytes. An empty payload gives length 1, so a length of 0 is never written.
    const auto length = static_cast<std::uint32_t>(payload.size() + 1);
    std::vector<std::uint8_t> frame;
    frame.reserve(FrameHeaderSize + payload.size());
    AppendUint32LE(frame, length);
    frame.push_back(static_cast<std::uint8_t>(type));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::vector<std::uint8_t> Encode(const Hello& hello) {
    Writer w;
    w.Text(hello.ApplicationId);
    w.U16(hello.Version);
    w.U16(hello.ListenPort);
    w.Text(hello.PlayerName);
    return w.Frame(FrameType::Hello);
}

std::vector<std::uint8_t> Encode(const Welcome& welcome) {
    Writer w;
    w.U32(welcome.You);
    w.U64(welcome.Token);
    w.U32(welcome.LastNumber);
    w.U32(welcome.Epoch);
    w.Text(welcome.SessionName);
    // The count travels as one byte and the cast would silently drop higher bits, so the list must
    // stay within what DecodeWelcome takes: at least one member and fewer than SessionMaxPlayers.
    w.U8(static_cast<std::uint8_t>(welcome.Members.size()));
    for (const auto& m : welcome.Members) WriteMember(w, m);
    return w.Frame(FrameType::Welcome);
}

std::vector<std::uint8_t> Encode(const Announce& announce) {
    Writer w;
    w.U32(announce.Id);
    w.U64(announce.Token);
    w.Text(announce.Name);
    w.Text(announce.Address);
    w.U16(announce.Port);
    return w.Frame(FrameType::Announce);
}

std::vector<std::uint8_t> Encode(const Meet& meet) {
    Writer w;
    w.U32(meet.Id);
    w.U64(meet.Token);
    return w.Frame(FrameType::Meet);
}

std::vector<std::uint8_t> EncodeRefuse(std::string_view reason) {
    Writer w;
    w.Text(reason);
    return w.Frame(FrameType::Refuse);
}

std::vector<std::uint8_t> EncodeData(const StreamHeader& header, std::span<const std::uint8_t> record,
                                     std::uint64_t token) {
    Writer w;
    WriteHeader(w, header);
    w.Bytes(record);
    return Seal(w.Frame(FrameType::Data), header.From, header.To, token);
}

std::vector<std::uint8_t> Encode(const Ack& ack, std::uint64_t token) {
    Writer w;
    w.U32(ack.From);
    w.U32(ack.To);
    w.U32(ack.Upto);
    w.U64(0);
    return Seal(w.Frame(FrameType::Ack), ack.From, ack.To, token);
}

std::vector<std::uint8_t> Encode(const Members& members, std::uint64_t token) {
    // The masking works on a copy, so the caller's tokens stay readable. The tag is made over the
    // masked tokens, so a receiver checks it on the payload as it arrived, then decodes, then
    // calls MaskTokens to get the tokens back.
    Members masked = members;
    MaskTokens(masked, token);
    Writer w;
    WriteHeader(w, masked.Header);
    w.U32(masked.Epoch);
    w.U32(masked.Host);
    w.U32(masked.LastNumber);
    w.U8(static_cast<std::uint8_t>(masked.List.size()));
    for (const auto& m : masked.List) WriteMember(w, m);
    return Seal(w.Frame(FrameType::Members), members.Header.From, members.Header.To, token);
}

// The key is the same whichever way round the two members are given: 2 and 5, or 5 and 2, both
// give 0x0000000200000005 beside the token. Both ends can therefore seal and check with the one
// token; the direction is covered by From and To inside the tagged payload.
SipKey PairKey(PlayerId a, PlayerId b, std::uint64_t token) {
    const auto [low, high] = std::minmax(a, b);
    return {token, static_cast<std::uint64_t>(low) << 32 | high};
}

// The numbers are read straight from the payload, before any decoder has checked them, because
// they are part of the key. A true result says the tag matches this token, not that the fields are
// valid.
bool TagHolds(FrameType type, std::span<const std::uint8_t> payload, std::uint64_t token) {
    if (payload.size() < TagOffset + 8) return false;
    const PlayerId from = GetUint32LE(payload, 0);
    const PlayerId to = GetUint32LE(payload, 4);
    return TagOf(type, payload, PairKey(from, to, token)) == GetUint64LE(payload, TagOffset);
}

// Exclusive-ors each token with a hash of the header and the member's number, so the same call
// both hides and restores: a second call with the same token and header undoes the first. Header
// and Ids must not change between the two, or the tokens come out wrong. Seq and Id are hashed in
// so that the mask differs from message to message and from member to member.
void MaskTokens(Members& members, std::uint64_t token) {
    const SipKey key = PairKey(members.Header.From, members.Header.To, token);
    for (auto& m : members.List) {
        // This byte sits where TagOf puts the frame type, which keeps mask hashes apart from tag
        // hashes under the same key as long as no frame type has this value.
        std::vector<std::uint8_t> message{0xff};
        AppendUint32LE(message, members.Header.From);
        AppendUint32LE(message, members.Header.To);
        AppendUint32LE(message, members.Header.Seq);
        AppendUint32LE(message, m.Id);
        m.Token ^= SipHash24(key, message);
    }
}

namespace {

// The part of a Links frame that the seals cover. Encode and ReportTag both write it through here,
// so what is sent and what is hashed cannot drift apart.
void WriteReport(Writer& w, const Links& links) {
    w.U32(links.Origin);
    w.U32(links.Version);
    w.U8(static_cast<std::uint8_t>(links.Peers.size()));
    for (const PlayerId id : links.Peers) w.U32(id);
}

// The seals are left out of the hash, so adding one for another receiver does not spoil those
// already there. The receiver is not in the hashed bytes either; it counts through PairKey.
std::uint64_t ReportTag(const Links& links, PlayerId to, std::uint64_t token) {
    Writer w;
    WriteReport(w, links);
    const std::vector<std::uint8_t> frame = w.Frame(FrameType::Links);
    // The type byte and the report: the whole frame but its length field.
    return SipHash24(PairKey(links.Origin, to, token), std::span(frame).subspan(LengthFieldSize));
}

}  // namespace

std::vector<std::uint8_t> Encode(const Links& links) {
    Writer w;
    WriteReport(w, links);
    w.U8(static_cast<std::uint8_t>(links.Seals.size()));
    for (const LinksSeal& seal : links.Seals) {
        w.U32(seal.To);
        w.U64(seal.Tag);
    }
    return w.Frame(FrameType::Links);
}

// Call this once per receiver after Origin, Version and Peers are final, since a later change to
// them makes every seal fail. The search needs Seals sorted by To, and inserting at the found
// place keeps it so, as DecodeLinks demands. Sealing again for the same receiver replaces the old
// seal.
void SealLinks(Links& links, PlayerId to, std::uint64_t token) {
    const LinksSeal seal{to, ReportTag(links, to, token)};
    const auto at = std::lower_bound(links.Seals.begin(), links.Seals.end(), to,
                                     [](const LinksSeal& s, PlayerId id) { return s.To < id; });
    if (at != links.Seals.end() && at->To == to)
        *at = seal;
    else
        links.Seals.insert(at, seal);
}

// A report without a seal for this receiver fails just as one with a wrong tag does.
bool LinksSealHolds(const Links& links, PlayerId to, std::uint64_t token) {
    const auto at = std::find_if(links.Seals.begin(), links.Seals.end(),
                                 [&](const LinksSeal& s) { return s.To == to; });
    return at != links.Seals.end() && at->Tag == ReportTag(links, to, token);
}

// Reads only the header; whatever follows it in the payload is the record, which may be empty and
// is not looked at here.
std::optional<StreamHeader> DecodeDataHeader(std::span<const std::uint8_t> payload) {
    if (payload.size() < DataHeaderSize) return std::nullopt;
    Reader r(payload.first(DataHeaderSize));
    const StreamHeader h = ReadHeader(r);
    if (!r.Done() || !ValidHeader(h)) return std::nullopt;
    return h;
}

std::optional<Ack> DecodeAck(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Ack a;
    a.From = r.U32();
    a.To = r.U32();
    a.Upto = r.U32();
    a.Tag = r.U64();
    // Upto may be 0, unlike the Seq of a stream header.
    if (!r.Done() || !ValidNumber(a.From) || !ValidNumber(a.To) || a.From == a.To) return std::nullopt;
    return a;
}

std::vector<std::uint8_t> Encode(const KeepAlive& keepAlive) {
    Writer w;
    w.U8(keepAlive.Answer ? 1 : 0);
    w.U32(keepAlive.Stamp);
    return w.Frame(FrameType::KeepAlive);
}

std::optional<KeepAlive> DecodeKeepAlive(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    const std::uint8_t kind = r.U8();
    KeepAlive k{kind == 1, r.U32()};
    // The flag must be exactly 0 or 1; another value refuses the frame instead of counting as a
    // question.
    if (!r.Done() || kind > 1) return std::nullopt;
    return k;
}

std::vector<std::uint8_t> Encode(const Probe& probe, std::uint64_t token) {
    Writer w;
    w.U32(probe.From);
    w.U32(probe.To);
    w.U32(probe.Stamp);
    w.U64(0);
    // The flag comes after the tag, not before it, so that the tag keeps the offset Seal expects.
    // It is still covered by the hash.
    w.U8(probe.Answer ? 1 : 0);
    return Seal(w.Frame(FrameType::Probe), probe.From, probe.To, token);
}

std::optional<Probe> DecodeProbe(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Probe p;
    p.From = r.U32();
    p.To = r.U32();
    p.Stamp = r.U32();
    p.Tag = r.U64();
    const std::uint8_t kind = r.U8();
    p.Answer = kind == 1;
    if (!r.Done() || kind > 1 || !ValidNumber(p.From) || !ValidNumber(p.To) || p.From == p.To) return std::nullopt;
    return p;
}

// Takes a list only if it has 1 to SessionMaxPlayers members in strictly rising number order,
// which also rules out duplicates, and if the host is among them. The tokens come back still
// masked.
std::optional<Members> DecodeMembers(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Members m;
    m.Header = ReadHeader(r);
    m.Epoch = r.U32();
    m.Host = r.U32();
    m.LastNumber = r.U32();
    const std::size_t count = r.U8();
    if (!r.ok() || count == 0 || count > SessionMaxPlayers) return std::nullopt;
    bool hostListed = false;
    for (std::size_t i = 0; i < count; ++i) {
        WelcomeMember one = ReadMember(r);
        if (!ValidNumber(one.Id) || (!m.List.empty() && one.Id <= m.List.back().Id)) return std::nullopt;
        hostListed = hostListed || one.Id == m.Host;
        m.List.push_back(std::move(one));
    }
    // LastNumber may not be below the highest number listed: members 1 and 4 with a LastNumber of
    // 3 are refused, with 4 or more accepted.
    if (!r.Done() || !ValidHeader(m.Header) || !hostListed || m.LastNumber >= FirstInvalidNumber ||
        m.LastNumber < m.List.back().Id)
        return std::nullopt;
    return m;
}

// The origin never lists or seals for itself, so both lists hold fewer than SessionMaxPlayers
// entries, and either may be empty. Each must rise strictly by number, which lets SealLinks search
// the result.
std::optional<Links> DecodeLinks(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Links l;
    l.Origin = r.U32();
    l.Version = r.U32();
    const std::size_t count = r.U8();
    if (!r.ok() || count >= SessionMaxPlayers) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const PlayerId id = r.U32();
        if (!ValidNumber(id) || id == l.Origin || (!l.Peers.empty() && id <= l.Peers.back())) return std::nullopt;
        l.Peers.push_back(id);
    }
    const std::size_t seals = r.U8();
    if (!r.ok() || seals >= SessionMaxPlayers) return std::nullopt;
    for (std::size_t i = 0; i < seals; ++i) {
        LinksSeal seal;
        seal.To = r.U32();
        seal.Tag = r.U64();
        if (!ValidNumber(seal.To) || seal.To == l.Origin || (!l.Seals.empty() && seal.To <= l.Seals.back().To))
            return std::nullopt;
        l.Seals.push_back(seal);
    }
    if (!r.Done() || !ValidNumber(l.Origin)) return std::nullopt;
    return l;
}

std::optional<Hello> DecodeHello(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Hello h;
    h.ApplicationId = r.Text();
    h.Version = r.U16();
    h.ListenPort = r.U16();
    h.PlayerName = SafeName(r.Text());
    if (!r.Done()) return std::nullopt;
    return h;
}

std::optional<Welcome> DecodeWelcome(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Welcome w;
    w.You = r.U32();
    w.Token = r.U64();
    w.LastNumber = r.U32();
    w.Epoch = r.U32();
    w.SessionName = SafeName(r.Text());
    const std::size_t count = r.U8();
    // The newcomer makes one more, so a full session never welcomes anybody.
    if (!r.ok() || count == 0 || count >= SessionMaxPlayers) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        WelcomeMember m = ReadMember(r);
        // In join order, which is number order: the host first, the newcomer after all.
        if (!ValidNumber(m.Id) || (!w.Members.empty() && m.Id <= w.Members.back().Id)) return std::nullopt;
        w.Members.push_back(std::move(m));
    }
    // Members cannot be empty here, as a count of 0 was refused above, so back() is valid. With
    // members 1 and 3, the newcomer's number must be 4 or more.
    if (!r.Done() || !ValidNumber(w.You) || w.You <= w.Members.back().Id || w.LastNumber >= FirstInvalidNumber)
        return std::nullopt;
    return w;
}

std::optional<Announce> DecodeAnnounce(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Announce a;
    a.Id = r.U32();
    a.Token = r.U64();
    a.Name = SafeName(r.Text());
    a.Address = r.Text();
    a.Port = r.U16();
    if (!r.Done() || !ValidNumber(a.Id)) return std::nullopt;
    return a;
}

std::optional<Meet> DecodeMeet(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Meet m;
    m.Id = r.U32();
    m.Token = r.U64();
    if (!r.Done() || !ValidNumber(m.Id)) return std::nullopt;
    return m;
}

std::optional<std::string> DecodeRefuse(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    std::string reason = r.Text();
    if (!r.Done()) return std::nullopt;
    return Printable(reason);
}

void FrameReader::Append(std::span<const std::uint8_t> bytes) {
    // Drop what has been handed out before growing, so the buffer holds at most one
    // frame and one read's worth of bytes.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Hands out at most one frame per call, so the caller repeats it until no frame comes back. The
// payload points into buffer_ and is good only until the next Append, which may move or erase
// those bytes. With too few bytes, start_ stays put and a later call tries the same place again.
// After Broken it stays put too, so the stream never gets past the fault.
FrameReader::Result FrameReader::Next() {
    Result result;
    const std::size_t available = buffer_.size() - start_;
    if (available < LengthFieldSize) return result;
    const std::uint8_t* p = buffer_.data() + start_;
    const std::uint32_t length = GetUint32LE(std::span(p, available), 0);
    if (length == 0) {
        result.status = Status::Broken;
        result.fault = "an empty frame";
        return result;
    }
    if (length > MaxFrameLength) {
        result.status = Status::Broken;
        result.fault = "a frame of " + std::to_string(length) + " bytes, over the limit of " +
                       std::to_string(MaxFrameLength);
        return result;
    }
    // The type is checked as soon as it is in, so garbage is caught before its length.
    if (available > LengthFieldSize && (p[4] == 0 || p[4] > LastFrameType)) {
        result.status = Status::Broken;
        result.fault = "a frame of unknown type " + std::to_string(p[4]);
        return result;
    }
    // Compares without the length field, which length does not count: a length of 4 needs 8 bytes
    // in the buffer, gives a payload of 3 and moves start_ on by 8.
    if (available - LengthFieldSize < length) return result;
    result.status = Status::Frame;
    result.type = static_cast<FrameType>(p[4]);
    result.payload = std::span<const std::uint8_t>(p + FrameHeaderSize, length - 1);
    start_ += LengthFieldSize + length;  // the bytes stay where they are until Append
    return result;
}

// Cuts at the size limit of any wire text rather than the shorter one SafeName sets for names, so
// a refusal reason keeps its full length.
std::string Printable(std::string_view text) { return SafeText(text, {.Bytes = MaxTextSize}); }

}  // namespace kv::tcpwire
