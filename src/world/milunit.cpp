#include "world/milunit.h"

#include <numbers>
#include <vector>

#include "platform/image_list.h"
#include "world/effects.h"
#include "world/projectiles.h"
#include "world/rounding.h"
#include "world/sprite_kit.h"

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
constexpr std::int32_t AreaLow = PermittedAreaLow;
constexpr std::int32_t AreaHigh = PermittedAreaHigh;
constexpr std::int32_t SmokeHitPoints = 20;
constexpr std::int32_t SmokePeriod = 30;
constexpr int FlyingDepth = 10;
constexpr long double SmokeDrift = 0.1L;  // two pixels per tick
constexpr int SmokeDepth = 8;
constexpr int HiddenMoves = 5;  // moves made invisible after the break-up: this many and one
constexpr std::int32_t RespawnTicks = 400;
constexpr float BulletSpeed = 2.0f;
constexpr int GroundFireDepth = 10;  // a tank's rounds start above the ground units
constexpr long double RocketSpeed = 0.7L;
constexpr long double ShellSpeed = 2.0L;
constexpr std::int32_t DirectHitLoss = 10;  // a rocket or shell striking the unit itself
constexpr std::int32_t BlastLoss = 170;     // inside a rocket or shell burst
constexpr std::int32_t BombLoss = 500;      // inside a bomb burst, on the ground

// The ends of the notices that report a unit's end, by what ended it.
constexpr const char* ShotDownBy = "に撃破されました。";
constexpr const char* DirectHitBy = "の砲弾かロケットの直撃を受けてばらばらになりました。";
constexpr const char* BlownApartBy = "の攻撃でばらばらになりました。";
constexpr const char* BombedBy = "に爆撃されて消滅しました。";
constexpr const char* Arrested = "は逃亡したため憲兵に逮捕されました。";

// A gun's round by caliber: picture and sound share the name.
struct RoundRow {
    const char* Name;
    std::int32_t Damage;
};

RoundRow RoundOf(GunCaliber caliber) {
    switch (caliber) {
    case gc50cal: return {"50cal", 5};
    case gc20mm: return {"20mm", 10};
    default: return {"30cal", 2};
    }
}

// A whole-degree angle as an index of the muzzle table. The heading may come off the
// wire as anything; it is taken round the circle rather than read outside the table.
std::int32_t TableAngle(std::int32_t a) {
    const std::int32_t r = a % TFrontGunPosClass::Degrees;
    return r < 0 ? r + TFrontGunPosClass::Degrees : r;
}

constexpr long double Pi = std::numbers::pi_v<long double>;

// The 32-bit fields take their sums worked out wide and then rounded to 32 bits, which
// is what decides the tick a take-off run or a manoeuvre ends on.
float Stepped(float value, long double step) { return static_cast<float>(value + step); }

float Clamped(float value, float low, float high) { return value < low ? low : value > high ? high : value; }

bool Has(std::uint16_t flags, std::uint16_t bit) { return (flags & bit) != 0; }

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
    EvadeCharge = WrappingAdd(EvadeCharge, moveCount);
    if (EvadeCharge >= EvadeFull) EvadeCharge = EvadeFull;
    MoveTicks = WrappingAdd(MoveTicks, 1);
    PhaseTimer = WrappingAdd(PhaseTimer, moveCount);
}

void TMilunit::EmitDamageSmoke(std::int32_t moveCount) {
    if (LifeState >= 0 && HitPoints <= SmokeHitPoints && SmokeTimer > SmokePeriod) {
        SmokeTimer = 0;
        MakeSmokePuff();
    } else {
        SmokeTimer = WrappingAdd(SmokeTimer, moveCount);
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
    default: break;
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

    CentreX = WrappingAdd(RoundHalfEven(PosX), SpriteWidth / 2);
    CentreY = WrappingAdd(RoundHalfEven(PosY), SpriteHeight / 2);
    const long double k = TopSpeed / CrossSpeed * CrossReach * Throttle;
    CrossY = RoundHalfEven(ViewY() + SpriteHeight / 2 + k * Course.DirSin);
    CrossX = RoundHalfEven(ViewX() + SpriteWidth / 2 + k * Course.DirCos);
    AimPointY = WrappingAdd(RoundHalfEven(SpriteHeight / 2 + PosY + Course.DirSin * AimAhead), AimOffsetY);
    AimPointX = WrappingAdd(RoundHalfEven(SpriteWidth / 2 + PosX + Course.DirCos * AimAhead), AimOffsetX);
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
    if (Has(ControlFlags, ctlLeft)) AimOffsetX = WrappingAdd(AimOffsetX, -AimStep);
    if (Has(ControlFlags, ctlRight)) AimOffsetX = WrappingAdd(AimOffsetX, AimStep);
    if (Has(ControlFlags, ctlUp)) AimOffsetY = WrappingAdd(AimOffsetY, -AimStep);
    if (Has(ControlFlags, ctlDown)) AimOffsetY = WrappingAdd(AimOffsetY, AimStep);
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
        Angle = WrappingAdd(Angle, -s);
        if (Angle < 0) Angle = 359;
        Turning = true;
    }
    if (Has(ControlFlags, ctlRight)) {
        Angle = WrappingAdd(Angle, s);
        if (Angle >= 360) Angle = 0;
        Turning = true;
    }
}

void TMilunit::AircraftThrottle() {
    if (Throttle == 0.0f || Throttle >= MinFlyingThrottle) {
        if (Has(ControlFlags, ctlUp)) Throttle = Clamped(Stepped(Throttle, AirThrottleStep), MinFlyingThrottle, 1.0f);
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
    StepFromHere(*this, Course, moveCount);
}

// --- weapons ---------------------------------------------------------------------------

void TMilunit::FireGuns(std::int32_t moveCount) {
    if (!GunPos) return;
    WorldContext& context = ContextOf(*this);
    auto& engine = static_cast<TWorldEngine&>(Engine());
    const RoundRow round = RoundOf(GunPos->Caliber);
    const std::int32_t a = RoundHalfEven(Course.HeadingDeg);
    for (std::int32_t g = 0; g < GunPos->GunCount && g < MaxGuns; ++g) {
        if (!GunPos->GunReady(g, moveCount)) continue;
        auto* bullet = new TTama(engine);
        bullet->OwnerId = OwnerId;
        // The muzzle turns with the hull, also on a tank whose turret looks elsewhere.
        const GunPoint p = GunPos->MuzzlePoint(g, TableAngle(a));
        bullet->PosX = p.X + PosX - bullet->SpriteWidth / 2;
        bullet->PosY = p.Y + PosY - bullet->SpriteHeight / 2;
        bullet->Kind = 0;
        bullet->ShotSpeed = BulletSpeed;
        bullet->ShotSpread = 0;
        if (IsAircraft) {
            bullet->SetDrawZ(0);
            bullet->ShotAngle = a;
        } else {
            bullet->SetDrawZ(GroundFireDepth);
            bullet->ShotAngle = AimBearing;
        }
        context.PlaySoundAt(round.Name, false, bullet->ViewX(), bullet->ViewY());
        bullet->Image = &context.Images().Find(round.Name);
        bullet->Damage = round.Damage;
    }
}

void TMilunit::FireHeavyWeapons() {
    // Nothing leaves a unit in the middle of a manoeuvre.
    if (EvadeState != 0) return;
    if (Has(ControlFlags, ctlBomb) && Bombs > 0) DropBomb();
    if (Has(ControlFlags, ctlShell) && Shells > 0) FireRocketOrShell();
}

void TMilunit::DropBomb() {
    // One bomb per press: the key handler sets the bit again on the next one.
    ControlFlags &= static_cast<std::uint16_t>(~ctlBomb);
    auto* bomb = new TBomb(static_cast<TWorldEngine&>(Engine()));
    bomb->OwnerId = OwnerId;
    bomb->PosX = CentredX(*this, bomb->SpriteWidth);
    bomb->PosY = CentredY(*this, bomb->SpriteHeight);
    bomb->Course = StraightCourse(bomb->PosX, bomb->PosY, static_cast<long double>(TopSpeed) * Throttle,
                                  Course.Heading);
    ContextOf(*this).PlaySoundAt("bomb_drop", false, bomb->ViewX(), bomb->ViewY());
    Bombs -= 1;
}

void TMilunit::FireRocketOrShell() {
    ControlFlags &= static_cast<std::uint16_t>(~ctlShell);
    auto* round = new THouRocket(static_cast<TWorldEngine&>(Engine()));
    round->OwnerId = OwnerId;
    round->PosX = CentredX(*this, round->SpriteWidth);
    round->PosY = CentredY(*this, round->SpriteHeight);
    long double speed = RocketSpeed;
    if (IsAircraft) {
        round->Kind = THouRocket::RocketKind;
        ContextOf(*this).PlaySoundAt("bazooka", false, round->ViewX(), round->ViewY());
    } else {
        round->Kind = THouRocket::ShellKind;
        speed = ShellSpeed;
        ContextOf(*this).PlaySoundAt("tank_hou", false, round->ViewX(), round->ViewY());
    }
    // Both fly where the unit aims, not where it points.
    round->Course = StraightCourse(round->PosX, round->PosY, speed, AimBearing * Pi / 180.0L);
    Shells -= 1;
}

// --- damage ----------------------------------------------------------------------------

void TMilunit::OnCollision(TSprite& other, bool& done) {
    // A wreck waiting to break up takes nothing more, and makes no sound either.
    if (HitPoints <= 0) return;
    done = true;
    // A sprite is of one class only, and a handler changes no sprite's class: once one
    // class has answered, the others cannot.
    if (auto* bullet = AsExactly<TTama>(other)) {
        if (bullet->OwnerId != OwnerId) StruckByBullet(*bullet);
    } else if (auto* round = AsExactly<THouRocket>(other)) {
        if (round->OwnerId != OwnerId) {
            TakeHit(DirectHitLoss, round->OwnerId, DirectHitBy);
            // It bursts on its own next move, where it was struck.
            round->FuseState = -1;
            round->Collides = false;
        }
    } else if (auto* burst = AsExactly<TExplosion>(other)) {
        const bool blast = burst->Kind == TExplosion::RocketBurst || burst->Kind == TExplosion::ShellBurst;
        if (blast && burst->OwnerId != OwnerId) {
            TakeHit(BlastLoss, burst->OwnerId, BlownApartBy);
            burst->Collides = false;  // one victim per burst
        }
        // Bombs hurt whatever is on the ground, their own aircraft's tank included.
        if (DrawZ() == 0 && burst->Kind == TExplosion::BombBurst) {
            TakeHit(BombLoss, burst->OwnerId, BombedBy);
            burst->Collides = false;
        }
    }
}

void TMilunit::StruckByBullet(TTama& bullet) {
    WorldContext& context = ContextOf(*this);
    context.PlaySoundAt("kan", false, ViewX(), ViewY());
    TakeHit(bullet.Damage, bullet.OwnerId, ShotDownBy);
    // The spark where the round struck, a little above the unit.
    auto* flash = new TExplosion(static_cast<TWorldEngine&>(Engine()));
    const TPictureCollectionItem& image = context.Images().Find("explosion_s");
    flash->Image = &image;
    flash->SpriteWidth = image.PatternWidth();
    flash->SpriteHeight = image.PatternHeight();
    flash->PosX = CentredX(bullet, flash->SpriteWidth);
    flash->PosY = CentredY(bullet, flash->SpriteHeight);
    flash->Kind = TExplosion::HitFlash;
    flash->SetDrawZ(DrawZ() + 1);
    bullet.Collides = false;
    bullet.Kill();
}

void TMilunit::TakeHit(std::int32_t loss, std::int32_t killer, const char* suffix) {
    WorldContext& context = ContextOf(*this);
    // Only the host takes hit points; the others hear the result from it.
    if (!context.IsHost()) return;
    HitPoints = WrappingAdd(HitPoints, -loss);
    if (HitPoints <= 0) ReportKill(killer, suffix);
    context.SendHitPoints(HitPoints, OwnerId, false);
}

void TMilunit::ReportKill(std::int32_t killer, const char* suffix) {
    WorldContext& context = ContextOf(*this);
    // A unit that bombs itself gets both changes.
    context.SendScoreChange(-1, OwnerId);
    DeathText = context.LookupPlayerName(OwnerId) + "が" + context.LookupPlayerName(killer) + suffix;
    context.SendScoreChange(1, killer);
}

void TMilunit::MakeSmokePuff() {
    auto* puff = new TSmoke(static_cast<TWorldEngine&>(Engine()));
    puff->PosX = CentredX(*this, puff->SpriteWidth);
    puff->PosY = CentredY(*this, puff->SpriteHeight);
    puff->SetDrawZ(SmokeDepth);
    puff->DriftAngle = DriftBehind(ContextOf(*this).Random(), Course.HeadingDeg);
    puff->Course = StraightCourse(puff->PosX, puff->PosY, SmokeDrift, puff->DriftAngle / 180.0L * Pi);
}

void TMilunit::BreakUp() {
    ContextOf(*this).PlaySoundAt("Explosion", false, ViewX(), ViewY());
    // Every unit picture has a "_JIB" companion cut into the tiles it flies apart into.
    const std::string wreckage = (Image ? Image->Name() : std::string()) + "_JIB";
    SpawnDebris(static_cast<TWorldEngine&>(Engine()), wreckage, RoundHalfEven(PosX), RoundHalfEven(PosY));
    IsVisible = false;
}

void TMilunit::RemovalCountdown() {
    if (HiddenTicks <= HiddenMoves) {
        HiddenTicks += 1;
        return;
    }
    WorldContext& context = ContextOf(*this);
    // Empty when this machine never saw the unit's end reported.
    if (context.IsHost()) context.SendNotice(DeathText);
    if (context.IsPlayerUnit(*this)) {
        context.ReleasePlayerUnit();
        context.StartRespawnCountdown(RespawnTicks);
    }
    GunPos.reset();
    Kill();
}

void TMilunit::ArrestForDesertion() {
    WorldContext& context = ContextOf(*this);
    HitPoints = 0;
    context.SendScoreChange(-1, OwnerId);
    DeathText = context.LookupPlayerName(OwnerId) + Arrested;
    context.SendHitPoints(0, OwnerId, false);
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
    sink.Field("Collides", Collides);
    sink.Field("SetUpDone", SetUpDone);
    sink.Field("IsAircraft", IsAircraft);
    sink.Field("AimPointX", AimPointX);
    sink.Field("AimPointY", AimPointY);
    sink.Field("AimOffsetX", AimOffsetX);
    sink.Field("AimOffsetY", AimOffsetY);
    sink.Field("PhaseTimer", PhaseTimer);
    sink.Field("HiddenTicks", HiddenTicks);
    sink.Field("SmokeTimer", SmokeTimer);
    sink.Field("DeathText", std::string_view(DeathText));
    sink.Field("TopSpeed", static_cast<double>(TopSpeed));
    sink.Field("TurnFactor", static_cast<double>(TurnFactor));
    sink.Field("GunFiring", GunFiring);
    sink.Field("Shells", Shells);
    sink.Field("Bombs", Bombs);
    sink.Field("Rounds0", GunPos ? GunPos->Rounds[0] : 0);
    sink.Field("CrossX", CrossX);
    sink.Field("CrossY", CrossY);
    sink.Field("Turning", Turning);
    DescribeCourse(sink, Course);
}

}  // namespace kv
