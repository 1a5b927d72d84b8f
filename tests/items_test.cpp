// Pick-ups on the host: what each kind gives and caps, the messages it sends, every
// unit on the item served, and nothing taken anywhere but on the host.
#include "world/item.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/fake_world.h"
#include "world/effects.h"
#include "world/milunit.h"
#include "world/projectiles.h"

namespace kv {
namespace {

constexpr int M = 20;

// Gives every test its own world, with helpers that place units and items in its engine. The tests
// never delete these objects themselves, and they use no reference to one after
// world.engine.Clear().
class ItemsTest : public ::testing::Test {
protected:
    TMilunit& Unit(UnitType type, std::int32_t owner = 4, double x = 2000, double y = 2000) {
        auto* unit = new TMilunit(world.engine);
        unit->TypeId = type;
        unit->PosX = x;
        unit->PosY = y;
        unit->OwnerId = owner;
        // The type must be assigned before this call, which takes no argument. Tests that need
        // particular hit points or ammunition set them after Unit returns, so that the set-up
        // cannot overwrite them.
        unit->SetUpType();
        unit->SetUpDone = true;
        return *unit;
    }
    // An item as the message handler makes it, lying on the unit.
    TItem& ItemOn(const TMilunit& unit, std::int32_t kind, std::int32_t itemNo = 77) {
        auto* item = new TItem(world.engine);
        // Offsets of 3 and 4 put the item 5 pixels from the unit's position, near enough to be
        // picked up without lying exactly on it.
        item->PosX = unit.PosX + 3;
        item->PosY = unit.PosY + 4;
        item->Kind = kind;
        item->ItemNo = itemNo;
        return *item;
    }
    // The world's lists of sent messages keep growing, so tests that loop over cases empty them
    // first; otherwise the checks for exactly one message would count earlier rows.
    void ClearSent() {
        world.sentHitPoints.clear();
        world.sentAmmo.clear();
        world.sentItems.clear();
    }

    test::FakeWorld world;
};

// The cap applies to the sum, whatever the type: 471 + 30 is 501 and becomes 500, while 469 gives
// 499. A unit above the cap is brought down to it, so 700 ends at 500.
TEST_F(ItemsTest, HealthItemGivesThirtyUpToFiveHundredForEveryType) {
    const struct {
        UnitType type;
        std::int32_t before;
        std::int32_t after;
    } cases[] = {{15, 100, 130}, {15, 480, 500}, {1, 500, 500},  {24, 700, 500},
                 {25, 471, 500}, {25, 470, 500}, {25, 469, 499}, {15, 0, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ClearSent();
        TMilunit& unit = Unit(c.type);
        unit.HitPoints = c.before;
        TItem& item = ItemOn(unit, TItem::HealthKind);
        // The item is moved directly instead of through world.Tick(), so nothing else in the world
        // acts during the row.
        item.OnMove(M);
        EXPECT_EQ(unit.HitPoints, c.after);
        ASSERT_EQ(world.sentHitPoints.size(), 1u);
        // The message carries the new total, not the amount gained.
        EXPECT_EQ(world.sentHitPoints[0].hitPoints, c.after);
        EXPECT_EQ(world.sentHitPoints[0].owner, 4);
        EXPECT_TRUE(world.sentHitPoints[0].pickUp);
        EXPECT_TRUE(world.sentAmmo.empty());
        EXPECT_TRUE(item.IsDead());  // used up even when it gave nothing
        // All rows place their unit at the same spot. Without this, the next row's item would meet
        // the previous unit as well and send a second message.
        world.engine.Clear();
    }
}

// A rounds item adds 100 to each counter and stops at 1000, so 950 becomes 1000 and 5 becomes 105.
// Shells and bombs rise by one up to 10. A full store changes nothing, yet the message is still
// sent and the item is still used up.
TEST_F(ItemsTest, AmmunitionItemsFillAndCapTheirStore) {
    using Rounds = std::array<std::int32_t, MaxGuns>;
    const struct {
        const char* what;
        std::int32_t kind;
        std::int32_t shells;
        std::int32_t bombs;
        Rounds rounds;
        std::int32_t shellsAfter;
        std::int32_t bombsAfter;
        Rounds roundsAfter;
    } cases[] = {
        // Every one of the six counters, also of guns the unit does not have.
        {"rounds", TItem::RoundsKind, 1, 1, {950, 0, 900, 1000, 999, 5}, 1, 1, {1000, 100, 1000, 1000, 1000, 105}},
        {"shell", TItem::ShellsKind, 9, 1, {300, 300, 300, 300, 300, 300}, 10, 1, {300, 300, 300, 300, 300, 300}},
        {"shell, full",
         TItem::ShellsKind,
         10,
         1,
         {300, 300, 300, 300, 300, 300},
         10,
         1,
         {300, 300, 300, 300, 300, 300}},
        {"bomb", TItem::BombsKind, 1, 0, {300, 300, 300, 300, 300, 300}, 1, 1, {300, 300, 300, 300, 300, 300}},
        {"bomb, full", TItem::BombsKind, 1, 10, {300, 300, 300, 300, 300, 300}, 1, 10, {300, 300, 300, 300, 300, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSent();
        TMilunit& unit = Unit(15);
        unit.Shells = c.shells;
        unit.Bombs = c.bombs;
        unit.GunPos->Rounds = c.rounds;
        TItem& item = ItemOn(unit, c.kind);
        item.OnMove(M);
        EXPECT_EQ(unit.Shells, c.shellsAfter);
        EXPECT_EQ(unit.Bombs, c.bombsAfter);
        EXPECT_EQ(unit.GunPos->Rounds, c.roundsAfter);
        EXPECT_TRUE(world.sentHitPoints.empty());
        ASSERT_EQ(world.sentAmmo.size(), 1u);
        const auto& sent = world.sentAmmo[0];
        EXPECT_EQ(sent.shells, c.shellsAfter);
        EXPECT_EQ(sent.bombs, c.bombsAfter);
        EXPECT_EQ(sent.rounds, c.roundsAfter[0]);  // the first gun's only
        EXPECT_TRUE(sent.pickUp);
        EXPECT_EQ(sent.owner, 4);
        EXPECT_TRUE(item.IsDead());
        world.engine.Clear();
    }
}

TEST_F(ItemsTest, RemovalMessageNamesTheItemAtItsWholePixelPosition) {
    TMilunit& unit = Unit(24);
    TItem& item = ItemOn(unit, TItem::BombsKind, 4321);
    // The two halves tell the rounding rules apart: 2000.5 goes down to 2000 and 2001.5 up to
    // 2002. Cutting off the fraction would give 2001 for y, and rounding halves up would give 2001
    // for x.
    item.PosX = 2000.5;  // rounds half to even
    item.PosY = 2001.5;
    item.OnMove(M);
    ASSERT_EQ(world.sentItems.size(), 1u);
    EXPECT_EQ(world.sentItems[0].kind, TItem::BombsKind);
    EXPECT_EQ(world.sentItems[0].x, 2000);
    EXPECT_EQ(world.sentItems[0].y, 2002);
    EXPECT_EQ(world.sentItems[0].itemNo, 4321);
    EXPECT_FALSE(world.sentItems[0].present);
}

// Serving the first unit must not end the item's turn before the second is reached. Each pick-up
// sends its own removal message for item 12, so two go out although there is one item.
TEST_F(ItemsTest, TwoUnitsOnOneItemAreBothServedAndTheItemGoesOnce) {
    TMilunit& first = Unit(15, 4);
    TMilunit& second = Unit(25, 5);
    first.HitPoints = 100;
    second.HitPoints = 480;
    ItemOn(first, TItem::HealthKind, 12);
    world.Tick();
    EXPECT_EQ(first.HitPoints, 130);
    EXPECT_EQ(second.HitPoints, 500);
    ASSERT_EQ(world.sentHitPoints.size(), 2u);
    EXPECT_EQ(world.sentHitPoints[0].owner, 4);
    EXPECT_EQ(world.sentHitPoints[1].owner, 5);
    ASSERT_EQ(world.sentItems.size(), 2u);
    for (const auto& sent : world.sentItems) {
        EXPECT_EQ(sent.itemNo, 12);
        EXPECT_FALSE(sent.present);
    }
    EXPECT_TRUE(world.All<TItem>().empty());
    // A further tick must add no message, which shows that the item is gone and cannot serve the
    // units again.
    world.Tick();
    EXPECT_EQ(world.sentItems.size(), 2u);
}

TEST_F(ItemsTest, OffTheHostItemsTestNothing) {
    world.host = false;
    TMilunit& unit = Unit(15);
    unit.HitPoints = 100;
    TItem& item = ItemOn(unit, TItem::HealthKind);
    // The unit lies within reach all the time, so several ticks without a change show that the
    // host flag alone holds the pick-up back.
    for (int tick = 0; tick < 3; ++tick) world.Tick();
    EXPECT_EQ(unit.HitPoints, 100);
    EXPECT_FALSE(item.IsDead());
    EXPECT_TRUE(world.sentHitPoints.empty());
    EXPECT_TRUE(world.sentItems.empty());
}

TEST_F(ItemsTest, OnlyUnitsPickItemsUp) {
    const struct {
        const char* what;
        // The sprites are made by a function because each must be created inside its own row: the
        // engine is cleared at the end of every row.
        std::function<TSprite*()> make;
    } cases[] = {
        {"round", [&] { return new TTama(world.engine); }},
        {"smoke", [&] { return new TSmoke(world.engine); }},
        {"burst", [&] { return new TExplosion(world.engine); }},
        {"rocket", [&] { return new THouRocket(world.engine); }},
        {"item", [&] { return new TItem(world.engine); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* item = new TItem(world.engine);
        item->PosX = 500;
        item->PosY = 500;
        TSprite* other = c.make();
        other->PosX = 505;
        other->PosY = 505;
        // Starting from true proves that the call itself writes false; a flag that began as false
        // would pass even if OnCollision never touched it.
        bool done = true;
        item->OnCollision(*other, done);
        EXPECT_FALSE(done);
        EXPECT_FALSE(item->IsDead());
        EXPECT_TRUE(world.sentItems.empty());
        world.engine.Clear();
    }
}

// Hiding concerns drawing alone: one tick still takes the unit from 10 to 40 hit points.
TEST_F(ItemsTest, MapModeHidesItemsButTheyAreStillTaken) {
    world.mapMode = true;
    TMilunit& unit = Unit(15);
    unit.HitPoints = 10;
    ItemOn(unit, TItem::HealthKind);
    world.Tick();
    EXPECT_EQ(unit.HitPoints, 40);
}

TEST_F(ItemsTest, ItemOfAKindNobodyAnnouncesGivesNothingButIsUsedUp) {
    TMilunit& unit = Unit(15);
    // The value that set-up gave is remembered and compared, so the test does not depend on what
    // this type starts with.
    const std::int32_t hitPoints = unit.HitPoints;
    TItem& item = ItemOn(unit, 9);
    item.OnMove(M);
    EXPECT_EQ(unit.HitPoints, hitPoints);
    EXPECT_TRUE(world.sentHitPoints.empty());
    EXPECT_TRUE(world.sentAmmo.empty());
    // The removal message does not depend on the kind: even an item that gives nothing must be
    // announced as gone.
    EXPECT_EQ(world.sentItems.size(), 1u);
    EXPECT_TRUE(item.IsDead());
}

}  // namespace
}  // namespace kv
