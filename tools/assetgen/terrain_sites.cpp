// What stands inside a terrain tile: towns, the fortress at the objective, the
// two airfields, farms and shell craters. Sites keep clear of the outer
// kEdgeMargin of their tile (only an airfield's runway runs on into the next
// tile, across an edge both tiles mark as clear), so they never disturb a seam.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "random.h"
#include "terrain_internal.h"

namespace kv::assetgen {

namespace {

// Paints a site onto an already rendered tile and, separately, onto the nine pixels of the
// overview. DrawSite seeds one random generator from the tile key and hands it, with the geometry
// where roads or the hub matter, to the painter for that site. Painters layer the small shape
// helpers from the bottom up, shadow first and detail last, so the order of calls decides what
// stays visible. The generator is shared through a whole drawing: one draw more or less changes
// what follows it. OverrideSmallTile never looks at the painted picture, so its blocks have to be
// kept in step with the coordinates used here by hand.
constexpr double kPi = std::numbers::pi;

// Adds to whatever path is pending and fills both, so a caller must have used up or dropped its
// own path first. Filling leaves the path empty again.
void Rect(cairo_t* cr, double x, double y, double w, double h, Rgb c, double alpha = 1.0) {
    cairo_rectangle(cr, x, y, w, h);
    SetColor(cr, c, alpha);
    cairo_fill(cr);
}

// Dropping the old path matters here: cairo_arc joins its start to an existing current point with
// a straight line, which would add a stray wedge to the disc.
void Circle(cairo_t* cr, double x, double y, double r, Rgb c, double alpha = 1.0) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
    SetColor(cr, c, alpha);
    cairo_fill(cr);
}

// Only builds the path, for the caller to fill or stroke. Cairo links the four corner arcs with
// straight lines, which become the sides, so the arcs must stay in clockwise order and r must not
// exceed half the shorter side.
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 1.5 * kPi);
    cairo_close_path(cr);
}

// A gabled roof seen from above with its shadow: the half facing north-west
// catches the light.
void House(cairo_t* cr, double cx, double cy, double w, double h, Rgb roof) {
    Rect(cr, cx - w / 2 + 3, cy - h / 2 + 3, w, h, Rgb{20, 24, 12}, 0.45);
    // The ridge follows the longer side, and a square house counts as running along x. The lit
    // half is then the northern one, or the western one for an upright house.
    bool ridgeAlongX = w >= h;
    if (ridgeAlongX) {
        Rect(cr, cx - w / 2, cy - h / 2, w, h / 2, Scale(roof, 1.12));
        Rect(cr, cx - w / 2, cy, w, h / 2, Scale(roof, 0.80));
    } else {
        Rect(cr, cx - w / 2, cy - h / 2, w / 2, h, Scale(roof, 1.12));
        Rect(cr, cx, cy - h / 2, w / 2, h, Scale(roof, 0.80));
    }
    cairo_new_path(cr);
    if (ridgeAlongX) {
        cairo_move_to(cr, cx - w / 2, cy);
        cairo_line_to(cr, cx + w / 2, cy);
    } else {
        cairo_move_to(cr, cx, cy - h / 2);
        cairo_line_to(cr, cx, cy + h / 2);
    }
    SetColor(cr, Scale(roof, 0.6));
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_rectangle(cr, cx - w / 2, cy - h / 2, w, h);
    SetColor(cr, Scale(roof, 0.5));
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
}

// The gradient starts up and to the left of the centre while the shadow falls down and to the
// right, matching the light on the roofs.
void GardenTree(cairo_t* cr, double x, double y, double r) {
    Circle(cr, x + 3, y + 3, r, Rgb{20, 30, 12}, 0.45);
    cairo_pattern_t* p = cairo_pattern_create_radial(x - r * 0.35, y - r * 0.35, r * 0.1, x, y, r);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.38, 0.56, 0.24);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.16, 0.30, 0.12);
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

void SandbagPit(cairo_t* cr, double x, double y, double r, double gunAngle) {
    Circle(cr, x + 2, y + 2, r + 1.5, Rgb{20, 24, 12}, 0.4);
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
    SetColor(cr, HexRgb(0xB4A478));
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    Circle(cr, x, y, r - 1.5, HexRgb(0x6A5C40));
    cairo_new_path(cr);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + (r + 5) * std::cos(gunAngle), y + (r + 5) * std::sin(gunAngle));
    SetColor(cr, HexRgb(0x2A2A24));
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
}

// Direction of the nearest road: houses face the street.
bool NearestRoadRunsAlongX(const TileGeometry& g, Vec p) {
    // With no roads the loops never run and the answer stays true, so such houses lie along x. On
    // equal distances the segment met first wins, and an exact diagonal counts as running along x.
    double best = 1e9;
    bool alongX = true;
    for (const auto& line : g.roads()) {
        for (std::size_t s = 0; s + 1 < line.size(); ++s) {
            double d = PolylineDistance({line[s], line[s + 1]}, p);
            if (d < best) {
                best = d;
                alongX = std::abs(line[s + 1].x - line[s].x) >= std::abs(line[s + 1].y - line[s].y);
            }
        }
    }
    return alongX;
}

// Axis-aligned bounds with x0 <= x1 and y0 <= y1, used by DrawTown to keep houses and trees apart.
struct Box {
    double x0, y0, x1, y1;
    // True when the boxes come closer than gap on both axes. With gap 5, a box ending at x = 50
    // and one starting at 55 are still clear, since 55 - 5 < 50 is false; one starting at 54
    // collides if the y ranges are close too.
    bool Overlaps(const Box& o, double gap) const {
        return x0 - gap < o.x1 && o.x0 - gap < x1 && y0 - gap < o.y1 && o.y0 - gap < y1;
    }
};

// Works by rejection: the square and church claim their ground first, then houses try a jittered
// grid, then trees try random spots. What is accepted goes into placed, so later candidates yield
// to earlier ones and the three stages cannot be swapped without changing the town.
void DrawTown(cairo_t* cr, const TileGeometry& g, Rng& rng) {
    const Rgb roofs[] = {HexRgb(0xB0563A), HexRgb(0x9A4A34), HexRgb(0x7E5238), HexRgb(0x66707C), HexRgb(0xA86A44)};
    std::vector<Box> placed;
    const Vec hub = g.hub();
    // Three or more road bits mean a junction at the hub, which earns the square; a through road
    // or a dead end gets houses only.
    const bool square = std::popcount(g.key().roads) >= 3;
    if (square) {
        // A cobbled square with the church on one side.
        cairo_new_path(cr);
        cairo_arc(cr, hub.x, hub.y, 26, 0, 2 * kPi);
        SetColor(cr, HexRgb(0xA89C84));
        cairo_fill(cr);
        placed.push_back(Box{hub.x - 30, hub.y - 30, hub.x + 30, hub.y + 30});
        // The church sits up and to the right of the hub. Its box ends 36 pixels above the hub (46
        // - 10) while the square's box ends at 30, so the two stay apart.
        double cx = hub.x + 46, cy = hub.y - 46;
        House(cr, cx, cy, 34, 16, HexRgb(0x6E7680));
        Rect(cr, cx - 22 + 3, cy - 7 + 3, 10, 14, Rgb{20, 24, 12}, 0.45);
        Rect(cr, cx - 22, cy - 7, 10, 14, HexRgb(0x5A626C));
        Rect(cr, cx - 20, cy - 5, 6, 10, HexRgb(0x767E88));
        placed.push_back(Box{cx - 24, cy - 10, cx + 19, cy + 10});
    }
    for (int gy = 0; gy < 8; ++gy) {
        for (int gx = 0; gx < 8; ++gx) {
            // Cells are 33 apart, so centres run from 34 to 265 before the jitter of up to 6
            // either way. The size is drawn before the tests below, so a rejected house still uses
            // up these random numbers.
            double cx = 34 + gx * 33 + rng.Range(-6, 6), cy = 34 + gy * 33 + rng.Range(-6, 6);
            bool alongX = NearestRoadRunsAlongX(g, Vec{cx, cy});
            double longSide = rng.Range(18, 28), shortSide = rng.Range(12, 17);
            double w = alongX ? longSide : shortSide, h = alongX ? shortSide : longSide;
            Box box{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
            // The limits are uneven because of the shadow: a house ending at 275 casts its shadow
            // to 278, still short of 284, where the 16 pixel edge margin begins.
            if (box.x0 < 22 || box.y0 < 22 || box.x1 > 275 || box.y1 > 275) continue;
            bool clear = true;
            // The centre is tested as well as the corners because a road can slip between them. If
            // one crosses a 28 pixel house at mid-length, the corners are at least 14 from its
            // centre line, beyond the limit of 11, and only the centre reveals it.
            for (Vec corner :
                 {Vec{box.x0, box.y0}, Vec{box.x1, box.y0}, Vec{box.x0, box.y1}, Vec{box.x1, box.y1}, Vec{cx, cy}}) {
                if (g.RoadDistance(corner) < kRoadHalfWidth + 3) clear = false;
            }
            if (g.RoadDistance(Vec{cx, cy}) > 62) clear = false;  // towns hug their streets
            for (const Box& b : placed) clear = clear && !b.Overlaps(box, 5);
            // The last draw leaves some good plots empty. It is made only for plots that passed
            // the tests, since || stops early, so changing a test also shifts the random numbers
            // of the houses and trees after it.
            if (!clear || rng.Uniform() > 0.9) continue;
            placed.push_back(box);
            // The 4 is the last index of roofs, so it has to follow any change in the number of
            // colours.
            House(cr, cx, cy, w, h, roofs[rng.Int(0, 4)]);
        }
    }
    // Forty attempts, not forty trees: a spot too near a road or an earlier box is given up
    // without a retry. Trees have no upper limit on their distance from a road, so they can fill
    // the plots that houses may not use.
    for (int i = 0; i < 40; ++i) {
        double x = rng.Range(28, 272), y = rng.Range(28, 272), r = rng.Range(4, 6.5);
        Box box{x - r, y - r, x + r, y + r};
        bool clear = g.RoadDistance(Vec{x, y}) > kRoadHalfWidth + r + 2;
        for (const Box& b : placed) clear = clear && !b.Overlaps(box, 2);
        if (!clear) continue;
        placed.push_back(box);
        GardenTree(cr, x, y, r);
    }
}

// The fort is as large as the tile allows: its glacis ends kEdgeMargin in
// from the nearer edges, the keep being off the tile's centre.
constexpr double kFortSize = 1.08;

// Leaves a closed path of 25 points around c for the caller to fill, stroke or test. Each bastion
// is five stations of radius and angle in degrees, mirrored about its tip, and the bastions are 72
// degrees apart starting with one pointing north. At scale 1 the tips lie 88 * 1.08, about 95
// pixels, from c.
void FortTrace(cairo_t* cr, Vec c, double scale) {
    cairo_new_path(cr);
    for (int i = 0; i < 5; ++i) {
        double a = (-90 + i * 72) * kPi / 180;
        const double stations[][2] = {{62, -22}, {70, -16}, {88, 0}, {70, 16}, {62, 22}};
        for (const auto& s : stations) {
            double ang = a + s[1] * kPi / 180, r = s[0] * scale * kFortSize;
            cairo_line_to(cr, c.x + r * std::cos(ang), c.y + r * std::sin(ang));
        }
    }
    cairo_close_path(cr);
}

// A five-bastioned star fort with a moat, a keep at the objective point and
// guns on the bastion tips: the place both sides are fighting over.
void DrawFortress(cairo_t* cr, const TileGeometry& g, Rng& rng) {
    const Vec c = g.hub();
    // Round joins hold the wide strokes below to half their width beyond the bastion tips. The
    // glacis, 34 wide, thus ends 95 + 17 = 112 pixels from the hub; mitred corners would reach
    // further.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    FortTrace(cr, c, 1.0);
    SetColor(cr, HexRgb(0x9EB468), 0.45);  // mown glacis
    cairo_set_line_width(cr, 34);
    cairo_stroke(cr);
    // Moat and water are strokes centred on the wall line, so half of each lies inside the fort.
    // The masonry fill has to come after them to cover that half, leaving 11 pixels of moat
    // outside the wall.
    FortTrace(cr, c, 1.0);
    SetColor(cr, HexRgb(0x2E5A6A));  // moat
    cairo_set_line_width(cr, 22);
    cairo_stroke(cr);
    FortTrace(cr, c, 1.0);
    SetColor(cr, HexRgb(0x4A7A84));
    cairo_set_line_width(cr, 16);
    cairo_stroke(cr);
    FortTrace(cr, c, 1.0);
    SetColor(cr, HexRgb(0x9A907A));  // masonry
    cairo_fill(cr);
    FortTrace(cr, c, 0.95);
    SetColor(cr, HexRgb(0xB8AE94));  // wall walk
    cairo_fill(cr);
    FortTrace(cr, c, 0.86);
    SetColor(cr, HexRgb(0x6E8A4C));  // earth rampart
    cairo_fill(cr);
    FortTrace(cr, c, 0.72);
    SetColor(cr, HexRgb(0xB09C74));  // parade ground
    cairo_fill(cr);

    // Gates and bridges where the roads come in.
    for (std::uint8_t e : {kNorth, kEast, kSouth, kWest}) {
        if (!(g.key().roads & e)) continue;
        Vec m = EdgeMidpoint(e);
        // Unit vector from the keep to the middle of the edge, along which the gate and bridge are
        // laid. The hub must not coincide with that midpoint, or len is zero.
        double len = std::hypot(m.x - c.x, m.y - c.y), ux = (m.x - c.x) / len, uy = (m.y - c.y) / len;
        FortTrace(cr, c, 1.0);
        double wall = 0;
        // Walks outwards in half-pixel steps and keeps the last point inside the trace, since the
        // wall's distance depends on the direction. A road due north meets a bastion tip at wall =
        // 95; one due south meets the flat wall between two bastions at 64.5. The limit of 120 has
        // to stay beyond the tips if the fort grows.
        for (double s = 0; s < 120; s += 0.5) {
            if (cairo_in_fill(cr, c.x + s * ux, c.y + s * uy)) wall = s;
        }
        cairo_new_path(cr);
        auto segment = [&](double s0, double s1, double width, Rgb color) {
            cairo_new_path(cr);
            cairo_move_to(cr, c.x + s0 * ux, c.y + s0 * uy);
            cairo_line_to(cr, c.x + s1 * ux, c.y + s1 * uy);
            SetColor(cr, color);
            cairo_set_line_width(cr, width);
            cairo_stroke(cr);
        };
        // The distances count from the hub. The path starts at 16, under the keep of radius 18
        // that is painted later. The bridge runs to wall + 16, past the 11 pixels of moat, and its
        // 12 wide dark stroke shows as a rail of 1.5 on both sides of the 9 wide deck. The
        // gatehouse comes last and covers the joint at the wall.
        segment(16, wall - 4, 8, HexRgb(0x9A8460));
        segment(wall + 1, wall + 16, 12, HexRgb(0x3A2A1A));
        segment(wall + 1, wall + 16, 9, HexRgb(0x8A6A44));
        segment(wall - 7, wall + 1, 12, HexRgb(0x4A4438));
        segment(wall - 7, wall + 1, 7, HexRgb(0x2A2622));
    }
    // Barracks between the bastions, facing the keep.
    for (int i = 0; i < 5; ++i) {
        // Starting at -54 puts the barracks halfway between bastions, which start at -90 and are
        // 72 apart. Those above and below the keep (sines 0.81 and 1) lie along x, the two at its
        // sides (0.31) stand upright. At radius 41 with a half depth of 5, the southern one
        // reaches 46, just inside the parade ground's edge at about 46.8.
        double a = (-54 + i * 72) * kPi / 180;
        double x = c.x + 41 * std::cos(a), y = c.y + 41 * std::sin(a);
        bool alongX = std::abs(std::sin(a)) > 0.7;
        House(cr, x, y, alongX ? 22 : 10, alongX ? 10 : 22, HexRgb(0x7A7C78));
    }
    // Keep: a round tower with a red conical roof, seen from the air for miles.
    Circle(cr, c.x + 4, c.y + 4, 18, Rgb{20, 24, 12}, 0.5);
    Circle(cr, c.x, c.y, 18, HexRgb(0x8A8270));
    cairo_pattern_t* roof = cairo_pattern_create_radial(c.x - 5, c.y - 5, 1, c.x, c.y, 15);
    cairo_pattern_add_color_stop_rgb(roof, 0, 0.85, 0.36, 0.28);
    cairo_pattern_add_color_stop_rgb(roof, 1, 0.46, 0.16, 0.12);
    cairo_new_path(cr);
    cairo_arc(cr, c.x, c.y, 15, 0, 2 * kPi);
    cairo_set_source(cr, roof);
    cairo_fill(cr);
    cairo_pattern_destroy(roof);
    for (int i = 0; i < 5; ++i) {
        double a = (-90 + i * 72) * kPi / 180;
        // The radius of 80 is not multiplied by kFortSize, so it has to be adjusted along with it
        // to keep the guns on the rampart, whose tips lie near 82.
        SandbagPit(cr, c.x + 80 * std::cos(a), c.y + 80 * std::sin(a), 6.5, a + rng.Range(-0.3, 0.3));
    }
}

// Selects one of four drawings. DrawSite fills it by position, so the order of the members
// matters: {true, false} is the northern Allied half.
struct FieldLayout {
    bool allied;
    bool south;  // the tile with the apron, the spawn point and the road
};

void Runway(cairo_t* cr, const FieldLayout& f) {
    // The strip is centred on x = 155 and r is half its width, so the end semicircle meets both
    // sides without a step. The other end runs a pixel beyond the tile edge, so the surface fills
    // the last row completely.
    const double x0 = 120, x1 = 190, r = 35;
    cairo_new_path(cr);
    if (f.south) {
        cairo_move_to(cr, x0, -1);
        cairo_line_to(cr, x1, -1);
        cairo_line_to(cr, x1, 272 - r);
        cairo_arc(cr, (x0 + x1) / 2, 272 - r, r, 0, kPi);
    } else {
        cairo_move_to(cr, x0, 301);
        cairo_line_to(cr, x1, 301);
        cairo_line_to(cr, x1, 28 + r);
        // The negative direction carries the arc from the right side over the top to the left.
        // With cairo_arc it would bulge down into the runway instead.
        cairo_arc_negative(cr, (x0 + x1) / 2, 28 + r, r, 0, kPi);
    }
    cairo_close_path(cr);
    cairo_save(cr);
    // The clip lets holes, tyre marks and dashes be laid out over the whole tile height and still
    // stop at the rounded end. Keeping the path lets the fill below use it again.
    cairo_clip_preserve(cr);
    SetColor(cr, f.allied ? HexRgb(0x8E9282) : HexRgb(0xB4A886));
    cairo_fill(cr);
    if (f.allied) {
        // Pierced steel planking: rows of holes, the same every 300 pixels.
        SetColor(cr, HexRgb(0x6A6E60));
        for (double y = 1.5; y < 300; y += 5) {
            for (double x = x0 + 2.5; x < x1; x += 5) {
                // Alternate columns shift down by half a row: x = 122.5 gives 122 / 5 = 24, even,
                // no shift; x = 127.5 gives 25, odd, a shift of 2.5.
                cairo_rectangle(cr, x, y + (static_cast<int>(x) / 5 % 2) * 2.5, 2, 1.2);
            }
        }
        cairo_fill(cr);
    } else {
        SetColor(cr, HexRgb(0x7A6E54), 0.35);  // tyre marks of the take-off runs
        for (double x : {148.0, 153.0, 158.0, 163.0}) {
            cairo_rectangle(cr, x, 0, 1.2, 300);
        }
        cairo_fill(cr);
    }
    // Centre line dashes every 25 pixels, so they run on across the tile edge.
    SetColor(cr, HexRgb(0xECEAE0));
    // Twelve steps of 25 make exactly 300: the last dash starts at 281.5 and the next would start
    // at 306.5, which is 6.5 in the tile below. A new spacing must divide 300 as well.
    for (double y = 6.5; y < 300; y += 25) cairo_rectangle(cr, 153.5, y, 3, 12);
    cairo_fill(cr);
    double ty = f.south ? 232 : 46;
    // Eight bars, from 126 to 182.5. Their rows overlap the start of the rounded end, where the
    // strip narrows, so moving ty towards the end would let the clip cut the outer bars.
    for (double x = 126; x < 184; x += 7.5) cairo_rectangle(cr, x, ty, 4, 20);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_set_line_width(cr, 1.2);
    SetColor(cr, HexRgb(0x5A5444));
    cairo_stroke(cr);
}

void Windsock(cairo_t* cr, double x, double y) {
    Circle(cr, x, y, 1.6, HexRgb(0x3A3630));
    for (int i = 0; i < 4; ++i) {
        // The height shrinks by 0.6 per band while the top moves down 0.3, so the tapering sock
        // stays centred on y. It reaches 17 pixels to the right of the pole, which limits how near
        // the runway it can stand.
        cairo_rectangle(cr, x + 1 + i * 4, y - 2 + i * 0.3, 4, 4 - i * 0.6);
        SetColor(cr, i % 2 == 0 ? HexRgb(0xF07828) : HexRgb(0xF2F0E8));
        cairo_fill(cr);
    }
}

// The gradient runs down the y axis, so the roof is bright at its northern edge and dark at its
// southern one, whatever the proportions of w and h.
void Hangar(cairo_t* cr, double x, double y, double w, double h, Rgb roof, bool ribs) {
    Rect(cr, x + 4, y + 4, w, h, Rgb{20, 24, 12}, 0.45);
    cairo_pattern_t* p = cairo_pattern_create_linear(x, y, x, y + h);  // arched roof, ridge along x
    cairo_pattern_add_color_stop_rgb(p, 0, roof.r / 255.0 * 1.15, roof.g / 255.0 * 1.15, roof.b / 255.0 * 1.15);
    cairo_pattern_add_color_stop_rgb(p, 0.45, roof.r / 255.0, roof.g / 255.0, roof.b / 255.0);
    cairo_pattern_add_color_stop_rgb(p, 1, roof.r / 255.0 * 0.6, roof.g / 255.0 * 0.6, roof.b / 255.0 * 0.6);
    cairo_rectangle(cr, x, y, w, h);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    if (ribs) {
        SetColor(cr, Scale(roof, 0.7));
        cairo_set_line_width(cr, 0.8);
        for (double rx = x + 5; rx < x + w; rx += 6) {
            cairo_move_to(cr, rx, y);
            cairo_line_to(cr, rx, y + h);
        }
        cairo_stroke(cr);
    }
    cairo_rectangle(cr, x, y, w, h);
    SetColor(cr, Scale(roof, 0.45));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void HinomaruPanel(cairo_t* cr, double x, double y, double w, double h) {
    Rect(cr, x + 2, y + 2, w, h, Rgb{20, 24, 12}, 0.35);
    Rect(cr, x, y, w, h, HexRgb(0xF0EEE6));
    Circle(cr, x + w / 2, y + h / 2, h * 0.3, HexRgb(0xCC2228));
}

void StarPanel(cairo_t* cr, double x, double y, double r) {
    Circle(cr, x + 2, y + 2, r, Rgb{20, 24, 12}, 0.35);
    Circle(cr, x, y, r, HexRgb(0x2C3C78));
    cairo_new_path(cr);
    for (int i = 0; i < 10; ++i) {
        // Ten points 36 degrees apart alternate between the outer and inner radius, beginning
        // straight up. For r = 15 that is 14.25 and 5.7.
        double a = (i * 36.0 - 90) * kPi / 180, rr = (i % 2 == 0) ? r * 0.95 : r * 0.38;
        cairo_line_to(cr, x + rr * std::cos(a), y + rr * std::sin(a));
    }
    cairo_close_path(cr);
    SetColor(cr, HexRgb(0xF0EEE6));
    cairo_fill(cr);
}

// The two halves of each airfield. The runway lies north-south under the
// spawn point: a unit spawned there has its centre 155 pixels in from the
// tile's west edge and 190 down, nose north, so its take-off run goes up the
// runway.
void DrawAirfield(cairo_t* cr, const FieldLayout& f) {
    // Mirror the Allied field so its apron faces west, towards its road.
    cairo_save(cr);
    if (f.allied) {
        // Together these map x to 310 - x, a reflection about the runway's centre line at 155. The
        // apron, 206 to 284 as drawn, lands on 26 to 104, and the runway's own span of 120 to 190
        // maps onto itself.
        cairo_translate(cr, 2 * 155, 0);
        cairo_scale(cr, -1, 1);
    }
    const Rgb apron = f.allied ? HexRgb(0x8A8A74) : HexRgb(0xA89A78);
    if (f.south) {
        RoundedRectPath(cr, 206, 56, 78, 188, 10);
        SetColor(cr, apron);
        cairo_fill(cr);
        // The taxiway overlaps the apron by 4 pixels and reaches 4 under the runway, which is
        // painted at the very end and so gives the joint a clean edge.
        Rect(cr, 186, 136, 24, 28, apron);
        if (f.allied) {
            for (double y : {64.0, 96.0, 190.0}) Hangar(cr, 216, y, 58, 24, HexRgb(0x6E7660), true);
        } else {
            Hangar(cr, 216, 66, 62, 46, HexRgb(0x55614A), false);
            Hangar(cr, 216, 188, 62, 46, HexRgb(0x55614A), false);
            Circle(cr, 247, 89, 10, HexRgb(0xF0EEE6));
            Circle(cr, 247, 89, 8, HexRgb(0xCC2228));
        }
    } else {
        for (double y : {78.0, 198.0}) {
            // Blast pens: earth walls open towards the runway.
            cairo_new_path(cr);
            cairo_move_to(cr, 212, y - 20);
            cairo_line_to(cr, 250, y - 20);
            cairo_line_to(cr, 250, y + 20);
            cairo_line_to(cr, 212, y + 20);
            SetColor(cr, HexRgb(0x1A200E), 0.4);
            cairo_set_line_width(cr, 8);
            cairo_stroke_preserve(cr);
            SetColor(cr, HexRgb(0x8A7A58));
            cairo_set_line_width(cr, 6);
            cairo_stroke(cr);
        }
        SandbagPit(cr, 270, 140, 7, 0.4);
    }
    cairo_restore(cr);
    // Markings and details that must not be mirrored.
    double sideX = f.allied ? 64 : 246, farX = f.allied ? 246 : 64;
    if (f.south) {
        if (f.allied)
            StarPanel(cr, farX, 120, 15);
        else
            HinomaruPanel(cr, farX - 21, 108, 42, 28);
        SandbagPit(cr, farX, 236, 7.5, -0.8);
        Windsock(cr, f.allied ? 204 : 98, 34);
        for (int i = 0; i < 5; ++i) Circle(cr, sideX - 20 + i * 3.6, 254, 1.6, HexRgb(0x3A4030));
    } else {
        if (f.allied) {
            for (double y : {70.0, 94.0}) {
                Rect(cr, farX - 10 + 2, y + 2, 20, 12, Rgb{20, 24, 12}, 0.4);
                Rect(cr, farX - 10, y, 20, 12, HexRgb(0x7E8466));
            }
        } else {
            for (double y : {70.0, 94.0}) {
                cairo_new_path(cr);
                cairo_move_to(cr, farX - 11, y + 12);
                cairo_line_to(cr, farX, y);
                cairo_line_to(cr, farX + 11, y + 12);
                cairo_close_path(cr);
                SetColor(cr, HexRgb(0xC4B890));
                cairo_fill(cr);
            }
        }
        SandbagPit(cr, farX, 214, 7, 2.4);
    }
    Runway(cr, f);
}

// Fields as slightly skewed quadrilaterals of crops, some hedged: a patchwork
// rather than a chessboard.
void DrawFarmland(cairo_t* cr, Rng& rng) {
    const Rgb crops[] = {HexRgb(0xC2AE62), HexRgb(0x8A6A44), HexRgb(0x86A050),
                         HexRgb(0xA6A05A), HexRgb(0x9C7C50), HexRgb(0x74944A)};
    // At most three columns and rows, because the corner arrays hold four points each way.
    const int cols = rng.Int(2, 3), rows = rng.Int(2, 3);
    // Grid corners, jittered; the outer ring stays inside the tile's margin.
    double gx[4][4], gy[4][4];
    for (int j = 0; j <= rows; ++j) {
        for (int i = 0; i <= cols; ++i) {
            bool outer = i == 0 || j == 0 || i == cols || j == rows;
            // Inner corners move up to 18 either way. Even with three columns, 82.7 apart,
            // neighbours stay about 47 apart, so no cell folds over itself.
            gx[j][i] = 26 + 248.0 * i / cols + (outer ? rng.Range(0, 8) * (i == 0 ? 1 : -1) : rng.Range(-18, 18));
            gy[j][i] = 26 + 248.0 * j / rows + (outer ? rng.Range(0, 8) * (j == 0 ? 1 : -1) : rng.Range(-18, 18));
            // These replace the value just computed for the outer ring, giving 26 to 36 on the
            // near side and 264 to 274 on the far side. The replaced value has already used a
            // random number, so leaving it out would reshuffle the fields that follow.
            if (i == 0) gx[j][i] = 26 + rng.Range(0, 10);
            if (i == cols) gx[j][i] = 274 - rng.Range(0, 10);
            if (j == 0) gy[j][i] = 26 + rng.Range(0, 10);
            if (j == rows) gy[j][i] = 274 - rng.Range(0, 10);
        }
    }
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < cols; ++i) {
            if (rng.Uniform() < 0.15) continue;  // left as pasture
            // The corners go round the cell in order; swapping two of them would turn the outline
            // into a bow tie.
            double cxs[4] = {gx[j][i], gx[j][i + 1], gx[j + 1][i + 1], gx[j + 1][i]};
            double cys[4] = {gy[j][i], gy[j][i + 1], gy[j + 1][i + 1], gy[j + 1][i]};
            double mx = (cxs[0] + cxs[1] + cxs[2] + cxs[3]) / 4, my = (cys[0] + cys[1] + cys[2] + cys[3]) / 4;
            cairo_new_path(cr);
            // Pulls each corner 5% towards the cell's middle, which leaves a strip of ground
            // between fields: a corner 60 pixels away moves in by 3.
            for (int k = 0; k < 4; ++k) cairo_line_to(cr, cxs[k] + (mx - cxs[k]) * 0.05, cys[k] + (my - cys[k]) * 0.05);
            cairo_close_path(cr);
            Rgb c = crops[rng.Int(0, 5)];
            SetColor(cr, c);
            cairo_fill_preserve(cr);
            cairo_save(cr);
            cairo_clip(cr);
            double angle = rng.Range(0, 3.1416), ca = std::cos(angle), sa = std::sin(angle);
            SetColor(cr, Scale(c, 0.84));
            cairo_set_line_width(cr, 1.0);
            // Parallel furrows through the middle at a random angle, trimmed by the clip. Reaching
            // 200 pixels each way covers the largest cell, about 142 on a side when the grid is
            // two by two.
            for (double t = -200; t < 200; t += 4.5) {
                cairo_move_to(cr, mx + t * -sa - 200 * ca, my + t * ca - 200 * sa);
                cairo_line_to(cr, mx + t * -sa + 200 * ca, my + t * ca + 200 * sa);
            }
            cairo_stroke(cr);
            cairo_restore(cr);
        }
    }
    // Hedgerows along some inner boundaries.
    for (int j = 0; j <= rows; ++j) {
        for (int i = 0; i <= cols; ++i) {
            for (int dir = 0; dir < 2; ++dir) {
                // Looking only right and down from each corner visits a boundary once. The outer
                // ring takes part too, and a cell left as pasture can still have hedges.
                int i2 = i + (dir == 0), j2 = j + (dir == 1);
                if (i2 > cols || j2 > rows || rng.Uniform() < 0.45) continue;
                double x0 = gx[j][i], y0 = gy[j][i], x1 = gx[j2][i2], y1 = gy[j2][i2];
                double len = std::hypot(x1 - x0, y1 - y0);
                for (double t = 0; t < len; t += 5.5) {
                    GardenTree(cr, x0 + (x1 - x0) * t / len + rng.Range(-1, 1),
                               y0 + (y1 - y0) * t / len + rng.Range(-1, 1), rng.Range(2.4, 3.8));
                }
            }
        }
    }
}

// Shell holes and a zigzag of trench: the ground around the fortress has been
// fought over.
void DrawCraters(cairo_t* cr, const TileGeometry& g, Rng& rng) {
    cairo_new_path(cr);
    double ty = rng.Range(90, 210);
    // The integer division alternates the sides: x = 30 gives 1, odd, so +9; x = 50 gives 2, even,
    // so -9. The trench goes down before the craters, which may therefore break into it.
    for (double x = 30; x <= 270; x += 20) cairo_line_to(cr, x, ty + ((static_cast<int>(x) / 20) % 2 ? 9 : -9));
    SetColor(cr, HexRgb(0x8A7A58));
    cairo_set_line_width(cr, 7);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke_preserve(cr);
    SetColor(cr, HexRgb(0x3A3024));
    cairo_set_line_width(cr, 3.5);
    cairo_stroke(cr);
    int count = rng.Int(6, 10);
    for (int i = 0; i < count; ++i) {
        // The radius is drawn first because the range of the centre depends on it: for r = 13 the
        // centre lies between 37 and 263, keeping the rim between 24 and 276. A crater too near a
        // road is dropped, so fewer than count may appear.
        double r = rng.Range(6, 13), x = rng.Range(24 + r, 276 - r), y = rng.Range(24 + r, 276 - r);
        if (g.RoadDistance(Vec{x, y}) < kRoadHalfWidth + r + 3) continue;
        for (int s = 0; s < 6; ++s) {
            // Thrown earth lands between 1 and 1.6 radii out and is painted before the crater,
            // which covers the inner part of the nearest clods.
            double a = rng.Range(0, 2 * kPi), d = r * rng.Range(1.0, 1.6);
            Circle(cr, x + d * std::cos(a), y + d * std::sin(a), r * rng.Range(0.15, 0.3), HexRgb(0x7A6A4C), 0.8);
        }
        Circle(cr, x, y, r, HexRgb(0x8E7A58));
        // The lighter spot is shifted down and to the right, opposite to the trees' highlight.
        // With light from the north-west the far slope is the lit one, which makes the disc read
        // as a hollow.
        cairo_pattern_t* p = cairo_pattern_create_radial(x + r * 0.25, y + r * 0.25, 0, x, y, r * 0.8);
        cairo_pattern_add_color_stop_rgb(p, 0, 0.36, 0.30, 0.22);
        cairo_pattern_add_color_stop_rgb(p, 1, 0.22, 0.18, 0.13);
        cairo_new_path(cr);
        cairo_arc(cr, x, y, r * 0.78, 0, 2 * kPi);
        cairo_set_source(cr, p);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
    }
}

// Yard, buildings and orchard have fixed places; the random numbers only nudge the trees by up to
// a pixel.
void DrawFarmstead(cairo_t* cr, Rng& rng) {
    RoundedRectPath(cr, 110, 112, 80, 62, 6);
    SetColor(cr, HexRgb(0xA08C66));
    cairo_fill(cr);
    House(cr, 132, 130, 30, 16, HexRgb(0xA85A3C));
    House(cr, 176, 150, 14, 30, HexRgb(0x7A5A3E));
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 5; ++i)
            GardenTree(cr, 76 + i * 14 + rng.Range(-1, 1), 196 + j * 14 + rng.Range(-1, 1), 4.6);
    }
    cairo_rectangle(cr, 66, 186, 76, 60);
    SetColor(cr, HexRgb(0x6A5A3C));
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
}

}  // namespace

void DrawSite(cairo_t* cr, const TileGeometry& g) {
    const TileKey& key = g.key();
    // Corners and clearEdges are not part of the seed, so they do not alter the random numbers.
    // The variant does, which is how one site gets several drawings; the airfields take no
    // generator and ignore it.
    Rng rng(Hash(static_cast<std::uint64_t>(key.site), key.roads, key.rivers, 0x517E00u + key.variant));
    switch (key.site) {
    // Nothing is painted here for open country. A new Site needs its own case in this switch, and
    // one in OverrideSmallTile if the overview should show it.
    case Site::None:
    case Site::Meadow:
    case Site::Heath:
    case Site::Copse: break;
    case Site::Farmland: DrawFarmland(cr, rng); break;
    case Site::Craters: DrawCraters(cr, g, rng); break;
    case Site::Farmstead: DrawFarmstead(cr, rng); break;
    case Site::Town: DrawTown(cr, g, rng); break;
    case Site::Fortress: DrawFortress(cr, g, rng); break;
    case Site::JapaneseFieldNorth: DrawAirfield(cr, {false, false}); break;
    case Site::JapaneseFieldSouth: DrawAirfield(cr, {false, true}); break;
    case Site::AlliedFieldNorth: DrawAirfield(cr, {true, false}); break;
    case Site::AlliedFieldSouth: DrawAirfield(cr, {true, true}); break;
    }
}

// The blocks are a 3 by 3 grid stored row by row, index row * 3 + column, one for each 100 pixel
// square of the tile. What a case does not touch keeps the cover it came with.
void OverrideSmallTile(const TileKey& key, std::array<Cover, 9>& blocks) {
    switch (key.site) {
    case Site::Town:
        // Streets stay visible through the town; other covers, water included, become Town.
        for (Cover& c : blocks) c = c == Cover::Road ? Cover::Road : Cover::Town;
        break;
    case Site::Fortress: blocks.fill(Cover::Fort); break;
    case Site::Farmland: blocks.fill(key.variant % 2 ? Cover::Field : Cover::FieldAlt); break;
    // Index 4 is the middle block, where the farmyard lies.
    case Site::Farmstead: blocks[4] = Cover::Town; break;
    case Site::JapaneseFieldNorth:
    case Site::JapaneseFieldSouth:
    case Site::AlliedFieldNorth:
    case Site::AlliedFieldSouth: {
        bool south = key.site == Site::JapaneseFieldSouth || key.site == Site::AlliedFieldSouth;
        bool allied = key.site == Site::AlliedFieldNorth || key.site == Site::AlliedFieldSouth;
        for (int row = 0; row < 3; ++row) {
            // The runway, 120 to 190, falls in the middle column. The apron of a southern half
            // goes in column 0 for the Allied field, where mirroring puts it, and in column 2 for
            // the Japanese one.
            blocks[static_cast<std::size_t>(row * 3 + 1)] = Cover::Runway;
            if (south) blocks[static_cast<std::size_t>(row * 3 + (allied ? 0 : 2))] = Cover::Town;
        }
        break;
    }
    default: break;
    }
}

}  // namespace kv::assetgen
