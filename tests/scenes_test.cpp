// The main window's start-up and its frame loop: what each tick does, in which order,
// and how play ends.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/embedded_resources.h"
#include "frontend/start_form.h"
#include "net/lobby.h"
#include "platform/asset_files.h"
#include "platform/virtual_keys.h"
#include "support/main_form_fixture.h"
#include "support/png_fixture.h"

namespace kv {
namespace {

using test::MainFormFixture;
using test::MainFormSetup;

// A world sprite that counts what the engine asks of it.
class Counter : public TSprite {
public:
    Counter(TSpriteEngine& engine, int& moves, int& draws) : TSprite(engine), moves_(moves), draws_(draws) {}
    void OnMove(int) override { ++moves_; }
    void OnDraw() override { ++draws_; }

private:
    int& moves_;
    int& draws_;
};

struct PlayingMachine : ::testing::Test {
    MainFormFixture fixture;
    TMainForm& form = fixture.Form();
    TDXPlayForm lobby;
    int moves = 0, draws = 0;

    void SetUp() override {
        form.SetLobby(&lobby);
        form.StartScene(gsPlay);
        new Counter(form.SpriteEngine, moves, draws);
    }
};

TEST_F(PlayingMachine, EscapeBetweenTicksSuppressesTheWorldDrawingOfTheNextTickThenSwitches) {
    form.DXTimerTimer();
    EXPECT_EQ(draws, 1);
    form.FormKeyDown(VK_ESCAPE);
    const auto flips = form.DXDraw.FlipCount();
    EXPECT_EQ(form.PendingScene, gsPlayEnd);
    EXPECT_EQ(form.Scene, gsPlay);
    form.DXTimerTimer();
    EXPECT_EQ(moves, 2);  // the world still moved
    EXPECT_EQ(draws, 1);  // but was not drawn
    EXPECT_EQ(form.Scene, gsPlayEnd);
    EXPECT_EQ(form.PendingScene, 0);
    EXPECT_EQ(form.DXDraw.FlipCount(), flips + 1);  // the tick still flips
    EXPECT_EQ(form.SpriteEngine.Count(), 0);        // leaving play emptied the world
}

TEST_F(PlayingMachine, EscapeOutsidePlayDoesNothing) {
    form.StartScene(gsPlayEnd);
    form.FormKeyDown(VK_ESCAPE);
    EXPECT_EQ(form.PendingScene, 0);
}

TEST_F(PlayingMachine, NothingHappensOnATickWhileTheDisplayCannotBeDrawnOn) {
    form.DXDraw.Finalize();
    const auto flips = form.DXDraw.FlipCount();
    const int frames = form.FrameCount;
    form.DXTimerTimer();
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(form.FrameCount, frames);
    EXPECT_EQ(form.DXDraw.FlipCount(), flips);
}

TEST_F(PlayingMachine, CensusEvery252ndTickAndTheRespawnRequestOnceTheCountdownReachesOne) {
    // Set between ticks, as a removal seen before the first tick would: the request
    // comes on the 400th tick (399 ticks after the one that set it).
    form.Respawn.RespawnCountdown = 400;
    const int requestsBefore = lobby.Sent().unitRequests;
    std::vector<int> censusTicks, requestTicks;
    for (int tick = 1; tick <= 504; ++tick) {
        const auto sent = lobby.Sent();
        form.DXTimerTimer();
        if (lobby.Sent().occupation != sent.occupation) censusTicks.push_back(tick);
        if (lobby.Sent().unitRequests != sent.unitRequests) requestTicks.push_back(tick);
    }
    EXPECT_EQ(censusTicks, (std::vector<int>{252, 504}));
    EXPECT_EQ(requestTicks, (std::vector<int>{400}));
    EXPECT_EQ(lobby.Sent().unitRequests, requestsBefore + 1);
    EXPECT_EQ(form.Respawn.RespawnCountdown, 0);
    EXPECT_EQ(form.ItemCount, 0);
    EXPECT_EQ(lobby.Sent().items, 0);  // a machine alone is no host: it spawns nothing
}

TEST_F(PlayingMachine, EndSceneLogsItsTwoLinesOnceWhenFrameCountFirstPassesEighty) {
    form.Score = 3;
    form.Census.JapanOccupation = 12;
    form.Census.AlliedOccupation = 7;
    form.StartScene(gsPlayEnd);
    int closed = 0;
    form.OnCloseStartForm = [&] { ++closed; };
    for (int tick = 0; tick < 85; ++tick) form.DXTimerTimer();
    EXPECT_EQ(closed, 4);  // ticks with FrameCount 81..84; the program ends at the first
    std::ifstream log(fixture.Folder() / "netplay.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[1].find(" : -------ネットプレイ終了------- スコア=3\r"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "ログアウト時の戦況: 日本軍占領スコア12、連合軍占領スコア7\r");
}

TEST(MainFormCreate, DebrisImagesOnlyForTheThreeNamedPictures) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        {{"MAP", "aim", "bottleX", "dam"}, {}},
        {{"Dam", "MAP", "bottle", "aim", "Fletcher"}, {"Dam_JIB", "bottle_JIB", "Fletcher_JIB"}},
    };
    for (const auto& c : cases) {
        test::ScratchFolder folder;
        std::vector<ImageRecord> records;
        for (const auto& name : c.names)
            records.push_back(test::MakeImage(
                name, 60, 70, [](int x, int) { return x < 30 ? 0x808080u : 0x404040u; }, 0, 0, true, 0xFF00FF));
        WriteWholeFile(folder.Path() / "img.dat", EncodeImageList(records));
        MainFormFixture fixture(MainFormSetup{false, folder.Path(), nullptr});
        const TDXImageList& images = fixture.Form().ImageList;
        ASSERT_EQ(images.Count(), static_cast<int>(c.names.size() + c.added.size()));
        for (std::size_t i = 0; i < c.added.size(); ++i) {
            const auto& debris = images.Item(static_cast<int>(c.names.size() + i));
            EXPECT_EQ(debris.Name(), c.added[i]);
            EXPECT_TRUE(debris.Transparent());
            // 60 / (3..5) and 70 / (5..7)
            EXPECT_TRUE(debris.PatternWidth() == 20 || debris.PatternWidth() == 15 || debris.PatternWidth() == 12)
                << debris.PatternWidth();
            EXPECT_TRUE(debris.PatternHeight() == 14 || debris.PatternHeight() == 11 || debris.PatternHeight() == 10)
                << debris.PatternHeight();
        }
    }
}

// Behind the start-up dialog the game is prepared after the dialog's first frame: until
// then nothing is read, and prepared then it is the game prepared at once, down to the
// wreck pieces' random sizes and the numbers the generator gives after them.
TEST(MainFormCreate, PreparedLaterTheGameIsTheOnePreparedAtOnce) {
    MainFormFixture atOnce;
    MainFormSetup setup;
    setup.prepareLater = true;
    MainFormFixture later(setup);
    TMainForm& form = later.Form();
    EXPECT_FALSE(form.GamePrepared());
    EXPECT_EQ(form.ImageList.Count(), 0);
    EXPECT_EQ(form.DXWaveMusicList.Count(), 0);
    form.PrepareGame();
    ASSERT_TRUE(form.GamePrepared());
    const TDXImageList& expected = atOnce.Form().ImageList;
    ASSERT_EQ(form.ImageList.Count(), expected.Count());
    for (int i = 0; i < expected.Count(); ++i) {
        SCOPED_TRACE(expected.Item(i).Name());
        EXPECT_EQ(form.ImageList.Item(i).Name(), expected.Item(i).Name());
        EXPECT_EQ(form.ImageList.Item(i).PatternWidth(), expected.Item(i).PatternWidth());
        EXPECT_EQ(form.ImageList.Item(i).PatternHeight(), expected.Item(i).PatternHeight());
        EXPECT_EQ(form.ImageList.Item(i).SurfaceKey(), expected.Item(i).SurfaceKey());
    }
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(PaletteEntryToValue(form.DXDraw.ColorTable()[i]),
                  PaletteEntryToValue(atOnce.Form().DXDraw.ColorTable()[i]))
            << i;
    EXPECT_EQ(form.DXWaveList.Count(), atOnce.Form().DXWaveList.Count());
    EXPECT_EQ(form.DXWaveMusicList.Count(), atOnce.Form().DXWaveMusicList.Count());
    // Asked again, it prepares nothing twice: the generator has not moved.
    form.PrepareGame();
    EXPECT_EQ(form.ImageList.Count(), expected.Count());
    for (int draw = 0; draw < 8; ++draw) EXPECT_EQ(form.RandomInt(1 << 30), atOnce.Form().RandomInt(1 << 30)) << draw;
}

// Play that began before the dialog's first frame would find the game unprepared: the
// start prepares it first.
TEST(MainFormCreate, StartingPlayPreparesTheGameFirst) {
    MainFormSetup setup;
    setup.prepareLater = true;
    MainFormFixture fixture(setup);
    TMainForm& form = fixture.Form();
    TDXPlayForm lobby;
    form.SetLobby(&lobby);
    lobby.SetHost(&form);
    const StartFormHooks hooks = BindStartForm(form, lobby);
    ASSERT_FALSE(form.GamePrepared());
    hooks.PreparePlay(StartChoices{});
    EXPECT_TRUE(form.GamePrepared());
    EXPECT_EQ(form.Scene, gsPlay);
    EXPECT_GT(form.ImageList.Count(), 0);
    ASSERT_NE(form.ImageList.Item(0).Surface(), nullptr);
}

TEST(MainFormCreate, MusicComesFromExpMusicWhenItIsThereElseFromDefMusic) {
    test::ScratchFolder folder;
    {
        MainFormFixture fixture(MainFormSetup{false, folder.Path(), nullptr});
        EXPECT_GT(fixture.Form().DXWaveMusicList.Count(), 0);
        EXPECT_EQ(fixture.Form().DXWaveMusicList.IndexOf("expedition"), -1);
    }
    // A music list of its own, made of one of the built-in effects.
    auto waves = DecodeWaveList(EmbeddedWaveList());
    waves.resize(1);
    waves[0].name = "expedition";
    WriteWholeFile(folder.Path() / "ExpMusic.dxw", EncodeWaveList(waves));
    MainFormFixture fixture(MainFormSetup{false, folder.Path(), nullptr});
    ASSERT_EQ(fixture.Form().DXWaveMusicList.Count(), 1);
    EXPECT_EQ(fixture.Form().DXWaveMusicList.Name(0), "expedition");
    EXPECT_TRUE(fixture.Form().DXWaveMusicList.Looped("expedition"));
}

TEST(MainFormCreate, LosingTheFocusStopsTheTimerAndMarksTheCaption) {
    MainFormFixture fixture;
    fixture.App().Title = "Korvastel";
    TMainForm& form = fixture.Form();
    EXPECT_TRUE(form.DXTimer.Running());
    form.ActivationChanged(false);
    EXPECT_FALSE(form.DXTimer.Running());
    EXPECT_EQ(form.DXDraw.Caption(), "Korvastel [停止中]");
    form.ActivationChanged(true);
    EXPECT_EQ(form.DXDraw.Caption(), "Korvastel");
}

TEST(MainFormCreate, FullScreenSwitchWithTheModeInForceReleasesNothing) {
    MainFormFixture fixture;
    TMainForm& form = fixture.Form();
    int releases = 0;
    auto release = form.DXDraw.OnFinalize;
    form.DXDraw.OnFinalize = [&] {
        ++releases;
        release();
    };
    form.SetFullScreen(false);
    EXPECT_EQ(releases, 0);
    form.SetFullScreen(true);
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(form.DXDraw.FullScreen());
    EXPECT_TRUE(form.DXDraw.CanDraw());
}

}  // namespace
}  // namespace kv
