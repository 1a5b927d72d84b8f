// The main game window: its components, its state, the frame loop and the scenes.
// Everything one machine of the game knows lives in this object (and the lobby it
// talks to), so a process can hold several machines side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/fixed_engine.h"
#include "app/followed_view.h"
#include "app/music.h"
#include "app/program_files.h"
#include "app/repeat_filter.h"
#include "app/replay_budget.h"
#include "app/scoreboard.h"
#include "platform/application.h"
#include "platform/canvas.h"
#include "platform/display.h"
#include "platform/fonts.h"
#include "platform/frame_timer.h"
#include "platform/image_list.h"
#include "platform/input.h"
#include "platform/shell.h"
#include "platform/sound.h"
#include "platform/sprite_engine.h"
#include "net/lobby.h"
#include "world/world_context.h"

namespace kv {

class TScrollBackground;
struct MapData;
class TObjectAdvent;
class TMilunit;

// A sprite class as the caption timeline names it: makes one on an engine.
using SpriteClass = TSprite* (*)(TSpriteEngine& engine);

// The main window's scene number.
using GameScene = std::uint8_t;
inline constexpr GameScene gsNone = 0;
inline constexpr GameScene gsPlay = 9;
inline constexpr GameScene gsPlayEnd = 11;

// What the start-up choices hand to the main window.
struct StartChoices {
    int bitCount = 8;
    bool fullScreen = false;
    bool background = true;  // draw the map background
    int unitChoice = 0;
};

// Where the main window's outside help comes from: one set per machine.
struct MainFormDeps {
    TApplication& app;
    ProgramFiles files;
    MessageBoxes& boxes;
    DisplayOptions display;
    bool soundEnabled = true;
    std::uint64_t seed = 0;
    bool seeded = false;  // a fixed seed was asked for (--seed); otherwise the clock seeds
    int tickMs = 20;      // the frame timer's interval; tests run it faster
    bool music = false;   // the music list plays through, looped, while in play
};

// Starts reading and decoding the pictures of img.dat on a thread of its own, so that
// they load while the rest of the start-up (sound, input, fonts, the windows) goes on.
// Nothing else is touched: the wreck pictures, the palette and the surfaces are made by
// PrepareGame, in the order they always were.
std::shared_future<std::shared_ptr<TDXImageList>> StartLoadingImages(const ProgramFiles& files);

// The main window's state, grouped by the rule that owns it. Each group keeps the
// names the game's rules give its fields.

// The player's controls: the control bits as held and as last sent, the shell key's
// reload and the periodic unit-state send.
struct PlayerControls {
    std::uint16_t ControlFlags = 0;
    std::uint16_t SentControlFlags = 0;
    int ShellCooldown = 0;   // ticks since the last shell key taken from a unit that is no aircraft
    int StateSendTimer = 0;  // ticks since the last periodic unit-state send
};

// The chat line being typed in the game window.
struct ChatLine {
    bool ChatTyping = false;
    std::string ChatText;  // at most ChatLineLimit characters
};

// The one-line notice at the bottom of the screen: joins, leaves, chat and the host's.
struct NoticeLine {
    std::string NoticeText;
    int NoticeAge = 0;  // milliseconds since it was posted
};

// The occupation census and the two sides' scores it adds to.
struct OccupationScores {
    int CensusTimer = 0;  // ticks since the last census
    int JapanOccupation = 0;
    int AlliedOccupation = 0;
    bool OccupationHeard = false;  // the host's census has come since play began
};

// The way back after the player's unit is removed.
struct RespawnState {
    int RespawnCountdown = 0;  // ticks until a new unit is asked for; 0: none pending
};

class TMainForm : public WorldContext, public ApplicationEvents, public LobbyHost {
public:
    explicit TMainForm(MainFormDeps deps);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // The lobby this window sends through; set once both windows exist.
    void SetLobby(TDXPlayForm* lobby) { lobby_ = lobby; }
    TDXPlayForm* Lobby() const { return lobby_; }

    // img.dat already being read and decoded on a thread of its own (StartLoadingImages),
    // for the next PrepareGame to take; without it PrepareGame reads the file itself.
    void TakeImagesFrom(std::shared_future<std::shared_ptr<TDXImageList>> images) {
        pendingImages_ = std::move(images);
    }

    // --- window events ---
    // Makes the game window (hidden until play) and its display, then prepares the game
    // (PrepareGame) unless told to leave that for later: a program that shows its
    // start-up dialog first prepares it behind the dialog, before play can begin.
    void FormCreate(bool prepareLater = false);
    // The pictures (the wreck pieces cut from them at random sizes), the shared palette,
    // the surfaces and the sounds, in that order; once per FormCreate.
    void PrepareGame();
    bool GamePrepared() const { return gamePrepared_; }
    void FormClose();
    void DXDrawInitialize();
    void DXDrawFinalize();
    void DXTimerActivate();
    void DXTimerDeactivate();
    void DXTimerTimer();
    void SetFullScreen(bool full);
    void FormKeyDown(int key);
    // A key while a chat line is typed: letters, digits and the space bar type, Backspace
    // sends the line, Escape gives it up; every other key does nothing.
    void ChatKeyDown(int key);
    // One control key pressed or released: the player's control bits, sent on change.
    void ApplyControlKey(int key, bool pressed);
    void FormKeyUp(int key);
    // Turns the input states into control keys for the player's unit.
    void PollControls();

    // --- scenes ---
    void StartScene(GameScene scene);
    void LeaveScene();
    void EnterPlay();
    void PlayTick();
    void LeavePlay();
    void EnterPlayEnd();
    void PlayEndTick();
    void LeavePlayEnd();

    // Steps of the play tick that belong to the display, the controls and the units;
    // each is filled in by the part of the game that owns it.
    void OccupationCensus();
    // Draws the display, or when DrawsScreen is off only keeps what drawing keeps: the
    // counts and the edge warning the trace shows.
    void DrawHud();
    void KeepHudCounts();
    // What every screen of play shows over the rest: a line for each player gone quiet,
    // and the scoreboard while Tab is held (main_form_scoreboard.cpp).
    void DrawConnectionLines(TCanvas& canvas);
    void DrawScoreboard(TCanvas& canvas);
    // Every player of the session as the scoreboard and the lines take them.
    std::vector<ScoreboardEntry> ScoreboardEntries() const;
    // The host's score change for a player, as its tally counts it.
    void TallyScoreChange(std::int32_t owner, std::int32_t change, std::int32_t score);
    void SpawnItems();
    void SendUnitState();
    void CountDownRespawn();

    // --- received game messages ---
    void HandleGameMessage(const NetMessage& message, std::int32_t sender) override;
    void ApplyUnitAnnounce(const UnitAnnounceMessage& message, std::int32_t sender);
    void ApplyUnitState(const UnitStateMessage& message, std::int32_t sender);
    void ApplyItemMessage(const ItemMessage& message);
    void AnnounceOwnUnit();
    // What the host decides, as this machine's world holds it now.
    StateDigestMessage MakeStateDigest() const;
    // A member checks the host's digest against its own: a difference goes to the
    // desync report (every one) and the error log (once a minute).
    void CompareStateDigest(const StateDigestMessage& host);
    // The first unit of that owner in the world's list, or none.
    TMilunit* FindUnit(std::int32_t owner) const;

    // --- LobbyHost ---
    void ShowNotice(const std::string& line) override;
    void AppendStampedLog(const std::string& line) override;
    void LogError(const std::string& line) override;
    void ShowGame() override;
    void SetGameCaption(const std::string& caption) override;
    void ClearControlFlags() override;
    std::int32_t CurrentScore() const override;
    std::int32_t UnitChoice() const override;
    void Occupation(std::int32_t& japan, std::int32_t& allied) const override;
    void OpenFailed(const std::string& message, const std::exception& error) override;

    // --- map ---
    void LoadMap(MapData& record);
    void BuildMapBackground(const MapData& record);

    // --- captions ---
    void ResetTimeline(int code);
    void AddTimelineEntry(int delay, SpriteClass spriteClass, int x, int y, const std::string& caption, int style);
    void StepTimeline();

    // --- services ---
    void PlaySoundAt(std::string_view name, bool wait, double x, double y) override;
    // `pan` places the sound from -1 (left) to 1 (right) of the player.
    void PlaySound(std::string_view name, bool wait, double pan = 0);
    void FadeScreen(std::uint32_t colour, int milliseconds);
    static std::uint32_t FadePaletteEntry(std::uint32_t target, std::uint32_t entry, int level);
    void AppendPlayLog(const std::string& line);
    void HandleAppException(const std::exception& error);
    // A peer's misdeed or a refused connection: written as HandleAppException does, but
    // the same reason from the same peer only once a minute, then counted.
    void ReportPeerError(const std::string& line);
    // Writes the counts of the reasons whose minute is over (at the end, of all of them).
    void FlushPeerErrors(bool all = false);
    // What could not be saved because the disk refused even the error log: each lost
    // line's error, and why the error log failed. Empty when everything was saved.
    std::string UnsavedReport() const;
    // Blocks the game thread, as the fades and their pauses do.
    void Wait(int milliseconds);

    // --- WorldContext ---
    const TDXImageList& Images() const override { return ImageList; }
    bool MapMode() const override { return MapModeOn; }
    bool IsHost() const override;
    // The session's host now, 0 with no session open.
    std::uint32_t SessionHost() const;
    bool BackgroundOption() const override { return Choices.background; }
    int DisplayWidth() const override { return DXDraw.DisplayWidth(); }
    int DisplayHeight() const override { return DXDraw.DisplayHeight(); }
    bool IsPlayerUnit(const TSprite& sprite) const override;
    void SetTargetDistance(std::int32_t distance) override { TargetDistance = distance; }
    TMilunit* GetPlayerUnit() const override { return HasPlayerUnit ? PlayerUnit : nullptr; }
    TMilunit* GetCameraTarget() const override { return CameraTarget; }
    void SetCameraTarget(TMilunit* unit) override { CameraTarget = unit; }
    // --- WorldContext: combat (main_form_world.cpp), through the lobby ---
    void SendHitPoints(std::int32_t hitPoints, std::int32_t owner, bool pickUp) override;
    void SendAmmo(std::int32_t shells, std::int32_t bombs, std::int32_t rounds, bool pickUp,
                  std::int32_t owner) override;
    void SendScoreChange(std::int32_t change, std::int32_t owner) override;
    void SendItem(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t itemNo, bool present) override;
    void SendNotice(const std::string& text) override;
    std::string LookupPlayerName(std::int32_t player) const override;
    void ReleasePlayerUnit() override;
    void StartRespawnCountdown(std::int32_t ticks) override;
    // --- end of WorldContext: combat ---

    // --- ApplicationEvents ---
    void KeyDown(int virtualKey) override { FormKeyDown(virtualKey); }
    void KeyUp(int virtualKey) override { FormKeyUp(virtualKey); }
    void ActivationChanged(bool active) override { DXTimer.SetAppActive(active); }
    void CloseRequested() override;

    // The machine's random numbers: seeded from the clock as the rules say, or fixed.
    std::mt19937& Random() override { return random_; }
    int RandomInt(int below);  // uniform 0 .. below-1
    void SeedRandom();
    // Sees every seed before it is used and may put another in its place: a replay is
    // written with the seeds taken and played with them again.
    std::function<std::uint64_t(std::uint64_t)> SeedFilter;

    // Closing the start-up dialog ends the program; the program wires this up.
    std::function<void()> OnCloseStartForm;

    // Ends the program after the current event, with this exit status.
    void Terminate(int exitStatus);
    int ExitStatus() const { return exitStatus_; }

    TApplication& App() { return deps_.app; }
    const ProgramFiles& Files() const { return deps_.files; }
    MessageBoxes& Boxes() { return deps_.boxes; }
    TCanvas& ScreenCanvas() { return *canvas_; }

    // --- components ---
    class DXDraw DXDraw;
    TDXImageList ImageList;
    class DXTimer DXTimer;
    DXSound DXSoundDevice;
    TDXWaveList DXWaveList;
    TDXWaveList DXWaveMusicList;
    MusicLoop Music{DXWaveMusicList};
    TWorldEngine SpriteEngine;
    TFixedEngine SpriteEngine_fixed;  // its canvas follows the display
    DXInput DXInputDevice;
    FontCache Fonts;

    StartChoices Choices;

    // --- state ---
    // Whether the play tick draws the world and the heads-up display. A machine nobody
    // watches (a headless run, but for the ticks it takes a screenshot of) leaves them
    // out; everything else the tick does happens all the same.
    bool DrawsScreen = true;
    int MoveCount = 0;
    int Score = 0;
    GameScene Scene = gsNone;
    GameScene PendingScene = gsNone;
    int FrameCount = 0;
    bool MapModeOn = false;
    std::unique_ptr<TDirectDrawSurface> MapSnapshot;
    NoticeLine Notice;
    PlayerControls Controls;
    RespawnState Respawn;
    int TargetDistance = 0;
    OccupationScores Census;
    int ItemCount = 0;
    bool EdgeWarning = false;  // the display warns that the unit heads out of the permitted area
    ChatLine Chat;
    bool ScoreboardShown = false;  // Tab is held
    // What the picture of the world is drawn from: this machine's view, or in a replay
    // the unit of whichever player its watcher follows.
    FollowedView WatchedView;
    // Each player's unit and fortunes as seen here since this machine joined.
    std::map<std::int32_t, PlayerTally> Tallies;

    // The host's digest goes out every StateDigestTicks play ticks.
    static constexpr int StateDigestTicks = 250;
    int StateDigestTimer = 0;
    // A copy announced here is set whole by its first move on every machine that makes
    // it, a newcomer's among them: this many ticks after the last such announce the host
    // says again the hit points of every unit hurt below its type's full value.
    static constexpr int HurtUnitsRepeatTicks = StateDigestTicks / 2;
    int HurtUnitsRepeatTimer = 0;  // 0: nothing due
    void RepeatHurtUnitsHitPoints();
    // The session's host at the last play tick (0 before the first): a member that has
    // taken over from a host that left says the hurt units' hit points again too, the
    // same while later, for any record of the old host's that some machine never got.
    std::uint32_t HostSeen = 0;
    std::optional<int> HostChangedFrame;  // this machine's tick of the last change of host
    // Where differences from the host's digest are written; empty: desync-report.txt
    // in the program's folder.
    std::filesystem::path DesyncReportFile;
    int DesyncCount = 0;  // digests of the host this machine's world differed from

    // --- references into the world ---
    TMilunit* PlayerUnit = nullptr;
    bool HasPlayerUnit = false;
    TScrollBackground* MapBackground = nullptr;
    TSprite* CameraSprite = nullptr;
    TMilunit* CameraTarget = nullptr;
    std::vector<std::unique_ptr<TObjectAdvent>> Timeline;
    int TimelineIndex = 0;
    int TimelineEnd = 0;

private:
    MainFormDeps deps_;
    TDXPlayForm* lobby_ = nullptr;
    std::shared_future<std::shared_ptr<TDXImageList>> pendingImages_;
    bool gamePrepared_ = false;
    std::unique_ptr<TCanvas> canvas_;
    std::mt19937 random_;
    int exitStatus_ = 0;
    WindowPlacement savedPlacement_;
    ReplayBudget replayBudget_;
    RepeatFilter peerErrors_;
    std::vector<std::string> unsaved_;  // distinct, in the order they happened
    std::optional<std::uint64_t> desyncLoggedAt_;
    std::optional<int> lastDigestFrame_;  // this machine's tick of the last digest checked
    void WriteErrorLogLine(const std::string& text);
    void NoteUnsaved(const std::string& what);
};

}  // namespace kv
