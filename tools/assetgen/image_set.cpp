/*
 * Turns a battlefield design into the finished image records: every picture is drawn first, then
 * one palette is built from all of them, and only then is each picture reduced to palette indices
 * and encoded as PNG. Terrain and sprites are rendered through ParallelFor into slots fixed in
 * advance, so the order of the list does not depend on which job ends first. PendingImage carries
 * each picture, with its palette weight and dithering, from the drawing stage to the quantising
 * stage. The palette must be complete before the first remap, because all the records share it.
 */
#include "image_set.h"

#include <functional>
#include <stdexcept>

#include "palette.h"
#include "png_codec.h"
#include "sprite_art.h"

namespace kv::assetgen {

namespace {

struct PendingImage {
    SpriteImage sprite;
    bool transparent;
    double paletteWeight;
    Dither dither;
};

// Pattern i of a sheet of `columns` cells, row-major, as the image list reads it.
void PlaceCell(Picture& sheet, const Picture& cell, int index, int columns) {
    // With 8 columns, index 10 lands in column 2 of row 1. Every cell of a sheet must have the
    // same size, since the position is worked out from the size of the cell at hand.
    sheet.Blit(cell, (index % columns) * cell.width, (index / columns) * cell.height);
}

std::vector<PendingImage> TerrainImages(const Battlefield& field) {
    std::vector<RenderedTile> tiles(field.patterns.size());
    ParallelFor(static_cast<int>(tiles.size()), [&](int i) {
        auto k = static_cast<std::size_t>(i);
        tiles[k] = RenderTile(field.patterns[k]);
    });
    const int count = static_cast<int>(tiles.size());
    // Rounds up to whole rows: 17 patterns give (17 + 7) / 8 = 3 rows, so 24 cells, the last 7 of
    // which are filled with pattern 0.
    const int rows = (count + kMapSheetColumns - 1) / kMapSheetColumns;
    Picture map(kMapSheetColumns * kTileSize, rows * kTileSize);
    Picture small(kMapSheetColumns * kSmallTileSize, rows * kSmallTileSize);
    // Cells past the last pattern still count as patterns; they repeat open grass.
    for (int i = 0; i < kMapSheetColumns * rows; ++i) {
        const RenderedTile& t = tiles[static_cast<std::size_t>(i < count ? i : 0)];
        PlaceCell(map, t.full, i, kMapSheetColumns);
        PlaceCell(small, t.small, i, kMapSheetColumns);
    }
    std::vector<PendingImage> out;
    out.push_back(PendingImage{SpriteImage{"MAP", std::move(map), kTileSize, kTileSize}, false, 1.0, Dither::Ordered});
    // One pixel here weighs as much in the palette as 400 pixels of the full-size sheet.
    out.push_back(PendingImage{SpriteImage{"MAP_small", std::move(small), kSmallTileSize, kSmallTileSize}, false, 400.0,
                               Dither::None});
    return out;
}

std::vector<PendingImage> SpriteImages() {
    std::vector<std::function<SpriteImage()>> jobs;
    for (const UnitArt& unit : Units()) {
        // The job keeps a reference to its unit, so the list behind Units() must outlive the loop
        // that queues the jobs.
        jobs.push_back([&unit] { return RenderUnitSheet(unit); });
        if (unit.hasTurret) jobs.push_back([&unit] { return RenderTurretSheet(unit); });
    }
    for (const UnitArt& unit : Units()) jobs.push_back([&unit] { return RenderDebris(unit); });
    std::vector<SpriteImage> rendered(jobs.size());
    ParallelFor(static_cast<int>(jobs.size()), [&](int i) {
        auto k = static_cast<std::size_t>(i);
        rendered[k] = jobs[k]();
    });
    for (SpriteImage& e : RenderEffects()) rendered.push_back(std::move(e));
    std::vector<PendingImage> out;
    // Sprites are few pixels against the terrain's millions; weighting their
    // colours keeps markings and fire from being averaged away.
    for (SpriteImage& s : rendered) out.push_back(PendingImage{std::move(s), true, 6.0, Dither::None});
    return out;
}

}  // namespace

BuiltImageList BuildImageList(const Battlefield& field) {
    std::vector<PendingImage> pending = TerrainImages(field);
    for (PendingImage& p : SpriteImages()) pending.push_back(std::move(p));

    std::vector<PaletteSource> sources;
    // The sources point into pending, so it must not grow or be moved from until the palette is
    // built.
    for (const PendingImage& p : pending) sources.push_back(PaletteSource{&p.sprite.picture, p.paletteWeight});
    // Black for index 0; the display's white, red, lime and aqua so the
    // heads-up display's text and marks keep their exact colours in 8 bits.
    const std::vector<Rgb> fixed = {Rgb{0, 0, 0}, HexRgb(0xFFFFFF), HexRgb(0xFF0000), HexRgb(0x00FF00),
                                    HexRgb(0x00FFFF)};
    Palette palette = BuildSharedPalette(sources, fixed);

    BuiltImageList out;
    // The count includes the key colour's entry.
    out.paletteSize = static_cast<int>(palette.colors.size());
    // One remapper serves all pictures, so a colour looked up for one is already cached for the
    // next.
    Remapper remapper(palette);
    for (const PendingImage& p : pending) {
        const Picture& picture = p.sprite.picture;
        if (!p.transparent) {
            for (const Rgba& px : picture.pixels) {
                // Remap gives pixels of alpha 0 the key index, and an opaque record names no key
                // colour, so they would show up as the key colour itself.
                if (px.a != 255) throw std::logic_error(p.sprite.name + ": an opaque image has transparent pixels");
            }
        }
        std::vector<std::uint8_t> indices = remapper.Remap(picture, p.dither);
        ImageRecord record;
        record.name = p.sprite.name;
        record.patternWidth = p.sprite.patternWidth;
        record.patternHeight = p.sprite.patternHeight;
        record.transparent = p.transparent;
        record.transparentColor = p.transparent ? kKeyColorValue : 0;
        record.png = EncodeIndexedPng(picture.width, picture.height, indices, palette);
        out.images.push_back(std::move(record));
    }
    return out;
}

}  // namespace kv::assetgen
