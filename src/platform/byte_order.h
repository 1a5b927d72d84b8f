// Little-endian reading and writing of the fixed-width fields of the game's
// records, files and frames: the one place the program spells out byte order. Built
// from shifts, so the bytes come out the same on any host and no C++ object is ever
// copied onto the wire or into a file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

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

inline float GetFloat32LE(std::span<const std::uint8_t, 4> in) { return std::bit_cast<float>(GetUint32LE(in)); }

// Fields read at an offset of a run of bytes of any length, as file and chunk walkers
// read them. An offset whose field would run past the end is a caller's mistake and
// throws std::out_of_range rather than reading what is not there.
inline std::span<const std::uint8_t> FieldAt(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    if (at > bytes.size() || bytes.size() - at < size)
        throw std::out_of_range("a " + std::to_string(size) + "-byte field at offset " + std::to_string(at) + " of " +
                                std::to_string(bytes.size()) + " bytes");
    return bytes.subspan(at, size);
}

inline std::uint16_t GetUint16LE(std::span<const std::uint8_t> bytes, std::size_t at) {
    return GetUint16LE(FieldAt(bytes, at, 2).first<2>());
}

inline std::uint32_t GetUint32LE(std::span<const std::uint8_t> bytes, std::size_t at) {
    return GetUint32LE(FieldAt(bytes, at, 4).first<4>());
}

inline std::uint64_t GetUint64LE(std::span<const std::uint8_t> bytes, std::size_t at) {
    return GetUint64LE(FieldAt(bytes, at, 8).first<8>());
}

// Fields appended to a growing record, as the writers of frames and files put them down.
inline void AppendUint16LE(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.resize(out.size() + 2);
    PutUint16LE(std::span(out).last<2>(), value);
}

inline void AppendUint32LE(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    PutUint32LE(std::span(out).last<4>(), value);
}

inline void AppendUint64LE(std::vector<std::uint8_t>& out, std::uint64_t value) {
    out.resize(out.size() + 8);
    PutUint64LE(std::span(out).last<8>(), value);
}

}  // namespace kv
