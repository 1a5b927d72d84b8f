// A pick-up lying on the map: a health pack or an ammunition supply. Items are made on
// every machine from the host's item messages and never move.
#pragma once

#include <cstdint>

#include "platform/sprite_engine.h"

namespace kv {

class TWorldEngine;
class TMilunit;
class WorldContext;

class TItem : public TImageSprite {
public:
    explicit TItem(TWorldEngine& engine);

    void OnCollision(TSprite& other, bool& done) override;
    void OnDraw() override;
    void OnMove(int moveCount) override;
    const char* ClassName() const override { return "TItem"; }
    void DescribeFields(FieldSink& sink) const override;

    // Kinds of item, and the most a unit can hold of what they give.
    static constexpr std::int32_t HealthKind = 0;      // hit points
    static constexpr std::int32_t RoundsKind = 1;      // rounds for every gun
    static constexpr std::int32_t ShellsKind = 2;      // one shell or rocket
    static constexpr std::int32_t BombsKind = 3;       // one bomb
    static constexpr std::int32_t MaxHitPoints = 500;  // for every type, even one that starts with more
    static constexpr std::int32_t MaxRounds = 1000;
    static constexpr std::int32_t MaxStore = 10;

    std::int32_t CentreX = 0;
    std::int32_t CentreY = 0;
    std::int32_t ItemNo = 0;
    std::int32_t Kind = 0;
    bool ImageChosen = false;

private:
    void ChooseImage();
    // The ammunition message about a unit: its stores and the rounds of its first gun.
    static void SendStores(WorldContext& context, const TMilunit& unit);
};

}  // namespace kv
