// The camera: locked 200 pixels ahead of a unit flying straight, gliding through turns,
// centred on the aim point in aim view, frozen once the unit is gone.
#include <gtest/gtest.h>

#include <cmath>

#include "support/fake_world.h"
#include "world/camera.h"
#include "world/milunit.h"
#include "world/unit_types.h"

namespace kv {
namespace {

struct CameraFixture : ::testing::Test {
    test::FakeWorld world;
    TMilunit* unit = nullptr;

    void SetUp() override {
        unit = new TMilunit(world.engine);
        // The standing 64 × 64 unit heading 0 of the rules' own example.
        unit->PosX = 1000;
        unit->PosY = 1000;
        unit->SpriteWidth = 64;
        unit->SpriteHeight = 64;
        unit->Course.DirCos = 1;
        unit->Course.DirSin = 0;
        unit->TopSpeed = 0.3f;
        unit->Throttle = 0;
        unit->IsVisible = true;
        world.playerUnit = unit;
        world.cameraTarget = unit;
    }
    TCameraPos* MakeCamera() { return new TCameraPos(world.engine); }
};

TEST_F(CameraFixture, StartsUnitCentredThenGlidesAtTwoPixelsATickAndLocksAheadOfTheUnit) {
    TCameraPos* camera = MakeCamera();
    EXPECT_DOUBLE_EQ(camera->PosX, -712);
    EXPECT_DOUBLE_EQ(camera->PosY, -792);
    EXPECT_FALSE(camera->Collides);
    EXPECT_EQ(camera->DrawZ(), 100);
    // The look-ahead point is 200 to the left of the centring offset: 100 ticks of 2 px.
    for (int tick = 1; tick <= 100; ++tick) {
        camera->OnMove(20);
        EXPECT_DOUBLE_EQ(world.engine.PosX, -712 - 2 * tick) << tick;
        EXPECT_DOUBLE_EQ(world.engine.PosY, -792);
    }
    // One more step would overshoot: the glide arrives on the point, then locks there.
    camera->OnMove(20);
    EXPECT_EQ(camera->Course.Travelled, TravelArrived);
    camera->OnMove(20);
    EXPECT_DOUBLE_EQ(world.engine.PosX, -912);
    EXPECT_DOUBLE_EQ(world.engine.PosY, -792);
    // The unit's centre (1032, 1032) is then seen 200 pixels left of the screen centre.
    EXPECT_DOUBLE_EQ(1032 + world.engine.PosX, 120);
    EXPECT_DOUBLE_EQ(1032 + world.engine.PosY, 240);
}

TEST_F(CameraFixture, LockedCameraFollowsExactlyButATurnGlidesAgain) {
    TCameraPos* camera = MakeCamera();
    for (int tick = 0; tick < 102; ++tick) camera->OnMove(20);
    unit->PosX = 1010.5;  // flying straight: the lock follows to the fraction
    camera->OnMove(20);
    EXPECT_DOUBLE_EQ(world.engine.PosX, -922.5);
    // Turning to heading 90: the look-ahead point swings below the unit; the camera
    // glides towards it at its speed instead of snapping.
    unit->Turning = true;
    unit->Course.DirCos = 0;
    unit->Course.DirSin = 1;
    const double beforeX = world.engine.PosX, beforeY = world.engine.PosY;
    camera->OnMove(20);
    const double moved = std::hypot(world.engine.PosX - beforeX, world.engine.PosY - beforeY);
    EXPECT_NEAR(moved, 2, 1.01);
}

TEST_F(CameraFixture, AimViewCentresOnTheAimPoint) {
    TCameraPos* camera = MakeCamera();
    unit->ControlFlags = ctlAim;
    unit->AimPointX = 1500;
    unit->AimPointY = 700;
    camera->OnMove(20);
    EXPECT_DOUBLE_EQ(world.engine.PosX, 320 - 1500);
    EXPECT_DOUBLE_EQ(world.engine.PosY, 240 - 700);
}

TEST_F(CameraFixture, ViewFreezesOnceTheUnitIsDestroyedAndANewCameraKeepsIt) {
    TCameraPos* camera = MakeCamera();
    for (int tick = 0; tick < 10; ++tick) camera->OnMove(20);
    const double frozenX = world.engine.PosX, frozenY = world.engine.PosY;
    unit->IsVisible = false;
    camera->OnMove(20);
    EXPECT_EQ(world.cameraTarget, nullptr);
    unit->PosX = 3000;
    camera->OnMove(20);
    EXPECT_DOUBLE_EQ(world.engine.PosX, frozenX);
    EXPECT_DOUBLE_EQ(world.engine.PosY, frozenY);
    // A camera made while there is no target starts where the view already is.
    TCameraPos* replacement = MakeCamera();
    EXPECT_DOUBLE_EQ(replacement->PosX, frozenX);
    EXPECT_DOUBLE_EQ(replacement->PosY, frozenY);
    replacement->OnMove(20);
    EXPECT_DOUBLE_EQ(world.engine.PosX, frozenX);
}

TEST_F(CameraFixture, WithoutAPlayerUnitTheCameraLeavesTheViewAlone) {
    TCameraPos* camera = MakeCamera();
    world.playerUnit = nullptr;
    world.engine.PosX = 5;
    camera->OnMove(20);
    EXPECT_DOUBLE_EQ(world.engine.PosX, 5);
}

}  // namespace
}  // namespace kv
