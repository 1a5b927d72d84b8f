/*
 * Converts colours between 0xRRGGBB, RGB565 and palette indices, and fills and copies rectangles
 * of pixels held in plain byte rows. Both blits work in two stages: the public method checks that
 * the bit counts agree and clips, then a row template, instantiated for one-byte or two-byte
 * pixels, does the copying. The templates check no bounds themselves, so the clipping before them
 * is what keeps reads and writes inside the two buffers. Pixel values and transparency keys are in
 * the surface's own format, not 0xRRGGBB; ColorMatch makes that conversion.
 */
#include "platform/surface.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kv {

// Red lands in the low byte, the reverse of RgbColor, so the two kinds of value must not be mixed:
// red 1, green 2, blue 3, flags 4 gives 0x04030201.
std::uint32_t PaletteEntryToValue(PaletteEntry e) {
    return std::uint32_t{e.peRed} | (std::uint32_t{e.peGreen} << 8) | (std::uint32_t{e.peBlue} << 16) |
           (std::uint32_t{e.peFlags} << 24);
}

PaletteEntry PaletteEntryFromValue(std::uint32_t v) {
    return PaletteEntry{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::uint32_t Rgb565ToRgb(std::uint16_t p) {
    // Widen each channel by repeating its top bits, so white stays 0xFFFFFF.
    std::uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
    r = (r << 3) | (r >> 2);
    // Green has six bits, so only its top two are repeated, where red and blue repeat three: green
    // 0x20 becomes 0x82, red 0x10 becomes 0x84.
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
    return (r << 16) | (g << 8) | b;
}

// Scans the palette for the smallest squared distance over red, green and blue; peFlags plays no
// part.
std::uint8_t NearestPaletteIndex(const Palette& palette, std::uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
        const auto& e = palette[i];
        const long dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
        const long d = dr * dr + dg * dg + db * db;
        // A negative distance means no entry has been looked at yet. The strict comparison keeps
        // the lowest index among equals.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// The palette is kept as a pointer, so it must outlive its use here, and later changes to its
// entries show in the colour conversions. A width or height of zero is accepted and gives an empty
// buffer.
TDirectDrawSurface::TDirectDrawSurface(int width, int height, int bitCount, const Palette* palette)
    : width_(width), height_(height), bitCount_(bitCount), pitch_(0), palette_(palette) {
    if (width < 0 || height < 0) throw std::invalid_argument("surface size must not be negative");
    if (bitCount != 8 && bitCount != 16) throw std::invalid_argument("surfaces are 8 or 16 bits per pixel");
    // Rows are packed without padding: three 16-bit pixels take 6 bytes.
    pitch_ = width * (bitCount / 8);
    pixels_.assign(static_cast<std::size_t>(pitch_) * height, 0);
}

std::uint32_t TDirectDrawSurface::ColorMatch(std::uint32_t rgb) const {
    if (bitCount_ == 16) return Rgb565(rgb);
    // Without a palette the surface counts as black and white: black maps to 0, any other colour
    // to 255, and PixelToRgb reads every nonzero index back as white.
    if (!palette_) return rgb == 0 ? 0 : 255;
    return NearestPaletteIndex(*palette_, rgb);
}

std::uint32_t TDirectDrawSurface::PixelToRgb(std::uint32_t pixel) const {
    if (bitCount_ == 16) return Rgb565ToRgb(static_cast<std::uint16_t>(pixel));
    if (!palette_) return pixel ? 0xFFFFFF : 0;
    // The mask keeps the index within the 256 entries whatever the caller passes.
    const auto& e = (*palette_)[pixel & 0xFF];
    return RgbColor(e.peRed, e.peGreen, e.peBlue);
}

std::uint32_t TDirectDrawSurface::GetPixel(int x, int y) const {
    // Outside the surface the answer is 0, which a caller cannot tell from a real pixel of value
    // 0.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    if (bitCount_ == 8) return Row(y)[x];
    std::uint16_t v;
    std::memcpy(&v, Row(y) + x * 2, 2);
    return v;
}

void TDirectDrawSurface::SetPixel(int x, int y, std::uint32_t pixel) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    if (bitCount_ == 8) {
        Row(y)[x] = static_cast<std::uint8_t>(pixel);
    } else {
        const auto v = static_cast<std::uint16_t>(pixel);
        std::memcpy(Row(y) + x * 2, &v, 2);
    }
}

void TDirectDrawSurface::Fill(std::uint32_t pixel) { FillRect(ClientRect(), pixel); }

void TDirectDrawSurface::FillRect(const Rect& rect, std::uint32_t pixel) {
    const int left = std::max(rect.Left, 0), right = std::min(rect.Right, width_);
    const int top = std::max(rect.Top, 0), bottom = std::min(rect.Bottom, height_);
    // Also catches rectangles that are empty, reversed or wholly outside, before right - left
    // becomes a memset length.
    if (left >= right || top >= bottom) return;
    for (int y = top; y < bottom; ++y) {
        if (bitCount_ == 8) {
            std::memset(Row(y) + left, static_cast<int>(pixel & 0xFF), right - left);
        } else {
            auto* row = reinterpret_cast<std::uint16_t*>(Row(y));
            std::fill(row + left, row + right, static_cast<std::uint16_t>(pixel));
        }
    }
}

namespace {

template <typename Pixel>
void CopyRows(TDirectDrawSurface& dst, int dx, int dy, const TDirectDrawSurface& src, int sx, int sy, int w, int h,
              bool transparent, std::uint32_t key) {
    // The key is narrowed to the pixel's width, so higher bits are ignored: 0x1FF matches index
    // 0xFF on an 8-bit surface.
    const auto k = static_cast<Pixel>(key);
    for (int row = 0; row < h; ++row) {
        auto* d = reinterpret_cast<Pixel*>(dst.Row(dy + row)) + dx;
        const auto* s = reinterpret_cast<const Pixel*>(src.Row(sy + row)) + sx;
        if (!transparent) {
            std::memcpy(d, s, static_cast<std::size_t>(w) * sizeof(Pixel));
            continue;
        }
        // Every pixel written, the key's with what was there: without a branch a pixel the
        // loop is done many pixels to an instruction, where a branch on each mispredicts at
        // every sprite's edge.
        for (int i = 0; i < w; ++i) d[i] = s[i] != k ? s[i] : d[i];
    }
}

// Walks the visible destination pixels and looks up a source pixel for each. Positions are
// measured from dest, not from clip, so a picture partly off the surface keeps its scale and
// place. The caller guarantees that clip lies inside a non-empty dest, which rules out division by
// zero.
template <typename Pixel>
void StretchRows(TDirectDrawSurface& dst, const Rect& dest, const Rect& clip, const TDirectDrawSurface& src,
                 const Rect& srcRect, bool transparent, std::uint32_t key) {
    const auto k = static_cast<Pixel>(key);
    const long dw = dest.Width(), dh = dest.Height();
    const long sw = srcRect.Width(), sh = srcRect.Height();
    for (int y = clip.Top; y < clip.Bottom; ++y) {
        const int sy = srcRect.Top + static_cast<int>(((y - dest.Top) * sh) / dh);
        const auto* s = reinterpret_cast<const Pixel*>(src.Row(sy));
        auto* d = reinterpret_cast<Pixel*>(dst.Row(y));
        for (int x = clip.Left; x < clip.Right; ++x) {
            // Division rounds down: 2 source columns over 4 destination columns read 0, 0, 1, 1.
            // The offset stays below dw, so the result stays below sw.
            const Pixel p = s[srcRect.Left + static_cast<int>(((x - dest.Left) * sw) / dw)];
            if (!transparent || p != k) d[x] = p;
        }
    }
}

// The part of srcRect that lies inside src.
Rect ClipToSource(const Rect& r, const TDirectDrawSurface& src) {
    // With no overlap the result comes out empty or reversed, so callers must test Empty before
    // using its size.
    return Rect{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, src.Width()),
                std::min(r.Bottom, src.Height())};
}

}  // namespace

void TDirectDrawSurface::Draw(int x, int y, const TDirectDrawSurface& src, const Rect& srcRect, bool transparent,
                              std::uint32_t key) {
    if (src.bitCount_ != bitCount_) throw std::invalid_argument("blit between surfaces of different bit counts");
    const Rect s = ClipToSource(srcRect, src);
    if (s.Empty()) return;
    // What was cut from the source's left or top shifts the target equally: a srcRect.Left of -5
    // drawn at x 10 starts from source column 0 at x 15.
    x += s.Left - srcRect.Left;
    y += s.Top - srcRect.Top;
    int sx = s.Left, sy = s.Top, w = s.Width(), h = s.Height();
    // Wholly off the left or top edge: nothing to draw, and -x may not even be an int.
    if (x <= -w || y <= -h) return;
    // Columns left of the surface are skipped in the source too: x -3 with w 10 becomes x 0, w 7,
    // and sx moves on by 3. The return above ensures that w stays positive.
    if (x < 0) {
        sx -= x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        sy -= y;
        h += y;
        y = 0;
    }
    // A target beyond the right or bottom edge makes the size zero or negative here, and the next
    // test ends the draw.
    w = std::min(w, width_ - x);
    h = std::min(h, height_ - y);
    if (w <= 0 || h <= 0) return;
    if (bitCount_ == 8)
        CopyRows<std::uint8_t>(*this, x, y, src, sx, sy, w, h, transparent, key);
    else
        CopyRows<std::uint16_t>(*this, x, y, src, sx, sy, w, h, transparent, key);
}

void TDirectDrawSurface::StretchDraw(const Rect& dest, const TDirectDrawSurface& src, const Rect& srcRect,
                                     bool transparent, std::uint32_t key) {
    if (src.bitCount_ != bitCount_) throw std::invalid_argument("blit between surfaces of different bit counts");
    // Unlike in Draw, clipping the source does not move or shrink the target: the part that
    // remains is stretched over the whole of dest.
    const Rect s = ClipToSource(srcRect, src);
    if (dest.Empty() || s.Empty()) return;
    const Rect clip{std::max(dest.Left, 0), std::max(dest.Top, 0), std::min(dest.Right, width_),
                    std::min(dest.Bottom, height_)};
    if (clip.Empty()) return;
    if (bitCount_ == 8)
        StretchRows<std::uint8_t>(*this, dest, clip, src, s, transparent, key);
    else
        StretchRows<std::uint16_t>(*this, dest, clip, src, s, transparent, key);
}

}  // namespace kv
