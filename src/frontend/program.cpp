#include "frontend/program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>

#include "app/input_script.h"
#include "app/main_form.h"
#include "app/trace.h"
#include "frontend/connection_dialog.h"
#include "frontend/settings.h"
#include "frontend/start_form.h"
#include "net/lobby.h"
#include "platform/inprocess_session.h"
#include "platform/tcp_session.h"
#include "platform/display.h"
#include "platform/virtual_keys.h"

namespace kv {

namespace {

// The parts of a run that scripts and tests ask for: key presses fed in before their
// tick, screenshots and the trace after it, and leaving play after so many ticks.
class RunHarness {
public:
    RunHarness(const CommandLine& options, TMainForm& form) : options_(options), form_(form) {
        if (!options.inputScript.empty()) script_ = LoadInputScript(options.inputScript);
        if (!options.trace.empty()) trace_.emplace(options.trace);
    }

    void Tick() {
        // The tick is counted first: whatever fails below, the run moves on to its end.
        const std::int64_t tick = tick_++;
        if (script_)
            for (const auto& event : script_->EventsBefore(tick)) {
                form_.DXInputDevice.SetKeyDown(event.key, event.down);
                if (event.down)
                    form_.FormKeyDown(event.key);
                else
                    form_.FormKeyUp(event.key);
            }
        const bool playing = form_.Scene == gsPlay;
        if (playing && ++playTicks_ == options_.ticks.value_or(-1)) leaveAfterTick_ = true;
        form_.DXTimerTimer();
        for (const auto& shot : options_.screenshots)
            if (shot.tick == tick && form_.DXDraw.CanDraw()) Attempt([&] { form_.DXDraw.SaveScreenshot(shot.file); });
        if (trace_ && !Attempt([&] { trace_->Write(tick, form_); })) trace_.reset();
        if (leaveAfterTick_) {
            leaveAfterTick_ = false;
            form_.FormKeyDown(VK_ESCAPE);
        }
    }

    // A screenshot or trace line that cannot be written is the run's failure, reported
    // once on standard error; the game itself plays on.
    template <typename Action>
    bool Attempt(Action action) {
        try {
            action();
            return true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvastel: %s\n", e.what());
            failed_ = true;
            return false;
        }
    }
    bool Failed() const { return failed_; }

    void ReportMissedScreenshots() const {
        for (const auto& shot : options_.screenshots)
            if (shot.tick >= tick_)
                std::fprintf(stderr, "korvastel: no screenshot %s: the run ended before tick %lld\n",
                             shot.file.c_str(), static_cast<long long>(shot.tick));
    }

private:
    const CommandLine& options_;
    TMainForm& form_;
    std::optional<InputScript> script_;
    std::optional<TraceWriter> trace_;
    std::int64_t tick_ = 0;
    std::int64_t playTicks_ = 0;
    bool leaveAfterTick_ = false;
    bool failed_ = false;
};

// The player's name when none is given: the system's user name.
std::string DefaultPlayerName() {
    const char* user = std::getenv("USER");
    return user && *user ? user : "Player";
}

bool FolderIsWritable(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec) && access(folder.c_str(), W_OK) == 0;
}

// The player's name: the command line's, else the one the start-up dialog keeps in the
// settings, else the system's user name.
std::string PlayerName(const CommandLine& options, const Settings& settings) {
    if (!options.name.empty()) return options.name;
    std::string name;
    try {
        name = ReadStartupSettings(settings).playerName;
    } catch (const std::exception&) {
        // An unreadable settings file leaves the name to the fallback.
    }
    return name.empty() ? DefaultPlayerName() : name;
}

// The session the lobby opens: a machine alone (--solo, and headless runs told nothing
// else), or the TCP mesh, joined or hosted as the command line says or, in a window
// told nothing, as the player chooses in the connection dialog.
void ConnectSession(const CommandLine& options, const std::string& playerName, TMainForm& form, TDXPlayForm& lobby) {
    if (options.solo || (options.headless && !options.host && options.join.empty())) {
        lobby.SetSession(MakeSoloSession(playerName), SessionOpenParams{});
        return;
    }
    TcpSessionOptions tcp;
    // A peer's faults and refusals go to the error log; the session goes on.
    tcp.ErrorSink = [&form](const std::string& line) { form.HandleAppException(std::runtime_error(line)); };
    SessionOpenParams params;
    params.PlayerName = playerName;
    params.Port = options.port.value_or(SessionDefaultPort);
    if (options.host) {
        params.Mode = SessionOpenMode::Create;
        params.SessionName = options.sessionName;
    } else if (!options.join.empty()) {
        params.Mode = SessionOpenMode::Join;
        params.HostAddress = options.join;
    } else {
        lobby.ChooseConnection = [](const SessionOpenParams& preset) {
            ConnectionDialogDefaults defaults;
            defaults.PlayerName = preset.PlayerName;
            defaults.HostAddress = preset.HostAddress;
            defaults.Port = preset.Port;
            return RunConnectionDialog(defaults);
        };
    }
    lobby.SetSession(std::make_unique<TcpSession>(std::move(tcp)), std::move(params));
}

}  // namespace

int RunProgram(const CommandLine& options) {
    const auto executable = std::filesystem::read_symlink("/proc/self/exe");
    // Data comes with the program: beside it in a build, under share/ once installed.
    auto dataFolder = executable.parent_path();
    if (!std::filesystem::exists(dataFolder / "img.dat")) dataFolder = dataFolder.parent_path() / "share/korvastel";
    ProgramFiles files{ProgramFolder(options.dir, executable), dataFolder};
    if (!FolderIsWritable(files.folder)) {
        std::fprintf(stderr, "korvastel: the program's folder %s cannot be written to\n", files.folder.c_str());
        return 1;
    }

    TApplication app;
    app.Title = "Korvastel";
    HeadlessMessageBoxes headlessBoxes;
    SdlMessageBoxes windowBoxes;
    MessageBoxes& boxes = options.headless ? static_cast<MessageBoxes&>(headlessBoxes) : windowBoxes;

    // The window's size: the command line's, else the settings' SCALE, else the largest that fits.
    const Settings settings(files.folder);
    int scale = options.scale;
    if (scale <= 0) {
        const auto fromSettings = ParseSettingInteger(settings.ReadSettingString(SettingsFileName, SystemSection, "SCALE", ""));
        if (fromSettings && *fromSettings > 0 && *fromSettings <= 16) scale = static_cast<int>(*fromSettings);
    }
    // The windows in their order: the start-up dialog (the application's main window),
    // the game window, the lobby and the login's two. Only the game window does work
    // when it is made; the others are made empty.
    MainFormDeps deps{app, files, boxes, DisplayOptions{options.headless, scale}, !options.headless,
                      options.seed.value_or(0), options.seed.has_value(), options.tickMs};
    TMainForm mainForm(deps);
    TDXPlayForm lobby;
    TStartForm startForm(mainForm, lobby);
    TWaitForm waitForm;
    TSubmitForm submitForm;
    (void)waitForm;
    (void)submitForm;

    try {
        mainForm.FormCreate();
    } catch (const std::exception& e) {
        boxes.Show(MessageKind::Error, app.Title, e.what());
        return 1;
    }
    mainForm.SetLobby(&lobby);
    mainForm.OnCloseStartForm = [&] { startForm.Close(); };
    lobby.SetHost(&mainForm);
    ConnectSession(options, PlayerName(options, settings), mainForm, lobby);

    std::optional<RunHarness> harness;
    try {
        harness.emplace(options, mainForm);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvastel: %s\n", e.what());
        return 2;
    }
    mainForm.DXTimer.OnTimer = [&] { harness->Tick(); };

    startForm.Choices.bitCount = options.bits.value_or(8);
    startForm.Choices.fullScreen = options.fullScreen.value_or(false);
    startForm.Choices.background = !options.noBackground;
    startForm.Choices.unitChoice = options.unit;
    // The start-up dialog's window is still to come: start as its button would.
    try {
        startForm.StartPlay();
    } catch (const std::exception& e) {
        mainForm.HandleAppException(e);
    }

    while (!app.Terminated()) {
        try {
            app.ProcessEvents(mainForm);
            if (app.Terminated()) break;
            lobby.Poll();
            mainForm.DXTimer.Poll(app.Now());
        } catch (const std::exception& e) {
            mainForm.HandleAppException(e);
        }
        if (app.Terminated()) break;
        const auto now = app.Now();
        app.WaitUntil(mainForm.DXTimer.Running() ? mainForm.DXTimer.NextDue() : now + 50);
    }
    harness->ReportMissedScreenshots();
    if (mainForm.ExitStatus() == 0 && harness->Failed()) return 1;
    return mainForm.ExitStatus();
}

}  // namespace kv
