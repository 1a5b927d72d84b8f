// Projectiles, bursts, smoke, pick-ups and sights. Fire and smoke are built
// from lit spheres drawn pixel by pixel: in 8 bits there is no translucency, so
// a puff must read as a solid, rounded body with its own light and shadow.
#include <cmath>
#include <numbers>

#include "random.h"
#include "sprite_art.h"

namespace kv::assetgen {

namespace {

struct Sphere {
    double x, y, r;
    Rgb color;
    double glow;  // 0 = lit like a solid, 1 = self-luminous
};

// Draws the spheres into one cell as one soft body: each sphere adds a bump
// (1 − d²/r²)² to a height field, so neighbouring lumps merge into a billow
// instead of meeting at creases, and the field's slopes take the light.
void DrawSpheres(Picture& picture, int cellX, int cellY, int cellW, int cellH, const std::vector<Sphere>& spheres) {
    const double lx = -0.55, ly = -0.55, lz = 0.63;
    for (int py = 0; py < cellH; ++py) {
        for (int px = 0; px < cellW; ++px) {
            double x = px + 0.5, y = py + 0.5;
            double density = 0, gx = 0, gy = 0, r = 0, g = 0, b = 0, glow = 0;
            for (const Sphere& s : spheres) {
                double dx = x - s.x, dy = y - s.y, q = (dx * dx + dy * dy) / (s.r * s.r);
                if (q >= 1) continue;
                double f = (1 - q) * (1 - q);
                double dfdq = -2 * (1 - q);
                density += f;
                gx += s.r * dfdq * 2 * dx / (s.r * s.r);
                gy += s.r * dfdq * 2 * dy / (s.r * s.r);
                r += f * s.color.r;
                g += f * s.color.g;
                b += f * s.color.b;
                glow += f * s.glow;
            }
            if (density < 0.16) continue;
            double nx = -gx * 0.9, ny = -gy * 0.9, nz = 1;
            double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            double diffuse = std::max(0.0, (nx * lx + ny * ly + nz * lz) / nl);
            double lit = 0.35 + 0.95 * diffuse;
            double glowShare = glow / density;
            double shade = glowShare + (1 - glowShare) * lit;
            Rgb c = Scale(Rgb{static_cast<std::uint8_t>(r / density), static_cast<std::uint8_t>(g / density),
                              static_cast<std::uint8_t>(b / density)},
                          shade);
            picture.At(cellX + px, cellY + py) = Rgba{c.r, c.g, c.b, 255};
        }
    }
}

// A ring of n spheres at distance d from (cx, cy), radii in [r0, r1].
void Ring(std::vector<Sphere>& out, Rng& rng, double cx, double cy, int n, double d, double r0, double r1, Rgb color,
          double glow) {
    double start = rng.Range(0, 2 * std::numbers::pi);
    for (int i = 0; i < n; ++i) {
        double a = start + i * 2 * std::numbers::pi / n + rng.Range(-0.25, 0.25);
        double dd = d * rng.Range(0.8, 1.1);
        out.push_back(Sphere{cx + dd * std::cos(a), cy + dd * std::sin(a), rng.Range(r0, r1), color, glow});
    }
}

const Rgb kWhiteHot = HexRgb(0xFFF6D0), kYellow = HexRgb(0xFFD45A), kOrange = HexRgb(0xF88C2C), kRed = HexRgb(0xD4501E),
          kSmoke = HexRgb(0x57504A), kSmokeLight = HexRgb(0x78726C);

// Six frames, about four ticks each at the game's animation rate: flash,
// fireball, full burst, fire in smoke, smoke with embers, thinning smoke.
std::vector<Sphere> BurstFrame(int frame, double c, double scale, std::uint64_t seed) {
    Rng rng(Hash(seed, static_cast<std::uint64_t>(frame)));
    std::vector<Sphere> s;
    auto S = [scale](double v) { return v * scale; };
    switch (frame) {
    case 0:
        Ring(s, rng, c, c, 7, S(11), S(6), S(8.5), kYellow, 0.9);
        s.push_back(Sphere{c, c, S(13), kWhiteHot, 1.0});
        break;
    case 1:
        Ring(s, rng, c, c, 9, S(16), S(8), S(11), kOrange, 0.75);
        Ring(s, rng, c, c, 6, S(8), S(7), S(9), kYellow, 0.85);
        s.push_back(Sphere{c, c, S(8), kWhiteHot, 1.0});
        break;
    case 2:
        Ring(s, rng, c, c, 11, S(22), S(9), S(12), kRed, 0.6);
        Ring(s, rng, c, c, 8, S(13), S(9), S(11), kOrange, 0.75);
        Ring(s, rng, c, c, 4, S(5), S(6), S(8), kYellow, 0.9);
        break;
    case 3:
        Ring(s, rng, c, c, 12, S(24), S(9), S(12), kSmoke, 0.0);
        Ring(s, rng, c, c, 7, S(13), S(8), S(11), kRed, 0.55);
        Ring(s, rng, c, c, 3, S(5), S(5), S(7), kOrange, 0.75);
        break;
    case 4:
        Ring(s, rng, c, c, 11, S(22), S(10), S(13), kSmoke, 0.0);
        Ring(s, rng, c, c, 6, S(10), S(10), S(12), kSmoke, 0.0);
        Ring(s, rng, c, c, 5, S(16), S(2.5), S(3.5), kOrange, 0.9);
        break;
    default:
        Ring(s, rng, c, c, 7, S(24), S(7), S(9.5), kSmokeLight, 0.0);
        Ring(s, rng, c, c, 3, S(9), S(6), S(8), kSmokeLight, 0.0);
        break;
    }
    return s;
}

SpriteImage Burst(const char* name, int cell, double scale, int rim) {
    constexpr int kFrames = 6, kColumns = 3;
    Picture picture(cell * kColumns, cell * (kFrames / kColumns));
    for (int f = 0; f < kFrames; ++f) {
        DrawSpheres(picture, (f % kColumns) * cell, (f / kColumns) * cell, cell, cell,
                    BurstFrame(f, cell / 2.0, scale, HashString(name)));
    }
    if (rim) AddRim(picture, cell, cell, 0.45);
    return SpriteImage{name, std::move(picture), cell, cell};
}

// Smoke loops at ten frames per tick (the game advances its frame by 0.5 per
// move-count unit). With 21 frames, frame k shows phase (19·k mod 21)/21, so
// each tick's jump of ten frames moves the billowing on by one small step.
SpriteImage Puff(const char* name, int cell, double lumpRadius, double spread, Rgb color) {
    constexpr int kFrames = 21, kColumns = 7, kLumps = 6;
    Picture picture(cell * kColumns, cell * (kFrames / kColumns));
    for (int k = 0; k < kFrames; ++k) {
        double phase = ((19 * k) % kFrames) / static_cast<double>(kFrames);
        double c = cell / 2.0, tau = 2 * std::numbers::pi;
        std::vector<Sphere> spheres;
        for (int i = 0; i < kLumps; ++i) {
            double a = i * tau / kLumps + 0.35 * std::sin(tau * phase);
            double r = lumpRadius * (1 + 0.2 * std::sin(tau * (phase + static_cast<double>(i) / kLumps)));
            double d = spread * (1 + 0.12 * std::cos(tau * (phase + 0.5 * i / kLumps)));
            spheres.push_back(Sphere{c + d * std::cos(a), c + d * std::sin(a), r, color, 0.0});
        }
        spheres.push_back(
            Sphere{c - 0.5, c - 0.5, lumpRadius * (1.7 + 0.1 * std::sin(tau * phase)), Scale(color, 1.08), 0.0});
        DrawSpheres(picture, (k % kColumns) * cell, (k / kColumns) * cell, cell, cell, spheres);
    }
    AddRim(picture, cell, cell, 0.6);
    return SpriteImage{name, std::move(picture), cell, cell};
}

// Tracers are round so that one picture serves every direction of flight.
// All three share one size: the game sizes every bullet by "50cal".
SpriteImage Tracer(const char* name, double radius, Rgb outer, Rgb inner) {
    LightingOptions lighting;
    lighting.rimDarken = 0.45;
    Picture p = RenderLitPicture(
        8, 8,
        [&](Brush& b) {
            CirclePath(b.cr(), 4, 4, radius);
            b.Solid(outer, 0.6);
            CirclePath(b.cr(), 3.7, 3.7, radius * 0.5);
            b.Solid(inner, 0.7);
        },
        lighting);
    return SpriteImage{name, std::move(p), 0, 0};
}

// A falling bomb seen from above shows its tail: fins in a box ring, the same
// from every heading.
SpriteImage Bomb() {
    Picture p = RenderLitPicture(
        14, 14,
        [](Brush& b) {
            cairo_t* cr = b.cr();
            CirclePath(cr, 7, 7, 4.3);
            b.Dome(HexRgb(0x5A5E44), 0.3, 1.0, 7, 7, 4.3);
            cairo_new_path(cr);
            cairo_move_to(cr, 1.2, 7);
            cairo_line_to(cr, 12.8, 7);
            cairo_move_to(cr, 7, 1.2);
            cairo_line_to(cr, 7, 12.8);
            b.SolidStroke(HexRgb(0x6A6E52), 0.8, 1.1);
            cairo_new_path(cr);
            cairo_arc(cr, 7, 7, 5.4, 0, 2 * std::numbers::pi);
            b.SolidStroke(HexRgb(0x4A4E38), 0.8, 1.1);
            CirclePath(cr, 7, 7, 1.2);
            b.Paint(HexRgb(0xC8B040));
        },
        LightingOptions{});
    return SpriteImage{"bomb", std::move(p), 0, 0};
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 1.5 * std::numbers::pi);
    cairo_close_path(cr);
}

SpriteImage HealthItem() {
    Picture p = RenderLitPicture(
        32, 32,
        [](Brush& b) {
            cairo_t* cr = b.cr();
            RoundedRect(cr, 4, 5, 24, 22, 3);
            b.Solid(HexRgb(0xE6E2D4), 0.5);
            RoundedRect(cr, 6, 7, 20, 18, 2);
            b.Solid(HexRgb(0xF0ECE0), 0.7);
            cairo_rectangle(cr, 13.5, 9, 5, 14);
            cairo_rectangle(cr, 9, 13.5, 14, 5);
            b.Paint(HexRgb(0xC8202A));
            cairo_new_path(cr);
            cairo_move_to(cr, 4, 16);
            cairo_line_to(cr, 6, 16);
            cairo_move_to(cr, 26, 16);
            cairo_line_to(cr, 28, 16);
            b.PaintStroke(HexRgb(0x8A867A), 1.2);
        },
        LightingOptions{});
    return SpriteImage{"item_hp", std::move(p), 0, 0};
}

// One supply crate stands for all three supplies (rounds, shells, bombs).
SpriteImage SupplyItem() {
    Picture p = RenderLitPicture(
        32, 32,
        [](Brush& b) {
            cairo_t* cr = b.cr();
            RoundedRect(cr, 3, 6, 26, 21, 2);
            b.Solid(HexRgb(0x5E6238), 0.5);
            cairo_new_path(cr);
            for (double y : {11.0, 16.5, 22.0}) {
                cairo_move_to(cr, 4, y);
                cairo_line_to(cr, 28, y);
            }
            b.PaintStroke(HexRgb(0x3E4226), 0.8);
            // Open lid: a row of cartridges and a shell.
            RoundedRect(cr, 6, 8.5, 14, 11, 1.5);
            b.Solid(HexRgb(0x2E2C22), 0.35);
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 2; ++j) {
                    double x = 8.5 + i * 3.2, y = 11.2 + j * 5.2;
                    CirclePath(cr, x, y, 1.4);
                    b.Dome(HexRgb(0xD8AE48), 0.6, 1.0, x, y, 1.4);
                }
            }
            RoundedRect(cr, 21.5, 8, 4.5, 16, 2.2);
            b.Tube(HexRgb(0xC89A40), 0.6, 1.0, 0, 0);
            CirclePath(cr, 23.75, 10.2, 1.6);
            b.Paint(HexRgb(0x8E8A80));
            cairo_rectangle(cr, 5, 22.5, 22, 3);
            b.Paint(HexRgb(0xE2C044));
        },
        LightingOptions{});
    return SpriteImage{"item_pow", std::move(p), 0, 0};
}

// The aim-view reticle. The game draws it with its top-left at (270, 215), so
// a 100 × 50 picture centres it on the screen's middle (320, 240).
SpriteImage AimReticle() {
    Surface s(100, 50);
    cairo_t* cr = s.cr();
    const Rgb color = HexRgb(0xFF6A30);
    SetColor(cr, color);
    cairo_set_line_width(cr, 1.6);
    cairo_arc(cr, 50, 25, 13, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    cairo_arc(cr, 50, 25, 1.8, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_move_to(cr, 2, 25);
    cairo_line_to(cr, 33, 25);
    cairo_move_to(cr, 67, 25);
    cairo_line_to(cr, 98, 25);
    cairo_move_to(cr, 50, 2);
    cairo_line_to(cr, 50, 8);
    cairo_move_to(cr, 50, 42);
    cairo_line_to(cr, 50, 48);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.4);
    for (int i = 1; i <= 4; ++i) {
        double h = (i % 2 == 0) ? 5 : 3;
        cairo_move_to(cr, 33 - i * 7.5, 25 - h);
        cairo_line_to(cr, 33 - i * 7.5, 25 + h);
        cairo_move_to(cr, 67 + i * 7.5, 25 - h);
        cairo_line_to(cr, 67 + i * 7.5, 25 + h);
    }
    cairo_stroke(cr);
    Picture p = s.ToPicture(true);
    AddRim(p, 100, 50, 0.25);
    return SpriteImage{"aim", std::move(p), 0, 0};
}

// The camera carries "cross" only for its size and never draws it. It is drawn
// in the display's pure white, aqua, lime and red so that those colours, which
// the heads-up display uses, are sure to be in the shared palette.
SpriteImage CrossMark() {
    Surface s(32, 32);
    cairo_t* cr = s.cr();
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    SetColor(cr, HexRgb(0xFFFFFF));
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, 16, 16, 9, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    SetColor(cr, HexRgb(0x00FFFF));
    cairo_rectangle(cr, 15, 2, 2, 10);
    cairo_rectangle(cr, 15, 20, 2, 10);
    cairo_rectangle(cr, 2, 15, 10, 2);
    cairo_rectangle(cr, 20, 15, 10, 2);
    cairo_fill(cr);
    SetColor(cr, HexRgb(0x00FF00));
    for (auto [x, y] : {std::pair{6, 6}, {24, 6}, {6, 24}, {24, 24}}) cairo_rectangle(cr, x, y, 2, 2);
    cairo_fill(cr);
    SetColor(cr, HexRgb(0xFF0000));
    cairo_rectangle(cr, 15, 15, 2, 2);
    cairo_fill(cr);
    return SpriteImage{"cross", s.ToPicture(true), 0, 0};
}

}  // namespace

std::vector<SpriteImage> RenderEffects() {
    std::vector<SpriteImage> out;
    out.push_back(Tracer("30cal", 1.7, HexRgb(0xFFE890), HexRgb(0xFFFFE0)));
    out.push_back(Tracer("50cal", 2.2, HexRgb(0xFFC850), HexRgb(0xFFF8C8)));
    out.push_back(Tracer("20mm", 2.9, HexRgb(0xFF8A32), HexRgb(0xFFE27A)));
    out.push_back(Bomb());
    // The game's explosion keeps its frame count when it swaps in the small
    // picture, so "explosion_s" has the same six frames as "Explosion".
    out.push_back(Burst("Explosion", 80, 1.0, 1));
    out.push_back(Burst("explosion_s", 24, 0.3, 1));
    out.push_back(Puff("Smoke", 32, 6.5, 6.5, HexRgb(0x4E4A46)));
    out.push_back(Puff("rocket_smoke", 16, 3.2, 3.0, HexRgb(0xB4B0A8)));
    out.push_back(HealthItem());
    out.push_back(SupplyItem());
    out.push_back(AimReticle());
    out.push_back(CrossMark());
    return out;
}

}  // namespace kv::assetgen
