/*
 * Turns letter drawings of ground and sites, plus waypoint lists for roads and rivers, into a grid
 * of small indexes into a list of distinct tile patterns. Each tile first gets its four corners
 * and its site, then the roads and rivers are traced into it as bits for the edges they cross. A
 * second pass fills in plain country, picks drawing variants and checks the finished tile, and a
 * last pass merges equal tiles. The order matters, since the choices and checks depend on the
 * traced bits and merging needs final tiles. A mistake in the tables that the checks catch ends in
 * a std::logic_error.
 */
#include "battlefield.h"

#include <map>
#include <stdexcept>
#include <string>

#include "random.h"

namespace kv::assetgen {

namespace {

// Ground at the 31 × 31 tile corners: '.' open country, '~' water, 'T' forest.
// The Japanese hold the north-west, the Allies the south-east; the river and
// the sea's bay lie between them, the fortress in the middle.
constexpr const char* kCorners[kGridSize + 1] = {
    "..................~~~~~~~~~~~~~",  // 0
    "...TT.............~~~~~~~~~~~~~", "..TTTT.............~~~~~~~~~~~~",
    "..TTTTT............~~~~~~~~~~~~", "...TTTT.............~~~~~~~~~~~",
    "....TT......TTT......~~~~~~~~~~",  // 5
    "...........TTTTT.....~~~~~~~~~~", "............TTTT......~~~~~~~~~",
    ".............TTT.....~~~~~~~~~~", "..............T.......~~~~~~~~~",
    "........................~~~~~~~",  // 10
    "........................~~~~~~~", ".........................~~~~~~",
    "..........................~~~~~", "...........................~~~~",
    ".TT........................~~~~",  // 15
    ".TTT................TT......~~~", "..TT...............TTTT......~~",
    ".TT................TTTTT......~", "....~~.....TT.......TTTTT......",
    "...~~~~...TTTT.......TTTT......",  // 20
    "...~~~~..TTTTTT.......TT.......", "....~~~..TTTTTT................",
    "........TTTTTTT................", ".........TTTTT.................",
    "..........TTT..................",  // 25
    "......................TTT......", ".....................TTTT......",
    "......................TTT......", ".......................T.......",
    "...............................",  // 30
};

// What stands in each tile: 'j'/'J' Japanese airfield north/south half,
// 'a'/'A' Allied airfield north/south half, 'F' the fortress at the objective,
// 'H' town, 'f' farmland, 'c' shell craters, 'h' farmstead.
constexpr const char* kSites[kGridSize] = {
    "..............................",  // 0
    "......f.......................", ".........f....h...............",
    ".......f....f.................", ".........h....................",
    "........f........H............",  // 5
    "..f................f..........", ".j...f...f....................",
    ".J....H.......................", "...f......f.........f.........",
    "..........f.....c.............",  // 10
    "....h.........c...c...........", "........c....c..c.............",
    "..f...............cc..........", "..............HFH.......H.....",
    ".....f.......c.H..c...........",  // 15
    "....h.......c...c.............", ".................c........h...",
    "......H..f....................", "..............f.............f.",
    ".................f............",  // 20
    "...........................h..", ".f...............h.......f....",
    "................f........f....", "...h..................H.......",
    "........f.................f...",  // 25
    "...........f......h...........", "...h........................a.",
    "............h...f...........A.", ".....................f........",
};

// Tile coordinates, with x growing to the east and y to the south, which is how Trace assigns its
// edge bits.
struct Waypoint {
    int x, y;
};

// Roads and rivers as corner points of axis-parallel runs of tiles; a point
// outside the grid lets a river come in across the map's edge.
const std::vector<std::vector<Waypoint>> kRoads = {
    {{1, 8}, {9, 8}, {9, 14}, {15, 14}},                                     // Japanese airfield to the fortress
    {{15, 14}, {15, 7}, {17, 7}, {17, 5}},                                   // fortress to the harbour town
    {{15, 14}, {24, 14}},                                                    // fortress to the coast village
    {{28, 28}, {25, 28}, {25, 24}, {19, 24}, {19, 18}, {15, 18}, {15, 14}},  // Allied airfield to the fortress
    {{6, 8}, {6, 18}},                                                       // west town to the lake village
};
// The first river enters from x = -1 and ends in the sea at (22, 8). The second starts in the lake
// at (5, 21) and leaves over the south edge, as y = 30 is one past the last row. Both inland ends
// lie on tiles with water at all four corners, where DesignBattlefield drops the river bits.
const std::vector<std::vector<Waypoint>> kRivers = {
    {{-1, 11}, {3, 11}, {3, 13}, {17, 13}, {17, 10}, {19, 10}, {19, 8}, {22, 8}},
    {{5, 21}, {5, 25}, {7, 25}, {7, 30}},
};

// Meadow, heath and copse have no letter, because DesignBattlefield hands them out itself. An
// unknown letter throws, so a slip in the table can't pass as open country.
Site SiteOf(char c) {
    switch (c) {
    case '.': return Site::None;
    case 'f': return Site::Farmland;
    case 'c': return Site::Craters;
    case 'h': return Site::Farmstead;
    case 'H': return Site::Town;
    case 'F': return Site::Fortress;
    case 'j': return Site::JapaneseFieldNorth;
    case 'J': return Site::JapaneseFieldSouth;
    case 'a': return Site::AlliedFieldNorth;
    case 'A': return Site::AlliedFieldSouth;
    default: throw std::logic_error(std::string("unknown site letter '") + c + "'");
    }
}

Ground GroundOf(char c) {
    switch (c) {
    case '.': return Ground::Grass;
    case '~': return Ground::Water;
    case 'T': return Ground::Forest;
    default: throw std::logic_error(std::string("unknown ground letter '") + c + "'");
    }
}

std::string Where(int x, int y) { return "tile (" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Every step marks the edge it leaves by and the opposite edge of the tile it enters, so
// neighbours agree on what crosses between them. Bits are only added, which makes bends and
// junctions come out by themselves: the run from (1, 8) to (9, 8) gives (9, 8) its west bit and
// the next run adds south. The fortress tile (15, 14) collects all four from four roads.
void Trace(std::array<TileKey, kGridSize * kGridSize>& tiles, const std::vector<Waypoint>& path, bool river) {
    auto inside = [](int x, int y) { return x >= 0 && y >= 0 && x < kGridSize && y < kGridSize; };
    auto bits = [&](int x, int y) -> std::uint8_t& {
        TileKey& t = tiles[static_cast<std::size_t>(x * kGridSize + y)];
        return river ? t.rivers : t.roads;
    };
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        Waypoint a = path[i], b = path[i + 1];
        // The loop below stops only when it lands exactly on b. A slanted run such as (0, 0) to
        // (2, 1) would step through (1, 1) and (2, 2) and miss it for good.
        if (a.x != b.x && a.y != b.y) throw std::logic_error("a road or river run is not axis-parallel");
        // The comparisons give the sign of the run, so (9, 8) to (9, 14) yields dx = 0, dy = 1.
        // Two equal points yield no step and mark nothing.
        int dx = (b.x > a.x) - (b.x < a.x), dy = (b.y > a.y) - (b.y < a.y);
        std::uint8_t forward = dx > 0 ? kEast : dx < 0 ? kWest : dy > 0 ? kSouth : kNorth;
        std::uint8_t backward = dx > 0 ? kWest : dx < 0 ? kEast : dy > 0 ? kNorth : kSouth;
        for (int x = a.x, y = a.y; x != b.x || y != b.y; x += dx, y += dy) {
            // Tiles outside the grid are walked but not written. For the step from (-1, 11) to (0,
            // 11) only the west bit of (0, 11) is set, and the river appears to come in from
            // beyond the map.
            if (inside(x, y)) bits(x, y) |= forward;
            if (inside(x + dx, y + dy)) bits(x + dx, y + dy) |= backward;
        }
    }
}

// Expects a finished tile: the traced bits and the site must be final, and river bits under open
// water already cleared.
void Check(const TileKey& t, int x, int y) {
    bool allGrass = true, allWater = true;
    for (Ground g : t.corners) {
        allGrass = allGrass && g == Ground::Grass;
        allWater = allWater && g == Ground::Water;
    }
    if (allWater && t.roads) throw std::logic_error("a road runs into open water at " + Where(x, y));
    if (t.roads && t.rivers) {
        // Only two straight lines at right angles pass, as at (9, 13), where the road has north
        // and south and the river east and west. A bend, an end or a junction on a river tile
        // throws.
        bool crossing = (t.roads == (kNorth | kSouth) && t.rivers == (kEast | kWest)) ||
                        (t.roads == (kEast | kWest) && t.rivers == (kNorth | kSouth));
        if (!crossing)
            throw std::logic_error("a road meets a river other than at a straight crossing at " + Where(x, y));
    }
    if (t.site != Site::None) {
        if (!allGrass) throw std::logic_error("a site needs open country at all four corners at " + Where(x, y));
        if (t.rivers) throw std::logic_error("a river runs through a site at " + Where(x, y));
        // Towns, the fortress and airfields are left out of this list because roads may enter
        // them, as the one through the town tile (14, 14) does.
        bool decoration = t.site == Site::Farmland || t.site == Site::Craters || t.site == Site::Farmstead ||
                          t.site == Site::Meadow || t.site == Site::Heath || t.site == Site::Copse;
        if (decoration && t.roads)
            throw std::logic_error("fields, farms and craters need a tile without roads at " + Where(x, y));
    }
}

}  // namespace

Battlefield DesignBattlefield() {
    std::array<TileKey, kGridSize * kGridSize> tiles{};
    for (int x = 0; x < kGridSize; ++x) {
        for (int y = 0; y < kGridSize; ++y) {
            TileKey& t = tiles[static_cast<std::size_t>(x * kGridSize + y)];
            // The corners go clockwise from the north-west. The drawings are indexed row first,
            // while the tiles are stored column by column as x * kGridSize + y; the extra row and
            // column of corners keep x + 1 and y + 1 in range.
            t.corners = {GroundOf(kCorners[y][x]), GroundOf(kCorners[y][x + 1]), GroundOf(kCorners[y + 1][x + 1]),
                         GroundOf(kCorners[y + 1][x])};
            t.site = SiteOf(kSites[y][x]);
        }
    }
    for (const auto& road : kRoads) Trace(tiles, road, false);
    for (const auto& river : kRivers) Trace(tiles, river, true);
    for (int x = 0; x < kGridSize; ++x) {
        for (int y = 0; y < kGridSize; ++y) {
            TileKey& t = tiles[static_cast<std::size_t>(x * kGridSize + y)];
            // A river running on into open water is simply under it there.
            bool allWater = true;
            for (Ground g : t.corners) allWater = allWater && g == Ground::Water;
            // Clearing the bits also lets such a tile share one pattern with the rest of the open
            // water.
            if (allWater) t.rivers = 0;
            // Plain country varies from tile to tile, or its repeats would show.
            bool allGrass = true;
            for (Ground g : t.corners) allGrass = allGrass && g == Ground::Grass;
            if (allGrass && t.site == Site::None && !t.roads && !t.rivers) {
                const Site plain[] = {Site::None,  Site::None, Site::Meadow, Site::Heath,
                                      Site::Copse, Site::None, Site::Meadow, Site::Heath};
                // Of the eight entries three leave the tile bare, two each give meadow and heath,
                // and one gives copse. The hash is fed a constant and the tile's position, so
                // neighbouring tiles don't influence the choice.
                t.site = plain[Hash(0x9A55, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)) % 8];
            }
            // Farms, fields, copses... come in a few drawings each.
            if (t.site == Site::Farmland || t.site == Site::Copse || t.site == Site::Farmstead ||
                t.site == Site::Craters || t.site == Site::Heath) {
                // Comes after the choice above, since heath and copse may only just have been
                // assigned. The result is 0 to 2; tiles of other kinds keep their variant
                // untouched, which avoids needless extra patterns.
                t.variant = static_cast<std::uint8_t>(
                    Hash(0x7A2, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)) % 3);
            }
            // The runway runs across the edge between an airfield's halves.
            if (t.site == Site::JapaneseFieldNorth || t.site == Site::AlliedFieldNorth) t.clearEdges = kSouth;
            if (t.site == Site::JapaneseFieldSouth || t.site == Site::AlliedFieldSouth) t.clearEdges = kNorth;
            Check(t, x, y);
        }
    }

    Battlefield field;
    std::map<TileKey, std::uint8_t> index;
    field.patterns.push_back(TileKey{});  // open grass first, so an all-zero grid is plain country
    index[TileKey{}] = 0;
    for (int x = 0; x < kGridSize; ++x) {
        for (int y = 0; y < kGridSize; ++y) {
            const TileKey& t = tiles[static_cast<std::size_t>(x * kGridSize + y)];
            // The index offered is the list's size before the push, which is the slot a new
            // pattern will take. If an equal tile is already known, emplace changes nothing and
            // it->second is the earlier index.
            auto [it, added] = index.emplace(t, static_cast<std::uint8_t>(field.patterns.size()));
            if (added) {
                // Indexes are one byte, so 255 is the last usable one. At size 256 the cast has
                // already wrapped to 0, and throwing here keeps that value out of the grid.
                if (field.patterns.size() == 256) throw std::logic_error("more than 256 distinct tiles");
                field.patterns.push_back(t);
            }
            field.grid[static_cast<std::size_t>(x * kGridSize + y)] = it->second;
        }
    }
    return field;
}

}  // namespace kv::assetgen
