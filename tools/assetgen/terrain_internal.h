// Shared between the ground renderer and the site drawings of terrain tiles.
#pragma once

#include <cairo.h>

#include <array>
#include <vector>

#include "terrain.h"

namespace kv::assetgen {

struct Vec {
    double x, y;
};

constexpr double kRoadHalfWidth = 8;
constexpr double kRiverHalfWidth = 15;
// Features (trees, bushes) lie within this distance of an edge only if the
// edge's shared description allows them; see FeatureAllowed.
constexpr double kEdgeMargin = 16;

// What a pixel shows, for the overview map.
enum class Cover : std::uint8_t { Grass, Forest, Water, Sand, River, Road, Town, Runway, Fort, Field, FieldAlt };

Vec EdgeMidpoint(std::uint8_t edge);

class TileGeometry {
public:
    explicit TileGeometry(const TileKey& key);
    const TileKey& key() const { return key_; }
    Vec hub() const { return hub_; }
    const std::vector<std::vector<Vec>>& roads() const { return roads_; }
    const std::vector<std::vector<Vec>>& rivers() const { return rivers_; }
    double RoadDistance(Vec p) const;
    double RiverDistance(Vec p) const;
    // Continuous fields, equal on both sides of every edge: water where ≥ 0.5,
    // forest where ≥ 0.5.
    double Water(Vec p) const;
    double Forest(Vec p) const;

private:
    TileKey key_;
    Vec hub_;
    std::vector<std::vector<Vec>> roads_, rivers_;
};

double PolylineDistance(const std::vector<Vec>& line, Vec p);

// Draws a site over the finished ground and marks what it covers.
void DrawSite(cairo_t* cr, const TileGeometry& geometry);
// Overview pixels of a site, over the ones taken from the ground.
void OverrideSmallTile(const TileKey& key, std::array<Cover, 9>& blocks);

}  // namespace kv::assetgen
