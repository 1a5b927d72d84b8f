// The two tanks from above, bow along +x, about fourteen pixels per metre:
// the light M3 Stuart in olive drab with the white air-recognition star, the
// larger Type 97 Chi-Ha in three-colour camouflage with the yellow band and a
// flag on its engine deck, and its ring aerial around the turret.
#include <cmath>
#include <numbers>

#include "unit_art.h"

namespace kv::assetgen {

namespace {

using Points = std::vector<std::pair<double, double>>;

const Rgb kTrack = HexRgb(0x4A4640), kTrackLink = HexRgb(0x2E2C28), kWhite = HexRgb(0xE8E6DC);

// A track run from x0 to x1 between y0 and y1, with its links drawn across.
void Track(Brush& b, double x0, double x1, double y0, double y1) {
    cairo_t* cr = b.cr();
    double r = (y1 - y0) / 2;
    cairo_new_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -std::numbers::pi / 2, std::numbers::pi / 2);
    cairo_arc(cr, x0 + r, y0 + r, r, std::numbers::pi / 2, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
    b.Solid(kTrack, 0.35);
    cairo_new_path(cr);
    for (double x = x0 + 1.5; x < x1 - 1; x += 2.6) {
        cairo_move_to(cr, x, y0 + 0.6);
        cairo_line_to(cr, x, y1 - 0.6);
    }
    b.SolidStroke(kTrackLink, 0.3, 0.9);
}

void Grille(Brush& b, double x0, double x1, double y0, double y1, double step) {
    cairo_t* cr = b.cr();
    cairo_new_path(cr);
    for (double y = y0; y <= y1 + 1e-9; y += step) {
        cairo_move_to(cr, x0, y);
        cairo_line_to(cr, x1, y);
    }
    b.SolidStroke(HexRgb(0x2C2C26), 0.5, 0.8);
}

void Camouflage(Brush& b, const Points& clip, const std::vector<Points>& patches, Rgb color) {
    cairo_t* cr = b.cr();
    cairo_save(cr);
    PolygonPath(cr, clip);
    cairo_clip(cr);
    for (const Points& p : patches) {
        SmoothPath(cr, p);
        b.Paint(color);
    }
    cairo_restore(cr);
}

void Barrel(Brush& b, double x0, double x1, double halfWidth, Rgb color, double height) {
    cairo_rectangle(b.cr(), x0, -halfWidth, x1 - x0, 2 * halfWidth);
    b.Tube(color, height - 0.15, height, -halfWidth, halfWidth);
}

}  // namespace

void DrawM3Hull(Brush& b) {
    cairo_t* cr = b.cr();
    const Rgb olive = HexRgb(0x5E5F38), oliveDark = HexRgb(0x4C4D2E);
    Track(b, -31, 31, 10.5, 16.5);
    Track(b, -31, 31, -16.5, -10.5);
    const Points hull = {{-30, -12}, {23, -12}, {32, -8.5}, {32, 8.5}, {23, 12}, {-30, 12}};
    PolygonPath(cr, hull);
    b.Solid(olive, 0.6);
    // Sloped glacis catches the light differently from the deck.
    PolygonPath(cr, {{23, -12}, {32, -8.5}, {32, 8.5}, {23, 12}});
    b.Tube(HexRgb(0x65663E), 0.45, 0.6, -12, 12);
    for (double y : {-5.0, 5.0}) {
        cairo_rectangle(cr, 16, y - 3, 6.5, 6);
        b.Solid(oliveDark, 0.68);
        CirclePath(cr, 21, y, 0.9);
        b.Paint(HexRgb(0x22221E));
    }
    for (double y : {-9.0, 9.0}) {
        CirclePath(cr, 30.5, y, 1.4);
        b.Solid(HexRgb(0xB8B8A8), 0.7);
    }
    Grille(b, -28, -15, -9, -5, 1.5);
    Grille(b, -28, -15, 5, 9, 1.5);
    // Air-recognition star in a ring on the engine deck.
    cairo_new_path(cr);
    cairo_arc(cr, -21, 0, 7.6, 0, 2 * std::numbers::pi);
    b.PaintStroke(kWhite, 1.3);
    StarPath(cr, -21, 0, 6.6, 2.6, -90);
    b.Paint(kWhite);
    for (double y : {-6.0, 6.0}) {
        cairo_rectangle(cr, -32, y - 1.2, 3, 2.4);
        b.Solid(HexRgb(0x3A3630), 0.5);
    }
}

void DrawM3Turret(Brush& b) {
    cairo_t* cr = b.cr();
    const Rgb olive = HexRgb(0x63643C);
    Barrel(b, 8, 19, 1.15, HexRgb(0x4A4A30), 0.95);
    const Points shell = {{8, -6},   {9, -3},   {9, 3},     {8, 6},     {3, 8.7}, {-4, 8.7},
                          {-8.6, 5}, {-9.2, 0}, {-8.6, -5}, {-4, -8.7}, {3, -8.7}};
    SmoothPath(cr, shell);
    b.Dome(olive, 0.72, 1.0, -0.5, 0, 10);
    cairo_rectangle(cr, 7.2, -4, 3.6, 8);
    b.Solid(HexRgb(0x56573A), 0.92);
    CirclePath(cr, -3, 0.5, 3.6);
    b.Dome(HexRgb(0x55562F), 0.95, 1.1, -3, 0.5, 3.6);
    cairo_new_path(cr);
    cairo_move_to(cr, -6.2, -1.5);
    cairo_line_to(cr, -6.2, 2.5);
    b.PaintStroke(HexRgb(0x2A2A20), 0.8);
    cairo_rectangle(cr, 1.5, -6.2, 2.5, 1.6);
    b.Solid(HexRgb(0x2A2A22), 1.05);
    CirclePath(cr, -6, -5.5, 0.9);
    b.Solid(HexRgb(0x2A2A22), 1.05);
}

void DrawType97Hull(Brush& b) {
    cairo_t* cr = b.cr();
    const Rgb khaki = HexRgb(0x7B6A47), green = HexRgb(0x56603A), brown = HexRgb(0x5E4A34), sand = HexRgb(0xC4A868);
    Track(b, -41, 41, 12, 18);
    Track(b, -41, 41, -18, -12);
    const Points hull = {{-42, -13}, {30, -13}, {37, -10}, {42, -6}, {42, 6}, {37, 10}, {30, 13}, {-42, 13}};
    PolygonPath(cr, hull);
    b.Solid(khaki, 0.55);
    // The fighting compartment stands higher than the engine deck behind it.
    const Points superstructure = {{-12, -12.5}, {30, -12.5}, {36, -9.5}, {36, 9.5}, {30, 12.5}, {-12, 12.5}};
    PolygonPath(cr, superstructure);
    b.Solid(khaki, 0.68);
    Camouflage(b, hull,
               {{{-40, -13}, {-30, -4}, {-18, -9}, {-8, 2}, {4, -5}, {14, -13}},
                {{6, 13}, {16, 4}, {28, 9}, {38, 2}, {44, 10}, {36, 16}},
                {{-42, 6}, {-34, 2}, {-24, 8}, {-28, 14}}},
               green);
    Camouflage(b, hull, {{{-16, 14}, {-6, 6}, {6, 10}, {2, 15}}, {{20, -14}, {26, -6}, {36, -8}, {40, -14}}}, brown);
    // The thin yellow band of the scheme.
    cairo_save(cr);
    PolygonPath(cr, hull);
    cairo_clip(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, -44, 10);
    cairo_curve_to(cr, -20, -2, 0, 14, 20, 2);
    cairo_curve_to(cr, 30, -4, 38, 2, 46, -8);
    b.PaintStroke(sand, 1.6);
    cairo_restore(cr);

    // Bow machine gun on the left, driver's visor on the right.
    CirclePath(cr, 37.5, -5.5, 2.2);
    b.Dome(HexRgb(0x5E5238), 0.7, 0.9, 37.5, -5.5, 2.2);
    cairo_new_path(cr);
    cairo_move_to(cr, 38.5, -5.5);
    cairo_line_to(cr, 43.5, -5.5);
    b.SolidStroke(HexRgb(0x2A2824), 0.8, 1.1);
    cairo_rectangle(cr, 33, 3, 3, 5.5);
    b.Solid(HexRgb(0x5A4C36), 0.75);
    cairo_new_path(cr);
    cairo_move_to(cr, 35.4, 3.6);
    cairo_line_to(cr, 35.4, 8);
    b.PaintStroke(HexRgb(0x1E1C18), 0.8);

    Grille(b, -40, -26, 5, 11, 1.5);
    // Exhaust silencer along the right of the engine deck.
    cairo_rectangle(cr, -39, 8.4, 16, 4);
    b.Tube(HexRgb(0x5C5A52), 0.6, 0.85, 8.4, 12.4);
    // Flag laid on the deck for friendly aircraft.
    cairo_rectangle(cr, -38, -10.5, 15, 10);
    b.Paint(kWhite);
    CirclePath(cr, -30.5, -5.5, 3.3);
    b.Paint(HexRgb(0xCC2228));
    for (double y : {-6.5, 6.5}) {
        cairo_rectangle(cr, -43.5, y - 1.3, 2.5, 2.6);
        b.Solid(HexRgb(0x3A3630), 0.5);
    }
}

void DrawType97Turret(Brush& b) {
    cairo_t* cr = b.cr();
    const Rgb khaki = HexRgb(0x80704C), green = HexRgb(0x56603A);
    // Ring aerial first, so the turret stands on top of its struts.
    cairo_new_path(cr);
    for (double a : {45.0, 135.0, 225.0, 315.0}) {
        double r = a * std::numbers::pi / 180;
        cairo_move_to(cr, -1 + 10 * std::cos(r), 10 * std::sin(r));
        cairo_line_to(cr, -1 + 14.6 * std::cos(r), 14.6 * std::sin(r));
    }
    b.SolidStroke(HexRgb(0x4E4838), 0.9, 0.8);
    cairo_new_path(cr);
    cairo_arc(cr, -1, 0, 14.6, 0, 2 * std::numbers::pi);
    b.SolidStroke(HexRgb(0x6E6450), 0.95, 1.0);

    Barrel(b, 9, 19.2, 1.8, HexRgb(0x4A4434), 0.98);
    cairo_new_path(cr);
    cairo_move_to(cr, -11, 2.5);
    cairo_line_to(cr, -15, 2.5);
    b.SolidStroke(HexRgb(0x2E2A24), 0.9, 1.0);
    const Points shell = {{9, -4},    {9.6, 0},   {9, 4},      {6, 8.6},   {0, 10.6},  {-6, 9.6},
                          {-10.6, 5}, {-11.4, 0}, {-10.6, -5}, {-6, -9.6}, {0, -10.6}, {6, -8.6}};
    SmoothPath(cr, shell);
    b.Dome(khaki, 0.72, 1.0, -1, 0, 11);
    Camouflage(b, shell, {{{-12, -4}, {-4, -11}, {2, -4}, {-6, 2}}, {{2, 4}, {8, 2}, {10, 9}, {2, 11}}}, green);
    cairo_rectangle(cr, 7.5, -4.2, 3.5, 8.4);
    b.Solid(HexRgb(0x6A5C40), 0.95);
    // Commander's cupola.
    CirclePath(cr, -3.5, 3, 4.0);
    b.Dome(HexRgb(0x6E6044), 1.0, 1.18, -3.5, 3, 4.0);
    cairo_new_path(cr);
    cairo_arc(cr, -3.5, 3, 2.6, 0, 2 * std::numbers::pi);
    b.PaintStroke(HexRgb(0x2C281E), 0.7);
    cairo_rectangle(cr, -1.0, -7.0, 3.0, 2.2);
    b.Solid(HexRgb(0x3A3428), 1.05);
}

}  // namespace kv::assetgen
