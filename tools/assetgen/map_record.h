// The map record "front1.map": the layout the map editor of the original
// game wrote, of which the game reads only the tile grid. Everything else is
// written with the values a freshly cleared record holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::assetgen {

constexpr std::size_t kMapRecordSize = 399796;
constexpr std::size_t kMapGridOffset = 11696;

// grid[x * 30 + y] is the "MAP" pattern of column x, row y.
std::vector<std::uint8_t> EncodeMapRecord(const std::array<std::uint8_t, 900>& grid);

}  // namespace kv::assetgen
