/*
 * Builds one palette of at most 256 colours for a whole set of pictures and converts each picture
 * to one-byte indices into it. BuildSharedPalette gathers a weighted histogram over all sources,
 * lets libimagequant choose the colours, and puts black first and the key colour last. Remapper
 * then maps pixels to that palette: Remap handles transparency and dithering, and Nearest finds
 * the closest entry and remembers it. The key entry is kept for fully transparent pixels; Nearest
 * never returns it for a visible one.
 */
#include "palette.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace kv::assetgen {

namespace {

// Packs as 0xRRGGBB, so {255, 0, 128} becomes 0xFF0080. The result stays below 1 << 24, which
// Remapper relies on to index its tables.
std::uint32_t Pack(Rgb c) { return (static_cast<std::uint32_t>(c.r) << 16) | (c.g << 8) | c.b; }

// Squared distance with green weighted most and red least. No root is needed because only the
// order matters, and the largest value, 9 * 255 * 255 = 585225, fits easily in an int.
int Distance(Rgb a, Rgb b) {
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

}  // namespace

Palette BuildSharedPalette(const std::vector<PaletteSource>& sources, const std::vector<Rgb>& fixed) {
    std::unordered_map<std::uint32_t, double> histogram;
    for (const PaletteSource& source : sources) {
        for (const Rgba& p : source.picture->pixels) {
            // The colour stored under a fully transparent pixel is never shown, so it must not
            // take up palette space.
            if (p.a == 0) continue;
            histogram[Pack(Rgb{p.r, p.g, p.b})] += source.weight;
        }
    }
    std::vector<liq_histogram_entry> entries;
    entries.reserve(histogram.size());
    for (auto [packed, count] : histogram) {
        liq_histogram_entry e{};
        e.color = liq_color{static_cast<unsigned char>(packed >> 16), static_cast<unsigned char>(packed >> 8),
                            static_cast<unsigned char>(packed), 255};
        // The library takes whole counts. A colour in 3 sprite pixels of weight 6 counts 18, and
        // the lower bound of 1 keeps a lightly weighted colour from rounding to nothing.
        e.count = static_cast<unsigned>(std::max(1.0, std::round(count)));
        entries.push_back(e);
    }
    // The hash map's order is not fixed; the quantiser's result must not depend on it.
    std::sort(entries.begin(), entries.end(), [](const liq_histogram_entry& a, const liq_histogram_entry& b) {
        return Pack(Rgb{a.color.r, a.color.g, a.color.b}) < Pack(Rgb{b.color.r, b.color.g, b.color.b});
    });

    // The quantiser parallelises with OpenMP, and threaded floating-point sums
    // would make the palette differ from run to run.
    omp_set_num_threads(1);

    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, 255);  // the key colour takes the last entry
    liq_set_speed(attr, 3);
    liq_histogram* hist = liq_histogram_create(attr);
    if (liq_histogram_add_colors(hist, attr, entries.data(), static_cast<int>(entries.size()), 0) != LIQ_OK) {
        throw std::runtime_error("libimagequant: cannot add colours");
    }
    for (Rgb c : fixed) liq_histogram_add_fixed_color(hist, liq_color{c.r, c.g, c.b, 255}, 0);
    liq_result* result = nullptr;
    if (liq_histogram_quantize(hist, attr, &result) != LIQ_OK)
        throw std::runtime_error("libimagequant: quantising failed");
    // This palette belongs to result, so its entries are copied out before result is destroyed.
    const liq_palette* lp = liq_get_palette(result);

    Palette palette;
    palette.colors.push_back(Rgb{0, 0, 0});
    for (unsigned i = 0; i < lp->count; ++i) {
        Rgb c{lp->entries[i].r, lp->entries[i].g, lp->entries[i].b};
        if (c == kKeyColor) c = Rgb{0xFE, 0x00, 0xFE};  // no opaque pixel may read as the key
        // Skipping duplicates is what makes the sum fit: 255 quantised entries plus the leading
        // black and the key would be 257, but the black asked for in fixed is already at index 0.
        if (std::find(palette.colors.begin(), palette.colors.end(), c) == palette.colors.end())
            palette.colors.push_back(c);
    }
    palette.keyIndex = static_cast<int>(palette.colors.size());
    palette.colors.push_back(kKeyColor);
    liq_result_destroy(result);
    liq_histogram_destroy(hist);
    liq_attr_destroy(attr);
    if (palette.colors.size() > 256) throw std::logic_error("shared palette exceeds 256 colours");
    return palette;
}

// One cache slot for each 24-bit colour, and one known bit each in 262144 words of 64 bits. The
// separate bits are needed because every cached value, 0 included, could be a real index.
Remapper::Remapper(const Palette& palette) : palette_(palette), cache_(1u << 24), known_((1u << 24) / 64) {}
Remapper::~Remapper() = default;

// The low six bits of the packed colour pick the bit and the rest pick the word: colour 65 is bit
// 1 of word 1. On a tie the lower index wins. The tables are filled without a lock, so one
// Remapper must not be used from several threads at once.
std::uint8_t Remapper::Nearest(Rgb c) {
    std::uint32_t key = Pack(c);
    std::uint64_t bit = 1ull << (key & 63);
    if (known_[key >> 6] & bit) return cache_[key];
    int best = 0, bestDistance = std::numeric_limits<int>::max();
    for (int i = 0; i < static_cast<int>(palette_.colors.size()); ++i) {
        if (i == palette_.keyIndex) continue;
        int d = Distance(c, palette_.colors[static_cast<std::size_t>(i)]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    known_[key >> 6] |= bit;
    cache_[key] = static_cast<std::uint8_t>(best);
    return cache_[key];
}

std::vector<std::uint8_t> Remapper::Remap(const Picture& picture, Dither dither) {
    // A 4 × 4 ordered pattern divides the 300-pixel terrain tiles evenly, so
    // dithered tiles still join without a seam (error diffusion would not).
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    constexpr double kOrderedAmplitude = 10.0;
    std::vector<std::uint8_t> out(picture.pixels.size());
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const Rgba& p = picture.At(x, y);
            std::size_t i = static_cast<std::size_t>(y) * picture.width + x;
            // Only alpha 0 counts as transparent; any other alpha is treated as fully opaque.
            if (p.a == 0) {
                out[i] = static_cast<std::uint8_t>(palette_.keyIndex);
                continue;
            }
            Rgb c{p.r, p.g, p.b};
            if (dither == Dither::Ordered) {
                // The offsets run from -4.6875 for cell 0 to +4.6875 for cell 15 and average zero,
                // so dithering does not shift the overall brightness. All three channels get the
                // same offset.
                double offset = ((kBayer[y & 3][x & 3] + 0.5) / 16.0 - 0.5) * kOrderedAmplitude;
                auto shift = [offset](std::uint8_t v) {
                    // Clamping before the narrowing cast stops a wrap-around: 253 + 4.6875 rounds
                    // to 258, which would turn into 2 instead of 255.
                    return static_cast<std::uint8_t>(std::clamp(std::lround(v + offset), 0L, 255L));
                };
                c = Rgb{shift(c.r), shift(c.g), shift(c.b)};
            }
            out[i] = Nearest(c);
        }
    }
    return out;
}

}  // namespace kv::assetgen
