// The canvas of a surface: text, lines, ellipses and outlines in the manner of a
// Windows device context, for the HUD and the captions. It draws straight into the
// surface's pixels, clipped to the surface, so the code above it never sees SDL.
// A canvas lives as long as its surface: font, pen and brush settings carry over from
// one user to the next, as they do on the screen's canvas in the game.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/surface.h"

namespace kv {

class FontCache;
struct FontRequest;
struct TextMask;

enum class TBrushStyle { bsSolid, bsClear };

struct TBrush {
    TBrushStyle Style = TBrushStyle::bsSolid;
    std::uint32_t Color = 0xFFFFFF;  // background of text, interior of figures
};

struct TPen {
    std::uint32_t Color = 0x000000;
    // A w-pixel pen paints a w × w square centred on each point of the path (so width 2
    // puts the square up and left of the point); widths below 1 draw as 1.
    int Width = 1;
};

// Starts as the default GUI font of the game's Japanese desktop.
struct TFont {
    std::string Name = "ＭＳ Ｐゴシック";
    // Pixels as Windows counts them: negative is the em height, positive the cell
    // height. Size is the em in points at 96 dpi.
    int Height = -12;
    std::uint32_t Color = 0x000000;
    // A one-pixel outline round every glyph, so that text stays readable on any ground.
    bool Outlined = false;
    std::uint32_t OutlineColor = 0x000000;

    int Size() const;
    void SetSize(int points);
};

struct CanvasPoint {
    int X = 0;
    int Y = 0;
};

class TCanvas {
public:
    TCanvas(TDirectDrawSurface& surface, FontCache& fonts);

    TBrush Brush;
    TPen Pen;
    TFont Font;

    TDirectDrawSurface& Surface() { return surface_; }

    // Text with its cell's top-left corner at (x, y). A solid brush fills the cell
    // first; a clear brush leaves the background. The pen does not move. On 16-bit
    // surfaces glyph edges are blended; on 8-bit ones, where there is nothing to blend
    // with, glyphs are rendered for one bit per pixel and take the palette entry
    // nearest to the font colour.
    void TextOut(int x, int y, std::string_view utf8);
    // The same, clipped to a rectangle; a solid brush fills the whole rectangle.
    void TextRect(const Rect& clip, int x, int y, std::string_view utf8);
    // The width is the sum of the glyphs' advances; the height is the font's cell.
    int TextWidth(std::string_view utf8);
    int TextHeight(std::string_view utf8);

    CanvasPoint PenPos() const { return penPos_; }
    void MoveTo(int x, int y);
    // From the pen position up to but not including (x, y), which becomes the pen
    // position. A line of no length still marks its point, so a dot is MoveTo + LineTo.
    void LineTo(int x, int y);
    void Dot(int x, int y);

    // Inside the box whose right and bottom edges are exclusive: the outline touches
    // all four edges; a solid brush fills the inside, a clear brush leaves it alone.
    void Ellipse(int left, int top, int right, int bottom);
    // Open path: every point but the last is drawn.
    void Polyline(std::span<const CanvasPoint> points);
    void Polyline(std::initializer_list<CanvasPoint> points) { Polyline(std::span(points.begin(), points.size())); }
    // Closed outline back to the first point; a solid brush fills the inside.
    void Polygon(std::span<const CanvasPoint> points);
    void Polygon(std::initializer_list<CanvasPoint> points) { Polygon(std::span(points.begin(), points.size())); }

    // Ends a round of drawing. Drawing goes straight to the pixels, so there is
    // nothing to hand back; callers keep the pairing the game's code has.
    void Release() {}

private:
    int PenWidth() const;
    FontRequest Request() const;
    void DrawText(const Rect& clip, int x, int y, std::string_view utf8, bool opaqueClip);
    // Puts the pixel on the surface in proportion to a coverage mask (0 to 255, rows of
    // `width`) whose top-left corner is at (left, top), within the clip.
    void PaintMask(const std::uint8_t* coverage, int width, int height, int left, int top, const Rect& clip,
                   std::uint32_t pixel);
    void Segment(CanvasPoint from, CanvasPoint to, std::uint32_t pixel);
    void Stamp(int x, int y, std::uint32_t pixel);
    void HorizontalRun(int y, int x0, int x1, std::uint32_t pixel);
    // The surface's pixel for a colour (its ColorMatch).
    std::uint32_t Match(std::uint32_t rgb);

    // An outlined text's halo: the 3 x 3 maximum of its mask, two pixels wider and
    // higher than the mask. The HUD outlines the same few lines on every frame, so the
    // halos of the last masks outlined are kept with the masks they came from.
    struct Halo {
        std::shared_ptr<const TextMask> mask;  // held, so that its address names it alone
        std::vector<std::uint8_t> coverage;
    };
    static constexpr std::size_t kKeptHalos = 64;
    const std::vector<std::uint8_t>& HaloOf(const std::shared_ptr<const TextMask>& mask);

    TDirectDrawSurface& surface_;
    FontCache& fonts_;
    CanvasPoint penPos_;
    std::vector<std::uint8_t> rowMax_;  // a halo's working rows, kept between texts
    std::vector<Halo> halos_;
    std::size_t nextHalo_ = 0;  // where the next new halo goes

    // On an 8-bit surface a colour's pixel is found by a walk through the palette, and a
    // frame of the HUD asks for the same few colours dozens of times: the answers are
    // kept with the palette they were found in (its address and a copy of its entries),
    // and all dropped once the surface's palette is another or has changed.
    struct Matched {
        std::uint32_t rgb;
        std::uint32_t pixel;
    };
    static constexpr std::size_t kKeptMatches = 16;
    const Palette* matchedIn_ = nullptr;
    Palette matchedPalette_{};
    std::vector<Matched> matches_;
};

}  // namespace kv
