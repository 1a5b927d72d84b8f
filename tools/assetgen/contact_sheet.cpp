// A picture of everything in an image list, for people: each image with a
// few of its patterns, the units at angle 0 with their muzzle points marked,
// every terrain tile, and the whole battlefield as the map lays it out.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "inspect.h"
#include "map_record.h"
#include "png_codec.h"
#include "unit_art.h"

namespace kv::assetgen {

namespace {

const Rgb kBackground = HexRgb(0x7C807A), kInk = HexRgb(0x101410), kHeading = HexRgb(0xF4F2E8);

// One image ready for drawing. Copies share the surface, and the record is borrowed from the
// caller's list, which must outlive them. Patterns are numbered row by row, with `columns` to a
// row.
struct Decoded {
    const ImageRecord* record;
    std::shared_ptr<Surface> surface;  // key colour already made transparent
    int width, height, patternWidth, patternHeight, columns, count;
};

// A box-filtered reduction by a whole factor, for views of the terrain sheet
// (pixman's own filtering of 900 tiles would dominate the build).
Picture Reduced(const Picture& p, int factor) {
    // Integer division drops any right or bottom remainder, so the reads below never pass the
    // picture's edge.
    Picture out(p.width / factor, p.height / factor);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < factor; ++dy) {
                for (int dx = 0; dx < factor; ++dx) {
                    const Rgba& q = p.At(x * factor + dx, y * factor + dy);
                    r += q.r;
                    g += q.g;
                    b += q.b;
                }
            }
            // Averages are rounded down, and the result is opaque whatever alpha the source pixels
            // had.
            int n = factor * factor;
            out.At(x, y) = Rgba{static_cast<std::uint8_t>(r / n), static_cast<std::uint8_t>(g / n),
                                static_cast<std::uint8_t>(b / n), 255};
        }
    }
    return out;
}

// Column count and pattern count carry over, so pattern numbers still find the same tiles. That
// holds only if `factor` divides the pattern size exactly; otherwise the tile origins would drift
// along the sheet. Width and height keep their full-size values.
Decoded ReducedView(const Decoded& d, const Picture& picture, int factor) {
    Decoded out = d;
    out.surface = std::make_shared<Surface>(Reduced(picture, factor));
    out.patternWidth /= factor;
    out.patternHeight /= factor;
    return out;
}

// Draws pattern `index` of an image with its top-left at (x, y), scaled.
void Put(cairo_t* cr, const Decoded& d, int index, double x, double y, double scale) {
    // Row-major lookup: in a sheet 7 columns wide, pattern 9 sits in column 2 of row 1.
    int x0 = (index % d.columns) * d.patternWidth, y0 = (index / d.columns) * d.patternHeight;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    // The clip is set after the scaling, so it is in pattern pixels and keeps neighbouring
    // patterns from showing.
    cairo_rectangle(cr, 0, 0, d.patternWidth, d.patternHeight);
    cairo_clip(cr);
    cairo_set_source_surface(cr, d.surface->surface(), -x0, -y0);
    // Nearest keeps enlarged pixels as crisp squares; a reduced view needs smoothing or it would
    // lose detail.
    cairo_pattern_set_filter(cairo_get_source(cr), scale >= 1 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Label(cairo_t* cr, const std::string& text, double x, double y, double size, Rgb color) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    SetColor(cr, color);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

// Collects drawing steps while laying out, so the sheet's height is known
// before the surface is made.
class Layout {
public:
    explicit Layout(int width) : width_(width) {}
    using Step = std::function<void(cairo_t*)>;
    void Heading(const std::string& text) {
        NewLine();
        y_ += 10;
        // The step runs after `y_` has moved on, so it takes a copy of the position.
        double y = y_;
        steps_.push_back([text, y](cairo_t* cr) { Label(cr, text, 16, y + 20, 18, kHeading); });
        y_ += 32;
    }
    // Reserves a w × h box in the flow and returns its top-left.
    std::pair<double, double> Box(double w, double h) {
        // Wraps when the box would cross the right margin. The second test leaves a box wider than
        // the sheet at the start of its row, since a fresh row would give it no more room.
        if (x_ + w > width_ - 16 && x_ > 16) NewLine();
        std::pair<double, double> at{x_, y_};
        x_ += w + 18;
        rowHeight_ = std::max(rowHeight_, h);
        return at;
    }
    // Steps run in the order added, but only once the layout is complete, so whatever they point
    // to must live until then.
    void Add(Step step) { steps_.push_back(std::move(step)); }
    void NewLine() {
        // An empty row adds no gap, so calling this twice in succession moves down only once.
        y_ += rowHeight_ + (rowHeight_ > 0 ? 14 : 0);
        x_ = 16;
        rowHeight_ = 0;
    }
    // Closes the last row first, so ask for the height after the final box; a box reserved later
    // could fall below the sheet.
    int Height() {
        NewLine();
        return static_cast<int>(y_ + 16);
    }
    const std::vector<Step>& steps() const { return steps_; }

private:
    int width_;
    double x_ = 16, y_ = 10, rowHeight_ = 0;
    std::vector<Step> steps_;
};

std::string Describe(const Decoded& d) {
    const ImageRecord& r = *d.record;
    // A pattern width of 0 means the picture is not divided, so the whole picture's size is given.
    std::string size = r.patternWidth > 0 ? std::to_string(r.patternWidth) + "x" + std::to_string(r.patternHeight)
                                          : std::to_string(d.width) + "x" + std::to_string(d.height);
    return r.name + "  " + size + "  x" + std::to_string(d.count) + (r.transparent ? "  keyed" : "  opaque");
}

void SpriteCards(Layout& layout, const std::vector<Decoded>& images) {
    layout.Heading("Images (a few patterns of each; rotations every 45 degrees)");
    for (const Decoded& d : images) {
        if (d.record->name == "MAP" || d.record->name == "MAP_small") continue;
        std::vector<int> shown;
        if (d.count == kRotationFrames) {
            // Multiplying before dividing spreads the eight picks over the full turn, with any
            // rounding done per pick.
            for (int k = 0; k < 8; ++k) shown.push_back(k * kRotationFrames / 8);
        } else {
            for (int k = 0; k < std::min(d.count, 25); ++k) shown.push_back(k);
        }
        // Small art is enlarged to be legible: an 8-pixel tracer is shown at 32, a 32-pixel item
        // at 64 and an 80-pixel unit at its own size.
        double scale = d.patternWidth <= 12 ? 4 : d.patternWidth <= 40 ? 2 : 1;
        double cellW = d.patternWidth * scale + 4, cellH = d.patternHeight * scale + 4;
        // Cells per row, limited by the patterns shown and by 1400 pixels. A 32-pixel pattern has
        // a 68-pixel cell, so 20 fit. The lower bound of 1 covers cells wider than 1400, which
        // would otherwise give 0 and a division by zero below.
        int perRow = std::max(1, static_cast<int>(
                                     std::min<std::size_t>(shown.size(), static_cast<std::size_t>(1400 / cellW))));
        // Rounds up: 21 patterns at 20 per row give (21 + 19) / 20 = 2 rows.
        int rows = static_cast<int>((shown.size() + static_cast<std::size_t>(perRow) - 1) /
                                    static_cast<std::size_t>(perRow));
        // The minimum width leaves room for the caption over narrow art, and the extra 20 in
        // height is the caption's line.
        double w = std::max(perRow * cellW, 230.0), h = 20 + rows * cellH;
        auto [x, y] = layout.Box(w, h);
        std::string text = Describe(d);
        // The step captures this pointer by value; capturing the loop's reference `d` with [=]
        // would copy the whole struct instead.
        const Decoded* image = &d;
        layout.Add([=](cairo_t* cr) {
            Label(cr, text, x, y + 13, 12, kInk);
            for (std::size_t i = 0; i < shown.size(); ++i) {
                double px = x + static_cast<double>(i % static_cast<std::size_t>(perRow)) * cellW;
                double py = y + 20 + static_cast<double>(i / static_cast<std::size_t>(perRow)) * cellH;
                Put(cr, *image, shown[i], px, py, scale);
            }
        });
    }
}

void MuzzleCards(Layout& layout, const std::map<std::string, const Decoded*>& byName) {
    layout.Heading("Units at angle 0 (turret at angle 0, drawn at its offset); crosses mark the muzzle points");
    const double scale = 3;
    for (const UnitArt& unit : Units()) {
        auto hull = byName.find(unit.name);
        // A unit with no sheet in the image list gets no card. A missing turret sheet only leaves
        // the turret out.
        if (hull == byName.end()) continue;
        auto [x, y] = layout.Box(unit.size * scale, unit.size * scale + 20);
        const Decoded* turret = nullptr;
        if (unit.hasTurret && byName.count(unit.turret.name)) turret = byName.at(unit.turret.name);
        const Decoded* h = hull->second;
        const UnitArt* u = &unit;
        layout.Add([=](cairo_t* cr) {
            Label(cr, u->name, x, y + 13, 12, kInk);
            double top = y + 20;
            cairo_rectangle(cr, x, top, u->size * scale, u->size * scale);
            SetColor(cr, HexRgb(0x5E8A3E));
            cairo_fill(cr);
            Put(cr, *h, 0, x, top, scale);
            // The turret's offset is measured in hull pixels from the hull's top-left corner, so
            // it is scaled like the hull. Drawing it second puts it on top.
            if (turret) Put(cr, *turret, 0, x + u->turret.offsetX * scale, top + u->turret.offsetY * scale, scale);
            cairo_set_line_width(cr, 1.5);
            for (const MuzzlePoint& m : u->muzzles) {
                // Muzzle points use the same hull pixels. The crosses gather in one path, stroked
                // once after the loop, and their arms stay 6 sheet pixels long whatever the scale.
                double mx = x + m.x * scale, my = top + m.y * scale;
                cairo_move_to(cr, mx - 6, my);
                cairo_line_to(cr, mx + 6, my);
                cairo_move_to(cr, mx, my - 6);
                cairo_line_to(cr, mx, my + 6);
            }
            SetColor(cr, HexRgb(0xFF20FF));
            cairo_stroke(cr);
        });
    }
}

void TileCards(Layout& layout, const Decoded& third) {
    layout.Heading("MAP tiles (pattern numbers as the map grid uses them), one third of full size");
    for (int i = 0; i < third.count; ++i) {
        // A tile of 300 pixels reduced to a third fills the 100-pixel width, below 16 pixels for
        // its number.
        auto [x, y] = layout.Box(100, 116);
        const Decoded* m = &third;
        layout.Add([=](cairo_t* cr) {
            Label(cr, std::to_string(i), x, y + 12, 11, kInk);
            Put(cr, *m, i, x, y + 16, 1);
        });
    }
}

void Battlefield(Layout& layout, const Decoded& tenth, const Decoded* small, std::span<const std::uint8_t> record) {
    layout.Heading("The battlefield of front1.map at one tenth, and the overview map (MAP_small) at four times");
    // Reads the grid column by column: tile (2, 5) is byte 2 * 30 + 5 = 65 past the grid's offset.
    // Nothing is checked here, so the caller must pass a full-length record. The span is captured,
    // not the bytes, so the record must outlive the steps.
    auto grid = [record](int x, int y) {
        return static_cast<int>(record[kMapGridOffset + static_cast<std::size_t>(x * 30 + y)]);
    };
    auto [x, y] = layout.Box(900, 900);
    const Decoded* m = &tenth;
    layout.Add([=](cairo_t* cr) {
        for (int gx = 0; gx < 30; ++gx) {
            for (int gy = 0; gy < 30; ++gy) {
                int p = grid(gx, gy);
                // A number past the last pattern leaves its square as plain background instead of
                // reading outside the sheet.
                if (p < m->count) Put(cr, *m, p, x + gx * 30, y + gy * 30, 1);
            }
        }
    });
    if (!small) return;
    auto [sx, sy] = layout.Box(360, 360);
    layout.Add([=](cairo_t* cr) {
        for (int gx = 0; gx < 30; ++gx) {
            for (int gy = 0; gy < 30; ++gy) {
                int p = grid(gx, gy);
                // Squares are 12 apart, which fits a 3-pixel pattern at four times, and 30 of them
                // fill the 360-pixel box.
                if (p < small->count) Put(cr, *small, p, sx + gx * 12, sy + gy * 12, 4);
            }
        }
    });
}

}  // namespace

// Works in two passes: the images are decoded and the cards laid out as deferred steps, then a
// surface of the resulting height is made and the steps are run on it. `decoded` and both map
// views stay alive to the end because the steps point into them.
std::vector<std::uint8_t> RenderContactSheet(const std::vector<ImageRecord>& images,
                                             std::span<const std::uint8_t> mapRecord) {
    std::vector<Decoded> decoded;
    decoded.reserve(images.size());
    std::unique_ptr<Decoded> mapThird, mapTenth;
    for (const ImageRecord& r : images) {
        Picture p = DecodePng(r.png);
        if (r.transparent) {
            Rgb key = HexRgb(r.transparentColor);
            for (Rgba& px : p.pixels) {
                // Only an exact match with the key colour is cleared; a near shade stays opaque.
                if (px.r == key.r && px.g == key.g && px.b == key.b) px = Rgba{};
            }
        }
        // Both pattern sizes must be positive, or the whole picture counts as one pattern.
        int pw = r.patternWidth > 0 && r.patternHeight > 0 ? r.patternWidth : p.width;
        int ph = r.patternWidth > 0 && r.patternHeight > 0 ? r.patternHeight : p.height;
        int columns = std::max(1, p.width / pw);
        decoded.push_back(
            Decoded{&r, std::make_shared<Surface>(p), p.width, p.height, pw, ph, columns, PatternCount(r)});
        // Divisible by 30 means both the third and the tenth come out in whole pixels. Otherwise
        // neither view is made and both map sections are left out.
        if (r.name == "MAP" && pw % 30 == 0 && ph % 30 == 0) {
            mapThird = std::make_unique<Decoded>(ReducedView(decoded.back(), p, 3));
            mapTenth = std::make_unique<Decoded>(ReducedView(decoded.back(), p, 10));
        }
    }
    std::map<std::string, const Decoded*> byName;
    // The pointers stay valid because `decoded` no longer grows from here on. If two images share
    // a name, the later one is found.
    for (const Decoded& d : decoded) byName[d.record->name] = &d;

    const int width = 1500;
    Layout layout(width);
    SpriteCards(layout, decoded);
    MuzzleCards(layout, byName);
    if (mapThird) {
        TileCards(layout, *mapThird);
        // This length check is what lets Battlefield index the grid freely.
        if (mapRecord.size() >= kMapRecordSize) {
            const Decoded* small = byName.count("MAP_small") ? byName.at("MAP_small") : nullptr;
            Battlefield(layout, *mapTenth, small, mapRecord);
        }
    }
    int height = layout.Height();
    Surface sheet(width, height);
    cairo_t* cr = sheet.cr();
    SetColor(cr, kBackground);
    cairo_paint(cr);
    for (const auto& step : layout.steps()) step(cr);
    return EncodeRgbPng(sheet.ToPicture(false), 3);
}

}  // namespace kv::assetgen
