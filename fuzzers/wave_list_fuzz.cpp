// The wave lists: the music list "DefMusic.dxw" beside the program, which players may
// replace, in the same container as the sounds built into the program. The container,
// every recording decoded by the sound device (a silent dummy device here), and each
// sound started, looked up and stopped as the game does.
#include <cstddef>
#include <cstdint>

#include "platform/asset_files.h"
#include "platform/sound.h"
#include "support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kv::DXSound device = [] {
        kv::fuzz::HeadlessEnvironment();
        return kv::DXSound(true);
    }();
    kv::TDXWaveList list(device);
    try {
        list.Load({data, size});
    } catch (const kv::AssetFileError&) {
        return 0;
    } catch (const kv::SoundError&) {
        return 0;
    }
    for (int i = 0; i < list.Count(); ++i) {
        const std::string name = list.Name(i);
        if (list.IndexOf(name) < 0) __builtin_trap();
        try {
            list.Play(name);
            (void)list.Playing(name);
            list.Stop(name);
        } catch (const kv::SoundError&) {}
    }
    list.SetAllLooped(true);
    return 0;
}
