/*
 * Runs bursts, smoke puffs and wreckage tiles from creation to removal. Constructors set only the
 * defaults; whoever makes a sprite fills in its kind, owner, course or velocity before its first
 * move. Each OnMove runs the base class first, then the sprite's own behaviour, and adds moveCount
 * to Age last. Age ends bursts and puffs, while debris goes when it leaves the screen. Map mode
 * hides all three but does not stop them moving.
 */
#include "world/effects.h"

#include <cmath>

#include "platform/image_list.h"
#include "world/projectiles.h"
#include "world/rounding.h"
#include "world/sprite_kit.h"
#include "world/world_context.h"

namespace kv {
namespace {

constexpr double BurstAnimRate = 0.012;  // frames per move-count unit
constexpr int EffectDepth = 8;
constexpr int DebrisDepth = 1;
constexpr float ShrapnelSpeed = 0.5f;
constexpr std::int32_t ShrapnelDamage = 10;
constexpr float DebrisFall = 0.7f;

}  // namespace

// --- TExplosion ----------------------------------------------------------------------

TExplosion::TExplosion(TWorldEngine& engine) : TImageSprite(engine) {
    UsePicture(*this, "Explosion");
    AnimLoop = false;
    AnimRate = BurstAnimRate;
    AnimFrame = 0;
    Collides = true;
    SetDrawZ(EffectDepth);
}

void TExplosion::OnMove(int moveCount) {
    TImageSprite::OnMove(moveCount);
    // The one-time work waits for the first move because Kind, OwnerId and the position are not
    // known in the constructor. Triggered then becomes 1, so sound and shrapnel come once.
    if (Triggered == 0) {
        if (Kind == RocketBurst) ThrowShrapnel();
        WorldContext& context = ContextOf(*this);
        if (Kind == BombBurst)
            context.PlaySoundAt("baku", false, ViewX(), ViewY());
        else if (Kind == RocketBurst || Kind == ShellBurst)
            context.PlaySoundAt("explosion", false, ViewX(), ViewY());
        Triggered = 1;
    } else if (Triggered == 1 && Age > Lifetime) {
        // Age is tested before this tick is added to it. With Lifetime 400 and 100 per tick, the
        // sixth move sees 500 and removes the burst.
        Kill();
    }
    Age = WrappingAdd(Age, moveCount);
}

void TExplosion::ThrowShrapnel() {
    auto& engine = static_cast<TWorldEngine&>(Engine());
    std::mt19937& random = engine.Context().Random();
    for (int i = 0; i < ShrapnelCount; ++i) {
        auto* piece = new TTama(engine);
        // Centring uses the size the round was constructed with, so it does not depend on the
        // picture chosen below.
        piece->PosX = CentredX(*this, piece->SpriteWidth);
        piece->PosY = CentredY(*this, piece->SpriteHeight);
        // Shrapnel carries the owner of the burst, not the burst itself.
        piece->OwnerId = OwnerId;
        piece->Kind = 0;
        piece->ShotSpeed = ShrapnelSpeed;
        piece->ShotSpread = 0;
        piece->ShotAngle = RandomBelow(random, 360);
        // The picture changes, the size stays that of every round.
        piece->Image = &engine.Context().Images().Find("20mm");
        piece->Damage = ShrapnelDamage;
    }
}

void TExplosion::OnDraw() {
    if (!ContextOf(*this).MapMode()) TImageSprite::OnDraw();
}

void TExplosion::DescribeFields(FieldSink& sink) const {
    TImageSprite::DescribeFields(sink);
    sink.Field("OwnerId", OwnerId);
    sink.Field("Age", Age);
    sink.Field("Lifetime", Lifetime);
    sink.Field("Triggered", Triggered);
    sink.Field("Kind", static_cast<int>(Kind));
}

// --- TSmoke --------------------------------------------------------------------------

TSmoke::TSmoke(TWorldEngine& engine) : TImageSprite(engine) {
    UsePicture(*this, "Smoke");
    AnimLoop = true;
    AnimRate = PuffAnimRate;
    // Puffs start at different points of their loop, so a trail does not pulse.
    AnimFrame = RandomBelow(engine.Context().Random(), AnimFrames);
    SetDrawZ(EffectDepth);
}

void TSmoke::OnMove(int moveCount) {
    TImageSprite::OnMove(moveCount);
    StepAlong(*this, Course, moveCount);
    // The limit is strict and tested before the addition, so a puff whose Age is exactly 300 lasts
    // one more move.
    if (Age > MaxAge) Kill();
    Age = WrappingAdd(Age, moveCount);
}

void TSmoke::OnDraw() {
    if (!ContextOf(*this).MapMode()) TImageSprite::OnDraw();
}

void TSmoke::DescribeFields(FieldSink& sink) const {
    TImageSprite::DescribeFields(sink);
    sink.Field("DriftAngle", DriftAngle);
    sink.Field("Age", Age);
    DescribeCourse(sink, Course);
}

// --- TJIB ----------------------------------------------------------------------------

TJIB::TJIB(TWorldEngine& engine) : TImageSprite(engine) {
    AnimLoop = false;
    AnimFrame = 0;
    AnimRate = 0;
    Collides = false;
    SetDrawZ(DebrisDepth);
}

void TJIB::OnMove(int moveCount) {
    TImageSprite::OnMove(moveCount);
    const long double m = moveCount;
    // The old velocity moves the piece before acceleration changes it. Steps are rounded to whole
    // pixels: 16 units at 0.3 give 4.8, so 5 pixels, while a step below half a pixel moves
    // nothing.
    PosX += RoundHalfEven(m * VelX);
    PosY += RoundHalfEven(m * VelY);
    VelX = static_cast<float>(VelX + m * AccX / 1000);
    VelY = static_cast<float>(VelY + m * AccY / 1000);
    // Off the screen to the left, right or bottom; one thrown up falls back into view.
    const WorldContext& context = ContextOf(*this);
    if (ViewX() > context.DisplayWidth() || ViewY() > context.DisplayHeight() || ViewX() + SpriteWidth < 0) Kill();
    Age = WrappingAdd(Age, moveCount);
}

void TJIB::OnDraw() {
    if (!ContextOf(*this).MapMode()) TImageSprite::OnDraw();
}

void TJIB::DescribeFields(FieldSink& sink) const {
    TImageSprite::DescribeFields(sink);
    sink.Field("Age", Age);
    sink.Field("VelX", static_cast<double>(VelX));
    sink.Field("VelY", static_cast<double>(VelY));
    sink.Field("AccX", static_cast<double>(AccX));
    sink.Field("AccY", static_cast<double>(AccY));
}

void SpawnDebris(TWorldEngine& engine, std::string_view name, std::int32_t x, std::int32_t y) {
    const TPictureCollectionItem& image = engine.Context().Images().Find(name);
    std::mt19937& random = engine.Context().Random();
    const int tiles = image.PatternCount();
    for (int i = 0; i < tiles; ++i) {
        auto* piece = new TJIB(engine);
        UsePicture(*piece, name);
        // Set again after UsePicture, so that the piece stays on tile i instead of running through
        // the picture's frames.
        piece->AnimLoop = false;
        piece->AnimRate = 0;
        piece->AnimFrame = i;
        const Rect tile = image.PatternRect(i);
        // A tile whose Left is 32 starts at 532 when x is 500, so the pieces together first form
        // the whole picture.
        piece->PosX = static_cast<double>(x) + tile.Left;
        piece->PosY = static_cast<double>(y) + tile.Top;
        // AccX stays 0, so sideways speed is constant. A piece thrown up at 0.875 stops rising
        // after about 0.875 / 0.7 * 1000 = 1250 move-count units, then falls.
        piece->AccY = DebrisFall;
        // Half the tiles are thrown up the screen, the rest only sideways.
        if (RandomBelow(random, 2) == 0)
            piece->VelY = -(static_cast<float>(RandomBelow(random, 12)) / 8);
        else
            piece->VelY = 0;
        // Direction is drawn separately from the upward throw, and the sideways speed stays below
        // 0.9 either way.
        if (RandomBelow(random, 2) == 0)
            piece->VelX = static_cast<float>(RandomBelow(random, 9)) / 10;
        else
            piece->VelX = -(static_cast<float>(RandomBelow(random, 9)) / 10);
    }
}

}  // namespace kv
