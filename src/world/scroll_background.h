// The tiled map under the battlefield. It has no motion of its own; all it decides
// each move is whether it is drawn.
#pragma once

#include "platform/sprite_engine.h"
#include "world/world_context.h"

namespace kv {

class TScrollBackground : public TBackgroundSprite {
public:
    explicit TScrollBackground(TWorldEngine& engine) : TBackgroundSprite(engine) {}

    // Hidden in map mode (the overview draws it itself, once, into the snapshot) and
    // when the player chose to play without a background.
    void OnMove(int moveCount) override;
    const char* ClassName() const override { return "TScrollBackground"; }
};

}  // namespace kv
