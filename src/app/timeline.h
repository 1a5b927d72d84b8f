// The caption timeline: sprites scripted to appear on the screen-fixed engine at set
// ticks, and the text sprite that shows the closing caption.
#pragma once

#include <string>

#include "app/fixed_engine.h"
#include "app/main_form.h"
#include "platform/sprite_engine.h"

namespace kv {

// One scripted appearance.
class TObjectAdvent {
public:
    int AppearTime = 0;  // the FrameCount from which it fires
    kv::SpriteClass SpriteClass = nullptr;
    int AppearX = 0;
    int AppearY = 0;
    std::string Caption;  // for a TMojiSprite
    int CaptionStyle = 0;
};

// One line of text on the screen. It lives on the screen-fixed engine, whose canvas
// it writes with.
class TMojiSprite : public TSprite {
public:
    explicit TMojiSprite(TSpriteEngine& engine);

    int Age = 0;
    std::string Caption;
    int CaptionStyle = 0;

    void OnDraw() override;
    void OnMove(int moveCount) override;

    const char* ClassName() const override { return "TMojiSprite"; }
    void DescribeFields(FieldSink& sink) const override;
};

// The timeline's name for TMojiSprite.
TSprite* MakeMojiSprite(TSpriteEngine& engine);

}  // namespace kv
