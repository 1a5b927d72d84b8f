// A machine for world sprites without a main window: the build's image list, a seeded
// generator and the flags a test wants, with a world engine to make sprites on.
#pragma once

#include <cstdint>
#include <map>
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

struct SentHitPoints {
    std::int32_t hitPoints = 0;
    std::int32_t owner = 0;
    bool pickUp = false;
};

struct SentAmmo {
    std::int32_t shells = 0;
    std::int32_t bombs = 0;
    std::int32_t rounds = 0;
    bool pickUp = false;
    std::int32_t owner = 0;
};

struct SentScoreChange {
    std::int32_t change = 0;
    std::int32_t owner = 0;
};

struct SentItem {
    std::int32_t kind = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t itemNo = 0;
    bool present = false;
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
    bool IsPlayerUnit(const TSprite& sprite) const override {
        return &sprite == static_cast<const TSprite*>(playerUnit);
    }
    void SetTargetDistance(std::int32_t distance) override { targetDistance = distance; }
    TMilunit* GetPlayerUnit() const override { return playerUnit; }
    TMilunit* GetCameraTarget() const override { return cameraTarget; }
    void SetCameraTarget(TMilunit* unit) override { cameraTarget = unit; }
    // The senders only record what was sent; nothing comes back to this machine.
    void SendHitPoints(std::int32_t hitPoints, std::int32_t owner, bool pickUp) override {
        sentHitPoints.push_back({hitPoints, owner, pickUp});
    }
    void SendAmmo(std::int32_t shells, std::int32_t bombs, std::int32_t rounds, bool pickUp,
                  std::int32_t owner) override {
        sentAmmo.push_back({shells, bombs, rounds, pickUp, owner});
    }
    void SendScoreChange(std::int32_t change, std::int32_t owner) override {
        sentScoreChanges.push_back({change, owner});
    }
    void SendItem(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t itemNo, bool present) override {
        sentItems.push_back({kind, x, y, itemNo, present});
    }
    void SendNotice(const std::string& text) override { sentNotices.push_back(text); }
    // A name from playerNames, or "誰か".
    std::string LookupPlayerName(std::int32_t player) const override;
    void ReleasePlayerUnit() override;
    void StartRespawnCountdown(std::int32_t ticks) override { respawnCountdown = ticks; }

    // One tick of the world: every sprite moves by the fixed move count, then the sweep.
    void Tick(int moveCount = 20) {
        engine.Move(moveCount);
        engine.Dead();
    }
    // The living sprites of one class, in the engine's list order.
    template <class T>
    std::vector<T*> All() const {
        std::vector<T*> found;
        for (int i = 0; i < engine.Count(); ++i)
            if (auto* sprite = dynamic_cast<T*>(&engine.Item(i)); sprite && !sprite->IsDead()) found.push_back(sprite);
        return found;
    }

    TDXImageList images;
    std::mt19937 random;
    bool mapMode = false;
    bool host = true;
    bool background = false;
    TMilunit* playerUnit = nullptr;  // also "has a player unit" when set
    TMilunit* cameraTarget = nullptr;
    std::int32_t targetDistance = -1;  // -1: never written
    std::vector<PlayedSound> sounds;
    std::map<std::int32_t, std::string> playerNames;
    TSprite* cameraSprite = nullptr;  // killed by ReleasePlayerUnit
    std::int32_t respawnCountdown = 0;
    std::vector<SentHitPoints> sentHitPoints;
    std::vector<SentAmmo> sentAmmo;
    std::vector<SentScoreChange> sentScoreChanges;
    std::vector<SentItem> sentItems;
    std::vector<std::string> sentNotices;
    // Declared last: its sprites go before the images they show.
    TWorldEngine engine{nullptr, *this};
};

}  // namespace kv::test
