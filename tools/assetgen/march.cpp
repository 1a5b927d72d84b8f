// "Korvastel March": a 36-second loop in B-flat for brass, tuba, drums and a
// glockenspiel, 120 beats a minute, 18 bars: an eight-bar tune, its answer,
// and a two-bar drum break that leads back to the top. Every note is written
// into the loop modulo its length and the room's reverb runs over it twice,
// so the end flows into the start without a seam.
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "sounds.h"
#include "synth.h"

namespace kv::assetgen {

namespace {

constexpr double kBeat = 0.5;  // seconds
constexpr int kBars = 18;
constexpr double kBar = 4 * kBeat;
constexpr double kLoop = kBars * kBar;
constexpr double kTau = 2 * std::numbers::pi;

struct Note {
    int pitch;  // MIDI; 0 = rest
    int eighths;
};

// MIDI numbers: F4 65, A4 69, Bb4 70, C5 72, D5 74, Eb5 75, F5 77, G5 79, A5 81, Bb5 82.
const std::vector<Note> kTune = {
    {65, 2}, {70, 2}, {74, 3}, {70, 1}, {72, 2}, {75, 2}, {74, 4}, {70, 1}, {72, 1}, {74, 1}, {75, 1}, {77, 2},
    {74, 2}, {72, 6}, {0, 2},  {65, 2}, {70, 2}, {74, 3}, {77, 1}, {75, 2}, {72, 2}, {69, 2}, {72, 2}, {70, 2},
    {74, 1}, {72, 1}, {70, 2}, {69, 2}, {70, 4}, {0, 4},  {74, 3}, {75, 1}, {77, 2}, {74, 2}, {75, 3}, {77, 1},
    {79, 4}, {77, 1}, {75, 1}, {74, 1}, {72, 1}, {70, 2}, {74, 2}, {72, 6}, {0, 2},  {74, 3}, {75, 1}, {77, 2},
    {82, 2}, {81, 2}, {79, 2}, {77, 2}, {75, 2}, {74, 2}, {72, 2}, {65, 2}, {69, 2}, {70, 6}, {0, 2},  {0, 16},
};

// One chord per half bar: root pitch class and the chord's pitch classes.
struct Chord {
    int root;
    std::array<int, 4> tones;  // -1 for an unused slot
};
constexpr Chord kBb{10, {10, 2, 5, -1}}, kCm{0, {0, 3, 7, -1}}, kEb{3, {3, 7, 10, -1}}, kF{5, {5, 9, 0, -1}},
    kF7{5, {5, 9, 0, 3}};
const std::array<Chord, kBars* 2> kChords = {
    kBb, kBb, kCm, kBb, kBb, kBb, kF7, kF7, kBb, kBb, kEb, kF,  kBb, kF, kBb, kBb,  // tune
    kBb, kBb, kEb, kEb, kBb, kBb, kF7, kF7, kBb, kBb, kF,  kF7, kBb, kF, kBb, kBb,  // answer
    kBb, kEb, kF7, kF7,                                                             // break
};

// A brass voice: two slightly detuned saws through a low-pass that opens at
// the attack (the "blat" of a horn) and a vibrato that comes in late.
Samples Brass(double frequency, double seconds, double brightness) {
    const double release = 0.08;
    Samples out(static_cast<std::size_t>(SamplesFor(seconds + release)));
    Saw a, b;
    Biquad filter = Biquad::LowPass(800, 0.9);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / kSampleRate;
        double vibrato = 1 + 0.004 * std::sin(kTau * 5.2 * t) * std::min(1.0, std::max(0.0, (t - 0.15) / 0.2));
        double env = t < 0.02 ? t / 0.02 : 0.78 + 0.22 * Decay(t - 0.02, 0.12);
        if (t > seconds) env *= std::max(0.0, 1 - (t - seconds) / release);
        if (i % 16 == 0) {
            double cutoff = frequency * (1.5 + brightness * (1.6 + 2.4 * Decay(t, 0.09)));
            filter.Tune(Biquad::Kind::LowPass, cutoff, 0.9);
        }
        float raw = 0.5f * (a.Next(frequency * vibrato * 1.0023) + b.Next(frequency * vibrato * 0.9977));
        out[i] = static_cast<float>(filter.Process(raw) * env);
    }
    return out;
}

Samples Tuba(double frequency, double seconds) {
    Samples out(static_cast<std::size_t>(SamplesFor(seconds + 0.05)));
    Saw a;
    Biquad filter = Biquad::LowPass(frequency * 4, 0.8);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / kSampleRate;
        double env = std::min(1.0, t / 0.015) * (0.65 + 0.35 * Decay(t, 0.08)) *
                     (t > seconds ? std::max(0.0, 1 - (t - seconds) / 0.05) : 1.0);
        out[i] = static_cast<float>(filter.Process(a.Next(frequency)) * env);
    }
    return out;
}

Samples Snare(double gain, std::uint64_t seed) {
    Samples s = FilteredNoise(
        0.25, Biquad::BandPass(2600, 0.9), [](double t) { return AttackDecay(t, 0.001, 0.055); }, seed);
    Samples body = Sweep(0.15, 210, 170, 0.05, 0.035);
    AddInto(s, body, 0, 0.6);
    for (float& v : s) v = static_cast<float>(v * gain);
    return s;
}

Samples BassDrum() {
    Samples s = Sweep(0.45, 115, 46, 0.06, 0.14, 0.002);
    AddInto(s,
            FilteredNoise(
                0.02, Biquad::LowPass(2500), [](double t) { return Decay(t, 0.003); }, 77),
            0, 0.4);
    return s;
}

Samples Cymbal(double tau, std::uint64_t seed) {
    return FilteredNoise(
        tau * 4, Biquad::HighPass(5500), [tau](double t) { return AttackDecay(t, 0.002, tau); }, seed);
}

Samples Glockenspiel(double frequency) {
    Samples out(static_cast<std::size_t>(SamplesFor(0.9)));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / kSampleRate;
        double v = std::sin(kTau * frequency * t) + 0.25 * std::sin(kTau * 2.76 * frequency * t) * Decay(t, 0.06);
        out[i] = static_cast<float>(v * AttackDecay(t, 0.001, 0.35));
    }
    return out;
}

int InRange(int pitchClass, int low) {
    int p = low - (low % 12) + pitchClass;
    while (p < low) p += 12;
    return p;
}

void Place(Samples& track, const Samples& sound, double at, double gain) {
    AddInto(track, sound, SamplesFor(at), gain, true);
}

}  // namespace

WaveRecord SynthesizeMarch() {
    const std::size_t length = static_cast<std::size_t>(SamplesFor(kLoop));
    Samples brass(length, 0.0f), band(length, 0.0f), drums(length, 0.0f);

    double at = 0;
    for (const Note& n : kTune) {
        double seconds = n.eighths * kBeat / 2;
        if (n.pitch) {
            Place(brass, Brass(Midi(n.pitch), seconds * 0.9, 1.0), at, 0.5);
            bool answer = at >= 8 * kBar && at < 16 * kBar;
            if (answer) Place(band, Glockenspiel(Midi(n.pitch + 12)), at, 0.12);
        }
        at += seconds;
    }
    if (std::abs(at - kLoop) > 1e-9) throw std::logic_error("the tune does not fill the loop");

    for (int half = 0; half < kBars * 2; ++half) {
        const Chord& chord = kChords[static_cast<std::size_t>(half)];
        double start = half * 2 * kBeat;
        int bar = half / 2;
        // Oom: the tuba on the beat, root then fifth; in the break it walks up.
        int bassNote = (half % 2 == 0) ? InRange(chord.root, 40) : InRange((chord.root + 7) % 12, 40);
        if (bar == kBars - 1) {
            const int walk[] = {41, 43, 45, 45};
            for (int b = 0; b < 2; ++b)
                Place(band, Tuba(Midi(walk[(half % 2) * 2 + b]), kBeat * 0.6), start + b * kBeat, 0.55);
        } else {
            Place(band, Tuba(Midi(bassNote), kBeat * 0.55), start, 0.55);
        }
        // Pah: the horns' chord on the off-beat.
        for (int tone : chord.tones) {
            if (tone < 0) continue;
            Place(band, Brass(Midi(InRange(tone, 55)), kBeat * 0.3, 0.4), start + kBeat, 0.16);
        }
    }

    Samples snare = Snare(1.0, 101), ghost = Snare(0.3, 102), kick = BassDrum();
    Samples crash = Cymbal(0.5, 201), clash = Cymbal(0.12, 202);
    const double sixteenth = kBeat / 4;
    for (int bar = 0; bar < kBars; ++bar) {
        double start = bar * kBar;
        bool phraseEnd = bar == 7 || bar == 15;
        bool drumBreak = bar >= 16;
        for (int s = 0; s < 16; ++s) {
            double t = start + s * sixteenth;
            if (s % 8 == 0 || (drumBreak && s % 4 == 0)) Place(drums, kick, t, 0.9);
            if (drumBreak && bar == 16) {
                Place(drums, s % 4 == 0 ? snare : ghost, t, 0.35 + 0.04 * s);  // the roll builds
            } else if (phraseEnd && s >= 8) {
                Place(drums, ghost, t, 1.2 + 0.1 * (s - 8));
            } else if (s == 4 || s == 12 || (drumBreak && s % 4 == 0)) {
                Place(drums, snare, t, 0.8);
            } else if (s == 6 || s == 7 || s == 14 || s == 15) {
                Place(drums, ghost, t, 0.8);
            }
        }
        if (bar == 0 || bar == 8) Place(drums, crash, start, 0.25);
        if (bar >= 8 && bar < 16) {
            Place(drums, clash, start + kBeat, 0.12);
            Place(drums, clash, start + 3 * kBeat, 0.12);
        }
    }

    Samples mix(length, 0.0f);
    AddInto(mix, brass, 0, 1.0);
    AddInto(mix, band, 0, 1.0);
    AddInto(mix, drums, 0, 0.55);
    LoopReverb(mix, 0.28);
    Normalize(mix, 1.0);
    for (float& v : mix) v = static_cast<float>(std::tanh(1.3 * v) / std::tanh(1.3) * 0.89);

    WaveRecord record;
    record.name = "march";
    record.looped = true;
    record.maxPlayCount = 0;
    record.wav = EncodeWav(mix);
    return record;
}

}  // namespace kv::assetgen
