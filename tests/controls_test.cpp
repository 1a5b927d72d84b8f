// The player's controls: which key events and polled input states change the control
// bits, when the unit's state goes out, chat typing, the overview map and the keys
// that only mean something in play.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/lobby.h"
#include "net/messages.h"
#include "platform/forwarding_session.h"
#include "platform/inprocess_session.h"
#include "platform/virtual_keys.h"
#include "support/main_form_fixture.h"
#include "world/milunit.h"
#include "world/scroll_background.h"
#include "world/unit_types.h"

namespace kv {
namespace {

// These values go into Choices.unitChoice. Start() checks IsAircraft against kAircraft after the
// first tick, so a change in the order of the choices fails there and not deep inside a test.
constexpr int kAircraft = 0;
constexpr int kTank = 2;

// A session alone that keeps the control bits of every unit state it is asked to send.
class RecordingSession final : public ForwardingSession {
public:
    // The caller's vector is held by reference, because the lobby takes ownership of the session
    // and the test would otherwise have no way to read the record.
    explicit RecordingSession(std::vector<std::uint16_t>& sent)
        : ForwardingSession(MakeSoloSession("P")), sent_(sent) {}

    // Each record is decoded only to look at it. The original bytes then go on to the inner
    // session whatever they hold, so the lobby works as it would without the recorder.
    void SendToOthers(std::span<const std::uint8_t> record) override {
        const NetMessage message = DecodeMessage(record);
        if (const auto* state = std::get_if<UnitStateMessage>(&message)) sent_.push_back(state->Unit.ControlFlags);
        Inner().SendToOthers(record);
    }

private:
    std::vector<std::uint16_t>& sent_;
};

// Two presses of one key without a release between them stand for keyboard auto-repeat.
struct KeyEvent {
    int key;
    bool pressed;
};

class PlayerAtTheKeys : public ::testing::Test {
protected:
    // Must stay ahead of form, which binds to the window this member owns while the members are
    // being initialised in order.
    test::MainFormFixture fixture;
    TMainForm& form = fixture.Form();
    TDXPlayForm lobby;
    std::vector<std::uint16_t> sent;  // control bits of each unit state sent

    // Brings up a whole solo game. The lobby and the form are linked first, then the recording
    // session is handed over, and the unit choice is set before the scene starts and the session
    // opens, because the player's unit is already there when OpenSession() returns.
    void Start(int unitChoice) {
        form.SetLobby(&lobby);
        lobby.SetHost(&form);
        lobby.SetSession(std::make_unique<RecordingSession>(sent), {});
        form.Choices.unitChoice = unitChoice;
        form.StartScene(gsPlay);
        lobby.OpenSession();
        ASSERT_TRUE(form.HasPlayerUnit);
        form.DXTimerTimer();  // the unit sets itself up on its first move
        ASSERT_EQ(form.PlayerUnit->IsAircraft, unitChoice == kAircraft);
        // Drops the states sent while joining and setting up, and those of the previous case, so
        // that a test sees only what its own input caused.
        sent.clear();
    }
    // The unit states sent while f ran.
    template <typename F>
    std::vector<std::uint16_t> SentDuring(F f) {
        // Remembers the length before the call and copies only the tail added by f. The full
        // record keeps growing, so several calls in one test don't disturb each other.
        const std::size_t before = sent.size();
        f();
        return {sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()};
    }
    // Runs no tick between events, so whatever is sent comes from the key handlers themselves and
    // not from the polling in the timer.
    void Press(const std::vector<KeyEvent>& events) {
        for (const KeyEvent& e : events) e.pressed ? form.FormKeyDown(e.key) : form.FormKeyUp(e.key);
    }
};

struct KeyCase {
    const char* name;
    int unitChoice;
    std::vector<KeyEvent> events;
    std::vector<std::uint16_t> sends;  // control bits of each state sent, in order
    std::uint16_t after;               // the player's control bits at the end
};

// Held controls are sent when a bit changes: four events on the space bar give two sends, ctlGun
// at the first press and 0 at the release, as the repeats alter nothing. Bombs and rockets are
// single shots: each key-down sends the bit again, and it is gone from the controls afterwards
// without a send of 0.
TEST_F(PlayerAtTheKeys, KeyEventsChangeTheBitsAndSendOnlyOnChange) {
    const std::vector<KeyCase> cases = {
        {"space held with auto-repeat",
         kTank,
         {{VK_SPACE, true}, {VK_SPACE, true}, {VK_SPACE, true}, {VK_SPACE, false}},
         {ctlGun, 0},
         0},
        {"bomb on a tank", kTank, {{VK_B, true}, {VK_B, false}}, {}, 0},
        {"evade on a tank", kTank, {{VK_C, true}, {VK_C, false}}, {}, 0},
        {"a bomb on every key-down of an aircraft",
         kAircraft,
         {{VK_B, true}, {VK_B, true}, {VK_B, false}},
         {ctlBomb, ctlBomb},
         0},
        {"evade on an aircraft", kAircraft, {{VK_C, true}, {VK_C, false}}, {ctlEvade, 0}, 0},
        {"rockets on every key repeat",
         kAircraft,
         {{VK_V, true}, {VK_V, true}, {VK_V, true}},
         {ctlShell, ctlShell, ctlShell},
         0},
        {"directions combine",
         kTank,
         {{VK_LEFT, true}, {VK_UP, true}, {VK_LEFT, false}, {VK_DOWN, true}},
         {ctlLeft, ctlLeft | ctlUp, ctlUp, ctlUp | ctlDown},
         ctlUp | ctlDown},
        {"aim view",
         kAircraft,
         {{VK_G, true}, {VK_RIGHT, true}, {VK_G, false}},
         {ctlAim, ctlAim | ctlRight, ctlRight},
         ctlRight},
        {"keys that steer nothing", kTank, {{VK_Q, true}, {VK_X, true}, {VK_Q, false}, {VK_RETURN, false}}, {}, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.unitChoice);
        const auto sends = SentDuring([&] { Press(c.events); });
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(form.Controls.ControlFlags, c.after);
        // For a single shot this shows that the bit also left the remembered copy. If it stayed
        // there, the next key event would look like a change and send a state of its own.
        EXPECT_EQ(form.Controls.SentControlFlags, c.after);
        if (!sends.empty()) {
            // The unit keeps the bits as last sent, so after a bomb it still holds ctlBomb while
            // the form's own controls are back at 0.
            EXPECT_EQ(form.PlayerUnit->ControlFlags, sends.back());
        }
        // Ends play and closes the session so that the next case can call Start() on the same form
        // and lobby with a new session.
        form.StartScene(gsPlayEnd);
        lobby.CloseSession();
    }
}

// With no hit points left, key-ups are ignored as well as key-downs. The release of the left key
// therefore leaves ctlLeft standing, both in the form's controls and in the unit.
TEST_F(PlayerAtTheKeys, AWreckTakesNoMoreControls) {
    Start(kAircraft);
    form.FormKeyDown(VK_LEFT);
    form.PlayerUnit->HitPoints = 0;
    const auto sends = SentDuring([&] { Press({{VK_SPACE, true}, {VK_LEFT, false}, {VK_V, true}, {VK_G, true}}); });
    EXPECT_TRUE(sends.empty());
    EXPECT_EQ(form.Controls.ControlFlags, ctlLeft);
    EXPECT_EQ(form.PlayerUnit->ControlFlags, ctlLeft);
}

// The key-down comes before the tick, so at loop pass 251 the unit has had 250 ticks of the loop
// and the one from Start(), 251 in all. The next shot needs another 251, which gives pass 502.
TEST_F(PlayerAtTheKeys, ATankShellNeedsTwoHundredFiftyOneTicksBetweenShots) {
    Start(kTank);
    // V held down: its key-down repeats before every tick.
    std::vector<int> shotTicks;
    for (int tick = 1; tick <= 700; ++tick) {
        const auto sends = SentDuring([&] { form.FormKeyDown(VK_V); });
        for (std::uint16_t bits : sends)
            if (bits & ctlShell) shotTicks.push_back(tick);
        form.DXTimerTimer();
    }
    // The setup tick counted towards the first shell.
    EXPECT_EQ(shotTicks, (std::vector<int>{251, 502}));
    // The shell bit is a single shot too: it must not linger although the key was never released.
    EXPECT_EQ(form.Controls.ControlFlags & ctlShell, 0);
}

// The key is held for heldTicks timer ticks and then left up for releasedTicks; sends lists the
// control bits expected over both stretches together.
struct PollCase {
    const char* name;
    int unitChoice;
    VirtualKey key;
    int heldTicks;
    int releasedTicks;
    std::vector<std::uint16_t> sends;
};

// These keys are read from the input device during the timer tick, not through the key handlers.
// Left, right and the guns send on press and on release, while up and down send the press alone. A
// rocket goes out on each held tick, but a tank's shell does not, since three ticks are far short
// of the 251 it needs.
TEST_F(PlayerAtTheKeys, PolledStatesFollowHeldKeysOrReportPresses) {
    const std::vector<PollCase> cases = {
        {"left follows the key both ways", kTank, VK_H, 3, 2, {ctlLeft, 0}},
        {"right on the numeric pad", kTank, VK_NUMPAD6, 2, 1, {ctlRight, 0}},
        {"button 1 fires the guns while held", kAircraft, VK_Z, 3, 2, {ctlGun, 0}},
        {"up only reports the press", kTank, VK_K, 3, 2, {ctlUp}},
        {"down only reports the press", kTank, VK_J, 3, 2, {ctlDown}},
        {"button 2 fires a rocket every tick", kAircraft, VK_RETURN, 3, 2, {ctlShell, ctlShell, ctlShell}},
        {"button 2 on a tank waits for the gun", kTank, VK_X, 3, 2, {}},
        {"button 9 is not acted on", kAircraft, VK_F2, 3, 2, {}},
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.unitChoice);
        const auto sends = SentDuring([&] {
            // Changes only the device's state; nothing can be sent until the next DXTimerTimer()
            // reads it.
            form.DXInputDevice.SetKeyDown(c.key, true);
            for (int i = 0; i < c.heldTicks; ++i) form.DXTimerTimer();
            form.DXInputDevice.SetKeyDown(c.key, false);
            for (int i = 0; i < c.releasedTicks; ++i) form.DXTimerTimer();
        });
        EXPECT_EQ(sends, c.sends);
        form.StartScene(gsPlayEnd);
        lobby.CloseSession();
    }
}

TEST_F(PlayerAtTheKeys, ChatLineStopsAtThirtyCharactersAndBackspaceSendsIt) {
    Start(kTank);
    form.FormKeyDown(VK_T);
    ASSERT_TRUE(form.Chat.ChatTyping);
    const std::string typed = "HELLO WORLD 1234567890ABCDEFGHIJ";  // 32 keys
    const auto sends = SentDuring([&] {
        // Characters can be passed as key codes because the virtual key codes of capital letters,
        // digits and space equal their ASCII values.
        for (char ch : typed) form.FormKeyDown(ch);
    });
    EXPECT_TRUE(sends.empty());  // the space bar typed a space, it fired nothing
    EXPECT_EQ(form.Chat.ChatText, typed.substr(0, 30));

    // Letting go of G while typing still puts a new camera on the unit.
    TSprite* oldCamera = form.CameraSprite;
    form.FormKeyUp(VK_G);
    EXPECT_NE(form.CameraSprite, oldCamera);
    // Read before another tick runs, while the replaced camera is marked dead but has not yet been
    // swept from the engine.
    EXPECT_TRUE(oldCamera->IsDead());

    form.FormKeyDown(VK_BACK);
    EXPECT_FALSE(form.Chat.ChatTyping);
    EXPECT_TRUE(form.Chat.ChatText.empty());
    EXPECT_TRUE(lobby.ChatEdit.empty());
    // The sender's name and a fixed separator stand in front of the text, so the 30 characters
    // limit what was typed and not the whole line.
    const std::string line = "P :    " + typed.substr(0, 30);
    ASSERT_FALSE(lobby.ChatMemo.empty());
    EXPECT_EQ(lobby.ChatMemo.back(), line);
    std::ifstream log(form.Files().Writable("netplay.log"));
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find(" : " + line), std::string::npos);
}

// Only keys that give a character type; Escape gives the line up, and nothing else
// reaches the unit, the map or the end of play while a line is typed.
TEST_F(PlayerAtTheKeys, WhileTypingOnlyLettersDigitsAndSpaceTypeAndEscapeGivesTheLineUp) {
    Start(kTank);
    form.FormKeyDown(VK_T);
    ASSERT_TRUE(form.Chat.ChatTyping);
    // Seven of these eighteen keys give a character: H, I, space, 4 from the numeric pad, 2, M and
    // E, in that order, which makes "HI 42ME". M and E also have a meaning in play, so they show
    // that typing takes them first.
    const int keys[] = {VK_SHIFT, VK_H,    VK_CONTROL, VK_I,     VK_SPACE, VK_NUMPAD4, VK_2, VK_TAB,     VK_RETURN,
                        VK_F2,    VK_LEFT, VK_OEM_1,   VK_OEM_2, VK_MENU,  VK_DELETE,  VK_M, VK_NUMLOCK, VK_E};
    const auto sends = SentDuring([&] {
        for (int key : keys) form.FormKeyDown(key);
    });
    EXPECT_EQ(form.Chat.ChatText, "HI 42ME");
    EXPECT_TRUE(sends.empty());
    EXPECT_FALSE(form.MapModeOn);
    EXPECT_EQ(lobby.SentRecords(nmNotice), 0);  // E types, the host's closing notice waits

    // Counted just before Escape, so the checks below can tell a discarded line from one that was
    // added to the memo.
    const std::size_t chatLines = lobby.ChatMemo.size();
    form.FormKeyDown(VK_ESCAPE);
    EXPECT_FALSE(form.Chat.ChatTyping);
    EXPECT_TRUE(form.Chat.ChatText.empty());
    EXPECT_EQ(lobby.SentRecords(nmChat), 0);
    EXPECT_EQ(lobby.ChatMemo.size(), chatLines);
    EXPECT_EQ(form.PendingScene, gsNone) << "an Escape that ends typing does not end play";

    // The next line starts afresh.
    form.FormKeyDown(VK_T);
    form.FormKeyDown(VK_O);
    form.FormKeyDown(VK_K);
    form.FormKeyDown(VK_BACK);
    EXPECT_EQ(lobby.ChatMemo.back(), "P :    OK");
}

// Images are compared by address with the entries of the image list, so the background has to
// point at the list's own picture. The engine's position moves to (95, 15), the corner of the
// overview's frame.
TEST_F(PlayerAtTheKeys, MapKeyTogglesTheOverview) {
    Start(kTank);
    ASSERT_NE(form.MapBackground, nullptr);
    form.FormKeyDown(VK_M);
    EXPECT_TRUE(form.MapModeOn);
    EXPECT_EQ(form.MapBackground->Image, &form.ImageList.Find("MAP_small"));
    EXPECT_TRUE(form.MapBackground->IsVisible);
    EXPECT_EQ(form.SpriteEngine.PosX, 95.0);
    EXPECT_EQ(form.SpriteEngine.PosY, 15.0);
    form.FormKeyDown(VK_M);
    EXPECT_FALSE(form.MapModeOn);
    EXPECT_EQ(form.MapBackground->Image, &form.ImageList.Find("MAP"));
}

// The overview is the small map once, in the markers' frame at (95, 15)-(185, 105), on
// black: nothing of it repeats beyond the frame, and play's tiled map comes back after.
TEST_F(PlayerAtTheKeys, TheOverviewIsTheSmallMapOnceInItsFrameOnBlack) {
    Start(kTank);
    ASSERT_NE(form.MapBackground, nullptr);
    ASSERT_NE(form.MapSnapshot, nullptr);
    form.DXTimerTimer();  // a frame of play under the key
    form.FormKeyDown(VK_M);
    const TDirectDrawSurface& shot = *form.MapSnapshot;
    // Black is converted to the surface's own pixel format first, since GetPixel() returns raw
    // values that can't be compared with an RGB constant.
    const std::uint32_t black = shot.ColorMatch(0x000000);
    int mapPixels = 0, outside = 0;
    for (int y = 0; y < shot.Height(); ++y)
        for (int x = 0; x < shot.Width(); ++x) {
            const bool inFrame = x >= 95 && x < 185 && y >= 15 && y < 105;
            const bool drawn = shot.GetPixel(x, y) != black;
            // A bool adds as 0 or 1, so each pixel raises at most one of the two counters and pure
            // black raises neither.
            mapPixels += inFrame && drawn;
            outside += !inFrame && drawn;
        }
    // The frame is 185 - 95 = 90 pixels each way, 8100 in all, and more than 7290 must be drawn.
    // The margin leaves room for black pixels within the map picture itself.
    EXPECT_GT(mapPixels, 90 * 90 * 9 / 10) << "the whole battlefield at one hundredth fills the frame";
    EXPECT_EQ(outside, 0) << "nothing of the map outside its frame";
    EXPECT_TRUE(form.MapBackground->Tile) << "play's map is tiled as before";
    form.FormKeyDown(VK_M);
    EXPECT_TRUE(form.MapBackground->Tile);
}

// The player is alone in the session and so is its host. The notice must therefore reach the
// sender's own screen and log without any other machine sending it back.
TEST_F(PlayerAtTheKeys, HostsClosingNoticeReachesItsOwnScreenAndLog) {
    Start(kTank);
    form.FormKeyDown(VK_E);
    const std::string notice = "サーバーです。都合により終了しますのでESCを押してください。m(__)m";
    EXPECT_EQ(form.Notice.NoticeText, notice);
    std::ifstream log(form.Files().Writable("netplay.log"));
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find(" : " + notice), std::string::npos);
}

TEST_F(PlayerAtTheKeys, PlayKeysDoNothingOutsidePlay) {
    Start(kTank);
    form.StartScene(gsPlayEnd);
    // Taken after the scene change, so a notice left over from play or set by the change itself is
    // not mistaken for the work of the E key.
    const std::string notice = form.Notice.NoticeText;
    for (int key : {VK_ESCAPE, VK_M, VK_E}) form.FormKeyDown(key);
    EXPECT_EQ(form.PendingScene, gsNone);
    EXPECT_FALSE(form.MapModeOn);
    EXPECT_EQ(form.Notice.NoticeText, notice);
}

}  // namespace
}  // namespace kv
