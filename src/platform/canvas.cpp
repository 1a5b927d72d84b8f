#include "platform/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fonts.h"

namespace kv {

namespace {

// The game's desktop: font points become pixels at 96 dpi.
constexpr int kPixelsPerInch = 96;
// Coordinates are clamped to this, so the line arithmetic below stays inside 64 bits.
constexpr int kCoordLimit = 1 << 29;

// Windows' MulDiv: a * b / c rounded to nearest, halves away from zero.
int MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    const long long q = (std::llabs(p) + c / 2) / c;
    return static_cast<int>(p < 0 ? -q : q);
}

Rect Intersect(const Rect& a, const Rect& b) {
    return Rect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                std::min(a.Bottom, b.Bottom)};
}

int ClampCoord(int v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

// Wider pens make no sense on a 640-pixel screen; the limit keeps pen squares in range.
constexpr int kMaxPenWidth = 256;

// Text colour on a 16-bit surface: the coverage mixes the font colour into what is
// there, channel by channel in the surface's own 5/6/5 steps. No branches, so that the
// compiler can do a row many pixels at a time: coverage 0 gives back what was there.
constexpr unsigned Div255(unsigned x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }  // rounded, exact to 255²
constexpr std::uint16_t Blend565(std::uint16_t under, std::uint16_t over, unsigned coverage) {
    const unsigned keep = 255 - coverage;
    const unsigned r = Div255((under >> 11) * keep + (over >> 11) * coverage);
    const unsigned g = Div255(((under >> 5) & 0x3F) * keep + ((over >> 5) & 0x3F) * coverage);
    const unsigned b = Div255((under & 0x1F) * keep + (over & 0x1F) * coverage);
    return static_cast<std::uint16_t>((r << 11) | (g << 5) | b);
}

// One row of an ellipse's inside: pixels l..r, empty when l > r.
struct Span {
    long long l = 1;
    long long r = 0;
    bool Empty() const { return l > r; }
};

// An ellipse that fills its box: a pixel is inside when its centre is. The row or two
// through the middle always reach the box's sides and every row keeps its middle
// pixel(s), so that thin ellipses still touch all four edges, as Windows draws them.
class EllipseShape {
public:
    EllipseShape(int left, int top, int right, int bottom)
        : left_(left),
          top_(top),
          right_(right),
          bottom_(bottom),
          cx_((double(left) + right) / 2 - 0.5),
          cy_((double(top) + bottom) / 2 - 0.5),
          a_((double(right) - left) / 2),
          b_((double(bottom) - top) / 2) {}

    Span Row(long long y) const {
        if (y < top_ || y >= bottom_) return {};
        const double d = std::fabs(double(y) - cy_);
        if (d <= 0.5) return {left_, right_ - 1LL};
        const double v = d / b_;
        const double half = a_ * std::sqrt(std::max(0.0, 1 - v * v));
        Span s{static_cast<long long>(std::ceil(cx_ - half)), static_cast<long long>(std::floor(cx_ + half))};
        if (s.Empty()) s = {static_cast<long long>(std::floor(cx_)), static_cast<long long>(std::ceil(cx_))};
        return {std::max<long long>(s.l, left_), std::min<long long>(s.r, right_ - 1LL)};
    }

private:
    int left_, top_, right_, bottom_;
    double cx_, cy_;  // centre in pixel-index coordinates
    double a_, b_;    // half the box's width and height
};

}  // namespace

int TFont::Size() const { return -MulDiv(Height, 72, kPixelsPerInch); }
void TFont::SetSize(int points) { Height = -MulDiv(points, kPixelsPerInch, 72); }

TCanvas::TCanvas(TDirectDrawSurface& surface, FontCache& fonts) : surface_(surface), fonts_(fonts) {}

// ---- text ----

int TCanvas::PenWidth() const { return std::clamp(Pen.Width, 1, kMaxPenWidth); }

FontRequest TCanvas::Request() const { return FontRequest{Font.Name, Font.Height, surface_.BitCount() == 8}; }

int TCanvas::TextWidth(std::string_view utf8) { return fonts_.Measure(Request(), utf8).advance; }

int TCanvas::TextHeight(std::string_view) { return fonts_.CellHeight(Request()); }

std::uint32_t TCanvas::Match(std::uint32_t rgb) {
    const Palette* palette = surface_.SurfacePalette();
    if (surface_.BitCount() != 8 || !palette) return surface_.ColorMatch(rgb);
    if (matchedIn_ != palette ||
        std::memcmp(matchedPalette_.data(), palette->data(), sizeof(PaletteEntry) * palette->size()) != 0) {
        matchedIn_ = palette;
        matchedPalette_ = *palette;
        matches_.clear();
    }
    for (const Matched& m : matches_)
        if (m.rgb == rgb) return m.pixel;
    const std::uint32_t pixel = surface_.ColorMatch(rgb);
    if (matches_.size() == kKeptMatches) matches_.erase(matches_.begin());
    matches_.push_back({rgb, pixel});
    return pixel;
}

void TCanvas::TextOut(int x, int y, std::string_view utf8) { DrawText(surface_.ClientRect(), x, y, utf8, false); }

void TCanvas::TextRect(const Rect& clip, int x, int y, std::string_view utf8) { DrawText(clip, x, y, utf8, true); }

void TCanvas::DrawText(const Rect& clipRect, int x, int y, std::string_view utf8, bool opaqueClip) {
    const Rect clip = Intersect(clipRect, surface_.ClientRect());
    if (clip.Empty()) return;
    x = ClampCoord(x), y = ClampCoord(y);
    const FontRequest font = Request();
    const TextExtent extent = fonts_.Measure(font, utf8);
    if (Brush.Style == TBrushStyle::bsSolid && (opaqueClip || extent.advance > 0)) {
        const Rect cell{x, y, x + extent.advance, y + extent.cellHeight};
        surface_.FillRect(opaqueClip ? clip : Intersect(cell, clip), Match(Brush.Color));
    }
    // An outline reaches one pixel beyond the glyphs' ink.
    const int halo = Font.Outlined ? 1 : 0;
    const Rect ink{x + extent.inkLeft - halo, y + extent.inkTop - halo, x + extent.inkRight + halo,
                   y + extent.inkBottom + halo};
    if (ink.Empty() || !OverlapRect(ink, clip)) return;  // nothing rendered for text out of sight

    const auto mask = fonts_.Render(font, utf8);
    const int left = x - mask->originX, top = y - mask->originY;
    if (Font.Outlined && mask->width > 0 && mask->height > 0) {
        // The outline first, the glyphs over it.
        PaintMask(HaloOf(mask).data(), mask->width + 2, mask->height + 2, left - 1, top - 1, clip,
                  Match(Font.OutlineColor));
    }
    PaintMask(mask->coverage.data(), mask->width, mask->height, left, top, clip, Match(Font.Color));
}

const std::vector<std::uint8_t>& TCanvas::HaloOf(const std::shared_ptr<const TextMask>& mask) {
    for (const Halo& kept : halos_)
        if (kept.mask == mask) return kept.coverage;
    // Once all are taken, the oldest kept halo makes room.
    if (halos_.size() < kKeptHalos) {
        halos_.emplace_back();
        nextHalo_ = halos_.size() - 1;
    }
    Halo& halo = halos_[nextHalo_];
    nextHalo_ = (nextHalo_ + 1) % kKeptHalos;
    halo.mask = mask;
    // Each pixel takes as much of the outline colour as the most covered glyph pixel
    // within one step of it (a 3 × 3 maximum, taken along the rows and then down the
    // columns).
    const int w = mask->width, h = mask->height, ow = w + 2, oh = h + 2;
    rowMax_.assign(static_cast<std::size_t>(ow) * h, 0);
    for (int my = 0; my < h; ++my) {
        const std::uint8_t* in = &mask->coverage[static_cast<std::size_t>(my) * w];
        std::uint8_t* out = &rowMax_[static_cast<std::size_t>(my) * ow];
        for (int mx = 0; mx < w; ++mx) {
            const std::uint8_t c = in[mx];
            out[mx] = std::max(out[mx], c);
            out[mx + 1] = std::max(out[mx + 1], c);
            out[mx + 2] = std::max(out[mx + 2], c);
        }
    }
    halo.coverage.assign(static_cast<std::size_t>(ow) * oh, 0);
    for (int my = 0; my < h; ++my) {
        const std::uint8_t* in = &rowMax_[static_cast<std::size_t>(my) * ow];
        for (int k = 0; k < 3; ++k) {
            std::uint8_t* out = &halo.coverage[static_cast<std::size_t>(my + k) * ow];
            for (int ox = 0; ox < ow; ++ox) out[ox] = std::max(out[ox], in[ox]);  // vectorises
        }
    }
    return halo.coverage;
}

void TCanvas::PaintMask(const std::uint8_t* coverage, int width, int height, int left, int top, const Rect& clip,
                        std::uint32_t pixel) {
    const Rect area = Intersect(Rect{left, top, left + width, top + height}, clip);
    if (area.Empty()) return;
    const int count = area.Width();
    for (int py = area.Top; py < area.Bottom; ++py) {
        const std::uint8_t* cover = coverage + static_cast<std::size_t>(py - top) * width + (area.Left - left);
        if (surface_.BitCount() == 8) {
            // No blending between palette entries: a pixel is text or it is not (and
            // monochrome glyphs only have full or no coverage anyway).
            std::uint8_t* row = surface_.Row(py) + area.Left;
            const auto index = static_cast<std::uint8_t>(pixel);
            for (int i = 0; i < count; ++i) row[i] = cover[i] >= 128 ? index : row[i];  // vectorises
            continue;
        }
        std::uint8_t* row = surface_.Row(py) + area.Left * 2;
        const auto colour = static_cast<std::uint16_t>(pixel);
        for (int i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, row + i * 2, 2);
            v = Blend565(v, colour, cover[i]);
            std::memcpy(row + i * 2, &v, 2);
        }
    }
}

// ---- pen ----

void TCanvas::MoveTo(int x, int y) { penPos_ = {x, y}; }

void TCanvas::LineTo(int x, int y) {
    Segment(penPos_, {x, y}, Match(Pen.Color));
    penPos_ = {x, y};
}

void TCanvas::Dot(int x, int y) {
    MoveTo(x, y);
    LineTo(x, y);
}

void TCanvas::Stamp(int x, int y, std::uint32_t pixel) {
    const int w = PenWidth();
    surface_.FillRect(BoundsRect(x - w / 2, y - w / 2, w, w), pixel);
}

void TCanvas::HorizontalRun(int y, int x0, int x1, std::uint32_t pixel) {
    const int w = PenWidth();
    surface_.FillRect(Rect{x0 - w / 2, y - w / 2, x1 - w / 2 + w, y - w / 2 + w}, pixel);
}

void TCanvas::Segment(CanvasPoint from, CanvasPoint to, std::uint32_t pixel) {
    const long long x0 = ClampCoord(from.X), y0 = ClampCoord(from.Y);
    const long long x1 = ClampCoord(to.X), y1 = ClampCoord(to.Y);
    const long long dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
    const long long sx = x1 < x0 ? -1 : 1, sy = y1 < y0 ? -1 : 1;
    if (dx == 0 && dy == 0) {
        Stamp(static_cast<int>(x0), static_cast<int>(y0), pixel);
        return;
    }
    // Step along the longer axis; the other coordinate is the nearest pixel to the true
    // line. Only the steps whose pen square can reach the surface are walked.
    const bool alongX = dx >= dy;
    const long long steps = alongX ? dx : dy, rise = alongX ? dy : dx;
    const long long start = alongX ? x0 : y0, dir = alongX ? sx : sy;
    const int w = PenWidth();
    const long long lo = -(w - 1 - w / 2), hi = (alongX ? surface_.Width() : surface_.Height()) - 1 + w / 2;
    long long first = dir > 0 ? lo - start : start - hi, last = dir > 0 ? hi - start : start - lo;
    first = std::max(first, 0LL);
    last = std::min(last, steps - 1);
    for (long long i = first; i <= last; ++i) {
        const long long major = start + dir * i;
        const long long minor = (alongX ? y0 : x0) + (alongX ? sy : sx) * ((2 * i * rise + steps) / (2 * steps));
        Stamp(static_cast<int>(alongX ? major : minor), static_cast<int>(alongX ? minor : major), pixel);
    }
}

// ---- figures ----

void TCanvas::Ellipse(int left, int top, int right, int bottom) {
    left = ClampCoord(left), top = ClampCoord(top), right = ClampCoord(right), bottom = ClampCoord(bottom);
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    if (right == left || bottom == top) return;
    const EllipseShape shape(left, top, right, bottom);
    const int w = PenWidth();
    const int rowFrom = std::max(top, -w), rowTo = std::min(bottom, surface_.Height() + w);
    auto clampX = [&](long long v) { return static_cast<int>(std::clamp<long long>(v, -w - 1, surface_.Width() + w)); };

    if (Brush.Style == TBrushStyle::bsSolid) {
        const std::uint32_t fill = Match(Brush.Color);
        for (int y = std::max(rowFrom, 0); y < std::min(rowTo, surface_.Height()); ++y) {
            const Span s = shape.Row(y);
            surface_.FillRect(Rect{clampX(s.l), y, clampX(s.r + 1), y + 1}, fill);
        }
    }
    // The outline is the inside's border: the pixels next to (above, below or beside)
    // a pixel that is not inside.
    const std::uint32_t ink = Match(Pen.Color);
    for (int y = rowFrom; y < rowTo; ++y) {
        const Span s = shape.Row(y), above = shape.Row(y - 1LL), below = shape.Row(y + 1LL);
        if (s.Empty()) continue;
        const Span inner{std::max({above.l, below.l, s.l + 1}), std::min({above.r, below.r, s.r - 1})};
        if (inner.Empty()) {
            HorizontalRun(y, clampX(s.l), clampX(s.r), ink);
        } else {
            HorizontalRun(y, clampX(s.l), clampX(inner.l - 1), ink);
            HorizontalRun(y, clampX(inner.r + 1), clampX(s.r), ink);
        }
    }
}

void TCanvas::Polyline(std::span<const CanvasPoint> points) {
    const std::uint32_t ink = Match(Pen.Color);
    for (std::size_t i = 1; i < points.size(); ++i) Segment(points[i - 1], points[i], ink);
}

void TCanvas::Polygon(std::span<const CanvasPoint> points) {
    if (points.size() < 2) return;
    if (Brush.Style == TBrushStyle::bsSolid && points.size() >= 3) {
        // Alternate filling: a pixel is inside when its centre has an odd number of
        // edges to its left.
        int minY = kCoordLimit, maxY = -kCoordLimit;
        for (const auto& p : points) {
            minY = std::min(minY, ClampCoord(p.Y));
            maxY = std::max(maxY, ClampCoord(p.Y));
        }
        const std::uint32_t fill = Match(Brush.Color);
        const auto clampX = [&](double v) { return static_cast<int>(std::clamp(v, -1.0, surface_.Width() + 1.0)); };
        std::vector<double> crossings;
        for (int y = std::max(minY, 0); y < std::min(maxY, surface_.Height()); ++y) {
            const double yc = y + 0.5;
            crossings.clear();
            for (std::size_t i = 0; i < points.size(); ++i) {
                const CanvasPoint& p = points[i];
                const CanvasPoint& q = points[(i + 1) % points.size()];
                if ((p.Y <= yc) != (q.Y <= yc))
                    crossings.push_back(p.X + (yc - p.Y) * (double(q.X) - p.X) / (double(q.Y) - p.Y));
            }
            std::sort(crossings.begin(), crossings.end());
            for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
                const double from = std::ceil(crossings[i] - 0.5), to = std::ceil(crossings[i + 1] - 0.5);
                surface_.FillRect(Rect{clampX(from), y, clampX(to), y + 1}, fill);
            }
        }
    }
    const std::uint32_t ink = Match(Pen.Color);
    for (std::size_t i = 0; i < points.size(); ++i) Segment(points[i], points[(i + 1) % points.size()], ink);
}

}  // namespace kv
