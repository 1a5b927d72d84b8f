// The bytes of the TCP session: frames and the handshake records inside them, kept apart
// from the sockets so that they can be checked (and forged by tests) on their own.
// docs/protocol.md describes the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/session.h"
#include "platform/siphash.h"

namespace kv::tcpwire {

// Raised whenever the handshake changes in a way an older build cannot follow.
inline constexpr std::uint16_t ProtocolVersion = 5;

// A frame: u32 little-endian length of what follows it, a type byte, the payload.
inline constexpr std::size_t LengthFieldSize = 4;
inline constexpr std::size_t FrameHeaderSize = LengthFieldSize + 1;
// The largest length field accepted: a whole record plus the type byte, with a little
// room for the handshake records, which are far smaller than a record anyway.
inline constexpr std::size_t MaxFrameLength = SessionMaxMessageSize + 64;
// Names, session names, addresses and refusal reasons.
inline constexpr std::size_t MaxTextSize = 1024;

enum class FrameType : std::uint8_t {
    Hello = 1,      // newcomer -> host: who I am
    Welcome = 2,    // host -> newcomer: your number and the members
    Refuse = 3,     // either way, then the connection closes: why not
    Announce = 4,   // host -> members: a newcomer is coming, with its number and the pair's token
    Meet = 5,       // member -> member: a direct connection (first or again), with number and the pair's token
    Accept = 6,     // member -> member: the direct connection is taken
    Ready = 7,      // newcomer -> host: connected to everybody, count me in
    Leave = 8,      // goodbye; the connection closes after it
    KeepAlive = 9,  // nothing to say, still here
    Data = 10,      // one record of the game, from one member to another, numbered on their stream
    Ack = 11,       // the receiver of a stream has everything up to a number
    Members = 12,   // host -> member, on their stream: the member list of an epoch
    Links = 13,     // a member's direct links, passed on by everybody
    Probe = 14,     // a round-trip probe (or its answer) between two members, carried as records are
};
inline constexpr std::uint8_t LastFrameType = static_cast<std::uint8_t>(FrameType::Probe);

struct Hello {
    std::string ApplicationId;
    std::uint16_t Version = 0;
    std::uint16_t ListenPort = 0;  // where the newcomer takes later newcomers' connections
    std::string PlayerName;
    friend bool operator==(const Hello&, const Hello&) = default;
};

struct WelcomeMember {
    PlayerId Id = 0;
    std::string Name;
    std::string Address;  // empty for the host itself: the newcomer already reached it
    std::uint16_t Port = 0;
    // The token this member and the receiver share: what either shows when it connects
    // to the other. 0 in a list where the host does not know it (the receiver keeps its own).
    std::uint64_t Token = 0;
    friend bool operator==(const WelcomeMember&, const WelcomeMember&) = default;
};

struct Welcome {
    PlayerId You = 0;
    std::uint64_t Token = 0;  // the one the newcomer shares with the host
    PlayerId LastNumber = 0;  // the highest number given so far, for a later host to go on from
    std::string SessionName;
    std::vector<WelcomeMember> Members;  // in join order, the host first
    std::uint32_t Epoch = 0;             // of the host's member list these members are
    friend bool operator==(const Welcome&, const Welcome&) = default;
};

struct Announce {
    PlayerId Id = 0;
    std::uint64_t Token = 0;  // the one the newcomer shares with the receiver
    std::string Name;
    std::string Address;
    std::uint16_t Port = 0;
    friend bool operator==(const Announce&, const Announce&) = default;
};

struct Meet {
    PlayerId Id = 0;
    std::uint64_t Token = 0;  // the one the dialler shares with the receiver
    friend bool operator==(const Meet&, const Meet&) = default;
};

// Where a stream item (Data, Members) goes: from one member to another, numbered from 1
// on the stream of that pair, whichever members carry it on the way.
struct StreamHeader {
    PlayerId From = 0;
    PlayerId To = 0;
    std::uint32_t Seq = 0;
    std::uint64_t Tag = 0;  // the seal (below); Encode writes it
    friend bool operator==(const StreamHeader&, const StreamHeader&) = default;
};

struct Ack {
    PlayerId From = 0;  // the receiver of the stream
    PlayerId To = 0;    // its sender
    std::uint32_t Upto = 0;
    std::uint64_t Tag = 0;  // the seal (below); Encode writes it
    friend bool operator==(const Ack&, const Ack&) = default;
};

// The host's member list: everybody's member list, host and PlayerDeleted follow it.
struct Members {
    StreamHeader Header;
    std::uint32_t Epoch = 0;
    PlayerId Host = 0;
    PlayerId LastNumber = 0;
    std::vector<WelcomeMember> List;  // in number order, the host among them
    friend bool operator==(const Members&, const Members&) = default;
};

// A keep-alive that measures the link: the prober's stamp, sent back as it came.
struct KeepAlive {
    bool Answer = false;      // false: a probe, to be answered; true: the answer to one
    std::uint32_t Stamp = 0;  // the prober's clock in microseconds, meaningless to the other end
    friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};

// A keep-alive probe from one member to another that goes the way their records go,
// over other members when the two hold no link: it measures the round trip along it.
struct Probe {
    PlayerId From = 0;  // the prober, or for an answer the member answering
    PlayerId To = 0;
    std::uint32_t Stamp = 0;  // the prober's clock in microseconds, carried back unchanged
    std::uint64_t Tag = 0;    // the seal (below); Encode writes it
    bool Answer = false;
    friend bool operator==(const Probe&, const Probe&) = default;
};

// A report's seal for one member that takes it only from a carrier (see SealLinks).
struct LinksSeal {
    PlayerId To = 0;
    std::uint64_t Tag = 0;
    friend bool operator==(const LinksSeal&, const LinksSeal&) = default;
};

struct Links {
    PlayerId Origin = 0;
    std::uint32_t Version = 0;     // counts up with each report of one origin
    std::vector<PlayerId> Peers;   // the members it holds a working connection to, in number order
    std::vector<LinksSeal> Seals;  // in number order, none for the origin
    friend bool operator==(const Links&, const Links&) = default;
};

// Whole frames, length field included, ready to be written.
std::vector<std::uint8_t> MakeFrame(FrameType type, std::span<const std::uint8_t> payload = {});
std::vector<std::uint8_t> Encode(const Hello& hello);
std::vector<std::uint8_t> Encode(const Welcome& welcome);
std::vector<std::uint8_t> Encode(const Announce& announce);
std::vector<std::uint8_t> Encode(const Meet& meet);
std::vector<std::uint8_t> EncodeRefuse(std::string_view reason);
// The frames from one member to another (Data, Ack, Members) are sealed with the token
// the two share (see PairKey below), since other members may carry them on the way.
std::vector<std::uint8_t> EncodeData(const StreamHeader& header, std::span<const std::uint8_t> record,
                                     std::uint64_t token = 0);
std::vector<std::uint8_t> Encode(const Ack& ack, std::uint64_t token = 0);
// The list's tokens go masked (MaskTokens) as well as sealed.
std::vector<std::uint8_t> Encode(const Members& members, std::uint64_t token = 0);
std::vector<std::uint8_t> Encode(const Links& links);
std::vector<std::uint8_t> Encode(const KeepAlive& keepAlive);
std::vector<std::uint8_t> Encode(const Probe& probe, std::uint64_t token = 0);

// Payloads (without length and type) back into records. Names and a refusal's reason
// come back made safe (Printable), names cut to SessionMaxNameBytes; an application
// identifier and addresses come back as sent, to be compared and parsed, never shown raw.
// Nothing on any fault: a field
// cut short, a text over MaxTextSize, bytes left over, a number of 0 or from 2^31 up,
// more members than a session holds, members out of join (number) order or a newcomer
// numbered below them.
std::optional<Hello> DecodeHello(std::span<const std::uint8_t> payload);
std::optional<Welcome> DecodeWelcome(std::span<const std::uint8_t> payload);
std::optional<Announce> DecodeAnnounce(std::span<const std::uint8_t> payload);
std::optional<Meet> DecodeMeet(std::span<const std::uint8_t> payload);
std::optional<std::string> DecodeRefuse(std::span<const std::uint8_t> payload);
// The header of a Data frame; the record is what follows its 20 bytes.
std::optional<StreamHeader> DecodeDataHeader(std::span<const std::uint8_t> payload);
inline constexpr std::size_t DataHeaderSize = 20;
std::optional<Ack> DecodeAck(std::span<const std::uint8_t> payload);
// Also nothing for an empty list, more than a session holds, out of number order, or a
// host not in it.
std::optional<Members> DecodeMembers(std::span<const std::uint8_t> payload);
std::optional<Links> DecodeLinks(std::span<const std::uint8_t> payload);
// Also nothing for a kind other than probe (0) or answer (1).
std::optional<KeepAlive> DecodeKeepAlive(std::span<const std::uint8_t> payload);
// Also nothing for a kind other than probe (0) or answer (1), or one member on both ends.
std::optional<Probe> DecodeProbe(std::span<const std::uint8_t> payload);

// The seal of a frame from one member to another. The key is the token the two share,
// which nobody else knows but the host that drew it, bound to the pair's numbers; the tag
// is SipHash-2-4 of the frame's type and payload, the tag's own eight bytes (which follow
// the sender's and receiver's numbers and one more field) taken as zeros. The members
// that carry a frame on the way cannot make a tag that holds.
inline constexpr std::size_t TagOffset = 12;
SipKey PairKey(PlayerId a, PlayerId b, std::uint64_t token);
// Whether a Data, Ack, Members or Probe payload carries the tag of the pair it names.
bool TagHolds(FrameType type, std::span<const std::uint8_t> payload, std::uint64_t token);
// A Links report goes to everybody, so no one pair's token can seal it. A member linked
// to the origin takes the report only from the origin itself; so the origin seals it for
// each member it holds no link to, with the token the two share: SipHash-2-4 under the
// pair's key of the type byte and the report without its seals. SealLinks adds (or
// replaces) the seal for one member; LinksSealHolds says whether the seal for `to` is
// there and holds.
void SealLinks(Links& links, PlayerId to, std::uint64_t token);
bool LinksSealHolds(const Links& links, PlayerId to, std::uint64_t token);
// The member list's tokens are the receiver's secrets: each goes XORed with a mask drawn
// from the pair's key, the header and the member's number. The same call unmasks them.
void MaskTokens(Members& members, std::uint64_t token);

// Cuts frames out of a byte stream as it arrives.
class FrameReader {
public:
    enum class Status { NeedMore, Frame, Broken };
    struct Result {
        Status status = Status::NeedMore;
        FrameType type = FrameType::Data;
        std::span<const std::uint8_t> payload;  // valid until the next Append or Next
        std::string fault;                      // with Broken
    };
    void Append(std::span<const std::uint8_t> bytes);
    // The next whole frame, if one is in. After Broken the stream is of no further use.
    Result Next();
    std::size_t Buffered() const { return buffer_.size() - start_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

// A text from the wire fit for a log line: SafeText, cut to MaxTextSize bytes.
std::string Printable(std::string_view text);

}  // namespace kv::tcpwire
