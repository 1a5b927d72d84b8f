// Synthesised effects. Guns are a supersonic crack over a body whose pitch
// and length grow with the calibre; explosions are a falling boom under
// low-passed noise with crackling debris; the pick-ups are short chimes. The
// machine guns repeat several times a second, so they are kept short and a
// little quieter than the bursts.
#include <cmath>
#include <numbers>

#include "sounds.h"
#include "synth.h"

namespace kv::assetgen {

namespace {

constexpr double kTau = 2 * std::numbers::pi;

Samples Silence(double seconds) { return Samples(static_cast<std::size_t>(SamplesFor(seconds)), 0.0f); }

// Takes the start time in seconds and converts it to the sample offset that AddInto works with.
void Add(Samples& into, const Samples& part, double at, double gain) { AddInto(into, part, SamplesFor(at), gain); }

// A struck metal part: inharmonic partials, each dying away at its own rate.
Samples Ping(double seconds, double f0, std::initializer_list<std::pair<double, double>> partials, double tauScale) {
    Samples out(static_cast<std::size_t>(SamplesFor(seconds)));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / kSampleRate, v = 0;
        int k = 0;
        for (auto [ratio, tau] : partials) {
            // The index k doubles as a starting phase in radians, so the partials do not all begin
            // in step, and as a level reduction: the third partial, k = 2, is divided by 2.2.
            v += std::sin(kTau * f0 * ratio * t + k) * Decay(t, tau * tauScale) / (1 + 0.6 * k);
            ++k;
        }
        // Partials with a non-zero phase would start with a jump, heard as a click; this 0.8 ms
        // ramp from zero removes it.
        out[i] = static_cast<float>(v * std::min(1.0, t / 0.0008));
    }
    return out;
}

// Three layers start together at time 0: high-passed noise for the crack, band-passed noise for
// the body and a pitch sweep for the thump. The noise layers take seed and seed + 1 so that they
// are not built from one sequence.
Samples Gunshot(double length, double crackTau, double bodyCentre, double bodyTau, double thumpFrom, double thumpTo,
                double thumpTau, std::uint64_t seed) {
    Samples s = Silence(length);
    Add(s,
        FilteredNoise(
            length, Biquad::HighPass(1800), [&](double t) { return AttackDecay(t, 0.0005, crackTau); }, seed),
        0, 0.9);
    Add(s,
        FilteredNoise(
            length, Biquad::BandPass(bodyCentre, 0.9), [&](double t) { return AttackDecay(t, 0.001, bodyTau); },
            seed + 1),
        0, 1.6);
    Add(s, Sweep(length, thumpFrom, thumpTo, thumpTau * 2, thumpTau), 0, 0.8);
    return s;
}

// Uses four consecutive seeds, from seed to seed + 3, for its noise layers and debris. Callers
// adding noise of their own should pick a seed outside that span.
Samples Boom(double length, double from, double to, double boomTau, double noiseCutoff, double noiseTau, int crackles,
             std::uint64_t seed) {
    Samples s = Silence(length);
    Add(s, Sweep(length, from, to, boomTau * 1.5, boomTau, 0.004), 0, 1.0);
    Add(s,
        FilteredNoise(
            length, Biquad::LowPass(noiseCutoff), [&](double t) { return AttackDecay(t, 0.003, noiseTau); }, seed),
        0, 1.4);
    Add(s,
        FilteredNoise(
            length, Biquad::HighPass(2500), [](double t) { return AttackDecay(t, 0.0005, 0.012); }, seed + 1),
        0, 0.6);
    // Falling debris: short bright crackles scattered over the tail.
    Rng rng(seed + 2);
    for (int i = 0; i < crackles; ++i) {
        // The product of two uniform values averages 0.25, so crackles crowd towards the start of
        // the tail. For a length of 2.1 s they begin between 0.08 s and 1.55 s.
        double at = 0.08 + rng.Uniform() * rng.Uniform() * length * 0.7;
        Samples c = FilteredNoise(
            0.03, Biquad::BandPass(rng.Range(1500, 4500), 2.0), [](double t) { return Decay(t, 0.005); }, rng.Next());
        // The later a crackle falls, the quieter it is, on a time scale tied to the length of the
        // boom.
        Add(s, c, at, rng.Range(0.15, 0.45) * Decay(at, length * 0.35));
    }
    // A rumble below the main noise, with a slow 50 ms attack and a decay that lengthens with the
    // whole sound.
    Add(s,
        FilteredNoise(
            length, Biquad::LowPass(180), [&](double t) { return AttackDecay(t, 0.05, length * 0.3); }, seed + 3),
        0, 1.2);
    return s;
}

// The order matters: the fade follows the reverb so that it also covers the echoes, and the level
// is set last, once nothing else will alter the samples. A reverb of 0 skips that step and leaves
// the sound dry.
Samples Finish(Samples s, double peak, double reverb = 0) {
    if (reverb > 0) Reverb(s, reverb);
    FadeOut(s, 0.02);
    Normalize(s, peak);
    return s;
}

Samples Cal30() { return Finish(Gunshot(0.16, 0.010, 900, 0.022, 150, 90, 0.018, 301), 0.5); }
Samples Cal50() { return Finish(Gunshot(0.22, 0.012, 520, 0.038, 120, 60, 0.032, 501), 0.6); }

Samples Cannon20mm() {
    Samples s = Gunshot(0.40, 0.014, 380, 0.07, 95, 45, 0.06, 2001);
    Add(s, Ping(0.2, 1250, {{1.0, 0.04}, {2.6, 0.025}, {4.1, 0.015}}, 1.0), 0.11, 0.18);  // the breech cycling
    return Finish(s, 0.7, 0.3);
}

Samples TankGun() {
    // Boom uses seeds 4001 to 4004 here, so the extra muzzle crack below takes 4005.
    Samples s = Boom(1.4, 75, 32, 0.16, 900, 0.22, 6, 4001);
    Add(s,
        FilteredNoise(
            1.4, Biquad::HighPass(1500), [](double t) { return AttackDecay(t, 0.0005, 0.009); }, 4005),
        0, 1.2);
    return Finish(s, 0.85, 0.45);
}

Samples Rocket() {
    Samples s = Silence(0.95);
    Add(s,
        FilteredNoise(
            0.1, Biquad::BandPass(900, 1.0), [](double t) { return AttackDecay(t, 0.001, 0.015); }, 7001),
        0, 1.0);
    // Exhaust roar whose colour falls as the rocket leaves.
    Samples whoosh(static_cast<std::size_t>(SamplesFor(0.9)));
    Rng rng(7002);
    Biquad band = Biquad::BandPass(2500, 1.2);
    for (std::size_t i = 0; i < whoosh.size(); ++i) {
        double t = static_cast<double>(i) / kSampleRate;
        // Retuning every 32 samples saves recomputing the filter for each one. The centre falls
        // exponentially from 2600 Hz to 780 Hz over 0.9 s, passing about 1424 Hz halfway. Sample 0
        // already retunes, so the 2500 Hz given at construction shapes no sound.
        if (i % 32 == 0) band.Tune(Biquad::Kind::BandPass, 2600 * std::pow(0.3, t / 0.9), 1.2);
        double env = std::min(1.0, t / 0.04) * Decay(t, 0.35);
        whoosh[i] = static_cast<float>(band.Process(static_cast<float>(rng.Signed())) * env);
    }
    // Starts at 0.01 s and lasts 0.9 s, so it ends at 0.91 s, within the 0.95 s buffer.
    Add(s, whoosh, 0.01, 2.2);
    Add(s,
        FilteredNoise(
            0.9, Biquad::HighPass(4000), [](double t) { return std::min(1.0, t / 0.02) * Decay(t, 0.2); }, 7003),
        0.01, 0.35);
    return Finish(s, 0.6, 0.25);
}

// The whistle of a falling bomb; the bomb bursts about 1.56 s after release,
// which this whistle spans.
Samples BombWhistle() {
    const double length = 1.5;
    Samples s(static_cast<std::size_t>(SamplesFor(length)));
    double phase = 0;
    Rng rng(9001);
    Biquad breath = Biquad::BandPass(1500, 6);
    for (std::size_t i = 0; i < s.size(); ++i) {
        double t = static_cast<double>(i) / kSampleRate;
        // An exponential glide from 1700 Hz to 520 Hz, which the ear hears as an even fall;
        // halfway it is at about 940 Hz. The last factor adds a 6 Hz vibrato of 0.8 percent.
        double f = 1700 * std::pow(520.0 / 1700.0, t / length) * (1 + 0.008 * std::sin(kTau * 6 * t));
        // The phase is accumulated sample by sample because the frequency keeps changing;
        // computing sin(kTau * f * t) directly would give the wrong pitch.
        phase += kTau * f / kSampleRate;
        // The noise band follows the tone, so the breath and the whistle fall together.
        if (i % 32 == 0) breath.Tune(Biquad::Kind::BandPass, f, 6);
        // After a quarter-second fade-in the level keeps growing with the fall, from about 0.58 at
        // 0.25 s to nearly 1 at the end.
        double env = std::min(1.0, t / 0.25) * (0.5 + 0.5 * t / length);
        s[i] = static_cast<float>(env * (std::sin(phase) + 0.8 * breath.Process(static_cast<float>(rng.Signed()))));
    }
    FadeOut(s, 0.05);
    Normalize(s, 0.42);
    return s;
}

Samples MetalHit() {
    // Multiples of 1150 Hz that are not whole numbers make it sound like struck metal, and the
    // higher ones die sooner: 5.41 gives about 6220 Hz with a quarter of the first partial's decay
    // time.
    Samples s = Ping(0.38, 1150, {{1.0, 0.12}, {2.32, 0.08}, {3.86, 0.05}, {5.41, 0.03}}, 1.0);
    Add(s,
        FilteredNoise(
            0.05, Biquad::HighPass(3000), [](double t) { return Decay(t, 0.004); }, 11001),
        0, 1.2);
    return Finish(s, 0.55, 0.15);
}

Samples Wreck() {
    Samples s = Boom(1.9, 70, 30, 0.2, 1000, 0.3, 16, 12001);
    Rng rng(12002);
    // Seven metal pieces ring at scattered moments. The latest starts before 0.9 s and lasts 0.4
    // s, so all of them end well inside the 1.9 s boom.
    for (int i = 0; i < 7; ++i) {
        Add(s, Ping(0.4, rng.Range(500, 1400), {{1.0, 0.1}, {2.4, 0.06}, {3.9, 0.04}}, 1.0), rng.Range(0.05, 0.9),
            rng.Range(0.1, 0.25));
    }
    return Finish(s, 0.85, 0.35);
}

// The two overtones carry their own shorter decays on top of the shared envelope, so the tone
// starts bright and mellows to the fundamental. The 3.01 ratio is set slightly off the true third
// harmonic.
Samples Bell(double seconds, double frequency, double tau) {
    Samples out(static_cast<std::size_t>(SamplesFor(seconds)));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / kSampleRate;
        double v = std::sin(kTau * frequency * t) + 0.35 * std::sin(kTau * 2 * frequency * t) * Decay(t, tau * 0.4) +
                   0.15 * std::sin(kTau * 3.01 * frequency * t) * Decay(t, tau * 0.25);
        out[i] = static_cast<float>(v * AttackDecay(t, 0.003, tau));
    }
    return out;
}

Samples HealthChime() {
    Samples s = Silence(0.75);
    const double notes[] = {72, 76, 79, 84};  // a rising C major arpeggio
    // Notes overlap, starting 0.07 s apart and rising in gain from 0.5 to 0.8. The last one starts
    // at 0.21 s and ends at 0.71 s, inside the 0.75 s buffer.
    for (int i = 0; i < 4; ++i) Add(s, Bell(0.5, Midi(notes[i]), 0.22), 0.07 * i, 0.5 + 0.1 * i);
    return Finish(s, 0.5, 0.2);
}

Samples AmmoChime() {
    Samples s = Silence(0.6);
    // Two clicks 55 ms apart. The start time is mixed into the seed so that the second is not a
    // copy of the first.
    for (double at : {0.0, 0.055}) {
        Add(s,
            FilteredNoise(
                0.04, Biquad::BandPass(2400, 1.5), [](double t) { return Decay(t, 0.006); },
                13001 + static_cast<std::uint64_t>(at * 1000)),
            at, 1.0);
    }
    Add(s, Bell(0.45, Midi(67), 0.18), 0.09, 0.6);
    Add(s, Bell(0.45, Midi(74), 0.18), 0.18, 0.6);
    // Cartridges rattling in the box.
    Rng rng(13010);
    for (int i = 0; i < 6; ++i) {
        Add(s, Ping(0.06, rng.Range(2500, 3800), {{1.0, 0.01}, {1.7, 0.006}}, 1.0), rng.Range(0.1, 0.3), 0.12);
    }
    return Finish(s, 0.5, 0.15);
}

// One row of the table below; make takes no arguments, so every sound fixes its own parameters and
// seeds.
struct Effect {
    const char* name;
    int maxPlayCount;  // how many copies may sound at once
    Samples (*make)();
};

Samples Bomb() { return Finish(Boom(2.1, 55, 26, 0.3, 650, 0.42, 24, 5001), 0.95, 0.45); }
Samples Burst() { return Finish(Boom(1.5, 82, 38, 0.18, 1200, 0.3, 14, 6001), 0.85, 0.35); }

const Effect kEffects[] = {
    {"baku", 1, Bomb},        {"Explosion", 2, Burst}, {"30cal", 2, Cal30},           {"50cal", 2, Cal50},
    {"kan", 2, MetalHit},     {"bazooka", 1, Rocket},  {"bomb_drop", 0, BombWhistle}, {"destroyed", 0, Wreck},
    {"tank_hou", 2, TankGun}, {"20mm", 2, Cannon20mm}, {"gethp", 2, HealthChime},     {"getammo", 2, AmmoChime},
};

}  // namespace

// Runs every generator in table order and returns the encoded records in that same order, none of
// them looped. Nothing is cached, so each call synthesises the full set again.
std::vector<WaveRecord> SynthesizeSoundEffects() {
    std::vector<WaveRecord> out;
    for (const Effect& e : kEffects) {
        WaveRecord w;
        w.name = e.name;
        w.looped = false;
        w.maxPlayCount = e.maxPlayCount;
        w.wav = EncodeWav(e.make());
        out.push_back(std::move(w));
    }
    return out;
}

}  // namespace kv::assetgen
