// The view a replay's picture is drawn from: Tab's round of the players' units, and a
// picture drawn from the followed unit while the world's own scroll stays where it was.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "app/followed_view.h"
#include "platform/surface.h"
#include "support/fake_world.h"
#include "world/camera.h"
#include "world/milunit.h"

namespace kv {
namespace {

// Notes the scroll it was drawn with.
class ScrollProbe final : public TSprite {
public:
    explicit ScrollProbe(TSpriteEngine& engine) : TSprite(engine) { Collides = false; }
    void OnDraw() override { drawnAt.emplace_back(Engine().PosX, Engine().PosY); }
    std::vector<std::pair<double, double>> drawnAt;
};

struct FollowedViewFixture : ::testing::Test {
    test::FakeWorld world;
    TDirectDrawSurface surface{640, 480, 16};
    ScrollProbe* probe = nullptr;
    FollowedView view;

    void SetUp() override {
        world.engine.SetSurface(&surface);
        probe = new ScrollProbe(world.engine);
        world.engine.PosX = -300;
        world.engine.PosY = -400;
    }
    TMilunit* Unit(std::int32_t owner, double x, double y, double dirCos, double dirSin) {
        auto* unit = new TMilunit(world.engine);
        unit->OwnerId = owner;
        unit->PosX = x;
        unit->PosY = y;
        unit->Course.DirCos = dirCos;
        unit->Course.DirSin = dirSin;
        unit->IsVisible = true;
        return unit;
    }
    std::optional<std::int32_t> Tab(std::int32_t own) {
        view.Next(world.engine, own);
        return view.Player();
    }
};

TEST_F(FollowedViewFixture, TabGoesRoundThePlayersWithUnitsByNumberAndBackToTheOwnView) {
    Unit(5, 0, 0, 1, 0);
    Unit(2, 0, 0, 1, 0);
    Unit(1, 0, 0, 1, 0);
    Unit(5, 10, 0, 1, 0);  // a second unit of a player counts once
    const std::optional<std::int32_t> none;
    const std::vector<std::optional<std::int32_t>> round{1, 5, none, 1, 5, none};
    for (std::size_t i = 0; i < round.size(); ++i) EXPECT_EQ(Tab(2), round[i]) << i;
    // A unit being removed, or freed, is nobody's to follow.
    EXPECT_EQ(Tab(2), 1);
    for (auto* unit : world.All<TMilunit>())
        if (unit->OwnerId == 5) unit->IsVisible = false;
    EXPECT_EQ(Tab(2), none);
    EXPECT_EQ(FollowedView::PlayersInWorld(world.engine), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(FollowedViewFixture, TheOwnViewIsTheWorldsScroll) {
    Unit(3, 2000, 2000, 1, 0);
    view.Draw(world.engine);
    ASSERT_EQ(probe->drawnAt.size(), 1u);
    EXPECT_EQ(probe->drawnAt[0], (std::pair<double, double>{-300, -400}));
    EXPECT_EQ(view.ShiftX(), 0);
    EXPECT_EQ(view.ShiftY(), 0);
}

TEST_F(FollowedViewFixture, TheFollowedUnitIsDrawnAheadOfTheCentreAndTheWorldKeepsItsScroll) {
    struct Case {
        double x, y, dirCos, dirSin;
    };
    for (const Case c : {Case{2000, 1500, 1, 0}, Case{8000, 300, 0, 1}, Case{450, 7000, -0.6, 0.8}}) {
        FollowedView fresh;
        view = fresh;
        TMilunit* unit = Unit(7, c.x, c.y, c.dirCos, c.dirSin);
        view.Follow(7);
        probe->drawnAt.clear();
        for (int picture = 0; picture < 100; ++picture) {
            view.Draw(world.engine);
            // Drawing moves nothing of the world.
            ASSERT_EQ(world.engine.PosX, -300);
            ASSERT_EQ(world.engine.PosY, -400);
        }
        // The first picture glides from the own view; the view then stands ahead of
        // the unit as the camera would put it: its centre 200 pixels behind the view's.
        long double aheadX = 0, aheadY = 0;
        LookAheadOffset(*unit, aheadX, aheadY);
        EXPECT_NEAR(probe->drawnAt.front().first, -300 + FollowedView::Glide * (aheadX + 300), 1e-6);
        EXPECT_NEAR(probe->drawnAt.front().second, -400 + FollowedView::Glide * (aheadY + 400), 1e-6);
        const auto [drawnX, drawnY] = probe->drawnAt.back();
        EXPECT_NEAR(drawnX, static_cast<double>(aheadX), 0.5);
        EXPECT_NEAR(drawnY, static_cast<double>(aheadY), 0.5);
        const double centreX = unit->PosX + unit->SpriteWidth / 2.0 + drawnX;
        const double centreY = unit->PosY + unit->SpriteHeight / 2.0 + drawnY;
        EXPECT_NEAR(centreX, 320 - 200 * c.dirCos, 0.5);
        EXPECT_NEAR(centreY, 240 - 200 * c.dirSin, 0.5);
        EXPECT_NEAR(view.ShiftX(), drawnX + 300, 1e-9);
        EXPECT_NEAR(view.ShiftY(), drawnY + 400, 1e-9);

        // The overview map is drawn from the world's own view whoever is followed.
        view.Draw(world.engine, true);
        EXPECT_EQ(probe->drawnAt.back(), (std::pair<double, double>{-300, -400}));
        EXPECT_EQ(view.ShiftX(), 0);
        unit->Kill();
        world.engine.Dead();
    }
}

TEST_F(FollowedViewFixture, AFollowedPlayerWithoutAUnitLeavesTheViewWhereItWas) {
    TMilunit* unit = Unit(4, 3000, 3000, 0, -1);
    view.Follow(4);
    for (int picture = 0; picture < 60; ++picture) view.Draw(world.engine);
    const auto held = probe->drawnAt.back();
    ASSERT_NE(held, (std::pair<double, double>{-300, -400}));
    unit->IsVisible = false;
    world.engine.PosX = 50;
    for (int picture = 0; picture < 5; ++picture) view.Draw(world.engine);
    EXPECT_EQ(probe->drawnAt.back(), held);
    EXPECT_EQ(view.Player(), 4);
    // Its next unit is followed again, gliding from where the view held.
    const TMilunit* next = Unit(4, 100, 100, 1, 0);
    long double aheadX = 0, aheadY = 0;
    LookAheadOffset(*next, aheadX, aheadY);
    view.Draw(world.engine);
    EXPECT_NEAR(probe->drawnAt.back().first, held.first + FollowedView::Glide * (aheadX - held.first), 1e-6);
    EXPECT_NEAR(probe->drawnAt.back().second, held.second + FollowedView::Glide * (aheadY - held.second), 1e-6);
}

}  // namespace
}  // namespace kv
