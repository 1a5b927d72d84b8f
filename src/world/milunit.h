// A combat unit, aircraft or tank: one sprite class whose kind comes from its type
// number. Every machine runs every unit by the same step, fed by the control bits its
// owner broadcasts, so the step must land on the same pixels everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sprite_engine.h"
#include "world/geometry.h"
#include "world/gun_table.h"
#include "world/unit_types.h"
#include "world/world_context.h"

namespace kv {

// The permitted area of the battlefield, on both axes: a unit whose centre leaves it is
// arrested for desertion. The low edges are inside, the high edges outside.
inline constexpr std::int32_t PermittedAreaLow = -300;
inline constexpr std::int32_t PermittedAreaHigh = 9300;

class TTama;

class TMilunit final : public TImageSprite {
public:
    explicit TMilunit(TWorldEngine& engine);
    ~TMilunit() override;

    // A touching sprite: bullets, rockets, shells and bursts strike the unit; the rest
    // pass. Everybody sees the same sparks and bursts; only the host takes hit points.
    void OnCollision(TSprite& other, bool& done) override;
    void OnDraw() override;
    void OnMove(int moveCount) override;

    // Applies the row of TypeId; runs once, on the first move.
    void SetUpType();
    // The control and motion step of one tick. A remote unit's copy repeats it alone to
    // catch up with ticks its owner's message did not yet count.
    void DriveUnit(std::int32_t moveCount);

    const char* ClassName() const override { return "TMilunit"; }
    void DescribeFields(FieldSink& sink) const override;

    bool SetUpDone = false;
    std::int32_t AimPointX = 0;
    std::int32_t AimPointY = 0;
    std::int32_t AimOffsetX = 0;
    std::int32_t AimOffsetY = 0;
    std::int32_t AimBearing = 0;
    bool IsAircraft = false;
    std::int32_t MoveTicks = 0;
    std::uint16_t ControlFlags = 0;
    std::int32_t OwnerScore = 0;
    std::string DeathText;
    std::int32_t PhaseTimer = 0;
    std::int32_t HitPoints = 0;
    std::int32_t HiddenTicks = 0;
    float TopSpeed = 0;
    float Throttle = 0;
    float TurnFactor = 0;
    bool GunFiring = false;
    std::unique_ptr<TFrontGunPosClass> GunPos;
    std::int32_t Shells = 0;
    std::int32_t Bombs = 0;
    std::int32_t CrossX = 0;
    std::int32_t CrossY = 0;
    std::int32_t LifeState = 0;
    Trajectory Course;
    UnitType TypeId = 0;
    std::int32_t SmokeTimer = 0;
    std::int32_t CentreX = 0;
    std::int32_t CentreY = 0;
    ArmySide Side = asAllied;
    float EvadeScale = 1.0f;
    std::int32_t OwnerId = 0;
    bool Turning = false;
    std::int32_t EvadeCharge = 0;
    std::int32_t Angle = 0;
    std::int32_t EvadeState = 0;
    std::string TurretImage;
    std::int32_t TurretFrames = 0;
    std::int32_t TurretOffsetX = 0;
    std::int32_t TurretOffsetY = 0;

private:
    void SetImage(const char* name);
    void RestartCourse();
    void SteerAim();
    void Turn(std::int32_t moveCount);
    void AircraftThrottle();
    void GroundThrottle();
    void FollowCourse(std::int32_t moveCount);
    void StepEvasion();
    void DrawHull();
    void DrawTurret();

    // Weapons.
    void FireGuns(std::int32_t moveCount);
    void FireHeavyWeapons();
    void DropBomb();
    void FireRocketOrShell();
    // Damage and the unit's end.
    void StruckByBullet(TTama& bullet);
    void TakeHit(std::int32_t loss, std::int32_t killer, const char* suffix);
    void ReportKill(std::int32_t killer, const char* suffix);
    void EmitDamageSmoke(std::int32_t moveCount);
    void MakeSmokePuff();
    void BreakUp();
    void RemovalCountdown();
    void ArrestForDesertion();
};

}  // namespace kv
