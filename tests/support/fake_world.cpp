/*
 * Backs a world context with plain fields, loading the images at construction and recording sounds
 * instead of playing them.
 */
#include "support/fake_world.h"

namespace kv::test {

FakeWorld::FakeWorld(std::uint32_t seed) : random(seed) {
    images.LoadFromFile(std::filesystem::path(KV_DATA_DIR) / "img.dat");
}

FakeWorld::~FakeWorld() { engine.Clear(); }

void FakeWorld::PlaySoundAt(std::string_view name, bool wait, double x, double y) {
    (void)wait;
    sounds.push_back({std::string(name), x, y});
}

std::string FakeWorld::LookupPlayerName(std::int32_t player) const {
    const auto it = playerNames.find(player);
    return it != playerNames.end() ? it->second : "誰か";
}

// Resets all three pointers, so a second call finds no camera sprite to kill.
void FakeWorld::ReleasePlayerUnit() {
    playerUnit = nullptr;
    cameraTarget = nullptr;
    if (cameraSprite) cameraSprite->Kill();
    cameraSprite = nullptr;
}

}  // namespace kv::test
