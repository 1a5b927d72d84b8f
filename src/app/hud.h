// The heads-up display's figures that are more than a plain number.
#pragma once

#include <cstdint>

namespace kv {

// A fraction of 0 to 1 as a whole per cent, halves to the even neighbour (0.125 → 12).
std::int32_t HudPercent(long double fraction);

}  // namespace kv
