// The heads-up display's figures that are more than a plain number.
#pragma once

#include <cstdint>

namespace kv {

// A fraction of 0 to 1 as a whole per cent, halves to the even neighbour (0.125 → 12).
std::int32_t HudPercent(long double fraction);

// How near the permitted area's limit a unit heading out of it is warned.
inline constexpr std::int32_t EdgeWarningDistance = 600;
// The warning line, in red across the screen's upper part.
inline constexpr const char* EdgeWarningText = "作戦区域の外へ出ると逮捕されます";
inline constexpr int EdgeWarningRow = 20;

// Whether a unit with its centre at (x, y) and this heading (whole degrees, 0 along +x,
// growing towards +y) is within the warning distance of a limit it is heading towards.
bool HeadsForTheLimit(std::int32_t x, std::int32_t y, std::int32_t angle);

}  // namespace kv
