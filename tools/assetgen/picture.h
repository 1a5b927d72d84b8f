// Pictures as the builder handles them before quantising: straight (not
// premultiplied) RGBA, alpha either 0 or 255 once a picture is finished.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kv::assetgen {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    constexpr bool operator==(const Rgb&) const = default;
};

constexpr Rgb HexRgb(std::uint32_t v) {
    return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Rgb Mix(Rgb a, Rgb b, double t);
Rgb Scale(Rgb c, double f);

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;

    Picture() = default;
    Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
    Rgba& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const Rgba& At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    void Blit(const Picture& source, int x, int y);
};

// An ARGB32 cairo surface with its drawing context.
class Surface {
public:
    Surface(int width, int height);
    explicit Surface(const Picture& picture);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    cairo_t* cr() const { return cr_; }
    cairo_surface_t* surface() const { return surface_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Un-premultiplies; with `keyed`, coverage below one half becomes fully
    // transparent and the rest fully opaque, since the game draws with a key colour.
    Picture ToPicture(bool keyed) const;

private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

void SetColor(cairo_t* cr, Rgb c, double alpha = 1.0);

// A one-pixel rim around every opaque region, a darkened copy of the colours
// it borders, so sprites stay legible over any terrain. The rim never crosses
// the boundaries of `cellWidth` × `cellHeight` cells.
void AddRim(Picture& picture, int cellWidth, int cellHeight, double darken);

// Runs job(i) for i in [0, count) on all cores; jobs must be independent.
void ParallelFor(int count, const std::function<void(int)>& job);

}  // namespace kv::assetgen
