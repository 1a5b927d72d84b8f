/*
 * Turns the position of the camera target into the view offset held in the engine's PosX and PosY.
 * The camera starts centred on the target, and each OnMove then picks one of three placements: the
 * player's aim point, a glide along Course, or a direct jump to the look-ahead point. The result
 * is copied to the engine.
 */
#include "world/camera.h"

#include <numbers>

#include "platform/image_list.h"
#include "world/milunit.h"
#include "world/rounding.h"
#include "world/sprite_kit.h"
#include "world/unit_types.h"
#include "world/world_context.h"

namespace kv {

// A unit 64 wide at PosX 1000 gives x = -(1000 - 320 + 32) = -712, which brings its centre, 1032,
// to 320.
void CentringOffset(const TMilunit& unit, double& x, double& y) {
    x = -(unit.PosX - 320 + unit.SpriteWidth / 2);
    y = -(unit.PosY - 240 + unit.SpriteHeight / 2);
}

void LookAheadOffset(const TMilunit& unit, long double& x, long double& y) {
    double cx = 0, cy = 0;
    CentringOffset(unit, cx, cy);
    x = cx - unit.Course.DirCos * 200;
    y = cy - unit.Course.DirSin * 200;
}

TCameraPos::TCameraPos(TWorldEngine& engine) : TImageSprite(engine) {
    WorldContext& context = engine.Context();
    Image = &context.Images().Find("cross");
    SpriteWidth = Image->PatternWidth();
    SpriteHeight = Image->PatternHeight();
    AnimFrames = Image->HasPatternSize() ? Image->PatternCount() : 0;
    if (const TMilunit* target = context.GetCameraTarget()) {
        CentringOffset(*target, PosX, PosY);
    } else {
        // Nothing to centre on: stay on the view the last camera left.
        PosX = engine.PosX;
        PosY = engine.PosY;
    }
    AnimLoop = false;
    AnimRate = 0;
    AnimFrame = 0;
    Collides = false;
    SetDrawZ(100);
}

void TCameraPos::OnMove(int moveCount) {
    TImageSprite::OnMove(moveCount);
    WorldContext& context = ContextOf(*this);
    TMilunit* target = context.GetCameraTarget();
    TMilunit* player = context.GetPlayerUnit();
    if (!player || !target) return;
    // With the target cleared, later ticks leave at the null check above.
    if (!target->IsVisible) {
        // The unit is gone: the view stays where it was from now on.
        context.SetCameraTarget(nullptr);
        return;
    }
    // The player's flag decides this, even when the camera follows another unit. Course is left
    // untouched.
    if (player->ControlFlags & ctlAim) {
        PosX = 320 - player->AimPointX;
        PosY = 240 - player->AimPointY;
        Engine().PosX = PosX;
        Engine().PosY = PosY;
        return;
    }
    long double aheadX = 0, aheadY = 0;
    LookAheadOffset(*target, aheadX, aheadY);
    // The goal moves with the unit, so the course is rebuilt each tick from the camera's present
    // position. The added 0.1 keeps the speed above zero at zero throttle.
    if (target->Turning || Course.Travelled != TravelArrived) {
        Course.Speed = static_cast<long double>(target->TopSpeed) * target->Throttle + 0.1L;
        Course.Travelled = TravelIdle;
        Course.CurX = RoundHalfEven(PosX);
        Course.CurY = RoundHalfEven(PosY);
        Course.TurnRate = std::numbers::pi_v<long double> / 60;
        Course.Mode = tmArrive;
        Course.Spread = 0;
        Course = InitTrajectory(Course, RoundHalfEven(PosX), RoundHalfEven(PosY), RoundHalfEven(aheadX),
                                RoundHalfEven(aheadY));
        StepAlong(*this, Course, moveCount);
    } else {
        PosX = static_cast<double>(aheadX);
        PosY = static_cast<double>(aheadY);
    }
    Engine().PosX = PosX;
    Engine().PosY = PosY;
}

void TCameraPos::DescribeFields(FieldSink& sink) const {
    TImageSprite::DescribeFields(sink);
    sink.Field("Travelled", static_cast<long long>(Course.Travelled));
}

}  // namespace kv
