// Fonts for the canvas: face names as the game knows them (Windows faces such as
// "ＭＳ Ｐゴシック") mapped to fonts this machine has, and a cache of rendered strings.
// The HUD draws the same dozen lines every tick, and IPA Mincho renders slowly, so a
// string is rendered once and its coverage kept until it falls out of use.
// One cache belongs to one display; nothing here is shared between game machines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// A font file and the family name it reports.
struct FontFile {
    std::string family;
    std::string path;
    int index = 0;  // face within a collection file
};

// Where font files come from. The real one asks fontconfig; a test can hide faces.
class FontLocator {
public:
    virtual ~FontLocator() = default;
    // A font of exactly this family, or nothing (no substitutes).
    virtual std::optional<FontFile> FindFamily(std::string_view family) = 0;
    // Some font that covers this language ("ja"), or nothing.
    virtual std::optional<FontFile> FindLanguage(std::string_view language) = 0;
    // Whatever font there is at all, as a last resort.
    virtual std::optional<FontFile> FindAny() = 0;
};

std::unique_ptr<FontLocator> MakeFontconfigLocator();

// A font as the canvas asks for it. Height follows the Windows convention: negative is
// the em height in pixels, positive the cell height (ascent + descent), 0 the default.
// Monochrome asks for glyphs hinted and rasterised for one bit per pixel: on a palette
// surface, where text cannot be blended, they keep the thin strokes that thresholding
// smooth glyphs loses (Mincho's above all). Its advances may differ by a pixel.
struct FontRequest {
    std::string_view name;
    int height = -16;
    bool monochrome = false;
};

// Coverage of one rendered string: 0 (none) to 255 (full; all a monochrome string has),
// row by row. The string's
// cell has its top-left corner at (-originX, -originY) of the mask; the mask may reach
// beyond the cell where glyphs overhang it.
struct TextMask {
    int width = 0;
    int height = 0;
    int originX = 0;
    int originY = 0;
    std::vector<std::uint8_t> coverage;

    std::uint8_t At(int x, int y) const { return coverage[static_cast<std::size_t>(y) * width + x]; }
};

// Measures of one string that cost no rendering.
struct TextExtent {
    int advance = 0;     // the string's width: the sum of its glyphs' advances
    int cellHeight = 0;  // the font's ascent + descent
    // Bounds of the ink relative to the cell's top-left corner (may be negative).
    int inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
};

class FontCache {
public:
    // Enough for a few hundred HUD lines; a chat line typed letter by letter pushes the
    // older lines out instead of growing the cache.
    static constexpr std::size_t kDefaultBudgetBytes = std::size_t{4} << 20;

    explicit FontCache(std::size_t budgetBytes = kDefaultBudgetBytes,
                       std::unique_ptr<FontLocator> locator = MakeFontconfigLocator());
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // The family that draws a face name, after the fallbacks; empty if this machine has
    // no font at all (then text measures 0 and draws nothing).
    std::string FamilyOf(std::string_view faceName);

    // Ascent + descent of the font, in pixels.
    int CellHeight(const FontRequest& font);
    TextExtent Measure(const FontRequest& font, std::string_view utf8);
    // Never null; an empty mask for empty text or when there is no font.
    std::shared_ptr<const TextMask> Render(const FontRequest& font, std::string_view utf8);

    std::size_t CachedStrings() const;
    std::size_t CachedBytes() const;  // as counted against the budget

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv
