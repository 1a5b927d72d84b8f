/*
 * Turns drawing callbacks into lit, keyed pictures. Both render functions run the callback once on
 * a colour surface and once on a height surface, and Brush translates each call into a colour or a
 * grey level according to its pass. Finish then reads both surfaces back, shades the colours with
 * Light and adds the rim. The callback has to lay down the same shapes in both passes, or the
 * shading will not match the colours.
 */
#include "shaded_drawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv::assetgen {

namespace {

// Height travels as a grey level, so it is limited to 0 to 1 and stored in steps of 1/255.
void SetHeight(cairo_t* cr, double h) {
    double v = std::clamp(h, 0.0, 1.0);
    cairo_set_source_rgb(cr, v, v, v);
}

// Approximates a half-ellipse with 13 gradient stops. For edge 0.2 and ridge 0.8, stop 3 has t =
// 0.25 and u = -0.5, giving 0.2 + 0.6 × 0.866 = 0.72.
void AddProfileStops(cairo_pattern_t* pattern, double edge, double ridge) {
    constexpr int kStops = 12;
    for (int i = 0; i <= kStops; ++i) {
        double t = static_cast<double>(i) / kStops;  // 0 → 1 across the body
        double u = 2 * t - 1;
        double h = edge + (ridge - edge) * std::sqrt(std::max(0.0, 1 - u * u));
        double v = std::clamp(h, 0.0, 1.0);
        cairo_pattern_add_color_stop_rgb(pattern, t, v, v, v);
    }
}

// Applies the light to a colour picture from the height picture drawn with
// the same geometry; both pictures are still unkeyed.
void Light(Picture& color, const Picture& height, const LightingOptions& options) {
    // Points towards the light: up and left, because y grows downwards, and out of the picture.
    const double lx = -1, ly = -1, lz = 1.3;
    const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    // Brightness of a level surface, about 0.84 at ambient 0.5. Dividing by it below leaves flat
    // areas in exactly the colour they were painted.
    const double flat = options.ambient + (1 - options.ambient) * (lz / ll);
    // Uncovered pixels count as height 0, so a raised shape gets a slope along its outline.
    // Coordinates past the picture's edge reuse the border pixel.
    auto h = [&](int x, int y) {
        x = std::clamp(x, 0, height.width - 1);
        y = std::clamp(y, 0, height.height - 1);
        const Rgba& p = height.At(x, y);
        return p.a == 0 ? 0.0 : p.r / 255.0;
    };
    for (int y = 0; y < color.height; ++y) {
        for (int x = 0; x < color.width; ++x) {
            Rgba& c = color.At(x, y);
            if (c.a == 0) continue;
            // A Sobel filter: the weights on each side sum to 4 and the sides lie two pixels
            // apart, so dividing by 8 yields the height change per pixel.
            double dx = (h(x + 1, y - 1) + 2 * h(x + 1, y) + h(x + 1, y + 1) - h(x - 1, y - 1) - 2 * h(x - 1, y) -
                         h(x - 1, y + 1)) /
                        8.0;
            double dy = (h(x - 1, y + 1) + 2 * h(x, y + 1) + h(x + 1, y + 1) - h(x - 1, y - 1) - 2 * h(x, y - 1) -
                         h(x + 1, y - 1)) /
                        8.0;
            // The normal leans away from the rise. With heightScale 4 and ambient 0.5, a rise of
            // 0.1 per pixel to the right gives nx = -0.4, diffuse 0.82 and f about 1.09, so slopes
            // facing left brighten.
            double nx = -dx * options.heightScale, ny = -dy * options.heightScale, nz = 1;
            double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            double diffuse = std::max(0.0, (nx * lx + ny * ly + nz * lz) / (nl * ll));
            double f = (options.ambient + (1 - options.ambient) * diffuse) / flat;
            auto apply = [f](std::uint8_t v) {
                return static_cast<std::uint8_t>(std::clamp(std::lround(v * f), 0L, 255L));
            };
            c.r = apply(c.r);
            c.g = apply(c.g);
            c.b = apply(c.b);
        }
    }
}

Picture Finish(Surface& colorSurface, Surface& heightSurface, const LightingOptions& lighting, int cellWidth,
               int cellHeight) {
    Picture color = colorSurface.ToPicture(true);
    // Heights stay unkeyed because keying would drop thinly covered edge pixels to height 0.
    Picture height = heightSurface.ToPicture(false);
    Light(color, height, lighting);
    // The rim comes after the lighting, so it takes its tint from the lit colours and is not
    // shaded itself.
    AddRim(color, cellWidth, cellHeight, lighting.rimDarken);
    return color;
}

}  // namespace

void Brush::Solid(Rgb color, double height) {
    if (pass_ == Pass::Color)
        SetColor(cr_, color);
    else
        SetHeight(cr_, height);
    cairo_fill(cr_);
}

void Brush::Tube(Rgb color, double edgeHeight, double ridgeHeight, double y0, double y1) {
    if (pass_ == Pass::Color) {
        SetColor(cr_, color);
        cairo_fill(cr_);
        return;
    }
    // The gradient is in user space, so it turns with the rotated drawing. Beyond y0 and y1 cairo
    // extends the end stops, which keeps the edge height there.
    cairo_pattern_t* pattern = cairo_pattern_create_linear(0, y0, 0, y1);
    AddProfileStops(pattern, edgeHeight, ridgeHeight);
    cairo_set_source(cr_, pattern);
    cairo_fill(cr_);
    cairo_pattern_destroy(pattern);
}

void Brush::Dome(Rgb color, double edgeHeight, double topHeight, double cx, double cy, double radius) {
    if (pass_ == Pass::Color) {
        SetColor(cr_, color);
        cairo_fill(cr_);
        return;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
    constexpr int kStops = 10;
    for (int i = 0; i <= kStops; ++i) {
        double t = static_cast<double>(i) / kStops;
        double v = std::clamp(edgeHeight + (topHeight - edgeHeight) * std::sqrt(std::max(0.0, 1 - t * t)), 0.0, 1.0);
        cairo_pattern_add_color_stop_rgb(pattern, t, v, v, v);
    }
    cairo_set_source(cr_, pattern);
    cairo_fill(cr_);
    cairo_pattern_destroy(pattern);
}

void Brush::Paint(Rgb color) {
    if (pass_ == Pass::Color) {
        SetColor(cr_, color);
        cairo_fill(cr_);
    } else {
        // The path must still be discarded, or it would become part of the next shape filled in
        // the height pass.
        cairo_new_path(cr_);
    }
}

void Brush::PaintStroke(Rgb color, double width) {
    if (pass_ == Pass::Color) {
        SetColor(cr_, color);
        cairo_set_line_width(cr_, width);
        cairo_stroke(cr_);
    } else {
        cairo_new_path(cr_);
    }
}

void Brush::SolidStroke(Rgb color, double height, double width) {
    if (pass_ == Pass::Color)
        SetColor(cr_, color);
    else
        SetHeight(cr_, height);
    cairo_set_line_width(cr_, width);
    cairo_stroke(cr_);
}

Picture RenderRotationSheet(const RotationSheet& sheet, const DrawFunction& draw, const LightingOptions& lighting) {
    // Rounds up so a partly filled last row gets space: 10 frames in 4 columns need 3 rows.
    int rows = (sheet.frames + sheet.columns - 1) / sheet.columns;
    int width = sheet.columns * sheet.cellWidth, height = rows * sheet.cellHeight;
    Surface colorSurface(width, height), heightSurface(width, height);
    for (int k = 0; k < sheet.frames; ++k) {
        double cellX = (k % sheet.columns) * sheet.cellWidth, cellY = (k / sheet.columns) * sheet.cellHeight;
        double angle = k * 360.0 / sheet.frames;
        for (Surface* s : {&colorSurface, &heightSurface}) {
            cairo_t* cr = s->cr();
            cairo_save(cr);
            cairo_rectangle(cr, cellX, cellY, sheet.cellWidth, sheet.cellHeight);
            // Keeps the drawing out of neighbouring cells; the restore below lifts the clip and
            // the transform before the next frame.
            cairo_clip(cr);
            // Moving to the pivot before rotating makes the pivot the origin the callback draws
            // around. Positive angles turn clockwise because y points down.
            cairo_translate(cr, cellX + sheet.pivotX, cellY + sheet.pivotY);
            cairo_rotate(cr, angle * std::numbers::pi / 180.0);
            Brush brush(cr, s == &colorSurface ? Pass::Color : Pass::Height);
            draw(brush);
            cairo_restore(cr);
        }
    }
    return Finish(colorSurface, heightSurface, lighting, sheet.cellWidth, sheet.cellHeight);
}

Picture RenderLitPicture(int width, int height, const DrawFunction& draw, const LightingOptions& lighting,
                         int cellWidth, int cellHeight) {
    Surface colorSurface(width, height), heightSurface(width, height);
    for (Surface* s : {&colorSurface, &heightSurface}) {
        Brush brush(s->cr(), s == &colorSurface ? Pass::Color : Pass::Height);
        draw(brush);
    }
    // A cell size of 0 or less makes the whole picture one cell, which also keeps AddRim from
    // dividing by zero.
    return Finish(colorSurface, heightSurface, lighting, cellWidth > 0 ? cellWidth : width,
                  cellHeight > 0 ? cellHeight : height);
}

}  // namespace kv::assetgen
