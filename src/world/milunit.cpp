#include "world/milunit.h"

#include <numbers>
#include <vector>

#include "platform/image_list.h"
#include "world/rounding.h"

namespace kv {
namespace {

constexpr long double TurnPerMove = 0.1818L;  // degrees per move-count unit per unit of TurnFactor
constexpr float MinFlyingThrottle = 0.5f;     // also the least throttle that steers
constexpr long double AirThrottleStep = 0.1L;
constexpr long double TakeOffStep = 0.002L;
constexpr long double GroundThrottleStep = 0.01L;
constexpr std::int32_t AimStep = 7;
constexpr std::int32_t AimReach = 2000;
constexpr long double AimAhead = 80.0L;
constexpr long double CrossReach = 430.0L;  // for a unit as fast as 0.3 at full throttle
constexpr long double CrossSpeed = 0.3L;
constexpr long double EvadeStep = 0.02L;
constexpr float EvadeCeiling = 1.5f;
constexpr float EvadeFloor = 1.0f;
constexpr std::int32_t EvadeHold = 400;
constexpr std::int32_t EvadeFull = 5000;
constexpr std::int32_t AreaLow = -300;  // the permitted area, low edges inside
constexpr std::int32_t AreaHigh = 9300;  // high edges outside
constexpr std::int32_t SmokeHitPoints = 20;
constexpr std::int32_t SmokePeriod = 30;
constexpr int FlyingDepth = 10;

constexpr long double Pi = std::numbers::pi_v<long double>;

// The 32-bit fields take their sums worked out wide and then rounded to 32 bits, which
// is what decides the tick a take-off run or a manoeuvre ends on.
float Stepped(float value, long double step) { return static_cast<float>(value + step); }

float Clamped(float value, float low, float high) { return value < low ? low : value > high ? high : value; }

bool Has(std::uint16_t flags, std::uint16_t bit) { return (flags & bit) != 0; }

// Angles, offsets and counters arrive from other machines as any int32 at all; sums
// with them wrap as the processor's do, rather than being undefined.
std::int32_t Wrapped(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

TMilunit::TMilunit(TWorldEngine& engine) : TImageSprite(engine) {
    SetImage("hayabusa");
    AnimLoop = false;
    AnimFrame = 0;
    AnimRate = 0;
    Collides = true;
    SetDrawZ(0);
    EvadeCharge = EvadeFull;  // a new unit may evade at once
    EvadeScale = 1.0f;
}

TMilunit::~TMilunit() = default;

void TMilunit::SetImage(const char* name) {
    const TPictureCollectionItem& image = ContextOf(*this).Images().Find(name);
    Image = &image;
    SpriteWidth = image.PatternWidth();
    SpriteHeight = image.PatternHeight();
    AnimFrames = image.HasPatternSize() ? image.PatternCount() : 0;
}

void TMilunit::SetUpType() {
    WorldContext& context = ContextOf(*this);
    // A type no row describes keeps what its message gave it and has no guns.
    if (const UnitTypeRow* row = FindUnitType(TypeId)) {
        SetImage(row->Image);
        if (const TurretRow* turret = FindTurret(TypeId)) {
            const TPictureCollectionItem& image = context.Images().Find(turret->Image);
            TurretImage = turret->Image;
            TurretFrames = image.HasPatternSize() ? image.PatternCount() : 0;
            TurretOffsetX = turret->OffsetX;
            TurretOffsetY = turret->OffsetY;
        }
        HitPoints = row->HitPoints;
        TopSpeed = row->TopSpeed;
        TurnFactor = row->TurnFactor;
        Shells = row->Shells;
        Bombs = row->Bombs;
        auto muzzles = row->Muzzles;
        if (row->GunAtCentre) muzzles[0] = {SpriteWidth / 2, SpriteHeight / 2};
        GunPos = std::make_unique<TFrontGunPosClass>(row->Caliber, row->FirePeriod, SpriteWidth, row->GunCount,
                                                     row->RoundsPerGun, muzzles, context.Random());
    }
    IsAircraft = TypeId < FirstGroundType;
    AnimFrame = 0;
    RestartCourse();
}

void TMilunit::RestartCourse() {
    const std::int32_t x = RoundHalfEven(PosX);
    const std::int32_t y = RoundHalfEven(PosY);
    Course.Speed = static_cast<long double>(TopSpeed) * Throttle;
    Course.Travelled = TravelIdle;
    Course.CurX = x;
    Course.CurY = y;
    Course.Direction = Angle * Pi / 180.0L;
    Course.Mode = tmAngle;
    Course.Spread = 0;
    Course.TurnRate = TurnFactor * Pi / 180.0L;
    Course = InitTrajectory(Course, x, y, 0, 0);
}

void TMilunit::OnMove(int moveCount) {
    if (!SetUpDone) {
        SetUpType();
        SetUpDone = true;
    }
    if (!IsVisible) {
        RemovalCountdown();
        return;
    }
    TImageSprite::OnMove(moveCount);
    EmitDamageSmoke(moveCount);
    if (EvadeState == 0 && GunFiring) FireGuns(moveCount);
    DriveUnit(moveCount);
    if (LifeState == -1) BreakUp();
    // Marked here, broken up next move: hits below are only seen a move later.
    if (HitPoints <= 0) LifeState = -1;
    // An evading unit cannot be hit.
    if (EvadeState == 0) CheckCollisions();
    StepEvasion();
    EvadeCharge = Wrapped(EvadeCharge, moveCount);
    if (EvadeCharge >= EvadeFull) EvadeCharge = EvadeFull;
    MoveTicks = Wrapped(MoveTicks, 1);
    PhaseTimer = Wrapped(PhaseTimer, moveCount);
}

void TMilunit::EmitDamageSmoke(std::int32_t moveCount) {
    if (LifeState >= 0 && HitPoints <= SmokeHitPoints && SmokeTimer > SmokePeriod) {
        SmokeTimer = 0;
        MakeSmokePuff();
    } else {
        SmokeTimer = Wrapped(SmokeTimer, moveCount);
    }
}

void TMilunit::StepEvasion() {
    switch (EvadeState) {
        case 1:
            EvadeScale = Stepped(EvadeScale, EvadeStep);
            if (EvadeScale >= EvadeCeiling) {
                EvadeState = 2;
                PhaseTimer = 0;
            }
            break;
        case 2:
            if (PhaseTimer > EvadeHold) EvadeState = 3;
            break;
        case 3:
            EvadeScale = Stepped(EvadeScale, -EvadeStep);
            if (EvadeScale <= EvadeFloor) EvadeState = 0;
            break;
        default:
            break;
    }
}

void TMilunit::DriveUnit(std::int32_t moveCount) {
    if (Has(ControlFlags, ctlAim)) {
        SteerAim();
    } else {
        AimOffsetX = 0;
        AimOffsetY = 0;
        Turn(moveCount);
        if (IsAircraft)
            AircraftThrottle();
        else
            GroundThrottle();
    }
    FollowCourse(moveCount);

    CentreX = Wrapped(RoundHalfEven(PosX), SpriteWidth / 2);
    CentreY = Wrapped(RoundHalfEven(PosY), SpriteHeight / 2);
    const long double k = TopSpeed / CrossSpeed * CrossReach * Throttle;
    CrossY = RoundHalfEven(ViewY() + SpriteHeight / 2 + k * Course.DirSin);
    CrossX = RoundHalfEven(ViewX() + SpriteWidth / 2 + k * Course.DirCos);
    AimPointY = Wrapped(RoundHalfEven(SpriteHeight / 2 + PosY + Course.DirSin * AimAhead), AimOffsetY);
    AimPointX = Wrapped(RoundHalfEven(SpriteWidth / 2 + PosX + Course.DirCos * AimAhead), AimOffsetX);
    AimBearing = PointBearing(CentreX, CentreY, AimPointX, AimPointY);
    GunFiring = Has(ControlFlags, ctlGun);
    FireHeavyWeapons();
    if (Has(ControlFlags, ctlEvade) && EvadeCharge >= EvadeFull) {
        EvadeState = 1;
        EvadeCharge = 0;
    }
    const bool inside = CentreX >= AreaLow && CentreX < AreaHigh && CentreY >= AreaLow && CentreY < AreaHigh;
    // Only the host arrests; elsewhere the unit flies on until the host's verdict arrives.
    if (!inside && ContextOf(*this).IsHost() && HitPoints > 0) ArrestForDesertion();
}

void TMilunit::SteerAim() {
    const std::int32_t oldX = AimOffsetX;
    const std::int32_t oldY = AimOffsetY;
    if (Has(ControlFlags, ctlLeft)) AimOffsetX = Wrapped(AimOffsetX, -AimStep);
    if (Has(ControlFlags, ctlRight)) AimOffsetX = Wrapped(AimOffsetX, AimStep);
    if (Has(ControlFlags, ctlUp)) AimOffsetY = Wrapped(AimOffsetY, -AimStep);
    if (Has(ControlFlags, ctlDown)) AimOffsetY = Wrapped(AimOffsetY, AimStep);
    const std::int32_t d = PointDistance(0, 0, AimOffsetX, AimOffsetY);
    if (d > AimReach) {
        AimOffsetX = oldX;
        AimOffsetY = oldY;
    }
    // The display shows the refused distance too: the player sees why the aim stopped.
    WorldContext& context = ContextOf(*this);
    if (context.IsPlayerUnit(*this)) context.SetTargetDistance(d);
}

void TMilunit::Turn(std::int32_t moveCount) {
    if (Throttle < MinFlyingThrottle) return;
    Turning = false;
    const std::int32_t s = RoundHalfEven(TurnPerMove * TurnFactor * moveCount);
    // The wrap lands on 359 or 0 whatever the step: a turn across north loses the rest.
    if (Has(ControlFlags, ctlLeft)) {
        Angle = Wrapped(Angle, -s);
        if (Angle < 0) Angle = 359;
        Turning = true;
    }
    if (Has(ControlFlags, ctlRight)) {
        Angle = Wrapped(Angle, s);
        if (Angle >= 360) Angle = 0;
        Turning = true;
    }
}

void TMilunit::AircraftThrottle() {
    if (Throttle == 0.0f || Throttle >= MinFlyingThrottle) {
        if (Has(ControlFlags, ctlUp))
            Throttle = Clamped(Stepped(Throttle, AirThrottleStep), MinFlyingThrottle, 1.0f);
        if (Has(ControlFlags, ctlDown))
            Throttle = Clamped(Stepped(Throttle, -AirThrottleStep), MinFlyingThrottle, 1.0f);
        SetDrawZ(Throttle != 0.0f ? FlyingDepth : 0);
    } else {
        // The take-off run: the keys do nothing until the aircraft is airborne.
        Throttle = Stepped(Throttle, TakeOffStep);
        SetDrawZ(0);
    }
}

void TMilunit::GroundThrottle() {
    if (Has(ControlFlags, ctlUp)) Throttle = Clamped(Stepped(Throttle, GroundThrottleStep), 0.0f, 1.0f);
    if (Has(ControlFlags, ctlDown)) Throttle = Clamped(Stepped(Throttle, -GroundThrottleStep), 0.0f, 1.0f);
    SetDrawZ(0);
}

void TMilunit::FollowCourse(std::int32_t moveCount) {
    Course.Speed = static_cast<long double>(TopSpeed) * Throttle;
    Course.Direction = Angle / 180.0L * Pi;
    AnimFrame = AngleToFrame(AnimFrames, Angle);
    // Restarted from the whole-pixel position every tick, so the unit moves whole pixels.
    Course = InitTrajectory(Course, RoundHalfEven(PosX), RoundHalfEven(PosY), 0, 0);
    Course = StepTrajectory(Course, moveCount);
    PosX = Course.CurX;
    PosY = Course.CurY;
}

void TMilunit::ArrestForDesertion() {
    HitPoints = 0;
    // The score change, the notice and the hit-point message come with the damage rules.
}

void TMilunit::OnDraw() {
    if (ContextOf(*this).MapMode()) return;
    DrawHull();
    if (LifeState < 0) return;
    DrawTurret();
}

void TMilunit::DrawHull() {
    if (EvadeState == 0) {
        TImageSprite::OnDraw();
        return;
    }
    TDirectDrawSurface* surface = Engine().Surface();
    if (!Image || !surface) return;
    const long double s = EvadeScale;
    const long double w = SpriteWidth;
    const long double h = SpriteHeight;
    const long double marginX = (w - w * s) / 2;
    const long double marginY = (h - h * s) / 2;
    const Rect rect{RoundHalfEven(ViewX() + marginX), RoundHalfEven(ViewY() + marginY),
                    RoundHalfEven(ViewX() + w - marginX), RoundHalfEven(ViewY() + h - marginY)};
    Image->StretchDraw(*surface, rect, RoundHalfEven(AnimFrame));
}

void TMilunit::DrawTurret() {
    if (TypeId != 24 && TypeId != 25) return;
    TDirectDrawSurface* surface = Engine().Surface();
    if (!surface) return;
    // The turret follows the aim while the hull follows the heading.
    const TPictureCollectionItem& turret = ContextOf(*this).Images().Find(TurretImage);
    turret.Draw(*surface, RoundHalfEven(ViewX()) + TurretOffsetX, RoundHalfEven(ViewY()) + TurretOffsetY,
                AngleToFrame(TurretFrames, AimBearing));
}

void TMilunit::DescribeFields(FieldSink& sink) const {
    TImageSprite::DescribeFields(sink);
    sink.Field("OwnerId", OwnerId);
    sink.Field("TypeId", static_cast<int>(TypeId));
    sink.Field("Side", static_cast<int>(Side));
    sink.Field("Angle", Angle);
    sink.Field("Throttle", static_cast<double>(Throttle));
    sink.Field("HitPoints", HitPoints);
    sink.Field("LifeState", LifeState);
    sink.Field("MoveTicks", MoveTicks);
    sink.Field("ControlFlags", static_cast<int>(ControlFlags));
    sink.Field("OwnerScore", OwnerScore);
    sink.Field("CentreX", CentreX);
    sink.Field("CentreY", CentreY);
    sink.Field("EvadeCharge", EvadeCharge);
    sink.Field("EvadeState", EvadeState);
    sink.Field("AimBearing", AimBearing);
    sink.Field("EvadeScale", static_cast<double>(EvadeScale));
}

}  // namespace kv
