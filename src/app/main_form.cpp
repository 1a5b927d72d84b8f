/*
 * Runs the game's main window: it prepares pictures and sound, owns the display's surfaces, and
 * advances the current scene by one step per timer tick. FormCreate opens the display, and
 * PrepareGame must have run before play needs pictures or music. Each tick reads input, runs the
 * scene's step, carries out a pending scene change and flips the screen. StartScene pairs every
 * entry with leaving the scene before. Surfaces come and go with the display, so DXDrawInitialize
 * and DXDrawFinalize hand them to the sprite engines and take them back.
 */
#include "app/main_form.h"

#include <chrono>

#include "app/embedded_resources.h"
#include "app/timeline.h"
#include "net/lobby.h"
#include "platform/clock.h"
#include "world/map_file.h"
#include "world/geometry.h"
#include "world/milunit.h"
#include "world/unit_types.h"
#include "world/scroll_background.h"

namespace kv {

namespace {

// The pictures whose debris the window cuts itself at start-up.
constexpr const char* kDebrisSources[] = {"bottle", "Fletcher", "Dam"};

}  // namespace

// The other members read deps before it is moved into deps_, so deps_ must stay declared after
// them, and the body may use only deps_. The callbacks capture this, which ties them to the
// window's address.
TMainForm::TMainForm(MainFormDeps deps)
    : DXDraw(deps.display),
      DXSoundDevice(deps.soundEnabled),
      DXWaveList(DXSoundDevice),
      DXWaveMusicList(DXSoundDevice),
      SpriteEngine(nullptr, *this),
      SpriteEngine_fixed(nullptr),
      DXInputDevice(deps.display.headless ? nullptr : OpenSdlInputDevices()),
      deps_(std::move(deps)) {
    DXDraw.OnInitialize = [this] { DXDrawInitialize(); };
    DXDraw.OnFinalize = [this] { DXDrawFinalize(); };
    DXTimer.ActiveOnly = true;
    DXTimer.OnTimer = [this] { DXTimerTimer(); };
    DXTimer.OnActivate = [this] { DXTimerActivate(); };
    DXTimer.OnDeactivate = [this] { DXTimerDeactivate(); };
    DXDraw.SetCaption(deps_.app.Title);
}

TMainForm::~TMainForm() {
    FlushPeerErrors(true);
    // Sprites go before the engines' surfaces and the lists they draw from.
    SpriteEngine.Clear();
    SpriteEngine_fixed.Clear();
    // Dropped first, so that closing the display here cannot call DXDrawFinalize on a window being
    // destroyed.
    DXDraw.OnFinalize = nullptr;
    DXDraw.Finalize();
}

// The path is copied into the task, so files need not outlive the call. An exception while loading
// is kept and thrown again from get() in PrepareGame.
std::shared_future<std::shared_ptr<TDXImageList>> StartLoadingImages(const ProgramFiles& files) {
    return std::async(std::launch::async,
                      [path = files.Data("img.dat")] {
                          auto images = std::make_shared<TDXImageList>();
                          images->LoadFromFile(path);
                          return images;
                      })
        .share();
}

void TMainForm::FormCreate(bool prepareLater) {
    // Errors from here on that nobody catches reach HandleAppException through the
    // program's event loop, which hands each one over.
    SeedRandom();
    DXDraw.Finalize();
    DXDraw.SetDisplayMode(640, 480, 8);
    DXDraw.Initialize();
    DXTimer.Interval = deps_.tickMs;
    DXDraw.SetCursorHidden(true);
    // Lets PrepareGame do its work again after a repeated FormCreate. With prepareLater the caller
    // must call it.
    gamePrepared_ = false;
    if (!prepareLater) PrepareGame();
}

void TMainForm::PrepareGame() {
    // The flag is set only at the very end, so a call that threw halfway does not count as done.
    if (gamePrepared_) return;
    if (pendingImages_.valid()) {
        // Taken once: a later PrepareGame reads the file again.
        const std::shared_ptr<TDXImageList> loaded = pendingImages_.get();
        // The local pointer keeps the list alive once the future lets go of it.
        pendingImages_ = {};
        ImageList = std::move(*loaded);
    } else {
        ImageList.LoadFromFile(Files().Data("img.dat"));
    }
    // Debris images: only the pictures loaded, not the ones this step appends.
    const int loaded = ImageList.Count();
    for (int i = 0; i < loaded; ++i) {
        const TPictureCollectionItem& source = ImageList.Item(i);
        bool wanted = false;
        for (const char* name : kDebrisSources) wanted = wanted || source.Name() == name;
        if (!wanted) continue;
        // Three to five columns and five to seven rows, different from picture to picture. The
        // division drops the remainder: a width of 64 in 3 columns gives pieces 21 wide.
        const int columns = 3 + RandomInt(3);
        const int rows = 5 + RandomInt(3);
        ImageList.AppendCopy(source, source.Name() + "_JIB", source.PatternWidth() / columns,
                             source.PatternHeight() / rows, false);
    }
    // Built after the debris is appended and set on the display before Restore, which is given
    // that colour table.
    const Palette& shared = ImageList.BuildSharedPalette();
    DXDraw.ColorTable() = shared;
    DXDraw.DefColorTable() = shared;
    DXDraw.UpdatePalette();
    ImageList.Restore(DXDraw.BitCount(), &DXDraw.ColorTable());

    Timeline.clear();

    DXWaveList.Load(EmbeddedWaveList());
    DXWaveMusicList.LoadFromFile(Files().Data(Files().HasData("ExpMusic.dxw") ? "ExpMusic.dxw" : "DefMusic.dxw"));
    DXWaveMusicList.SetAllLooped(true);
    gamePrepared_ = true;
}

void TMainForm::FormClose() {
    Timeline.clear();
    DXTimer.SetEnabled(false);
    deps_.app.Terminate();
}

void TMainForm::CloseRequested() { FormClose(); }

void TMainForm::DXDrawInitialize() {
    DXTimer.SetEnabled(true);
    MapSnapshot = DXDraw.CreateSurface(640, 480);
    TDirectDrawSurface& screen = DXDraw.Surface();
    SpriteEngine.SetSurface(&screen);
    SpriteEngine_fixed.SetSurface(&screen);
    canvas_ = std::make_unique<TCanvas>(screen, Fonts);
    // Empty during FormCreate's first Initialize, when PrepareGame has yet to load the list and
    // restore it itself.
    SpriteEngine_fixed.SetCanvas(canvas_.get());
    // The image list follows the display's bit count, as a list bound to it does.
    if (ImageList.Count() > 0) ImageList.Restore(DXDraw.BitCount(), &DXDraw.ColorTable());
}

void TMainForm::DXDrawFinalize() {
    // The timer stops before anything is taken away, and the engines drop their plain pointers
    // before the canvas is destroyed.
    DXTimer.SetEnabled(false);
    MapSnapshot.reset();
    SpriteEngine.SetSurface(nullptr);
    SpriteEngine_fixed.SetSurface(nullptr);
    SpriteEngine_fixed.SetCanvas(nullptr);
    canvas_.reset();
}

void TMainForm::DXTimerActivate() { DXDraw.SetCaption(deps_.app.Title); }

void TMainForm::DXTimerDeactivate() { DXDraw.SetCaption(deps_.app.Title + " [停止中]"); }

void TMainForm::SetFullScreen(bool full) {
    if (DXDraw.FullScreen() == full) return;
    DXDraw.Finalize();
    // Still tells the mode being left, so this branch goes back to a window and the other one
    // remembers the window's place.
    if (DXDraw.FullScreen()) {
        DXDraw.SetWindowPlacement(savedPlacement_);
        DXDraw.SetBorder(true);
        DXDraw.SetFullScreenOption(false);
    } else {
        savedPlacement_ = DXDraw.GetWindowPlacement();
        DXDraw.SetBorder(false);
        DXDraw.SetFullScreenOption(true);
    }
    DXDraw.Initialize();
}

void TMainForm::DXTimerTimer() {
    if (!DXDraw.CanDraw()) return;
    DXInputDevice.Update();
    if (HasPlayerUnit && !Chat.ChatTyping) PollControls();
    // The same step every tick, however long the last one really took.
    MoveCount = 20;
    replayBudget_.NewTick();
    FlushPeerErrors();
    switch (Scene) {
    case gsPlay: PlayTick(); break;
    case gsPlayEnd: PlayEndTick(); break;
    default: break;
    }
    // Scene changes wait until the step is over, so sprites are not cleared under code that still
    // uses them.
    if (PendingScene != 0) {
        StartScene(PendingScene);
        PendingScene = 0;
    }
    DXDraw.Flip();
}

// --- scenes ------------------------------------------------------------------------

void TMainForm::StartScene(GameScene scene) {
    // Must come before Scene is set, since LeaveScene chooses by the old value. Starting the
    // current scene again leaves and re-enters it.
    LeaveScene();
    Scene = scene;
    switch (Scene) {
    case gsPlay: EnterPlay(); break;
    case gsPlayEnd: EnterPlayEnd(); break;
    default: break;
    }
}

void TMainForm::LeaveScene() {
    switch (Scene) {
    case gsPlay: LeavePlay(); break;
    case gsPlayEnd: LeavePlayEnd(); break;
    default: break;
    }
}

void TMainForm::EnterPlay() {
    Controls.ShellCooldown = 0;
    MapModeOn = false;
    Score = 0;
    DXInputDevice.RemoveStates(kButtonStates);
    // Seeded anew, so with a fixed seed play does not depend on how many numbers start-up drew.
    SeedRandom();
    ResetTimeline(0);
    {
        auto record = std::make_unique<MapData>();
        LoadMap(*record);
        BuildMapBackground(*record);
    }
    Notice.NoticeText.clear();
    Notice.NoticeAge = 0;
    AppendPlayLog(DateTimeStamp() + " : -------ネットプレイ開始-------");
    Controls.ControlFlags = 0;
    Controls.SentControlFlags = 0;
    Controls.StateSendTimer = 0;
    Respawn.RespawnCountdown = 0;
    Census.CensusTimer = 0;
    Census.JapanOccupation = 0;
    Census.AlliedOccupation = 0;
    Chat.ChatTyping = false;
    Chat.ChatText.clear();
    StateDigestTimer = 0;
    Census.OccupationHeard = false;
    HurtUnitsRepeatTimer = 0;
    HostSeen = 0;
    HostChangedFrame.reset();
    lastDigestFrame_.reset();
    // Asked for, the music plays from the start of play; nothing else plays it.
    if (deps_.music) Music.Start();
}

void TMainForm::PlayTick() {
    TDirectDrawSurface& screen = DXDraw.Surface();
    SpriteEngine.Move(MoveCount);
    SpriteEngine.Dead();
    StepTimeline();
    // The world's move, its sweep and the timeline draw nothing, so the screen is cleared
    // here, and only where the tiled ground leaves something of the last frame showing.
    const bool drawsWorld = PendingScene == 0 && DrawsScreen;
    // The fill is skipped only when the world is drawn, the map is off and the background covers
    // this very surface.
    if (DrawsScreen && !(drawsWorld && !MapModeOn && MapBackground && &MapBackground->Engine() == &SpriteEngine &&
                         SpriteEngine.Surface() == &screen && MapBackground->CoversSurface()))
        screen.Fill(0);
    if (drawsWorld) {
        WatchedView.Draw(SpriteEngine, MapModeOn);
        if (MapModeOn && MapSnapshot) {
            screen.Draw(0, 0, *MapSnapshot, MapSnapshot->ClientRect(), false, 0);
        } else if (HasPlayerUnit && (PlayerUnit->ControlFlags & ctlAim)) {
            ImageList.Find("aim").Draw(screen, 270 + static_cast<int>(WatchedView.ShiftX()),
                                       215 + static_cast<int>(WatchedView.ShiftY()), 0);
        }
    }
    FrameCount += 1;
    // Left to itself the timer climbs to 251 and the next tick takes the census, so one falls
    // every 252 ticks.
    if (Census.CensusTimer <= 250) {
        Census.CensusTimer += 1;
    } else {
        Census.CensusTimer = 0;
        OccupationCensus();
    }
    DrawHud();
    SpawnItems();
    if (Controls.StateSendTimer > 100) {
        if (HasPlayerUnit) SendUnitState();
        Controls.StateSendTimer = 0;
    } else {
        Controls.StateSendTimer += 1;
    }
    CountDownRespawn();
    // HostSeen of 0 means no host was known, so the first one found is no change of host.
    if (const std::uint32_t host = SessionHost(); host != HostSeen) {
        if (HostSeen != 0) HostChangedFrame = FrameCount;
        if (HostSeen != 0 && IsHost()) HurtUnitsRepeatTimer = HurtUnitsRepeatTicks;
        HostSeen = host;
    }
    // Tested above zero before counting down, so it fires once. IsHost is asked again because the
    // role may have moved on meanwhile.
    if (HurtUnitsRepeatTimer > 0 && --HurtUnitsRepeatTimer == 0 && IsHost()) RepeatHurtUnitsHitPoints();
    if (++StateDigestTimer >= StateDigestTicks) {
        StateDigestTimer = 0;
        if (IsHost()) lobby_->SendStateDigest(MakeStateDigest());
    }
    Controls.ShellCooldown += 1;
    Music.Poll();
}

void TMainForm::LeavePlay() {
    Music.Stop();
    SpriteEngine.Clear();
    // These pointed at sprites that Clear has just destroyed.
    MapBackground = nullptr;
    CameraSprite = nullptr;
    CameraTarget = nullptr;
    HasPlayerUnit = false;
    PlayerUnit = nullptr;
}

void TMainForm::EnterPlayEnd() {
    MapModeOn = false;
    TimelineIndex = 0;
    FrameCount = 0;
    ResetTimeline(-888);
    if (lobby_ && lobby_->SessionOpen()) lobby_->CloseSession();
}

void TMainForm::PlayEndTick() {
    SpriteEngine_fixed.Move(MoveCount);
    SpriteEngine_fixed.Dead();
    StepTimeline();
    DXDraw.Surface().Fill(0);
    if (PendingScene == 0) SpriteEngine_fixed.Draw();
    // EnterPlayEnd sets the count to 0, so this is first reached on the 82nd tick. The census
    // scores are still there to log, as EnterPlay is what resets them.
    if (FrameCount > 80) {
        AppendPlayLog(DateTimeStamp() + " : -------ネットプレイ終了------- スコア=" + std::to_string(Score));
        AppendPlayLog("ログアウト時の戦況: 日本軍占領スコア" + std::to_string(Census.JapanOccupation) +
                      "、連合軍占領スコア" + std::to_string(Census.AlliedOccupation));
        FadeScreen(0, 1000);
        Wait(200);
        if (OnCloseStartForm) OnCloseStartForm();
    }
    FrameCount += 1;
}

void TMainForm::LeavePlayEnd() {
    SpriteEngine.Clear();
    SpriteEngine_fixed.Clear();
    MapBackground = nullptr;
    CameraSprite = nullptr;
}

// --- the play tick's duties ----------------------------------------------------------

void TMainForm::OccupationCensus() {
    if (IsHost()) {
        for (int i = 0; i < SpriteEngine.Count(); ++i) {
            const auto* unit = dynamic_cast<const TMilunit*>(&SpriteEngine.Item(i));
            // A distance of exactly 300 still counts. The scores add up from census to census: two
            // Japanese units staying for three make 6.
            if (!unit || PointDistance(unit->CentreX, unit->CentreY, 4631, 4331) > 300) continue;
            if (unit->Side == asJapanese)
                Census.JapanOccupation += 1;
            else
                Census.AlliedOccupation += 1;
        }
    }
    // Every player passes on the scores it holds; only the host's are taken.
    if (lobby_) lobby_->SendOccupation();
}

void TMainForm::SpawnItems() {
    // The order matters to seeded runs: the host draws a number every tick, even with ten items
    // out, and other players draw none.
    if (!IsHost() || RandomInt(1000) != 0 || ItemCount >= 10) return;
    // Drawn in separate statements, because the order in which call arguments are evaluated is not
    // fixed.
    const int kind = RandomInt(4);
    const int x = RandomInt(9000);
    const int y = RandomInt(9000);
    lobby_->SendItem(kind, x, y, FrameCount, true);
}

void TMainForm::CountDownRespawn() {
    // Asked at 1, just before the count reaches 0, so each countdown makes one request.
    if (Respawn.RespawnCountdown == 1 && lobby_) lobby_->RequestNewUnit();
    if (Respawn.RespawnCountdown > 0) Respawn.RespawnCountdown -= 1;
}

// --- machine -------------------------------------------------------------------------

bool TMainForm::IsPlayerUnit(const TSprite& sprite) const {
    return HasPlayerUnit && static_cast<const TSprite*>(PlayerUnit) == &sprite;
}

bool TMainForm::IsHost() const { return lobby_ && lobby_->IsHost(); }

std::uint32_t TMainForm::SessionHost() const {
    // 0 stands for no open session, which PlayTick relies on.
    return lobby_ && lobby_->SessionOpen() ? lobby_->DXPlay()->HostPlayer() : 0;
}

void TMainForm::SeedRandom() {
    std::uint64_t seed = deps_.seeded ? static_cast<std::mt19937::result_type>(deps_.seed)
                                      : static_cast<std::mt19937::result_type>(
                                            std::chrono::system_clock::now().time_since_epoch().count());
    if (SeedFilter) seed = SeedFilter(seed);
    random_.seed(static_cast<std::mt19937::result_type>(seed));
}

int TMainForm::RandomInt(int below) {
    // The distribution needs an upper bound of at least 0, which below = 0 would break. Nothing is
    // drawn here, so the sequence does not advance.
    if (below <= 1) return 0;
    return std::uniform_int_distribution<int>(0, below - 1)(random_);
}

void TMainForm::Terminate(int exitStatus) {
    // The first status other than 0 stays: 3 followed by 0 or 2 remains 3.
    if (exitStatus_ == 0) exitStatus_ = exitStatus;
    deps_.app.Terminate();
}

}  // namespace kv
