/*
 * Moves the rounds, bombs, rockets and shells that units let loose, and turns all but the rounds
 * into bursts when their time is up. The firing unit creates each sprite and fills in owner,
 * position and either a finished course or, for a round, the speed and angle from which the first
 * move builds one. After that OnMove steps the sprite along its course and ages it. Rockets,
 * shells and bombs end through FuseState: one move sets it to -1, the next makes the burst and
 * kills the sprite. The owner is handed on to the burst, so that a kill is credited to whoever
 * fired.
 */
#include "world/projectiles.h"

#include <numbers>

#include "platform/image_list.h"
#include "world/effects.h"
#include "world/rounding.h"
#include "world/sprite_kit.h"
#include "world/world_context.h"

namespace kv {
namespace {

constexpr long double Pi = std::numbers::pi_v<long double>;
// Depth 9 fits between the 0 of ground units and the 10 of aircraft in flight.
constexpr int RoundDepth = 9;  // rounds fly under aircraft in flight, over the ground
constexpr int BombDepth = 9;
constexpr int RocketDepth = -1;  // rockets and shells under everything but the ground
constexpr int BombBurstDepth = 1;
constexpr int RocketBurstDepth = 11;
constexpr std::int32_t TrailEvery = 1;     // a trail puff when the timer has passed this
constexpr long double TrailSpeed = 0.05L;  // one pixel per tick
constexpr int TrailDepth = 8;

// A picture with frames but no animation, as bombs, rockets and shells show theirs.
void StillPicture(TImageSprite& sprite, const char* name) {
    UsePicture(sprite, name);
    sprite.AnimLoop = false;
    sprite.AnimFrame = 0;
    sprite.AnimRate = 0;
    sprite.AnimFirst = 0;
}

// A burst of the given kind on the centre of what burst.
void MakeBurst(TSprite& at, std::int32_t owner, std::uint8_t kind, int depth) {
    // Kind and owner must both be set: TMilunit::OnCollision picks the loss by Kind, and spares
    // the owner from rocket and shell bursts but not from bomb bursts.
    auto* burst = new TExplosion(static_cast<TWorldEngine&>(at.Engine()));
    burst->PosX = CentredX(at, burst->SpriteWidth);
    burst->PosY = CentredY(at, burst->SpriteHeight);
    burst->Kind = kind;
    burst->SetDrawZ(depth);
    burst->OwnerId = owner;
}

}  // namespace

// --- TTama ---------------------------------------------------------------------------

TTama::TTama(TWorldEngine& engine) : TImageSprite(engine) {
    // FireGuns centres the round on the muzzle with the width and height taken here, before it
    // puts on the caliber's own picture.
    Image = &engine.Context().Images().Find("50cal");
    SpriteWidth = Image->PatternWidth();
    SpriteHeight = Image->PatternHeight();
    Collides = true;
}

// Put off to the first move because the constructor runs before the firing unit has set position,
// picture, speed and angle. The depth set here replaces the one FireGuns gave.
void TTama::StartCourse() {
    AnimFrames = Image && Image->HasPatternSize() ? Image->PatternCount() : 0;
    AnimLoop = false;
    AnimRate = 0;
    AnimFrame = 0;
    SetDrawZ(RoundDepth);
    // ShotAngle is in whole degrees and the course wants radians: 90 becomes Pi / 2.
    Course = StraightCourse(PosX, PosY, ShotSpeed, ShotAngle / 180.0L * Pi, ShotSpread);
    Started = true;
}

void TTama::OnMove(int moveCount) {
    if (!Started) StartCourse();
    TImageSprite::OnMove(moveCount);
    StepAlong(*this, Course, moveCount);
    // Age is tested before this move is added, so a round at exactly MaxAge flies on. Members are
    // still written after Kill, so Kill must not free the sprite at once.
    if (Age > MaxAge) Kill();
    Age = WrappingAdd(Age, moveCount);
}

void TTama::OnDraw() {
    if (!ContextOf(*this).MapMode()) TImageSprite::OnDraw();
}

void TTama::DescribeFields(FieldSink& sink) const {
    TImageSprite::DescribeFields(sink);
    sink.Field("Age", Age);
    sink.Field("OwnerId", OwnerId);
    DescribeCourse(sink, Course);
    sink.Field("Kind", static_cast<int>(Kind));
    sink.Field("Started", Started);
    sink.Field("Damage", Damage);
    sink.Field("ShotSpeed", static_cast<double>(ShotSpeed));
    sink.Field("ShotSpread", ShotSpread);
    sink.Field("ShotAngle", ShotAngle);
}

// --- TBomb ---------------------------------------------------------------------------

TBomb::TBomb(TWorldEngine& engine) : TImageSprite(engine) {
    StillPicture(*this, "bomb");
    // The bomb itself touches nothing; only its burst does.
    Collides = false;
    SetDrawZ(BombDepth);
    IsVisible = true;
}

void TBomb::OnMove(int moveCount) {
    TImageSprite::OnMove(moveCount);
    if (FuseState == -1) {
        MakeBurst(*this, OwnerId, TExplosion::BombBurst, BombBurstDepth);
        Kill();
    } else if (FuseState == 0) {
        // The bomb still moves on the tick its fuse runs out, then bursts on the next one without
        // moving further.
        StepFromHere(*this, Course, moveCount);
        if (Age > FuseAge) FuseState = -1;
    }
    Age = WrappingAdd(Age, moveCount);
}

void TBomb::OnDraw() {
    if (!ContextOf(*this).MapMode()) TImageSprite::OnDraw();
}

void TBomb::DescribeFields(FieldSink& sink) const {
    TImageSprite::DescribeFields(sink);
    sink.Field("OwnerId", OwnerId);
    sink.Field("Age", Age);
    sink.Field("FuseState", FuseState);
    DescribeCourse(sink, Course);
}

// --- THouRocket ----------------------------------------------------------------------

THouRocket::THouRocket(TWorldEngine& engine) : TImageSprite(engine) {
    StillPicture(*this, "20mm");
    Collides = true;
    SetDrawZ(RocketDepth);
}

void THouRocket::OnMove(int moveCount) {
    TImageSprite::OnMove(moveCount);
    if (Kind == RocketKind) {
        // The trail comes first, so a rocket may leave a puff on the move it bursts.
        if (TrailTimer <= TrailEvery) {
            TrailTimer = WrappingAdd(TrailTimer, moveCount);
        } else {
            // With a moveCount of 20 the timer goes 0, 20, then back to 0 with a puff, so one
            // appears every second move.
            TrailTimer = 0;
            EmitTrailPuff();
        }
        // A unit that is struck sets FuseState to -1 itself, which skips the age test and brings
        // the burst on the next move.
        if (FuseState == -1)
            Burst(TExplosion::RocketBurst);
        else if (FuseState == 0 && Age > RocketFuseAge)
            FuseState = -1;
    } else if (Kind == ShellKind) {
        if (FuseState == -1)
            Burst(TExplosion::ShellBurst);
        else if (FuseState == 0 && Age > ShellFuseAge)
            FuseState = -1;
    }
    // Moved even on the move it burst: the burst already stands where it was.
    StepFromHere(*this, Course, moveCount);
    Age = WrappingAdd(Age, moveCount);
}

void THouRocket::Burst(std::uint8_t explosionKind) {
    MakeBurst(*this, OwnerId, explosionKind, RocketBurstDepth);
    Kill();
}

void THouRocket::EmitTrailPuff() {
    WorldContext& context = ContextOf(*this);
    auto* puff = new TSmoke(static_cast<TWorldEngine&>(Engine()));
    // The picture goes on first, since the random frame needs its frame count and the centring its
    // size.
    UsePicture(*puff, "rocket_smoke");
    puff->AnimLoop = true;
    puff->AnimRate = TSmoke::PuffAnimRate;
    puff->AnimFrame = RandomBelow(context.Random(), puff->AnimFrames);
    puff->SetDrawZ(TrailDepth);
    puff->PosX = CentredX(*this, puff->SpriteWidth);
    puff->PosY = CentredY(*this, puff->SpriteHeight);
    puff->DriftAngle = DriftBehind(context.Random(), Course.HeadingDeg);
    puff->Course = StraightCourse(puff->PosX, puff->PosY, TrailSpeed, puff->DriftAngle / 180.0L * Pi);
}

void THouRocket::OnDraw() {
    if (!ContextOf(*this).MapMode()) TImageSprite::OnDraw();
}

// The sink gets the fields in the order of these calls, the base class first and the course last.
void THouRocket::DescribeFields(FieldSink& sink) const {
    TImageSprite::DescribeFields(sink);
    sink.Field("OwnerId", OwnerId);
    sink.Field("Age", Age);
    sink.Field("FuseState", FuseState);
    sink.Field("TrailTimer", TrailTimer);
    sink.Field("Kind", static_cast<int>(Kind));
    DescribeCourse(sink, Course);
}

}  // namespace kv
