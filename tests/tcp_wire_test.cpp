// The TCP session's frames and handshake records, without sockets: what a peer may send
// us is checked here byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tcp_wire.h"

namespace kv::tcpwire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The payload of a whole frame, after its length and type.
std::span<const std::uint8_t> PayloadOf(const Bytes& frame) {
    // The result is a view into the frame and owns nothing. With a temporary, as in
    // DecodeMeet(PayloadOf(Encode(meet))), the bytes last until the end of the full expression, so
    // the decoder has to run within it. The length field is skipped without being read, and the
    // frame must hold at least a header.
    return std::span<const std::uint8_t>(frame).subspan(FrameHeaderSize);
}

// The member numbers 1, 3 and 5 rise with gaps between them, and the spoiled cases further down
// rely on that: You set to 4 falls between members 3 and 5, and swapping the last two breaks the
// order.
Welcome SampleWelcome() {
    return Welcome{7,
                   0x1122334455667788ull,
                   9,
                   "Evening game",
                   {{1, "Host", "", 1944, 11}, {3, "B", "192.168.0.3", 1944, 33}, {5, "C", "10.0.0.5", 40001, 55}},
                   4};
}

// The 3 after the 6 names the host, which has to be in the list, and the 9 is the last number,
// which may not be below a listed member, here 7. Tokens are in the clear here; Encode masks them.
Members SampleMembers() {
    return Members{
        {1, 5, 17}, 6, 3, 9, {{3, "B", "", 1944, 33}, {5, "C", "10.0.0.5", 40001, 55}, {7, "D", "1.2.3.4", 1, 77}}};
}

// Decoders return an optional, and comparing it with a plain record fails when it is empty, so a
// refused frame and a wrongly read field both show up in the same check.
TEST(TcpWireTest, RecordsComeBackAsTheyWent) {
    const Hello hello{std::string(SessionApplicationId), ProtocolVersion, 1944, "プレイヤー"};
    const Bytes helloFrame = Encode(hello);
    // The type byte sits at offset 4, right after the four length bytes.
    EXPECT_EQ(helloFrame[4], static_cast<std::uint8_t>(FrameType::Hello));
    // The length field counts the type byte and the payload, little-endian.
    EXPECT_EQ(helloFrame[0] | helloFrame[1] << 8 | helloFrame[2] << 16 | helloFrame[3] << 24,
              static_cast<int>(helloFrame.size() - LengthFieldSize));
    EXPECT_EQ(DecodeHello(PayloadOf(helloFrame)), hello);

    EXPECT_EQ(DecodeWelcome(PayloadOf(Encode(SampleWelcome()))), SampleWelcome());
    const Announce announce{12, 99, "D", "127.0.0.1", 5000};
    EXPECT_EQ(DecodeAnnounce(PayloadOf(Encode(announce))), announce);
    // 0x7fffffff is the highest number a member may have; 0x80000000 is refused in the range test
    // below.
    const Meet meet{0x7fffffff, 1};
    EXPECT_EQ(DecodeMeet(PayloadOf(Encode(meet))), meet);
    EXPECT_EQ(DecodeRefuse(PayloadOf(EncodeRefuse("The session is full (16 players)."))),
              "The session is full (16 players).");

    const Bytes record{1, 2, 3};
    // The frames between two members come back sealed; their tags aside, as they went,
    // and a list's tokens once unmasked with the pair's token.
    const Bytes data = EncodeData({3, 5, 42}, record, 77);
    // The decoded header carries the seal that EncodeData computed, while the expected header has
    // none, so the tag is cleared before the two are compared.
    auto header = DecodeDataHeader(PayloadOf(data));
    ASSERT_TRUE(header);
    header->Tag = 0;
    EXPECT_EQ(header, (StreamHeader{3, 5, 42}));
    // The record follows the data header unchanged: the seal covers its bytes but does not hide
    // them.
    EXPECT_EQ(Bytes(PayloadOf(data).begin() + DataHeaderSize, PayloadOf(data).end()), record);
    auto ack = DecodeAck(PayloadOf(Encode(Ack{5, 3, 41}, 77)));
    ASSERT_TRUE(ack);
    ack->Tag = 0;
    EXPECT_EQ(ack, (Ack{5, 3, 41}));
    auto members = DecodeMembers(PayloadOf(Encode(SampleMembers(), 77)));
    ASSERT_TRUE(members);
    // On the wire a member's token differs from the real one, so a receiver that forgets to unmask
    // the list would work with wrong tokens.
    EXPECT_NE(members->List[0].Token, SampleMembers().List[0].Token);
    // MaskTokens changes the list in place and, given the token the frame was encoded with, undoes
    // the masking done by Encode.
    MaskTokens(*members, 77);
    members->Header.Tag = 0;
    EXPECT_EQ(members, SampleMembers());
    EXPECT_EQ(DecodeLinks(PayloadOf(Encode(Links{3, 8, {1, 5, 7}, {}}))), (Links{3, 8, {1, 5, 7}, {}}));
    // A report without peers is valid, unlike a member list without members, which is refused.
    EXPECT_EQ(DecodeLinks(PayloadOf(Encode(Links{3, 9, {}, {}}))), (Links{3, 9, {}, {}}));
    // The seals here are made-up numbers and still decode: DecodeLinks checks the form of a
    // report, and LinksSealHolds has to be asked separately whether a seal is genuine. Member 2
    // has a seal without being among the peers, so the two lists are independent.
    const Links sealed{3, 8, {1, 5}, {{2, 0x0123456789ABCDEFULL}, {4, 7}}};
    EXPECT_EQ(DecodeLinks(PayloadOf(Encode(sealed))), sealed);
    // A keep-alive probe and its answer: kind, then the stamp, little-endian.
    const Bytes probe = Encode(KeepAlive{false, 0x01020304});
    // The length 6 is one type byte, one kind byte and four stamp bytes; the stamp 0x01020304 goes
    // out as 4, 3, 2, 1.
    EXPECT_EQ(probe, (Bytes{6, 0, 0, 0, 9, 0, 4, 3, 2, 1}));
    EXPECT_EQ(DecodeKeepAlive(PayloadOf(probe)), (KeepAlive{false, 0x01020304}));
    // The stamp may take the full 32-bit range, unlike member numbers, which stop below 2^31.
    EXPECT_EQ(DecodeKeepAlive(PayloadOf(Encode(KeepAlive{true, 0xFFFFFFFF}))), (KeepAlive{true, 0xFFFFFFFF}));
    // A probe between two members: prober (or answerer), receiver, stamp, seal, kind.
    const Bytes carried = Encode(Probe{3, 5, 0x01020304, 0, false}, 77);
    // The 21 bytes are two member numbers and a stamp of 4 bytes each, a seal of 8 and a kind of
    // 1. The length field then reads 22, as it counts the type byte too.
    ASSERT_EQ(carried.size(), FrameHeaderSize + 21);
    // The comparison stops after 17 bytes, 5 of header and 12 of numbers and stamp, because the
    // computed seal comes next. The kind byte after it is checked on its own.
    EXPECT_EQ(Bytes(carried.begin(), carried.begin() + 17),
              (Bytes{22, 0, 0, 0, 14, 3, 0, 0, 0, 5, 0, 0, 0, 4, 3, 2, 1}));
    EXPECT_EQ(carried.back(), 0);
    auto answer = DecodeProbe(PayloadOf(Encode(Probe{5, 3, 0xFFFFFFFF, 0, true}, 77)));
    ASSERT_TRUE(answer);
    // The probe was given a tag of 0, so a nonzero one shows that Encode computed the seal itself.
    EXPECT_NE(answer->Tag, 0u);
    answer->Tag = 0;
    EXPECT_EQ(answer, (Probe{5, 3, 0xFFFFFFFF, 0, true}));
}

// A seal holds only for the token it was made with and only over the bytes it was made
// over: any one byte changed, the type or the pair's numbers among them, breaks it.
TEST(TcpWireTest, ASealHoldsOnlyForItsTokenAndItsBytes) {
    // One frame of each kind that carries a seal between two members, all sealed with token 77.
    const Bytes frames[] = {EncodeData({3, 5, 42}, Bytes{1, 2, 3}, 77), Encode(Ack{5, 3, 41}, 77),
                            Encode(SampleMembers(), 77), Encode(Probe{3, 5, 42, 0, true}, 77)};
    for (const Bytes& frame : frames) {
        // The type lies outside the payload but is part of what is sealed, so TagHolds needs it
        // passed in.
        const auto type = static_cast<FrameType>(frame[LengthFieldSize]);
        const Bytes payload(PayloadOf(frame).begin(), PayloadOf(frame).end());
        // The seal is checked against the payload as it arrived. For a member list that means with
        // its tokens still masked, so the check comes before MaskTokens.
        EXPECT_TRUE(TagHolds(type, payload, 77));
        EXPECT_FALSE(TagHolds(type, payload, 78));
        EXPECT_FALSE(TagHolds(type, payload, 0));
        // A wrong type is chosen for each frame: a Data frame is tried as an Ack, the others as
        // Data.
        EXPECT_FALSE(TagHolds(type == FrameType::Data ? FrameType::Ack : FrameType::Data, payload, 77));
        // The lowest bit of one byte is flipped at a time, and the loop runs over the tag's own
        // bytes as well as those it covers.
        for (std::size_t i = 0; i < payload.size(); ++i) {
            Bytes changed = payload;
            changed[i] ^= 0x01;
            EXPECT_FALSE(TagHolds(type, changed, 77)) << "byte " << i << " of a frame of type " << int(type);
        }
        // This payload ends four bytes into the eight-byte tag. TagHolds has to answer false for
        // it instead of reading past the end.
        EXPECT_FALSE(TagHolds(type, Bytes(payload.begin(), payload.begin() + TagOffset + 4), 77));
    }
}

// A report's seal for one member holds only for that member, the pair's token and the
// report as sealed: any byte of the report changed, or its version, breaks it.
TEST(TcpWireTest, AReportsSealHoldsOnlyForItsMemberItsTokenAndItsReport) {
    Links report{3, 8, {1, 5}, {}};
    // Each member gets a seal made with its own token, 77 for member 2 and 99 for member 4. Adding
    // the second leaves the first valid, so a seal does not cover the list of seals.
    SealLinks(report, 2, 77);
    SealLinks(report, 4, 99);
    EXPECT_TRUE(LinksSealHolds(report, 2, 77));
    EXPECT_TRUE(LinksSealHolds(report, 4, 99));
    EXPECT_FALSE(LinksSealHolds(report, 4, 77));
    EXPECT_FALSE(LinksSealHolds(report, 6, 77)) << "no seal for 6";
    // Sealing a copy lets the result be compared with the report as a whole: a second entry for
    // member 2, or a different value, would make them unequal.
    Links resealed = report;
    SealLinks(resealed, 2, 77);
    EXPECT_EQ(resealed, report) << "sealing again for the same member replaces its seal";
    const Bytes frame = Encode(report);
    const Bytes payload(PayloadOf(frame).begin(), PayloadOf(frame).end());
    // Origin, version, a one-byte count and four bytes per peer: 4 + 4 + 1 + 4 * 2 = 17 here. It
    // serves to say in the failure message which part the changed byte was in.
    const std::size_t reportBytes = 4 + 4 + 1 + 4 * report.Peers.size();
    for (std::size_t i = 0; i < payload.size(); ++i) {
        Bytes changed = payload;
        changed[i] ^= 0x01;
        const auto decoded = DecodeLinks(changed);
        // Some changes are already stopped by the decoder. Turning origin 3 into 2, for example,
        // clashes with the seal for member 2, as a report may not be sealed for its origin.
        if (!decoded) continue;  // no longer a report at all
        // Both seals are asked because a byte changed among the seals may spoil one member's seal
        // and leave the other's intact.
        const bool holds = LinksSealHolds(*decoded, 2, 77) && LinksSealHolds(*decoded, 4, 99);
        EXPECT_FALSE(holds) << "byte " << i << (i < reportBytes ? " of the report" : " of the seals");
    }
}

// The frames of the streams: numbers, lists and headers that cannot be are refused.
TEST(TcpWireTest, StreamFramesOutOfRangeAreRefused) {
    using Decoder = bool (*)(std::span<const std::uint8_t>);
    // Encode writes impossible numbers as given, which lets most cases be built with it; the rest
    // are spelled out or altered byte by byte. The lambdas capture nothing, so they convert to
    // plain function pointers.
    const struct Case {
        const char* what;
        Bytes frame;
        Decoder decode;
    } cases[] = {
        {"a record numbered 0", EncodeData({3, 5, 0}, Bytes{1}),
         [](auto p) { return DecodeDataHeader(p).has_value(); }},
        {"a record to its sender", EncodeData({3, 3, 1}, Bytes{1}),
         [](auto p) { return DecodeDataHeader(p).has_value(); }},
        {"a record from 0", EncodeData({0, 3, 1}, Bytes{1}), [](auto p) { return DecodeDataHeader(p).has_value(); }},
        {"a record cut in its header", Bytes{7, 0, 0, 0, 10, 3, 0, 0},
         [](auto p) { return DecodeDataHeader(p).has_value(); }},
        {"an ack to its sender", Encode(Ack{5, 5, 1}), [](auto p) { return DecodeAck(p).has_value(); }},
        {"a keep-alive of a third kind", Bytes{6, 0, 0, 0, 9, 2, 4, 3, 2, 1},
         [](auto p) { return DecodeKeepAlive(p).has_value(); }},
        {"a keep-alive cut short", Bytes{5, 0, 0, 0, 9, 0, 4, 3, 2},
         [](auto p) { return DecodeKeepAlive(p).has_value(); }},
        {"a keep-alive with a byte more", Bytes{7, 0, 0, 0, 9, 1, 4, 3, 2, 1, 0},
         [](auto p) { return DecodeKeepAlive(p).has_value(); }},
        {"an ack from 2^31", Encode(Ack{0x80000000u, 5, 1}), [](auto p) { return DecodeAck(p).has_value(); }},
        {"a probe to its sender", Encode(Probe{5, 5, 1, 0, false}), [](auto p) { return DecodeProbe(p).has_value(); }},
        {"a probe from 0", Encode(Probe{0, 5, 1, 0, false}), [](auto p) { return DecodeProbe(p).has_value(); }},
        {"a probe of a third kind",
         [] {
             Bytes f = Encode(Probe{3, 5, 1, 0, false});
             // The kind is the last byte of a probe, and 2 is neither a probe (0) nor an answer
             // (1).
             f.back() = 2;
             return f;
         }(),
         [](auto p) { return DecodeProbe(p).has_value(); }},
        {"a probe cut short",
         [] {
             Bytes f = Encode(Probe{3, 5, 1, 0, false});
             f.pop_back();
             // The length drops from 22 to 21 with the removed byte, so the frame stays consistent
             // and just the probe itself is too short.
             f[0] -= 1;
             return f;
         }(),
         [](auto p) { return DecodeProbe(p).has_value(); }},
        {"a list without its host", Encode(Members{{1, 5, 1}, 2, 4, 9, SampleMembers().List}),
         [](auto p) { return DecodeMembers(p).has_value(); }},
        {"an empty list", Encode(Members{{1, 5, 1}, 2, 1, 9, {}}), [](auto p) { return DecodeMembers(p).has_value(); }},
        {"a list out of number order", Encode(Members{{1, 5, 1}, 2, 3, 9, {{5, "C", "", 1, 1}, {3, "B", "", 1, 1}}}),
         [](auto p) { return DecodeMembers(p).has_value(); }},
        {"a last number below a member", Encode(Members{{1, 5, 1}, 2, 3, 6, SampleMembers().List}),
         [](auto p) { return DecodeMembers(p).has_value(); }},
        {"a list of 17",
         Encode(Members{{1, 5, 1},
                        2,
                        1,
                        99,
                        [] {
                            // The numbers 1 to 17 are in order, include host 1 and stay below the
                            // last number 99, so the count is the one thing wrong: a session holds
                            // 16.
                            std::vector<WelcomeMember> l;
                            for (PlayerId id = 1; id <= 17; ++id) l.push_back({id, "P", "", 1, 1});
                            return l;
                        }()}),
         [](auto p) { return DecodeMembers(p).has_value(); }},
        {"a report naming its origin", Encode(Links{3, 1, {1, 3}, {}}),
         [](auto p) { return DecodeLinks(p).has_value(); }},
        {"a report out of order", Encode(Links{3, 1, {5, 1}, {}}), [](auto p) { return DecodeLinks(p).has_value(); }},
        {"a report sealed for its origin", Encode(Links{3, 1, {1}, {{3, 1}}}),
         [](auto p) { return DecodeLinks(p).has_value(); }},
        {"a report's seals out of order", Encode(Links{3, 1, {1}, {{5, 1}, {2, 1}}}),
         [](auto p) { return DecodeLinks(p).has_value(); }},
        {"a report sealed for member 0", Encode(Links{3, 1, {1}, {{0, 1}}}),
         [](auto p) { return DecodeLinks(p).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.decode(PayloadOf(c.frame)));
    }
    // Cut short or padded, each stream frame is refused too.
    for (const Bytes& frame :
         {Encode(Ack{5, 3, 1}), Encode(SampleMembers()), Encode(Links{3, 8, {1, 5}, {{2, 9}, {4, 10}}})}) {
        const auto payload = PayloadOf(frame);
        // The decoder is picked by the frame's own type byte; the default branch serves the Links
        // frame, the third in the list.
        const auto decodes = [&](std::span<const std::uint8_t> p) {
            switch (static_cast<FrameType>(frame[4])) {
            case FrameType::Ack: return DecodeAck(p).has_value();
            case FrameType::Members: return DecodeMembers(p).has_value();
            default: return DecodeLinks(p).has_value();
            }
        };
        // The whole payload must be accepted first, or the refusals below would prove nothing.
        EXPECT_TRUE(decodes(payload));
        for (std::size_t n = 0; n < payload.size(); ++n) EXPECT_FALSE(decodes(payload.first(n))) << n;
        Bytes padded(payload.begin(), payload.end());
        // A decoder must use up its payload exactly, so one zero byte at the end is enough for a
        // refusal.
        padded.push_back(0);
        EXPECT_FALSE(decodes(padded));
    }
}

// Every record cut short anywhere, or with a byte too many, is refused.
TEST(TcpWireTest, CutOrPaddedRecordsAreRefused) {
    using Decoder = bool (*)(std::span<const std::uint8_t>);
    const struct Case {
        const char* what;
        Bytes frame;
        Decoder decode;
    } cases[] = {
        {"hello", Encode(Hello{"id", 1, 2, "name"}), [](auto p) { return DecodeHello(p).has_value(); }},
        {"welcome", Encode(SampleWelcome()), [](auto p) { return DecodeWelcome(p).has_value(); }},
        {"announce", Encode(Announce{2, 3, "n", "a", 4}), [](auto p) { return DecodeAnnounce(p).has_value(); }},
        {"meet", Encode(Meet{2, 3}), [](auto p) { return DecodeMeet(p).has_value(); }},
        {"refuse", EncodeRefuse("no"), [](auto p) { return DecodeRefuse(p).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto payload = PayloadOf(c.frame);
        EXPECT_TRUE(c.decode(payload));
        // A text is preceded by its two-byte length, which is how a cut inside it is noticed. The
        // refusal "no" is 2, 0, 'n', 'o'; its first three bytes promise two characters and hold
        // one.
        for (std::size_t n = 0; n < payload.size(); ++n) EXPECT_FALSE(c.decode(payload.first(n))) << n;
        Bytes padded(payload.begin(), payload.end());
        padded.push_back(0);
        EXPECT_FALSE(c.decode(padded));
    }
}

TEST(TcpWireTest, NumbersAndMemberListsOutOfRangeAreRefused) {
    // Valid member numbers run from 1 to 0x7fffffff, so the values just outside both ends are
    // tried.
    EXPECT_FALSE(DecodeMeet(PayloadOf(Encode(Meet{0, 1}))));
    EXPECT_FALSE(DecodeMeet(PayloadOf(Encode(Meet{0x80000000u, 1}))));
    EXPECT_FALSE(DecodeAnnounce(PayloadOf(Encode(Announce{0, 1, "n", "a", 1}))));

    // Each function spoils the sample in place before it is encoded.
    const struct Case {
        const char* what;
        void (*spoil)(Welcome&);
    } cases[] = {
        {"no members", [](Welcome& w) { w.Members.clear(); }},
        {"already full", [](Welcome& w) { w.Members.resize(SessionMaxPlayers, w.Members[1]); }},
        {"a number twice", [](Welcome& w) { w.Members[2].Id = w.Members[1].Id; }},
        {"the newcomer's own number", [](Welcome& w) { w.Members[2].Id = w.You; }},
        {"a member numbered 0", [](Welcome& w) { w.Members[1].Id = 0; }},
        {"members out of join order", [](Welcome& w) { std::swap(w.Members[1], w.Members[2]); }},
        {"a newcomer numbered below a member", [](Welcome& w) { w.You = 4; }},
        {"a newcomer numbered 2^31", [](Welcome& w) { w.You = 0x80000000u; }},
        {"a last number of 2^31", [](Welcome& w) { w.LastNumber = 0x80000000u; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh sample, so one spoiling does not carry over into the
        // next.
        Welcome w = SampleWelcome();
        c.spoil(w);
        EXPECT_FALSE(DecodeWelcome(PayloadOf(Encode(w))));
    }
    Welcome fifteen = SampleWelcome();
    fifteen.Members.clear();
    // Fifteen is the most members a welcome can list, because the newcomer takes the sixteenth
    // place. They are numbered 1 to 15, and the newcomer gets 16 to stay above them all.
    for (PlayerId id = 1; id <= SessionMaxPlayers - 1; ++id) fifteen.Members.push_back({id, "P", "1.2.3.4", 1});
    fifteen.You = 16;
    EXPECT_EQ(DecodeWelcome(PayloadOf(Encode(fifteen))), fifteen);
}

TEST(TcpWireTest, TextsAreBoundedBothWays) {
    // Written: cut to what a reader takes, so we never send what nobody accepts.
    const std::string longReason(MaxTextSize + 10, 'r');
    const auto reason = DecodeRefuse(PayloadOf(EncodeRefuse(longReason)));
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, longReason.substr(0, MaxTextSize));
    // Read: a length field over the bound is refused though the bytes are all there.
    Bytes payload{static_cast<std::uint8_t>((MaxTextSize + 1) & 0xff),
                  static_cast<std::uint8_t>((MaxTextSize + 1) >> 8)};
    // The two length bytes are already in the vector, so it grows to 2 + MaxTextSize + 1. The text
    // is complete, and the bound alone can cause the refusal.
    payload.resize(payload.size() + MaxTextSize + 1, 'x');
    // The payload was built without a frame header, so it goes to the decoder directly and not
    // through PayloadOf.
    EXPECT_FALSE(DecodeRefuse(payload));
    // The literal is split before "c" because a hex escape takes in every hex digit after it, and
    // \x7fc would be read as one character. The newline, 0x01 and 0x7f each become one question
    // mark.
    EXPECT_EQ(Printable(std::string("a\nb\x01\x7f"
                                    "c")),
              "a?b??c");
}

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Every name a peer gives, and the reason of a refusal, is read already made safe, and a
// name no longer than the connection dialog lets a player type it.
TEST(TcpWireTest, NamesAndReasonsFromPeersComeInSafe) {
    // Control characters become one question mark each, and each stray byte becomes the three-byte
    // replacement character U+FFFD. Names are cut at 64 bytes without splitting a character: 30
    // three-byte characters are 90 bytes, of which 21 characters, or 63 bytes, remain.
    const struct {
        const char* what;
        std::string sent;
        std::string read;
    } cases[] = {
        {"a forged log line", "Ev\r\n2026/01/01 0:00:00 : スコア=99999", "Ev??2026/01/01 0:00:00 : スコア=99999"},
        {"escapes and a bell", "\x1b]0;pwned\x07\x1b[2J", "?]0;pwned??[2J"},
        {"bytes that are no UTF-8", "Ken\xFF\xC0", "Ken\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"the longest name", std::string(SessionMaxNameBytes, 'n'), std::string(SessionMaxNameBytes, 'n')},
        {"one byte longer", std::string(SessionMaxNameBytes + 1, 'n'), std::string(SessionMaxNameBytes, 'n')},
        // 64 bytes hold 21 three-byte characters and one byte over.
        {"cut between characters", Repeat("あ", 30), Repeat("あ", SessionMaxNameBytes / 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The application id keeps its newline, since it is matched against a known value and
        // altering it would change what is compared.
        const auto hello = DecodeHello(PayloadOf(Encode(Hello{"{id}\n", 1, 2, c.sent})));
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->PlayerName, c.read);
        EXPECT_EQ(hello->ApplicationId, "{id}\n") << "compared as sent, never shown raw";
        Welcome welcome = SampleWelcome();
        // The session name and a member's name get the same text, as both follow the rules for a
        // player's name, the length bound included.
        welcome.SessionName = c.sent;
        welcome.Members[1].Name = c.sent;
        const auto welcomed = DecodeWelcome(PayloadOf(Encode(welcome)));
        ASSERT_TRUE(welcomed);
        EXPECT_EQ(welcomed->SessionName, c.read);
        EXPECT_EQ(welcomed->Members[1].Name, c.read);
        const auto announce = DecodeAnnounce(PayloadOf(Encode(Announce{12, 99, c.sent, "127.0.0.1", 5000})));
        ASSERT_TRUE(announce);
        EXPECT_EQ(announce->Name, c.read);
    }
    EXPECT_EQ(DecodeRefuse(PayloadOf(EncodeRefuse("full\r\n\x1b[31m"))), "full???[31m");
}

TEST(TcpWireTest, FramesAreCutOutOfTheStreamHoweverItArrives) {
    Bytes stream;
    // An empty payload, a short one and one of the largest message size. They lack a data header,
    // which does not matter here: FrameReader cuts frames apart without looking into them.
    const Bytes records[] = {Bytes{}, Bytes{1, 2, 3}, Bytes(SessionMaxMessageSize, 0xab)};
    for (const auto& r : records) {
        const Bytes f = MakeFrame(FrameType::Data, r);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Steps of 1 split every header and payload. A step of 7 takes in the first frame, 5 bytes
    // long, with 2 bytes of the next header. The last step delivers all three frames at once.
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(step);
        FrameReader reader;
        std::vector<Bytes> got;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            reader.Append(std::span<const std::uint8_t>(stream).subspan(at, std::min(step, stream.size() - at)));
            // One Append can complete several frames or none, so Next is called until it reports
            // NeedMore.
            for (auto f = reader.Next(); f.status != FrameReader::Status::NeedMore; f = reader.Next()) {
                // The assertion also ends the test on a Broken status, which the loop condition
                // alone would not stop at.
                ASSERT_EQ(f.status, FrameReader::Status::Frame);
                EXPECT_EQ(f.type, FrameType::Data);
                // The payload is copied out before the reader is called again, so the later
                // comparison does not depend on how long the reader keeps its bytes.
                got.emplace_back(f.payload.begin(), f.payload.end());
            }
        }
        ASSERT_EQ(got.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], records[i]);
        EXPECT_EQ(reader.Buffered(), 0u);
    }
}

TEST(TcpWireTest, BrokenFramesAreCaughtAsSoonAsTheirHeaderIsIn) {
    const auto over = static_cast<std::uint32_t>(MaxFrameLength + 1);
    // The first three cases hold just the length field and are judged by it alone. The type cases
    // announce 9 bytes but stop after the type, so the fault must be reported without waiting for
    // the other 8.
    const struct Case {
        const char* what;
        Bytes bytes;
        const char* fault;
    } cases[] = {
        {"empty", Bytes{0, 0, 0, 0}, "an empty frame"},
        {"over the limit",
         Bytes{static_cast<std::uint8_t>(over), static_cast<std::uint8_t>(over >> 8),
               static_cast<std::uint8_t>(over >> 16), static_cast<std::uint8_t>(over >> 24)},
         "over the limit"},
        {"huge", Bytes{0xff, 0xff, 0xff, 0xff}, "4294967295 bytes"},
        {"type 0", Bytes{9, 0, 0, 0, 0}, "unknown type 0"},
        {"type past the last", Bytes{9, 0, 0, 0, LastFrameType + 1}, "unknown type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameReader reader;
        reader.Append(c.bytes);
        const auto r = reader.Next();
        EXPECT_EQ(r.status, FrameReader::Status::Broken);
        EXPECT_NE(r.fault.find(c.fault), std::string::npos) << r.fault;
    }
    // The largest allowed length is taken.
    FrameReader reader;
    // The type byte counts toward the length, so a payload of MaxFrameLength - 1 bytes gives a
    // length field of exactly MaxFrameLength.
    reader.Append(MakeFrame(FrameType::Data, Bytes(MaxFrameLength - 1, 0)));
    EXPECT_EQ(reader.Next().status, FrameReader::Status::Frame);
}

}  // namespace
}  // namespace kv::tcpwire
