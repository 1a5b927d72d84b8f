/*
 * Checks the little-endian put, append and get functions at widths of 2, 4 and 8 bytes, for
 * unsigned, signed and float fields. Writers are compared with byte lists spelled out by hand, and
 * the unsigned readers are fed those same lists, so a mistake shared by a writer and its reader
 * cannot cancel out. The last test turns to reads at an offset into a longer buffer, where a field
 * must fit whole or the read throws std::out_of_range.
 */
#include "platform/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every width, at the values where a shift or a sign goes wrong first: the bytes are
// written out as they must lie, lowest first.
TEST(ByteOrderTest, FieldsLieLowestByteFirstAndComeBackWhole) {
    const struct {
        std::uint64_t value;
        int width;
        Bytes bytes;
    } cases[] = {
        {0x0102, 2, {0x02, 0x01}},
        {0xFFFF, 2, {0xFF, 0xFF}},
        {0x8000, 2, {0x00, 0x80}},
        {0x01020304, 4, {0x04, 0x03, 0x02, 0x01}},
        {0x80000000, 4, {0x00, 0x00, 0x00, 0x80}},
        {0xFFFFFFFF, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x0102030405060708, 8, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {0x8000000000000000, 8, {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {0, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The single 0xAA in front makes the appended field start at index 1, so the reads at
        // offset 1 also cover a field that is not aligned to its width.
        Bytes put(c.width), appended{0xAA};
        if (c.width == 2) {
            PutUint16LE(std::span(put).first<2>(), static_cast<std::uint16_t>(c.value));
            AppendUint16LE(appended, static_cast<std::uint16_t>(c.value));
            // Reads the hand-written bytes, not what was just put, which keeps the reader's check
            // independent of the writer's.
            EXPECT_EQ(GetUint16LE(std::span<const std::uint8_t>(c.bytes).first<2>()), c.value);
            EXPECT_EQ(GetUint16LE(appended, 1), c.value);
        } else if (c.width == 4) {
            PutUint32LE(std::span(put).first<4>(), static_cast<std::uint32_t>(c.value));
            AppendUint32LE(appended, static_cast<std::uint32_t>(c.value));
            EXPECT_EQ(GetUint32LE(std::span<const std::uint8_t>(c.bytes).first<4>()), c.value);
            EXPECT_EQ(GetUint32LE(appended, 1), c.value);
        } else {
            PutUint64LE(std::span(put).first<8>(), c.value);
            AppendUint64LE(appended, c.value);
            EXPECT_EQ(GetUint64LE(std::span<const std::uint8_t>(c.bytes).first<8>()), c.value);
            EXPECT_EQ(GetUint64LE(appended, 1), c.value);
        }
        EXPECT_EQ(put, c.bytes) << std::hex << c.value;
        // Appending keeps what was there and puts the field after it.
        ASSERT_EQ(appended.size(), 1u + c.width);
        EXPECT_EQ(appended[0], 0xAA);
        EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), c.bytes) << std::hex << c.value;
    }
}

TEST(ByteOrderTest, SignedAndFloatFieldsKeepTheirBits) {
    // The minimum has only the top bit set and the maximum has every bit but that one.
    const std::int32_t ints[] = {0, -1, 1, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()};
    for (std::int32_t v : ints) {
        std::array<std::uint8_t, 4> b{};
        PutInt32LE(b, v);
        EXPECT_EQ(GetInt32LE(b), v);
        // The conversion to unsigned is modulo 2^32, so for -1 the same four bytes must read as
        // 0xFFFFFFFF.
        EXPECT_EQ(GetUint32LE(b), static_cast<std::uint32_t>(v));
    }
    std::array<std::uint8_t, 4> minusOne{};
    // As 32 bits, -2 is 0xFFFFFFFE, so FE comes first. The four bytes of -1 are all alike and
    // could not show the order.
    PutInt32LE(minusOne, -2);
    EXPECT_EQ(minusOne, (std::array<std::uint8_t, 4>{0xFE, 0xFF, 0xFF, 0xFF}));

    // The bytes are the IEEE 754 single-precision pattern, lowest first: 1.0f is 0x3F800000 and so
    // ends in 0x3F.
    const struct {
        float value;
        std::array<std::uint8_t, 4> bytes;
    } floats[] = {
        {1.0f, {0x00, 0x00, 0x80, 0x3F}},
        {-0.0f, {0x00, 0x00, 0x00, 0x80}},
        {std::numeric_limits<float>::infinity(), {0x00, 0x00, 0x80, 0x7F}},
        {std::numeric_limits<float>::denorm_min(), {0x01, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : floats) {
        std::array<std::uint8_t, 4> b{};
        PutFloat32LE(b, c.value);
        EXPECT_EQ(b, c.bytes) << c.value;
        const float back = GetFloat32LE(b);
        // -0.0f compares equal to 0.0f, so the equality below would not notice a lost sign.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.value;
        EXPECT_EQ(back, c.value);
    }
    // A NaN comes back a NaN, with its payload.
    const std::array<std::uint8_t, 4> nan{0x01, 0x00, 0xC0, 0x7F};
    EXPECT_TRUE(std::isnan(GetFloat32LE(nan)));
    std::array<std::uint8_t, 4> again{};
    // A NaN is unequal even to itself, so the round trip is compared as bytes.
    PutFloat32LE(again, GetFloat32LE(nan));
    EXPECT_EQ(again, nan);
}

// Reading at an offset: a field that ends exactly at the end is there; one byte further,
// or an offset past the end (where at + size would wrap), is refused.
TEST(ByteOrderTest, FieldsAtAnOffsetStopAtTheEnd) {
    // Each byte is its index plus one, which makes the expected values easy to derive: two bytes
    // at 7 are 8 and 9, read as 0x0908.
    const Bytes bytes{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // When there is false, value is not looked at. In the last row the offset plus 4 wraps round
    // to 2, which a plain sum compared with the size of 9 would accept.
    const struct {
        std::size_t at;
        int width;
        bool there;
        std::uint64_t value;
    } cases[] = {
        {0, 2, true, 0x0201},     {7, 2, true, 0x0908}, {8, 2, false, 0},
        {5, 4, true, 0x09080706}, {6, 4, false, 0},     {1, 8, true, 0x0908070605040302},
        {2, 8, false, 0},         {9, 2, false, 0},     {std::numeric_limits<std::size_t>::max() - 1, 4, false, 0},
    };
    for (const auto& c : cases) {
        // Widens each result to 64 bits so one table serves all widths, and delays the call so
        // that a throw happens inside EXPECT_THROW.
        const auto read = [&]() -> std::uint64_t {
            if (c.width == 2) return GetUint16LE(bytes, c.at);
            if (c.width == 4) return GetUint32LE(bytes, c.at);
            return GetUint64LE(bytes, c.at);
        };
        if (c.there) {
            EXPECT_EQ(read(), c.value) << c.width << " bytes at " << c.at;
        } else {
            EXPECT_THROW(read(), std::out_of_range) << c.width << " bytes at " << c.at;
        }
    }
    EXPECT_THROW(GetUint16LE(Bytes{}, 0), std::out_of_range);
}

}  // namespace
}  // namespace kv
