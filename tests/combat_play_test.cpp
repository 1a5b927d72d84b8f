// Combat between real processes on loopback: a fighter that hosts the session and a
// tank that joins it, both of the Japanese side and so both starting on the same spot.
// The host's script flies the fighter off and brings it round on the tank, once with
// guns and rocket, once with rocket and bomb; the tank's player only waits. The two
// machines do not tick in lock-step, so the checks look at what each machine saw, never
// at the same tick on both.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/program_runner.h"

namespace kv {
namespace {

using nlohmann::json;
using test::EndsWith;
using test::ProgramFolder;

using test::AwaitLog;
using test::FreePort;
using test::LogHas;
using test::TraceWatch;

// The play ticks of a trace (the ending scene's ticks have no world to look at).
std::vector<json> PlayTicks(const ProgramFolder& folder) {
    std::vector<json> ticks;
    for (auto& tick : folder.Trace())
        if (tick["Scene"] == 9) ticks.push_back(std::move(tick));
    return ticks;
}

// The unit a player owns in a tick, if that machine holds one.
const json* UnitOf(const json& tick, long long owner) {
    for (const auto& sprite : tick["Sprites"])
        if (sprite["Class"] == "TMilunit" && sprite["OwnerId"].get<long long>() == owner) return &sprite;
    return nullptr;
}

int CountOf(const json& tick, const char* spriteClass) {
    return static_cast<int>(std::count_if(tick["Sprites"].begin(), tick["Sprites"].end(),
                                          [&](const json& s) { return s["Class"] == spriteClass; }));
}

// The first tick at or after `from` that passes the test; ticks.size() when none does.
template <typename Test>
std::size_t FirstTick(const std::vector<json>& ticks, Test test, std::size_t from = 0) {
    for (std::size_t i = from; i < ticks.size(); ++i)
        if (test(ticks[i])) return i;
    return ticks.size();
}

long long LocalPlayer(const std::vector<json>& ticks) { return ticks.at(0)["LocalPlayer"].get<long long>(); }

// The fighter's flight: the take-off run is over by tick 245 whatever the keys do, and
// the guns stay silent until the fighter has come round on the tank. A left turn of 37
// ticks takes it from 270 to 85 degrees, flying back down at the tank a little to the
// left of it; rounds at 85 degrees drift right into the tank's column, the rocket goes
// with them. The first turn waits long enough for a slow joiner's tank to be there.
// After the pass the fighter circles where it is: flown straight on, it leaves the
// permitted area and is arrested (score -1) some 2,500 ticks later, which a slow joiner's
// respawn can take on a busy machine.
constexpr const char* StrafingScript = R"(# the fighter of the host
410 down VK_LEFT
447 up VK_LEFT
447 down VK_SPACE
450 down VK_V
451 up VK_V
760 up VK_SPACE
800 down VK_LEFT
)";

// The same start, but the guns stay silent: the rocket leaves the tank at 300 hit points,
// and a bomb dropped 78 ticks before the fighter is over the tank finishes it. The bomb
// keeps the fighter's speed and heading, so it bursts right under the fighter.
constexpr const char* BombingScript = R"(# the bomber of the host
410 down VK_LEFT
447 up VK_LEFT
450 down VK_V
451 up VK_V
671 down VK_B
672 up VK_B
800 down VK_LEFT
)";

constexpr long long TankHitPoints = 600;
constexpr int RespawnTicks = 400;
const std::string ShotDownNotice = "TaroがHanaに撃破されました。";
const std::string BombedNotice = "TaroがHanaに爆撃されて消滅しました。";

// A moment a machine's trace must come to, before the game may end: what it is (for the
// failure message), and the test of a tick that shows it.
struct Milestone {
    const char* what;
    std::function<bool(const json&)> reached;
};

class CombatPlay : public ::testing::Test {
protected:
    // A game: the fighter hosts and flies by the script, the tank joins once the host is
    // up and only waits. The host's world stands still until the tank's player is in, so
    // the script's ticks count from there however slow the joiner is. Each machine plays
    // until its trace has passed its milestones, in their order; then both are closed.
    void Play(const char* fighterScript, const std::vector<Milestone>& hostMilestones,
              const std::vector<Milestone>& joinerMilestones) {
        const std::string port = std::to_string(FreePort());
        const auto script = hostFolder_.Write("keys.txt", fighterScript);
        const pid_t hostPid = hostFolder_.Start({"--host", "--port", port, "--unit", "0", "--seed", "7", "--tick-ms",
                                                 "5", "--wait-players", "2", "--input-script", script.string(),
                                                 "--trace", hostFolder_.File("trace.jsonl").string()},
                                                "Hana");
        if (!AwaitLog(hostFolder_, " :   Hana さんがログインしました。")) {
            test::Stop(hostPid);
            FAIL() << "the host never logged in: " << hostFolder_.Output();
        }
        const pid_t joinerPid = joinerFolder_.Start({"--join", "127.0.0.1:" + port, "--unit", "3", "--seed", "9",
                                                     "--tick-ms", "5", "--trace",
                                                     joinerFolder_.File("trace.jsonl").string()},
                                                    "Taro");
        TraceWatch hostWatch(hostFolder_), joinerWatch(joinerFolder_);
        const auto playing = [](const json& t) { return t["Scene"] == 9 && t["LocalPlayer"] != 0; };
        const bool started = hostWatch.Await(playing) && joinerWatch.Await(playing);
        if (started) {
            fighter_ = hostWatch.Last()["LocalPlayer"].get<long long>();
            tank_ = joinerWatch.Last()["LocalPlayer"].get<long long>();
            for (const auto& m : hostMilestones) EXPECT_TRUE(hostWatch.Await(m.reached)) << "host: " << m.what;
            for (const auto& m : joinerMilestones) EXPECT_TRUE(joinerWatch.Await(m.reached)) << "joiner: " << m.what;
        }
        const int hostStatus = test::Stop(hostPid);
        const int joinerStatus = test::Stop(joinerPid);
        ASSERT_TRUE(started) << hostFolder_.Output() << joinerFolder_.Output();
        ASSERT_EQ(hostStatus, 0) << hostFolder_.Output();
        ASSERT_EQ(joinerStatus, 0) << joinerFolder_.Output();
        hostPlay_ = PlayTicks(hostFolder_);
        joinerPlay_ = PlayTicks(joinerFolder_);
        ASSERT_FALSE(hostPlay_.empty());
        ASSERT_FALSE(joinerPlay_.empty());
        ASSERT_EQ(fighter_, LocalPlayer(hostPlay_));
        ASSERT_EQ(tank_, LocalPlayer(joinerPlay_));
        ASSERT_NE(fighter_, tank_);
    }

    // Milestones of the tank in a machine's ticks.
    Milestone TankDestroyed() {
        return {"the tank destroyed", [this](const json& t) {
                    const json* tank = UnitOf(t, tank_);
                    return tank && (*tank)["HitPoints"].get<long long>() <= 0;
                }};
    }
    Milestone TankGone() {
        return {"the wreck gone", [this](const json& t) { return UnitOf(t, tank_) == nullptr; }};
    }
    Milestone NewTankBesideTheFighter() {
        return {"a whole new tank beside the fighter", [this](const json& t) {
                    const json* tank = UnitOf(t, tank_);
                    return UnitOf(t, fighter_) && tank && (*tank)["HitPoints"] == TankHitPoints;
                }};
    }
    static Milestone NoticeShown(const std::string& notice) {
        return {"the kill notice shown", [notice](const json& t) { return t["Form"]["NoticeText"] == notice; }};
    }
    static Milestone AnyTick() {
        return {"one tick more", [](const json&) { return true; }};
    }

    void BothUnitsStartOnTheJapaneseSpawnAndTheTankIsThereBeforeTheFirstShot();
    void TheFighterHoldsFireOnItsTakeOffRunOnBothMachines();
    void TheHostDestroysTheTankAndItBreaksUpOnItsTimeline();
    void TheJoinerSeesTheHitsAndTheDestructionByTheHostsWord();
    void BothLogsCarryTheSameKillNoticeOnce(const std::string& notice);
    void ScoresMoveByMinusOneAndPlusOneOnBothMachines();
    void TheTanksPlayerComesBackAfterTheCountdownAndBothMachinesSeeTheNewTank();

    ProgramFolder hostFolder_{"fighter"};
    ProgramFolder joinerFolder_{"tank"};
    const ProgramFolder* host_ = &hostFolder_;
    const ProgramFolder* joiner_ = &joinerFolder_;
    std::vector<json> hostPlay_;
    std::vector<json> joinerPlay_;
    const std::vector<json>* hostTicks_ = &hostPlay_;
    const std::vector<json>* joinerTicks_ = &joinerPlay_;
    long long fighter_ = 0;
    long long tank_ = 0;
};

void CombatPlay::BothUnitsStartOnTheJapaneseSpawnAndTheTankIsThereBeforeTheFirstShot() {
    const auto& ticks = *hostTicks_;
    const std::size_t tankSeen = FirstTick(ticks, [&](const json& t) { return UnitOf(t, tank_) != nullptr; });
    const std::size_t firstRound = FirstTick(ticks, [&](const json& t) { return CountOf(t, "TTama") > 0; });
    // The host's world stood still until the tank's player was in.
    EXPECT_EQ(ticks.front()["Players"].size(), 2u);
    ASSERT_LT(tankSeen, ticks.size());
    ASSERT_LT(firstRound, ticks.size()) << "the fighter never fired";
    // Otherwise the run says nothing: the joiner came too late for the fighter's pass.
    ASSERT_LT(tankSeen, firstRound) << "the tank joined at host tick " << ticks[tankSeen]["Tick"];
    for (const auto* machine : {hostTicks_, joinerTicks_})
        for (const long long owner : {fighter_, tank_}) {
            const std::size_t at = FirstTick(*machine, [&](const json& t) { return UnitOf(t, owner) != nullptr; });
            ASSERT_LT(at, machine->size());
            const json& unit = *UnitOf((*machine)[at], owner);
            EXPECT_EQ(unit["Side"], 1);
            EXPECT_EQ(unit["PosX"], 415) << "owner " << owner;
            // The fighter may have started its take-off run before the other machine heard of it.
            EXPECT_NEAR(unit["PosY"].get<double>(), 2550, 5) << "owner " << owner;
        }
}

void CombatPlay::TheFighterHoldsFireOnItsTakeOffRunOnBothMachines() {
    // The rules would let guns fire on the ground; the pilot holds fire, and neither
    // machine makes a round while the fighter is still on the ground (depth 0).
    for (const auto* machine : {hostTicks_, joinerTicks_}) {
        bool airborne = false;
        bool fired = false;
        for (const auto& tick : *machine) {
            const json* fighter = UnitOf(tick, fighter_);
            if (!fighter) continue;
            if ((*fighter)["DrawZ"] == 10) airborne = true;
            if (!airborne) {
                EXPECT_EQ(CountOf(tick, "TTama"), 0) << "tick " << tick["Tick"];
                EXPECT_FALSE(fighter->at("GunFiring").get<bool>()) << "tick " << tick["Tick"];
            }
            if (CountOf(tick, "TTama") > 0) fired = true;
        }
        EXPECT_TRUE(airborne);
        EXPECT_TRUE(fired);
    }
}

void CombatPlay::TheHostDestroysTheTankAndItBreaksUpOnItsTimeline() {
    const auto& ticks = *hostTicks_;
    const std::size_t hit = FirstTick(ticks, [&](const json& t) {
        const json* tank = UnitOf(t, tank_);
        return tank && (*tank)["HitPoints"].get<long long>() < TankHitPoints;
    });
    const std::size_t killed = FirstTick(ticks, [&](const json& t) {
        const json* tank = UnitOf(t, tank_);
        return tank && (*tank)["HitPoints"].get<long long>() <= 0;
    });
    ASSERT_LT(hit, killed);
    ASSERT_LT(killed + 9, ticks.size());
    // The host reported every hit: one hit-points message each, two score changes.
    EXPECT_GE(ticks[killed]["Sent"]["HitPoints"].get<int>(), 20);
    EXPECT_EQ(ticks[killed]["Sent"]["ScoreChange"].get<int>(), 2);
    EXPECT_EQ(ticks[killed - 1]["Sent"]["ScoreChange"].get<int>(), 0);
    // Hit in tick T: marked in T+1, broken up (invisible, wreckage flying) in T+2, gone in T+9.
    const auto tankAt = [&](std::size_t i) { return UnitOf(ticks.at(i), tank_); };
    EXPECT_EQ((*tankAt(killed))["LifeState"], 0);
    EXPECT_EQ((*tankAt(killed + 1))["LifeState"], -1);
    EXPECT_EQ((*tankAt(killed + 1))["IsVisible"], true);
    EXPECT_EQ((*tankAt(killed + 2))["IsVisible"], false);
    EXPECT_EQ(CountOf(ticks[killed + 1], "TJIB"), 0);
    EXPECT_GT(CountOf(ticks[killed + 2], "TJIB"), 0);
    ASSERT_NE(tankAt(killed + 8), nullptr);
    EXPECT_EQ(tankAt(killed + 9), nullptr);
    EXPECT_EQ(ticks[killed + 8]["Sent"]["Notice"].get<int>(), 0);
    EXPECT_EQ(ticks[killed + 9]["Sent"]["Notice"].get<int>(), 1);
    // It smoked once it was down to 20 hit points or fewer (the rocket's trail is long gone).
    const std::size_t smoking = FirstTick(ticks, [&](const json& t) {
        const json* tank = UnitOf(t, tank_);
        return tank && (*tank)["HitPoints"].get<long long>() <= 20;
    });
    bool puffed = false;
    for (std::size_t i = smoking; i <= killed; ++i)
        for (const auto& sprite : ticks[i]["Sprites"])
            puffed = puffed || (sprite["Class"] == "TSmoke" && sprite["Image"] == "Smoke");
    EXPECT_TRUE(puffed);
}

void CombatPlay::TheJoinerSeesTheHitsAndTheDestructionByTheHostsWord() {
    const auto& ticks = *joinerTicks_;
    // The sparks of rounds striking the tank are made on this machine too.
    bool sparks = false;
    for (const auto& tick : ticks)
        for (const auto& sprite : tick["Sprites"])
            if (sprite["Class"] == "TExplosion" && sprite["Kind"] == 0) sparks = true;
    EXPECT_TRUE(sparks);
    const std::size_t killed = FirstTick(ticks, [&](const json& t) {
        const json* tank = UnitOf(t, tank_);
        return tank && (*tank)["HitPoints"].get<long long>() <= 0;
    });
    ASSERT_LT(killed, ticks.size());
    // Hit points brought to 0 by a message: marked that tick, broken up the next.
    EXPECT_EQ((*UnitOf(ticks[killed], tank_))["LifeState"], -1);
    ASSERT_NE(UnitOf(ticks.at(killed + 1), tank_), nullptr);
    EXPECT_EQ((*UnitOf(ticks[killed + 1], tank_))["IsVisible"], false);
    // The joiner decides nothing itself while the fighter's machine hosts (should the
    // host leave first, the joiner takes over and ends the fighter's unit).
    for (const auto& tick : ticks) {
        if (tick["Host"].get<bool>()) break;
        EXPECT_EQ(tick["Sent"]["HitPoints"], 0);
        EXPECT_EQ(tick["Sent"]["ScoreChange"], 0);
        EXPECT_EQ(tick["Sent"]["Notice"], 0);
    }
}

void CombatPlay::BothLogsCarryTheSameKillNoticeOnce(const std::string& notice) {
    for (const auto* machine : {host_, joiner_}) {
        const auto lines = machine->LogLines();
        const auto notices = std::count_if(lines.begin(), lines.end(),
                                           [&](const std::string& line) { return EndsWith(line, " : " + notice); });
        EXPECT_EQ(notices, 1) << machine->Path();
    }
    // And both showed it on the notice line.
    for (const auto* machine : {hostTicks_, joinerTicks_})
        EXPECT_LT(FirstTick(*machine, [&](const json& t) { return t["Form"]["NoticeText"] == notice; }),
                  machine->size());
}

// The last tick in which a machine holds both units, the tank being the new one.
const json* LastWithBoth(const std::vector<json>& ticks, long long fighter, long long tank) {
    for (auto t = ticks.rbegin(); t != ticks.rend(); ++t)
        if (UnitOf(*t, fighter) && UnitOf(*t, tank) && (*UnitOf(*t, tank))["HitPoints"] == TankHitPoints) return &*t;
    return nullptr;
}

void CombatPlay::ScoresMoveByMinusOneAndPlusOneOnBothMachines() {
    // Each machine's own score, and the owners' scores that both machines hold.
    EXPECT_EQ(hostTicks_->front()["Form"]["Score"], 0);
    EXPECT_EQ(joinerTicks_->front()["Form"]["Score"], 0);
    EXPECT_EQ(hostTicks_->back()["Form"]["Score"], 1);
    EXPECT_EQ(joinerTicks_->back()["Form"]["Score"], -1);
    for (const auto* machine : {hostTicks_, joinerTicks_}) {
        // The tank's owner score fell as it was destroyed...
        const std::size_t fell = FirstTick(*machine, [&](const json& t) {
            const json* tank = UnitOf(t, tank_);
            return tank && (*tank)["OwnerScore"] != 0;
        });
        ASSERT_LT(fell, machine->size());
        EXPECT_EQ((*UnitOf((*machine)[fell], tank_))["OwnerScore"], -1);
        // with the kill: on the host in the same tick; the joiner may hear the score
        // changes a poll before the hit points that come right after them.
        const std::size_t slack = machine == hostTicks_ ? 0 : 3;
        bool destroyed = false;
        for (std::size_t i = fell; i <= fell + slack && i < machine->size(); ++i) {
            const json* tank = UnitOf((*machine)[i], tank_);
            destroyed = destroyed || (tank && (*tank)["HitPoints"].get<long long>() <= 0);
        }
        EXPECT_TRUE(destroyed);
        // ...the fighter's rose, and the new tank carries its player's score on. (One
        // machine may leave before the other; this is the last tick both were there.)
        const json* late = LastWithBoth(*machine, fighter_, tank_);
        ASSERT_NE(late, nullptr);
        EXPECT_EQ((*UnitOf(*late, fighter_))["OwnerScore"], 1);
        EXPECT_EQ((*UnitOf(*late, tank_))["OwnerScore"], -1);
    }
}

void CombatPlay::TheTanksPlayerComesBackAfterTheCountdownAndBothMachinesSeeTheNewTank() {
    const auto& ticks = *joinerTicks_;
    const std::size_t removed = FirstTick(ticks, [](const json& t) { return t["Form"]["RespawnCountdown"] > 0; });
    ASSERT_LT(removed, ticks.size());
    EXPECT_EQ(UnitOf(ticks[removed], tank_), nullptr);
    EXPECT_FALSE(ticks[removed]["Form"]["HasPlayerUnit"].get<bool>());
    // Set to 400 in the tick of the removal and counted down at its end, one a tick.
    for (int k = 0; k < RespawnTicks - 1; ++k) {
        ASSERT_LT(removed + k, ticks.size());
        ASSERT_EQ(ticks[removed + k]["Form"]["RespawnCountdown"], RespawnTicks - 1 - k) << "tick " << k;
        ASSERT_EQ(UnitOf(ticks[removed + k], tank_), nullptr);
    }
    // The tick it runs out asks for the new unit, which this machine makes at once.
    const std::size_t back = removed + RespawnTicks - 1;
    ASSERT_LT(back, ticks.size());
    ASSERT_NE(UnitOf(ticks[back], tank_), nullptr);
    EXPECT_TRUE(ticks[back]["Form"]["HasPlayerUnit"].get<bool>());
    ASSERT_LT(back + 1, ticks.size());
    const json& tank = *UnitOf(ticks[back + 1], tank_);
    EXPECT_EQ(tank["HitPoints"], TankHitPoints);
    EXPECT_EQ(tank["PosX"], 415);
    EXPECT_EQ(tank["PosY"], 2550);

    // The host sees the old tank go and, later, a whole new one of the same player.
    const auto& hostTicks = *hostTicks_;
    const std::size_t killed = FirstTick(hostTicks, [&](const json& t) {
        const json* old = UnitOf(t, tank_);
        return old && (*old)["HitPoints"].get<long long>() <= 0;
    });
    const auto absent = [&](const json& t) { return UnitOf(t, tank_) == nullptr; };
    const auto present = [&](const json& t) { return UnitOf(t, tank_) != nullptr; };
    const std::size_t away = FirstTick(hostTicks, absent, killed);
    const std::size_t seenAgain = FirstTick(hostTicks, present, away);
    ASSERT_LT(seenAgain, hostTicks.size());
    // How many of the host's ticks the countdown takes depends on how fast each machine
    // ticks; the countdown itself is the joiner's, checked tick by tick above.
    const std::size_t whole = FirstTick(
        hostTicks,
        [&](const json& t) {
            const json* again = UnitOf(t, tank_);
            return again && (*again)["HitPoints"] == TankHitPoints;
        },
        seenAgain);
    ASSERT_LT(whole, hostTicks.size());
    EXPECT_EQ((*UnitOf(hostTicks[whole], tank_))["TypeId"], 25);
}

// The kill comes near tick 610 and the tank's player is back 400 ticks later.
TEST_F(CombatPlay, FighterHostShootsTheJoinersTankWhichComesBack) {
    Play(StrafingScript, {TankDestroyed(), TankGone(), NewTankBesideTheFighter()},
         {NoticeShown(ShotDownNotice), TankGone(), NewTankBesideTheFighter(), AnyTick()});
    if (HasFatalFailure()) return;
    {
        SCOPED_TRACE("BothUnitsStartOnTheJapaneseSpawnAndTheTankIsThereBeforeTheFirstShot");
        BothUnitsStartOnTheJapaneseSpawnAndTheTankIsThereBeforeTheFirstShot();
    }
    {
        SCOPED_TRACE("TheFighterHoldsFireOnItsTakeOffRunOnBothMachines");
        TheFighterHoldsFireOnItsTakeOffRunOnBothMachines();
    }
    {
        SCOPED_TRACE("TheHostDestroysTheTankAndItBreaksUpOnItsTimeline");
        TheHostDestroysTheTankAndItBreaksUpOnItsTimeline();
    }
    {
        SCOPED_TRACE("TheJoinerSeesTheHitsAndTheDestructionByTheHostsWord");
        TheJoinerSeesTheHitsAndTheDestructionByTheHostsWord();
    }
    {
        SCOPED_TRACE("BothLogsCarryTheSameKillNoticeOnce");
        BothLogsCarryTheSameKillNoticeOnce(ShotDownNotice);
    }
    {
        SCOPED_TRACE("ScoresMoveByMinusOneAndPlusOneOnBothMachines");
        ScoresMoveByMinusOneAndPlusOneOnBothMachines();
    }
    {
        SCOPED_TRACE("TheTanksPlayerComesBackAfterTheCountdownAndBothMachinesSeeTheNewTank");
        TheTanksPlayerComesBackAfterTheCountdownAndBothMachinesSeeTheNewTank();
    }
}

// The hit points the tank lost on the host, tick by tick, in the order they went.
std::vector<long long> Losses(const std::vector<json>& ticks, long long owner) {
    std::vector<long long> losses;
    std::optional<long long> last;
    for (const auto& tick : ticks) {
        const json* unit = UnitOf(tick, owner);
        if (!unit) continue;
        const long long hitPoints = (*unit)["HitPoints"].get<long long>();
        if (last && hitPoints < *last) losses.push_back(*last - hitPoints);
        last = hitPoints;
    }
    return losses;
}

// The game ends once both machines have shown the bombing's kill notice.
TEST_F(CombatPlay, FighterHostRocketsAndBombsTheJoinersTank) {
    Play(BombingScript, {TankDestroyed(), NoticeShown(BombedNotice)}, {TankDestroyed(), NoticeShown(BombedNotice)});
    if (HasFatalFailure()) return;
    const auto& ticks = *hostTicks_;
    const std::size_t tankSeen = FirstTick(ticks, [&](const json& t) { return UnitOf(t, tank_) != nullptr; });
    const std::size_t launched = FirstTick(ticks, [&](const json& t) { return CountOf(t, "THouRocket") > 0; });
    ASSERT_LT(tankSeen, launched) << "the tank joined too late, at host tick " << ticks.at(tankSeen)["Tick"];
    // The rocket strikes (10), bursts on the tank (170), its 12 shrapnel pieces strike
    // (120); the bomb's burst takes 500 from a tank on the ground, its maker's side or not.
    EXPECT_EQ(Losses(ticks, tank_), (std::vector<long long>{10, 170, 120, 500}));
    const std::size_t bombed = FirstTick(ticks, [&](const json& t) {
        const json* tank = UnitOf(t, tank_);
        return tank && (*tank)["HitPoints"].get<long long>() <= 0;
    });
    ASSERT_LT(bombed, ticks.size());
    // The burst stands where the fighter is, but an aircraft in flight is out of its reach.
    const json* burst = nullptr;
    for (const auto& sprite : ticks[bombed]["Sprites"])
        if (sprite["Class"] == "TExplosion" && sprite["Kind"] == 2) burst = &sprite;
    ASSERT_NE(burst, nullptr);
    const json& fighter = *UnitOf(ticks[bombed], fighter_);
    EXPECT_EQ(fighter["DrawZ"], 10);
    EXPECT_NEAR((*burst)["PosX"].get<double>(), fighter["PosX"].get<double>(), 10);
    EXPECT_NEAR((*burst)["PosY"].get<double>(), fighter["PosY"].get<double>(), 10);
    for (const auto& tick : ticks) {
        if (const json* f = UnitOf(tick, fighter_)) {
            ASSERT_EQ((*f)["HitPoints"], 200) << "tick " << tick["Tick"];
        }
    }
    // The joiner sees the same bomb burst, and the tank ends by the host's word.
    const std::size_t seen = FirstTick(*joinerTicks_, [](const json& t) {
        for (const auto& sprite : t["Sprites"])
            if (sprite["Class"] == "TExplosion" && sprite["Kind"] == 2) return true;
        return false;
    });
    EXPECT_LT(seen, joinerTicks_->size());
    {
        SCOPED_TRACE("BothLogsCarryTheSameKillNoticeOnce");
        BothLogsCarryTheSameKillNoticeOnce(BombedNotice);
    }
    EXPECT_EQ(hostTicks_->back()["Form"]["Score"], 1);
    EXPECT_EQ(joinerTicks_->back()["Form"]["Score"], -1);
}

}  // namespace
}  // namespace kv
