// A pick-up lying on the map: a health pack or an ammunition supply. Items are made on
// every machine from the host's item messages and never move.
#pragma once

#include <cstdint>

#include "platform/sprite_engine.h"

namespace kv {

class TWorldEngine;

class TItem : public TImageSprite {
public:
    explicit TItem(TWorldEngine& engine);

    void OnCollision(TSprite& other, bool& done) override;
    void OnDraw() override;
    void OnMove(int moveCount) override;
    const char* ClassName() const override { return "TItem"; }
    void DescribeFields(FieldSink& sink) const override;

    std::int32_t CentreX = 0;
    std::int32_t CentreY = 0;
    std::int32_t ItemNo = 0;
    std::int32_t Kind = 0;
    bool ImageChosen = false;

private:
    void ChooseImage();
};

}  // namespace kv
