// The game's two ways of turning a fraction into a whole number. Every rule says
// which one it means, and mixing them up moves sprites by a pixel, so both are
// spelt out by name at every use instead of relying on a bare cast.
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

// Nearest integer, halves to the even neighbour: the processor's own rounding, which
// the game never changes. A whole number below 2^31 is exact as a double, and the
// conversion from double needs no change of the x87 control word, so this stays a
// couple of instructions in the per-move paths.
//
// On x87 that is one store: fistp rounds as frndint does (by the same control word), and
// stores the integer indefinite for whatever rounds outside int32, NaN included: the
// answer of the lines below, without the rounding, the two comparisons and the store and
// load of a double in between.
inline std::int32_t RoundHalfEvenPlain(long double value) {
    const long double whole = std::rint(value);
    if (!(whole >= -2147483648.0L && whole <= 2147483647.0L)) return IntegerIndefinite;
    return static_cast<std::int32_t>(static_cast<double>(whole));
}

inline std::int32_t RoundHalfEven(long double value) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    if constexpr (std::numeric_limits<long double>::digits == 64) {
        std::int32_t whole;
        __asm__("fistpl %0" : "=m"(whole) : "t"(value) : "st");
        return whole;
    }
#endif
    return RoundHalfEvenPlain(value);
}

// Drop the fraction, towards zero.
inline std::int32_t Truncate(long double value) { return rounding_detail::ToInt32OrIndefinite(std::trunc(value)); }

// Sums of int32 fields that arrive from other machines as any value at all (angles,
// offsets, counters, ages): they wrap as the processor's adds do instead of being
// undefined.
inline std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace kv
