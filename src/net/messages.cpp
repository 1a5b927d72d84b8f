#include "net/messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "platform/utf8.h"
#include "world/trajectory_wire.h"

namespace kv {
namespace {

// What we refuse from a peer, and why (every refusal is a MessageError):
// - a kind we do not know: above 12 read unsigned (so negative kinds too), or one of
//   the retired kinds 1, 2 and 4, which carry nothing;
// - a record shorter than its kind's size, so no field is ever read past the bytes
//   that came; a text record counts its text in that size;
// - a float field of a unit record, or an extended field of its course, that is NaN,
//   infinite or beyond any value a unit of ours can hold: such values would poison
//   the movement arithmetic on every machine that applies them.
// - a record of a fixed-size kind that is longer than its kind: no machine of ours
//   sends one, and what would the bytes beyond be but a peer's padding for something?
// Integer fields are taken as they come: the appliers cope with any value (an unknown
// unit choice, say, gives the default type). A text record's size is its text's.

// The range a received float must lie in; NaN and infinities are never in one.
struct Range {
    long double lo;
    long double hi;
};
constexpr Range AnyFinite{-std::numeric_limits<long double>::max(), std::numeric_limits<long double>::max()};

// The fastest unit moves 0.38 pixels per move-count unit and turns with factor 3 at
// most; a hundred is beyond any unit yet keeps every product far inside int32.
constexpr long double MaxTopSpeed = 100.0L;
constexpr long double MaxTurnFactor = 100.0L;

// One field of a record: its name, its offset, its type (by the member it fills) and,
// for floats, the range a received value must lie in. A std::monostate member marks a
// reserved word. Booleans and the 16-bit flags sit in 4-byte slots, padded with zeros.
template <class R>
struct Field {
    const char* name;
    std::size_t offset;
    std::variant<std::monostate, std::int32_t R::*, bool R::*, std::uint16_t R::*, float R::*, Trajectory R::*> member;
    Range range = AnyFinite;
};

template <class R>
constexpr std::size_t SlotSize(const Field<R>& field) {
    return std::holds_alternative<Trajectory R::*>(field.member) ? TrajectoryWireSize : 4;
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The layouts. Offset 0 is the kind in every record and is not listed.
template <class R>
struct Layout;

template <>
struct Layout<HitPointsMessage> {
    using M = HitPointsMessage;
    static constexpr NetMessageKind kind = nmHitPoints;
    static constexpr std::size_t size = 16;
    static constexpr std::array fields{
        Field<M>{"HitPoints", 4, &M::HitPoints},
        Field<M>{"PickUp", 8, &M::PickUp},
        Field<M>{"OwnerId", 12, &M::OwnerId},
    };
};

template <>
struct Layout<ItemMessage> {
    using M = ItemMessage;
    static constexpr NetMessageKind kind = nmItem;
    static constexpr std::size_t size = 24;
    static constexpr std::array fields{
        Field<M>{"ItemKind", 4, &M::ItemKind},
        Field<M>{"X", 8, &M::X},
        Field<M>{"Y", 12, &M::Y},
        Field<M>{"ItemNo", 16, &M::ItemNo},
        Field<M>{"Present", 20, &M::Present},
    };
};

template <>
struct Layout<AmmoMessage> {
    using M = AmmoMessage;
    static constexpr NetMessageKind kind = nmAmmo;
    static constexpr std::size_t size = 24;
    static constexpr std::array fields{
        Field<M>{"Shells", 4, &M::Shells},  Field<M>{"Bombs", 8, &M::Bombs},      Field<M>{"Rounds", 12, &M::Rounds},
        Field<M>{"PickUp", 16, &M::PickUp}, Field<M>{"OwnerId", 20, &M::OwnerId},
    };
};

template <>
struct Layout<ScoreChangeMessage> {
    using M = ScoreChangeMessage;
    static constexpr NetMessageKind kind = nmScoreChange;
    static constexpr std::size_t size = 12;
    static constexpr std::array fields{
        Field<M>{"Change", 4, &M::Change},
        Field<M>{"OwnerId", 8, &M::OwnerId},
    };
};

template <>
struct Layout<OccupationMessage> {
    using M = OccupationMessage;
    static constexpr NetMessageKind kind = nmOccupation;
    static constexpr std::size_t size = 12;
    static constexpr std::array fields{
        Field<M>{"JapanOccupation", 4, &M::JapanOccupation},
        Field<M>{"AlliedOccupation", 8, &M::AlliedOccupation},
    };
};

template <>
struct Layout<StateDigestMessage> {
    using M = StateDigestMessage;
    static constexpr NetMessageKind kind = nmStateDigest;
    static constexpr std::size_t size = 36;
    static constexpr std::array fields{
        Field<M>{"HostFrame", 4, &M::HostFrame},
        Field<M>{"JapanOccupation", 8, &M::JapanOccupation},
        Field<M>{"AlliedOccupation", 12, &M::AlliedOccupation},
        Field<M>{"Units", 16, &M::Units},
        Field<M>{"HitPointsDigest", 20, &M::HitPointsDigest},
        Field<M>{"ScoresDigest", 24, &M::ScoresDigest},
        Field<M>{"Items", 28, &M::Items},
        Field<M>{"ItemsDigest", 32, &M::ItemsDigest},
    };
};

// The unit fields, with their offsets in the announce and in the state record: the
// announce has the unit choice at 40, so everything after the gun flag lies 4 bytes
// further on in it than in the state record.
struct UnitField {
    Field<UnitRecord> announce;
    std::size_t stateOffset;
};

// A table laid out by hand.
// clang-format off
constexpr std::array UnitFields{
    // name, offset in the announce, member, range of a received float; offset in the state
    UnitField{Field<UnitRecord>{"X",           4,   &UnitRecord::X},                                 4},
    UnitField{Field<UnitRecord>{"Y",           8,   &UnitRecord::Y},                                 8},
    UnitField{Field<UnitRecord>{"Z",           12,  &UnitRecord::Z},                                 12},
    UnitField{Field<UnitRecord>{"Visible",     16,  &UnitRecord::Visible},                           16},
    UnitField{Field<UnitRecord>{"PhaseTimer",  20,  &UnitRecord::PhaseTimer},                        20},
    UnitField{Field<UnitRecord>{"reserved",    24,  std::monostate{}},                               24},
    UnitField{Field<UnitRecord>{"OwnerId",     28,  &UnitRecord::OwnerId},                           28},
    UnitField{Field<UnitRecord>{"LifeState",   32,  &UnitRecord::LifeState},                         32},
    UnitField{Field<UnitRecord>{"GunFiring",   36,  &UnitRecord::GunFiring},                         36},
    UnitField{Field<UnitRecord>{"Course",      44,  &UnitRecord::Course},                            40},
    UnitField{Field<UnitRecord>{"Angle",       184, &UnitRecord::Angle},                             180},
    UnitField{Field<UnitRecord>{"Turning",     188, &UnitRecord::Turning},                           184},
    UnitField{Field<UnitRecord>{"HitPoints",   192, &UnitRecord::HitPoints},                         188},
    UnitField{Field<UnitRecord>{"SmokeTimer",  196, &UnitRecord::SmokeTimer},                        192},
    UnitField{Field<UnitRecord>{"TopSpeed",    200, &UnitRecord::TopSpeed,   {0.0L, MaxTopSpeed}},   196},
    UnitField{Field<UnitRecord>{"Throttle",    204, &UnitRecord::Throttle,   {0.0L, 1.0L}},          200},
    UnitField{Field<UnitRecord>{"TurnFactor",  208, &UnitRecord::TurnFactor, {0.0L, MaxTurnFactor}}, 204},
    UnitField{Field<UnitRecord>{"CentreX",     212, &UnitRecord::CentreX},                           208},
    UnitField{Field<UnitRecord>{"CentreY",     216, &UnitRecord::CentreY},                           212},
    UnitField{Field<UnitRecord>{"reserved",    220, std::monostate{}},                               216},
    UnitField{Field<UnitRecord>{"MoveTicks",   224, &UnitRecord::MoveTicks},                         220},
    UnitField{Field<UnitRecord>{"ControlFlags", 228, &UnitRecord::ControlFlags},                     224},
};
// clang-format on

template <>
struct Layout<UnitAnnounceMessage> {
    using M = UnitAnnounceMessage;
    static constexpr NetMessageKind kind = nmUnitAnnounce;
    static constexpr std::size_t size = UnitRecordSize;
    static constexpr std::array fields{
        Field<M>{"UnitChoice", 40, &M::UnitChoice},
        Field<M>{"OwnerScore", 232, &M::OwnerScore},
    };
    static constexpr auto unitFields = [] {
        std::array<Field<UnitRecord>, UnitFields.size()> out{};
        std::ranges::transform(UnitFields, out.begin(), [](const UnitField& f) { return f.announce; });
        return out;
    }();
};

template <>
struct Layout<UnitStateMessage> {
    using M = UnitStateMessage;
    static constexpr NetMessageKind kind = nmUnitState;
    static constexpr std::size_t size = UnitRecordSize;
    static constexpr std::array fields{
        Field<M>{"AimOffsetX", 228, &M::AimOffsetX},
        Field<M>{"AimOffsetY", 232, &M::AimOffsetY},
    };
    static constexpr auto unitFields = [] {
        std::array<Field<UnitRecord>, UnitFields.size()> out{};
        std::ranges::transform(UnitFields, out.begin(), [](const UnitField& f) {
            Field<UnitRecord> moved = f.announce;
            moved.offset = f.stateOffset;
            return moved;
        });
        return out;
    }();
};

// The course fields a unit record brings; the same reasoning as the unit's own floats.
struct CourseBound {
    const char* name;
    long double Trajectory::*member;
    Range range;
};

constexpr long double MaxRadians = 1.0e6L;
constexpr long double MaxDegrees = 6.0e7L;       // MaxRadians in degrees, and a little more
constexpr long double MaxDelta = 4294967296.0L;  // the widest gap between two int32s

constexpr std::array CourseBounds{
    CourseBound{"Course.DirCos", &Trajectory::DirCos, {-1.0L, 1.0L}},
    CourseBound{"Course.DirSin", &Trajectory::DirSin, {-1.0L, 1.0L}},
    CourseBound{"Course.Heading", &Trajectory::Heading, {-MaxRadians, MaxRadians}},
    CourseBound{"Course.Direction", &Trajectory::Direction, {-MaxRadians, MaxRadians}},
    CourseBound{"Course.HeadingDeg", &Trajectory::HeadingDeg, {-MaxDegrees, MaxDegrees}},
    CourseBound{"Course.DirectionDeg", &Trajectory::DirectionDeg, {-MaxDegrees, MaxDegrees}},
    CourseBound{"Course.DeltaX", &Trajectory::DeltaX, {-MaxDelta, MaxDelta}},
    CourseBound{"Course.DeltaY", &Trajectory::DeltaY, {-MaxDelta, MaxDelta}},
    CourseBound{"Course.Speed", &Trajectory::Speed, {0.0L, MaxTopSpeed}},
    CourseBound{"Course.TurnRate",
                &Trajectory::TurnRate,
                {0.0L, MaxTurnFactor* std::numbers::pi_v<long double> / 180.0L}},
};

// Every byte of a record belongs to exactly one field, so a mistyped offset fails the
// build instead of a game.
template <std::size_t Size, class... Tables>
consteval bool CoversRecordOnce(const Tables&... tables) {
    std::array<int, Size> users{};
    bool inside = true;
    auto claim = [&](std::size_t offset, std::size_t size) {
        if (offset + size > Size) {
            inside = false;
            return;
        }
        for (std::size_t i = offset; i < offset + size; ++i) ++users[i];
    };
    claim(0, 4);
    (std::ranges::for_each(tables, [&](const auto& field) { claim(field.offset, SlotSize(field)); }), ...);
    return inside && std::ranges::all_of(users, [](int count) { return count == 1; });
}

template <class R>
consteval bool LayoutCoversRecordOnce() {
    if constexpr (requires { Layout<R>::unitFields; }) {
        return CoversRecordOnce<Layout<R>::size>(Layout<R>::fields, Layout<R>::unitFields);
    } else {
        return CoversRecordOnce<Layout<R>::size>(Layout<R>::fields);
    }
}
static_assert(LayoutCoversRecordOnce<HitPointsMessage>());
static_assert(LayoutCoversRecordOnce<ItemMessage>());
static_assert(LayoutCoversRecordOnce<AmmoMessage>());
static_assert(LayoutCoversRecordOnce<ScoreChangeMessage>());
static_assert(LayoutCoversRecordOnce<OccupationMessage>());
static_assert(LayoutCoversRecordOnce<StateDigestMessage>());
static_assert(LayoutCoversRecordOnce<UnitAnnounceMessage>());
static_assert(LayoutCoversRecordOnce<UnitStateMessage>());

bool InRange(long double value, const Range& range) {
    return std::isfinite(value) && value >= range.lo && value <= range.hi;
}

[[noreturn]] void Refuse(const std::string& why) { throw MessageError("message refused: " + why); }

void CheckCourse(const Trajectory& course) {
    for (const CourseBound& bound : CourseBounds) {
        if (!InRange(course.*bound.member, bound.range)) Refuse(std::string(bound.name) + " out of range");
    }
}

template <class R, std::size_t N>
void EncodeFields(const std::array<Field<R>, N>& fields, const R& record, std::span<std::uint8_t> out) {
    for (const Field<R>& field : fields) {
        const auto at = out.subspan(field.offset);
        std::visit(Overloaded{
                       [](std::monostate) {},
                       [&](std::int32_t R::*m) { PutInt32LE(at.template first<4>(), record.*m); },
                       [&](bool R::*m) { at[0] = record.*m ? 1 : 0; },
                       [&](std::uint16_t R::*m) { PutUint16LE(at.template first<2>(), record.*m); },
                       [&](float R::*m) { PutFloat32LE(at.template first<4>(), record.*m); },
                       [&](Trajectory R::*m) {
                           // Only unit records carry a course; the other records' copies of
                           // this arm are never reached, and compiling them out keeps gcc's
                           // bounds analysis from warning about them.
                           if constexpr (std::is_same_v<R, UnitRecord>)
                               EncodeTrajectory(record.*m, at.template first<TrajectoryWireSize>());
                       },
                   },
                   field.member);
    }
}

template <class R, std::size_t N>
void DecodeFields(const std::array<Field<R>, N>& fields, std::span<const std::uint8_t> in, R& record) {
    for (const Field<R>& field : fields) {
        const auto at = in.subspan(field.offset);
        std::visit(Overloaded{
                       [](std::monostate) {},
                       [&](std::int32_t R::*m) { record.*m = GetInt32LE(at.template first<4>()); },
                       [&](bool R::*m) { record.*m = at[0] != 0; },
                       [&](std::uint16_t R::*m) { record.*m = GetUint16LE(at.template first<2>()); },
                       [&](float R::*m) {
                           const float value = GetFloat32LE(at.template first<4>());
                           if (!InRange(value, field.range)) Refuse(std::string(field.name) + " out of range");
                           record.*m = value;
                       },
                       [&](Trajectory R::*m) {
                           if constexpr (std::is_same_v<R, UnitRecord>) {
                               record.*m = DecodeTrajectory(at.template first<TrajectoryWireSize>());
                               CheckCourse(record.*m);
                           }
                       },
                   },
                   field.member);
    }
}

template <class R>
std::vector<std::uint8_t> Encode(const R& message) {
    std::vector<std::uint8_t> out(Layout<R>::size, 0);
    const std::span<std::uint8_t> bytes(out);
    PutInt32LE(bytes.first<4>(), Layout<R>::kind);
    EncodeFields(Layout<R>::fields, message, out);
    if constexpr (requires { Layout<R>::unitFields; }) EncodeFields(Layout<R>::unitFields, message.Unit, out);
    return out;
}

// The caller has checked the size.
template <class R>
NetMessage Decode(std::span<const std::uint8_t> in) {
    R message;
    DecodeFields(Layout<R>::fields, in, message);
    if constexpr (requires { Layout<R>::unitFields; }) DecodeFields(Layout<R>::unitFields, in, message.Unit);
    return message;
}

// Text records: kind, TextLength at 4, the text at 8, a zero, three reserved bytes.
constexpr std::size_t TextLengthOffset = 4;
constexpr std::size_t TextOffset = 8;

template <>
struct Layout<ChatMessage> {
    static constexpr NetMessageKind kind = nmChat;
    static constexpr std::size_t size = TextRecordOverhead;  // with no text
    static constexpr std::size_t limit = ChatLineLimit;
};

template <>
struct Layout<NoticeMessage> {
    static constexpr NetMessageKind kind = nmNotice;
    static constexpr std::size_t size = TextRecordOverhead;
    static constexpr std::size_t limit = NoticeLimit;
};

// No CP932 character takes more than two bytes, so the first `limit` characters lie
// within twice as many bytes: the rest of a huge text is never even converted.
constexpr std::size_t Cp932BytesFor(std::size_t characters) { return 2 * characters; }

std::vector<std::uint8_t> EncodeText(NetMessageKind kind, const std::string& utf8) {
    const std::string text = Utf8ToCp932(utf8);
    if (text.size() > std::numeric_limits<std::int32_t>::max() - TextRecordOverhead) {
        throw MessageError("text too long for a message");
    }
    std::vector<std::uint8_t> out(TextRecordOverhead + text.size(), 0);
    PutInt32LE(std::span(out).first<4>(), kind);
    PutInt32LE(std::span(out).subspan(TextLengthOffset).first<4>(), static_cast<std::int32_t>(text.size()));
    std::ranges::copy(text, out.begin() + TextOffset);
    return out;
}

// A length of 0 or below carries no text. A positive length must fit, with the
// terminator and reserved bytes, in what came: a peer's length is never trusted
// further than the bytes we hold. The text ends early at a zero byte. What is left comes
// from another machine: it is made safe and cut to the longest text of its kind that the
// game makes, before any log, screen or lookup sees it.
std::string DecodeText(std::span<const std::uint8_t> in, std::size_t limit) {
    const std::int32_t length = GetInt32LE(in.subspan(TextLengthOffset).first<4>());
    if (length <= 0) return {};
    const auto n = static_cast<std::size_t>(length);
    if (in.size() - TextRecordOverhead < n) Refuse("text length beyond the record");
    auto text = in.subspan(TextOffset, n);
    text = text.first(static_cast<std::size_t>(std::ranges::find(text, std::uint8_t{0}) - text.begin()));
    text = text.first(std::min(text.size(), Cp932BytesFor(limit)));
    return SafeText(Cp932ToUtf8(std::string(text.begin(), text.end())), {.Characters = limit});
}

template <class R>
NetMessage DecodeTextRecord(std::span<const std::uint8_t> in) {
    return R{DecodeText(in, Layout<R>::limit)};
}

// Each kind's decoder and the fewest bytes it needs, keyed by the kind; the retired
// kinds have none.
struct KindEntry {
    NetMessage (*decode)(std::span<const std::uint8_t>);
    std::size_t size;
    bool fixedSize = true;  // a text record grows with its text
};

template <class R>
constexpr KindEntry EntryOf() {
    if constexpr (std::is_same_v<R, ChatMessage> || std::is_same_v<R, NoticeMessage>) {
        return {&DecodeTextRecord<R>, Layout<R>::size, false};
    } else {
        return {&Decode<R>, Layout<R>::size, true};
    }
}

constexpr std::array<KindEntry, 13> Kinds{
    EntryOf<ChatMessage>(),          // 0
    KindEntry{nullptr, 0},           // 1, retired
    KindEntry{nullptr, 0},           // 2, retired
    EntryOf<UnitAnnounceMessage>(),  // 3
    KindEntry{nullptr, 0},           // 4, retired
    EntryOf<HitPointsMessage>(),     // 5
    EntryOf<ItemMessage>(),          // 6
    EntryOf<AmmoMessage>(),          // 7
    EntryOf<ScoreChangeMessage>(),   // 8
    EntryOf<NoticeMessage>(),        // 9
    EntryOf<UnitStateMessage>(),     // 10
    EntryOf<OccupationMessage>(),    // 11
    EntryOf<StateDigestMessage>(),   // 12
};

}  // namespace

NetMessageKind KindOf(const NetMessage& message) {
    return std::visit([](const auto& m) { return Layout<std::decay_t<decltype(m)>>::kind; }, message);
}

std::vector<std::uint8_t> EncodeMessage(const NetMessage& message) {
    return std::visit(Overloaded{
                          [](const ChatMessage& m) { return EncodeText(nmChat, m.Text); },
                          [](const NoticeMessage& m) { return EncodeText(nmNotice, m.Text); },
                          [](const auto& m) { return Encode(m); },
                      },
                      message);
}

NetMessage DecodeMessage(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) Refuse("record shorter than its kind");
    // The kind is read unsigned, so a negative one is just another unknown kind.
    const std::uint32_t kind = GetUint32LE(bytes.first<4>());
    if (kind >= Kinds.size() || Kinds[kind].decode == nullptr) {
        Refuse("unknown kind " + std::to_string(kind));
    }
    const KindEntry& entry = Kinds[kind];
    if (bytes.size() < entry.size) Refuse("record of kind " + std::to_string(kind) + " too short");
    if (entry.fixedSize && bytes.size() > entry.size) Refuse("record of kind " + std::to_string(kind) + " too long");
    return entry.decode(bytes);
}

UnitAnnounceMessage JoinUnitAnnounce(std::int32_t ownerId, std::int32_t unitChoice, std::int32_t score) {
    constexpr long double Pi = std::numbers::pi_v<long double>;
    UnitAnnounceMessage join;
    UnitRecord& unit = join.Unit;
    unit.Visible = true;
    unit.OwnerId = ownerId;
    unit.Angle = 270;
    unit.HitPoints = 200;
    unit.TopSpeed = 0.3f;
    unit.Throttle = 0.01f;
    unit.TurnFactor = 3.0f;
    // CentreX and CentreY travel as zero: the unit works them out on its first move.
    Trajectory course;
    course.Travelled = TravelIdle;
    // The product of the two singles, taken in full precision as the course holds it.
    course.Speed = static_cast<long double>(unit.TopSpeed) * static_cast<long double>(unit.Throttle);
    course.Mode = tmAngle;
    course.Direction = 270.0L * Pi / 180.0L;
    course.TurnRate = static_cast<long double>(unit.TurnFactor) * Pi / 180.0L;
    unit.Course = InitTrajectory(course, 0, 0, 0, 0);
    join.UnitChoice = unitChoice;
    join.OwnerScore = score;
    return join;
}

}  // namespace kv
