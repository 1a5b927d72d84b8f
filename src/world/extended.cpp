#include "world/extended.h"

#include <cmath>
#include <limits>

#include "platform/byte_order.h"

namespace kv {
namespace {

constexpr int ExponentBias = 16383;
constexpr int SpecialExponent = 0x7FFF;
constexpr std::uint16_t SignBit = 0x8000;
constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;
constexpr std::uint64_t QuietNaNSignificand = IntegerBit | (std::uint64_t{1} << 62);
// A finite encoding is worth significand x 2^(exponent - SignificandScale),
// with exponent 0 counted as 1 (the denormals continue the smallest binade).
constexpr int SignificandScale = ExponentBias + 63;

struct Encoded {
    std::uint64_t significand;
    int exponent;
};

// Rounds a non-negative value below 2^64 to a whole number, halves to even.
long double RoundWholeHalfEven(long double value) {
    long double whole = std::floor(value);
    const long double fraction = value - whole;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0.0L)) whole += 1.0L;
    return whole;
}

Encoded EncodeFinite(long double magnitude) {
    int binaryExponent = 0;
    const long double mantissa = std::frexp(magnitude, &binaryExponent);  // in [0.5, 1)
    // The format writes the number as 1.f x 2^(binaryExponent - 1).
    int exponent = binaryExponent - 1 + ExponentBias;
    int significandBits = 64;
    if (exponent < 1) {
        // Denormal: the exponent sticks at its minimum and the bits run out below.
        significandBits += exponent - 1;
        exponent = 0;
    }
    const long double whole = RoundWholeHalfEven(std::ldexp(mantissa, significandBits));
    if (whole >= 0x1p64L) return {IntegerBit, exponent + 1};  // rounded up into the next binade
    Encoded encoded{static_cast<std::uint64_t>(whole), exponent};
    // A denormal that rounded up to the smallest normal must say so in its exponent.
    if (encoded.exponent == 0 && (encoded.significand & IntegerBit) != 0) encoded.exponent = 1;
    return encoded;
}

}  // namespace

void PackExtended(long double value, std::span<std::uint8_t, ExtendedSize> out) {
    Encoded encoded{0, 0};
    if (std::isnan(value)) {
        encoded = {QuietNaNSignificand, SpecialExponent};
    } else if (std::isinf(value)) {
        encoded = {IntegerBit, SpecialExponent};
    } else if (value != 0.0L) {
        encoded = EncodeFinite(std::fabs(value));
        if (encoded.exponent >= SpecialExponent) encoded = {IntegerBit, SpecialExponent};
    }
    const std::uint16_t sign = std::signbit(value) ? SignBit : 0;
    PutUint64LE(out.first<8>(), encoded.significand);
    PutUint16LE(out.last<2>(), static_cast<std::uint16_t>(sign | encoded.exponent));
}

long double UnpackExtended(std::span<const std::uint8_t, ExtendedSize> in) {
    const std::uint64_t significand = GetUint64LE(in.first<8>());
    const std::uint16_t signExponent = GetUint16LE(in.last<2>());
    const int exponent = signExponent & SpecialExponent;
    long double magnitude = 0.0L;
    if (exponent == SpecialExponent) {
        magnitude = (significand & ~IntegerBit) == 0 ? std::numeric_limits<long double>::infinity()
                                                     : std::numeric_limits<long double>::quiet_NaN();
    } else {
        const int scale = (exponent == 0 ? 1 : exponent) - SignificandScale;
        magnitude = std::ldexp(static_cast<long double>(significand), scale);
    }
    return (signExponent & SignBit) != 0 ? -magnitude : magnitude;
}

}  // namespace kv
