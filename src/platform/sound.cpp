#include "platform/sound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "platform/byte_order.h"
#include "platform/names.h"

namespace kv {

PlayingCopies::PlayingCopies(int maxPlayCount) : maxPlayCount_(maxPlayCount) {
    if (maxPlayCount < 0) throw std::invalid_argument("maximum playing count below 0");
}

int PlayingCopies::Next(const std::function<bool(int copy)>& isPlaying) {
    int chosen = -1;
    for (int k = 0; k < Count() && chosen < 0; ++k) {
        if (!isPlaying(k)) chosen = k;
    }
    if (chosen < 0 && (maxPlayCount_ == 0 || Count() < maxPlayCount_)) {
        chosen = Count();
        startedAt_.push_back(0);
    }
    if (chosen < 0) {
        auto oldest = std::min_element(startedAt_.begin(), startedAt_.end());
        chosen = static_cast<int>(oldest - startedAt_.begin());
    }
    startedAt_[static_cast<std::size_t>(chosen)] = ++starts_;
    return chosen;
}

PanLevels PanLevelsFor(double pan) {
    // Never quite silent in the far ear: a sound beside the player is still heard with
    // both, only louder on its own side.
    constexpr double FarEarDrop = 0.7;
    pan = std::clamp(pan, -1.0, 1.0);
    return {pan <= 0 ? 1.0 : 1.0 - FarEarDrop * pan, pan >= 0 ? 1.0 : 1.0 + FarEarDrop * pan};
}

void Limiter::Process(float* samples, std::size_t count, int channels) {
    if (channels <= 0) return;
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    peak *= makeUp_;
    // The most gain this block may have anywhere; holding every sample to it keeps the
    // whole block under the ceiling.
    const float allowed = peak > Ceiling ? Ceiling / peak : 1.0f;
    gain_ = std::min(gain_, allowed);
    // The gain comes back towards 1 a step each frame, never above what the block allows.
    const auto released = [&] { return std::min(allowed, gain_ + (1.0f - gain_) * release_); };
    if (peak == 0) {
        // Silence (what the mixer gives while nothing sounds) stays silence at any gain:
        // only the gain comes back, unless it has come as far as it can.
        for (std::size_t i = 0; i < count; i += static_cast<std::size_t>(channels)) {
            const float next = released();
            if (next == gain_) break;
            gain_ = next;
        }
        return;
    }
    for (std::size_t i = 0; i < count; i += static_cast<std::size_t>(channels)) {
        for (int c = 0; c < channels && i + static_cast<std::size_t>(c) < count; ++c)
            samples[i + static_cast<std::size_t>(c)] *= makeUp_ * gain_;
        gain_ = released();
    }
}

namespace detail {

// Each sound is mixed at 1/128 of its level (an exact step for floats, so nothing is
// lost), which leaves the mix room for 128 sounds at full scale at one instant before
// it could clip; the limiter then brings the sum back up, and down where it is too loud.
constexpr int QuietChannelVolume = 1;
constexpr float MakeUpGain = static_cast<float>(MIX_MAX_VOLUME) / QuietChannelVolume;

// The process's SDL_mixer, as far as this device uses it. Every copy of every sound
// gets a mixer channel of its own for good, so "is copy k still playing" is simply
// whether its channel is.
class Mixer {
public:
    explicit Mixer(bool enabled) : enabled_(enabled) {}

    ~Mixer() {
        if (!audible_) return;
        Mix_HaltChannel(-1);
        Mix_SetPostMix(nullptr, nullptr);
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    void Initialize() {
        if (tried_) return;
        tried_ = true;
        if (!enabled_ || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
        // SDL_mixer keeps one device and one set of channels per process; sharing
        // them between two machines would let each restart the other's sounds.
        if (Mix_QuerySpec(nullptr, nullptr, nullptr) != 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        // Floats, so that the sum of many sounds can pass full scale inside the mix and
        // still come out whole; plain 16-bit where a device cannot take floats.
        if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, AUDIO_F32SYS, 2, 1024) != 0 &&
            Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        Uint16 format = 0;
        Mix_QuerySpec(&format_.frequency, &format, &format_.channels);
        format_.floatSamples = format == AUDIO_F32SYS;
        if (format_.floatSamples) {
            limiter_.emplace(MakeUpGain, format_.frequency);
            Mix_SetPostMix(&Mixer::Limit, this);
        }
        allocated_ = Mix_AllocateChannels(-1);
        audible_ = true;
    }

    bool Initialized() const { return tried_; }
    bool Audible() const { return audible_; }
    const DXSound::Format& OpenedFormat() const { return format_; }

    int NewChannel() {
        if (used_ == allocated_) allocated_ = Mix_AllocateChannels(allocated_ + 16);
        Mix_Volume(used_, format_.floatSamples ? QuietChannelVolume : MIX_MAX_VOLUME);
        return used_++;
    }

    static bool Playing(int channel) { return Mix_Playing(channel) != 0; }

private:
    // On the audio thread, with the mix of every channel (and nothing else) in hand.
    static void Limit(void* self, Uint8* stream, int bytes) {
        auto& mixer = *static_cast<Mixer*>(self);
        mixer.limiter_->Process(reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes) / sizeof(float),
                                mixer.format_.channels);
    }

    bool enabled_;
    bool tried_ = false;
    bool audible_ = false;
    int allocated_ = 0;
    int used_ = 0;
    DXSound::Format format_;
    std::optional<Limiter> limiter_;
};

}  // namespace detail

DXSound::DXSound(bool enabled) : mixer_(std::make_shared<detail::Mixer>(enabled)) {}

DXSound::~DXSound() = default;

void DXSound::Initialize() { mixer_->Initialize(); }

bool DXSound::Initialized() const { return mixer_->Initialized(); }

bool DXSound::Audible() const { return mixer_->Audible(); }

DXSound::Format DXSound::OpenedFormat() const { return mixer_->OpenedFormat(); }

namespace {

struct ChunkDeleter {
    void operator()(Mix_Chunk* chunk) const { Mix_FreeChunk(chunk); }
};

// Sound names are plain ASCII; other bytes must match exactly.
std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

struct TDXWaveList::Item {
    explicit Item(const WaveRecord& record) : name(record.name), looped(record.looped), copies(record.maxPlayCount) {}

    std::string name;
    bool looped;
    PlayingCopies copies;
    std::vector<int> channels;                       // one per copy
    std::unique_ptr<Mix_Chunk, ChunkDeleter> chunk;  // none on a silent device
};

TDXWaveList::TDXWaveList(DXSound& device) : mixer_(device.mixer_) {}

TDXWaveList::~TDXWaveList() = default;

// Whether every chunk of a RIFF file fits in its bytes. The decoder allocates what a
// chunk claims before reading it, so a few bytes claiming gigabytes would take them.
static bool ChunksFit(const std::vector<std::uint8_t>& wav) {
    if (wav.size() < 12) return true;  // too short for the decoder anyway, which says so
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::uint32_t size = GetUint32LE(wav, at + 4);
        if (size > wav.size() - at - 8) return false;
        at += 8 + size + (size & 1);
    }
    return true;
}

void TDXWaveList::Load(const std::vector<WaveRecord>& waves) {
    mixer_->Initialize();
    std::vector<std::unique_ptr<Item>> items;
    items.reserve(waves.size());
    for (const WaveRecord& wave : waves) {
        if (wave.maxPlayCount < 0) {
            throw SoundError("sound " + Quoted(wave.name) + " has a maximum playing count below 0");
        }
        auto item = std::make_unique<Item>(wave);
        if (mixer_->Audible()) {
            if (!ChunksFit(wave.wav)) throw SoundError("sound " + Quoted(wave.name) + " cannot be decoded: cut short");
            SDL_RWops* source = SDL_RWFromConstMem(wave.wav.data(), static_cast<int>(wave.wav.size()));
            item->chunk.reset(Mix_LoadWAV_RW(source, 1));
            if (!item->chunk) {
                throw SoundError("sound " + Quoted(wave.name) + " cannot be decoded: " + Mix_GetError());
            }
        }
        items.push_back(std::move(item));
    }
    items_ = std::move(items);
}

void TDXWaveList::Load(std::span<const std::uint8_t> waveListBytes) { Load(DecodeWaveList(waveListBytes)); }

void TDXWaveList::LoadFromFile(const std::filesystem::path& path) {
    const auto bytes = ReadWholeFile(path);
    try {
        Load(bytes);
    } catch (const AssetFileError& e) {
        throw AssetFileError(path.string() + ": " + e.what());
    } catch (const SoundError& e) {
        throw SoundError(path.string() + ": " + e.what());
    }
}

const std::string& TDXWaveList::Name(int index) const { return items_.at(static_cast<std::size_t>(index))->name; }

int TDXWaveList::IndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (SameNameIgnoringCase(items_[i]->name, name)) return static_cast<int>(i);
    }
    return -1;
}

TDXWaveList::Item& TDXWaveList::Find(std::string_view name) {
    int index = IndexOf(name);
    if (index < 0) throw SoundError("sound " + Quoted(name) + " is not in the list");
    return *items_[static_cast<std::size_t>(index)];
}

const TDXWaveList::Item& TDXWaveList::Find(std::string_view name) const {
    return const_cast<TDXWaveList*>(this)->Find(name);
}

void TDXWaveList::SetAllLooped(bool looped) {
    for (auto& item : items_) item->looped = looped;
}

bool TDXWaveList::Looped(std::string_view name) const { return Find(name).looped; }

int TDXWaveList::Start(Item& item, bool looped, double pan) {
    mixer_->Initialize();
    if (!item.chunk) return -1;
    int copy = item.copies.Next(
        [&item](int k) { return detail::Mixer::Playing(item.channels[static_cast<std::size_t>(k)]); });
    if (copy == static_cast<int>(item.channels.size())) item.channels.push_back(mixer_->NewChannel());
    int channel = item.channels[static_cast<std::size_t>(copy)];
    // A busy channel is cut off and starts again from the beginning. SDL_mixer forgets a
    // channel's placing whenever its sound ends or is cut off: so the cut comes first,
    // and the placing is set on the quiet channel just before the start.
    Mix_HaltChannel(channel);
    const PanLevels levels = PanLevelsFor(pan);
    const auto level = [](double v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    Mix_SetPanning(channel, level(levels.left), level(levels.right));
    if (Mix_PlayChannel(channel, item.chunk.get(), looped ? -1 : 0) < 0) return -1;
    return channel;
}

void TDXWaveList::Play(std::string_view name, bool wait, double pan) {
    Item& item = Find(name);
    const int channel = Start(item, item.looped, pan);
    if (channel < 0 || !wait || item.looped) return;
    while (detail::Mixer::Playing(channel)) SDL_Delay(1);
}

void TDXWaveList::PlayOnce(std::string_view name) { Start(Find(name), false, 0); }

void TDXWaveList::Stop(std::string_view name) {
    for (int channel : Find(name).channels) Mix_HaltChannel(channel);
}

bool TDXWaveList::Playing(std::string_view name) const {
    const Item& item = Find(name);
    return std::any_of(item.channels.begin(), item.channels.end(), detail::Mixer::Playing);
}

int TDXWaveList::CopyCount(std::string_view name) const { return Find(name).copies.Count(); }

}  // namespace kv
