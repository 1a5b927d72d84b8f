/*
 * Works out visibility afresh on every move, after the base class's own step.
 */
#include "world/scroll_background.h"

namespace kv {

void TScrollBackground::OnMove(int moveCount) {
    TBackgroundSprite::OnMove(moveCount);
    const WorldContext& context = ContextOf(*this);
    IsVisible = context.MapMode() ? false : context.BackgroundOption();
}

}  // namespace kv
