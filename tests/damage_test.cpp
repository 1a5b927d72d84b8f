// What strikes a unit and what follows: the host's hit points and kill reports, the
// sparks every machine shows, bursts and their one victim, smoke, the break-up and the
// removal, desertion; and, through a whole main window, the player's return.
#include "world/milunit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "net/lobby.h"
#include "net/messages.h"
#include "platform/image_list.h"
#include "platform/inprocess_session.h"
#include "support/fake_world.h"
#include "support/bus_machine.h"
#include "support/main_form_fixture.h"
#include "world/effects.h"
#include "world/projectiles.h"

namespace kv {
namespace {

// The step passed to OnMove(), DriveUnit() and the engine's Move(). The smoke timer grows by this
// much on each call, which is where the tick counts in the smoke tests come from.
constexpr int M = 20;
// Player numbers, used as OwnerId on units and strikers. SetUp() gives both a name; a number
// without one, such as 9, is reported as 誰か, "somebody".
constexpr std::int32_t Victim = 1;
constexpr std::int32_t Shooter = 2;

// The ending of a notice for a unit shot down by a round, which follows the killer's name.
const std::string ShotDown = "に撃破されました。";

class DamageTest : public ::testing::Test {
protected:
    void SetUp() override { world.playerNames = {{Victim, "VICTIM"}, {Shooter, "SHOOTER"}}; }

    // A unit already set up, standing still, owned by Victim unless told otherwise.
    TMilunit& Unit(UnitType type, double x = 3000, double y = 3000, std::int32_t owner = Victim) {
        // Sprites are created with new and belong to the engine passed in, so the tests never
        // delete them. Cases that share one world end with engine.Clear() to keep their sprites
        // apart.
        auto* unit = new TMilunit(world.engine);
        unit->TypeId = type;
        unit->PosX = x;
        unit->PosY = y;
        unit->OwnerId = owner;
        // Needs TypeId to be in place already, as the hit points and the picture follow from the
        // type. Setting SetUpDone afterwards keeps the first OnMove() from doing the set-up
        // itself.
        unit->SetUpType();
        unit->SetUpDone = true;
        return *unit;
    }
    // A round lying still on the unit's centre.
    TTama& RoundOn(const TMilunit& unit, std::int32_t owner, std::int32_t damage = 5) {
        // The round's top left corner, not its middle, lies on the unit's centre, which is enough
        // for the two to overlap. A speed of 0 keeps it there during a tick.
        auto* round = new TTama(world.engine);
        round->PosX = unit.PosX + unit.SpriteWidth / 2;
        round->PosY = unit.PosY + unit.SpriteHeight / 2;
        round->OwnerId = owner;
        round->Damage = damage;
        round->ShotSpeed = 0;
        return *round;
    }
    // Centres the new sprite on the unit by the size its constructor gave it. The caller sets Kind
    // afterwards, which leaves the position as computed here.
    template <class T>
    T& On(const TMilunit& unit, std::int32_t owner) {
        auto* sprite = new T(world.engine);
        sprite->PosX = unit.PosX + unit.SpriteWidth / 2 - sprite->SpriteWidth / 2;
        sprite->PosY = unit.PosY + unit.SpriteHeight / 2 - sprite->SpriteHeight / 2;
        sprite->OwnerId = owner;
        return *sprite;
    }
    // Gives the names in the order played. The list keeps growing, so callers clear world.sounds
    // before the tick they want to look at.
    std::vector<std::string> SoundNames() const {
        std::vector<std::string> names;
        for (const auto& s : world.sounds) names.push_back(s.name);
        return names;
    }

    test::FakeWorld world;
};

// A hayabusa starts with 200 hit points and each round takes 5, so round 40 brings it to 0. From
// there the test follows the fixed timetable: hit at T, marked at T+1, broken up at T+2, removed
// at T+9.
TEST_F(DamageTest, HayabusaFallsToTheFortiethFiftyCaliberRoundAndIsRemovedOnTheNinthTickAfter) {
    for (bool players : {true, false}) {
        SCOPED_TRACE(players ? "the player's own unit" : "another player's unit");
        // One FakeWorld serves both passes, so what the first pass recorded has to go before the
        // second counts again.
        world.sentHitPoints.clear();
        world.sentNotices.clear();
        world.sentScoreChanges.clear();
        world.respawnCountdown = 0;
        TMilunit& unit = Unit(15);
        auto* camera = new TSprite(world.engine);
        // Keeps the camera out of the collision test, so that only the rounds meet the unit.
        camera->Collides = false;
        world.playerUnit = players ? &unit : nullptr;
        world.cameraTarget = world.playerUnit;
        world.cameraSprite = players ? camera : nullptr;
        ASSERT_EQ(unit.HitPoints, 200);
        for (int hit = 1; hit <= 40; ++hit) {
            TTama& round = RoundOn(unit, Shooter);
            // Cleared before each tick so that every hit is checked for exactly one "kan".
            world.sounds.clear();
            world.Tick();
            ASSERT_TRUE(world.All<TTama>().empty()) << "hit " << hit;
            EXPECT_EQ(SoundNames(), std::vector<std::string>{"kan"});
            EXPECT_EQ(unit.HitPoints, 200 - 5 * hit);
            ASSERT_EQ(world.sentHitPoints.size(), static_cast<std::size_t>(hit));
            EXPECT_EQ(world.sentHitPoints.back().hitPoints, 200 - 5 * hit);
            EXPECT_EQ(world.sentHitPoints.back().owner, Victim);
            EXPECT_FALSE(world.sentHitPoints.back().pickUp);
            if (hit < 40) {
                EXPECT_TRUE(world.sentScoreChanges.empty());
                EXPECT_TRUE(unit.DeathText.empty());
            }
            (void)round;
        }
        // The fatal hit sends two changes in a fixed order, first the victim's loss and then the
        // shooter's point.
        ASSERT_EQ(world.sentScoreChanges.size(), 2u);
        EXPECT_EQ(world.sentScoreChanges[0].change, -1);
        EXPECT_EQ(world.sentScoreChanges[0].owner, Victim);
        EXPECT_EQ(world.sentScoreChanges[1].change, 1);
        EXPECT_EQ(world.sentScoreChanges[1].owner, Shooter);
        EXPECT_EQ(unit.DeathText, "VICTIMがSHOOTER" + ShotDown);
        // The hit only takes the points. The unit is marked as a wreck on its next move, which is
        // why LifeState changes one tick later.
        EXPECT_EQ(unit.LifeState, 0);  // hit in tick T

        // A wreck takes nothing more and makes no sound: the round lies on it untouched.
        TTama& late = RoundOn(unit, Shooter);
        world.sounds.clear();
        world.Tick();  // T+1
        EXPECT_EQ(unit.LifeState, -1);
        EXPECT_TRUE(unit.IsVisible);
        EXPECT_FALSE(late.IsDead());
        EXPECT_TRUE(world.sounds.empty());
        EXPECT_EQ(world.sentHitPoints.size(), 40u);
        // Takes the spare round away, having shown that a wreck neither uses it up nor reports
        // another hit.
        late.Kill();

        world.Tick();  // T+2: the break-up
        EXPECT_FALSE(unit.IsVisible);
        EXPECT_EQ(SoundNames(), std::vector<std::string>{"Explosion"});
        // One piece of wreckage flies off for each pattern in the type's own _JIB picture.
        EXPECT_EQ(static_cast<int>(world.All<TJIB>().size()), world.images.Find("hayabusa_JIB").PatternCount());
        for (int tick = 3; tick <= 8; ++tick) {
            // Move() and Dead() are called separately so that the unit can be examined after its
            // move but before the dead are swept. HiddenTicks starts with the break-up at T+2: 1
            // at T+3, 6 at T+8.
            world.engine.Move(M);
            ASSERT_FALSE(unit.IsDead()) << "T+" << tick;
            world.engine.Dead();
            EXPECT_EQ(unit.HiddenTicks, tick - 2);
        }
        EXPECT_TRUE(world.sentNotices.empty());
        EXPECT_EQ(world.respawnCountdown, 0);
        // Dead() is left out here on purpose: the unit is marked dead but still in memory, so its
        // members can be read below.
        world.engine.Move(M);  // T+9
        EXPECT_TRUE(unit.IsDead());
        EXPECT_FALSE(unit.GunPos);
        // The text was composed at the fatal hit, but the notice goes out only now, at the
        // removal.
        EXPECT_EQ(world.sentNotices, std::vector<std::string>{"VICTIMがSHOOTER" + ShotDown});
        // Only the loss of the player's own unit starts the countdown and ends the camera. When
        // somebody else's unit is removed, the countdown stays at 0 and the camera lives on.
        EXPECT_EQ(world.respawnCountdown, players ? 400 : 0);
        EXPECT_EQ(world.playerUnit, nullptr);
        EXPECT_EQ(world.cameraTarget, nullptr);
        EXPECT_EQ(camera->IsDead(), players);
        world.engine.Clear();
    }
}

// Damage is decided by the host alone. Elsewhere the sound, the flash and the end of the round
// still happen, while hit points, reports and scores stay untouched until the host's word arrives.
TEST_F(DamageTest, OffTheHostRoundsStillSparkAndVanishButTakeNothing) {
    world.host = false;
    TMilunit& unit = Unit(15);
    RoundOn(unit, Shooter, 10);
    world.Tick();
    EXPECT_EQ(unit.HitPoints, 200);
    EXPECT_TRUE(world.All<TTama>().empty());  // swept
    EXPECT_EQ(SoundNames(), std::vector<std::string>{"kan"});
    EXPECT_TRUE(world.sentHitPoints.empty());
    EXPECT_TRUE(world.sentScoreChanges.empty());
    EXPECT_EQ(world.All<TExplosion>().size(), 1u);
}

TEST_F(DamageTest, HitFlashSitsOnTheRoundJustAboveTheUnit) {
    for (int depth : {0, 10}) {
        TMilunit& unit = Unit(1);
        unit.SetDrawZ(depth);
        TTama& round = RoundOn(unit, Shooter);
        round.PosX += 7;  // off centre: the flash follows the round, not the unit
        bool done = false;
        // Called directly instead of through a tick, so the round is marked dead but not swept and
        // its position can be compared with the flash.
        unit.OnCollision(round, done);
        EXPECT_TRUE(done);
        EXPECT_TRUE(round.IsDead());
        // Switched off at once, because a dead round stays in the engine until the sweep and could
        // otherwise strike a second unit in the same pass.
        EXPECT_FALSE(round.Collides);
        const auto flashes = world.All<TExplosion>();
        ASSERT_EQ(flashes.size(), 1u);
        const TExplosion& flash = *flashes[0];
        const auto& image = world.images.Find("explosion_s");
        EXPECT_EQ(flash.Kind, TExplosion::HitFlash);
        EXPECT_EQ(flash.Image, &image);
        EXPECT_EQ(flash.SpriteWidth, image.PatternWidth());
        // The picture shown is explosion_s, but the number of animation frames comes from the
        // larger "Explosion" picture.
        EXPECT_EQ(flash.AnimFrames, world.images.Find("Explosion").PatternCount());
        // One above the unit's depth, so the flash is drawn over it both on the ground at 0 and in
        // flight at 10.
        EXPECT_EQ(flash.DrawZ(), depth + 1);
        // Centre on centre: the round's position plus half its size, less half the flash's pattern
        // size.
        EXPECT_EQ(flash.PosX, round.PosX + round.SpriteWidth / 2 - image.PatternWidth() / 2);
        EXPECT_EQ(flash.PosY, round.PosY + round.SpriteHeight / 2 - image.PatternHeight() / 2);
        world.engine.Clear();
    }
}

// One striking sprite against one unit, from the unit's collision handler.
TEST_F(DamageTest, WhatEachStrikingSpriteTakes) {
    enum Striker { Round, Rocket, Shell, RocketBurst, ShellBurst, BombBurst, Flash, Puff };
    const struct {
        const char* what;
        Striker striker;
        bool own;     // the striker carries the unit's own number
        bool flying;  // the unit is an aircraft in flight (depth 10)
        std::int32_t loss;
        bool stillCollides;  // the striker afterwards
    } cases[] = {
        {"enemy round", Round, false, true, 5, false},
        {"own round", Round, true, true, 0, true},
        {"enemy rocket", Rocket, false, true, 10, false},
        {"own rocket", Rocket, true, true, 0, true},
        {"enemy shell on a tank", Shell, false, false, 10, false},
        {"enemy rocket burst", RocketBurst, false, true, 170, false},
        {"own rocket burst", RocketBurst, true, true, 0, true},
        {"enemy shell burst on a tank", ShellBurst, false, false, 170, false},
        {"own shell burst on a tank", ShellBurst, true, false, 0, true},
        {"own bomb burst on a tank", BombBurst, true, false, 500, false},
        {"enemy bomb burst on a tank", BombBurst, false, false, 500, false},
        {"bomb burst under an aircraft in flight", BombBurst, false, true, 0, true},
        {"hit flash", Flash, false, false, 0, true},
        {"smoke", Puff, false, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        world.sentHitPoints.clear();
        // Type 1 stands for the aircraft and type 24 for the tank. The depth is set by hand
        // because no move runs here that would set it.
        TMilunit& unit = Unit(c.flying ? 1 : 24);
        unit.SetDrawZ(c.flying ? 10 : 0);
        const std::int32_t before = unit.HitPoints;
        const std::int32_t owner = c.own ? Victim : Shooter;
        TSprite* striker = nullptr;
        // Set only for rockets and shells, the strikers that have a fuse to check afterwards. It
        // stays null for the others, including the Round case, which is a TTama.
        THouRocket* round = nullptr;
        switch (c.striker) {
        case Round: striker = &RoundOn(unit, owner); break;
        case Rocket:
        case Shell:
            round = &On<THouRocket>(unit, owner);
            round->Kind = c.striker == Shell ? THouRocket::ShellKind : THouRocket::RocketKind;
            striker = round;
            break;
        case RocketBurst:
        case ShellBurst:
        case BombBurst:
        case Flash: {
            auto& burst = On<TExplosion>(unit, owner);
            burst.Kind = c.striker == RocketBurst  ? TExplosion::RocketBurst
                         : c.striker == ShellBurst ? TExplosion::ShellBurst
                         : c.striker == BombBurst  ? TExplosion::BombBurst
                                                   : TExplosion::HitFlash;
            striker = &burst;
            break;
        }
        case Puff: striker = new TSmoke(world.engine); break;
        }
        bool done = false;
        unit.OnCollision(*striker, done);
        // True even when nothing was taken: the handler reports the meeting as dealt with whether
        // or not it did harm.
        EXPECT_TRUE(done);
        EXPECT_EQ(unit.HitPoints, before - c.loss);
        EXPECT_EQ(striker->Collides, c.stillCollides);
        // The host reports hit points only when they changed, so a harmless touch puts nothing on
        // the network.
        EXPECT_EQ(world.sentHitPoints.size(), c.loss > 0 ? 1u : 0u);
        if (round) {
            // A direct hit sets the fuse to -1, while an own rocket that passes through its unit
            // keeps 0 and flies on.
            EXPECT_EQ(round->FuseState, c.loss > 0 ? -1 : 0);
        }
        world.engine.Clear();
    }
}

// The wording depends on the striker: a round, a rocket burst and a bomb burst each have their own
// sentence. A killer's number that no player has gives "somebody" in place of a name.
TEST_F(DamageTest, KillNoticeNamesVictimKillerAndWhatDidIt) {
    const struct {
        const char* what;
        std::int32_t killer;
        std::uint8_t burstKind;  // 255: a round
        std::string text;
    } cases[] = {
        {"round", Shooter, 255, "VICTIMがSHOOTERに撃破されました。"},
        {"round of a number nobody has", 9, 255, "VICTIMが誰かに撃破されました。"},
        {"rocket burst", Shooter, TExplosion::RocketBurst, "VICTIMがSHOOTERの攻撃でばらばらになりました。"},
        {"own bomb", Victim, TExplosion::BombBurst, "VICTIMがVICTIMに爆撃されて消滅しました。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        world.sentScoreChanges.clear();
        TMilunit& unit = Unit(25);
        // One hit point left, so even the weakest striker here, a round of 5, is fatal and
        // produces a text.
        unit.HitPoints = 1;
        TSprite* striker = nullptr;
        if (c.burstKind == 255) {
            striker = &RoundOn(unit, c.killer);
        } else {
            auto& burst = On<TExplosion>(unit, c.killer);
            burst.Kind = c.burstKind;
            striker = &burst;
        }
        bool done = false;
        unit.OnCollision(*striker, done);
        EXPECT_EQ(unit.DeathText, c.text);
        ASSERT_EQ(world.sentScoreChanges.size(), 2u);
        EXPECT_EQ(world.sentScoreChanges[0].change, -1);
        EXPECT_EQ(world.sentScoreChanges[0].owner, Victim);
        // The point goes to the striker's owner without regard to who that is. For the own bomb
        // both changes go to Victim and cancel out, and for number 9 the change is still sent.
        EXPECT_EQ(world.sentScoreChanges[1].change, 1);
        EXPECT_EQ(world.sentScoreChanges[1].owner, c.killer);
        world.engine.Clear();
    }
}

TEST_F(DamageTest, DirectHitOfARocketOrShellReadsItsOwnNotice) {
    TMilunit& unit = Unit(24);
    // Exactly what a direct hit takes: 10 - 10 = 0, and reaching 0 already counts as destroyed.
    unit.HitPoints = 10;
    auto& shell = On<THouRocket>(unit, Shooter);
    shell.Kind = THouRocket::ShellKind;
    bool done = false;
    unit.OnCollision(shell, done);
    EXPECT_EQ(unit.HitPoints, 0);
    EXPECT_EQ(unit.DeathText, "VICTIMがSHOOTERの砲弾かロケットの直撃を受けてばらばらになりました。");
}

// A received notice is cut to the longest the game makes: every notice of two players
// with the longest names a player can take still reaches the others whole.
TEST_F(DamageTest, EveryNoticeOfTheLongestNamesReachesTheOthersWhole) {
    world.playerNames = {{Victim, std::string(SessionMaxNameBytes, 'V')},
                         {Shooter, std::string(SessionMaxNameBytes, 'S')}};
    std::vector<std::string> notices;
    // Takes a function that builds the striker, not the striker itself, because it has to be
    // placed on a unit that exists only inside this lambda. The text is copied out before Clear()
    // frees the unit.
    const auto strike = [&](auto makeStriker) {
        TMilunit& unit = Unit(25);
        unit.HitPoints = 1;
        bool done = false;
        unit.OnCollision(makeStriker(unit), done);
        notices.push_back(unit.DeathText);
        world.engine.Clear();
    };
    // The return type is spelled out so that the sprite comes back by reference. A deduced type
    // would be a value, and the unit would meet a copy.
    strike([&](TMilunit& unit) -> TSprite& { return RoundOn(unit, Shooter); });
    for (std::uint8_t kind : {TExplosion::RocketBurst, TExplosion::BombBurst}) {
        strike([&](TMilunit& unit) -> TSprite& {
            auto& burst = On<TExplosion>(unit, Shooter);
            burst.Kind = kind;
            return burst;
        });
    }
    strike([&](TMilunit& unit) -> TSprite& {
        auto& shell = On<THouRocket>(unit, Shooter);
        shell.Kind = THouRocket::ShellKind;
        return shell;
    });
    // A unit this far out is arrested on its first move, which adds the one notice that names a
    // single player.
    TMilunit& deserter = Unit(24, 9300, 4000);
    deserter.OnMove(M);
    notices.push_back(deserter.DeathText);

    std::size_t longest = 0;
    for (const std::string& text : notices) {
        ASSERT_FALSE(text.empty());
        // Encodes and decodes each notice and compares it with the original; a text above the
        // limit would come back shortened and differ.
        EXPECT_EQ(DecodeMessage(EncodeMessage(NoticeMessage{text})), NetMessage(NoticeMessage{text})) << text;
        std::size_t characters = 0;
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes, which have the form
        // 10xxxxxx. For example が is E3 81 8C: only E3 is counted, so three bytes make one
        // character.
        for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        longest = std::max(longest, characters);
    }
    // Tests for equality so that it fails both ways: when a notice outgrows the limit, and when
    // the limit is larger than any notice needs.
    EXPECT_EQ(longest, NoticeLimit) << "the limit is the longest notice, no longer";
}

TEST_F(DamageTest, BombBurstSparesTheAircraftInFlightAndHurtsOneTankOnly) {
    // In list order: the aircraft tests itself first, then the two tanks.
    TMilunit& plane = Unit(1, 3000, 3000, 5);
    plane.Throttle = 1.0f;  // in flight: depth 10 from its own drive step
    TMilunit& first = Unit(24, 3000, 3000, Victim);
    TMilunit& second = Unit(25, 3000, 3000, 6);
    auto& burst = On<TExplosion>(first, Shooter);
    burst.Kind = TExplosion::BombBurst;
    // All three units overlap the burst in this one tick. The plane has climbed to depth 10 in its
    // move, before collisions are tested, and is spared. The first tank takes 500 and switches the
    // burst off, so the second keeps its 600.
    world.Tick();
    EXPECT_EQ(plane.DrawZ(), 10);
    EXPECT_EQ(plane.HitPoints, 400);
    EXPECT_EQ(first.HitPoints, 700 - 500);
    EXPECT_EQ(second.HitPoints, 600);
    EXPECT_FALSE(burst.Collides);
}

// A puff needs at most 20 hit points and a timer that has passed 50 after the step of 20. With 31
// it reaches 51 and smokes; with 30 it stops at exactly 50 and does not.
TEST_F(DamageTest, UnitSmokesAtTwentyHitPointsAndNotAtTwentyOne) {
    const struct {
        std::int32_t hitPoints;
        std::int32_t smokeTimer;
        bool puff;
    } cases[] = {{20, 31, true}, {1, 31, true}, {21, 31, false}, {20, 30, false}, {500, 1000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hitPoints);
        TMilunit& unit = Unit(15);
        unit.Angle = 90;
        // Angle alone does not turn the course the smoke is measured against, so one drive step
        // carries the heading over before OnMove().
        unit.DriveUnit(M);  // heading 90 in the course
        unit.HitPoints = c.hitPoints;
        unit.SmokeTimer = c.smokeTimer;
        const double x = unit.PosX, y = unit.PosY;
        unit.OnMove(M);
        const auto puffs = world.All<TSmoke>();
        ASSERT_EQ(puffs.size(), c.puff ? 1u : 0u);
        // A puff starts the timer again from 0. Without one the timer simply runs on, even in a
        // unit that is too healthy to smoke.
        EXPECT_EQ(unit.SmokeTimer, c.puff ? 0 : c.smokeTimer + M);
        if (c.puff) {
            const TSmoke& puff = *puffs[0];
            EXPECT_EQ(puff.Image, &world.images.Find("Smoke"));
            EXPECT_EQ(puff.DrawZ(), 8);
            EXPECT_EQ(puff.Course.Speed, 0.1L);
            EXPECT_GE(puff.DriftAngle, 259);  // straight back from 90, within 10 degrees
            EXPECT_LE(puff.DriftAngle, 279);
            EXPECT_EQ(puff.PosX, x + unit.SpriteWidth / 2 - puff.SpriteWidth / 2);
            EXPECT_EQ(puff.PosY, y + unit.SpriteHeight / 2 - puff.SpriteHeight / 2);
        }
        world.engine.Clear();
    }
}

// The timer goes 20, 40, 60: the third step is the first above 50, puffs and resets it, and the
// same count repeats up to ticks 6 and 9. Only the unit is moved, so no earlier puff can fade and
// spoil the count.
TEST_F(DamageTest, DamagedUnitPuffsEveryThirdTick) {
    TMilunit& unit = Unit(24);
    unit.HitPoints = 5;
    std::vector<int> puffTicks;
    for (int tick = 1; tick <= 9; ++tick) {
        const auto before = world.All<TSmoke>().size();
        unit.OnMove(M);
        if (world.All<TSmoke>().size() > before) puffTicks.push_back(tick);
    }
    EXPECT_EQ(puffTicks, (std::vector<int>{3, 6, 9}));
}

// At x = 9300 the unit has left the field. There is no killer, so one score change goes out, the
// deserter's own loss, and a machine that is not the host leaves the unit as it was.
TEST_F(DamageTest, DeserterIsArrestedByTheHostAndBreaksUpOnTheNextTick) {
    for (bool host : {true, false}) {
        SCOPED_TRACE(host);
        world.host = host;
        world.sentHitPoints.clear();
        world.sentScoreChanges.clear();
        TMilunit& unit = Unit(24, 9300, 4000);
        unit.OnMove(M);
        if (!host) {
            EXPECT_EQ(unit.HitPoints, 700);
            EXPECT_TRUE(world.sentScoreChanges.empty());
            EXPECT_TRUE(world.sentHitPoints.empty());
            world.engine.Clear();
            continue;
        }
        EXPECT_EQ(unit.HitPoints, 0);
        // The arrest happens inside OnMove(), so the same call can mark the wreck. A unit that is
        // shot is marked only on its next move, which is why the break-up comes one tick sooner
        // here.
        EXPECT_EQ(unit.LifeState, -1);  // marked in the same tick
        EXPECT_EQ(unit.DeathText, "VICTIMは逃亡したため憲兵に逮捕されました。");
        ASSERT_EQ(world.sentScoreChanges.size(), 1u);
        EXPECT_EQ(world.sentScoreChanges[0].change, -1);
        EXPECT_EQ(world.sentScoreChanges[0].owner, Victim);
        ASSERT_EQ(world.sentHitPoints.size(), 1u);
        EXPECT_EQ(world.sentHitPoints[0].hitPoints, 0);
        EXPECT_EQ(world.sentHitPoints[0].owner, Victim);
        EXPECT_TRUE(unit.IsVisible);
        unit.OnMove(M);
        EXPECT_FALSE(unit.IsVisible);
        world.engine.Clear();
    }
}

// The hit points are set without a strike, so DeathText stays empty. The removal still happens on
// the normal timetable, and the host sends its notice even with no text in it.
TEST_F(DamageTest, UnitWhoseEndWasNeverReportedHereSendsAnEmptyNoticeFromTheHostOnly) {
    for (bool host : {true, false}) {
        world.host = host;
        world.sentNotices.clear();
        TMilunit& unit = Unit(25);
        unit.HitPoints = 0;  // as a hit-point message leaves it
        // Nine ticks cover the whole end: the first marks the wreck, the second breaks it up and
        // the ninth removes it, the same span as T+1 to T+9 above.
        for (int tick = 0; tick < 9; ++tick) world.Tick();
        EXPECT_TRUE(world.All<TMilunit>().empty());
        EXPECT_EQ(world.sentNotices, host ? std::vector<std::string>{""} : std::vector<std::string>{});
        world.engine.Clear();
    }
}

TEST_F(DamageTest, PictureWithoutWreckageFailsTheBreakUpByName) {
    TMilunit& unit = Unit(15);
    unit.Image = &world.images.Find("bomb");
    // Already marked as a wreck, so the next move goes straight to the break-up and looks for
    // wreckage to go with "bomb", which has none.
    unit.LifeState = -1;
    EXPECT_THROW(unit.OnMove(M), ImageListError);
}

// --- a whole machine ---------------------------------------------------------------

TEST(DamageOnAMachine, PlayersUnitShotDownComesBackFourHundredTicksAfterItsRemoval) {
    test::MainFormFixture fixture;
    TMainForm& form = fixture.Form();
    TDXPlayForm lobby;
    form.SetLobby(&lobby);
    lobby.SetHost(&form);
    lobby.SetSession(MakeSoloSession("VICTIM"), {});
    form.Choices.unitChoice = 3;  // a Type 97 tank
    form.StartScene(gsPlay);
    lobby.OpenSession();
    ASSERT_TRUE(form.IsHost());
    ASSERT_TRUE(form.HasPlayerUnit);
    form.DXTimerTimer();
    TMilunit* unit = form.PlayerUnit;
    ASSERT_EQ(unit->HitPoints, 600);
    unit->HitPoints = 5;
    auto* round = new TTama(form.SpriteEngine);
    round->PosX = unit->PosX + unit->SpriteWidth / 2;
    round->PosY = unit->PosY + unit->SpriteHeight / 2;
    // A number outside the session, so the notice below must say "somebody" and no other player's
    // score is involved.
    round->OwnerId = lobby.LocalPlayer() + 1;  // nobody in this session
    round->Damage = 5;
    round->ShotSpeed = 0;
    form.DXTimerTimer();  // T: hit, and the hit points come back through the lobby
    EXPECT_EQ(unit->HitPoints, 0);
    EXPECT_EQ(form.Score, -1);
    for (int tick = 1; tick <= 8; ++tick) form.DXTimerTimer();
    ASSERT_TRUE(form.HasPlayerUnit);
    form.DXTimerTimer();  // T+9: removed
    EXPECT_FALSE(form.HasPlayerUnit);
    EXPECT_EQ(form.PlayerUnit, nullptr);
    EXPECT_EQ(form.CameraSprite, nullptr);
    EXPECT_EQ(form.Notice.NoticeText, "VICTIMが誰かに撃破されました。");
    // The countdown started at 400 and the same tick took its first step.
    EXPECT_EQ(form.Respawn.RespawnCountdown, 399);
    // The unit that started play was requested too, so the test compares with the count so far
    // instead of expecting 1.
    const int requests = lobby.Sent().unitRequests;
    // 399 less 398 leaves 1, so no request may have gone out yet. The single tick after this loop
    // takes the last step to 0 and sends it.
    for (int tick = 0; tick < 398; ++tick) form.DXTimerTimer();
    EXPECT_EQ(lobby.Sent().unitRequests, requests);
    EXPECT_FALSE(form.HasPlayerUnit);
    form.DXTimerTimer();
    EXPECT_EQ(lobby.Sent().unitRequests, requests + 1);
    ASSERT_TRUE(form.HasPlayerUnit);
    EXPECT_EQ(form.Score, -1);
    // The new unit gets its type and hit points on its first move, so they can be read only after
    // one more tick.
    form.DXTimerTimer();
    EXPECT_EQ(form.PlayerUnit->HitPoints, 600);
    EXPECT_EQ(form.PlayerUnit->OwnerScore, -1);
}

// Two machines on one in-process bus: the host's verdict reaches both.
using Machine = test::BusMachine;

// Joins two machines in one process to show that a hit decided on the host alone reaches the other
// by messages: hit points, scores, the notice, the removal and the new unit.
TEST(DamageOnTheBus, TankShotDownOnTheHostIsReportedOnBothAndComesBackOnBoth) {
    TApplication app;
    InProcessBus bus;
    Machine host(app, bus, "A", 0);   // a hayabusa
    Machine other(app, bus, "B", 3);  // a Type 97 tank at the same spawn
    // Nothing crosses the bus until a lobby polls. Several rounds in turn let an answer to a
    // message, and the answer to that, arrive before the test goes on.
    auto pump = [&] {
        for (int round = 0; round < 6; ++round) {
            host.lobby.Poll();
            other.lobby.Poll();
        }
    };
    // Both machines take their step before messages are exchanged, so neither sees the other's
    // news in the middle of a tick.
    auto tick = [&] {
        host.Form().DXTimerTimer();
        other.Form().DXTimerTimer();
        pump();
    };
    // Must come before the player numbers and the host's role are read, as the joining messages
    // have to be handled first.
    pump();
    const std::int32_t a = host.lobby.LocalPlayer();
    const std::int32_t b = other.lobby.LocalPlayer();
    ASSERT_TRUE(host.Form().IsHost());
    ASSERT_FALSE(other.Form().IsHost());
    tick();
    for (Machine* m : {&host, &other}) {
        ASSERT_TRUE(m->Form().FindUnit(a) && m->Form().FindUnit(b));
        ASSERT_EQ(m->Form().FindUnit(b)->HitPoints, 600);
        // Set on both machines alike, so the 0 found on each later can only come from the one
        // round of 5 and its report.
        m->Form().FindUnit(b)->HitPoints = 5;
    }
    // A round of A's lying on B's tank, on the host only: only there can it be decided.
    TMilunit* tank = host.Form().FindUnit(b);
    // Put into the host's engine only. If the other machine reaches 0 as well, it was told so and
    // did not work it out from a round of its own.
    auto* round = new TTama(host.Form().SpriteEngine);
    round->PosX = tank->PosX + tank->SpriteWidth / 2;
    round->PosY = tank->PosY + tank->SpriteHeight / 2;
    round->OwnerId = a;
    round->Damage = 5;
    round->ShotSpeed = 0;
    tick();
    for (Machine* m : {&host, &other}) {
        EXPECT_EQ(m->Form().FindUnit(b)->HitPoints, 0);
        EXPECT_EQ(m->Form().FindUnit(b)->OwnerScore, -1);
        EXPECT_EQ(m->Form().FindUnit(a)->OwnerScore, 1);
    }
    // The scores on the two forms mirror each other: the shooter's machine shows the point gained,
    // the victim's the point lost.
    EXPECT_EQ(host.Form().Score, 1);
    EXPECT_EQ(other.Form().Score, -1);
    const std::string notice = "BがAに撃破されました。";
    // Carries both machines from T to T+9, the tick in which the unit is removed and the notice
    // sent.
    for (int i = 0; i < 9; ++i) tick();
    for (Machine* m : {&host, &other}) {
        EXPECT_EQ(m->Form().Notice.NoticeText, notice);
        EXPECT_NE(m->PlayLog().find(notice), std::string::npos);
        EXPECT_EQ(m->Form().FindUnit(b), nullptr);
    }
    EXPECT_FALSE(other.Form().HasPlayerUnit);
    EXPECT_TRUE(host.Form().HasPlayerUnit);
    // The countdown of 400 took its first step on the tick of the removal.
    int waited = 0;
    // The bound of 500 ends the loop if the unit never comes back. The expected wait is 400 less
    // the step already taken, 399.
    while (waited < 500 && !other.Form().HasPlayerUnit) {
        tick();
        ++waited;
    }
    ASSERT_TRUE(other.Form().HasPlayerUnit);
    EXPECT_EQ(waited, 399);
    // Lets the returned unit set itself up on each machine before its hit points are read.
    tick();
    for (Machine* m : {&host, &other}) {
        const TMilunit* back = m->Form().FindUnit(b);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->HitPoints, 600);
        EXPECT_EQ(back->OwnerScore, -1);
    }
}

}  // namespace
}  // namespace kv
