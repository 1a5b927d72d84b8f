// Sound: the device DXSound and the named sound lists TDXWaveList (the built-in effects
// and the music list). A machine without a usable audio device plays silently: every
// play is then a no-op, never an error. However many sounds play at once, the mix
// never clips: each is mixed with room to spare and a limiter brings the sum back under
// full scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_files.h"

namespace kv {

// Raised for an unknown sound name and for a recording that cannot be decoded.
class SoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Which copy of one effect sounds next, under its maximum playing count: a finished
// copy is reused; with every copy busy a new one is made while fewer than the maximum
// exist; otherwise the copy started longest ago starts again from the beginning.
// A maximum of 0 means no maximum.
class PlayingCopies {
public:
    explicit PlayingCopies(int maxPlayCount);

    // The copy to (re)start; a result equal to the old Count() is a new copy.
    int Next(const std::function<bool(int copy)>& isPlaying);
    int Count() const { return static_cast<int>(startedAt_.size()); }
    int MaxPlayCount() const { return maxPlayCount_; }

private:
    int maxPlayCount_;
    std::vector<std::uint64_t> startedAt_;  // per copy, in starts counted by `starts_`
    std::uint64_t starts_ = 0;
};

// How loud a sound placed at `pan` (-1 left .. 1 right) is in each ear, from 0 to 1:
// the near ear at full level, the far one quieter the further off centre.
struct PanLevels {
    double left;
    double right;
};
PanLevels PanLevelsFor(double pan);

// Brings a mix back under full scale: the gain falls at once to what the loudest
// sample of a block needs and comes back slowly, so loud moments are turned down as a
// whole instead of cut off. `samples` are interleaved floats on the scale where 1 is
// full; `makeUp` undoes the quieter level each sound was mixed at.
class Limiter {
public:
    static constexpr float Ceiling = 0.891f;  // 1 dB under full scale

    explicit Limiter(float makeUp, int frequency) : makeUp_(makeUp), release_(1.0f / (0.25f * frequency)) {}
    void Process(float* samples, std::size_t count, int channels);
    float Gain() const { return gain_; }

private:
    float makeUp_;
    float release_;  // of the way back to full gain, per frame
    float gain_ = 1.0f;
};

namespace detail {
class Mixer;
}

class DXSound {
public:
    // With `enabled` false the device stays silent whatever the machine has.
    explicit DXSound(bool enabled = true);
    ~DXSound();
    DXSound(const DXSound&) = delete;
    DXSound& operator=(const DXSound&) = delete;

    // Opens the audio device the first time; a device that fails to open is not tried
    // again, so a machine without sound does not pay for the attempt on every play.
    // Only one device per process can sound (the mixer is the process's); further
    // devices are silent. Never throws.
    void Initialize();
    bool Initialized() const;
    // Whether plays are heard (false on a silent device).
    bool Audible() const;
    // What the device was opened with: samples per second, channels, and whether its
    // samples are 32-bit floats (else 16-bit integers); zeros on a silent device.
    struct Format {
        int frequency = 0;
        int channels = 0;
        bool floatSamples = false;
    };
    Format OpenedFormat() const;

private:
    friend class TDXWaveList;
    std::shared_ptr<detail::Mixer> mixer_;
};

class TDXWaveList {
public:
    // The list may outlive the device object; the audio device closes with the last.
    explicit TDXWaveList(DXSound& device);
    ~TDXWaveList();
    TDXWaveList(const TDXWaveList&) = delete;
    TDXWaveList& operator=(const TDXWaveList&) = delete;

    // Replaces the list. Initialises the device; on a silent one the recordings are
    // dropped unread. Throws SoundError naming a sound that cannot be decoded or has a
    // negative maximum playing count.
    void Load(const std::vector<WaveRecord>& waves);
    void Load(std::span<const std::uint8_t> waveListBytes);
    void LoadFromFile(const std::filesystem::path& path);

    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Name(int index) const;
    // The first item of that name without regard to letter case, or -1.
    int IndexOf(std::string_view name) const;

    // A looped item plays until stopped.
    void SetAllLooped(bool looped);
    bool Looped(std::string_view name) const;

    // Starts the named sound under its maximum playing count; `wait` blocks until it
    // has finished (at once for a looped sound, which never finishes). `pan` places it
    // from -1 (left) through 0 (centre) to 1 (right). Throws SoundError naming an
    // unknown sound, also on a silent device.
    void Play(std::string_view name, bool wait = false, double pan = 0);
    // Plays the sound once through, even if it is marked looped.
    void PlayOnce(std::string_view name);
    void Stop(std::string_view name);
    bool Playing(std::string_view name) const;
    // How many copies of the sound exist so far.
    int CopyCount(std::string_view name) const;

private:
    struct Item;
    int Start(Item& item, bool looped, double pan);
    Item& Find(std::string_view name);
    const Item& Find(std::string_view name) const;

    std::shared_ptr<detail::Mixer> mixer_;  // first member: outlives the items' chunks
    std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace kv
