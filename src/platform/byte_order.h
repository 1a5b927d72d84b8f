// Little-endian reading and writing of the fixed-width fields of the game's
// records. Built from shifts, so the records come out the same on any host and
// no C++ object is ever copied onto the wire.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace kv {

inline void PutUint16LE(std::span<std::uint8_t, 2> out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

inline std::uint16_t GetUint16LE(std::span<const std::uint8_t, 2> in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

inline void PutUint32LE(std::span<std::uint8_t, 4> out, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t GetUint32LE(std::span<const std::uint8_t, 4> in) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

inline void PutUint64LE(std::span<std::uint8_t, 8> out, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t GetUint64LE(std::span<const std::uint8_t, 8> in) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

// Two's complement both ways, which C++20 guarantees for these conversions.
inline void PutInt32LE(std::span<std::uint8_t, 4> out, std::int32_t value) {
    PutUint32LE(out, static_cast<std::uint32_t>(value));
}

inline std::int32_t GetInt32LE(std::span<const std::uint8_t, 4> in) {
    return static_cast<std::int32_t>(GetUint32LE(in));
}

// Float fields travel as IEEE singles, which is what float is on every host we build for.
static_assert(std::numeric_limits<float>::is_iec559);

inline void PutFloat32LE(std::span<std::uint8_t, 4> out, float value) {
    PutUint32LE(out, std::bit_cast<std::uint32_t>(value));
}

inline float GetFloat32LE(std::span<const std::uint8_t, 4> in) {
    return std::bit_cast<float>(GetUint32LE(in));
}

}  // namespace kv
