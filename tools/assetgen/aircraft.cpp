// The two fighters, seen from above, nose along +x. Their proportions follow
// the real aircraft at about six pixels per metre; the Ki-43 is drawn a little
// smaller than the Spitfire, as the lighter and frailer machine of the two.
#include <cmath>
#include <numbers>

#include "unit_art.h"

namespace kv::assetgen {

namespace {

using Points = std::vector<std::pair<double, double>>;

// An elliptical planform: chord c0·√(1 − (y/s)²) about a straight line at
// quarter chord, the Spitfire's wing and tailplane.
Points EllipticalPlanform(double quarterChordX, double rootChord, double semiSpan) {
    // Both edges are sampled from one tip to the other. For the Spitfire's wing the root chord of
    // 18 reaches from 16 + 4.5 = 20.5 back to 16 - 13.5 = 2.5; at the tips the chord is 0, so the
    // edges meet in a point.
    Points leading, trailing;
    constexpr int kSteps = 36;
    for (int i = 0; i <= kSteps; ++i) {
        double y = -semiSpan + 2 * semiSpan * i / kSteps;
        // Rounding could push the term under the root a hair below zero near the tips; the clamp
        // keeps sqrt from returning NaN.
        double c = rootChord * std::sqrt(std::max(0.0, 1 - (y / semiSpan) * (y / semiSpan)));
        leading.emplace_back(quarterChordX + 0.25 * c, y);
        trailing.emplace_back(quarterChordX - 0.75 * c, y);
    }
    Points outline = leading;
    // The trailing edge is added in reverse, so the outline runs out along one edge and back along
    // the other; in the same order the polygon would cross itself.
    outline.insert(outline.end(), trailing.rbegin(), trailing.rend());
    return outline;
}

// A body of revolution given as (x, half width) stations from tail to nose.
Points Fuselage(const Points& stations) {
    Points outline;
    for (auto [x, w] : stations) outline.emplace_back(x, -w);
    // The other side is walked back from nose to tail to complete the ring. Eight stations give
    // sixteen points, and the end stations leave blunt ends twice their half width across.
    for (auto it = stations.rbegin(); it != stations.rend(); ++it) outline.emplace_back(it->first, it->second);
    return outline;
}

void Roundel(Brush& b, double x, double y) {
    const Rgb blue = HexRgb(0x2A3A80), red = HexRgb(0xB8262A);
    CirclePath(b.cr(), x, y, 4.8);
    b.Paint(blue);
    CirclePath(b.cr(), x, y, 2.3);
    b.Paint(red);
}

// The pale disc is painted first and 0.9 larger, which leaves a rim around the red: r = 4.1 gives
// an outer radius of 5.0.
void Hinomaru(Brush& b, double x, double y, double r) {
    CirclePath(b.cr(), x, y, r + 0.9);
    b.Paint(HexRgb(0xECEAE2));
    CirclePath(b.cr(), x, y, r);
    b.Paint(HexRgb(0xCC2228));
}

// Seen from above the disc is edge-on, hence a dashed line across the nose. The dash pattern
// belongs to the cairo context and outlives the stroke, so it is reset at the end; otherwise later
// strokes would come out broken.
void PropellerDisc(Brush& b, double x, double halfSpan, Rgb color) {
    cairo_t* cr = b.cr();
    const double dash[] = {2.0, 1.5};
    cairo_set_dash(cr, dash, 2, 0.5);
    cairo_new_path(cr);
    cairo_move_to(cr, x, -halfSpan);
    cairo_line_to(cr, x, halfSpan);
    b.PaintStroke(color, 1.1);
    cairo_set_dash(cr, nullptr, 0, 0);
}

}  // namespace

// Parts are painted from the bottom up, later ones covering earlier ones: tail and wing with their
// markings and guns, then the body, and last the canopy, spinner and propeller. Moving a step
// changes what hides what.
void DrawSpitfire(Brush& b) {
    cairo_t* cr = b.cr();
    const Rgb earth = HexRgb(0x7A6444), green = HexRgb(0x4A5630), metal = HexRgb(0x3A3A38);
    const Points wing = EllipticalPlanform(16, 18, 34.5);
    const Points tail = EllipticalPlanform(-23.5, 7, 10.5);
    const Points body = Fuselage(
        {{-28.5, 0.9}, {-20, 1.9}, {-10, 2.8}, {0, 3.6}, {8, 3.9}, {20, 3.7}, {28, 3.3}, {31, 3.0}});

    PolygonPath(cr, tail);
    b.Solid(earth, 0.35);
    PolygonPath(cr, wing);
    b.Solid(earth, 0.4);

    // Temperate land scheme: sweeping dark green over dark earth.
    cairo_save(cr);
    // The green patches reach past the outline, for instance to y = -36 where the wing ends at
    // -34.5, and the clip trims them. Further clips can only narrow a cairo clip, so the save and
    // restore are needed: with the wing's clip still set, the tail's would leave nothing to paint.
    PolygonPath(cr, wing);
    cairo_clip(cr);
    SmoothPath(cr, {{24, 6}, {21, 16}, {14, 27}, {6, 35}, {2, 26}, {9, 19}, {6, 9}});
    b.Paint(green);
    SmoothPath(cr, {{24, -2}, {20, -12}, {11, -16}, {6, -24}, {10, -36}, {18, -32}, {21, -22}, {25, -12}});
    b.Paint(green);
    cairo_restore(cr);
    cairo_save(cr);
    PolygonPath(cr, tail);
    cairo_clip(cr);
    SmoothPath(cr, {{-19, 2}, {-22, 11}, {-28, 8}, {-26, 1}});
    b.Paint(green);
    cairo_restore(cr);

    // At y = ±22 the chord runs from about x = 5.6 to 19.5, so 12.5 puts the roundel at mid-chord,
    // with room around its radius of 4.8.
    Roundel(b, 12.5, -22);
    Roundel(b, 12.5, 22);

    // Gun barrels end exactly on the muzzle points (20, ±10/20/30).
    for (double y : {-30.0, -20.0, -10.0, 10.0, 20.0, 30.0}) {
        cairo_new_path(cr);
        cairo_move_to(cr, 15.5, y);
        cairo_line_to(cr, 20, y);
        b.SolidStroke(metal, 0.5, 1.3);
    }

    PolygonPath(cr, body);
    b.Tube(earth, 0.45, 1.0, -4, 4);
    cairo_save(cr);
    PolygonPath(cr, body);
    cairo_clip(cr);
    SmoothPath(cr, {{30, -4}, {22, 1}, {12, 5}, {2, 5}, {-8, -1}, {-18, -5}, {-6, -5}, {14, -4}});
    b.Paint(green);
    SmoothPath(cr, {{-16, 5}, {-22, 1}, {-29, 3}, {-26, 5}});
    b.Paint(green);
    cairo_restore(cr);

    // Exhaust stubs along the nose.
    for (double y : {-3.4, 3.4}) {
        cairo_new_path(cr);
        cairo_move_to(cr, 21, y);
        cairo_line_to(cr, 28, y);
        b.PaintStroke(HexRgb(0x2A2624), 1.0);
    }
    // Fin and rudder seen edge-on.
    cairo_new_path(cr);
    cairo_move_to(cr, -19, 0);
    cairo_line_to(cr, -29.5, 0);
    b.SolidStroke(earth, 1.1, 1.6);

    SmoothPath(cr, {{8, 0}, {6, -1.9}, {0, -2.3}, {-4, -1.8}, {-5, 0}, {-4, 1.8}, {0, 2.3}, {6, 1.9}});
    b.Dome(HexRgb(0x9DB8C6), 0.9, 1.35, 1.5, 0, 6);
    cairo_new_path(cr);
    cairo_move_to(cr, 4.5, -2.0);
    cairo_line_to(cr, 4.5, 2.0);
    cairo_move_to(cr, 0.5, -2.3);
    cairo_line_to(cr, 0.5, 2.3);
    b.PaintStroke(HexRgb(0x3E4232), 0.7);

    // The spinner starts at 30.5, just behind the body's blunt front at 31, so no gap shows
    // between them.
    SmoothPath(cr, {{36, 0}, {34.5, -2.2}, {31, -3.1}, {30.5, 0}, {31, 3.1}, {34.5, 2.2}});
    b.Dome(HexRgb(0x2C2C2A), 0.6, 1.1, 31, 0, 5);
    PropellerDisc(b, 33.2, 10.5, HexRgb(0xA8A8A0));
}

void DrawHayabusa(Brush& b) {
    cairo_t* cr = b.cr();
    const Rgb green = HexRgb(0x44592F), cowling = HexRgb(0x2A2A2C), yellow = HexRgb(0xE2B230);
    // Straight-tapered wing with rounded tips.
    const Points wing = {{8.5, -2}, {3.6, -26.5}, {2.4, -28.6}, {0.4, -29.6}, {-1.6, -29.2}, {-2.8, -27.4}, {-6.5, -2},
                         {-6.5, 2}, {-2.8, 27.4}, {-1.6, 29.2}, {0.4, 29.6},  {2.4, 28.6},   {3.6, 26.5},   {8.5, 2}};
    const Points tail = {{-22.5, -1}, {-24.6, -8.4}, {-26, -9.6},  {-28.2, -9.4}, {-30, -7.6},  {-30.2, -1},
                         {-30.2, 1},  {-30, 7.6},    {-28.2, 9.4}, {-26, 9.6},    {-24.6, 8.4}, {-22.5, 1}};
    const Points body = Fuselage(
        {{-31, 0.8}, {-20, 1.9}, {-8, 3.0}, {0, 3.8}, {6, 4.4}, {10, 4.6}, {13.4, 4.4}, {14, 3.6}});

    PolygonPath(cr, tail);
    b.Solid(green, 0.35);
    PolygonPath(cr, wing);
    b.Solid(green, 0.4);

    // Identification strips on the inner leading edges.
    for (double s : {-1.0, 1.0}) {
        // Interpolates the straight leading edge between (8.5, 2) and (3.6, 26.5), so it holds
        // only for |y| from 2 to 26.5. le(3.5) is 8.2 and le(11.5) is 6.6; the strip lies 1.9 deep
        // behind that line, and s mirrors it to the other wing.
        auto le = [](double y) { return 8.5 - (8.5 - 3.6) * (std::abs(y) - 2) / 24.5; };
        PolygonPath(cr,
                    {{le(3.5), 3.5 * s}, {le(11.5), 11.5 * s}, {le(11.5) - 1.9, 11.5 * s}, {le(3.5) - 1.9, 3.5 * s}});
        b.Paint(yellow);
    }
    Hinomaru(b, 0.7, -15, 4.1);
    Hinomaru(b, 0.7, 15, 4.1);

    PolygonPath(cr, body);
    b.Tube(green, 0.45, 1.0, -4.6, 4.6);
    // Black cowling over the radial engine.
    cairo_save(cr);
    PolygonPath(cr, body);
    cairo_clip(cr);
    // The rectangle overlaps the nose on three sides, so the clip gives the cowling the body's
    // outline and only the rear edge at x = 5.2 comes from the rectangle.
    cairo_rectangle(cr, 5.2, -6, 10, 12);
    b.Paint(cowling);
    cairo_restore(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, 13.6, -4.2);
    cairo_line_to(cr, 13.6, 4.2);
    b.PaintStroke(HexRgb(0x55555A), 0.8);

    // The two guns in troughs on the cowling; muzzles at (13, -3) and (13, 2).
    for (double y : {-3.0, 2.0}) {
        cairo_new_path(cr);
        // The barrels start behind the cowling's rear edge and must follow its paint, or the black
        // would cover them.
        cairo_move_to(cr, 3.0, y);
        cairo_line_to(cr, 13.0, y);
        b.SolidStroke(HexRgb(0x8C8C86), 1.12, 1.2);
    }

    cairo_new_path(cr);
    cairo_move_to(cr, -20, 0);
    cairo_line_to(cr, -31, 0);
    b.SolidStroke(green, 1.1, 1.5);
    // Tail band of the fighter regiment.
    cairo_save(cr);
    PolygonPath(cr, body);
    cairo_clip(cr);
    cairo_rectangle(cr, -17, -5, 2.2, 10);
    b.Paint(HexRgb(0xECEAE2));
    cairo_restore(cr);

    SmoothPath(cr, {{3, 0}, {1.5, -2.0}, {-2, -2.3}, {-6, -1.6}, {-7, 0}, {-6, 1.6}, {-2, 2.3}, {1.5, 2.0}});
    b.Dome(HexRgb(0xA3BFCB), 0.9, 1.4, -2, 0, 5.5);
    cairo_new_path(cr);
    cairo_move_to(cr, 1.0, -2.1);
    cairo_line_to(cr, 1.0, 2.1);
    cairo_move_to(cr, -3.0, -2.3);
    cairo_line_to(cr, -3.0, 2.3);
    b.PaintStroke(HexRgb(0x2E3A2A), 0.7);

    // Drawn after the body and overlapping its front end at x = 14 by 0.1, so the two join without
    // a gap.
    SmoothPath(cr, {{17.4, 0}, {16.4, -1.6}, {14.2, -2.3}, {13.9, 0}, {14.2, 2.3}, {16.4, 1.6}});
    b.Dome(HexRgb(0x6A5238), 0.6, 1.1, 14.2, 0, 3.5);
    PropellerDisc(b, 15.6, 8.8, HexRgb(0x9A8E78));
}

}  // namespace kv::assetgen
