// What the units fire: gun rounds (TTama), bombs (TBomb), and rockets and tank shells
// (THouRocket). Every machine flies its own copies from the same control bits, so
// none of them is ever sent; none tests collisions itself either: the units do, and
// tell a round or a rocket what happened to it.
#pragma once

#include <cstdint>

#include "platform/sprite_engine.h"
#include "world/geometry.h"

namespace kv {

class TWorldEngine;

// One gun round or shrapnel piece: straight on at a fixed speed, gone after a while.
class TTama final : public TImageSprite {
public:
    // Sized by the "50cal" picture, whatever picture its creator then gives it.
    explicit TTama(TWorldEngine& engine);

    void OnDraw() override;
    void OnMove(int moveCount) override;
    const char* ClassName() const override { return "TTama"; }
    void DescribeFields(FieldSink& sink) const override;

    // Age after which a round is gone (it still moves on the move that sees it).
    static constexpr std::int32_t MaxAge = 1000;

    std::int32_t Age = 0;
    std::int32_t OwnerId = 0;
    Trajectory Course{};
    std::uint8_t Kind = 0;
    bool Started = false;
    std::int32_t Damage = 0;
    float ShotSpeed = 0;
    std::int32_t ShotSpread = 0;
    std::int32_t ShotAngle = 0;

private:
    void StartCourse();
};

// A bomb: on along the dropping aircraft's heading at its speed, then a burst.
class TBomb : public TImageSprite {
public:
    explicit TBomb(TWorldEngine& engine);

    void OnDraw() override;
    void OnMove(int moveCount) override;
    const char* ClassName() const override { return "TBomb"; }
    void DescribeFields(FieldSink& sink) const override;

    static constexpr std::int32_t FuseAge = 1500;

    std::int32_t OwnerId = 0;
    std::int32_t Age = 0;
    std::int32_t FuseState = 0;  // 0 flying, -1 bursting on the next move
    Trajectory Course{};
};

// An aircraft's rocket (Kind 0, with a smoke trail) or a tank's shell (Kind 1). It
// bursts when its time is up or on the move after a unit touched it.
class THouRocket final : public TImageSprite {
public:
    explicit THouRocket(TWorldEngine& engine);

    void OnDraw() override;
    void OnMove(int moveCount) override;
    const char* ClassName() const override { return "THouRocket"; }
    void DescribeFields(FieldSink& sink) const override;

    static constexpr std::uint8_t RocketKind = 0;
    static constexpr std::uint8_t ShellKind = 1;
    static constexpr std::int32_t RocketFuseAge = 1700;
    static constexpr std::int32_t ShellFuseAge = 3000;

    std::int32_t OwnerId = 0;
    std::int32_t Age = 0;
    std::int32_t FuseState = 0;  // 0 flying, -1 bursting on the next move
    std::int32_t TrailTimer = 0;
    std::uint8_t Kind = RocketKind;
    Trajectory Course{};

private:
    void EmitTrailPuff();
    void Burst(std::uint8_t explosionKind);
};

}  // namespace kv
