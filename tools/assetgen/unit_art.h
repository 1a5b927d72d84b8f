// The four combat units as the image list shows them. Sizes follow from the
// game's gun and turret tables: the muzzle points (given for a unit pointing
// along +x, in its picture's pixels, turning about (w/2, w/2)) must land on
// the drawn guns, and a turret drawn at its fixed offset from the hull's
// top-left corner must turn about the hull's own centre.
#pragma once

#include <string>
#include <vector>

#include "shaded_drawing.h"

namespace kv::assetgen {

struct MuzzlePoint {
    int x, y;
};

struct TurretArt {
    std::string name;
    int width, height;     // pattern size; its centre is the turret's pivot
    int offsetX, offsetY;  // drawing offset from the hull's top-left corner
    DrawFunction draw;     // unit space: origin at the pivot, +x along the gun
};

struct UnitArt {
    std::string name;
    int size;                          // square pattern; pivot at (size/2, size/2)
    std::vector<MuzzlePoint> muzzles;  // gun table of the unit type, angle 0
    DrawFunction draw;                 // unit space: origin at the pivot, +x forward, +y to starboard
    bool hasTurret = false;
    TurretArt turret;
    // Colours of the wreck, for the debris picture.
    std::vector<Rgb> wreckColors;
    enum class Marking { Roundel, Hinomaru, Star } marking;
};

constexpr int kRotationFrames = 72;  // 5-degree steps
constexpr int kRotationColumns = 9;

void DrawSpitfire(Brush& b);
void DrawHayabusa(Brush& b);
void DrawM3Hull(Brush& b);
void DrawM3Turret(Brush& b);
void DrawType97Hull(Brush& b);
void DrawType97Turret(Brush& b);

const std::vector<UnitArt>& Units();

// Shared drawing helpers in unit space.
void PolygonPath(cairo_t* cr, const std::vector<std::pair<double, double>>& points);
void CirclePath(cairo_t* cr, double x, double y, double r);
void StarPath(cairo_t* cr, double x, double y, double outer, double inner, double rotationDegrees);
// A closed curve through the points (Catmull-Rom), for camouflage and wrecks.
void SmoothPath(cairo_t* cr, const std::vector<std::pair<double, double>>& points);

}  // namespace kv::assetgen
