/*
 * Holds the table of combat units and the path helpers for drawing them. Units() ties each unit's
 * picture size and muzzle points to its draw functions, wreck colours and marking, plus a turret
 * where it has one. The helpers only lay out a path on the cairo context: each discards the
 * current path first and leaves a closed one, so the caller must fill or stroke it before calling
 * the next.
 */
#include <cmath>
#include <numbers>

#include "unit_art.h"

namespace kv::assetgen {

void PolygonPath(cairo_t* cr, const std::vector<std::pair<double, double>>& points) {
    cairo_new_path(cr);
    // After cairo_new_path there is no current point, so the first cairo_line_to acts as a move
    // and needs no special case.
    for (auto [x, y] : points) cairo_line_to(cr, x, y);
    cairo_close_path(cr);
}

void CirclePath(cairo_t* cr, double x, double y, double r) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
    cairo_close_path(cr);
}

void StarPath(cairo_t* cr, double x, double y, double outer, double inner, double rotationDegrees) {
    cairo_new_path(cr);
    for (int i = 0; i < 10; ++i) {
        // Ten vertices 36 degrees apart alternate between tip and notch. The -90 puts the first
        // tip at negative y when the rotation is 0; a rotation of 90 turns it to +x.
        double a = (rotationDegrees + i * 36.0 - 90.0) * std::numbers::pi / 180.0;
        double r = (i % 2 == 0) ? outer : inner;
        cairo_line_to(cr, x + r * std::cos(a), y + r * std::sin(a));
    }
    cairo_close_path(cr);
}

const std::vector<UnitArt>& Units() {
    // Built once, on the first call, so the returned reference stays valid for later callers. The
    // initialisers are positional and must follow the field order of UnitArt.
    static const std::vector<UnitArt> units = [] {
        std::vector<UnitArt> list;
        // Six wing guns on a line 20 pixels ahead of the pivot: an 80-pixel
        // picture centres them about the pivot's row.
        list.push_back(UnitArt{"spitfire_mk1",
                               80,
                               {{60, 10}, {60, 20}, {60, 30}, {60, 50}, {60, 60}, {60, 70}},
                               DrawSpitfire,
                               false,
                               {},
                               {HexRgb(0x7A6444), HexRgb(0x4A5630), HexRgb(0x5C5C58), HexRgb(0x2A2624)},
                               UnitArt::Marking::Roundel});
        // Two cowling guns just off the centre line, 13 pixels ahead.
        list.push_back(UnitArt{"hayabusa",
                               80,
                               {{53, 37}, {53, 42}},
                               DrawHayabusa,
                               false,
                               {},
                               {HexRgb(0x44592F), HexRgb(0x6E6A5C), HexRgb(0x2E2C28), HexRgb(0xA89060)},
                               UnitArt::Marking::Hinomaru});
        // Gun at the centre; a 40-pixel turret at offset 20 turns about (40, 40).
        list.push_back(UnitArt{"M3_dai",
                               80,
                               {{40, 40}},
                               DrawM3Hull,
                               true,
                               TurretArt{"M3_hou", 40, 40, 20, 20, DrawM3Turret},
                               {HexRgb(0x5E5F38), HexRgb(0x474830), HexRgb(0x3A3834), HexRgb(0x6B6552)},
                               UnitArt::Marking::Star});
        // (55, 58) is three pixels off the centre of a 110-pixel picture: the
        // gun sits in the turret. A 42 × 48 turret at (34, 31) turns about (55, 55).
        list.push_back(UnitArt{"97t_dai",
                               110,
                               {{55, 58}},
                               DrawType97Hull,
                               true,
                               TurretArt{"97t_hou", 42, 48, 34, 31, DrawType97Turret},
                               {HexRgb(0x7B6A47), HexRgb(0x56603A), HexRgb(0x3C3630), HexRgb(0xC4A868)},
                               UnitArt::Marking::Hinomaru});
        return list;
    }();
    return units;
}

void SmoothPath(cairo_t* cr, const std::vector<std::pair<double, double>>& points) {
    cairo_new_path(cr);
    const std::size_t n = points.size();
    // Indices wrap round to close the curve. The caller must pass at least one point, since
    // points[0] is read unconditionally.
    auto p = [&](std::size_t i) { return points[i % n]; };
    cairo_move_to(cr, points[0].first, points[0].second);
    for (std::size_t i = 0; i < n; ++i) {
        // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero: with n
        // = 4 and i = 0 this picks point 3.
        auto [x0, y0] = p(i + n - 1);
        auto [x1, y1] = p(i);
        auto [x2, y2] = p(i + 1);
        auto [x3, y3] = p(i + 2);
        // The tangent at a point is half the span between its neighbours, and a Bezier handle is a
        // third of that, hence the 6. Neighbouring segments share the tangent, so the joins show
        // no corner.
        cairo_curve_to(cr, x1 + (x2 - x0) / 6, y1 + (y2 - y0) / 6, x2 - (x3 - x1) / 6, y2 - (y3 - y1) / 6, x2, y2);
    }
    cairo_close_path(cr);
}

}  // namespace kv::assetgen
