// The icon: the Hayabusa at its first heading, enlarged over a patch of the battlefield's
// green, with a thin frame so it reads on light and dark menus alike.
#include "icon.h"

#include <stdexcept>

#include "png_codec.h"

namespace kv::assetgen {

// Cuts the fighter's first pattern from its sheet, then paints ground, aircraft and frame in that
// order, so the frame lies on top.
std::vector<std::uint8_t> RenderIcon(const std::vector<ImageRecord>& images) {
    const ImageRecord* fighter = nullptr;
    for (const ImageRecord& image : images)
        if (image.name == "hayabusa") fighter = &image;
    // Without this check the missing entry would be dereferenced just below.
    if (!fighter) throw std::runtime_error("icon: the image list has no hayabusa");

    // The first pattern, its key colour made transparent.
    const Picture sheet = DecodePng(fighter->png);
    // The first pattern starts at the sheet's top-left corner, so sheet and pattern share
    // coordinates. The width must not be 0, as the scale divides by it.
    const int side = fighter->patternWidth;
    Picture pattern(side, fighter->patternHeight);
    const Rgb key = HexRgb(fighter->transparentColor);
    for (int y = 0; y < pattern.height; ++y) {
        for (int x = 0; x < pattern.width; ++x) {
            Rgba p = sheet.At(x, y);
            if (fighter->transparent && p.r == key.r && p.g == key.g && p.b == key.b) p.a = 0;
            pattern.At(x, y) = p;
        }
    }
    const Surface art(pattern);

    Surface icon(kIconSize, kIconSize);
    cairo_t* cr = icon.cr();
    cairo_pattern_t* ground = cairo_pattern_create_radial(kIconSize / 2.0, kIconSize / 2.0, 8, kIconSize / 2.0,
                                                          kIconSize / 2.0, kIconSize * 0.75);
    cairo_pattern_add_color_stop_rgb(ground, 0, 0.42, 0.55, 0.30);
    cairo_pattern_add_color_stop_rgb(ground, 1, 0.16, 0.24, 0.12);
    cairo_set_source(cr, ground);
    cairo_paint(cr);
    // The context holds its own reference to the gradient, so ours can be released here.
    cairo_pattern_destroy(ground);

    // Fits the pattern's width with 4 pixels to spare on either side; the height uses the same
    // scale to keep the proportions.
    const double scale = (kIconSize - 8.0) / side;
    cairo_save(cr);
    cairo_translate(cr, (kIconSize - side * scale) / 2, (kIconSize - pattern.height * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, art.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);

    cairo_set_source_rgb(cr, 0.08, 0.10, 0.06);
    // A 4-pixel line centred 2 pixels in covers exactly the outermost 4 pixels. The restore above
    // matters, or the width would be scaled too.
    cairo_set_line_width(cr, 4);
    cairo_rectangle(cr, 2, 2, kIconSize - 4, kIconSize - 4);
    cairo_stroke(cr);
    return EncodeRgbPng(icon.ToPicture(false));
}

}  // namespace kv::assetgen
