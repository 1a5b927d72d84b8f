// The course record as it travels inside the unit messages: 140 bytes,
// little-endian, its long double fields in the 10-byte x87 form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "world/geometry.h"

namespace kv {

inline constexpr std::size_t TrajectoryWireSize = 140;

// Padding bytes are written as zero.
void EncodeTrajectory(const Trajectory& course, std::span<std::uint8_t, TrajectoryWireSize> out);

// Takes any 140 bytes: padding is ignored, the mode byte is kept as it came,
// and odd extended encodings read as UnpackExtended reads them.
Trajectory DecodeTrajectory(std::span<const std::uint8_t, TrajectoryWireSize> in);

}  // namespace kv
