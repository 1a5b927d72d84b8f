// Short-lived sights of the battle: bursts (TExplosion), smoke puffs (TSmoke) and the
// fragments a destroyed unit flies apart into (TJIB). Every machine makes its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/sprite_engine.h"
#include "world/geometry.h"

namespace kv {

class TWorldEngine;

// A one-shot burst. Its kind decides its sound, its shrapnel and what it does to a
// unit it touches (the unit works that out; a burst hurts one unit at most).
class TExplosion final : public TImageSprite {
public:
    explicit TExplosion(TWorldEngine& engine);

    void OnDraw() override;
    void OnMove(int moveCount) override;
    const char* ClassName() const override { return "TExplosion"; }
    void DescribeFields(FieldSink& sink) const override;

    static constexpr std::uint8_t HitFlash = 0;     // a bullet striking a unit: harmless
    static constexpr std::uint8_t BombBurst = 2;    // hurts what is on the ground, anybody's
    static constexpr std::uint8_t RocketBurst = 3;  // throws shrapnel; spares its owner
    static constexpr std::uint8_t ShellBurst = 4;   // spares its owner
    static constexpr int ShrapnelCount = 12;

    std::int32_t OwnerId = 0;
    std::int32_t Age = 0;
    std::int32_t Lifetime = 400;
    std::int32_t Triggered = 0;
    std::uint8_t Kind = HitFlash;

private:
    void ThrowShrapnel();
};

// A looping puff that drifts along a fixed direction and fades out of existence.
class TSmoke : public TImageSprite {
public:
    explicit TSmoke(TWorldEngine& engine);

    void OnDraw() override;
    void OnMove(int moveCount) override;
    const char* ClassName() const override { return "TSmoke"; }
    void DescribeFields(FieldSink& sink) const override;

    static constexpr double PuffAnimRate = 0.5;
    static constexpr std::int32_t MaxAge = 300;

    std::int32_t DriftAngle = 0;  // degrees; the course holds it in radians
    std::int32_t Age = 0;
    Trajectory Course{};  // started by the puff's maker, only stepped here
};

// One tile of a destroyed unit's wreckage, thrown off and falling down the screen.
class TJIB : public TImageSprite {
public:
    explicit TJIB(TWorldEngine& engine);

    void OnDraw() override;
    void OnMove(int moveCount) override;
    const char* ClassName() const override { return "TJIB"; }
    void DescribeFields(FieldSink& sink) const override;

    std::int32_t Age = 0;
    float VelX = 0;  // pixels per move-count unit
    float VelY = 0;
    float AccX = 0;  // change of velocity per 1000 move-count units
    float AccY = 0;
};

// Throws every pattern tile of the named picture as one fragment, each starting where
// the tile lies when the picture's top-left corner is at (x, y).
void SpawnDebris(TWorldEngine& engine, std::string_view name, std::int32_t x, std::int32_t y);

}  // namespace kv
