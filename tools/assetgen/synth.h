// Small synthesis kit for the sound effects and the march: oscillators,
// noise, filters and envelopes on float buffers at kSampleRate.
#pragma once

#include <cmath>
#include <vector>

#include "random.h"
#include "wav.h"

namespace kv::assetgen {

using Samples = std::vector<float>;

inline int SamplesFor(double seconds) { return static_cast<int>(std::lround(seconds * kSampleRate)); }
inline double Midi(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// RBJ biquad.
class Biquad {
public:
    enum class Kind { LowPass, HighPass, BandPass };
    static Biquad LowPass(double cutoff, double q = 0.707) { return Biquad(Kind::LowPass, cutoff, q); }
    static Biquad HighPass(double cutoff, double q = 0.707) { return Biquad(Kind::HighPass, cutoff, q); }
    static Biquad BandPass(double centre, double q) { return Biquad(Kind::BandPass, centre, q); }
    Biquad(Kind kind, double frequency, double q) { Tune(kind, frequency, q); }
    // New coefficients, same state: for sweeping a filter without clicks.
    void Tune(Kind kind, double frequency, double q);
    float Process(float x);

private:
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// Band-limited sawtooth (PolyBLEP), phase kept across calls.
class Saw {
public:
    float Next(double frequency);

private:
    double phase_ = 0;
};

double Decay(double t, double tau);  // e^(-t/τ)
// Linear attack to 1, then exponential decay.
double AttackDecay(double t, double attack, double tau);

// Adds `source` into `target` starting at `offset` with `gain`; with `wrap`
// the tail that runs past the end comes back in at the start (for loops).
void AddInto(Samples& target, const Samples& source, long offset, double gain, bool wrap = false);
void Normalize(Samples& s, double peak);
// Ends a one-shot sound with a short fade so it never stops on a click.
void FadeOut(Samples& s, double seconds);

// Noise through a band-pass, shaped by an envelope function of time.
template <typename Envelope>
Samples FilteredNoise(double seconds, Biquad filter, Envelope envelope, std::uint64_t seed) {
    Samples out(static_cast<std::size_t>(SamplesFor(seconds)));
    Rng rng(seed);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / kSampleRate;
        out[i] = static_cast<float>(filter.Process(static_cast<float>(rng.Signed())) * envelope(t));
    }
    return out;
}

// A sine whose frequency glides exponentially from f0 to f1 over `glide` seconds.
Samples Sweep(double seconds, double f0, double f1, double glide, double tau, double attack = 0.002);

// Freeverb-like room on a loop: the reverb runs over the loop twice and keeps
// the second pass, so its tail wraps round seamlessly.
void LoopReverb(Samples& s, double wet);
// The same room for a one-shot sound (the tail is cut at the buffer's end).
void Reverb(Samples& s, double wet);

}  // namespace kv::assetgen
