/*
 * Paints one square ground tile and its nine-pixel miniature from a TileKey. RenderTile builds the
 * key's geometry, turns roads and rivers into distance fields, scatters trees and bushes, then
 * colours pixel by pixel while noting a Cover for each. Crowns, shadows and the site drawing go on
 * top, and the miniature is counted from the covers. Tiles have to join without seams, so near an
 * edge trees and bushes are decided only from what both neighbours share: periodic noise, corners
 * and edge bits. The noise fields are built once and shared by all tiles.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "random.h"
#include "terrain_internal.h"

namespace kv::assetgen {

namespace {

constexpr double kSize = kTileSize;
constexpr std::uint64_t kWaterSeed = 0x5EA, kForestSeed = 0xF0E57, kGrassSeed = 0x6A55;

// The terrain's noise fields, each repeating every tile. Every tile samples
// them at the same pixel centres, so those samples are taken once for all
// tiles; features between pixels use the fields themselves.
struct Field {
    PeriodicNoise noise;
    std::vector<float> plane;
    Field(int cells, int octaves, std::uint64_t seed) : noise(cells, octaves, kTileSize, seed) {
        plane.resize(static_cast<std::size_t>(kTileSize) * kTileSize);
        for (int y = 0; y < kTileSize; ++y) {
            for (int x = 0; x < kTileSize; ++x)
                plane[static_cast<std::size_t>(y * kTileSize + x)] = static_cast<float>(noise(x + 0.5, y + 0.5));
        }
    }
    // At a pixel centre when the point is one, else computed.
    double operator()(double x, double y) const {
        // Pixel 10 is asked for as 10.5, which gives fx = 10 and a table hit. Points on an edge,
        // such as x = 0 with fx = -0.5, fail the test and go to the noise itself.
        double fx = x - 0.5, fy = y - 0.5;
        if (fx >= 0 && fy >= 0 && fx < kTileSize && fy < kTileSize && fx == std::floor(fx) && fy == std::floor(fy)) {
            return plane[static_cast<std::size_t>(static_cast<int>(fy) * kTileSize + static_cast<int>(fx))];
        }
        return noise(x, y);
    }
};

struct Noises {
    Field water{3, 4, kWaterSeed};
    Field forest{4, 4, kForestSeed};
    Field grass{4, 4, kGrassSeed};
    Field dry{3, 3, kGrassSeed + 11};
    Field fine{50, 2, kGrassSeed + 17};
    Field patch[3] = {{3, 3, kGrassSeed + 40}, {3, 3, kGrassSeed + 41}, {3, 3, kGrassSeed + 42}};
    Field waves{30, 1, kWaterSeed + 5};
    Field ripples{60, 1, kWaterSeed + 9};
    Field grit{150, 1, kGrassSeed + 23};
    Field leaves{100, 1, kForestSeed + 7};
};

const Noises& Noise() {
    // Built at the first call, since filling the planes takes work; later calls return the same
    // read-only object.
    static const Noises noises;
    return noises;
}

// Bilinear blend of 0 or 1 per corner; the corners run clockwise from the top left. With only
// corner 1 equal to g, u = 0.75 and w = 0.25 give top 0.75, bottom 0 and a result of 0.5625. On an
// edge only that edge's two corners count, so neighbours that share them agree.
double CornerBlend(const std::array<Ground, 4>& corners, Ground g, Vec p) {
    auto v = [&](int i) { return corners[static_cast<std::size_t>(i)] == g ? 1.0 : 0.0; };
    double u = p.x / kSize, w = p.y / kSize;
    double top = v(0) + (v(1) - v(0)) * u, bottom = v(3) + (v(2) - v(3)) * u;
    return top + (bottom - top) * w;
}

// Ripples across a river or road centre line: zero with zero slope at both
// ends, so pieces join smoothly, and the same curve whichever way it is walked.
double Meander(double t) { return std::sin(2 * std::numbers::pi * t) * std::sin(std::numbers::pi * t); }

// Two edges give one line, straight through or around a corner, and hub plays no part. One, three
// or four edges give a straight spoke from each midpoint to hub, without amplitude, and no bits
// give no paths.
std::vector<std::vector<Vec>> BuildPaths(std::uint8_t bits, Vec hub, double amplitude) {
    std::vector<std::vector<Vec>> paths;
    constexpr int kSteps = 60;
    int count = std::popcount(bits);
    auto straight = [&](Vec a, Vec b, double amp) {
        std::vector<Vec> line;
        double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        double nx = -dy / len, ny = dx / len;
        for (int i = 0; i <= kSteps; ++i) {
            double t = static_cast<double>(i) / kSteps, f = amp * Meander(t);
            line.push_back(Vec{a.x + dx * t + nx * f, a.y + dy * t + ny * f});
        }
        paths.push_back(line);
    };
    if (count == 2 && (bits == (kNorth | kSouth) || bits == (kEast | kWest))) {
        std::uint8_t first = bits & -bits;
        straight(EdgeMidpoint(first), EdgeMidpoint(bits & ~first), amplitude);
    } else if (count == 2) {
        // A quarter circle about the corner the two edges share.
        Vec corner{(bits & kEast) ? kSize : 0.0, (bits & kNorth) ? 0.0 : kSize};
        std::uint8_t first = bits & -bits;
        Vec a = EdgeMidpoint(first), b = EdgeMidpoint(bits & ~first);
        double a0 = std::atan2(a.y - corner.y, a.x - corner.x), a1 = std::atan2(b.y - corner.y, b.x - corner.x);
        // Takes the short way round. Seen from the bottom-right corner, the east midpoint lies at
        // -pi/2 and the south one at pi, 3 pi/2 apart; a full turn brings that down to a quarter.
        if (a1 - a0 > std::numbers::pi) a1 -= 2 * std::numbers::pi;
        if (a0 - a1 > std::numbers::pi) a1 += 2 * std::numbers::pi;
        std::vector<Vec> line;
        for (int i = 0; i <= kSteps; ++i) {
            double t = static_cast<double>(i) / kSteps, ang = a0 + (a1 - a0) * t;
            // Half a tile is the distance from the corner to both midpoints, and Meander is 0 with
            // zero slope at the ends, so the arc meets the edges exactly there and at right
            // angles.
            double r = kSize / 2 + amplitude * Meander(t);
            line.push_back(Vec{corner.x + r * std::cos(ang), corner.y + r * std::sin(ang)});
        }
        paths.push_back(line);
    } else {
        for (std::uint8_t e : {kNorth, kEast, kSouth, kWest}) {
            if (bits & e) straight(EdgeMidpoint(e), hub, 0);
        }
    }
    return paths;
}

Vec SiteHub(Site site) {
    switch (site) {
    case Site::Fortress: return Vec{131, 131};  // the objective point falls on the keep
    case Site::JapaneseFieldSouth: return Vec{242, 150};
    case Site::AlliedFieldSouth: return Vec{58, 150};
    default: return Vec{150, 150};
    }
}

struct Feature {
    double x, y, r, phase;
    Rgb color;
};

// Pulls a coordinate within kEdgeMargin of an edge, on either side of it, onto that edge. side is
// 0 for the low edge and 1 for the high one, and is written only when snapped becomes true.
double Snap(double v, bool& snapped, int& side) {
    if (std::abs(v) < kEdgeMargin) {
        snapped = true;
        side = 0;
        return 0;
    }
    if (std::abs(v - kSize) < kEdgeMargin) {
        snapped = true;
        side = 1;
        return kSize;
    }
    return v;
}

enum class FeatureKind { Tree, Bush };

// A circle whose radius wobbles with the angle by up to 22 pixels, so variant 0 reaches between 48
// and 92 from its centre.
bool InCopse(Vec f, int variant) {
    const double cx[] = {150, 128, 170}, cy[] = {140, 166, 124}, r[] = {70, 58, 52};
    double dx = f.x - cx[variant % 3], dy = f.y - cy[variant % 3], a = std::atan2(dy, dx);
    return std::hypot(dx, dy) < r[variant % 3] + 14 * std::sin(3 * a + 1 + variant) + 8 * std::sin(5 * a);
}

// Weight of a tile's own interior: 0 within reach of an edge, 1 in the middle.
double InteriorWeight(Vec p) {
    double d = std::min({p.x, p.y, kSize - p.x, kSize - p.y});
    // Starts a little beyond kEdgeMargin so that a site's tints fade out before the border, where
    // the neighbour may have another site.
    return SmoothStep(kEdgeMargin + 4, 90, d);
}

// Decides a tree or bush from shared information only when it lies within
// reach of an edge: there it is judged at its projection onto the edge (or at
// the corner), where both tiles see the same fields and the same edge bits.
bool FeatureAllowed(const TileGeometry& g, Vec f, double r, FeatureKind kind, double chance) {
    bool sx = false, sy = false;
    int sideX = 0, sideY = 0;
    Vec p{Snap(f.x, sx, sideX), Snap(f.y, sy, sideY)};
    const TileKey& key = g.key();
    double forest = g.Forest(p), water = g.Water(p);
    // A stricter limit than the 0.44 at which RenderTile starts the sand, which leaves a margin
    // before the beach.
    if (water > 0.38) return false;
    bool copse = key.site == Site::Copse && !sx && !sy && InCopse(f, key.variant);
    // chance is a draw fixed per candidate: a bush needs open ground and a draw of at most 0.16,
    // and the next line lowers that to 0.05 except in the interior of a heath, since a neighbour
    // cannot see this tile's site.
    if (kind == FeatureKind::Tree ? (forest < 0.5 && !copse) : (forest > 0.45 || chance > 0.16)) return false;
    if (kind == FeatureKind::Bush && chance > 0.05 && (sx || sy || key.site != Site::Heath)) return false;
    if (sx && sy) return true;  // at a corner only the corner's own ground counts: four tiles share it
    if (sx || sy) {
        std::uint8_t edge = sx ? (sideX == 0 ? kWest : kEast) : (sideY == 0 ? kNorth : kSouth);
        // Roads and rivers reach an edge at its midpoint, so the distance along the edge from
        // there stands in for the real distance, which would depend on how this tile's path runs
        // on.
        double along = sx ? p.y : p.x;
        if (key.clearEdges & edge) return false;
        if ((key.roads & edge) && std::abs(along - kSize / 2) < kRoadHalfWidth + r + 5) return false;
        if ((key.rivers & edge) && std::abs(along - kSize / 2) < kRiverHalfWidth + r + 6) return false;
        return true;
    }
    if (g.RoadDistance(f) < kRoadHalfWidth + r + 4) return false;
    if (g.RiverDistance(f) < kRiverHalfWidth + r + 5) return false;
    // Only interior points get this far. The sites that fall to default keep their interior free
    // of trees and bushes.
    switch (key.site) {
    case Site::None:
    case Site::Meadow:
    case Site::Craters: return true;
    case Site::Heath: return kind == FeatureKind::Bush ? chance < 0.16 : true;
    case Site::Copse: return kind == FeatureKind::Tree ? InCopse(f, key.variant) || forest >= 0.5 : true;
    default: return false;
    }
}

// Periodic jittered lattice of candidate features; only the accepted ones are kept.
std::vector<Feature> PlaceFeatures(const TileGeometry& g, int cellSize, FeatureKind kind, std::uint64_t seed) {
    // cellSize has to divide kTileSize, or the lattice would not repeat from tile to tile.
    const int n = kTileSize / cellSize;
    std::vector<Feature> out;
    const Rgb treeColors[] = {HexRgb(0x3A6A2C), HexRgb(0x467A32), HexRgb(0x325E28), HexRgb(0x4E7A30)};
    // One extra ring of cells covers crowns rooted outside that reach into the tile.
    for (int j = -1; j <= n; ++j) {
        for (int i = -1; i <= n; ++i) {
            // With n = 15, column -1 hashes as 14, just as the left neighbour's own last column
            // does, so both tiles propose the same crown across their border.
            auto wi = static_cast<std::uint64_t>((i + n) % n), wj = static_cast<std::uint64_t>((j + n) % n);
            std::uint64_t h = Hash(seed, wi, wj);
            // The jitter keeps a centre between 0.15 and 0.85 of its cell: 3 to 17 pixels in a
            // 20-pixel one. The second argument of Hash gives each property its own draw.
            double fx = (i + 0.15 + 0.7 * Unit(Hash(h, 1))) * cellSize,
                   fy = (j + 0.15 + 0.7 * Unit(Hash(h, 2))) * cellSize;
            // Tree radii start at 8 and bush radii end at 6.5; RenderTile relies on this gap to
            // tell them apart.
            double r = kind == FeatureKind::Tree ? 8.0 + 3.0 * Unit(Hash(h, 3)) : 4.0 + 2.5 * Unit(Hash(h, 3));
            if (fx < -kEdgeMargin || fy < -kEdgeMargin || fx > kSize + kEdgeMargin || fy > kSize + kEdgeMargin)
                continue;
            if (!FeatureAllowed(g, Vec{fx, fy}, r, kind, Unit(Hash(h, 4)))) continue;
            Rgb c = kind == FeatureKind::Tree ? treeColors[Hash(h, 5) % 4] : HexRgb(0x4C7A36);
            out.push_back(Feature{fx, fy, r, Unit(Hash(h, 6)) * 6.28, c});
        }
    }
    return out;
}

// feature is null where no crown covers the point, and otherwise points into the vector the grid
// was built from. nx, ny, nz is the surface normal, of length 1.
struct CrownHit {
    const Feature* feature = nullptr;
    double nx = 0, ny = 0, nz = 1;
};

// Features sorted into 20-pixel buckets, so a pixel only looks at the
// crowns that can reach it.
class FeatureGrid {
public:
    static constexpr int kCell = 20, kCells = kTileSize / kCell + 4;  // with a border for crowns outside the tile
    // Keeps a reference and stores indices, so the vector must outlive the grid and stay
    // unchanged.
    explicit FeatureGrid(const std::vector<Feature>& features) : features_(features), buckets_(kCells * kCells) {
        for (std::size_t i = 0; i < features_.size(); ++i) {
            const Feature& f = features_[i];
            // Outlines swell to at most 1 + 0.07 + 0.045 = 1.115 times r, so a reach of 1.2 misses
            // no bucket.
            double reach = f.r * 1.2;
            for (int cy = Cell(f.y - reach); cy <= Cell(f.y + reach); ++cy) {
                for (int cx = Cell(f.x - reach); cx <= Cell(f.x + reach); ++cx) {
                    buckets_[static_cast<std::size_t>(cy * kCells + cx)].push_back(static_cast<int>(i));
                }
            }
        }
    }
    CrownHit At(double x, double y) const {
        CrownHit best;
        double bestZ = -1;
        for (int i : buckets_[static_cast<std::size_t>(Cell(y) * kCells + Cell(x))]) {
            const Feature& f = features_[static_cast<std::size_t>(i)];
            double dx = x - f.x, dy = y - f.y;
            double d2 = dx * dx + dy * dy;
            // 1.25 is the square of about 1.118, just over the greatest swelling of 1.115, so this
            // rejects without a root or an angle and cuts off no lobe.
            if (d2 >= f.r * f.r * 1.25) continue;
            double d = std::sqrt(d2), a = std::atan2(dy, dx);
            double reff = f.r * (1 + 0.07 * std::sin(3 * a + f.phase) + 0.045 * std::sin(7 * a + 2 * f.phase));
            if (d >= reff) continue;
            double nz = std::sqrt(1 - (d / reff) * (d / reff));
            // Where crowns overlap the highest point wins, with each crown taken as a dome r high.
            if (nz * f.r > bestZ) {
                bestZ = nz * f.r;
                best = CrownHit{&f, dx / reff, dy / reff, nz};
            }
        }
        return best;
    }

private:
    static int Cell(double v) { return std::clamp(static_cast<int>(std::floor(v / kCell)) + 2, 0, kCells - 1); }
    const std::vector<Feature>& features_;
    std::vector<std::vector<int>> buckets_;
};

// Squared distance fields of the tile's paths, splatted segment by segment.
std::vector<float> DistanceField(const std::vector<std::vector<Vec>>& paths, double reach) {
    std::vector<float> field(static_cast<std::size_t>(kTileSize) * kTileSize, 1e9f);
    for (const auto& line : paths) {
        for (std::size_t s = 0; s + 1 < line.size(); ++s) {
            Vec a = line[s], b = line[s + 1];
            int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
            int x1 = std::min(kTileSize - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + reach)));
            int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
            int y1 = std::min(kTileSize - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + reach)));
            double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
                    double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
                    double ex = px - t * dx, ey = py - t * dy;
                    float d = static_cast<float>(ex * ex + ey * ey);
                    float& slot = field[static_cast<std::size_t>(y) * kTileSize + x];
                    slot = std::min(slot, d);
                }
            }
        }
    }
    for (float& v : field) v = std::sqrt(v);
    return field;
}

// The broad light and dark of the grass repeats with every tile, so it is kept
// faint; the fine grain and the sites' own interiors carry the variety.
Rgb GroundColor(double x, double y, double forest, Site site, int variant) {
    const Noises& noise = Noise();
    double n = noise.grass(x, y);
    double dry = noise.dry(x, y);
    double patch = noise.patch[variant % 3](x, y);
    double fine = noise.fine(x, y);
    Rgb grass = Mix(HexRgb(0x5C8238), HexRgb(0x6E9444), n);
    grass = Mix(grass, HexRgb(0x8A9450), SmoothStep(0.6, 0.75, dry) * 0.3);
    double interior = InteriorWeight(Vec{x, y});
    if (site == Site::Meadow) {
        grass = Mix(grass, HexRgb(0x66963E), interior * 0.35);
        // The hash depends only on the pixel, so flowers stand in the same places in every meadow
        // tile. In the middle about one pixel in 500 gets one, and bit 256 picks its colour.
        std::uint64_t h = Hash(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 0xF10);
        if (Unit(h) < 0.002 * interior) return (h & 256) ? HexRgb(0xE8E2B0) : HexRgb(0xD8B848);
    } else if (site == Site::Heath) {
        grass = Mix(grass, HexRgb(0x8E8E52), interior * 0.55 * (0.6 + 0.8 * patch));
    }
    grass = Scale(grass, 0.9 + 0.2 * fine);
    Rgb floor = Mix(HexRgb(0x2C4222), HexRgb(0x3C5428), fine);
    return Mix(grass, floor, SmoothStep(0.40, 0.56, forest));
}

Rgb SeaColor(double x, double y, double water) {
    // Expects water of at least 0.5, where the shore begins: surf at 0.5, plain water from 0.515
    // and full depth at 0.9.
    double depth = SmoothStep(0.5, 0.9, water);
    double wave = Noise().waves(x, y);
    Rgb c = Mix(HexRgb(0x4C9AAE), HexRgb(0x24507E), depth);
    c = Scale(c, 0.95 + 0.1 * wave);
    if (water < 0.515) c = Mix(HexRgb(0xD2E4E4), c, SmoothStep(0.5, 0.515, water));  // surf line
    return c;
}

Rgb RiverColor(double x, double y, double distance) {
    double wave = Noise().ripples(x, y);
    Rgb c = Mix(HexRgb(0x34688E), HexRgb(0x4E8AA8), SmoothStep(2, kRiverHalfWidth, distance));
    return Scale(c, 0.95 + 0.1 * wave);
}

Rgb RoadColor(double x, double y, double distance) {
    // distance has no sign, so the one test below draws both ruts, 3 to 5 pixels either side of
    // the centre line.
    double grain = Noise().grit(x, y);
    Rgb c = Mix(HexRgb(0xAE9466), HexRgb(0xA08858), grain);
    // Wheel ruts either side of the crown.
    if (std::abs(distance - 4.0) < 1.0) c = Scale(c, 0.88);
    return c;
}

// RenderTile counts covers in an array of eleven, one slot for each kind listed here; a new kind
// needs both a case and a slot.
Rgb CoverColor(Cover c) {
    switch (c) {
    case Cover::Grass: return HexRgb(0x5E8A3E);
    case Cover::Forest: return HexRgb(0x2F5A2A);
    case Cover::Water: return HexRgb(0x2C5E92);
    case Cover::Sand: return HexRgb(0xD0BE84);
    case Cover::River: return HexRgb(0x4C86BA);
    case Cover::Road: return HexRgb(0xC0A26A);
    case Cover::Town: return HexRgb(0x9A7A66);
    case Cover::Runway: return HexRgb(0xC4C2B4);
    case Cover::Fort: return HexRgb(0xB4483A);
    case Cover::Field: return HexRgb(0xB8AA5A);
    case Cover::FieldAlt: return HexRgb(0x8C9A48);
    }
    return Rgb{};
}

}  // namespace

Vec EdgeMidpoint(std::uint8_t edge) {
    switch (edge) {
    case kNorth: return Vec{kSize / 2, 0};
    case kEast: return Vec{kSize, kSize / 2};
    case kSouth: return Vec{kSize / 2, kSize};
    default: return Vec{0, kSize / 2};
    }
}

double PolylineDistance(const std::vector<Vec>& line, Vec p) {
    double best = 1e9;
    for (std::size_t s = 0; s + 1 < line.size(); ++s) {
        Vec a = line[s], b = line[s + 1];
        double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
    }
    return best;
}

// hub_ feeds both BuildPaths calls, so the class must declare it ahead of roads_ and rivers_.
// Meander peaks at about 0.77, so roads sway by nearly 4 pixels and rivers by about 12.
TileGeometry::TileGeometry(const TileKey& key)
    : key_(key),
      hub_(SiteHub(key.site)),
      roads_(BuildPaths(key.roads, hub_, 5)),
      rivers_(BuildPaths(key.rivers, hub_, 16)) {}

double TileGeometry::RoadDistance(Vec p) const {
    double best = 1e9;
    for (const auto& line : roads_) best = std::min(best, PolylineDistance(line, p));
    return best;
}

double TileGeometry::RiverDistance(Vec p) const {
    double best = 1e9;
    for (const auto& line : rivers_) best = std::min(best, PolylineDistance(line, p));
    return best;
}

double TileGeometry::Water(Vec p) const {
    // Corner blend plus noise centred on 0: a blend of 0.5 with noise 0.6 gives 0.56, past the 0.5
    // at which RenderTile paints water. The sum is not clamped to the range 0 to 1.
    return CornerBlend(key_.corners, Ground::Water, p) + 0.6 * (Noise().water(p.x, p.y) - 0.5);
}

double TileGeometry::Forest(Vec p) const {
    return CornerBlend(key_.corners, Ground::Forest, p) + 0.6 * (Noise().forest(p.x, p.y) - 0.5);
}

RenderedTile RenderTile(const TileKey& key) {
    TileGeometry g(key);
    std::vector<float> roadDist = DistanceField(g.roads(), kRoadHalfWidth + 6);
    std::vector<float> riverDist = DistanceField(g.rivers(), kRiverHalfWidth + 8);
    std::vector<Feature> trees = PlaceFeatures(g, 20, FeatureKind::Tree, kForestSeed + 1);
    std::vector<Feature> bushes = PlaceFeatures(g, 30, FeatureKind::Bush, kGrassSeed + 3);
    trees.insert(trees.end(), bushes.begin(), bushes.end());
    // The bushes have to be inserted before this, because the grid indexes the vector as it
    // stands.
    const FeatureGrid crowns(trees);
    const bool bridge = key.roads != 0 && key.rivers != 0;

    Surface surface(kTileSize, kTileSize);
    std::vector<Cover> cover(static_cast<std::size_t>(kTileSize) * kTileSize);
    // cairo must finish its own drawing before the pixels are touched directly;
    // cairo_surface_mark_dirty below tells it of the changes before DrawSite draws again.
    cairo_surface_flush(surface.surface());
    unsigned char* data = cairo_image_surface_get_data(surface.surface());
    int stride = cairo_image_surface_get_stride(surface.surface());
    for (int y = 0; y < kTileSize; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < kTileSize; ++x) {
            Vec p{x + 0.5, y + 0.5};
            std::size_t i = static_cast<std::size_t>(y) * kTileSize + x;
            double water = g.Water(p), forest = g.Forest(p);
            // Later layers overwrite earlier ones: ground, sand, river, road, sea, bridge. Keep c
            // and k changing together, or the miniature will not match the tile.
            Rgb c = GroundColor(p.x, p.y, forest, key.site, key.variant);
            Cover k = forest >= 0.5 ? Cover::Forest : Cover::Grass;
            double rd = riverDist[i], od = roadDist[i];
            if (water > 0.44 && rd >= kRiverHalfWidth + 3.5) {
                c = Mix(c, HexRgb(0xD4C48C), SmoothStep(0.44, 0.455, water));
                if (water > 0.47) c = Mix(c, HexRgb(0xB4A478), SmoothStep(0.47, 0.5, water));
                k = Cover::Sand;
            }
            if (rd < kRiverHalfWidth + 3.5) {
                c = rd < kRiverHalfWidth ? RiverColor(p.x, p.y, rd) : HexRgb(0x8A7C58);
                k = Cover::River;
            }
            if (od < kRoadHalfWidth + 1.5 && !(bridge && rd < kRiverHalfWidth + 6)) {
                c = od < kRoadHalfWidth ? RoadColor(p.x, p.y, od) : Mix(HexRgb(0x86744E), c, 0.3);
                k = Cover::Road;
            }
            if (water >= 0.5) {
                // A river keeps its colour a little way out, then fades into the sea.
                Rgb sea = SeaColor(p.x, p.y, water);
                c = rd < kRiverHalfWidth + 3.5 ? Mix(RiverColor(p.x, p.y, rd), sea, SmoothStep(0.49, 0.56, water))
                                               : sea;
                k = Cover::Water;
            }
            if (bridge && od < kRoadHalfWidth + 2 && rd < kRiverHalfWidth + 6) {
                // Timber bridge: planks across the road, rails along its sides.
                bool rail = od > kRoadHalfWidth - 1.2;
                // The road's own direction: y if it uses the north edge, else x. Pixel centres in
                // a run of four are 0.5, 1.5, 2.5 and 3.5, so one in four falls below 0.9 and
                // becomes a seam.
                double along = (key.roads & kNorth) ? p.y : p.x;
                bool seam = std::fmod(along, 4.0) < 0.9;
                c = rail ? HexRgb(0x4A3624) : (seam ? HexRgb(0x6E5438) : HexRgb(0x8E6E48));
                if (od > kRoadHalfWidth + 0.8) c = HexRgb(0x2E2418);
                k = Cover::Road;
            }
            cover[i] = k;
            row[x] = 0xFF000000u | (static_cast<std::uint32_t>(c.r) << 16) | (c.g << 8) | c.b;
        }
    }
    // Trees and bushes with their shadows, lit from the north-west.
    const double lx = -0.55, ly = -0.55, lz = 0.63;
    // A second pass over the finished pixels. The light vector points up and to the left, as y
    // grows downwards, and its length is about 1, so diffuse runs from 0 to about 1.
    for (int y = 0; y < kTileSize; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < kTileSize; ++x) {
            double px = x + 0.5, py = y + 0.5;
            CrownHit hit = crowns.At(px, py);
            std::uint32_t v = row[x];
            Rgb c{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
            if (hit.feature) {
                double diffuse = std::max(0.0, hit.nx * lx + hit.ny * ly + hit.nz * lz);
                double leaf = Noise().leaves(px, py);
                c = Scale(hit.feature->color, (0.5 + 0.75 * diffuse) * (0.9 + 0.2 * leaf));
                // Trees turn grass to forest in the miniature as well; the radius test leaves
                // bushes out, and roads or sand under a crown keep their cover.
                if (cover[static_cast<std::size_t>(y) * kTileSize + x] == Cover::Grass && hit.feature->r >= 8)
                    cover[static_cast<std::size_t>(y) * kTileSize + x] = Cover::Forest;
            } else if (crowns.At(px - 4, py - 4).feature) {
                c = Scale(c, 0.62);
            } else {
                continue;
            }
            row[x] = 0xFF000000u | (static_cast<std::uint32_t>(c.r) << 16) | (c.g << 8) | c.b;
        }
    }
    cairo_surface_mark_dirty(surface.surface());
    // DrawSite leaves cover untouched; OverrideSmallTile gets the key and the counted blocks to
    // change them afterwards.
    DrawSite(surface.cr(), g);

    RenderedTile out;
    out.full = surface.ToPicture(false);
    // Overview: the commonest cover of each third, with roads and rivers kept
    // as one-pixel lines wherever they cross a third noticeably.
    std::array<Cover, 9> blocks{};
    for (int by = 0; by < 3; ++by) {
        for (int bx = 0; bx < 3; ++bx) {
            std::array<int, 11> counts{};
            for (int y = by * 100; y < by * 100 + 100; ++y) {
                for (int x = bx * 100; x < bx * 100 + 100; ++x) {
                    ++counts[static_cast<std::size_t>(cover[static_cast<std::size_t>(y) * kTileSize + x])];
                }
            }
            Cover best = static_cast<Cover>(std::max_element(counts.begin(), counts.end()) - counts.begin());
            // Of the 10000 pixels in a block, more than 1200 of river or 900 of road win over the
            // commonest cover. Road is tested last and so beats river where both pass, as can
            // happen at a bridge.
            if (counts[static_cast<std::size_t>(Cover::River)] > 1200) best = Cover::River;
            if (counts[static_cast<std::size_t>(Cover::Road)] > 900) best = Cover::Road;
            blocks[static_cast<std::size_t>(by * 3 + bx)] = best;
        }
    }
    OverrideSmallTile(key, blocks);
    out.small = Picture(kSmallTileSize, kSmallTileSize);
    for (int i = 0; i < 9; ++i) {
        Rgb c = CoverColor(blocks[static_cast<std::size_t>(i)]);
        out.small.At(i % 3, i / 3) = Rgba{c.r, c.g, c.b, 255};
    }
    return out;
}

}  // namespace kv::assetgen
