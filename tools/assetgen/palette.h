// One 256-colour palette shared by every picture of the image list: the game
// draws in 8 bits with a single palette built from all images, so the
// pictures are quantised together instead of one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "picture.h"

namespace kv::assetgen {

constexpr Rgb kKeyColor{0xFF, 0x00, 0xFF};  // the transparent key of every keyed image
constexpr std::uint32_t kKeyColorValue = 0xFF00FF;

struct Palette {
    std::vector<Rgb> colors;  // colors[0] is black; colors[keyIndex] is the key colour
    int keyIndex = 0;
};

struct PaletteSource {
    const Picture* picture;
    double weight;  // how much palette room this picture's colours deserve per pixel
};

// `fixed` colours are kept exactly (black is always among them).
Palette BuildSharedPalette(const std::vector<PaletteSource>& sources, const std::vector<Rgb>& fixed);

enum class Dither { None, Ordered };

// Maps pictures to palette indices: transparent pixels to the key, every
// opaque pixel to its nearest non-key colour.
class Remapper {
public:
    explicit Remapper(const Palette& palette);
    ~Remapper();
    std::vector<std::uint8_t> Remap(const Picture& picture, Dither dither);

private:
    std::uint8_t Nearest(Rgb c);
    const Palette& palette_;
    std::vector<std::uint8_t> cache_;
    std::vector<std::uint64_t> known_;
};

}  // namespace kv::assetgen
