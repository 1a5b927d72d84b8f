// The screen-fixed sprite engine: sprites that stay put on the screen while the world
// scrolls under them. Its captions write text, so besides the screen surface it holds
// the screen's canvas, whose font settings carry over to whatever draws next.
#pragma once

#include "platform/canvas.h"
#include "platform/sprite_engine.h"

namespace kv {

class TFixedEngine : public TSpriteEngine {
public:
    explicit TFixedEngine(TDirectDrawSurface* surface = nullptr, TCanvas* canvas = nullptr)
        : TSpriteEngine(surface), canvas_(canvas) {}

    // Follows the display: none while it is released, the new one after each initialisation.
    TCanvas* Canvas() const { return canvas_; }
    void SetCanvas(TCanvas* canvas) { canvas_ = canvas; }

private:
    TCanvas* canvas_;
};

}  // namespace kv
