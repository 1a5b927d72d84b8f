// The play tick's duties besides drawing, on machines joined by the in-process session:
// the host's occupation census, the host's item spawning, the periodic unit state, and
// the overview snapshot shown in place of the world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/lobby.h"
#include "net/messages.h"
#include "platform/inprocess_session.h"
#include "platform/virtual_keys.h"
#include "support/bus_machine.h"
#include "world/item.h"
#include "world/milunit.h"

namespace kv {
namespace {

using Machine = test::BusMachine;

constexpr int kHayabusa = 0;
constexpr int kTank = 2;  // stands still at its spawn point: a take-off throttle moves it no pixel

// Walks every sprite in the engine and keeps the live items. A killed item drops out of the result
// at once, whether or not the engine still lists it, which lets the spawning test clear the map
// between ticks. The pointers are borrowed from the engine, so use them before the next tick.
std::vector<TItem*> ItemsOf(TMainForm& form) {
    std::vector<TItem*> items;
    for (int i = 0; i < form.SpriteEngine.Count(); ++i)
        if (auto* item = dynamic_cast<TItem*>(&form.SpriteEngine.Item(i)); item && !item->IsDead())
            items.push_back(item);
    return items;
}

struct PlayDuties : test::BusGame {
    // A unit standing still with its centre at (x, y).
    static TMilunit& StandingUnit(TMainForm& form, UnitType type, ArmySide side, std::int32_t owner, std::int32_t x,
                                  std::int32_t y) {
        auto* unit = new TMilunit(form.SpriteEngine);
        unit->TypeId = type;
        unit->Side = side;
        unit->OwnerId = owner;
        unit->Throttle = 0.0f;
        // Called once the type is known and before the position is worked out, because the lines
        // that place the unit read the sprite's width and height.
        unit->SetUpType();
        unit->SetUpDone = true;
        // The position is the sprite's corner, so half of its size comes off the wanted centre: a
        // sprite 40 wide centred on 4631 starts at 4611.
        unit->PosX = x - unit->SpriteWidth / 2;
        unit->PosY = y - unit->SpriteHeight / 2;
        return *unit;
    }
};

constexpr std::int32_t ObjectiveX = 4631;
constexpr std::int32_t ObjectiveY = 4331;

// Each case puts one unit at an offset from the objective, inside or outside the circle. Two
// Japanese and four Allied units count, so the totals go from 10 and 20 to 12 and 24 after the
// first census and to 14 and 28 after the second. The host's own unit is not in this tally, so the
// test needs it to stay uncounted where it spawns.
TEST_F(PlayDuties, TheHostsCensusCountsEachSidesUnitsWithin300OfTheObjectiveOncePerCensus) {
    Machine& host = Join("A", kTank);
    TMainForm& form = host.Form();
    const struct {
        std::int32_t dx, dy;
        ArmySide side;
        bool counts;
    } cases[] = {
        {300, 0, asJapanese, true},  // exactly on the circle
        {301, 0, asJapanese, false},   {0, -300, asAllied, true},
        {180, 240, asAllied, true},                                     // 300 on the diagonal
        {181, 240, asJapanese, false},                                  // 300.6, rounded to 301
        {-300, 1, asAllied, true},                                      // 300.002, rounded to 300
        {212, -212, asJapanese, true},                                  // 299.8
        {0, 0, asAllied, true},        {-250, 250, asJapanese, false},  // 353.6
    };
    int japan = 0, allied = 0;
    std::int32_t owner = 100;
    for (const auto& c : cases) {
        StandingUnit(form, c.side == asJapanese ? 25 : 24, c.side, owner++, ObjectiveX + c.dx, ObjectiveY + c.dy);
        if (c.counts) (c.side == asJapanese ? japan : allied) += 1;
    }
    form.Census.JapanOccupation = 10;
    form.Census.AlliedOccupation = 20;
    const int sentBefore = host.lobby.Sent().occupation;
    for (int census = 1; census <= 2; ++census) {
        SCOPED_TRACE(census);
        // Starts the timer just short of its limit instead of ticking through a whole period. The
        // first tick takes it to 251 and counts nothing; the second sets it back to 0 and counts.
        form.Census.CensusTimer = 250;
        form.DXTimerTimer();  // not yet: the timer reaches 251
        EXPECT_EQ(form.Census.JapanOccupation, 10 + (census - 1) * japan);
        form.DXTimerTimer();
        EXPECT_EQ(form.Census.CensusTimer, 0);
        EXPECT_EQ(form.Census.JapanOccupation, 10 + census * japan);
        EXPECT_EQ(form.Census.AlliedOccupation, 20 + census * allied);
        EXPECT_EQ(host.lobby.Sent().occupation, sentBefore + census);
    }
}

TEST_F(PlayDuties, AMachineThatIsNotTheHostCountsNothingButPassesOnWhatItHolds) {
    Join("A", kTank);
    Machine& second = Join("B", kTank);
    TMainForm& form = second.Form();
    ASSERT_FALSE(second.lobby.IsHost());
    // One unit of each side right on the objective: had this machine counted them, 3 and 4 would
    // have become 4 and 5.
    StandingUnit(form, 25, asJapanese, 100, ObjectiveX, ObjectiveY);
    StandingUnit(form, 24, asAllied, 101, ObjectiveX, ObjectiveY);
    form.Census.JapanOccupation = 3;
    form.Census.AlliedOccupation = 4;
    const int sentBefore = second.lobby.Sent().occupation;
    // One tick from the limit, so the single tick below is due to act.
    form.Census.CensusTimer = 251;
    form.DXTimerTimer();
    EXPECT_EQ(form.Census.CensusTimer, 0);
    EXPECT_EQ(form.Census.JapanOccupation, 3);
    EXPECT_EQ(form.Census.AlliedOccupation, 4);
    EXPECT_EQ(second.lobby.Sent().occupation, sentBefore + 1);
}

// The host draws its chance every tick; what it sends is numbered by the tick it went on.
TEST_F(PlayDuties, TheHostSpawnsItemsOneTickInAThousandNumberedByFrameCountAnywhereOnTheMap) {
    Machine& host = Join("A", kTank);
    Machine& second = Join("B", kTank);
    // Nothing here looks at the picture, so drawing is switched off for the 16000 ticks each
    // machine runs.
    for (auto* m : {&host, &second}) m->Form().DrawsScreen = false;
    constexpr int kTicks = 16000;
    struct Spawn {
        int frame;
        std::int32_t kind, x, y, number;
    };
    std::vector<Spawn> spawns;
    for (int tick = 0; tick < kTicks; ++tick) {
        const int sent = host.lobby.Sent().items;
        host.Form().DXTimerTimer();
        second.Form().DXTimerTimer();
        Pump();
        if (host.lobby.Sent().items == sent) continue;
        ASSERT_EQ(host.lobby.Sent().items, sent + 1) << "one item a tick at most";
        const auto items = ItemsOf(host.Form());
        ASSERT_EQ(items.size(), 1u) << "the host's item appears on its own machine inside the send";
        // FrameCount is read after the tick and still has to equal the number the item was given
        // during it; the checks at the end compare the two.
        spawns.push_back({host.Form().FrameCount, items[0]->Kind, static_cast<std::int32_t>(items[0]->PosX),
                          static_cast<std::int32_t>(items[0]->PosY), items[0]->ItemNo});
        ASSERT_EQ(ItemsOf(second.Form()).size(), 1u) << "and on the other machine";
        // Taken away at once, so that the limit of ten never holds the host back here.
        for (auto* m : {&host, &second})
            for (TItem* item : ItemsOf(m->Form())) item->Kill();
    }
    EXPECT_EQ(second.lobby.Sent().items, 0) << "only the host spawns";
    // A chance of one in a thousand over 16000 ticks makes 16 on average. The draw is random, so
    // anything from 8 to 32 passes.
    const int expected = kTicks / 1000;
    EXPECT_GE(static_cast<int>(spawns.size()), expected / 2);
    EXPECT_LE(static_cast<int>(spawns.size()), expected * 2);
    std::set<std::int32_t> kinds;
    std::int32_t farthestX = 0, farthestY = 0;
    for (const Spawn& s : spawns) {
        EXPECT_EQ(s.number, s.frame);
        EXPECT_GE(s.kind, 0);
        EXPECT_LE(s.kind, 3);
        EXPECT_GE(s.x, 0);
        EXPECT_LE(s.x, 8999);
        EXPECT_GE(s.y, 0);
        EXPECT_LE(s.y, 8999);
        kinds.insert(s.kind);
        farthestX = std::max(farthestX, s.x);
        farthestY = std::max(farthestY, s.y);
    }
    EXPECT_GE(kinds.size(), 3u) << "kinds drawn from all four";
    // 4500 is the middle of the map's 0 to 8999, so at least one item has to land in the far half
    // on each axis.
    EXPECT_GT(farthestX, 4500) << "places drawn from the whole map";
    EXPECT_GT(farthestY, 4500) << "places drawn from the whole map";
}

TEST_F(PlayDuties, TenItemsCountedOnTheHostHoldTheSpawningBackNineDoNot) {
    Machine& host = Join("A", kTank);
    TMainForm& form = host.Form();
    form.DrawsScreen = false;
    ASSERT_TRUE(form.HasPlayerUnit);
    // Nine items far from the unit, where nothing takes them.
    for (int i = 0; i < 9; ++i) host.lobby.SendItem(0, 1000 + 100 * i, 1000, 900000 + i, true);
    Pump();
    ASSERT_EQ(ItemsOf(form).size(), 9u);
    // Ticks are counted from 1, so 0 can stand for no tenth item yet. At one chance in a thousand
    // the wait is about 1000 ticks on average, and 20000 leaves ample room.
    int tenthOn = 0;
    for (int tick = 1; tick <= 20000 && tenthOn == 0; ++tick) {
        form.DXTimerTimer();
        if (ItemsOf(form).size() == 10) tenthOn = tick;
    }
    ASSERT_NE(tenthOn, 0) << "nine items do not hold the spawning back";
    const int sent = host.lobby.Sent().items;
    // Without the limit, 8000 ticks would bring about eight more items.
    for (int tick = 0; tick < 8000; ++tick) form.DXTimerTimer();
    EXPECT_EQ(host.lobby.Sent().items, sent) << "ten items do";
    EXPECT_EQ(ItemsOf(form).size(), 10u);
}

TEST_F(PlayDuties, TheUnitStateGoesOutOnEvery102ndTickWithAUnitAndTheTimerRunsWithout) {
    Machine& host = Join("A", kTank);
    TMainForm& form = host.Form();
    ASSERT_TRUE(form.HasPlayerUnit);
    std::vector<int> sentOn;
    for (int tick = 1; tick <= 306; ++tick) {
        const int before = host.lobby.SentRecords(nmUnitState);
        form.DXTimerTimer();
        if (host.lobby.SentRecords(nmUnitState) != before) sentOn.push_back(tick);
    }
    EXPECT_EQ(sentOn, (std::vector<int>{102, 204, 306}));

    // Without a unit nothing is sent, but the timer keeps its period all the same.
    form.HasPlayerUnit = false;
    const int before = host.lobby.SentRecords(nmUnitState);
    std::vector<int> restartedOn;
    for (int tick = 1; tick <= 204; ++tick) {
        form.DXTimerTimer();
        // With nothing sent, the timer's return to 0 is the sign of the period. The loop above
        // ended on tick 306, itself a sending tick, so the count starts afresh here and comes
        // round on 102 and 204.
        if (form.Controls.StateSendTimer == 0) restartedOn.push_back(tick);
    }
    EXPECT_EQ(restartedOn, (std::vector<int>{102, 204}));
    EXPECT_EQ(host.lobby.SentRecords(nmUnitState), before);
}

// In map mode the tick shows the overview taken when the key was pressed, not the world.
TEST_F(PlayDuties, MapModeShowsTheSnapshotInPlaceOfTheWorld) {
    Machine& host = Join("A", kHayabusa);
    TMainForm& form = host.Form();
    form.DXTimerTimer();
    form.FormKeyDown(VK_M);
    ASSERT_TRUE(form.MapModeOn);
    ASSERT_NE(form.MapSnapshot, nullptr);
    // Also read after map mode is left, at the end of the test, so the snapshot has to stay in
    // place until then.
    const TDirectDrawSurface& shot = *form.MapSnapshot;
    const TDirectDrawSurface& screen = form.DXDraw.Surface();
    // Right of the figures' column and inside the overview's frame: only the snapshot and
    // a marker or two of the display are drawn here.
    const auto compare = [&](int& drawn, int& same) {
        // Counts in drawn the snapshot's pixels that are not black, and in same those of them that
        // the screen shows in the same colour. Both start from 0 on each call.
        drawn = same = 0;
        for (int y = 16; y < 104; ++y)
            for (int x = 120; x < 184; ++x) {
                const std::uint32_t want = shot.PixelToRgb(shot.GetPixel(x, y));
                // Black proves nothing, since an empty screen would match it.
                if (want == 0) continue;
                ++drawn;
                same += screen.PixelToRgb(screen.GetPixel(x, y)) == want;
            }
    };
    int drawn = 0, same = 0;
    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        form.DXTimerTimer();
        compare(drawn, same);
        // The area is 64 by 88, or 5632 pixels, and more than 2816 must be coloured; otherwise the
        // match below would rest on too little.
        ASSERT_GT(drawn, 64 * 88 / 2) << "the snapshot holds the small map here";
        // Up to 16 pixels may differ, for the markers drawn on top.
        EXPECT_GE(same, drawn - 16);
    }
    form.FormKeyDown(VK_M);
    ASSERT_FALSE(form.MapModeOn);
    form.DXTimerTimer();
    compare(drawn, same);
    EXPECT_LT(same, drawn / 2) << "out of map mode the world is shown";
}

}  // namespace
}  // namespace kv
