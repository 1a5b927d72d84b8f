// What received records do to a machine's copy of the world: a unit state replays
// exactly the moves the copy made beyond the sender's and leaves visibility and hit
// points alone; an ammunition record fills every gun; an announce naming no unit of
// the list still brings a unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/lobby.h"
#include "net/messages.h"
#include "platform/inprocess_session.h"
#include "support/bus_machine.h"
#include "world/gun_table.h"
#include "world/milunit.h"

namespace kv {
namespace {

using Machine = test::BusMachine;

struct ReceivedRecords : test::BusGame {
    // A state of the sender's unit on its take-off run at (2000, 2000), as a peer sends it.
    static UnitStateMessage TakeOffState(std::int32_t sender, std::int32_t moveTicks) {
        UnitStateMessage state;
        state.Unit = JoinUnitAnnounce(sender, 1, 0).Unit;
        state.Unit.X = 2000;
        state.Unit.Y = 2000;
        state.Unit.Visible = true;
        state.Unit.HitPoints = 200;
        state.Unit.MoveTicks = moveTicks;
        return state;
    }
};

// The take-off run adds 0.002 to the throttle on every drive whatever the keys, and
// moves the aircraft no whole pixel: the throttle counts the replayed drives.
float AfterTakeOffDrives(float throttle, int drives) {
    for (int i = 0; i < drives; ++i) throttle = static_cast<float>(throttle + 0.002L);
    return throttle;
}

TEST_F(ReceivedRecords, AUnitStateReplaysExactlyTheMovesTheCopyMadeBeyondTheSenders) {
    Machine& host = Join("A", 0);
    Machine& second = Join("B", 1);
    host.Form().DXTimerTimer();  // the copy sets itself up
    TMilunit* copy = host.Form().FindUnit(second.Id());
    ASSERT_NE(copy, nullptr);
    const struct {
        std::int32_t copyTicks, sentTicks;
        int drives;
    } cases[] = {{10, 10, 0}, {10, 9, 1}, {10, 7, 3}, {40, 33, 7}, {5, 8, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.copyTicks) + " here, " + std::to_string(c.sentTicks) + " sent");
        host.Form().DXTimerTimer();  // a new tick: the replay budget is whole again
        copy->MoveTicks = c.copyTicks;
        const UnitStateMessage state = TakeOffState(second.Id(), c.sentTicks);
        host.lobby.DXPlayMessage(static_cast<std::uint32_t>(second.Id()), EncodeMessage(state));
        ASSERT_EQ(host.Form().FindUnit(second.Id()), copy);
        EXPECT_EQ(copy->Throttle, AfterTakeOffDrives(state.Unit.Throttle, c.drives));
        EXPECT_EQ(copy->MoveTicks, c.sentTicks);
        EXPECT_EQ(copy->PosX, 2000);
        EXPECT_EQ(copy->PosY, 2000);
    }
}

// Visibility follows the unit's own moves and hit points change only by the host's
// verdict: a state saying otherwise is taken for everything else it carries.
TEST_F(ReceivedRecords, AUnitStateLeavesVisibilityAndHitPointsAsTheyAre) {
    Machine& host = Join("A", 0);
    Machine& second = Join("B", 1);
    host.Form().DXTimerTimer();
    TMilunit* copy = host.Form().FindUnit(second.Id());
    ASSERT_NE(copy, nullptr);
    const struct {
        bool visible;
        std::int32_t hitPoints;
    } cases[] = {{false, 200}, {true, 5}, {false, 0}, {true, -40}, {true, 9999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.visible) + " " + std::to_string(c.hitPoints));
        const std::int32_t hitPoints = copy->HitPoints;
        UnitStateMessage state = TakeOffState(second.Id(), copy->MoveTicks);
        state.Unit.Visible = c.visible;
        state.Unit.HitPoints = c.hitPoints;
        state.Unit.X = 2500;
        host.lobby.DXPlayMessage(static_cast<std::uint32_t>(second.Id()), EncodeMessage(state));
        EXPECT_EQ(copy->PosX, 2500) << "the record was taken";
        EXPECT_TRUE(copy->IsVisible);
        EXPECT_EQ(copy->HitPoints, hitPoints);
        host.Form().DXTimerTimer();
        EXPECT_TRUE(copy->IsVisible) << "and the unit goes on as before";
        ASSERT_EQ(host.Form().FindUnit(second.Id()), copy);
    }
}

// A unit the host has put out of hit points no longer follows its owner's states; the
// host's hit points still reach it.
TEST_F(ReceivedRecords, AUnitAtNoHitPointsTakesNoStateButStillTakesHitPoints) {
    Machine& host = Join("A", 0);
    Machine& second = Join("B", 1);
    host.Form().DXTimerTimer();
    TMilunit* copy = host.Form().FindUnit(second.Id());
    ASSERT_NE(copy, nullptr);
    const struct {
        std::int32_t hitPoints;
        bool follows;
    } cases[] = {{1, true}, {0, false}, {-30, false}, {200, true}};
    double x = 2000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hitPoints);
        host.lobby.SendHitPoints(c.hitPoints, second.Id(), false);
        Pump();
        ASSERT_EQ(copy->HitPoints, c.hitPoints);
        const double before = copy->PosX;
        x += 100;
        UnitStateMessage state = TakeOffState(second.Id(), copy->MoveTicks);
        state.Unit.X = static_cast<std::int32_t>(x);
        host.lobby.DXPlayMessage(static_cast<std::uint32_t>(second.Id()), EncodeMessage(state));
        EXPECT_EQ(copy->PosX, c.follows ? x : before);
        EXPECT_EQ(copy->HitPoints, c.hitPoints) << "a state never sets hit points";
    }
}

TEST_F(ReceivedRecords, AnAmmunitionRecordSetsTheStoresAndEveryEntryOfTheGunTable) {
    Machine& host = Join("A", 2);    // a tank: one gun
    Machine& second = Join("B", 1);  // a Spitfire: six
    for (auto& m : machines) m->Form().DXTimerTimer();
    Pump();
    const struct {
        std::int32_t owner;
        std::int32_t shells, bombs, rounds;
    } cases[] = {{host.Id(), 4, 2, 800}, {second.Id(), 0, 7, 1}, {second.Id(), 31, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        host.lobby.SendAmmo(c.shells, c.bombs, c.rounds, true, c.owner);
        Pump();
        for (auto& m : machines) {
            const TMilunit* unit = m->Form().FindUnit(c.owner);
            ASSERT_NE(unit, nullptr);
            ASSERT_NE(unit->GunPos, nullptr);
            EXPECT_EQ(unit->Shells, c.shells);
            EXPECT_EQ(unit->Bombs, c.bombs);
            for (std::size_t g = 0; g < unit->GunPos->Rounds.size(); ++g)
                EXPECT_EQ(unit->GunPos->Rounds[g], c.rounds) << "gun " << g;
        }
    }
    // A record about a player without a unit changes no unit.
    const TMilunit* tank = host.Form().FindUnit(host.Id());
    const std::int32_t shells = tank->Shells;
    host.lobby.SendAmmo(99, 99, 99, false, 4242);
    Pump();
    EXPECT_EQ(tank->Shells, shells);
    EXPECT_EQ(host.Units(), 2);
}

// A choice beyond the list (an older or newer peer's) is a Hayabusa of the side a new
// unit has, which spawns where that side does.
TEST_F(ReceivedRecords, AnAnnounceOfAnUnknownChoiceBringsAHayabusaOfTheAlliedSide) {
    Machine& host = Join("A", 0);
    for (const int choice : {4, 7, -1, 1000}) {
        SCOPED_TRACE(choice);
        std::string name = "N";
        name += std::to_string(choice);
        Machine& newcomer = Join(name, choice);
        for (auto& m : machines) m->Form().DXTimerTimer();
        Pump();
        for (auto* m : {&host, &newcomer}) {
            const TMilunit* unit = m->Form().FindUnit(newcomer.Id());
            ASSERT_NE(unit, nullptr);
            EXPECT_EQ(unit->TypeId, 15);
            EXPECT_EQ(unit->Side, asAllied);
            EXPECT_TRUE(unit->IsAircraft);
            EXPECT_EQ(unit->Image, &m->Form().ImageList.Find("hayabusa"));
            EXPECT_EQ(unit->PosX, 8515);
            EXPECT_EQ(unit->PosY, 8550);
        }
        machines.pop_back();
        Pump();
        // Its unit lingers at 0 hit points until its own moves remove it.
        for (int tick = 0; tick < 12; ++tick) host.Form().DXTimerTimer();
    }
}

}  // namespace
}  // namespace kv
