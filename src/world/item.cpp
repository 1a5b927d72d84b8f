#include "world/item.h"

#include "platform/image_list.h"
#include "world/rounding.h"
#include "world/world_context.h"

namespace kv {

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

void TItem::OnCollision(TSprite&, bool& done) {
    // What a touching unit receives comes with the weapons and supplies.
    done = false;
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
