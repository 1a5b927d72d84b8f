// The battlefield of "front1.map": a 30 × 30 grid of terrain tiles over the
// 9000 × 9000 world, and the set of distinct tiles it needs, which become the
// patterns of the "MAP" and "MAP_small" images.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "terrain.h"

namespace kv::assetgen {

constexpr int kGridSize = 30;

struct Battlefield {
    std::vector<TileKey> patterns;                         // pattern 0 is open grass
    std::array<std::uint8_t, kGridSize * kGridSize> grid;  // column-major: grid[x * 30 + y]
    std::uint8_t At(int x, int y) const { return grid[static_cast<std::size_t>(x * kGridSize + y)]; }
};

// Throws std::logic_error when the design breaks a rule the tiles rely on.
Battlefield DesignBattlefield();

}  // namespace kv::assetgen
