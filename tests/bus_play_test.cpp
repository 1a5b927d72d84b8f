// Several machines of the game in one process, joined by the in-process session: the
// join exchange, the units' replay, the host's verdicts and the host passing on.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/replay_budget.h"
#include "net/lobby.h"
#include "net/messages.h"
#include "platform/inprocess_session.h"
#include "support/bus_machine.h"
#include "support/main_form_fixture.h"
#include "world/item.h"
#include "world/milunit.h"
#include "world/unit_types.h"

namespace kv {
namespace {

using Machine = test::BusMachine;

std::vector<const TItem*> ItemsOf(TMainForm& form) {
    std::vector<const TItem*> items;
    for (int i = 0; i < form.SpriteEngine.Count(); ++i)
        if (const auto* item = dynamic_cast<const TItem*>(&form.SpriteEngine.Item(i)); item && !item->IsDead())
            items.push_back(item);
    return items;
}

struct Bus : test::BusGame {};

TEST_F(Bus, JoinExchangeGivesEveryMachineEveryUnitAtItsSidesSpawnPoint) {
    Machine& host = Join("A", 0);
    Machine& second = Join("B", 1);
    Machine& third = Join("C", 2);
    for (auto* m : {&host, &second, &third}) {
        ASSERT_EQ(m->Units(), 3) << m->lobby.LookupPlayerName(m->Id());
        const TMilunit* hayabusa = m->Form().FindUnit(host.Id());
        const TMilunit* spitfire = m->Form().FindUnit(second.Id());
        const TMilunit* tank = m->Form().FindUnit(third.Id());
        ASSERT_TRUE(hayabusa && spitfire && tank);
        EXPECT_EQ(hayabusa->TypeId, 15);
        EXPECT_EQ(hayabusa->Side, asJapanese);
        EXPECT_DOUBLE_EQ(hayabusa->PosX, 415);
        EXPECT_DOUBLE_EQ(hayabusa->PosY, 2550);
        EXPECT_EQ(spitfire->TypeId, 1);
        EXPECT_EQ(tank->TypeId, 24);
        EXPECT_DOUBLE_EQ(tank->PosX, 8515);
        EXPECT_DOUBLE_EQ(tank->PosY, 8550);
    }
    EXPECT_EQ(second.Form().PlayerUnit, second.Form().FindUnit(second.Id()));
    EXPECT_TRUE(second.Form().HasPlayerUnit);
    EXPECT_NE(second.Form().CameraSprite, nullptr);
    // The login lines: each machine saw each newcomer (itself included) arrive.
    EXPECT_EQ(host.lobby.ChatMemo.size(), 3u);
    EXPECT_EQ(third.lobby.ChatMemo.front(), "  A さんがログイン中。");
}

TEST_F(Bus, ASecondAnnounceWhileTheUnitLivesChangesNothing) {
    Machine& host = Join("A", 0);
    Machine& second = Join("B", 3);
    second.lobby.RequestNewUnit();
    Pump();
    EXPECT_EQ(host.Units(), 2);
    EXPECT_EQ(second.Units(), 2);
}

TEST_F(Bus, UnitStateReplaysTheMovesThisCopyMadeBeyondTheSendersCount) {
    Machine& host = Join("A", 0);
    Machine& second = Join("B", 1);
    TMilunit* copy = host.Form().FindUnit(second.Id());
    ASSERT_NE(copy, nullptr);
    for (int tick = 0; tick < 5; ++tick) host.Form().DXTimerTimer();  // the copy moves on here
    TMilunit* own = second.Form().PlayerUnit;
    for (int tick = 0; tick < 2; ++tick) second.Form().DXTimerTimer();
    const std::int32_t sentTicks = own->MoveTicks;
    ASSERT_LT(sentTicks, copy->MoveTicks);
    second.Form().SendUnitState();
    Pump();
    EXPECT_EQ(copy->MoveTicks, sentTicks);     // replayed, then set to the sender's count
    EXPECT_GT(copy->Throttle, own->Throttle);  // the replay ran the take-off on
}

// A unit record is about its sender's own unit: the number written in it is not taken,
// whether another player's (a second unit of that player) or none (a unit that would
// outlive its owner and score for a side).
TEST_F(Bus, AUnitStateMovesOnlyItsSendersUnitWhateverOwnerItNames) {
    Machine& host = Join("A", 0);
    Machine& second = Join("B", 1);
    for (const std::int32_t claimed : {host.Id(), 0, 77}) {
        SCOPED_TRACE(claimed);
        UnitStateMessage state;
        state.Unit = JoinUnitAnnounce(second.Id(), 1, 0).Unit;
        state.Unit.OwnerId = claimed;
        state.Unit.X = 1234;
        state.Unit.MoveTicks = host.Form().FindUnit(second.Id())->MoveTicks;
        host.lobby.DXPlayMessage(static_cast<std::uint32_t>(second.Id()), EncodeMessage(state));
        ASSERT_NE(host.Form().FindUnit(second.Id()), nullptr);
        EXPECT_EQ(host.Form().FindUnit(second.Id())->PosX, 1234);
        EXPECT_EQ(host.Units(), 2);
        EXPECT_NE(host.Form().FindUnit(host.Id())->PosX, 1234);
        if (claimed != host.Id()) {
            EXPECT_EQ(host.Form().FindUnit(claimed), nullptr);
        }
    }
}

// States from far behind the copy, many between two ticks: the first ones replay their
// moves while the sender's budget for the tick lasts, the rest are taken as they are,
// and the error log hears of it once.
TEST_F(Bus, ReplayedMovesForOneSenderAreBoundedPerTick) {
    Machine& host = Join("A", 0);
    Machine& second = Join("B", 1);
    TMilunit* copy = host.Form().FindUnit(second.Id());
    ASSERT_NE(copy, nullptr);
    const auto stateBehind = [&](std::int32_t moves) {
        UnitStateMessage state;
        state.Unit = JoinUnitAnnounce(second.Id(), 1, 0).Unit;
        state.Unit.X = 4000;
        state.Unit.Y = 4000;
        state.Unit.Throttle = 1.0f;
        state.Unit.MoveTicks = copy->MoveTicks - moves;
        return EncodeMessage(state);
    };
    // Whether the unit stands where the record put it, not a move further.
    const auto send = [&](std::int32_t moves) {
        host.lobby.DXPlayMessage(static_cast<std::uint32_t>(second.Id()), stateBehind(moves));
        return copy->PosX == 4000 && copy->PosY == 4000;
    };
    host.Form().DXTimerTimer();
    const auto within = static_cast<std::int32_t>(ReplayBudget::MovesPerTick / 2);
    EXPECT_FALSE(send(within)) << "replayed: the unit moved on from where the record put it";
    EXPECT_FALSE(send(within)) << "the rest of the tick's budget";
    EXPECT_TRUE(send(1)) << "beyond the budget: taken as it is";
    EXPECT_TRUE(send(15000));
    host.Form().DXTimerTimer();
    EXPECT_FALSE(send(within)) << "a new tick, a new budget";
    // One line for the sender, however many states went beyond.
    std::ifstream in(host.fixture.Folder() / "ERRORS.LOG", std::ios::binary);
    const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("player " + std::to_string(second.Id())), std::string::npos) << errors;
}

TEST_F(Bus, HostVerdictsAreTakenOnlyFromTheHostAndScoresAdd) {
    Machine& host = Join("A", 0);
    Machine& second = Join("B", 1);
    // A non-host's census and hit points are not taken anywhere.
    second.Form().Census.JapanOccupation = 99;
    second.lobby.SendOccupation();
    second.lobby.SendHitPoints(1, host.Id(), false);
    Pump();
    EXPECT_EQ(host.Form().Census.JapanOccupation, 0);
    EXPECT_NE(host.Form().FindUnit(host.Id())->HitPoints, 1);
    // The host's are, on every machine but that the occupation never reaches its sender.
    host.Form().Census.JapanOccupation = 4;
    host.lobby.SendOccupation();
    host.lobby.SendScoreChange(2, second.Id());
    host.lobby.SendScoreChange(3, second.Id());
    Pump();
    EXPECT_EQ(second.Form().Census.JapanOccupation, 4);
    EXPECT_EQ(second.Form().Score, 5);
    EXPECT_EQ(host.Form().FindUnit(second.Id())->OwnerScore, 5);
    EXPECT_EQ(host.Form().Score, 0);
}

TEST_F(Bus, WhenTheHostLeavesTheEarliestSurvivorHostsAndEndsTheLeaversUnit) {
    Join("A", 0);
    Machine& second = Join("B", 1);
    Machine& third = Join("C", 2);
    const std::int32_t leaver = machines.front()->Id();
    machines.front().reset();
    machines.erase(machines.begin());
    Pump();
    EXPECT_TRUE(second.lobby.IsHost());
    EXPECT_FALSE(third.lobby.IsHost());
    EXPECT_EQ(second.Form().FindUnit(leaver)->HitPoints, 0);
    EXPECT_EQ(third.Form().FindUnit(leaver)->HitPoints, 0);
    EXPECT_NE(third.lobby.ChatMemo.back().find("A さんがログアウトしました。"), std::string::npos);
}

TEST_F(Bus, ChatLinesNamesAndLeavingOnANonHost) {
    Machine& host = Join("A", 0);
    Machine& second = Join("B", 1);
    second.lobby.ChatEdit = "こんにちは";
    second.lobby.ChatSendBtnClick();
    second.lobby.ChatEdit.clear();
    second.lobby.ChatSendBtnClick();  // an empty line still shows who spoke
    Pump();
    for (auto* m : {&host, &second}) {
        ASSERT_GE(m->lobby.ChatMemo.size(), 2u);
        EXPECT_EQ(m->lobby.ChatMemo[m->lobby.ChatMemo.size() - 2], "B :    こんにちは");
        EXPECT_EQ(m->lobby.ChatMemo.back(), "B :    ");
        EXPECT_EQ(m->Form().Notice.NoticeText, "B :    ");
    }
    EXPECT_TRUE(second.lobby.ChatEdit.empty());
    EXPECT_EQ(host.lobby.LookupPlayerName(second.Id()), "B");
    EXPECT_EQ(host.lobby.LookupPlayerName(4242), "誰か");

    // A third player leaves: the non-host only logs it, the host also ends the unit.
    Machine& third = Join("C", 2);
    const std::int32_t leaver = third.Id();
    machines.back().reset();
    machines.pop_back();
    Pump();
    EXPECT_EQ(second.lobby.ChatMemo.back(), "  C さんがログアウトしました。");
    EXPECT_EQ(second.Form().FindUnit(leaver)->HitPoints, 0);  // through the host's message
}

TEST_F(Bus, UnitAndItemRecordsOutsidePlayAreLost) {
    Machine& host = Join("A", 0);
    host.Form().Scene = gsNone;  // not playing, yet still in the session
    Machine& second = Join("B", 1);
    host.lobby.SendItem(0, 10, 10, 5, true);
    Pump();
    EXPECT_EQ(host.Units(), 1);  // B's announce was lost here, so no answer went back
    EXPECT_EQ(second.Units(), 1);
    EXPECT_EQ(ItemsOf(host.Form()).size(), 0u);
    EXPECT_EQ(ItemsOf(second.Form()).size(), 1u);
}

TEST_F(Bus, AimViewDrawsTheAimMarkAtTheScreensMiddle) {
    Machine& solo = Join("A", 0);
    TMainForm& form = solo.Form();
    // The aim mark's own visible pixels, drawn alone onto black.
    const TPictureCollectionItem& aim = form.ImageList.Find("aim");
    TDirectDrawSurface mark(aim.PatternWidth(), aim.PatternHeight(), 8, &form.DXDraw.ColorTable());
    aim.Draw(mark, 0, 0, 0);
    // How much of the mark the screen shows at (270, 215); the display may write over a little.
    auto shown = [&] {
        int visible = 0, matching = 0;
        for (int y = 0; y < mark.Height(); ++y)
            for (int x = 0; x < mark.Width(); ++x) {
                if (mark.GetPixel(x, y) == 0) continue;
                ++visible;
                matching += form.DXDraw.Surface().GetPixel(270 + x, 215 + y) == mark.GetPixel(x, y);
            }
        return static_cast<double>(matching) / visible;
    };
    form.DXTimerTimer();
    EXPECT_LT(shown(), 0.5);
    form.PlayerUnit->ControlFlags = ctlAim;
    form.DXTimerTimer();
    EXPECT_GT(shown(), 0.9);
}

TEST(LobbyOpen, EachKindOfFailedOpenIsToldInItsOwnWords) {
    SessionOpenParams join;
    join.Mode = SessionOpenMode::Join;
    join.HostAddress = "game.example.invalid";
    join.Port = 2044;
    const struct {
        SessionFailure kind;
        const char* words;
    } cases[] = {
        {SessionFailure::Refused,
         "接続を拒否されました：game.example.invalid（ポート 2044）ではゲームが開かれていません。"},
        {SessionFailure::NoSuchHost,
         "「game.example.invalid」というホストは見つかりません。アドレスを確認して下さい。"},
        {SessionFailure::Unreachable, "game.example.invalid（ポート 2044）への経路がありません。"},
        {SessionFailure::NoAnswer, "game.example.invalid（ポート 2044）から5秒待っても応答がありません。"},
        {SessionFailure::PortInUse, "ポート 2044 は別のプログラムが使っています。"},
        {SessionFailure::Full, "セッションは満員です（16人）。"},
        {SessionFailure::Other, "理由：the detail"},
    };
    for (const auto& c : cases) {
        const std::string line = OpenFailureReason(SessionError("the detail", c.kind), join);
        EXPECT_EQ(line.rfind(c.words, 0), 0u) << line;
    }
    EXPECT_EQ(OpenFailureReason(std::runtime_error("bad"), join), "理由：bad");
}

TEST(LobbyOpen, AFailedOpenShowsTheFiveLinesLogsTheErrorAndEndsTheProgram) {
    TApplication app;
    InProcessBus bus;
    test::MainFormFixture fixture(test::MainFormSetup{false, {}, &app});
    TDXPlayForm lobby;
    fixture.Form().SetLobby(&lobby);
    lobby.SetHost(&fixture.Form());
    SessionOpenParams params;
    params.PlayerName = "A";
    params.Mode = SessionOpenMode::Join;  // nobody hosts on this bus: the join fails
    lobby.SetSession(std::make_unique<InProcessSession>(bus), params);
    fixture.Form().StartScene(gsPlay);
    lobby.OpenSession();
    ASSERT_EQ(fixture.Boxes().History().size(), 1u);
    const std::string& text = fixture.Boxes().History()[0].text;
    EXPECT_EQ(text.rfind("ゲームサーバーに接続できません。", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n一旦終了します。"), std::string::npos) << text;
    // The sixth line says what happened, as the error log does.
    EXPECT_NE(text.find("一旦終了します。\r\n理由：no session to join"), std::string::npos) << text;
    EXPECT_EQ(fixture.Form().ExitStatus(), 1);
    EXPECT_TRUE(app.Terminated());
    EXPECT_TRUE(std::filesystem::exists(fixture.Folder() / "ERRORS.LOG"));
    EXPECT_FALSE(fixture.Form().HasPlayerUnit);
}

TEST_F(Bus, ItemsAppearMoveAndGoOnEveryMachineAndANewcomerLearnsThem) {
    Machine& host = Join("A", 0);
    host.lobby.SendItem(1, 1000, 2000, 77, true);
    host.lobby.SendItem(0, 3000, 3000, 78, true);
    host.lobby.SendItem(0, 3100, 3050, 78, true);  // a known number moves its item
    Machine& second = Join("B", 1);
    for (auto* m : {&host, &second}) {
        const auto items = ItemsOf(m->Form());
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0]->ItemNo, 77);
        EXPECT_EQ(items[0]->Kind, 1);
        EXPECT_DOUBLE_EQ(items[1]->PosX, 3100);
        EXPECT_DOUBLE_EQ(items[1]->PosY, 3050);
    }
    // The first move picks the picture by kind and works out the centre.
    second.Form().DXTimerTimer();
    const TItem* supply = ItemsOf(second.Form())[0];
    EXPECT_TRUE(supply->ImageChosen);
    EXPECT_EQ(supply->Image, &second.Form().ImageList.Find("item_pow"));
    EXPECT_EQ(supply->CentreX, 1000 + supply->SpriteWidth / 2);
    // Gone: removed everywhere; a removal for an unknown number leaves nothing behind.
    host.lobby.SendItem(1, 1000, 2000, 77, false);
    host.lobby.SendItem(2, 5, 5, 12345, false);
    Pump();
    for (auto* m : {&host, &second}) {
        m->Form().SpriteEngine.Dead();
        ASSERT_EQ(ItemsOf(m->Form()).size(), 1u);
        EXPECT_EQ(ItemsOf(m->Form())[0]->ItemNo, 78);
    }
    // Items from a machine that is not the host are not taken.
    second.lobby.SendItem(0, 10, 10, 999, true);
    Pump();
    EXPECT_EQ(ItemsOf(host.Form()).size(), 1u);
}

}  // namespace
}  // namespace kv
