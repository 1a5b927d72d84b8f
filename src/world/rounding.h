// The game's two ways of turning a fraction into a whole number. Every rule says
// which one it means, and mixing them up moves sprites by a pixel, so both are
// spelt out by name at every use instead of relying on a cast or on the
// floating-point environment.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kv {

// What the processor stores for a value that has no int32 (NaN, or out of
// range): the "integer indefinite". Values off the wire can be anything, so
// this has to be an answer rather than undefined behaviour.
inline constexpr std::int32_t IntegerIndefinite = std::numeric_limits<std::int32_t>::min();

namespace rounding_detail {

inline std::int32_t ToInt32OrIndefinite(long double whole) {
    if (!(whole >= -2147483648.0L && whole <= 2147483647.0L)) return IntegerIndefinite;
    return static_cast<std::int32_t>(whole);
}

}  // namespace rounding_detail

// Nearest integer, halves to the even neighbour. Worked out by hand rather than
// with nearbyint so that nobody's fesetround can change the game's arithmetic.
inline std::int32_t RoundHalfEven(long double value) {
    // Worked on the magnitude, where value - floor(value) is exact; the rule is
    // symmetric about zero, so the sign goes back on afterwards.
    const long double magnitude = std::fabs(value);
    const long double below = std::floor(magnitude);
    const long double fraction = magnitude - below;
    long double whole = below;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(below, 2.0L) != 0.0L)) {
        whole = below + 1.0L;
    }
    return rounding_detail::ToInt32OrIndefinite(std::signbit(value) ? -whole : whole);
}

// Drop the fraction, towards zero.
inline std::int32_t Truncate(long double value) {
    return rounding_detail::ToInt32OrIndefinite(std::trunc(value));
}

}  // namespace kv
