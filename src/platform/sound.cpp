#include "platform/sound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cctype>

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

namespace detail {

// The process's SDL_mixer, as far as this device uses it. Every copy of every sound
// gets a mixer channel of its own for good, so "is copy k still playing" is simply
// whether its channel is.
class Mixer {
public:
    explicit Mixer(bool enabled) : enabled_(enabled) {}

    ~Mixer() {
        if (!audible_) return;
        Mix_HaltChannel(-1);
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
        if (Mix_QuerySpec(nullptr, nullptr, nullptr) != 0 ||
            Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        allocated_ = Mix_AllocateChannels(-1);
        audible_ = true;
    }

    bool Initialized() const { return tried_; }
    bool Audible() const { return audible_; }

    int NewChannel() {
        if (used_ == allocated_) allocated_ = Mix_AllocateChannels(allocated_ + 16);
        return used_++;
    }

    static bool Playing(int channel) { return Mix_Playing(channel) != 0; }

private:
    bool enabled_;
    bool tried_ = false;
    bool audible_ = false;
    int allocated_ = 0;
    int used_ = 0;
};

}  // namespace detail

DXSound::DXSound(bool enabled) : mixer_(std::make_shared<detail::Mixer>(enabled)) {}

DXSound::~DXSound() = default;

void DXSound::Initialize() { mixer_->Initialize(); }

bool DXSound::Initialized() const { return mixer_->Initialized(); }

bool DXSound::Audible() const { return mixer_->Audible(); }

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
    std::vector<int> channels;  // one per copy
    std::unique_ptr<Mix_Chunk, ChunkDeleter> chunk;  // none on a silent device
};

TDXWaveList::TDXWaveList(DXSound& device) : mixer_(device.mixer_) {}

TDXWaveList::~TDXWaveList() = default;

// Whether every chunk of a RIFF file fits in its bytes. The decoder allocates what a
// chunk claims before reading it, so a few bytes claiming gigabytes would take them.
static bool ChunksFit(const std::vector<std::uint8_t>& wav) {
    auto u32 = [&wav](std::size_t at) {
        return std::uint32_t{wav[at]} | std::uint32_t{wav[at + 1]} << 8 | std::uint32_t{wav[at + 2]} << 16 |
               std::uint32_t{wav[at + 3]} << 24;
    };
    if (wav.size() < 12) return true;  // too short for the decoder anyway, which says so
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::uint32_t size = u32(at + 4);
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

void TDXWaveList::Play(std::string_view name, bool wait) {
    Item& item = Find(name);
    mixer_->Initialize();
    if (!item.chunk) return;
    int copy = item.copies.Next([&item](int k) {
        return detail::Mixer::Playing(item.channels[static_cast<std::size_t>(k)]);
    });
    if (copy == static_cast<int>(item.channels.size())) item.channels.push_back(mixer_->NewChannel());
    int channel = item.channels[static_cast<std::size_t>(copy)];
    // A busy channel is cut off and starts again from the beginning.
    if (Mix_PlayChannel(channel, item.chunk.get(), item.looped ? -1 : 0) < 0) return;
    if (!wait || item.looped) return;
    while (detail::Mixer::Playing(channel)) SDL_Delay(1);
}

void TDXWaveList::Stop(std::string_view name) {
    for (int channel : Find(name).channels) Mix_HaltChannel(channel);
}

bool TDXWaveList::Playing(std::string_view name) const {
    const Item& item = Find(name);
    return std::any_of(item.channels.begin(), item.channels.end(), detail::Mixer::Playing);
}

int TDXWaveList::CopyCount(std::string_view name) const { return Find(name).copies.Count(); }

}  // namespace kv
