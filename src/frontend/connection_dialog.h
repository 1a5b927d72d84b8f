// The connection dialog: shown when the game opens its network session and no lobby
// program has said where to go. The player either creates a session and hosts it, or
// joins one at a host address, and gives the name the others will see. OK (or Enter)
// opens with those choices; Cancel, Escape and the window's close button give up, and
// the game then ends as it does for any failed open.
//
// ConnectionDialogModel is the dialog without a window (choice, fields, checks, result);
// ConnectionDialog draws it in a GuiWindow.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/lan_discovery.h"
#include "platform/session.h"

namespace kv {

enum class ConnectionChoice { Create, Join };

// What the dialog starts with. A host address set beforehand (the game's connection
// settings) means the player is expected to join it: the dialog opens on joining.
struct ConnectionDialogDefaults {
    std::string PlayerName;
    std::string SessionName;
    std::string HostAddress;
    std::uint16_t Port = SessionDefaultPort;
    int Bots = 0;  // computer players a hosted session starts with
};

// Longest texts taken, in UTF-8 bytes: names go into every notice and onto the wire.
inline constexpr std::size_t kMaxPlayerNameBytes = SessionMaxNameBytes;
inline constexpr std::size_t kMaxSessionNameBytes = SessionMaxNameBytes;
inline constexpr std::size_t kMaxHostAddressBytes = 255;
// The most computer players a host can bring: with the host, the session is full.
inline constexpr int kMaxDialogBots = static_cast<int>(SessionMaxPlayers) - 1;

enum class ConnectionField { None, PlayerName, SessionName, HostAddress, Port, Bots };

// The first wrong field and what to tell the player about it.
struct ConnectionCheck {
    ConnectionField Field = ConnectionField::None;
    std::string Message;  // empty when every field is right
    bool Ok() const { return Field == ConnectionField::None; }
};

// The port as typed: digits, 1 to 65535, blanks around it ignored; empty means the
// game's own port. Nothing when it is not a port.
std::optional<std::uint16_t> ParsePort(std::string_view text);

class ConnectionDialogModel {
public:
    explicit ConnectionDialogModel(const ConnectionDialogDefaults& defaults = {});

    // The fields as the player edits them.
    ConnectionChoice Choice = ConnectionChoice::Create;
    std::string PlayerName;
    std::string SessionName;  // creating only; empty gives the session the game's name
    std::string HostAddress;  // joining only
    std::string PortText;     // where the host listens, for both choices
    std::string BotsText;     // creating only: how many computer players join; empty is none

    // The games the local network answered with, listed under the fields; choosing one
    // is choosing to join it: its address and port go into the fields.
    std::vector<LanGame> Found;
    void Pick(std::size_t index);

    // Checks the fields for the current choice (fields of the other choice do not count).
    ConnectionCheck Check() const;
    // The open parameters of the fields, or nothing when a field is wrong.
    std::optional<SessionOpenParams> Params() const;
    // The computer players the fields ask for: 0 when joining or when a field is wrong.
    int Bots() const;

    // OK: finishes with the parameters when the fields are right; otherwise the dialog
    // stays open with the fault in Error().
    bool Accept();
    // Cancel: finishes without a result.
    void Cancel();
    // After a failed Accept the message follows the player's edits: it changes or goes
    // once the field is put right. The view calls this after each frame's edits.
    void Recheck();

    bool Finished() const { return finished_; }
    // The parameters after a successful Accept; nothing after Cancel or while open.
    const std::optional<SessionOpenParams>& Result() const { return result_; }
    const ConnectionCheck& Error() const { return error_; }

private:
    bool finished_ = false;
    bool checked_ = false;  // Accept has failed at least once
    std::optional<SessionOpenParams> result_;
    ConnectionCheck error_;
};

// The dialog's controls, for scripts and for clicking at them from outside.
enum class ConnectionControl {
    CreateChoice,
    JoinChoice,
    PlayerName,
    SessionName,
    HostAddress,
    Port,
    Ok,
    Cancel,
    FoundGame,  // the first game of the list
    Bots,
};

// The caption and client size of the dialog's window.
inline constexpr const char* kConnectionDialogTitle = "Korvastel　接続";
inline constexpr int kConnectionDialogWidth = 360;
inline constexpr int kConnectionDialogHeight = 330;
// The list of games found: this many rows at most, each a line this high from the top.
inline constexpr int kFoundGamesShown = 4;
inline constexpr int kFoundListTop = 196;
inline constexpr int kFoundRowHeight = 22;
// How often the dialog asks the local network again.
inline constexpr int kFindEveryMs = 2000;
// The port field is asked at once it has held a new port this long unchanged, not at
// every port on the way as the player types (1, 19, 194, 1940 ...).
inline constexpr int kPortSettleMs = 400;

class ConnectionDialog {
public:
    // Opens the window (hidden when visible is false: a headless picture or a test).
    // With a finder, the join choice lists the games it hears of, asked every 2 s.
    explicit ConnectionDialog(const ConnectionDialogDefaults& defaults, bool visible = true,
                              std::unique_ptr<LanFinder> finder = nullptr);
    ~ConnectionDialog();
    ConnectionDialog(const ConnectionDialog&) = delete;
    ConnectionDialog& operator=(const ConnectionDialog&) = delete;

    ConnectionDialogModel& Model() { return model_; }
    GuiWindow& Window() { return *window_; }

    // Draws one frame's widgets (between the window's BeginFrame and EndFrame) and
    // applies what the player did; false once the dialog has finished.
    bool DrawFrame();
    // Runs the dialog modally until it finishes; nothing when cancelled or closed (or
    // when a script ends with the dialog still open).
    std::optional<SessionOpenParams> Run(const GuiScript* script = nullptr);

    // Where a control was drawn in the last frame (empty before the first).
    GuiRect ControlRect(ConnectionControl control) const;

    // Draws a frame and writes it as a PNG.
    void SaveScreenshot(const std::filesystem::path& path);

    // The clock the dialog's waits go by (the search's pace, the port field standing
    // still); a test gives one of its own.
    std::function<std::chrono::steady_clock::time_point()> Now = [] { return std::chrono::steady_clock::now(); };
    // Told each time the dialog sets the ports its finder asks at, with those ports.
    std::function<void(const std::vector<std::uint16_t>&)> AskedAt;

private:
    ConnectionDialogModel model_;
    std::unique_ptr<GuiWindow> window_;
    void Find();

    GuiRect rects_[static_cast<int>(ConnectionControl::Bots) + 1];
    bool focusPending_ = true;
    std::unique_ptr<LanFinder> finder_;
    std::uint16_t findPort_ = 0;   // the port the finder was made to ask at
    std::uint16_t fieldPort_ = 0;  // the port field's port the finder asks at too
    std::string portSeen_;         // the port field as the last frame had it
    // When the port field last changed; nothing while what it holds is settled (as it
    // opened, or asked at already).
    std::optional<std::chrono::steady_clock::time_point> portChanged_;
    bool portPending_ = true;                                     // what the port field holds is not asked at yet
    std::optional<std::chrono::steady_clock::time_point> asked_;  // the last query; nothing: due now
    std::set<std::string> linesWithGlyphs_;                       // the list's lines whose characters the font holds
};

// Shows the dialog and waits for the player: the parameters, or nothing when cancelled.
// With bots given, it receives the computer players asked for.
std::optional<SessionOpenParams> RunConnectionDialog(const ConnectionDialogDefaults& defaults, int* bots = nullptr);

// A picture of the dialog as it opens with these defaults (no window is shown),
// after `prepare` has set its fields, if given.
void SaveConnectionDialogScreenshot(const ConnectionDialogDefaults& defaults, const std::filesystem::path& path,
                                    const std::function<void(ConnectionDialogModel&)>& prepare = {});

}  // namespace kv
