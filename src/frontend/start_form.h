// The start-up dialog TStartForm: the program's first window and its main one (closing
// it ends the program). The player picks the colour depth, full screen or window,
// whether the map background is drawn, and the unit to play; the dialog also opens the
// manual, the play log, a CD player and the maker's pages, and its start button hands
// over to the game window and the network session.
//
// This is the dialog without a window: its controls' state and its event handlers.
// StartDialog (start_dialog.h) draws it; the program drives it without any window when
// it is told to start at once.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_form.h"
#include "app/program_files.h"
#include "frontend/login.h"
#include "frontend/settings.h"
#include "platform/shell.h"

namespace kv {

class TDXPlayForm;

// The dialog's own texts.
inline constexpr std::string_view kStartFormCaption = "Korvastel Ver1.2 起動時コンフィグレーション";
inline constexpr int kStartFormWidth = 526;
inline constexpr int kStartFormHeight = 389;
inline constexpr std::string_view kHelpFileName = "はじめに.txt";
inline constexpr std::string_view kPlayLogName = "netplay.log";
// The entries of the unit list, in the order of the unit choice (0..3).
inline const std::vector<std::string> kAircraftListEntries = {"隼（日本軍）", "Spitfire mkⅠ（連合軍）", "M3（連合軍）",
                                                              "97式中戦車（日本軍）"};

// The CD player the "CDプレーヤ" button starts: a program of the player's choice in the
// settings ("CDPLAYER", section "SYSTEM"), opened on a disc device ("CDDEVICE", by default
// /dev/cdrom). There is none unless the player names one.
inline constexpr std::string_view kCdPlayerKey = "CDPLAYER";
inline constexpr std::string_view kCdDeviceKey = "CDDEVICE";
inline constexpr std::string_view kDefaultCdDevice = "/dev/cdrom";
inline constexpr std::string_view kNoCdPlayer =
    "CDプレーヤーが設定されていません。\r\n"
    "Korvastel.ini の [SYSTEM] に CDPLAYER=プログラム名 を書くと、このボタンで起動します。";
inline constexpr std::string_view kNoWebAddress = "このページのアドレスが設定されていません。";

// What the dialog does to the rest of the program; the program binds these to the game
// window and the lobby (BindStartForm), a test to recorders.
struct StartFormHooks {
    // The display released and made again at 640 × 480 with the chosen bit count, and the
    // game window's play scene entered.
    std::function<void(const StartChoices&)> PreparePlay;
    // The lobby's OpenSession: connects, shows the game window, requests the unit.
    std::function<void()> OpenSession;
    // The session's TCP settings for a login's game server: join that host at that port.
    std::function<void(const GameServerAddress&)> SetServerAddress;
    std::function<bool()> SessionOpen;
    std::function<void()> CloseSession;
    // The application's terminate, with the program's exit status.
    std::function<void(int status)> Terminate;
    // The program-wide error handler (the error log).
    std::function<void(const std::exception&)> HandleError;
    // The login window's send action (its SubmitBtnClick) with the dialog's name.
    std::function<void(const std::string& playerName)> SubmitLogin;
};

// The hooks of a real program: the game window and the lobby.
StartFormHooks BindStartForm(TMainForm& mainForm, TDXPlayForm& lobby);

// What the dialog needs to know of its surroundings.
struct StartFormContext {
    const Settings& settings;
    const ProgramFiles& files;
    MessageBoxes& boxes;
    DesktopShell& shell;
    std::string title = "Korvastel";  // the application's title, the caption of its boxes
};

class TStartForm {
public:
    TStartForm(StartFormContext context, StartFormHooks hooks);

    // --- the controls ---
    struct RadioStates {
        bool EightBit = true, HighCol = false;
        bool FullScr = true, WinScr = false;
        bool BgdOn = true, BgdOff = false;
        friend bool operator==(const RadioStates&, const RadioStates&) = default;
    };
    RadioStates Radios;
    int AircraftListIndex = -1;  // the unit list's chosen entry; none until the first paint
    std::string NameEdit;        // the player name: the setting "PLAYERNAME", sent by the login
    // The addresses the two links show and open, and the login's settings.
    WebSettings Web;
    LoginSettings Login;

    // --- the dialog's state ---
    bool FirstRun = true;
    bool UseEightBit = true;
    bool UseFullScreen = true;
    bool ShowBackground = true;
    // The choices the settings get back at the end (see StartupKeys): all of them when
    // the dialog is shown; a run started at once marks what it was told.
    StartupKeys Chosen;

    // The hidden "HTTP-LOGIN-SYSTEM" button (and the name field the login sends) show
    // and work only when a login address is configured.
    bool LoginButtonShown() const { return Login.Configured(); }
    // The label texts with this machine's addresses.
    std::string NewsLabelText() const;
    std::string HomeLabelText() const;

    // --- window events ---
    void FormCreate();
    void FormPaint();
    // The program's end: writes the settings. A failed write goes to the error handler,
    // and the keys after it are not written.
    void FormDestroy();
    // Closing the dialog: closes an open session; closing is always allowed.
    bool FormCloseQuery();
    // Sets the six radio buttons from the three flags.
    void RefreshRadios();

    // --- controls ---
    void EightBitClick();
    void HighColClick();
    void FullScrClick();
    void WinScrClick();
    void BgdOnClick();
    void BgdOffClick();
    void HClick() { StartPlay(); }
    void CancelBtnClick();
    void CDBtnClick();
    void ScoreBtnClick();
    void HelpBtnClick();
    void WEBLabelClick();
    void Label3Click();
    // The "HTTP-LOGIN-SYSTEM" button: asks for a name and whether the machine is online,
    // then runs the login. `assumeYes` answers the question Yes without asking (the
    // command line's --login).
    void StartBtnClick(bool assumeYes = false);

    // The start button: the display at the chosen bit count, play, hide, open the session.
    void StartPlay();
    // The login's start command: the game server's address out of the server data, then
    // StartPlay. An address that cannot be one ends the program after a message.
    void StartWithServerAddress(const std::string& serverData);

    // What play starts with: the three flags and the chosen unit.
    StartChoices Choices() const;
    bool Visible() const { return visible_; }
    // Closing the window (or the end of play): the program ends with this status.
    void Close(int status = 0);
    // Collects the openers the buttons started; one that could not open its target is
    // told to the player. Called by the main loop.
    void PollShells();

private:
    void OpenWithShell(const std::function<void()>& open);
    void ShowFailures(const std::vector<ShellOpenFailure>& failures);

    StartFormContext context_;
    StartFormHooks hooks_;
    std::unique_ptr<DesktopShell> cdPlayer_;
    bool visible_ = true;
    bool firstPaint_ = true;
};

}  // namespace kv
