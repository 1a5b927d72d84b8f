// Terrain tiles of the map background. A tile is described by what it shares
// with its neighbours — the ground at its four corners, the roads and rivers
// leaving through the middles of its edges — plus what it holds inside (a
// town, an airfield...). Everything drawn within reach of an edge depends only
// on the shared part, so any two tiles that agree on an edge join there
// without a seam.
#pragma once

#include <array>
#include <compare>
#include <cstdint>

#include "picture.h"

namespace kv::assetgen {

constexpr int kTileSize = 300;
constexpr int kSmallTileSize = 3;

enum class Ground : std::uint8_t { Grass, Water, Forest };

enum class Site : std::uint8_t {
    None,
    Meadow,  // open country with a lusher, flowering middle
    Heath,   // open country, drier and scrubby in the middle
    Copse,   // open country with a stand of trees in the middle
    Farmland,
    Craters,
    Farmstead,
    Town,
    Fortress,
    JapaneseFieldNorth,
    JapaneseFieldSouth,
    AlliedFieldNorth,
    AlliedFieldSouth,
};

// Edge bits, also used for roads and rivers.
constexpr std::uint8_t kNorth = 1, kEast = 2, kSouth = 4, kWest = 8;

struct TileKey {
    std::array<Ground, 4> corners{};  // north-west, north-east, south-east, south-west
    std::uint8_t roads = 0;
    std::uint8_t rivers = 0;
    std::uint8_t clearEdges = 0;  // edges a site carries on into its neighbour: nothing grows there
    Site site = Site::None;
    std::uint8_t variant = 0;  // which of a site's drawings
    auto operator<=>(const TileKey&) const = default;
};

struct RenderedTile {
    Picture full;   // kTileSize square
    Picture small;  // kSmallTileSize square, for the overview map
};

RenderedTile RenderTile(const TileKey& key);

}  // namespace kv::assetgen
