// Surfaces: the back buffer, off-screen pictures and the pictures of the image list.
// A surface is our own pixel buffer, 8-bit indexed (into the display's palette) or
// 16-bit RGB565; SDL only sees the back buffer when it is presented. Keeping the pixels
// ours makes every blit cheap and predictable, and lets the world draw without SDL.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kv {

// One palette entry, in the order the palette is kept in memory: red, green, blue, flags.
struct PaletteEntry {
    std::uint8_t peRed = 0;
    std::uint8_t peGreen = 0;
    std::uint8_t peBlue = 0;
    std::uint8_t peFlags = 0;
};
using Palette = std::array<PaletteEntry, 256>;

// A palette entry as the 32-bit value red | green << 8 | blue << 16 | flags << 24.
std::uint32_t PaletteEntryToValue(PaletteEntry entry);
PaletteEntry PaletteEntryFromValue(std::uint32_t value);

// Colours are 0xRRGGBB throughout the game.
constexpr std::uint32_t RgbColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}
constexpr std::uint16_t Rgb565(std::uint32_t rgb) {
    return static_cast<std::uint16_t>(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}
std::uint32_t Rgb565ToRgb(std::uint16_t pixel);

// Index of the palette entry nearest to a colour (first of equals), for 8-bit drawing.
std::uint8_t NearestPaletteIndex(const Palette& palette, std::uint32_t rgb);

struct Rect {
    int Left = 0;
    int Top = 0;
    int Right = 0;   // exclusive
    int Bottom = 0;  // exclusive
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Empty() const { return Right <= Left || Bottom <= Top; }
};
constexpr Rect BoundsRect(int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; }
// Rectangles overlap when they share at least one pixel.
constexpr bool OverlapRect(const Rect& a, const Rect& b) {
    return a.Left < b.Right && a.Right > b.Left && a.Top < b.Bottom && a.Bottom > b.Top;
}

class TDirectDrawSurface {
public:
    // bitCount is 8 (indexed) or 16 (RGB565). An 8-bit surface reads its colours from the
    // palette it is given (normally the display's current palette); it does not own it.
    TDirectDrawSurface(int width, int height, int bitCount, const Palette* palette = nullptr);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitCount() const { return bitCount_; }
    int Pitch() const { return pitch_; }  // bytes per row
    std::uint8_t* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * pitch_; }
    const std::uint8_t* Row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * pitch_; }
    std::uint8_t* Pixels() { return pixels_.data(); }
    const std::uint8_t* Pixels() const { return pixels_.data(); }
    Rect ClientRect() const { return Rect{0, 0, width_, height_}; }

    const Palette* SurfacePalette() const { return palette_; }
    void SetSurfacePalette(const Palette* palette) { palette_ = palette; }

    // The pixel value that shows a colour on this surface.
    std::uint32_t ColorMatch(std::uint32_t rgb) const;
    // The colour a pixel value shows.
    std::uint32_t PixelToRgb(std::uint32_t pixel) const;

    std::uint32_t GetPixel(int x, int y) const;
    void SetPixel(int x, int y, std::uint32_t pixel);  // clipped

    void Fill(std::uint32_t pixel);
    void FillRect(const Rect& rect, std::uint32_t pixel);

    // Copies srcRect of src to (x, y), clipped to this surface. With transparent set,
    // source pixels equal to key are skipped. Both surfaces must have the same bit count.
    void Draw(int x, int y, const TDirectDrawSurface& src, const Rect& srcRect, bool transparent, std::uint32_t key);
    // Scales srcRect of src into dest (nearest pixel), clipped to this surface.
    void StretchDraw(const Rect& dest, const TDirectDrawSurface& src, const Rect& srcRect, bool transparent,
                     std::uint32_t key);

private:
    int width_;
    int height_;
    int bitCount_;
    int pitch_;
    const Palette* palette_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace kv
