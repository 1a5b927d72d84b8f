#include "world/item.h"

#include <algorithm>

#include "platform/image_list.h"
#include "world/milunit.h"
#include "world/rounding.h"
#include "world/sprite_kit.h"
#include "world/world_context.h"

namespace kv {
namespace {

// value + gain, at most cap; worked out wide, as a value off the wire may be anything.
std::int32_t Raised(std::int32_t value, std::int32_t gain, std::int32_t cap) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{value} + gain, cap));
}

}  // namespace

TItem::TItem(TWorldEngine& engine) : TImageSprite(engine) {
    Image = &engine.Context().Images().Find("item_hp");
    SpriteWidth = Image->PatternWidth();
    SpriteHeight = Image->PatternHeight();
    Collides = true;
    SetDrawZ(0);
}

void TItem::ChooseImage() {
    Image = &ContextOf(*this).Images().Find(Kind == 0 ? "item_hp" : "item_pow");
    SpriteWidth = Image->PatternWidth();
    SpriteHeight = Image->PatternHeight();
}

void TItem::OnMove(int moveCount) {
    if (!ImageChosen) {
        ChooseImage();
        ImageChosen = true;
    }
    TImageSprite::OnMove(moveCount);
    CentreX = RoundHalfEven(PosX) + SpriteWidth / 2;
    CentreY = RoundHalfEven(PosY) + SpriteHeight / 2;
    // Only the host decides who picks an item up.
    if (ContextOf(*this).IsHost()) CheckCollisions();
}

void TItem::OnCollision(TSprite& other, bool& done) {
    done = false;
    // Rounds, smoke, bursts and other items pass over an item.
    auto* unit = AsExactly<TMilunit>(other);
    if (!unit) return;
    WorldContext& context = ContextOf(*this);
    // Whatever state the unit is in, it takes the supply; the caps apply after adding.
    switch (Kind) {
    case HealthKind:
        unit->HitPoints = Raised(unit->HitPoints, 30, MaxHitPoints);
        context.SendHitPoints(unit->HitPoints, unit->OwnerId, true);
        break;
    case RoundsKind:
        // A unit not yet set up has no guns to fill.
        if (unit->GunPos)
            for (auto& rounds : unit->GunPos->Rounds) rounds = Raised(rounds, 100, MaxRounds);
        SendStores(context, *unit);
        break;
    case ShellsKind:
        unit->Shells = Raised(unit->Shells, 1, MaxStore);
        SendStores(context, *unit);
        break;
    case BombsKind:
        unit->Bombs = Raised(unit->Bombs, 1, MaxStore);
        SendStores(context, *unit);
        break;
    default: break;  // a kind nobody announces gives nothing, but is used up all the same
    }
    context.SendItem(Kind, RoundHalfEven(PosX), RoundHalfEven(PosY), ItemNo, false);
    Kill();
    // The walk goes on regardless: a second unit on the item is served as well.
    done = true;
}

void TItem::SendStores(WorldContext& context, const TMilunit& unit) {
    context.SendAmmo(unit.Shells, unit.Bombs, unit.GunPos ? unit.GunPos->Rounds[0] : 0, true, unit.OwnerId);
}

void TItem::OnDraw() {
    if (!ContextOf(*this).MapMode()) TImageSprite::OnDraw();
}

void TItem::DescribeFields(FieldSink& sink) const {
    TImageSprite::DescribeFields(sink);
    sink.Field("CentreX", static_cast<long long>(CentreX));
    sink.Field("CentreY", static_cast<long long>(CentreY));
    sink.Field("ItemNo", static_cast<long long>(ItemNo));
    sink.Field("Kind", static_cast<long long>(Kind));
    sink.Field("ImageChosen", ImageChosen);
}

}  // namespace kv
