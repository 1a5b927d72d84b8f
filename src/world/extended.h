// The 10-byte x87 extended format in which the game's records carry their
// high-precision values. Packed and unpacked arithmetically, so the bytes are
// right whatever long double happens to be on the host (80-bit, quad or plain
// double).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

inline constexpr std::size_t ExtendedSize = 10;

// Bytes 0-7: the significand with its explicit integer bit, little-endian;
// bytes 8-9: sign bit and 15-bit exponent (bias 16383). A value the format
// cannot hold exactly is rounded to nearest, halves to even; beyond its range
// it becomes an infinity. Every NaN is written as the quiet NaN of its sign.
void PackExtended(long double value, std::span<std::uint8_t, ExtendedSize> out);

// Accepts any 10 bytes. The forms the processor itself refuses (unnormals,
// pseudo-denormals, pseudo-zeros) are read at face value, significand times
// the power of two, so a peer's odd bytes give an ordinary finite number; an
// all-ones exponent is an infinity when the fraction bits are clear and a NaN
// otherwise.
long double UnpackExtended(std::span<const std::uint8_t, ExtendedSize> in);

}  // namespace kv
