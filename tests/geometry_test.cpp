/*
 * Checks the world code's rounding, its ten-byte extended number format, the wire form of a
 * course, and the distance, angle and stepping functions. Most tests walk a table of inputs with
 * expected results, while the rounding, packing and cosine/sine tests also feed in pseudo-random
 * values from constant seeds, so a failure can be repeated. The later sections lean on the earlier
 * ones: course fields travel in the ten-byte format, and steps and distances use the same
 * half-to-even rounding. A course is set up first, by InitTrajectory or BeginCourse, and then
 * passed through StepTrajectory one step at a time, each result feeding the next call. The small
 * helpers build byte patterns and started courses so that the tests can state exact values.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "platform/byte_order.h"
#include "world/extended.h"
#include "world/geometry.h"
#include "world/rounding.h"
#include "world/trajectory_wire.h"

namespace kv {
namespace {

using Bytes10 = std::array<std::uint8_t, ExtendedSize>;
using Limits = std::numeric_limits<long double>;

// Taken at long double precision because the packing tests compare the whole significand. A double
// constant would lose the low bits, as the two 0.05 cases below show.
constexpr long double Pi = std::numbers::pi_v<long double>;
constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();

Bytes10 Pack(long double value) {
    // The expected bytes are compared as whole arrays, so the result has the same type as the
    // tables' byte fields.
    Bytes10 bytes{};
    PackExtended(value, bytes);
    return bytes;
}

// Significand (8 bytes, little-endian) then sign and exponent, as the format lays them out.
Bytes10 Encoding(std::uint64_t significand, std::uint16_t signExponent) {
    // Builds the ten bytes without going through a long double, so patterns that no arithmetic
    // produces can be made too. For example, significand 1 << 63 with 0x3FFF gives seven zeros,
    // 0x80, 0xFF, 0x3F, which is 1.0.
    Bytes10 bytes{};
    PutUint64LE(std::span(bytes).first<8>(), significand);
    PutUint16LE(std::span(bytes).last<2>(), signExponent);
    return bytes;
}

// ---------------------------------------------------------------- rounding

struct RoundingCase {
    long double value;
    // Nearest integer, with a tie going to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    std::int32_t rounded;
    // The fraction is dropped towards zero, so -2.7 gives -2 where rounding gives -3.
    std::int32_t truncated;
};

const RoundingCase RoundingCases[] = {
    {0.5L, 0, 0},
    {1.5L, 2, 1},
    {2.5L, 2, 2},
    {3.5L, 4, 3},
    {-0.5L, 0, 0},
    {-1.5L, -2, -1},
    {-2.5L, -2, -2},
    {-3.5L, -4, -3},
    {2.7L, 3, 2},
    {-2.7L, -3, -2},
    {0.4999999L, 0, 0},
    {-0.5000001L, -1, 0},
    {2147483646.5L, 2147483646, 2147483646},
    {-2147483648.5L, Int32Min, Int32Min},
    // No int32 holds these: both give the processor's integer indefinite.
    {2147483647.5L, IntegerIndefinite, 2147483647},
    {3e9L, IntegerIndefinite, IntegerIndefinite},
    {-3e9L, IntegerIndefinite, IntegerIndefinite},
    {Limits::infinity(), IntegerIndefinite, IntegerIndefinite},
    {Limits::quiet_NaN(), IntegerIndefinite, IntegerIndefinite},
};

// Both functions get the same value, so one row pins down how they differ. The streamed text names
// the function and the input when a row fails.
TEST(Rounding, HalvesGoToEvenWhileTruncationDropsTheFraction) {
    for (const auto& c : RoundingCases) {
        EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << "round " << c.value;
        EXPECT_EQ(Truncate(c.value), c.truncated) << "truncate " << c.value;
    }
}

// A long double of the given ten bytes: significand, then sign and exponent.
long double OfBytes(std::uint64_t significand, std::uint16_t signExponent) {
    // Storage for a long double is usually longer than ten bytes, so starting from zero leaves the
    // rest defined. Copying the significand to offset 0 and the exponent to offset 8 relies on the
    // x87 memory layout.
    long double value = 0.0L;
    std::memcpy(&value, &significand, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(&value) + 8, &signExponent, 2);
    return value;
}

// Compares RoundHalfEven with RoundHalfEvenPlain instead of with a table, so the two must agree on
// NaNs, infinities and malformed encodings as well as on ordinary numbers. A change to either
// function has to keep them in step.
TEST(Rounding, TheOneStoreRoundsAsThePlainRoundingForEveryValue) {
    // The neighbours made with nextafter sit right where the answer changes. Just below
    // 2147483647.5 the result is 2147483647, but at the tie itself it would be 2147483648 and no
    // longer fits. On the negative side the tie still fits, and one step farther from zero does
    // not.
    std::vector<long double> values = {
        0.0L, -0.0L, 0.5L, -0.5L, 1.5L, -1.5L, 0.49999999999999999996L, -0.49999999999999999996L, Limits::infinity(),
        -Limits::infinity(), Limits::quiet_NaN(), -Limits::quiet_NaN(), Limits::signaling_NaN(), Limits::denorm_min(),
        -Limits::denorm_min(), Limits::min(), Limits::max(), -Limits::max(), 1e30L, -1e30L,
        // The ends of int32, a hair and a half either side.
        2147483647.0L, 2147483647.25L, 2147483647.5L, 2147483647.75L, 2147483648.0L, 2147483648.5L, -2147483648.0L,
        -2147483648.25L, -2147483648.5L, -2147483648.75L, -2147483649.0L, -2147483649.5L,
        std::nextafter(2147483647.5L, 0.0L), std::nextafter(2147483647.5L, 3e9L), std::nextafter(-2147483648.5L, 0.0L),
        std::nextafter(-2147483648.5L, -3e9L), 4294967296.0L, -4294967296.0L, 9223372036854775807.0L,
        18446744073709551616.0L,
        // Encodings no processor makes (no integer bit), as bytes off the wire may hold.
        OfBytes(0x4000000000000000ULL, 0x3FFF), OfBytes(0x0000000000000001ULL, 0x401E),
        OfBytes(0x0000000000000000ULL, 0x7FFF), OfBytes(0x4000000000000000ULL, 0xFFFF),
        OfBytes(0x8000000000000001ULL, 0x0000),  // a pseudo-denormal
    };
    // Quarter steps from -10 to 10 hit whole numbers, exact ties, and points on either side of
    // each tie.
    for (int k = -40; k <= 40; ++k) values.push_back(k / 4.0L);
    std::mt19937_64 dice(31);
    for (int i = 0; i < 100000; ++i) {
        // Any bytes at all, and values of the sizes the world works with.
        values.push_back(OfBytes(dice(), static_cast<std::uint16_t>(dice())));
        // Setting bit 63 makes a normal number. The exponent runs from 0x3FFE to 0x401F, which
        // means magnitudes from 0.5 up to just under 2^33, so the values straddle the int32
        // limits. The last term sets the sign bit about half the time.
        values.push_back(
            OfBytes(dice() | (1ULL << 63), static_cast<std::uint16_t>(0x3FFE + dice() % 34 + (dice() % 2) * 0x8000)));
    }
    for (const long double value : values) {
        // Reading through a volatile makes the compiler fetch the value at run time, so neither
        // function can be worked out in advance from a known constant.
        volatile long double asked = value;
        const std::int32_t plain = RoundHalfEvenPlain(asked);
        // An assertion that ends the test at the first mismatch, since over 200000 values could
        // otherwise each print a failure.
        ASSERT_EQ(RoundHalfEven(asked), plain) << static_cast<double>(value);
    }
}

// ---------------------------------------------------------------- x87 extended format

struct ExtendedCase {
    // Shown in failure messages, where the number alone would not tell 0 from -0 or one tiny
    // denormal from another as clearly.
    const char* name;
    long double value;
    Bytes10 bytes;  // worked out by hand from the format
};

// The last two bytes hold the sign and the exponent plus 16383, and the top significand bit is the
// explicit integer bit. So 360 = 1.40625 x 2^8 has exponent 16391 = 0x4007 and top byte 0xB4,
// since 0xB4 / 0x80 = 1.40625. Denormals count units of 2^-16445: 3 x 2^-16400 is 3 x 2^45 units,
// which sets bits 45 and 46 and puts 0x60 in byte 5.
const ExtendedCase ExtendedCases[] = {
    {"1", 1.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
    {"-2", -2.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
    // 1.6 x 2^-5; the repeating ...CCC rounds up in the last place.
    {"0.05", 0.05L, {0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFA, 0x3F}},
    // The same number from a double constant keeps only its 53 bits.
    {"0.05 as double", 0.05, {0x00, 0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFA, 0x3F}},
    {"pi", Pi, {0x35, 0xC2, 0x68, 0x21, 0xA2, 0xDA, 0x0F, 0xC9, 0x00, 0x40}},
    {"360", 360.0L, {0, 0, 0, 0, 0, 0, 0, 0xB4, 0x07, 0x40}},
    {"0", 0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"-0", -0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
    {"inf", Limits::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
    {"-inf", -Limits::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}},
    {"2^-16382, smallest normal", std::ldexp(1.0L, -16382), {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x00}},
    {"2^-16445, smallest denormal", std::ldexp(1.0L, -16445), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"-3 x 2^-16400, a denormal", -std::ldexp(3.0L, -16400), {0, 0, 0, 0, 0, 0x60, 0, 0, 0, 0x80}},
    {"largest finite", Limits::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F}},
};

TEST(Extended, PacksKnownValuesToTheirBytesAndBack) {
    for (const auto& c : ExtendedCases) {
        EXPECT_EQ(Pack(c.value), c.bytes) << c.name;
        const long double back = UnpackExtended(c.bytes);
        EXPECT_EQ(back, c.value) << c.name;
        // The comparison above treats 0.0 and -0.0 as equal, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.name;
    }
}

// Only the sign of a NaN survives packing. The signaling NaN comes out with the same bytes as the
// quiet one, so code on the receiving side must not expect a payload.
TEST(Extended, NaNTravelsAsTheQuietNaNOfItsSign) {
    const struct {
        long double value;
        Bytes10 bytes;
    } cases[] = {
        {Limits::quiet_NaN(), {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F}},
        {-Limits::quiet_NaN(), {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}},
        {Limits::signaling_NaN(), {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pack(c.value), c.bytes);
        const long double back = UnpackExtended(c.bytes);
        // A NaN is unequal even to itself, so it cannot be checked against the expected value with
        // EXPECT_EQ.
        EXPECT_TRUE(std::isnan(back));
        EXPECT_EQ(std::signbit(back), std::signbit(c.value));
    }
}

// These patterns must decode by arithmetic on their parts, not by being handed to the processor as
// they are. The negative unnormal shows it: 3 x 2^61 scaled by 2^-63 is 0.75, and the top bit of
// 0xBFFF makes it negative. Under exponent 0x7FFF the integer bit is ignored, so a zero
// significand reads as infinity.
TEST(Extended, OddEncodingsFromAPeerReadAsFiniteFaceValues) {
    const struct {
        const char* name;
        Bytes10 bytes;
        long double expected;
    } cases[] = {
        // Unnormal: integer bit clear under a normal exponent; 2^62 x 2^(16383 - 16446).
        {"unnormal", Encoding(std::uint64_t{1} << 62, 0x3FFF), 0.5L},
        {"negative unnormal", Encoding(std::uint64_t{3} << 61, 0xBFFF), -0.75L},
        // Pseudo-denormal: integer bit set under exponent 0 is worth the smallest normal.
        {"pseudo-denormal", Encoding(std::uint64_t{1} << 63, 0x0000), std::ldexp(1.0L, -16382)},
        {"pseudo-zero", Encoding(0, 0x4000), 0.0L},
        {"pseudo-infinity", Encoding(0, 0x7FFF), Limits::infinity()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnpackExtended(c.bytes), c.expected) << c.name;
    }
    // Kept out of the table because a NaN result cannot be compared for equality. Any fraction bit
    // under exponent 0x7FFF makes a NaN, even with the integer bit clear.
    EXPECT_TRUE(std::isnan(UnpackExtended(Encoding(1, 0x7FFF)))) << "pseudo-NaN";
}

TEST(Extended, AnyTenBytesDecodeToAValueThatPacksStably) {
    std::mt19937_64 random(1944);
    for (int i = 0; i < 20000; ++i) {
        const Bytes10 bytes = Encoding(random(), static_cast<std::uint16_t>(random()));
        const long double value = UnpackExtended(bytes);
        // True unless the exponent field is all ones; the mask drops the sign bit. Only an
        // all-ones exponent may decode to an infinity or a NaN, so everything else must be finite.
        if ((bytes[9] & 0x7F) != 0x7F || bytes[8] != 0xFF) {
            EXPECT_TRUE(std::isfinite(value));
        }
        // Whatever came in, once it is ours it goes out and comes back unchanged.
        const Bytes10 repacked = Pack(value);
        // Compared with the repacked bytes and not the incoming ones, because the first pass may
        // normalise them. Significand 1 << 62 with 0x3FFF reads as 0.5, which packs again as 1 <<
        // 63 with 0x3FFE; from then on the bytes must stay put.
        EXPECT_EQ(Pack(UnpackExtended(repacked)), repacked);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// On x86 the processor's own long double is the wire format: it checks the
// arithmetic packing over the whole range, denormals included.
TEST(Extended, AgreesWithTheProcessorsOwnLayout) {
    // Stops the build where long double is not the 64-bit-significand type, as with compilers that
    // make it a plain double. The byte copies below would be meaningless there.
    static_assert(Limits::digits == 64);
    std::mt19937_64 random(2001);
    for (int i = 0; i < 20000; ++i) {
        // The remainder runs from 0 to 0x7FFE, which leaves out infinities and NaNs. That keeps
        // the plain equality checks below valid.
        const auto exponent = static_cast<std::uint16_t>(random() % 0x7FFF);
        std::uint64_t significand = random();
        // Makes the encoding one the processor itself would produce: integer bit clear for
        // exponent 0 and set for the others. Without this, packing could return different bytes
        // for the same value and the last check would fail.
        significand = exponent == 0 ? significand & ~(std::uint64_t{1} << 63) : significand | (std::uint64_t{1} << 63);
        const Bytes10 bytes = Encoding(significand, static_cast<std::uint16_t>(exponent | (random() & 0x8000)));
        long double hardware = 0.0L;
        std::memcpy(&hardware, bytes.data(), bytes.size());
        EXPECT_EQ(UnpackExtended(bytes), hardware);
        EXPECT_EQ(Pack(hardware), bytes);
    }
}
#endif

// ---------------------------------------------------------------- course on the wire

using WireBytes = std::array<std::uint8_t, TrajectoryWireSize>;

// The fields get values that show mistakes in their bytes. 0x01020304 reveals a wrong byte order,
// the negative integers test sign handling, and the floating-point fields cover -0, infinity, the
// smallest denormal and the largest finite value. DirCos and DirSin are no real cosine and sine,
// so this course is for encoding and not for stepping. No field is a NaN, which would be unequal
// to itself.
Trajectory KnownCourse() {
    Trajectory course;
    course.Travelled = TravelIdle;
    course.DirCos = 1.0L;
    course.DirSin = -2.0L;
    course.TargetX = 0x01020304;
    course.TargetY = -1;
    course.StartX = 640;
    course.StartY = -480;
    course.Remaining = FarDistance;
    course.CurX = 1;
    course.CurY = Int32Max;
    course.Spread = Int32Min;
    course.Heading = Pi;
    course.Direction = -0.0L;
    course.HeadingDeg = 360.0L;
    course.DirectionDeg = 0.0L;
    course.DeltaX = Limits::infinity();
    course.DeltaY = std::ldexp(1.0L, -16445);
    course.Speed = 0.05L;
    course.Mode = tmArrive;
    course.TurnRate = Limits::max();
    return course;
}

// A run of expected bytes and where it starts. Slices must follow one another without gaps or
// overlap, because the test checks each offset against the bytes already covered.
struct WireSlice {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

// The bytes of KnownCourse, field by field, with the padding after them.
const WireSlice KnownCourseBytes[] = {
    {0, {0xFE, 0xFF, 0xFF, 0xFF}},
    {4, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
    {14, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
    {24, {0x04, 0x03, 0x02, 0x01}},
    {28, {0xFF, 0xFF, 0xFF, 0xFF}},
    {32, {0x80, 0x02, 0x00, 0x00}},
    {36, {0x20, 0xFE, 0xFF, 0xFF}},
    {40, {0x3F, 0x42, 0x0F, 0x00}},
    {44, {0x01, 0x00, 0x00, 0x00}},
    {48, {0xFF, 0xFF, 0xFF, 0x7F}},
    {52, {0x00, 0x00, 0x00, 0x80}},
    {56, {0x35, 0xC2, 0x68, 0x21, 0xA2, 0xDA, 0x0F, 0xC9, 0x00, 0x40}},
    {66, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
    {76, {0, 0, 0, 0, 0, 0, 0, 0xB4, 0x07, 0x40}},
    {86, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {96, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
    {106, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {116, {0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFA, 0x3F}},
    {126, {0x01, 0x00}},
    {128, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F, 0x00, 0x00}},
};

TEST(TrajectoryWire, KnownCourseHasItsBytesAtTheirOffsets) {
    WireBytes wire;
    wire.fill(0xAA);  // stale bytes must not survive in the padding
    EncodeTrajectory(KnownCourse(), wire);
    std::size_t covered = 0;
    for (const auto& slice : KnownCourseBytes) {
        // A slice must begin where the previous one ended: ten bytes at offset 4 mean the next
        // offset is 14. A mistake in the table then shows up as such and not as an encoding error.
        ASSERT_EQ(slice.offset, covered) << "the expected table has a gap";
        const std::vector<std::uint8_t> actual(wire.begin() + slice.offset,
                                               wire.begin() + slice.offset + slice.bytes.size());
        EXPECT_EQ(actual, slice.bytes) << "at offset " << slice.offset;
        covered += slice.bytes.size();
    }
    // The gap check cannot notice a table that ends early, so the total must also reach the wire
    // size; here 128 + 12 = 140.
    EXPECT_EQ(covered, TrajectoryWireSize);
}

TEST(TrajectoryWire, DecodesWhatItEncodesAndIgnoresPadding) {
    WireBytes wire{};
    EncodeTrajectory(KnownCourse(), wire);
    for (std::uint8_t filler : {0x00, 0x5A, 0xFF}) {
        // These are the bytes that carry no field: one after the mode byte and two after the turn
        // rate. Whatever they hold must not change the decoded course.
        for (std::size_t padding : {127, 138, 139}) wire[padding] = filler;
        const Trajectory decoded = DecodeTrajectory(wire);
        EXPECT_EQ(decoded, KnownCourse()) << "padding " << int{filler};
        // Direction is -0.0, which equals 0.0, so equality alone would not notice a lost sign.
        EXPECT_TRUE(std::signbit(decoded.Direction));
    }
}

TEST(TrajectoryWire, StrangeBytesDecodeWithoutHarmAndKeepTheModeByte) {
    WireBytes wire;
    wire.fill(0xFF);
    Trajectory decoded = DecodeTrajectory(wire);
    EXPECT_EQ(decoded.Travelled, -1);
    EXPECT_EQ(decoded.CurX, -1);
    EXPECT_TRUE(std::isnan(decoded.Speed));
    // The mode is kept as it arrived, even though 0xFF is not one of the modes used here, and it
    // is not replaced by a default.
    EXPECT_EQ(static_cast<int>(decoded.Mode), 0xFF);

    // A NaN or huge speed from a peer still steps to defined numbers.
    decoded.Travelled = 0;
    // Travelled was set to 0 because an idle or arrived course is not stepped at all. NaN times 20
    // is still NaN, and 1e30 times 20 is far beyond int32, so both steps round to
    // IntegerIndefinite.
    EXPECT_EQ(StepTrajectory(decoded, 20).Travelled, IntegerIndefinite);
    decoded.Speed = 1e30L;
    EXPECT_EQ(StepTrajectory(decoded, 20).Travelled, IntegerIndefinite);

    // An unknown mode starts and steps as a straight line.
    decoded.Direction = 0.0L;
    decoded.Speed = 1.0L;
    // With speed 1 and a move count of 20 the course goes from x = 10 to 30. Remaining is the
    // starting distance to the origin, 14.14 rounded to 14, and stays there; measuring again after
    // the step would give 32.
    decoded = InitTrajectory(decoded, 10, 10, 0, 0);
    const Trajectory stepped = StepTrajectory(decoded, 20);
    EXPECT_EQ(stepped.Direction, 0.0L);
    EXPECT_EQ(stepped.CurX, 30);
    EXPECT_EQ(stepped.CurY, 10);
    EXPECT_EQ(stepped.Remaining, 14);
}

// ---------------------------------------------------------------- distances and angles

TEST(PointDistance, RoundsTheDistanceAndGivesUpBeyondTheBound) {
    // The limit is 30000 on each axis separately, inclusive, and one pixel more gives FarDistance.
    // The row from Int32Max to Int32Min guards the subtraction: in 32 bits the difference would
    // wrap round to 1 and pass for a near point.
    const struct {
        std::int32_t x1, y1, x2, y2, expected;
    } cases[] = {
        {0, 0, 3, 4, 5},
        {10, 10, 7, 6, 5},
        {0, 0, 1, 1, 1},        // 1.414
        {0, 0, 2, 3, 4},        // 3.606
        {100, 200, 0, 0, 224},  // 223.607
        {0, 0, 30000, 0, 30000},
        {0, 0, -30000, 0, 30000},
        {5, 5, 5, 30005, 30000},
        {0, 0, 30000, 30000, 42426},  // 42426.4; the squares add up to 1.8e9
        {0, 0, 30001, 0, FarDistance},
        {0, 0, -30001, 0, FarDistance},
        {0, 0, 0, 30001, FarDistance},
        {7, 0, 30008, 30001, FarDistance},
        {Int32Max, 0, Int32Min, 0, FarDistance},
        {Int32Min, Int32Min, Int32Min, Int32Min, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PointDistance(c.x1, c.y1, c.x2, c.y2), c.expected)
            << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")";
    }
}

TEST(PointBearing, TruncatesToWholeDegreesClockwiseFromRight) {
    // Angles grow clockwise because y grows down the screen, so a point straight below is at 90.
    // Two equal points give 270, straight up. In the last row the x difference is 4294967295,
    // which would wrap to -1 in 32 bits and turn the answer into 180.
    const struct {
        std::int32_t x1, y1, x2, y2, expected;
    } cases[] = {
        {0, 0, 1, 0, 0},
        {0, 0, 0, 1, 90},
        {0, 0, -1, 0, 180},
        {0, 0, 0, -1, 270},
        {0, 0, 0, 0, 270},
        {5, -7, 5, -7, 270},
        {0, 0, 2, 1, 26},     // 26.57
        {0, 0, -2, 1, 153},   // 153.43
        {0, 0, -2, -1, 206},  // 206.57
        {0, 0, 2, -1, 333},   // 333.43
        {100, 100, 102, 101, 26},
        {102, 101, 100, 100, 206},
        {0, 0, 1000000, -1, 359},   // 359.99994: never 360
        {0, 0, -1000000, 1, 179},   // 179.99994
        {0, 0, -1000000, -1, 180},  // 180.00006
        {0, 0, 1, -1000000, 270},   // 270.00006
        {Int32Min, 0, Int32Max, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PointBearing(c.x1, c.y1, c.x2, c.y2), c.expected)
            << "(" << c.x1 << "," << c.y1 << ")->(" << c.x2 << "," << c.y2 << ")";
    }
}

TEST(AngleGap, IsTheSmallerWayRoundInEitherOrder) {
    // A plain difference above 180 is taken from 360: 45 and 300 differ by 255, so the gap is 105.
    // Exactly 180 stays 180.
    const struct {
        std::int32_t a, b, expected;
    } cases[] = {
        {10, 350, 20},  {0, 180, 180},   {90, 90, 0},   {0, 359, 1},
        {45, 300, 105}, {100, 200, 100}, {179, 0, 179}, {181, 0, 179},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AngleGap(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(AngleGap(c.b, c.a), c.expected) << c.b << " vs " << c.a;
    }
}

// With 36 frames a sector is 10 degrees wide, and the angle is truncated to its sector, so 9.99 is
// still frame 0. 725 degrees is 72.5 sectors, and 72 wraps to 0. Truncation goes towards zero,
// hence -5 gives 0 while -15 gives -1. A frame count of 0 must return 0 and not divide by it.
TEST(AngleToFrame, PicksTheSectorAndWrapsAtTheFullCircle) {
    const struct {
        std::int32_t frames;
        long double degrees;
        std::int32_t expected;
    } cases[] = {
        {36, 359.9L, 35}, {36, 0.0L, 0},  {36, 360.0L, 0},  {36, 9.99L, 0}, {36, 10.0L, 1},
        {8, 44.9L, 0},    {8, 45.0L, 1},  {4, 270.0L, 3},   {1, 359.0L, 0}, {36, 360.5L, 0},
        {36, 725.0L, 0},  {36, -5.0L, 0}, {36, -15.0L, -1},  // callers never pass these; the index just goes negative
        {0, 0.0L, 0},     {0, 123.4L, 0}, {0, -50.0L, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AngleToFrame(c.frames, c.degrees), c.expected) << c.frames << " frames, " << c.degrees;
    }
}

// ---------------------------------------------------------------- starting a course

TEST(InitTrajectory, StartsAtTheStartAndMeasuresToTheTarget) {
    Trajectory course;
    course.Travelled = TravelIdle;
    course.Mode = tmAngle;
    course.Direction = 7.0L;  // beyond 2π on purpose: it must survive untouched
    course.Heading = 1.25L;
    course.Speed = 0.7L;
    course = InitTrajectory(course, 100, 200, 0, 0);

    EXPECT_EQ(course.Travelled, 0);
    EXPECT_EQ(course.StartX, 100);
    EXPECT_EQ(course.StartY, 200);
    EXPECT_EQ(course.CurX, 100);
    EXPECT_EQ(course.CurY, 200);
    EXPECT_EQ(course.TargetX, 0);
    EXPECT_EQ(course.TargetY, 0);
    // Target minus start, so the sign points towards the target.
    EXPECT_EQ(course.DeltaX, -100.0L);
    EXPECT_EQ(course.DeltaY, -200.0L);
    EXPECT_EQ(course.Remaining, 224);
    EXPECT_EQ(course.Direction, 7.0L);
    // The cosine and sine of 7 radians, worked out from Direction as it stands. The tolerance
    // allows for the expected values being double constants.
    EXPECT_NEAR(course.DirCos, 0.75390225434330469, 1e-15);
    EXPECT_NEAR(course.DirSin, 0.65698659871878906, 1e-15);
    EXPECT_EQ(course.Heading, 1.25L);
    EXPECT_EQ(course.Speed, 0.7L);

    EXPECT_EQ(InitTrajectory(course, 40000, 0, 0, 0).Remaining, FarDistance);
}

// In this mode the direction is derived from the two points and lies from 0 up to, but not
// including, a full turn. Up and to the right is therefore 7π/4 and not -π/4.
TEST(InitTrajectory, ArriveCourseAimsAtTheTarget) {
    const long double half = std::numbers::sqrt2_v<long double> / 2.0L;
    const struct {
        std::int32_t dx, dy;
        long double direction, cos, sin;
    } cases[] = {
        {0, 0, 3.0L * Pi / 2.0L, 0.0L, -1.0L},  // no way to go: straight up the screen
        {5, 0, 0.0L, 1.0L, 0.0L},
        {0, 5, Pi / 2.0L, 0.0L, 1.0L},
        {-3, 0, Pi, -1.0L, 0.0L},
        {0, -5, 3.0L * Pi / 2.0L, 0.0L, -1.0L},
        {4, 4, Pi / 4.0L, half, half},
        {-4, 4, 3.0L * Pi / 4.0L, -half, half},
        {-4, -4, 5.0L * Pi / 4.0L, -half, -half},
        {4, -4, 7.0L * Pi / 4.0L, half, -half},
    };
    for (const auto& c : cases) {
        Trajectory course;
        course.Mode = tmArrive;
        course.Direction = 1.0L;  // whatever was there before is replaced
        // Starting away from the origin makes sure the difference between the points is used and
        // not the target's own coordinates.
        course = InitTrajectory(course, 50, 60, 50 + c.dx, 60 + c.dy);
        EXPECT_NEAR(course.Direction, c.direction, 1e-15) << c.dx << "," << c.dy;
        EXPECT_NEAR(course.DirCos, c.cos, 1e-15) << c.dx << "," << c.dy;
        EXPECT_NEAR(course.DirSin, c.sin, 1e-15) << c.dx << "," << c.dy;
    }
}

// The value bytes of a long double, for comparing results bit for bit (NaNs included).
std::array<unsigned char, ExtendedSize> ValueBits(long double value) {
    // Only the ten value bytes are copied. The rest of a long double's storage is padding, which
    // may differ between equal values.
    std::array<unsigned char, ExtendedSize> bits{};
    std::memcpy(bits.data(), &value, bits.size());
    return bits;
}

long double FromBits(std::uint64_t significand, std::uint16_t signExponent) {
    long double value = 0.0L;
    std::memcpy(&value, &significand, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(&value) + 8, &signExponent, 2);
    return value;
}

TEST(InitTrajectory, TakesTheCosineAndSineTheFunctionsGiveForEveryDirectionAndOrder) {
    // Kept answers for recent directions must be the functions' own: edge values, values
    // a bit apart, the whole degrees in the ways the game writes them, and more distinct
    // directions than are kept, asked for again in other orders so that slots are reused.
    std::vector<long double> directions = {
        0.0L,
        -0.0L,
        Limits::quiet_NaN(),
        -Limits::quiet_NaN(),
        FromBits(0xC000000000000001ULL, 0x7FFF),  // NaNs that differ only in their payload
        FromBits(0xC000000000000002ULL, 0x7FFF),
        Limits::infinity(),
        -Limits::infinity(),
        Limits::denorm_min(),
        -Limits::denorm_min(),
        Limits::min(),
        Limits::max(),
        -Limits::max(),
        1e20L,
        -1e300L,
        2.0L,  // the same significand, other exponents
        4.0L,
        1.0L,
        -1.0L,
        Pi,
        -Pi,
        2.0L * Pi,
        7.0L * Pi,
        std::nextafter(2.0L * Pi, 0.0L),
        std::nextafter(2.0L * Pi, 10.0L),
        std::nextafter(0.0L, 1.0L),
    };
    // The two formulas round at different places, so the same degree can give directions that
    // differ in the last bits. Each must get the answer for its own bits and not for its near
    // neighbour.
    for (int d = -720; d <= 1080; ++d) {
        directions.push_back(d / 180.0L * Pi);
        directions.push_back(d * Pi / 180.0L);
    }
    std::mt19937_64 dice(19);
    for (int i = 0; i < 3000; ++i)
        directions.push_back(FromBits(dice() | (1ULL << 63), static_cast<std::uint16_t>(0x3FF0 + dice() % 0x20)));
    // Forwards, then backwards, then at random, so directions are asked for again after both short
    // and long gaps.
    std::vector<long double> order = directions;
    order.insert(order.end(), directions.rbegin(), directions.rend());
    for (int i = 0; i < 20000; ++i) order.push_back(directions[dice() % directions.size()]);
    // The same few again and again, among the others, as a unit's direction is.
    for (int i = 0; i < 4000; ++i) order.push_back(i % 2 ? directions[i % 7] : directions[dice() % directions.size()]);

    for (const long double direction : order) {
        Trajectory course;
        course.Mode = tmAngle;
        course.Direction = direction;
        // Works on the course in place. In tmAngle mode the direction is kept, so identical start
        // and target points do not matter here.
        BeginCourse(course, 0, 0, 0, 0);
        volatile long double asked = direction;  // worked out at run time, by the library
        const long double cos = std::cos(asked), sin = std::sin(asked);
        ASSERT_EQ(ValueBits(course.DirCos), ValueBits(cos)) << static_cast<double>(direction);
        // Bits are compared because equality would accept the wrong zero: the sine of -0.0 is
        // -0.0, so 0.0 and -0.0 need separate answers. It would also reject NaN results that
        // match.
        ASSERT_EQ(ValueBits(course.DirSin), ValueBits(sin)) << static_cast<double>(direction);
        ASSERT_EQ(ValueBits(course.Direction), ValueBits(direction));
    }
}

// ---------------------------------------------------------------- stepping a course

Trajectory StartedCourse(long double direction, long double speed, TrajectoryMode mode, std::int32_t startX,
                         std::int32_t startY, std::int32_t targetX, std::int32_t targetY) {
    // Mode has to be set before InitTrajectory, which decides by it whether to keep the direction.
    // For tmArrive the direction passed in is replaced by the one towards the target.
    Trajectory course;
    course.Travelled = TravelIdle;
    course.Mode = mode;
    course.Direction = direction;
    course.Speed = speed;
    course.TurnRate = Pi / 60.0L;
    return InitTrajectory(course, startX, startY, targetX, targetY);
}

TEST(StepTrajectory, IdleOrArrivedCourseDoesNothingAtAll) {
    for (std::int32_t travelled : {TravelIdle, TravelArrived}) {
        Trajectory course = StartedCourse(Pi, 2.0L, tmArrive, 10, 10, 500, 10);
        // Set after the start, because InitTrajectory puts Travelled back to 0.
        course.Travelled = travelled;
        EXPECT_EQ(StepTrajectory(course, 20), course) << travelled;  // degree fields included
    }
}

// Speed times move count is rounded half to even at each step, and the fraction is not carried
// over. At 0.5 a step the course never moves, and at 2.5 it covers 6 in three steps, where the
// unrounded sum is 7.5. A negative speed moves it backwards.
TEST(StepTrajectory, AdvancesRoundedMoveCountTimesSpeed) {
    const struct {
        long double speed;
        std::int32_t moveCount, perStep;
    } cases[] = {
        {0.05L, 20, 1},  {2.0L, 20, 40}, {0.7L, 20, 14}, {0.125L, 4, 0},  // 0.5
        {0.375L, 4, 2},                                                   // 1.5
        {0.625L, 4, 2},                                                   // 2.5
        {-0.75L, 4, -3},
    };
    for (const auto& c : cases) {
        Trajectory course = StartedCourse(0.0L, c.speed, tmAngle, 100, 100, 0, 0);
        for (int step = 1; step <= 3; ++step) {
            course = StepTrajectory(course, c.moveCount);
            EXPECT_EQ(course.Travelled, step * c.perStep) << "speed " << c.speed << " step " << step;
            EXPECT_EQ(course.CurX, 100 + step * c.perStep) << "speed " << c.speed << " step " << step;
            EXPECT_EQ(course.CurY, 100);
        }
    }
}

TEST(StepTrajectory, MovesAlongDirectionAndRefreshesHeading) {
    const struct {
        long double direction;
        std::int32_t dx, dy;
        long double degrees;
    } cases[] = {
        {0.0L, 40, 0, 0.0L},          {Pi / 2.0L, 0, 40, 90.0L},
        {Pi, -40, 0, 180.0L},         {3.0L * Pi / 2.0L, 0, -40, 270.0L},
        {-Pi / 2.0L, 0, -40, -90.0L}, {5.0L * Pi / 2.0L, 0, 40, 450.0L},  // degrees follow an unfolded direction
    };
    for (const auto& c : cases) {
        Trajectory course = StartedCourse(c.direction, 2.0L, tmAngle, 1000, 2000, 0, 0);
        // Taken before the step, for the check that only tmArrive courses measure the distance
        // again.
        const std::int32_t remaining = course.Remaining;
        course = StepTrajectory(course, 20);
        EXPECT_EQ(course.CurX, 1000 + c.dx) << c.degrees;
        EXPECT_EQ(course.CurY, 2000 + c.dy) << c.degrees;
        EXPECT_EQ(course.Heading, c.direction);
        EXPECT_NEAR(course.HeadingDeg, c.degrees, 1e-12);
        EXPECT_NEAR(course.DirectionDeg, c.degrees, 1e-12);
        EXPECT_EQ(course.Remaining, remaining) << "a straight course keeps its first measure";
    }
}

TEST(StepTrajectory, MeasuresEveryPointFromTheStart) {
    // One pixel per step at 45 degrees: rounding each step on its own would
    // give 1 pixel on both axes every step; measured from the start it is k·√½.
    const struct {
        int steps;
        std::int32_t offset;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {10, 7}, {100, 71}};
    for (const auto& c : cases) {
        Trajectory course = StartedCourse(Pi / 4.0L, 0.05L, tmAngle, 0, 0, 0, 0);
        // After 4 steps the offset is 2.83, rounded to 3, and after 100 it is 70.7, rounded to 71.
        // Adding up rounded steps would give 100.
        for (int i = 0; i < c.steps; ++i) course = StepTrajectory(course, 20);
        EXPECT_EQ(course.Travelled, c.steps);
        EXPECT_EQ(course.CurX, c.offset) << c.steps << " steps";
        EXPECT_EQ(course.CurY, c.offset) << c.steps << " steps";
    }
}

TEST(StepTrajectory, ArriveCourseStopsOnceAStepLeadsAwayFromTheTarget) {
    // The state after one step. CurY is not listed because the course runs level at y = 500.
    struct Expected {
        std::int32_t travelled, curX, remaining;
    };
    const struct {
        const char* name;
        std::int32_t targetX;
        std::vector<Expected> steps;
    } cases[] = {
        // 40 a step towards x = 100: at 120 it is 20 past, no farther than it
        // was, so it flies on; at 160 it is farther and snaps back onto 100.
        {"small overshoot first",
         100,
         {{40, 40, 60}, {80, 80, 20}, {120, 120, 20}, {TravelArrived, 100, 0}, {TravelArrived, 100, 0}}},
        {"far overshoot at once", 10, {{TravelArrived, 10, 0}, {TravelArrived, 10, 0}}},
        {"lands exactly", 80, {{40, 40, 40}, {80, 80, 0}, {TravelArrived, 80, 0}}},
    };
    // Arrival means that the new distance is strictly greater than the last one. With the target
    // at 80, landing on it leaves Remaining 0 with the course still under way; the next step would
    // be 40 away, so it ends there and is put back on 80. With the target at 10, the first step
    // reaches 40, which is 30 away against 10 before, and the course ends at once.
    for (const auto& c : cases) {
        Trajectory course = StartedCourse(0.0L, 2.0L, tmArrive, 0, 500, c.targetX, 500);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            course = StepTrajectory(course, 20);
            EXPECT_EQ(course.Travelled, c.steps[i].travelled) << c.name << " step " << i + 1;
            EXPECT_EQ(course.CurX, c.steps[i].curX) << c.name << " step " << i + 1;
            EXPECT_EQ(course.CurY, 500) << c.name << " step " << i + 1;
            EXPECT_EQ(course.Remaining, c.steps[i].remaining) << c.name << " step " << i + 1;
        }
    }
}

}  // namespace
}  // namespace kv
