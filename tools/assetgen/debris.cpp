// Wreckage. The game throws every pattern tile of a "_JIB" picture as one
// fragment, starting where the tile lies over the unit, so each tile holds one
// whole chunk of the unit — a wing piece with part of a marking, a burning
// scrap, a twisted panel — rather than a slice of an intact picture.
#include <cmath>
#include <numbers>

#include "random.h"
#include "sprite_art.h"

namespace kv::assetgen {

namespace {

// Discs are painted from the largest inwards, each covering the middle of the last. The fragment
// may overhang the chunk, as Chunk's clip trims it.
void MarkingFragment(Brush& b, UnitArt::Marking marking, double x, double y) {
    cairo_t* cr = b.cr();
    switch (marking) {
    case UnitArt::Marking::Roundel:
        CirclePath(cr, x, y, 4.8);
        b.Paint(HexRgb(0x2A3A80));
        CirclePath(cr, x, y, 2.3);
        b.Paint(HexRgb(0xB8262A));
        break;
    case UnitArt::Marking::Hinomaru:
        CirclePath(cr, x, y, 4.6);
        b.Paint(HexRgb(0xECEAE2));
        CirclePath(cr, x, y, 3.8);
        b.Paint(HexRgb(0xCC2228));
        break;
    case UnitArt::Marking::Star:
        StarPath(cr, x, y, 6, 2.4, 18);
        b.Paint(HexRgb(0xE8E6DC));
        break;
    }
}

// Three ragged blobs, one on another, at 1.0, 0.7 and 0.4 of `size`, so the darker red shows only
// round the edge and the pale yellow lies at the heart.
void Flames(Brush& b, Rng& rng, double x, double y, double size) {
    cairo_t* cr = b.cr();
    const Rgb layers[] = {HexRgb(0xD8421C), HexRgb(0xF59A2A), HexRgb(0xFFE07A)};
    for (int layer = 0; layer < 3; ++layer) {
        double r = size * (1.0 - 0.3 * layer);
        std::vector<std::pair<double, double>> points;
        for (int i = 0; i < 7; ++i) {
            double a = i * 2 * std::numbers::pi / 7;
            double rr = r * rng.Range(0.6, 1.1);
            points.emplace_back(x + rr * std::cos(a), y + rr * std::sin(a));
        }
        SmoothPath(cr, points);
        b.Solid(layers[layer], 0.9 + 0.1 * layer);
    }
}

// All randomness comes from one generator in sequence, so adding or removing a draw changes
// everything after it in the chunk.
void Chunk(Brush& b, const UnitArt& unit, int tile, double cx, double cy, std::uint64_t seed) {
    cairo_t* cr = b.cr();
    Rng rng(seed);
    // An irregular, sharp-cornered piece filling most of its tile.
    std::vector<std::pair<double, double>> outline;
    int corners = rng.Int(5, 8);
    for (int i = 0; i < corners; ++i) {
        // A corner strays at most 0.3 of a step, so neighbours keep at least 0.4 of a step between
        // them and the outline cannot cross itself. With 8 corners the step is 45 degrees and the
        // smallest gap 18.
        double a = (i + rng.Range(-0.3, 0.3)) * 2 * std::numbers::pi / corners;
        // Staying under half a tile keeps the corners inside it: 5.6 to 9.2 pixels from the centre
        // of a 20-pixel tile.
        double r = tile * rng.Range(0.28, 0.46);
        outline.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    const auto& colors = unit.wreckColors;
    // The first two wreck colours are picked more often than the last two.
    Rgb body = colors[static_cast<std::size_t>(rng.Int(0, 9) < 6 ? rng.Int(0, 1) : rng.Int(2, 3))];
    PolygonPath(cr, outline);
    b.Dome(body, 0.35, 0.8, cx + rng.Range(-3, 3), cy + rng.Range(-3, 3), tile * 0.5);

    cairo_save(cr);
    // Holds the marking, soot and rivet line to the metal's shape.
    PolygonPath(cr, outline);
    cairo_clip(cr);
    double roll = rng.Uniform();
    // One roll decides between a marking (below 0.22), soot (up to 0.5) and bare metal, so a piece
    // never has both.
    if (roll < 0.22) {
        MarkingFragment(b, unit.marking, cx + rng.Range(-5, 5), cy + rng.Range(-5, 5));
    } else if (roll < 0.5) {
        // Scorched: soot over part of the piece.
        SmoothPath(cr, {{cx - tile * 0.5, cy + rng.Range(-4, 4)},
                        {cx + rng.Range(-2, 4), cy - tile * 0.5},
                        {cx + tile * 0.5, cy + rng.Range(-2, 6)},
                        {cx + rng.Range(-4, 2), cy + tile * 0.2}});
        b.Paint(HexRgb(0x2A2622));
    }
    // Rivet lines and tears.
    cairo_new_path(cr);
    // Half a turn covers every direction, because the line runs equally far both ways from the
    // centre.
    double a = rng.Range(0, std::numbers::pi);
    cairo_move_to(cr, cx - 8 * std::cos(a), cy - 8 * std::sin(a));
    cairo_line_to(cr, cx + 8 * std::cos(a), cy + 8 * std::sin(a));
    b.PaintStroke(Scale(body, 0.6), 0.8);
    cairo_restore(cr);

    // Drawn after the clip is lifted, so flames can lick past the edge of the metal.
    if (rng.Uniform() < 0.4) Flames(b, rng, cx + rng.Range(-3, 3), cy + rng.Range(-3, 3), tile * 0.22);
}

}  // namespace

SpriteImage RenderDebris(const UnitArt& unit) {
    // 20-pixel fragments: 16 for the 80-pixel units, 25 for the 110-pixel tank.
    const int tile = unit.size % 20 == 0 ? 20 : 22;
    // The tile must divide the unit's size, or a strip would stay empty: 80 / 20 = 4 a side, 110 /
    // 22 = 5.
    const int perSide = unit.size / tile;
    // Seeding from the name gives each unit its own wreckage and repeats it from build to build;
    // the tile's column and row are mixed in below so that its chunks differ.
    const std::uint64_t seed = HashString(unit.name.c_str());
    LightingOptions lighting;
    lighting.heightScale = 3.0;
    Picture picture = RenderLitPicture(
        unit.size, unit.size,
        [&](Brush& b) {
            for (int j = 0; j < perSide; ++j) {
                for (int i = 0; i < perSide; ++i) {
                    Chunk(b, unit, tile, i * tile + tile / 2.0, j * tile + tile / 2.0,
                          Hash(seed, static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j)));
                }
            }
        },
        lighting, tile, tile);
    return SpriteImage{unit.name + "_JIB", std::move(picture), tile, tile};
}

SpriteImage RenderUnitSheet(const UnitArt& unit) {
    RotationSheet sheet{unit.size, unit.size, unit.size / 2.0, unit.size / 2.0, kRotationFrames, kRotationColumns};
    LightingOptions lighting;
    lighting.heightScale = 4.0;
    return SpriteImage{unit.name, RenderRotationSheet(sheet, unit.draw, lighting), unit.size, unit.size};
}

// The turret turns about the centre of its own picture, not the hull's, so whoever draws it must
// add the turret's offset.
SpriteImage RenderTurretSheet(const UnitArt& unit) {
    const TurretArt& t = unit.turret;
    RotationSheet sheet{t.width, t.height, t.width / 2.0, t.height / 2.0, kRotationFrames, kRotationColumns};
    LightingOptions lighting;
    lighting.heightScale = 4.0;
    return SpriteImage{t.name, RenderRotationSheet(sheet, t.draw, lighting), t.width, t.height};
}

}  // namespace kv::assetgen
