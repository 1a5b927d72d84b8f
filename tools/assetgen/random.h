// Deterministic noise and random numbers: the builder must produce the same
// bytes on every machine and every run, so nothing here touches the standard
// library's distributions (their results are implementation-defined).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kv::assetgen {

constexpr std::uint64_t Mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

constexpr std::uint64_t Hash(std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0, std::uint64_t d = 0) {
    return Mix64(a ^ Mix64(b ^ Mix64(c ^ Mix64(d))));
}

constexpr std::uint64_t HashString(const char* s) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 0x100000001B3ull;
    return Mix64(h);
}

// A uniform value in [0, 1) from a hash.
inline double Unit(std::uint64_t h) { return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0); }

class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(Mix64(seed)) {}
    std::uint64_t Next() { return Mix64(state_ += 0x9E3779B97F4A7C15ull); }
    double Uniform() { return Unit(Next()); }
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    int Int(int lo, int hi) { return lo + static_cast<int>(Uniform() * (hi - lo + 1)); }  // inclusive
    double Signed() { return 2.0 * Uniform() - 1.0; }

private:
    std::uint64_t state_;
};

inline double SmoothStep(double e0, double e1, double x) {
    double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Sum of octaves of value noise on lattices of `baseCells`, 2·baseCells, ...
// cells that repeat every `period` pixels, so a texture built from it tiles
// without seams. Lattice values are computed once: terrain tiles sample
// millions of points from a handful of fixed noise fields.
class PeriodicNoise {
public:
    PeriodicNoise(int baseCells, int octaves, double period, std::uint64_t seed) : period_(period) {
        int cells = baseCells;
        double amplitude = 1;
        for (int o = 0; o < octaves; ++o) {
            Octave octave{cells, amplitude, std::vector<double>(static_cast<std::size_t>(cells) * cells)};
            for (int j = 0; j < cells; ++j) {
                for (int i = 0; i < cells; ++i) {
                    octave.values[static_cast<std::size_t>(j * cells + i)] = Unit(
                        Hash(seed + static_cast<std::uint64_t>(o) * 7919, static_cast<std::uint64_t>(i),
                             static_cast<std::uint64_t>(j), static_cast<std::uint64_t>(cells)));
                }
            }
            total_ += amplitude;
            octaves_.push_back(std::move(octave));
            amplitude *= 0.5;
            cells *= 2;
        }
    }
    double operator()(double x, double y) const {
        double sum = 0;
        for (const Octave& o : octaves_) sum += o.amplitude * Sample(o, x, y);
        return sum / total_;
    }

private:
    struct Octave {
        int cells;
        double amplitude;
        std::vector<double> values;
    };
    double Sample(const Octave& o, double x, double y) const {
        double fx = x * o.cells / period_, fy = y * o.cells / period_;
        double ix = std::floor(fx), iy = std::floor(fy);
        double tx = fx - ix, ty = fy - iy;
        const int n = o.cells;
        int x0 = static_cast<int>(ix) % n, y0 = static_cast<int>(iy) % n;
        if (x0 < 0) x0 += n;
        if (y0 < 0) y0 += n;
        int x1 = x0 + 1 == n ? 0 : x0 + 1, y1 = y0 + 1 == n ? 0 : y0 + 1;
        const double* v = o.values.data();
        double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        double top = v[y0 * n + x0] + (v[y0 * n + x1] - v[y0 * n + x0]) * sx;
        double bottom = v[y1 * n + x0] + (v[y1 * n + x1] - v[y1 * n + x0]) * sx;
        return top + (bottom - top) * sy;
    }
    double period_;
    double total_ = 0;
    std::vector<Octave> octaves_;
};

}  // namespace kv::assetgen
