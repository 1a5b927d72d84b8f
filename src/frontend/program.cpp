#include "frontend/program.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/input_script.h"
#include "app/main_form.h"
#include "app/replay_file.h"
#include "app/replay_session.h"
#include "app/trace.h"
#include "frontend/bot_crew.h"
#include "frontend/connection_dialog.h"
#include "frontend/settings.h"
#include "frontend/login_forms.h"
#include "frontend/replay_controls.h"
#include "frontend/lan_answering_session.h"
#include "frontend/port_mapped_session.h"
#include "frontend/start_dialog.h"
#include "frontend/start_form.h"
#include "platform/asset_files.h"
#include "platform/gui_widgets.h"
#include "platform/http_client.h"
#include "net/lobby.h"
#include "platform/inprocess_session.h"
#include "platform/lan_discovery.h"
#include "platform/delivery_log_session.h"
#include "platform/tcp_session.h"
#include "platform/display.h"
#include "platform/gui_message_box.h"
#include "platform/virtual_keys.h"
#include "platform/clock.h"

namespace kv {

namespace {

// The parts of a run that scripts and tests ask for: key presses fed in before their
// tick, screenshots and the trace after it, and leaving play after so many ticks. Told
// to wait for players, it holds the first tick until they are all in.
class RunHarness {
public:
    RunHarness(const CommandLine& options, TMainForm& form, const TDXPlayForm& lobby, ReplayWriter* replay = nullptr)
        : options_(options), form_(form), lobby_(lobby), replay_(replay), waiting_(options.waitPlayers.has_value()) {
        if (!options.inputScript.empty()) script_ = LoadInputScript(options.inputScript);
        if (!options.trace.empty()) {
            traceFile_.open(options.trace, std::ios::binary | std::ios::trunc);
            if (!traceFile_) throw std::runtime_error("cannot write the trace " + options.trace.string());
            trace_.emplace(traceFile_);
        }
    }

    void Tick() {
        if (waiting_) {
            // Messages and players still come in between these held ticks; only the world
            // and the run's own count stand still.
            if (lobby_.PlayerCount() < *options_.waitPlayers) return;
            waiting_ = false;
        }
        // The tick is counted first: whatever fails below, the run moves on to its end.
        const std::int64_t tick = tick_++;
        if (script_)
            for (const auto& event : script_->EventsBefore(tick)) {
                if (replay_) replay_->Key(true, event.down, event.key);
                form_.DXInputDevice.SetKeyDown(event.key, event.down);
                if (event.down)
                    form_.FormKeyDown(event.key);
                else
                    form_.FormKeyUp(event.key);
            }
        // Nobody watches a headless run: it draws only what it is to write.
        // Nor does anybody watch a replay running ahead to the tick it was sent to.
        form_.DrawsScreen = (!options_.headless && !hurrying_) || options_.draw || ScreenshotAfter(tick);
        const bool playing = form_.Scene == gsPlay;
        if (playing && ++playTicks_ == options_.ticks.value_or(-1)) leaveAfterTick_ = true;
        if (replay_) replay_->TickStarts();
        form_.DXTimerTimer();
        for (const auto& shot : options_.screenshots)
            if (shot.tick == tick && form_.DXDraw.CanDraw()) Attempt([&] { form_.DXDraw.SaveScreenshot(shot.file); });
        if (trace_ && !Attempt([&] { WriteTrace(tick); })) trace_.reset();
        if (leaveAfterTick_) {
            leaveAfterTick_ = false;
            if (replay_) replay_->Leave();
            // A chat line being typed would take the Escape for itself: the line is
            // dropped, so that the run ends when it was told to.
            form_.Chat.ChatTyping = false;
            form_.Chat.ChatText.clear();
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
    std::int64_t Ticks() const { return tick_; }
    // A note on the trace's lines beside the world's fields, none when empty: how a
    // replay is being watched, so that its lines at the game's own pace stay the
    // recording machine's.
    void NoteOnTrace(std::string note) { note_ = std::move(note); }
    void Hurry(bool hurrying) { hurrying_ = hurrying; }

    bool ScreenshotAfter(std::int64_t tick) const {
        for (const auto& shot : options_.screenshots)
            if (shot.tick == tick) return true;
        return false;
    }

    void ReportMissedScreenshots() const {
        for (const auto& shot : options_.screenshots)
            if (shot.tick >= tick_)
                std::fprintf(stderr, "korvastel: no screenshot %s: the run ended before tick %lld\n", shot.file.c_str(),
                             static_cast<long long>(shot.tick));
    }

private:
    void WriteTrace(std::int64_t tick) {
        if (note_.empty()) return trace_->Write(tick, form_);
        std::string line = TraceLine(tick, form_);
        line.pop_back();  // the closing brace
        line += ",\"Watched\":";
        AppendJsonString(line, note_);
        traceFile_ << line << "}\n";
        traceFile_.flush();
        if (!traceFile_) throw std::runtime_error("the trace could not be written after tick " + std::to_string(tick));
    }

    const CommandLine& options_;
    TMainForm& form_;
    const TDXPlayForm& lobby_;
    ReplayWriter* replay_;
    bool waiting_;
    std::optional<InputScript> script_;
    std::ofstream traceFile_;
    std::optional<TraceWriter> trace_;
    std::string note_;
    std::int64_t tick_ = 0;
    std::int64_t playTicks_ = 0;
    bool leaveAfterTick_ = false;
    bool failed_ = false;
    bool hurrying_ = false;
};

// Key events from the window on their way to the game window, noted in the replay.
class RecordedKeys final : public ApplicationEvents {
public:
    RecordedKeys(TMainForm& form, ReplayWriter& writer) : form_(form), writer_(writer) {}
    void KeyDown(int key) override {
        writer_.Key(false, true, key);
        form_.KeyDown(key);
    }
    void KeyUp(int key) override {
        writer_.Key(false, false, key);
        form_.KeyUp(key);
    }
    void TextInput(const std::string& text) override { form_.TextInput(text); }
    void ActivationChanged(bool active) override { form_.ActivationChanged(active); }
    void CloseRequested() override { form_.CloseRequested(); }

private:
    TMainForm& form_;
    ReplayWriter& writer_;
};

// A replay's window gives the game no keys: the replay holds them all. The window's own
// keys are the watcher's: they pause, step and set the speed. Closing it ends the replay.
class ReplayWindowEvents final : public ApplicationEvents {
public:
    ReplayWindowEvents(TMainForm& form, const RunHarness& harness, ReplayControl control)
        : form_(form), harness_(harness), control_(control) {}
    // A key held down repeats its press: only the first counts.
    void KeyDown(int key) override {
        if (!held_.insert(key).second) return;
        // Tab moves the picture on to the next player's unit; the world stays as it was.
        if (key == VK_TAB)
            form_.WatchedView.Next(form_.SpriteEngine, form_.Lobby() ? form_.Lobby()->LocalPlayer() : -1);
        else
            control_ = ReplayControlAfterKey(control_, key, harness_.Ticks());
    }
    void KeyUp(int key) override { held_.erase(key); }
    void CloseRequested() override { form_.CloseRequested(); }
    ReplayControl& Control() { return control_; }

private:
    TMainForm& form_;
    const RunHarness& harness_;
    ReplayControl control_;
    std::set<int> held_;
};

// Where a replay started again to step back is to go (ReplayResumeText), handed from the
// run that was watched to the one that replaces it.
constexpr const char* ReplayResumeVariable = "KORVASTEL_REPLAY_RESUME";

ReplayControl ReplayResumeControl() {
    const ReplayControl control = ParseReplayResume(std::getenv(ReplayResumeVariable)).value_or(ReplayControl{});
    unsetenv(ReplayResumeVariable);
    return control;
}

// Steps a replay back: the program starts again on the same command line, told the tick
// to run to as fast as it goes, and the speed and pause to go on with. Returns only
// when that cannot be done.
void StartReplayAgain(const ReplayControl& control) {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
    if (words.empty()) return;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    setenv(ReplayResumeVariable, ReplayResumeText(control).c_str(), 1);
    std::fflush(nullptr);
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "korvastel: the replay cannot start again: %s\n", std::strerror(errno));
    unsetenv(ReplayResumeVariable);
}

// Plays what the replay holds before its next tick, in its order, then runs that tick.
// False at the replay's end: where the recording machine closed, or where its replay stops.
bool ReplayTurn(ReplayTape& tape, TMainForm& form, TDXPlayForm& lobby, RunHarness& harness) {
    while (const ReplayEntry* entry = tape.Peek()) {
        const ReplayEntry e = *entry;
        if (ReplaySession::StartsPoll(e)) {
            const std::size_t before = tape.Position();
            lobby.Poll();
            // A session already closed takes no poll: what it handed out then is skipped.
            if (tape.Position() == before) tape.Advance();
            continue;
        }
        tape.Advance();
        switch (e.kind) {
        case ReplayKind::HandKey:
            form.DXInputDevice.SetKeyDown(static_cast<VirtualKey>(e.key), e.down);
            [[fallthrough]];
        case ReplayKind::Key:
            if (e.down)
                form.FormKeyDown(e.key);
            else
                form.FormKeyUp(e.key);
            break;
        case ReplayKind::Leave:
            form.Chat.ChatTyping = false;
            form.Chat.ChatText.clear();
            form.FormKeyDown(VK_ESCAPE);
            break;
        case ReplayKind::Tick:
            tape.TickStarts();
            harness.Tick();
            return true;
        case ReplayKind::End: return false;
        default: break;
        }
    }
    return false;
}

// Whether the session is the TCP mesh: a game with others, recorded unless told not to.
bool PlaysOverNetwork(const CommandLine& options) {
    return !(options.solo || (options.headless && !options.host && options.join.empty() && !options.login));
}

// RECORD=0 in [SYSTEM] keeps network games from being recorded.
bool RecordsGames(const Settings& settings) {
    try {
        return settings.ReadSettingBool(SettingsFileName, SystemSection, "RECORD", true);
    } catch (const std::exception&) {
        return true;
    }
}

// The player's name when none is given: the system's user name.
std::string DefaultPlayerName() {
    const char* user = std::getenv("USER");
    return user && *user ? user : "Player";
}

// Why the program's folder cannot take the files the program writes, or nothing when
// it can. A file is made and written there for real: a read-only or full disk says no
// only when asked to store something (and a program run by root passes access() checks
// on folders it may well not write).
std::optional<std::string> FolderCannotBeWritten(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) return ec ? ec.message() : "it is not a folder";
    const std::filesystem::path probe = folder / (".korvastel-probe-" + std::to_string(getpid()));
    const std::string text = "korvastel\r\n";
    std::optional<std::string> why;
    if (std::FILE* file = std::fopen(probe.c_str(), "wb")) {
        errno = 0;
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
        const int error = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) why = std::strerror(error != 0 ? error : errno != 0 ? errno : EIO);
        std::filesystem::remove(probe, ec);
    } else {
        why = std::strerror(errno);
    }
    return why;
}

// Installed, the program finds its data under share/ rather than beside it, and keeps
// what it writes in the user's own data folder, never in the system's bin/.
bool RunsInstalled(const std::filesystem::path& executable) {
    std::error_code ec;
    const auto folder = executable.parent_path();
    return !std::filesystem::exists(folder / "img.dat", ec) &&
           std::filesystem::exists(folder.parent_path() / "share/korvastel/img.dat", ec);
}

// A yes-or-no setting of [SYSTEM]; one that cannot be read is no.
bool ReadsAsOn(const Settings& settings, const char* key) {
    try {
        return settings.ReadSettingBool(SettingsFileName, SystemSection, key, false);
    } catch (const std::exception&) {
        return false;
    }
}

// A window asked for at a multiple the desktop cannot hold opens at the largest one it
// can; the player is told, since the window is smaller than asked.
void ReportCutScale(const DXDraw& display, int requested, const char* source) {
    const int made = display.WindowScale();
    if (requested <= 0 || made <= 0 || made >= requested) return;
    std::fprintf(stderr,
                 "korvastel: %s%s%d: a window of %d x %d does not fit the desktop; it opens at scale %d "
                 "(%d x %d), the largest that does\n",
                 source, source[std::strlen(source) - 1] == '=' ? "" : " ", requested,
                 requested * display.DisplayWidth(), requested * display.DisplayHeight(), made,
                 made * display.DisplayWidth(), made * display.DisplayHeight());
}

// A run told to leave play after so many ticks, to take pictures or to type keys is
// meant to run unattended: nobody is there to press the start button.
bool StartsAtOnce(const CommandLine& options) {
    return options.start || options.headless || options.ticks || !options.screenshots.empty() ||
           !options.inputScript.empty() || !options.replay.empty();
}

// Whether a host asks the home router for its port: unless the command line or the
// environment (tests, scripts on machines of their own) says no.
bool PortMappingWanted(const CommandLine& options) {
    const char* no = std::getenv("KORVASTEL_NO_PORT_MAPPING");
    return !options.noPortMapping && !(no && *no);
}

// The TCP session with its faults going to the error log; the session goes on. With
// --delivery-log every record's comings and goings are noted as well. Hosting, it asks
// the home router to forward its port, and says in the error log what came of it.
std::unique_ptr<Session> MakeTcpSession(const CommandLine& options, TMainForm& form) {
    TcpSessionOptions tcp;
    tcp.ErrorSink = [&form](const std::string& line) { form.ReportPeerError(line); };
    auto tcpSession = std::make_unique<TcpSession>(std::move(tcp));
    const TcpSession* listener = tcpSession.get();
    std::unique_ptr<Session> session = std::move(tcpSession);
    if (!options.deliveryLog.empty())
        session = std::make_unique<DeliveryLogSession>(std::move(session), options.deliveryLog);
    // Hosting, the game answers those looking for games on the local network.
    LanAnsweringHooks lan;
    lan.ListeningPort = [listener] { return listener->ListeningPort(); };
    lan.Version = KV_GAME_VERSION;
    lan.Options.Port = options.port.value_or(LanDiscoveryPort);
    session = std::make_unique<LanAnsweringSession>(std::move(session), std::move(lan));
    if (!PortMappingWanted(options)) return session;
    PortMappingHooks hooks;
    hooks.ListeningPort = [listener] { return listener->ListeningPort(); };
    hooks.Log = [&form](const std::string& line) { form.ReportPeerError(line); };
    return std::make_unique<PortMappedSession>(std::move(session), std::move(hooks));
}

// The session the lobby opens: a machine alone (--solo, and headless runs told nothing
// else), or the TCP mesh, joined or hosted as the command line says, joined where the
// login's server says, or, in a window told nothing, as the player chooses in the
// connection dialog.
void ConnectSession(const CommandLine& options, TStartForm& startForm, TMainForm& form, TDXPlayForm& lobby,
                    BotCrew& bots) {
    const std::string playerName = startForm.NameEdit.empty() ? DefaultPlayerName() : startForm.NameEdit;
    if (options.solo || (options.headless && !options.host && options.join.empty() && !options.login)) {
        lobby.SetSession(bots.Wanted() ? bots.SoloSession(playerName) : MakeSoloSession(playerName),
                         SessionOpenParams{});
        return;
    }
    SessionOpenParams params;
    params.PlayerName = playerName;
    params.Port = options.port.value_or(SessionDefaultPort);
    if (options.host) {
        params.Mode = SessionOpenMode::Create;
        params.SessionName = options.sessionName;
    } else if (!options.join.empty()) {
        params.Mode = SessionOpenMode::Join;
        params.HostAddress = options.join;
    } else if (!options.headless) {
        lobby.ChooseConnection = [&startForm, &bots](const SessionOpenParams& preset) {
            ConnectionDialogDefaults defaults;
            // The name as it stands now: the start-up dialog's field may have changed it.
            defaults.PlayerName = startForm.NameEdit.empty() ? preset.PlayerName : startForm.NameEdit;
            defaults.HostAddress = preset.HostAddress;
            defaults.Port = preset.Port;
            defaults.Bots = bots.WantedCount();
            int chosenBots = bots.WantedCount();
            auto chosen = RunConnectionDialog(defaults, &chosenBots);
            // A host brings the computer players its dialog asked for; a joiner those of
            // the command line.
            if (chosen && chosen->Mode == SessionOpenMode::Create) bots.SetCount(chosenBots);
            // The name given there is the one the settings keep for next time.
            if (chosen) {
                startForm.NameEdit = chosen->PlayerName;
                startForm.Chosen.playerName = true;
            }
            return chosen;
        };
    }
    lobby.SetSession(MakeTcpSession(options, form), std::move(params));
}

// The login's game server: the session joins it straight away, no dialog asked. The
// command line's --port stands in for the server's port (tests, private servers).
void JoinGameServer(const GameServerAddress& address, const CommandLine& options, TStartForm& startForm,
                    TMainForm& form, TDXPlayForm& lobby) {
    SessionOpenParams params;
    params.PlayerName = startForm.NameEdit.empty() ? DefaultPlayerName() : startForm.NameEdit;
    params.Mode = SessionOpenMode::Join;
    params.HostAddress = address.host;
    params.Port = options.port.value_or(address.port);
    lobby.ChooseConnection = nullptr;
    lobby.SetSession(MakeTcpSession(options, form), std::move(params));
}

// The start-up dialog's choices as the command line sets them, over the settings'.
void ApplyCommandLine(const CommandLine& options, const Settings& settings, TStartForm& startForm) {
    // Started at once, nobody sees the dialog: the settings get back only what the
    // command line (or, later, the player) chose.
    if (StartsAtOnce(options)) startForm.Chosen = StartupKeys::None();
    if (!options.name.empty()) {
        startForm.NameEdit = options.name;
        startForm.Chosen.playerName = true;
    }
    if (options.bits) {
        startForm.UseEightBit = *options.bits == 8;
        startForm.Chosen.useEightBit = true;
    }
    if (options.fullScreen) {
        startForm.UseFullScreen = *options.fullScreen;
        startForm.Chosen.useFullScreen = true;
    } else if (StartsAtOnce(options)) {
        // Started at once, the game plays in a window unless the settings hold a choice of
        // full screen that the player made in the dialog before.
        try {
            startForm.UseFullScreen = settings.ReadSettingBool(SettingsFileName, SystemSection, "FULLSCR", false);
        } catch (const std::exception&) {
            startForm.UseFullScreen = false;
        }
    }
    if (options.noBackground) {
        startForm.ShowBackground = false;
        startForm.Chosen.showBackground = true;
    }
    startForm.RefreshRadios();
    startForm.FormPaint();
    startForm.AircraftListIndex = options.unit;
}

// The windows that may be up before play: the start-up dialog and the login's wait window.
class FrontWindows {
public:
    FrontWindows(TStartForm& startForm, TWaitForm& waitForm, bool showWait)
        : startForm_(startForm), waitForm_(waitForm), showWait_(showWait) {}

    void OpenDialog() {
        dialog_ = std::make_unique<StartDialog>(startForm_);
        busyFrames_ = 2;
    }

    // One turn before play: the windows' events, then (after the caller's polls) Draw.
    void TakeEvents(int waitMs) {
        SyncWaitWindow();
        std::vector<GuiWindow*> windows;
        if (wait_) windows.push_back(&wait_->Window());
        if (dialog_) windows.push_back(&dialog_->Window());
        if (gui::DispatchDialogEvents(windows, waitMs)) startForm_.Close();
        if (dialog_ && dialog_->Window().CloseRequested()) dialog_->CloseClicked();
    }

    void Draw() {
        SyncWaitWindow();
        if (wait_) wait_->Frame();
        // The dialog waits behind the wait window, greyed, as behind any modal window.
        if (dialog_ && startForm_.Visible()) {
            const bool enabled = !waitForm_.Visible();
            if (DialogDue(enabled)) dialog_->Frame(enabled);
        }
        SyncWaitWindow();
        // Hidden for the rest of the program once play has started.
        if (dialog_ && !startForm_.Visible()) dialog_.reset();
    }

    void CloseAll() {
        wait_.reset();
        dialog_.reset();
    }

private:
    // Whether the dialog needs drawing now. ImGui wants a couple of frames after each
    // input to settle its hover and focus; with nothing happening, nothing in the dialog
    // moves, and a frame now and then (for what the login or the shell changed) is plenty.
    bool DialogDue(bool enabled) {
        constexpr auto IdleFrame = std::chrono::milliseconds(100);
        const auto now = std::chrono::steady_clock::now();
        if (dialog_->Window().InputPending() || enabled != lastEnabled_) busyFrames_ = 2;
        if (busyFrames_ == 0 && now - lastFrame_ < IdleFrame) return false;
        if (busyFrames_ > 0) --busyFrames_;
        lastFrame_ = now;
        lastEnabled_ = enabled;
        return true;
    }

    void SyncWaitWindow() {
        if (showWait_ && waitForm_.Visible() && !wait_) wait_ = std::make_unique<WaitDialog>(waitForm_);
        if (wait_ && !waitForm_.Visible()) wait_.reset();
    }

    TStartForm& startForm_;
    TWaitForm& waitForm_;
    bool showWait_;
    std::unique_ptr<StartDialog> dialog_;
    std::unique_ptr<WaitDialog> wait_;
    int busyFrames_ = 2;
    bool lastEnabled_ = true;
    std::chrono::steady_clock::time_point lastFrame_{};
};

// The replay a game writes, when it writes one: the one asked for (--record), or, playing
// over the network with the settings asking for replays, a new file in the program's
// folder. The writer takes the keys, the session's records, the clock readings and the
// seeds taken before it was made. False when a replay asked for by name cannot be written.
bool StartRecording(const CommandLine& options, const Settings& settings, const ProgramFiles& files,
                    const TStartForm& startForm, TMainForm& mainForm, TDXPlayForm& lobby,
                    const std::vector<std::uint64_t>& seedsBeforeReplay, std::unique_ptr<ReplayWriter>& replayWriter) {
    std::filesystem::path recordTo = options.record;
    if (recordTo.empty() && PlaysOverNetwork(options) && RecordsGames(settings)) {
        try {
            recordTo = NewReplayFile(files.folder,
                                     startForm.NameEdit.empty() ? DefaultPlayerName() : startForm.NameEdit);
        } catch (const std::exception& e) {
            mainForm.HandleAppException(e);
        }
    }
    if (!recordTo.empty()) {
        std::unique_ptr<InputDevices> devices = mainForm.DXInputDevice.TakeDevices();
        try {
            replayWriter = std::make_unique<ReplayWriter>(recordTo,
                                                          startForm.NameEdit.empty() ? DefaultPlayerName()
                                                                                     : startForm.NameEdit,
                                                          devices != nullptr);
        } catch (const std::exception& e) {
            mainForm.DXInputDevice.SetDevices(std::move(devices));
            // Asked for by name, a replay that cannot be written is the run's failure.
            if (!options.record.empty()) {
                std::fprintf(stderr, "korvastel: %s\n", e.what());
                return false;
            }
            mainForm.HandleAppException(e);
        }
        if (replayWriter) {
            // Where this machine's world parts from the host's, the report lies beside the replay.
            mainForm.DesyncReportFile = std::filesystem::path(recordTo).replace_extension(".desync.txt");
            for (const std::uint64_t seed : seedsBeforeReplay) replayWriter->Seed(seed);
            if (devices)
                mainForm.DXInputDevice.SetDevices(
                    std::make_unique<RecordingInputDevices>(std::move(devices), *replayWriter));
            ReplayWriter* writer = replayWriter.get();
            lobby.WrapSession = [writer](std::unique_ptr<Session> session) -> std::unique_ptr<Session> {
                return std::make_unique<RecordingSession>(std::move(session), *writer);
            };
            lobby.Clock = [writer] {
                const std::uint64_t ms = MonotonicMilliseconds();
                writer->Clock(ms);
                return ms;
            };
        }
    }
    return true;
}

// The one machine of a run as RunProgram has wired it: what its loop turns.
struct WiredProgram {
    const CommandLine& options;
    TApplication& app;
    MessageBoxes& boxes;
    TMainForm& mainForm;
    TDXPlayForm& lobby;
    TStartForm& startForm;
    TSubmitForm& submitForm;
    HttpClient& http;
    BotCrew& bots;
    FrontWindows& front;
    RunHarness* harness;
    ReplayWriter* replayWriter;  // none: the game is not recorded
    ReplayTape* tape;            // none: a game is played, not a replay
    bool atOnce;                 // started at once, with no dialog to go back to
};

// A replay's turns, until its end or until the window is closed.
void RunReplayLoop(WiredProgram& run) {
    const CommandLine& options = run.options;
    TApplication& app = run.app;
    TMainForm& mainForm = run.mainForm;
    TDXPlayForm& lobby = run.lobby;
    RunHarness* harness = run.harness;
    ReplayTape* tape = run.tape;
    // Headless, a replay runs as fast as it goes; in a window, at the pace it is given.
    ReplayWindowEvents windowEvents(mainForm, *harness, ReplayResumeControl());
    ReplayControl& control = windowEvents.Control();
    // A replay started again to step back follows whom the one before followed.
    if (control.follow >= 0) mainForm.WatchedView.Follow(control.follow);
    const bool paced = !options.headless;
    std::string caption = mainForm.DXDraw.Caption();
    std::string shownCaption = caption;
    std::string line;
    std::uint64_t due = app.NowMicros();
    int shownSpeed = control.speed;
    while (!app.Terminated()) {
        try {
            app.ProcessEvents(windowEvents);
            if (app.Terminated()) break;
            if (control.fromStart) {
                control.fromStart = false;
                control.follow = mainForm.WatchedView.Player().value_or(-1);
                StartReplayAgain(control);
                control.target = 0;
            }
            if (paced) {
                // The title is the game's, with the line after it; the game may set
                // its own title meanwhile.
                line = ReplayControlLine(control);
                if (mainForm.DXDraw.Caption() != shownCaption) caption = mainForm.DXDraw.Caption();
                shownCaption = line.empty() ? caption : caption + " " + line;
                if (const auto followed = mainForm.WatchedView.Player())
                    shownCaption += " 視点: " + mainForm.LookupPlayerName(*followed);
                if (mainForm.DXDraw.Caption() != shownCaption) mainForm.DXDraw.SetCaption(shownCaption);
            }
            const bool hurrying = control.target > harness->Ticks();
            if (paced && !hurrying) {
                if (control.paused) {
                    app.WaitUntil(app.Now() + 20);
                    due = app.NowMicros();
                    continue;
                }
                const std::uint64_t period = 1000000 / ReplaySpeeds[static_cast<std::size_t>(control.speed)];
                const std::uint64_t now = app.NowMicros();
                if (shownSpeed != control.speed) {
                    shownSpeed = control.speed;
                    due = now;
                }
                if (now < due) {
                    app.WaitUntilMicros(std::min(due, now + 20000));
                    continue;
                }
                // A machine that cannot keep up runs as fast as it goes, without a backlog.
                due = std::max(due + period, now);
            }
            harness->Hurry(hurrying);
            harness->NoteOnTrace(line);
            if (!ReplayTurn(*tape, mainForm, lobby, *harness)) break;
            if (hurrying && control.target <= harness->Ticks()) due = app.NowMicros();
        } catch (const std::exception& e) {
            mainForm.HandleAppException(e);
        }
    }
}

// The game thread's loop: the dialogs before play, the window, the session, the login and
// the shells, and the game window's timer once play has begun, until the program ends.
void RunGameLoop(WiredProgram& run) {
    const CommandLine& options = run.options;
    TApplication& app = run.app;
    TMainForm& mainForm = run.mainForm;
    TDXPlayForm& lobby = run.lobby;
    TStartForm& startForm = run.startForm;
    TSubmitForm& submitForm = run.submitForm;
    HttpClient& http = run.http;
    BotCrew& bots = run.bots;
    FrontWindows& front = run.front;
    ReplayWriter* replayWriter = run.replayWriter;
    const bool atOnce = run.atOnce;
    std::optional<RecordedKeys> recordedKeys;
    if (replayWriter) recordedKeys.emplace(mainForm, *replayWriter);
    ApplicationEvents& windowEvents = recordedKeys ? static_cast<ApplicationEvents&>(*recordedKeys) : mainForm;
    while (!app.Terminated()) {
        const bool beforePlay = startForm.Visible();
        try {
            if (beforePlay) {
                front.TakeEvents(http.Running() ? 10 : 30);
            } else {
                app.ProcessEvents(windowEvents);
            }
            if (app.Terminated()) break;
            lobby.Poll();
            bots.Poll(lobby);
            submitForm.Poll();
            startForm.PollShells();
            // The game window's timer runs from its creation, but play begins with the start.
            if (!startForm.Visible()) mainForm.DXTimer.PollMicros(app.NowMicros());
            // Draws the windows before play; once play has begun (from the dialog or from a
            // login's answer) it closes them.
            front.Draw();
            // Told to start at once, but play did not start (the login's answer did not
            // start it, or the start failed): there is no dialog to go back to.
            if (atOnce && startForm.Visible() && !submitForm.Running() && !app.Terminated()) {
                std::fprintf(stderr, "korvastel: %s\n",
                             options.login ? "the login did not start play" : "play could not start");
                mainForm.Terminate(1);
            }
        } catch (const std::exception& e) {
            mainForm.HandleAppException(e);
        }
        if (app.Terminated() || beforePlay) continue;
        if (mainForm.DXTimer.Running())
            app.WaitUntilMicros(mainForm.DXTimer.NextDueMicros());
        else
            app.WaitUntil(app.Now() + (http.Running() ? 10 : 50));
    }
}

// The run's end, once its loop is over: the windows closed, the settings written, what
// could not be saved told; returns the exit status.
int EndRun(WiredProgram& run) {
    TApplication& app = run.app;
    MessageBoxes& boxes = run.boxes;
    TMainForm& mainForm = run.mainForm;
    TStartForm& startForm = run.startForm;
    FrontWindows& front = run.front;
    RunHarness* harness = run.harness;
    front.CloseAll();
    startForm.FormDestroy();
    // The settings' write above is the last thing that may fail to be saved.
    if (const std::string unsaved = mainForm.UnsavedReport(); !unsaved.empty())
        boxes.Show(MessageKind::Warning, app.Title, unsaved);
    harness->ReportMissedScreenshots();
    if (mainForm.ExitStatus() == 0 && harness->Failed()) return 1;
    return mainForm.ExitStatus();
}

// The loop of the game thread, round and round until the program ends, then its end.
int RunLoop(WiredProgram& run) {
    if (run.tape)
        RunReplayLoop(run);
    else
        RunGameLoop(run);
    return EndRun(run);
}

}  // namespace

// --find: asks the local network for games for two seconds and lists the answers, one
// a line; ends with 1 when nothing answered.
int FindGames(const CommandLine& options) {
    LanDiscoveryOptions discovery;
    discovery.Port = options.port.value_or(LanDiscoveryPort);
    const auto games = FindLanGames(std::chrono::milliseconds(2000), discovery);
    for (const LanGame& game : games) std::printf("%s\n", DescribeLanGame(game).c_str());
    if (games.empty()) std::fprintf(stderr, "korvastel: no game answered on the local network\n");
    std::fflush(stdout);
    return games.empty() ? 1 : 0;
}

// The wiring: the folders, the settings, the windows in their order, the session, the
// replay written or played, the computer players and the harness; then the start, and
// RunLoop turns the machine so built.
int RunProgram(const CommandLine& options) {
    if (options.find) return FindGames(options);
    const auto executable = std::filesystem::read_symlink("/proc/self/exe");
    // Data comes with the program: beside it in a build, under share/ once installed.
    const bool installed = RunsInstalled(executable);
    const auto dataFolder = installed ? executable.parent_path().parent_path() / "share/korvastel"
                                      : executable.parent_path();
    // With no executable to go by, the folder is the user's own data folder.
    ProgramFiles files{ProgramFolder(options.dir, installed ? std::filesystem::path() : executable), dataFolder};

    // The pictures load meanwhile; PrepareGame takes them.
    const auto pictures = StartLoadingImages(files);
    TApplication app;
    app.Title = "Korvastel";
    HeadlessMessageBoxes headlessBoxes;
    // In a window, boxes are our own dialog windows: SDL's need desktop helpers.
    GuiMessageBoxes windowBoxes;
    MessageBoxes& boxes = options.headless ? static_cast<MessageBoxes&>(headlessBoxes) : windowBoxes;
    // Without its folder the program could keep neither settings nor logs: it says so
    // before anything else, in a box, since a program started from the desktop has no
    // terminal to print to.
    if (const auto why = FolderCannotBeWritten(files.folder)) {
        boxes.Show(MessageKind::Error, app.Title,
                   "The program's folder " + files.folder.string() + " cannot be written to (" + *why +
                       "). Free some space there, or give another folder with --dir.");
        return 1;
    }

    // The window's size: the command line's, else the settings' SCALE, else the largest that fits.
    const Settings settings(files.folder);
    // A run killed while it rewrote the settings leaves its temporary file behind (the
    // settings themselves stay whole): the next run clears away what is ours.
    RemoveLeftoverTemporaries(settings.PathOf(SettingsFileName));
    int scale = options.scale;
    const char* scaleSource = "--scale";
    if (scale <= 0) {
        const auto fromSettings = ParseSettingInteger(
            settings.ReadSettingString(SettingsFileName, SystemSection, "SCALE", ""));
        if (fromSettings && *fromSettings > 0 && *fromSettings <= 16) scale = static_cast<int>(*fromSettings);
        scaleSource = "SCALE=";
    }
    // The windows in their order: the start-up dialog (the application's main window),
    // the game window, the lobby and the login's two.
    MainFormDeps deps{app,
                      files,
                      boxes,
                      DisplayOptions{options.headless, scale},
                      !options.headless,
                      options.seed.value_or(0),
                      options.seed.has_value(),
                      options.tickMs};
    deps.music = options.music || ReadsAsOn(settings, "MUSIC");
    DesktopShell shell;
    HttpClient http;
    // A replay to play, or the one this game writes: both outlive the machine they feed.
    std::optional<ReplayTape> tape;
    if (!options.replay.empty()) {
        try {
            tape.emplace(ReadReplay(options.replay));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvastel: %s\n", e.what());
            return 2;
        }
    }
    std::unique_ptr<ReplayWriter> replayWriter;
    std::vector<std::uint64_t> seedsBeforeReplay;  // taken before the replay's file is made
    TMainForm mainForm(deps);
    mainForm.SeedFilter = [&](std::uint64_t seed) {
        if (tape) return tape->NextSeed(seed);
        if (replayWriter)
            replayWriter->Seed(seed);
        else
            seedsBeforeReplay.push_back(seed);
        return seed;
    };
    TDXPlayForm lobby;
    // The start-up dialog and the login window call each other; each knows the other
    // once both exist.
    TSubmitForm* submit = nullptr;
    TStartForm* start = nullptr;
    StartFormHooks hooks = BindStartForm(mainForm, lobby);
    hooks.PreparePlay = [&, prepare = hooks.PreparePlay](const StartChoices& given) {
        StartChoices choices = given;
        if (tape)
            if (const ReplayEntry* recorded = tape->NextChoices()) {
                choices.bitCount = recorded->choices[0];
                choices.background = recorded->choices[2] != 0;
                choices.unitChoice = recorded->choices[3];
            }
        if (replayWriter)
            replayWriter->Choices(choices.bitCount, choices.fullScreen, choices.background, choices.unitChoice);
        if (prepare) prepare(choices);
    };
    hooks.SubmitLogin = [&submit](const std::string& name) {
        if (submit) submit->SubmitBtnClick(name);
    };
    hooks.SetServerAddress = [&](const GameServerAddress& address) {
        if (start) JoinGameServer(address, options, *start, mainForm, lobby);
    };
    TStartForm startForm(StartFormContext{settings, files, boxes, shell, app.Title}, hooks);
    start = &startForm;
    TWaitForm waitForm;
    SubmitFormContext submitContext{LoginSettings{}, http, boxes, shell, waitForm, app.Title, {}, {}, {}, {}};
    submitContext.StartWithServerAddress = [&startForm](const std::string& data) {
        startForm.StartWithServerAddress(data);
    };
    submitContext.HandleError = [&mainForm](const std::exception& e) { mainForm.HandleAppException(e); };
    if (!options.headless)
        submitContext.InputBox = [](const std::string& caption, const std::string& prompt, const std::string& answer) {
            RunInputBox(caption, prompt, answer);
        };
    submitContext.Ending = [&app] { return app.Terminated(); };

    mainForm.TakeImagesFrom(pictures);
    try {
        // A player who is shown the start-up dialog sees it first: the game is prepared
        // behind its first frame.
        mainForm.FormCreate(!StartsAtOnce(options));
    } catch (const std::exception& e) {
        boxes.Show(MessageKind::Error, app.Title, e.what());
        return 1;
    }
    ReportCutScale(mainForm.DXDraw, scale, scaleSource);
    mainForm.SetLobby(&lobby);
    mainForm.OnCloseStartForm = [&] { startForm.Close(); };
    lobby.SetHost(&mainForm);
    try {
        startForm.FormCreate();
    } catch (const std::exception& e) {
        // An unreadable settings file: the defaults, and a line in the error log.
        mainForm.HandleAppException(e);
    }
    ApplyCommandLine(options, settings, startForm);
    submitContext.login = startForm.Login;
    TSubmitForm submitForm(std::move(submitContext));
    submit = &submitForm;
    waitForm.FormCreate();
    // The computer players go before the player's machine: they are its guests. A replay
    // has none: what they sent is on it, as the recording machine took it in.
    BotCrew bots(BotCrewSetup{app, files, boxes, tape ? 0 : options.bots, options.seed, options.unit, options.trace});
    if (!tape && !StartRecording(options, settings, files, startForm, mainForm, lobby, seedsBeforeReplay, replayWriter))
        return 2;
    CommandLine harnessOptions = options;
    if (tape) {
        // The replay holds the keys, the session and the moment play was left.
        harnessOptions.inputScript.clear();
        harnessOptions.ticks.reset();
        harnessOptions.waitPlayers.reset();
        mainForm.DXInputDevice.SetDevices(tape->Recording().devices ? std::make_unique<ReplayInputDevices>(*tape)
                                                                    : nullptr);
        lobby.Clock = [&] { return tape->NextClock(); };
        startForm.NameEdit = tape->Recording().playerName;
        lobby.SetSession(std::make_unique<ReplaySession>(*tape), SessionOpenParams{});
    } else {
        ConnectSession(options, startForm, mainForm, lobby, bots);
    }

    std::optional<RunHarness> harness;
    try {
        harness.emplace(harnessOptions, mainForm, lobby, replayWriter.get());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvastel: %s\n", e.what());
        return 2;
    }
    mainForm.DXTimer.OnTimer = [&] {
        harness->Tick();
        bots.Tick();
    };

    const bool atOnce = StartsAtOnce(options);
    FrontWindows front(startForm, waitForm, !options.headless);
    try {
        if (!atOnce) {
            front.OpenDialog();
            // A display that shows nothing has nobody to press the dialog's buttons.
            if (gui::DisplayIsHeadless()) {
                std::fprintf(stderr,
                             "korvastel: the display shows nothing, so nobody could answer the start-up "
                             "dialog: use --start or --headless\n");
                return 1;
            }
            // The dialog's first frame, then the game behind it: the player's clicks
            // wait in the queue meanwhile.
            front.Draw();
            mainForm.PrepareGame();
        } else if (!options.login) {
            startForm.StartPlay();
        }
        if (options.login) {
            if (!startForm.LoginButtonShown())
                boxes.Show(MessageKind::Error, app.Title,
                           "ログインのアドレスが設定されていません (Korvastel.ini の [LOGIN] URL=、"
                           "または KORVASTEL_LOGIN_URL)。");
            startForm.StartBtnClick(true);
        }
    } catch (const std::exception& e) {
        if (!atOnce) {
            // No dialog can be shown (no display): nothing can start play.
            boxes.Show(MessageKind::Error, app.Title, e.what());
            return 1;
        }
        mainForm.HandleAppException(e);
    }

    WiredProgram run{options,
                     app,
                     boxes,
                     mainForm,
                     lobby,
                     startForm,
                     submitForm,
                     http,
                     bots,
                     front,
                     &*harness,
                     replayWriter.get(),
                     tape ? &*tape : nullptr,
                     atOnce};
    return RunLoop(run);
}

}  // namespace kv
