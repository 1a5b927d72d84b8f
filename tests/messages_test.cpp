/*
 * Pins down the network record format from both ends: which bytes EncodeMessage writes, and what
 * DecodeMessage accepts, repairs or refuses with MessageError. The layout tests compare encoded
 * messages with bytes written by hand, because a round trip alone would miss a mistake made the
 * same way in both directions. The refusal tests mostly encode a good message, damage it by
 * cutting, padding or overwriting, and decode the result. BusyUnit and Samples supply the
 * messages, while Hex, Slice and Overwrite handle the raw bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "net/messages.h"

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "05 00 FF" → the three bytes: expected records are written out by hand, byte by byte.
Bytes Hex(const std::string& text) {
    // Extraction skips any run of blanks, so the double spaces in the tables merely group fields.
    // Reading ends at the first token that is not hexadecimal, and a token above FF would keep
    // just its low byte.
    Bytes out;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> std::hex >> value) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

// There is no range check: offset + size must not pass the end of bytes.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t size) {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + size);
}

// Replaces bytes in place and never grows the record, so the new bytes must fit between offset and
// the end.
void Overwrite(Bytes& bytes, std::size_t offset, const Bytes& with) {
    std::copy(with.begin(), with.end(), bytes.begin() + offset);
}

// A unit whose every replicated field holds its own value, with a course that has moved.
UnitRecord BusyUnit() {
    UnitRecord unit;
    // Many values repeat one byte, a different one per field, so a field written in another's
    // place is easy to spot. They say nothing about byte order; Angle, with four different bytes,
    // does.
    unit.X = 0x01010101;
    unit.Y = 0x02020202;
    unit.Z = 10;
    unit.Visible = true;
    unit.PhaseTimer = 0x05050505;
    unit.OwnerId = 0x06060606;
    unit.LifeState = -1;
    unit.GunFiring = true;
    Trajectory course;
    course.Speed = 0.25L;
    course.Direction = 1.0L;
    course.TurnRate = 0.05L;
    // The course is initialized from its start point before it is stepped. 415 and 2550 come back
    // in the layout test as 9F 01 and F6 09, because the start point stays put while the course
    // moves on.
    unit.Course = StepTrajectory(InitTrajectory(course, 415, 2550, 0, 0), 20);
    unit.Angle = 0x11223344;
    unit.Turning = true;
    unit.HitPoints = 0x0C0C0C0C;
    unit.SmokeTimer = 0x0D0D0D0D;
    // 0.5, 0.75 and 1.5 are exact in binary, so their encoded bytes can be written down without
    // rounding.
    unit.TopSpeed = 0.5f;
    unit.Throttle = 0.75f;
    unit.TurnFactor = 1.5f;
    unit.CentreX = 0x0E0E0E0E;
    unit.CentreY = 0x0F0F0F0F;
    unit.MoveTicks = 0x10101010;
    unit.ControlFlags = 0x0191;
    return unit;
}

// Checks the 236-byte record of a newly joined unit. The owner id 0x12345678 must appear as 78 56
// 34 12, lowest byte first, and the score -5 as FB FF FF FF, its two's complement.
TEST(MessagesTest, JoinAnnounceBytesLieAtTheirOffsets) {
    const Bytes bytes = EncodeMessage(JoinUnitAnnounce(0x12345678, 2, -5));
    ASSERT_EQ(bytes.size(), 236u);
    struct Expected {
        const char* field;
        std::size_t offset;
        const char* hex;
    };
    // One row may cover several neighbouring fields. The rows leave gaps inside the course; the
    // next test checks some of those values as numbers, because they come from trigonometry and
    // are compared with a tolerance.
    const Expected kFields[] = {
        {"kind", 0, "03 00 00 00"},
        {"X, Y, Z", 4, "00 00 00 00  00 00 00 00  00 00 00 00"},
        {"Visible", 16, "01 00 00 00"},
        {"PhaseTimer, reserved", 20, "00 00 00 00  00 00 00 00"},
        {"OwnerId", 28, "78 56 34 12"},
        {"LifeState, GunFiring", 32, "00 00 00 00  00 00 00 00"},
        {"UnitChoice", 40, "02 00 00 00"},
        {"Course.Travelled, started", 44, "00 00 00 00"},
        {"Course.Remaining, CurX, CurY, Spread", 84, "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"},
        // 0.3f × 0.01f in full: significand 99999A × A3D70A, not rounded back to a single.
        {"Course.Speed", 160, "00 00 08 AC 1C A6 9B C4 F6 3F"},
        {"Course.Mode, padding", 170, "00 00"},
        {"Angle", 184, "0E 01 00 00"},
        {"Turning", 188, "00 00 00 00"},
        {"HitPoints", 192, "C8 00 00 00"},
        {"SmokeTimer", 196, "00 00 00 00"},
        {"TopSpeed", 200, "9A 99 99 3E"},
        {"Throttle", 204, "0A D7 23 3C"},
        {"TurnFactor", 208, "00 00 40 40"},
        {"CentreX, CentreY, reserved, MoveTicks, ControlFlags", 212,
         "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"},
        {"OwnerScore", 232, "FB FF FF FF"},
    };
    for (const Expected& e : kFields) {
        // The length of the hex text decides how many bytes are compared, so a row needs no size
        // of its own.
        const Bytes want = Hex(e.hex);
        EXPECT_EQ(Slice(bytes, e.offset, want.size()), want) << e.field;
    }
}

// Cosine 0 and sine -1 belong to 270 degrees, the Angle that the test above reads as 0E 01. The
// turn rate is 3 degrees per step expressed in radians, about 0.05236.
TEST(MessagesTest, JoinCourseHeadsUpTheScreenAtThrottledSpeed) {
    const Trajectory course = JoinUnitAnnounce(1, 0, 0).Unit.Course;
    EXPECT_NEAR(static_cast<double>(course.DirCos), 0.0, 1e-15);
    EXPECT_NEAR(static_cast<double>(course.DirSin), -1.0, 1e-15);
    EXPECT_NEAR(static_cast<double>(course.TurnRate), 3.0 * 3.14159265358979 / 180.0, 1e-12);
    EXPECT_EQ(course.Mode, tmAngle);
}

// The two unit records carry the same fields, 4 bytes apart after the gun flag.
TEST(MessagesTest, UnitFieldsShiftByFourBetweenAnnounceAndState) {
    // The announce has UnitChoice at offset 40, which the state lacks, so the course starts at 44
    // in one and at 40 in the other. Both still end at 236 bytes: the announce adds a choice and a
    // score, the state two aim offsets.
    const Bytes announce = EncodeMessage(UnitAnnounceMessage{BusyUnit(), 0x2A2A2A2A, 0x2B2B2B2B});
    const Bytes state = EncodeMessage(UnitStateMessage{BusyUnit(), 0x3A3A3A3A, 0x3B3B3B3B});
    struct Expected {
        const char* field;
        // Zero is free to mean absent, since offset 0 holds the kind in both records.
        std::size_t announceOffset;  // 0 where the field is not in that record
        std::size_t stateOffset;
        const char* hex;
    };
    const Expected kFields[] = {
        {"X", 4, 4, "01 01 01 01"},
        {"Z", 12, 12, "0A 00 00 00"},
        {"Visible", 16, 16, "01 00 00 00"},
        {"PhaseTimer", 20, 20, "05 05 05 05"},
        {"OwnerId", 28, 28, "06 06 06 06"},
        {"LifeState", 32, 32, "FF FF FF FF"},
        {"GunFiring", 36, 36, "01 00 00 00"},
        {"UnitChoice", 40, 0, "2A 2A 2A 2A"},
        {"Course.StartX, StartY", 44 + 32, 40 + 32, "9F 01 00 00  F6 09 00 00"},
        {"Angle", 184, 180, "44 33 22 11"},
        {"Turning", 188, 184, "01 00 00 00"},
        {"HitPoints", 192, 188, "0C 0C 0C 0C"},
        {"SmokeTimer", 196, 192, "0D 0D 0D 0D"},
        {"TopSpeed", 200, 196, "00 00 00 3F"},
        {"Throttle", 204, 200, "00 00 40 3F"},
        {"TurnFactor", 208, 204, "00 00 C0 3F"},
        {"CentreX", 212, 208, "0E 0E 0E 0E"},
        {"CentreY, reserved", 216, 212, "0F 0F 0F 0F  00 00 00 00"},
        {"MoveTicks", 224, 220, "10 10 10 10"},
        {"ControlFlags", 228, 224, "91 01 00 00"},
        {"OwnerScore", 232, 0, "2B 2B 2B 2B"},
        {"AimOffsetX", 0, 228, "3A 3A 3A 3A"},
        {"AimOffsetY", 0, 232, "3B 3B 3B 3B"},
    };
    for (const Expected& e : kFields) {
        const Bytes want = Hex(e.hex);
        // Shared fields are checked in both records from the same expected bytes, so the two
        // layouts cannot drift apart in content.
        if (e.announceOffset != 0) {
            EXPECT_EQ(Slice(announce, e.announceOffset, want.size()), want) << e.field << " in the announce";
        }
        if (e.stateOffset != 0) {
            EXPECT_EQ(Slice(state, e.stateOffset, want.size()), want) << e.field << " in the state";
        }
    }
}

// Compares complete records, so padding and length count too. Flags take four bytes with the value
// in the first. Text is preceded by its byte length and followed by four zero bytes, with no
// rounding up: "ab" makes 4 + 4 + 2 + 4 = 14 bytes.
TEST(MessagesTest, SmallRecordsAreWrittenWholeByHand) {
    struct Expected {
        NetMessage message;
        const char* hex;
    };
    const Expected kRecords[] = {
        {HitPointsMessage{-2, true, 7}, "05 00 00 00  FE FF FF FF  01 00 00 00  07 00 00 00"},
        {ItemMessage{3, 8999, 0, 0x01020304, true},
         "06 00 00 00  03 00 00 00  27 23 00 00  00 00 00 00  04 03 02 01  01 00 00 00"},
        {AmmoMessage{30, 1, 500, false, 9},
         "07 00 00 00  1E 00 00 00  01 00 00 00  F4 01 00 00  00 00 00 00  09 00 00 00"},
        {ScoreChangeMessage{-1, 0x7FFFFFFF}, "08 00 00 00  FF FF FF FF  FF FF FF 7F"},
        {OccupationMessage{120, -3}, "0B 00 00 00  78 00 00 00  FD FF FF FF"},
        {ChatMessage{"ab"}, "00 00 00 00  02 00 00 00  61 62  00  00 00 00"},
        {NoticeMessage{""}, "09 00 00 00  00 00 00 00  00  00 00 00"},
    };
    for (const Expected& e : kRecords) {
        EXPECT_EQ(EncodeMessage(e.message), Hex(e.hex)) << e.hex;
    }
}

// Every kind, with its size on the wire.
struct Sample {
    NetMessage message;
    NetMessageKind kind;
    std::size_t size;
};

// Text sizes are 12 bytes of overhead plus the CP932 length, in which the wide characters count
// two. The chat line has 11 single-byte and 6 double-byte characters, giving 11 + 12 = 23. Extreme
// and negative numbers are included so that sign and width are tested as well.
std::vector<Sample> Samples() {
    return {
        {ChatMessage{"Spitfire mkⅠ（連合軍）"}, nmChat, 12 + 23},
        {NoticeMessage{"サーバーです。"}, nmNotice, 12 + 14},
        {JoinUnitAnnounce(77, 3, 12), nmUnitAnnounce, 236},
        {UnitAnnounceMessage{BusyUnit(), 1, -40}, nmUnitAnnounce, 236},
        {UnitStateMessage{BusyUnit(), -700, 1999}, nmUnitState, 236},
        {HitPointsMessage{0, false, -123}, nmHitPoints, 16},
        {ItemMessage{0, 1, 2, 3, false}, nmItem, 24},
        {AmmoMessage{1, 2, 3, true, 4}, nmAmmo, 24},
        {ScoreChangeMessage{1, 5}, nmScoreChange, 12},
        {OccupationMessage{std::numeric_limits<std::int32_t>::min(), 0}, nmOccupation, 12},
        {StateDigestMessage{2500, 7, -8, 3, std::numeric_limits<std::int32_t>::min(), 0x12345678, 1, -1}, nmStateDigest,
         36},
    };
}

TEST(MessagesTest, EveryKindRoundTrips) {
    for (const Sample& s : Samples()) {
        const Bytes bytes = EncodeMessage(s.message);
        EXPECT_EQ(KindOf(s.message), s.kind);
        EXPECT_EQ(bytes.size(), s.size) << s.kind;
        // Checks the low byte of the kind, which is enough to tell these kinds apart.
        EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(s.kind));
        // Exact equality, floating-point course included: the ten-byte fields have to carry the
        // extended values without loss.
        EXPECT_TRUE(DecodeMessage(bytes) == s.message) << s.kind;
    }
}

// Six characters give a length of 0C, two bytes each. In UTF-8, which the program uses in memory,
// they would take 18.
TEST(MessagesTest, JapaneseTextTravelsAsCp932) {
    const Bytes bytes = EncodeMessage(ChatMessage{"隼（日本軍）"});
    EXPECT_EQ(bytes, Hex("00 00 00 00  0C 00 00 00  94 B9 81 69 93 FA 96 7B 8C 52 81 6A  00  00 00 00"));
    EXPECT_TRUE(DecodeMessage(bytes) == NetMessage(ChatMessage{"隼（日本軍）"}));
}

TEST(MessagesTest, ReceivedTextFollowsItsLengthAndTerminator) {
    struct Case {
        const char* hex;
        const char* text;
    };
    // With no text, the 41 placed right after the length must not leak into the result. In the
    // last row one byte is claimed, so the 62 after it is ignored although it is not a zero.
    const Case kCases[] = {
        {"00 00 00 00  00 00 00 00  41 00 00 00", ""},                // length 0: no text
        {"09 00 00 00  FF FF FF FF  41 00 00 00", ""},                // negative: no text
        {"00 00 00 00  04 00 00 00  61 00 62 63  00 00 00 00", "a"},  // stops at a zero
        {"00 00 00 00  01 00 00 00  61 62 00 00  FF FF", "a"},        // trailing bytes ignored
    };
    for (const Case& c : kCases) {
        const NetMessage message = DecodeMessage(Hex(c.hex));
        const std::string text = std::holds_alternative<ChatMessage>(message) ? std::get<ChatMessage>(message).Text
                                                                              : std::get<NoticeMessage>(message).Text;
        EXPECT_EQ(text, c.text) << c.hex;
    }
}

// A text record as a peer may send it: any bytes, of any length the record holds.
Bytes TextRecord(NetMessageKind kind, const std::string& cp932) {
    // Starting from zeros provides the upper kind bytes and the four closing bytes without further
    // writes.
    Bytes out(TextRecordOverhead + cp932.size(), 0);
    out[0] = static_cast<std::uint8_t>(kind);
    // Writes the length lowest byte first, counted in CP932 bytes and not in characters: 65400 is
    // 0xFF78 and becomes 78 FF 00 00.
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(cp932.size() >> (8 * i));
    std::copy(cp932.begin(), cp932.end(), out.begin() + 8);
    return out;
}

std::string TextOf(const NetMessage& message) {
    if (const auto* chat = std::get_if<ChatMessage>(&message)) return chat->Text;
    // std::get throws if the message is neither a chat nor a notice, so a wrong kind fails the
    // test instead of giving an empty text.
    return std::get<NoticeMessage>(message).Text;
}

TEST(MessagesTest, ReceivedTextIsMadeSafeAndCutToTheLongestTheGameMakes) {
    std::string hawks, hawksCp932;
    // Forty two-byte characters are sent and ChatLineLimit whole ones are expected back, so the
    // limit counts characters and the cut must not split a pair. The row relies on ChatLineLimit
    // being at most 40.
    for (int i = 0; i < 40; ++i) hawksCp932 += "\x94\xB9";
    for (std::size_t i = 0; i < ChatLineLimit; ++i) hawks += "隼";
    // Each control byte turns into one question mark, so CR, LF and ESC give three, while the
    // printable rest of an escape sequence stays. Bytes without a character become U+FFFD; after
    // the lone lead byte 81 the space survives. The literal is split after \xA0 because a hex
    // escape would otherwise swallow the B that follows.
    const struct {
        const char* what;
        NetMessageKind kind;
        std::string sent;  // CP932
        std::string read;
    } cases[] = {
        {"a typed line stays", nmChat, "HELLO 123", "HELLO 123"},
        {"a line as long as the record holds", nmChat, std::string(65400, 'A'), std::string(ChatLineLimit, 'A')},
        {"the longest typed line", nmChat, std::string(ChatLineLimit, 'A'), std::string(ChatLineLimit, 'A')},
        {"double-byte characters count as one each", nmChat, hawksCp932, hawks},
        {"CR LF, an OSC title and a bell", nmChat, "HI\r\n\x1b]0;x\x07", "HI???]0;x?"},
        {"bytes CP932 has no character for", nmChat,
         "A\xA0"
         "B\x81\x20",
         "A\uFFFDB\uFFFD "},
        {"a long notice", nmNotice, std::string(1000, 'n'), std::string(NoticeLimit, 'n')},
        {"a notice's escapes", nmNotice, "\x1b[2J\x1b[31m", "?[2J?[31m"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextOf(DecodeMessage(TextRecord(c.kind, c.sent))), c.read) << c.what;
}

// A fixed-size record padded out is refused as a cut one is; a text record's size is its
// text's, and the zero bytes a sender may pad it with end the text.
TEST(MessagesTest, RefusesRecordsShorterThanTheirKindAndFixedOnesLonger) {
    for (const Sample& s : Samples()) {
        const Bytes bytes = EncodeMessage(s.message);
        // Tries every shorter length, from an empty record to one byte missing. For text this
        // means that even the closing zeros must be complete.
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            EXPECT_THROW(DecodeMessage(Slice(bytes, 0, size)), MessageError) << s.kind << " cut to " << size;
        }
        Bytes padded = bytes;
        // Four zeros keep the record a multiple of four where it was one, so the refusal has to
        // come from comparing the size with the kind's own.
        padded.insert(padded.end(), 4, 0);
        const bool text = std::holds_alternative<ChatMessage>(s.message) ||
                          std::holds_alternative<NoticeMessage>(s.message);
        if (text) {
            EXPECT_TRUE(DecodeMessage(padded) == s.message) << s.kind;
        } else {
            EXPECT_THROW(DecodeMessage(padded), MessageError) << s.kind << " padded";
        }
    }
}

// A length must be checked against the bytes that really arrived. Three text bytes need a record
// of 15, but 12 came. The largest length would overflow a signed 32-bit sum as soon as the
// overhead is added, and so could slip past a careless comparison.
TEST(MessagesTest, RefusesTextLengthsBeyondTheRecord) {
    const char* kRecords[] = {
        "00 00 00 00  03 00 00 00  61 62 00 00",               // 3 text bytes claimed, 12 sent
        "09 00 00 00  FF FF FF 7F  61 62 63 64  00 00 00 00",  // the largest length
    };
    for (const char* hex : kRecords) EXPECT_THROW(DecodeMessage(Hex(hex)), MessageError) << hex;
}

TEST(MessagesTest, RefusesUnknownKinds) {
    // Besides small unused numbers, the list has values with the top bit set. 0x80000000 has a low
    // byte of 0, the chat kind, so a decoder looking at one byte would wrongly accept it.
    const std::uint32_t kKinds[] = {1, 2, 4, 12, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (std::uint32_t kind : kKinds) {
        // As long as a unit record, so the refusal is due to the kind and not to missing bytes.
        Bytes bytes(236, 0);
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(kind >> (8 * i));
        EXPECT_THROW(DecodeMessage(bytes), MessageError) << kind;
    }
}

TEST(MessagesTest, AnyNonZeroFlagByteIsTrue) {
    // The flag is sent as 80, where the encoder writes 01, so a comparison with 1 would read it as
    // false.
    Bytes bytes = Hex("05 00 00 00  01 00 00 00  80 00 00 00  02 00 00 00");
    EXPECT_TRUE(std::get<HitPointsMessage>(DecodeMessage(bytes)).PickUp);
}

TEST(MessagesTest, IgnoresReservedBytes) {
    const UnitAnnounceMessage join = JoinUnitAnnounce(1, 0, 0);
    Bytes bytes = EncodeMessage(join);
    // These are the bytes after the one-byte flags, two unused four-byte fields, and the upper
    // half of the ControlFlags slot. GunFiring and Turning are false in this message, so reading
    // their slots as four bytes would turn them true.
    const std::size_t kReserved[] = {17,  18,  19,  24,  25,  26,  27,  37,  38, 39,
                                     189, 190, 191, 220, 221, 222, 223, 230, 231};
    for (std::size_t offset : kReserved) bytes[offset] = 0xFF;
    EXPECT_TRUE(DecodeMessage(bytes) == NetMessage(join));
}

TEST(MessagesTest, RefusesUnitRecordsWithWildFloats) {
    const char* kNaN32 = "00 00 C0 7F";
    const char* kInf32 = "00 00 80 7F";
    const char* kNegInf32 = "00 00 80 FF";
    const char* kInf80 = "00 00 00 00 00 00 00 80 FF 7F";
    const char* kNaN80 = "00 00 00 00 00 00 00 C0 FF 7F";
    // The exponent field 43FF less the bias 3FFF is 1024, just beyond the range of a double, so
    // narrowing the value would make it infinite.
    const char* kHuge80 = "00 00 00 00 00 00 00 80 FF 43";  // 2^1024, finite but absurd
    struct Case {
        const char* field;
        std::size_t announceOffset;
        const char* hex;
    };
    // Not-a-number and infinity are not the whole list: -1 for TopSpeed, 2 for Throttle and 1000
    // for TurnFactor are finite and still refused. Course offsets are written as 44, where the
    // course starts in the announce, plus the place inside it.
    const Case kCases[] = {
        {"TopSpeed", 200, kNaN32},
        {"TopSpeed", 200, kInf32},
        {"TopSpeed", 200, "00 00 80 BF"},  // -1
        {"Throttle", 204, kNegInf32},
        {"Throttle", 204, "00 00 00 40"},  // 2
        {"TurnFactor", 208, kNaN32},
        {"TurnFactor", 208, "00 00 7A 44"},  // 1000
        {"Course.DirCos", 44 + 4, kInf80},
        {"Course.DirSin", 44 + 14, kNaN80},
        {"Course.Heading", 44 + 56, kInf80},
        {"Course.Direction", 44 + 66, kNaN80},
        {"Course.HeadingDeg", 44 + 76, kHuge80},
        {"Course.DirectionDeg", 44 + 86, kInf80},
        {"Course.DeltaX", 44 + 96, kNaN80},
        {"Course.DeltaY", 44 + 106, kHuge80},
        {"Course.Speed", 44 + 116, kInf80},
        {"Course.TurnRate", 44 + 128, kNaN80},
    };
    const Bytes announce = EncodeMessage(JoinUnitAnnounce(1, 0, 0));
    const Bytes state = EncodeMessage(UnitStateMessage{BusyUnit(), 0, 0});
    // Both records must decode before they are damaged; otherwise the refusals below could have
    // another cause.
    ASSERT_NO_THROW(DecodeMessage(announce));
    ASSERT_NO_THROW(DecodeMessage(state));
    for (const Case& c : kCases) {
        // A fresh copy for each case keeps one bad field per record, so a failure points at the
        // field named.
        Bytes badAnnounce = announce;
        Overwrite(badAnnounce, c.announceOffset, Hex(c.hex));
        EXPECT_THROW(DecodeMessage(badAnnounce), MessageError) << c.field << " in the announce";
        Bytes badState = state;
        // The tested fields all come after the gun flag, where the state's offsets are 4 lower:
        // TopSpeed moves from 200 to 196.
        Overwrite(badState, c.announceOffset - 4, Hex(c.hex));
        EXPECT_THROW(DecodeMessage(badState), MessageError) << c.field << " in the state";
    }
}

}  // namespace
}  // namespace kv
