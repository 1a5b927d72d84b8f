// A machine for world sprites without a main window: the build's image list, a seeded
// generator and the flags a test wants, with a world engine to make sprites on.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/image_list.h"
#include "world/milunit.h"
#include "world/world_context.h"

namespace kv::test {

struct PlayedSound {
    std::string name;
    double x = 0;
    double y = 0;
};

class FakeWorld : public WorldContext {
public:
    explicit FakeWorld(std::uint32_t seed = 1944);
    ~FakeWorld() override;

    const TDXImageList& Images() const override { return images; }
    void PlaySoundAt(std::string_view name, bool wait, double x, double y) override;
    bool MapMode() const override { return mapMode; }
    bool IsHost() const override { return host; }
    bool BackgroundOption() const override { return background; }
    int DisplayWidth() const override { return 640; }
    int DisplayHeight() const override { return 480; }
    std::mt19937& Random() override { return random; }
    bool IsPlayerUnit(const TSprite& sprite) const override { return &sprite == static_cast<const TSprite*>(playerUnit); }
    void SetTargetDistance(std::int32_t distance) override { targetDistance = distance; }
    TMilunit* GetPlayerUnit() const override { return playerUnit; }
    TMilunit* GetCameraTarget() const override { return cameraTarget; }
    void SetCameraTarget(TMilunit* unit) override { cameraTarget = unit; }

    TDXImageList images;
    std::mt19937 random;
    bool mapMode = false;
    bool host = true;
    bool background = false;
    TMilunit* playerUnit = nullptr;  // also "has a player unit" when set
    TMilunit* cameraTarget = nullptr;
    std::int32_t targetDistance = -1;  // -1: never written
    std::vector<PlayedSound> sounds;
    // Declared last: its sprites go before the images they show.
    TWorldEngine engine{nullptr, *this};
};

}  // namespace kv::test
