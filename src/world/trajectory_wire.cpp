/*
 * Converts a Trajectory to and from its fixed wire record, driven by two tables that pair a byte
 * offset with a pointer to member. Encoding and decoding loop over the same tables, so a new row
 * serves both directions at once. The mode byte is handled separately by each of them. A
 * compile-time check ties the tables, the mode byte and the padding to the record size.
 */
#include "world/trajectory_wire.h"

#include <algorithm>
#include <array>

#include "platform/byte_order.h"
#include "world/extended.h"

namespace kv {
namespace {

// The layout, declared once for both directions.
struct Int32Field {
    std::size_t offset;
    std::int32_t Trajectory::*member;
};

struct ExtendedField {
    std::size_t offset;
    long double Trajectory::*member;
};

constexpr std::size_t Int32Size = 4;

constexpr std::array Int32Fields{
    Int32Field{0, &Trajectory::Travelled}, Int32Field{24, &Trajectory::TargetX}, Int32Field{28, &Trajectory::TargetY},
    Int32Field{32, &Trajectory::StartX},   Int32Field{36, &Trajectory::StartY},  Int32Field{40, &Trajectory::Remaining},
    Int32Field{44, &Trajectory::CurX},     Int32Field{48, &Trajectory::CurY},    Int32Field{52, &Trajectory::Spread},
};

// Ten bytes apiece: Speed at 116 ends at 126, where the mode byte sits; one padding byte follows,
// and TurnRate runs from 128 to 137.
constexpr std::array ExtendedFields{
    ExtendedField{4, &Trajectory::DirCos},      ExtendedField{14, &Trajectory::DirSin},
    ExtendedField{56, &Trajectory::Heading},    ExtendedField{66, &Trajectory::Direction},
    ExtendedField{76, &Trajectory::HeadingDeg}, ExtendedField{86, &Trajectory::DirectionDeg},
    ExtendedField{96, &Trajectory::DeltaX},     ExtendedField{106, &Trajectory::DeltaY},
    ExtendedField{116, &Trajectory::Speed},     ExtendedField{128, &Trajectory::TurnRate},
};

constexpr std::size_t ModeOffset = 126;
constexpr std::array PaddingOffsets{std::size_t{127}, std::size_t{138}, std::size_t{139}};

// Every byte belongs to exactly one field or is padding, so a mistyped offset
// fails the build instead of a game.
consteval bool LayoutCoversRecordOnce() {
    std::array<int, TrajectoryWireSize> users{};
    auto claim = [&users](std::size_t offset, std::size_t size) {
        // Refuses a range past the end before the loop could index outside users.
        if (offset + size > TrajectoryWireSize) return false;
        for (std::size_t i = offset; i < offset + size; ++i) ++users[i];
        return true;
    };
    for (const auto& field : Int32Fields) {
        if (!claim(field.offset, Int32Size)) return false;
    }
    for (const auto& field : ExtendedFields) {
        if (!claim(field.offset, ExtendedSize)) return false;
    }
    // The result can be dropped: a mode offset past the end would leave the real mode byte
    // unclaimed, and the final count would fail.
    claim(ModeOffset, 1);
    for (std::size_t offset : PaddingOffsets) claim(offset, 1);
    return std::ranges::all_of(users, [](int count) { return count == 1; });
}
static_assert(LayoutCoversRecordOnce());

}  // namespace

void EncodeTrajectory(const Trajectory& course, std::span<std::uint8_t, TrajectoryWireSize> out) {
    // Bytes 127, 138 and 139 are not written below, so without this they would carry whatever the
    // buffer held before.
    std::ranges::fill(out, std::uint8_t{0});
    for (const auto& field : Int32Fields) {
        PutInt32LE(out.subspan(field.offset).first<Int32Size>(), course.*field.member);
    }
    for (const auto& field : ExtendedFields) {
        PackExtended(course.*field.member, out.subspan(field.offset).first<ExtendedSize>());
    }
    out[ModeOffset] = static_cast<std::uint8_t>(course.Mode);
}

Trajectory DecodeTrajectory(std::span<const std::uint8_t, TrajectoryWireSize> in) {
    Trajectory course;
    for (const auto& field : Int32Fields) {
        course.*field.member = GetInt32LE(in.subspan(field.offset).first<Int32Size>());
    }
    for (const auto& field : ExtendedFields) {
        course.*field.member = UnpackExtended(in.subspan(field.offset).first<ExtendedSize>());
    }
    course.Mode = static_cast<TrajectoryMode>(in[ModeOffset]);
    return course;
}

}  // namespace kv
