// The computer player's pilot: what it does in a table of situations, and a computer
// player's machine on a bus with a person's, pressing keys as a keyboard would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/bot_machine.h"
#include "app/pilot.h"
#include "platform/inprocess_session.h"
#include "support/bus_machine.h"
#include "world/milunit.h"

namespace kv {
namespace {

// Angles grow clockwise on a map whose y grows southward: 0 is east, 90 south, 180 west and 270
// north. The fourth value follows the throttle, so the default 1.0 gives a fighter in the air and
// 0.2 one still on its take-off run.
PilotUnit Spitfire(std::int32_t owner, ArmySide side, std::int32_t x, std::int32_t y, std::int32_t angle,
                   float throttle = 1.0f) {
    return PilotUnit{owner, side, true, throttle >= 0.5f, x, y, angle, throttle, 0.3781f, 1.05f, 400};
}

// Both flags stay false whatever the throttle, so a tank at full throttle still doesn't count as
// flying.
PilotUnit Tank(std::int32_t owner, ArmySide side, std::int32_t x, std::int32_t y, std::int32_t angle,
               float throttle = 1.0f) {
    return PilotUnit{owner, side, false, false, x, y, angle, throttle, 0.08f, 0.3f, 700};
}

// Starts a case with everything ready: evasion gauge full at 5000, a shell, a bomb, and the gun
// loaded at 300. A case then takes away just what it tests, such as EvadeCharge 3000. Tanks and
// the take-off run use it too, since the unit's own flags and throttle say whether it is in the
// air.
PilotView Flying(PilotUnit own) {
    PilotView view;
    view.HasUnit = true;
    view.Own = own;
    view.EvadeCharge = 5000;
    view.Shells = 1;
    view.Bombs = 1;
    view.ShellCooldown = 300;
    return view;
}

// Pointers to members let a case list just the keys it expects to be held; the others keep their
// defaults, and the order of the list makes no difference.
PilotKeys Keys(std::initializer_list<bool PilotKeys::*> held) {
    PilotKeys keys;
    for (auto field : held) keys.*field = true;
    return keys;
}

// The table fills these fields by position, so moving or inserting one means changing the rows as
// well.
struct Situation {
    const char* what;
    PilotView view;
    // Hit points the pilot remembers from its previous decision. Where they equal the unit's own
    // there has been no hit; 400 here against 390 in the view is a hit.
    std::int32_t lastHitPoints;
    PilotGoal goal;
    PilotKeys keys;
};

// The own unit of most cases: on the objective's row, 1631 pixels west of it, heading east.
PilotUnit OwnSpitfire() { return Spitfire(1, asAllied, 3000, 4331, 0); }
PilotUnit OwnTank() { return Tank(1, asAllied, 3000, 4331, 0); }

// The own unit flying, with these others about it.
PilotView Among(PilotUnit own, std::vector<PilotUnit> others) {
    PilotView view = Flying(own);
    view.Others = std::move(others);
    return view;
}

// No row sets the objective. Being 1631 pixels east of x 3000 it lies at (4631, 4331), and the
// expected keys hold only while it stays there.
std::vector<Situation> Situations() {
    using K = PilotKeys;
    std::vector<Situation> table;
    table.push_back({"no unit: hands off", PilotView{}, 0, PilotGoal::None, Keys({})});
    {
        // Heading north with the objective to the east, the short way round from 270 to 0 is to
        // the right.
        PilotView v = Flying(Spitfire(1, asAllied, 3000, 4331, 270, 0.2f));
        table.push_back(
            {"take-off run: throttle keys would do nothing", v, 400, PilotGoal::Objective, Keys({&K::Right})});
    }
    table.push_back({"on course for the objective", Flying(OwnSpitfire()), 400, PilotGoal::Objective, Keys({})});
    // Only 331 pixels from the objective, against 1631 in the case before, which is what adds the
    // Down key.
    table.push_back({"near the objective: slows to circle on it", Flying(Spitfire(1, asAllied, 4300, 4331, 0)), 400,
                     PilotGoal::Objective, Keys({&K::Down})});
    // Flying due west, a turn either way would bring it round; Left is expected, as it is for an
    // enemy straight behind.
    table.push_back({"heading for the west edge: turns back, slowing", Flying(Spitfire(1, asAllied, 800, 4331, 180)),
                     400, PilotGoal::Inward, Keys({&K::Left, &K::Down})});
    // At y 8700 the pilot gives up the objective, while the case at y 7800 further down still
    // makes for it, so the southern limit lies between the two.
    table.push_back({"beyond the safe square in the south: back inward", Flying(Spitfire(1, asAllied, 4631, 8700, 0)),
                     400, PilotGoal::Inward, Keys({&K::Left, &K::Down})});
    table.push_back({"enemy fighter dead ahead: guns and rocket",
                     Among(OwnSpitfire(), {Spitfire(2, asJapanese, 3500, 4331, 0)}), 400, PilotGoal::Target,
                     Keys({&K::Gun, &K::Shell})});
    table.push_back({"enemy fighter to the south: turns right, holds fire",
                     Among(OwnSpitfire(), {Spitfire(2, asJapanese, 3000, 4931, 0)}), 400, PilotGoal::Target,
                     Keys({&K::Right})});
    // The same positions as the enemy dead ahead, with just the side changed, so side alone must
    // turn Target into Objective.
    table.push_back({"a friend ahead is no target", Among(OwnSpitfire(), {Spitfire(2, asAllied, 3500, 4331, 0)}), 400,
                     PilotGoal::Objective, Keys({})});
    // Near the south edge; the objective lies up to the left.
    table.push_back({"an enemy out at the edge is left alone",
                     Among(Spitfire(1, asAllied, 3000, 7800, 0), {Spitfire(2, asJapanese, 3300, 9000, 0)}), 400,
                     PilotGoal::Objective, Keys({&K::Left})});
    // The fighter changes only the trigger: the goal stays the objective, and Gun is held because
    // the fighter is 500 pixels straight ahead. In the next case it is 500 pixels to the south and
    // no key is held.
    table.push_back({"a tank does not chase fighters, but fires at one across its gun",
                     Among(OwnTank(), {Spitfire(2, asJapanese, 3500, 4331, 0)}), 700, PilotGoal::Objective,
                     Keys({&K::Gun})});
    table.push_back({"a fighter off to the side: the tank holds its course",
                     Among(OwnTank(), {Spitfire(2, asJapanese, 3000, 4831, 0)}), 700, PilotGoal::Objective, Keys({})});
    table.push_back({"enemy tank ahead: guns and a shell", Among(OwnTank(), {Tank(2, asJapanese, 3800, 4331, 180, 0)}),
                     700, PilotGoal::Target, Keys({&K::Gun, &K::Shell})});
    {
        PilotView v = Among(OwnTank(), {Tank(2, asJapanese, 3800, 4331, 180, 0)});
        // The count rises as the gun loads: 100 is too early, while 300 in the case before lets
        // the shell go.
        v.ShellCooldown = 100;
        table.push_back({"the tank gun still loading: guns only", v, 700, PilotGoal::Target, Keys({&K::Gun})});
    }
    table.push_back({"close to the enemy tank: slows to fight",
                     Among(OwnTank(), {Tank(2, asJapanese, 3400, 4331, 180, 0)}), 700, PilotGoal::Target,
                     Keys({&K::Down, &K::Gun, &K::Shell})});
    // At full throttle a Spitfire's bomb bursts 582 pixels on.
    table.push_back({"a tank where the bomb will burst: bomb away",
                     Among(OwnSpitfire(), {Tank(2, asJapanese, 3582, 4331, 90, 0)}), 400, PilotGoal::Target,
                     Keys({&K::Bomb, &K::Gun})});
    // The tank is 1400 pixels ahead, far past the 582 where the bomb would burst and out of gun
    // use too, so the pilot just closes in.
    table.push_back({"a tank too far for the bomb yet", Among(OwnSpitfire(), {Tank(2, asJapanese, 4400, 4331, 90, 0)}),
                     400, PilotGoal::Target, Keys({})});
    {
        PilotView v = Flying(OwnSpitfire());
        v.Own.HitPoints = 390;
        table.push_back({"hit, with the evasion gauge full: evades", v, 400, PilotGoal::Objective, Keys({&K::Evade})});
    }
    {
        PilotView v = Flying(OwnSpitfire());
        v.Own.HitPoints = 390;
        // The same hit as in the case before; the gauge at 3000 instead of 5000 is all that keeps
        // Evade up.
        v.EvadeCharge = 3000;
        table.push_back({"hit, gauge not full: flies on", v, 400, PilotGoal::Objective, Keys({})});
    }
    {
        PilotView v = Flying(OwnTank());
        v.Own.HitPoints = 690;
        table.push_back({"a tank cannot evade", v, 700, PilotGoal::Objective, Keys({})});
    }
    {
        PilotView v = Flying(OwnSpitfire());
        v.Items.push_back({3000, 3700});
        table.push_back({"an item near to the north: turns for it", v, 400, PilotGoal::Item, Keys({&K::Left})});
    }
    {
        // Alone, this item 631 pixels to the north wins over the objective; an enemy 500 pixels
        // ahead wins over the item.
        PilotView v = Among(OwnSpitfire(), {Spitfire(2, asJapanese, 3500, 4331, 0)});
        v.Items.push_back({3000, 3700});
        table.push_back(
            {"an item, but an enemy close: the enemy first", v, 400, PilotGoal::Target, Keys({&K::Gun, &K::Shell})});
    }
    // The friend is 400 pixels ahead and 9 to the side, between the pilot and the enemy at 800.
    // The enemy stays the target, but neither gun nor shell may be used.
    table.push_back(
        {"a friend in the line of fire: holds fire",
         Among(OwnSpitfire(), {Spitfire(2, asJapanese, 3800, 4331, 0), Spitfire(3, asAllied, 3400, 4340, 0)}), 400,
         PilotGoal::Target, Keys({})});
    // Only 300 pixels behind, the enemy brings no turn; at 900 pixels, in the next case, it does.
    table.push_back({"overshot a fighter: flies on to come round",
                     Among(OwnSpitfire(), {Spitfire(2, asJapanese, 2700, 4331, 0)}), 400, PilotGoal::Target, Keys({})});
    table.push_back({"far behind: turns to face it", Among(OwnSpitfire(), {Spitfire(2, asJapanese, 2100, 4331, 0)}),
                     400, PilotGoal::Target, Keys({&K::Left})});
    // The limit for targets is wider than the pilot's own: it turns back itself at x 800, yet goes
    // for an enemy at x 700.
    table.push_back({"an enemy beyond the safe square, still inside the area: fought",
                     Among(OwnSpitfire(), {Spitfire(2, asJapanese, 700, 4331, 0)}), 400, PilotGoal::Target,
                     Keys({&K::Left})});
    return table;
}

// Turns the keys into text in a fixed order, so a failed case prints both sets by name. The table
// test compares only this text, so a key left out of the list would go unchecked.
std::string Describe(const PilotKeys& k) {
    std::string s;
    const std::pair<bool, const char*> names[] = {{k.Up, "Up "},       {k.Down, "Down "},  {k.Left, "Left "},
                                                  {k.Right, "Right "}, {k.Gun, "Gun "},    {k.Shell, "Shell "},
                                                  {k.Bomb, "Bomb "},   {k.Evade, "Evade "}};
    for (const auto& [on, name] : names)
        if (on) s += name;
    return s.empty() ? "nothing" : s;
}

TEST(Pilot, DecidesEachSituationAsAPlayerWould) {
    for (const Situation& s : Situations()) {
        PilotMemory memory{s.lastHitPoints};
        const PilotDecision d = DecidePilot(s.view, memory);
        EXPECT_EQ(d.Goal, s.goal) << s.what;
        EXPECT_EQ(Describe(d.Keys), Describe(s.keys)) << s.what;
        // Each decision must store the current hit points; otherwise one hit would look new at
        // every later decision.
        EXPECT_EQ(memory.LastHitPoints, s.view.HasUnit ? s.view.Own.HitPoints : 0) << s.what;
    }
}

// Owner 9 is nearest at 100 pixels but a friend. Of the enemies, 8 is about 412 pixels away and a
// little off the nose, 7 is 900 away dead ahead: the nearer one is named.
TEST(Pilot, NamesTheEnemyItAttacks) {
    PilotView v = Flying(Spitfire(1, asAllied, 3000, 4331, 0));
    v.Others.push_back(Spitfire(7, asJapanese, 3900, 4331, 0));
    v.Others.push_back(Spitfire(8, asJapanese, 3400, 4431, 0));
    v.Others.push_back(Spitfire(9, asAllied, 3100, 4331, 0));
    PilotMemory memory{400};
    const PilotDecision d = DecidePilot(v, memory);
    EXPECT_EQ(d.Goal, PilotGoal::Target);
    EXPECT_EQ(d.TargetOwner, 8);
}

TEST(Pilot, ChoosesTheSideWithFewerPlayers) {
    struct Case {
        bool aircraft;
        int japanese, allied;
        ArmySide current;
        // Aircraft are 0 for Japanese and 1 for Allied, but tanks run the other way, 2 for Allied
        // and 3 for Japanese. With even numbers the current side is kept: 3:3 on the Allied side
        // gives tank 2.
        int choice;
    } cases[] = {
        {true, 1, 0, asJapanese, 1}, {true, 0, 1, asAllied, 0},    {true, 2, 2, asJapanese, 0},
        {true, 2, 2, asAllied, 1},   {false, 1, 0, asJapanese, 2}, {false, 0, 1, asAllied, 3},
        {false, 3, 3, asAllied, 2},  {false, 3, 3, asJapanese, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseBotUnit(c.aircraft, c.japanese, c.allied, c.current), c.choice)
            << c.aircraft << " " << c.japanese << ":" << c.allied;
}

// A computer player and a person on one bus: the person's machine sees the bot's unit
// take off and turn for the objective, driven only by the control bits its keys set.
class BotOnTheBus : public ::testing::Test {
protected:
    BotOnTheBus() : person(app(), bus, "Hana", 3) {}

    // One application serves all tests of this fixture. Being a function's static, it is already
    // there when the constructor builds the person's machine.
    static TApplication& app() {
        static TApplication application;
        return application;
    }

    // Each name gets a folder of its own under the person's, so bots in one test need different
    // names. Choices 0 and 1 are aircraft, hence the comparison with 2.
    std::unique_ptr<BotMachine> MakeBot(const std::string& name, int choice) {
        auto bot = std::make_unique<BotMachine>(BotSetup{app(),
                                                         ProgramFiles{person.fixture.Folder() / name, KV_DATA_DIR},
                                                         person.fixture.Form().Boxes(),
                                                         name,
                                                         choice < 2,
                                                         choice,
                                                         5,
                                                         true,
                                                         {}});
        return bot;
    }

    // Every lobby is polled before any machine takes its timer step, the person's first in both
    // rounds.
    void TickAll(std::vector<BotMachine*> bots) {
        person.lobby.Poll();
        for (auto* b : bots) b->Poll();
        person.Form().DXTimerTimer();
        for (auto* b : bots) b->Tick();
    }

    // Must stay above the person's machine, which is built on it and has to be destroyed before
    // it.
    InProcessBus bus;
    test::BusMachine person;
};

TEST_F(BotOnTheBus, FliesItsUnitByKeysAsAPersonDoes) {
    auto bot = MakeBot("BOT1", 1);
    ASSERT_TRUE(bot->Join(std::make_unique<InProcessSession>(bus), SessionOpenParams{}));
    const std::int32_t botId = bot->Lobby().LocalPlayer();
    ASSERT_NE(botId, 0);
    // The person's machine gets the bot's unit, and the bot its own.
    TMilunit* seen = nullptr;
    // Ends as soon as the bot's unit is seen off its spawn heading of 270. If a thousand ticks
    // pass first, the checks below fail instead of the test hanging.
    for (int tick = 0; tick < 1000 && !(seen && seen->Angle != 270); ++tick) {
        TickAll({bot.get()});
        // Looked up afresh on each tick, so a pointer from an earlier tick is not relied on.
        seen = person.Form().FindUnit(botId);
        if (seen) {
            ASSERT_TRUE(bot->Form().HasPlayerUnit);
            // Whatever the pilot holds went to the unit through the key handler.
            EXPECT_EQ(bot->Form().PlayerUnit->ControlFlags & (ctlLeft | ctlRight | ctlUp | ctlDown),
                      bot->Form().Controls.ControlFlags & (ctlLeft | ctlRight | ctlUp | ctlDown));
        }
    }
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(person.Form().LookupPlayerName(botId), "BOT1");
    // It has taken off (turning needs flying speed) and turned off the spawn heading.
    EXPECT_GE(seen->Throttle, 0.5f);
    EXPECT_NE(seen->Angle, 270);
    EXPECT_EQ(seen->Side, asAllied);
    // Both machines hold the unit at the same place: it moves by the broadcast controls.
    TickAll({bot.get()});
    // One more poll lets the person's machine take in what the bot sent during its last step,
    // before the positions are compared exactly.
    person.lobby.Poll();
    EXPECT_EQ(seen->CentreX, bot->Form().PlayerUnit->CentreX);
    EXPECT_EQ(seen->CentreY, bot->Form().PlayerUnit->CentreY);
}

TEST_F(BotOnTheBus, IsRefusedWhenTheSessionIsFull) {
    std::vector<std::unique_ptr<BotMachine>> bots;
    // Fifteen bots and the person make sixteen players, which fills the session. The vector keeps
    // the bots alive, and n % 4 goes through all four unit choices.
    for (int n = 1; n <= 15; ++n) {
        bots.push_back(MakeBot("BOT" + std::to_string(n), n % 4));
        ASSERT_TRUE(bots.back()->Join(std::make_unique<InProcessSession>(bus), SessionOpenParams{})) << n;
    }
    auto extra = MakeBot("BOT16", 0);
    EXPECT_FALSE(extra->Join(std::make_unique<InProcessSession>(bus), SessionOpenParams{}));
    EXPECT_NE(extra->Failure().find("full"), std::string::npos) << extra->Failure();
    EXPECT_EQ(extra->Form().Scene, gsNone);
    person.lobby.Poll();
    // Still sixteen: the refused bot must leave no player behind in the person's list.
    EXPECT_EQ(person.lobby.PlayerCount(), 16);
}

}  // namespace
}  // namespace kv
