// Vector drawing lit from a fixed direction. Each sprite is drawn twice with
// the same geometry: once for its colours and once for a height field; the
// height field's slopes then shade the colours. Because the light is applied
// after rotation, every rotation frame is lit from the north-west, as the
// terrain is, instead of the highlights turning with the unit.
#pragma once

#include <cairo.h>

#include <functional>

#include "picture.h"

namespace kv::assetgen {

enum class Pass { Color, Height };

// Fills and strokes act on cairo's current path and consume it.
class Brush {
public:
    Brush(cairo_t* cr, Pass pass) : cr_(cr), pass_(pass) {}
    cairo_t* cr() const { return cr_; }
    Pass pass() const { return pass_; }

    void Solid(Rgb color, double height);
    // A body rounded across the y axis (a fuselage, a gun barrel lying along x).
    void Tube(Rgb color, double edgeHeight, double ridgeHeight, double y0, double y1);
    // A body rounded about a centre (a turret, a cowling, a bubble canopy).
    void Dome(Rgb color, double edgeHeight, double topHeight, double cx, double cy, double radius);
    // Paint: colour only, the surface keeps its shape.
    void Paint(Rgb color);
    void PaintStroke(Rgb color, double width);
    void SolidStroke(Rgb color, double height, double width);

private:
    cairo_t* cr_;
    Pass pass_;
};

using DrawFunction = std::function<void(Brush&)>;

struct LightingOptions {
    double heightScale = 4.0;  // pixels of relief per unit of height
    double ambient = 0.5;
    double rimDarken = 0.35;  // colour of the dark rim around the sprite, 0 = black
};

struct RotationSheet {
    int cellWidth, cellHeight;
    double pivotX, pivotY;  // pivot within a cell
    int frames, columns;
};

// Frame k shows the drawing turned clockwise by k × 360 / frames degrees.
Picture RenderRotationSheet(const RotationSheet& sheet, const DrawFunction& draw, const LightingOptions& lighting);

// A single lit picture; `draw` sees an untransformed cairo context.
Picture RenderLitPicture(int width, int height, const DrawFunction& draw, const LightingOptions& lighting,
                         int cellWidth = 0, int cellHeight = 0);

}  // namespace kv::assetgen
