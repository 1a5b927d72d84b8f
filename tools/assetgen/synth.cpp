/*
 * Generates and shapes sound sample by sample on float buffers. Biquad and Saw carry state between
 * calls, so one object serves one voice and must be fed in order. The functions on whole buffers
 * work in place, except Sweep, which returns a new one. Both reverbs run a fresh Room over the
 * buffer and add its output to the dry signal.
 */
#include "synth.h"

#include <algorithm>
#include <array>
#include <numbers>

namespace kv::assetgen {

namespace {
constexpr double kTau = 2 * std::numbers::pi;
}

void Biquad::Tune(Kind kind, double frequency, double q) {
    // The cap at 0.45 of the sample rate keeps w below pi, so sin(w), and with it alpha, stays
    // positive for a positive q. Dividing by a0 spares Process a sixth coefficient.
    double w = kTau * std::min(frequency, kSampleRate * 0.45) / kSampleRate, alpha = std::sin(w) / (2 * q),
           c = std::cos(w);
    double a0 = 1 + alpha;
    switch (kind) {
    case Kind::LowPass:
        b0 = (1 - c) / 2 / a0;
        b1 = (1 - c) / a0;
        b2 = b0;
        break;
    case Kind::HighPass:
        b0 = (1 + c) / 2 / a0;
        b1 = -(1 + c) / a0;
        b2 = b0;
        break;
    case Kind::BandPass:
        b0 = alpha / a0;
        b1 = 0;
        b2 = -alpha / a0;
        break;
    }
    a1 = -2 * c / a0;
    a2 = (1 - alpha) / a0;
}

float Biquad::Process(float x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return static_cast<float>(y);
}

float Saw::Next(double frequency) {
    double dt = frequency / kSampleRate;
    double t = phase_;
    double v = 2 * t - 1;
    // PolyBLEP correction around the wrap.
    if (t < dt) {
        // Softens the samples next to the jump from 1 to -1. At t = 0 the raw value is -1 and u is
        // 0, so 1 is added and the output is 0, the middle of the jump.
        double u = t / dt;
        v -= u + u - u * u - 1;
    } else if (t > 1 - dt) {
        double u = (t - 1) / dt;
        v -= u * u + u + u + 1;
    }
    phase_ += dt;
    if (phase_ >= 1) phase_ -= 1;
    return static_cast<float>(v);
}

double Decay(double t, double tau) { return std::exp(-t / tau); }

double AttackDecay(double t, double attack, double tau) {
    return t < attack ? t / attack : std::exp(-(t - attack) / tau);
}

void AddInto(Samples& target, const Samples& source, long offset, double gain, bool wrap) {
    const long n = static_cast<long>(target.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        long at = offset + static_cast<long>(i);
        // The second modulo handles negative offsets: with n = 10, -3 % 10 is -3, and adding 10
        // gives index 7.
        if (wrap) at = ((at % n) + n) % n;
        if (at < 0 || at >= n) continue;
        target[static_cast<std::size_t>(at)] += static_cast<float>(source[i] * gain);
    }
}

void Normalize(Samples& s, double peak) {
    float m = 0;
    for (float v : s) m = std::max(m, std::abs(v));
    // A silent or empty buffer has no peak to divide by and stays as it is.
    if (m <= 0) return;
    for (float& v : s) v = static_cast<float>(v * peak / m);
}

void FadeOut(Samples& s, double seconds) {
    std::size_t n = std::min(s.size(), static_cast<std::size_t>(SamplesFor(seconds)));
    // Runs backwards from the last sample, which becomes 0; with n = 4 the last four gains are
    // 0.75, 0.5, 0.25 and 0.
    for (std::size_t i = 0; i < n; ++i) s[s.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(n);
}

Samples Sweep(double seconds, double f0, double f1, double glide, double tau, double attack) {
    Samples out(static_cast<std::size_t>(SamplesFor(seconds)));
    double phase = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / kSampleRate;
        double f = f0 * std::pow(f1 / f0, std::min(1.0, t / glide));
        // Summing the phase step by step keeps the sine continuous while f changes. Gliding from
        // 800 to 200 Hz, f is 400 halfway and stays at 200 after the glide.
        phase += kTau * f / kSampleRate;
        out[i] = static_cast<float>(std::sin(phase) * AttackDecay(t, attack, tau));
    }
    return out;
}

namespace {

// Four parallel delay lines with damped feedback, summed and sent through two all-pass stages in
// series. The line lengths are different primes, so their echoes rarely coincide.
class Room {
public:
    Room() {
        for (std::size_t i = 0; i < kCombs.size(); ++i) combs_[i].assign(static_cast<std::size_t>(kCombs[i]), 0.0f);
        for (std::size_t i = 0; i < kAllpasses.size(); ++i)
            allpasses_[i].assign(static_cast<std::size_t>(kAllpasses[i]), 0.0f);
    }
    float Process(float x) {
        float sum = 0;
        for (std::size_t i = 0; i < combs_.size(); ++i) {
            auto& line = combs_[i];
            float y = line[combPos_[i]];
            // Low-passing the feedback makes the highs die sooner; the factor 0.8 below is less
            // than 1, so the echoes decay.
            damp_[i] = y * 0.75f + damp_[i] * 0.25f;
            line[combPos_[i]] = x * 0.3f + damp_[i] * 0.8f;
            combPos_[i] = (combPos_[i] + 1) % line.size();
            sum += y;
        }
        for (std::size_t i = 0; i < allpasses_.size(); ++i) {
            auto& line = allpasses_[i];
            float b = line[allPos_[i]];
            line[allPos_[i]] = sum + b * 0.5f;
            sum = b - sum;
            allPos_[i] = (allPos_[i] + 1) % line.size();
        }
        return sum * 0.25f;
    }

private:
    static constexpr std::array<int, 4> kCombs{557, 593, 641, 677};
    static constexpr std::array<int, 2> kAllpasses{113, 277};
    std::array<std::vector<float>, 4> combs_;
    std::array<std::vector<float>, 2> allpasses_;
    std::array<std::size_t, 4> combPos_{};
    std::array<std::size_t, 2> allPos_{};
    std::array<float, 4> damp_{};
};

}  // namespace

void LoopReverb(Samples& s, double wet) {
    Room room;
    for (float v : s) room.Process(v);
    for (float& v : s) v = static_cast<float>(v + wet * room.Process(v));
}

void Reverb(Samples& s, double wet) {
    Room room;
    for (float& v : s) v = static_cast<float>(v + wet * room.Process(v));
}

}  // namespace kv::assetgen
