// The camera: an invisible sprite that places the view on the player's unit every
// tick, a little ahead of it in its direction of travel, gliding after it through turns.
#pragma once

#include "platform/sprite_engine.h"
#include "world/geometry.h"

namespace kv {

class TWorldEngine;
class TMilunit;

class TCameraPos : public TImageSprite {
public:
    // Starts unit-centred on the camera target; with no target (a unit brought back
    // between its break-up and its removal) it keeps the view where it is.
    explicit TCameraPos(TWorldEngine& engine);

    void OnDraw() override {}
    void OnMove(int moveCount) override;
    const char* ClassName() const override { return "TCameraPos"; }
    void DescribeFields(FieldSink& sink) const override;

    Trajectory Course{};
};

// The offset that puts a unit's centre in the middle of the view.
void CentringOffset(const TMilunit& unit, double& x, double& y);
// The same, moved so the view centre lies 200 pixels ahead along the unit's course.
void LookAheadOffset(const TMilunit& unit, long double& x, long double& y);

}  // namespace kv
