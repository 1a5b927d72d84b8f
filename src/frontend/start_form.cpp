/*
 * Keeps the start-up choices between the settings and the game window, and carries out what the
 * buttons ask for. FormCreate reads the settings into three flags, the radio states are derived
 * from those flags, and FormDestroy hands them back together with Chosen. Play takes one path:
 * StartPlay passes Choices to PreparePlay, hides the dialog, then opens the session; a login's
 * server data joins that path once its address is set. The rest of the program is reached through
 * hooks that may be empty, so a hook is tested before it is called.
 */
#include "frontend/start_form.h"

#include "net/lobby.h"

namespace kv {

// The lambdas hold references, so both forms must outlive the hooks and the TStartForm that keeps
// them. SetServerAddress and SubmitLogin stay empty here, and the form skips those steps until
// they are bound.
StartFormHooks BindStartForm(TMainForm& mainForm, TDXPlayForm& lobby) {
    StartFormHooks hooks;
    hooks.PreparePlay = [&mainForm](const StartChoices& choices) {
        mainForm.PrepareGame();  // done already unless play comes before the dialog's first frame
        // Stored before StartScene, so the play scene finds the player's choices when it is
        // entered.
        mainForm.Choices = choices;
        mainForm.DXDraw.Finalize();
        mainForm.DXDraw.SetDisplayMode(640, 480, choices.bitCount);
        mainForm.DXDraw.Initialize();
        mainForm.StartScene(gsPlay);
    };
    hooks.OpenSession = [&lobby] { lobby.OpenSession(); };
    hooks.SessionOpen = [&lobby] { return lobby.SessionOpen(); };
    hooks.CloseSession = [&lobby] { lobby.CloseSession(); };
    hooks.Terminate = [&mainForm](int status) { mainForm.Terminate(status); };
    hooks.HandleError = [&mainForm](const std::exception& e) { mainForm.HandleAppException(e); };
    return hooks;
}

TStartForm::TStartForm(StartFormContext context, StartFormHooks hooks)
    : context_(std::move(context)), hooks_(std::move(hooks)) {}

// With no news address the sentence says ホームページ in its place, so the label still reads as a whole.
std::string TStartForm::NewsLabelText() const {
    return "最新情報は" + (Web.news.empty() ? std::string("ホームページ") : Web.news) +
           "に掲載されています。不特定の人とプレイしたい方はサイト内の掲示版にＩＰアドレスをどうぞ。";
}

std::string TStartForm::HomeLabelText() const { return Web.home.empty() ? "（ホームページ未設定）" : Web.home; }

// Chosen is left alone: reading a value does not mark its key for writing. RefreshRadios comes
// last because it works from the flags just read.
void TStartForm::FormCreate() {
    const StartupSettings read = ReadStartupSettings(context_.settings);
    NameEdit = read.playerName;
    FirstRun = read.firstRun;
    UseEightBit = read.useEightBit;
    UseFullScreen = read.useFullScreen;
    ShowBackground = read.showBackground;
    Web = ReadWebSettings(context_.settings);
    Login = ReadLoginSettings(context_.settings);
    RefreshRadios();
}

// Each pair is a flag and its negation, so exactly one button of a pair is on: UseEightBit false
// gives EightBit off and HighCol on. Radios is a copy, so code that changes a flag has to call
// this afterwards.
void TStartForm::RefreshRadios() {
    Radios.EightBit = UseEightBit;
    Radios.HighCol = !UseEightBit;
    Radios.FullScr = UseFullScreen;
    Radios.WinScr = !UseFullScreen;
    Radios.BgdOn = ShowBackground;
    Radios.BgdOff = !ShowBackground;
}

void TStartForm::FormPaint() {
    // The unit list must always have a choice, and the first paint is the first moment
    // the list exists on the screen.
    if (!firstPaint_) return;
    // Later paints return above, so a unit the player has picked is not set back to the first
    // entry.
    firstPaint_ = false;
    AircraftListIndex = 0;
}

void TStartForm::FormDestroy() {
    StartupSettings values;
    values.playerName = NameEdit;
    // False whatever FormCreate read: once the program has ended, the next start is no longer the
    // first.
    values.firstRun = false;
    values.useEightBit = UseEightBit;
    values.useFullScreen = UseFullScreen;
    values.showBackground = ShowBackground;
    try {
        WriteStartupSettings(context_.settings, values, Chosen);
    } catch (const std::exception& e) {
        if (hooks_.HandleError) hooks_.HandleError(e);
    }
}

bool TStartForm::FormCloseQuery() {
    if (hooks_.SessionOpen && hooks_.SessionOpen() && hooks_.CloseSession) hooks_.CloseSession();
    return true;
}

// Chosen marks that the key was chosen, not which value it has. HighColClick therefore sets
// Chosen.useEightBit to true as well, while it clears UseEightBit; the other two pairs work the
// same way.
void TStartForm::EightBitClick() {
    Chosen.useEightBit = true;
    UseEightBit = true;
    RefreshRadios();
}
void TStartForm::HighColClick() {
    Chosen.useEightBit = true;
    UseEightBit = false;
    RefreshRadios();
}
void TStartForm::FullScrClick() {
    Chosen.useFullScreen = true;
    UseFullScreen = true;
    RefreshRadios();
}
void TStartForm::WinScrClick() {
    Chosen.useFullScreen = true;
    UseFullScreen = false;
    RefreshRadios();
}
void TStartForm::BgdOnClick() {
    Chosen.showBackground = true;
    ShowBackground = true;
    RefreshRadios();
}
void TStartForm::BgdOffClick() {
    Chosen.showBackground = true;
    ShowBackground = false;
    RefreshRadios();
}

void TStartForm::CancelBtnClick() { Close(); }

// The session is closed while the program still runs, and only then is the end asked for. The
// Cancel button passes status 0, bad server data 1.
void TStartForm::Close(int status) {
    FormCloseQuery();
    visible_ = false;
    if (hooks_.Terminate) hooks_.Terminate(status);
}

void TStartForm::ShowFailures(const std::vector<ShellOpenFailure>& failures) {
    for (const auto& failure : failures)
        context_.boxes.Show(MessageKind::Warning, context_.title,
                            "開けませんでした: " + failure.target + " (終了コード " +
                                std::to_string(failure.exitStatus) + ")");
}

// The CD player has a DesktopShell of its own, made at the first use of its button, so its
// failures are collected separately.
void TStartForm::PollShells() {
    ShowFailures(context_.shell.Poll());
    if (cdPlayer_) ShowFailures(cdPlayer_->Poll());
}

// The opener runs beside the game; a target it refuses (no such file, no such program)
// is told to the player rather than logged, since the player can put it right.
void TStartForm::OpenWithShell(const std::function<void()>& open) {
    // A ShellError thrown while starting is shown at once; other exceptions go on to the caller.
    // An opener that starts and fails later is reported by PollShells instead.
    try {
        open();
    } catch (const ShellError& e) {
        context_.boxes.Show(MessageKind::Warning, context_.title, e.what());
    }
}

void TStartForm::CDBtnClick() {
    const std::string player = context_.settings.ReadSettingString(SettingsFileName, SystemSection, kCdPlayerKey, "");
    if (player.empty()) {
        context_.boxes.Show(MessageKind::Information, context_.title, kNoCdPlayer);
        return;
    }
    const std::string device = context_.settings.ReadSettingString(SettingsFileName, SystemSection, kCdDeviceKey,
                                                                   kDefaultCdDevice);
    // The shell is made inside the guarded call, so a ShellError from making it is shown too. It
    // is kept for later clicks, while the device is read anew each time.
    OpenWithShell([&] {
        // The player runs beside the game; the main loop collects it when it ends.
        if (!cdPlayer_) cdPlayer_ = std::make_unique<DesktopShell>(player);
        cdPlayer_->OpenFile(device);
    });
}

void TStartForm::ScoreBtnClick() {
    OpenWithShell([&] { context_.shell.OpenFile(context_.files.Writable(kPlayLogName)); });
}

void TStartForm::HelpBtnClick() {
    OpenWithShell([&] { context_.shell.OpenFile(context_.files.Data(kHelpFileName)); });
}

void TStartForm::WEBLabelClick() {
    if (Web.home.empty()) {
        context_.boxes.Show(MessageKind::Information, context_.title, kNoWebAddress);
        return;
    }
    OpenWithShell([&] { context_.shell.OpenUrl(Web.home); });
}

void TStartForm::Label3Click() {
    if (Web.news.empty()) {
        context_.boxes.Show(MessageKind::Information, context_.title, kNoWebAddress);
        return;
    }
    OpenWithShell([&] { context_.shell.OpenUrl(Web.news); });
}

// The name is checked before the question, so a player without one is not asked about the
// connection first. assumeYes skips the question alone: a missing login address or an empty name
// still stops the login.
void TStartForm::StartBtnClick(bool assumeYes) {
    if (!LoginButtonShown()) return;
    if (NameEdit.empty()) {
        context_.boxes.Show(MessageKind::Information, context_.title, LoginNeedPlayerName);
        return;
    }
    if (!assumeYes && !context_.boxes.Ask(context_.title, LoginAskConnected)) return;
    if (hooks_.SubmitLogin) hooks_.SubmitLogin(NameEdit);
}

StartChoices TStartForm::Choices() const {
    StartChoices choices;
    // Window mode still asks for the chosen depth: the window-mode button's caption warns
    // that the colour setting has no effect there.
    choices.bitCount = UseEightBit ? 8 : 16;
    choices.fullScreen = UseFullScreen;
    choices.background = ShowBackground;
    // Play can start before the first paint, when the index is still -1; that becomes unit 0,
    // while an index of 2 stays 2.
    choices.unitChoice = AircraftListIndex < 0 ? 0 : AircraftListIndex;
    return choices;
}

// The display and play scene are ready before OpenSession, which may show the game window. If
// PreparePlay throws, the dialog stays visible and no session is opened.
void TStartForm::StartPlay() {
    if (hooks_.PreparePlay) hooks_.PreparePlay(Choices());
    visible_ = false;
    if (hooks_.OpenSession) hooks_.OpenSession();
}

// There are three outcomes: an exception leaves the dialog as it was, an empty result ends the
// program with status 1, and an address leads on to play.
void TStartForm::StartWithServerAddress(const std::string& serverData) {
    std::optional<GameServerAddress> address;
    try {
        address = DecideServerStart(serverData, Login.key);
    } catch (const std::exception& e) {
        // Data that is no server address at all: logged, and play does not start.
        if (hooks_.HandleError) hooks_.HandleError(e);
        return;
    }
    if (!address) {
        context_.boxes.Show(MessageKind::Error, context_.title, LoginBadServerData);
        Close(1);
        return;
    }
    // Has to come before StartPlay, which opens the session; an address set later would miss that
    // connection.
    if (hooks_.SetServerAddress) hooks_.SetServerAddress(*address);
    StartPlay();
}

}  // namespace kv
