/*
 * Lets the player choose between hosting and joining a session and turns the typed fields into
 * open parameters. The model holds the text as typed, and its checks trim and parse it anew each
 * time, so nothing parsed is stored until Accept succeeds. The window edits the model's fields
 * directly in each frame, then rechecks them, refreshes the list of LAN games and last of all
 * handles OK and Cancel. RunConnectionDialog wraps this in a modal run with a finder, while the
 * screenshot function draws a hidden window without one.
 */
#include "frontend/connection_dialog.h"

#include <algorithm>
#include <charconv>

#include "platform/gui_widgets.h"

namespace kv {

namespace {

constexpr const char* kCreateLabel = "セッションを作る";
constexpr const char* kJoinLabel = "セッションに参加する";
constexpr const char* kPlayerNameLabel = "プレイヤー名";
constexpr const char* kSessionNameLabel = "セッション名";
constexpr const char* kHostAddressLabel = "接続先アドレス";
constexpr const char* kPortLabel = "ポート";
constexpr const char* kOkLabel = "接続";
constexpr const char* kCancelLabel = "キャンセル";
constexpr const char* kFoundLabel = "LAN のゲーム（選ぶと参加します）";
constexpr const char* kNoneFound = "見つかっていません";
// Shown greyed in an empty field: what the field means when left empty.
constexpr const char* kSessionNameHint = "Korvastel";
constexpr const char* kHostAddressHint = "例: 192.168.0.10";

constexpr const char* kNoPlayerName = "プレイヤー名を入力して下さい。";
constexpr const char* kLongPlayerName = "プレイヤー名が長すぎます。";
constexpr const char* kBadPlayerName = "プレイヤー名に使えない文字があります。";
constexpr const char* kLongSessionName = "セッション名が長すぎます。";
constexpr const char* kBadSessionName = "セッション名に使えない文字があります。";
constexpr const char* kNoHostAddress = "接続先のアドレスを入力して下さい。";
constexpr const char* kLongHostAddress = "接続先のアドレスが長すぎます。";
constexpr const char* kBadHostAddress = "アドレスに空白や記号は使えません。";
constexpr const char* kBadPort = "ポートは 1 〜 65535 の数字で入力して下さい。";
constexpr const char* kBotsLabel = "コンピューター";
// The limit is written out in this text, while ParseBots goes by kMaxDialogBots; a change to one
// needs the other.
constexpr const char* kBadBots = "コンピューターの数は 0 〜 15 で入力して下さい。";

// The constructor hands these to the window's font, so a new label or message belongs here too.
// The last entry adds the digits and signs that ports and addresses need.
constexpr const char* kAllTexts[] = {
    kConnectionDialogTitle,
    kCreateLabel,
    kJoinLabel,
    kPlayerNameLabel,
    kSessionNameLabel,
    kHostAddressLabel,
    kPortLabel,
    kOkLabel,
    kCancelLabel,
    kSessionNameHint,
    kHostAddressHint,
    kNoPlayerName,
    kLongPlayerName,
    kBadPlayerName,
    kLongSessionName,
    kBadSessionName,
    kNoHostAddress,
    kLongHostAddress,
    kBadHostAddress,
    kBadPort,
    kFoundLabel,
    kNoneFound,
    kBotsLabel,
    kBadBots,
    "—0123456789/:[]%.",
};


// Blanks around a field are not part of it: ASCII white space and the ideographic space
// a Japanese keyboard types.
std::string_view Trim(std::string_view s) {
    // The UTF-8 bytes of U+3000. It has to be compared and removed as three bytes together.
    constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
    bool changed = true;
    // Repeats until a pass removes nothing, because the two kinds of blank can be mixed. For a
    // space, an ideographic space and another space before a name, the first pass takes the first
    // two, the second takes the last, and the third ends the loop.
    while (changed && !s.empty()) {
        changed = false;
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1), changed = true;
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1), changed = true;
        if (s.starts_with(kIdeographicSpace)) s.remove_prefix(kIdeographicSpace.size()), changed = true;
        if (s.ends_with(kIdeographicSpace)) s.remove_suffix(kIdeographicSpace.size()), changed = true;
    }
    return s;
}

bool HasControlCharacters(std::string_view s) {
    // The cast matters where char is signed: the bytes of Japanese text are 0x80 and up, would
    // compare as negative and would all count as control characters.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The number of computer players as typed: 0 to 15, empty for none.
std::optional<int> ParseBots(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return 0;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing end with the end of the text refuses a number with something after it, such as
    // "3x", which from_chars alone would read as 3.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > kMaxDialogBots)
        return std::nullopt;
    return value;
}

// The host as the session connects to it: a host name or an IPv4 or IPv6 address, the
// latter also in the brackets URLs put around it, which the resolver does not take and so
// are dropped. Letters, digits and ". - _ : %" only, and never exactly one colon: that is
// "host:port", and the port has a field of its own. Nothing when it is no address.
std::optional<std::string_view> AddressHost(std::string_view s) {
    // "[::1]" becomes "::1", and "[]" becomes empty, which the test below refuses.
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    const bool letters = std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '.' || c == '-' ||
               c == '_' || c == ':' || c == '%';
    });
    if (s.empty() || !letters || std::count(s.begin(), s.end(), ':') == 1) return std::nullopt;
    return s;
}

ConnectionCheck Fault(ConnectionField field, const char* message) { return ConnectionCheck{field, message}; }

}  // namespace

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return SessionDefaultPort;
    // With digits alone let through, from_chars can fail only on a number too large for unsigned.
    // One that fits, such as 70000, is caught by the range test, and leading zeros do no harm:
    // "01944" gives 1944.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// An address of nothing but blanks counts as none and opens on Create. A bot count of zero or less
// leaves its field empty, which ParseBots reads back as 0.
ConnectionDialogModel::ConnectionDialogModel(const ConnectionDialogDefaults& defaults)
    : Choice(Trim(defaults.HostAddress).empty() ? ConnectionChoice::Create : ConnectionChoice::Join),
      PlayerName(defaults.PlayerName),
      SessionName(defaults.SessionName),
      HostAddress(defaults.HostAddress),
      // Port 0 is not one the player could type back; the game's own port stands in.
      PortText(std::to_string(defaults.Port == 0 ? SessionDefaultPort : defaults.Port)),
      BotsText(defaults.Bots > 0 ? std::to_string(defaults.Bots) : "") {}

// Goes through the fields from top to bottom and returns the first fault, so the player is told of
// one at a time. An empty session name is no fault, but an empty player name is, and so is an
// empty address when joining.
ConnectionCheck ConnectionDialogModel::Check() const {
    const std::string_view name = Trim(PlayerName);
    if (name.empty()) return Fault(ConnectionField::PlayerName, kNoPlayerName);
    // The size is in bytes after trimming, not in characters: a kana takes three bytes in UTF-8.
    if (name.size() > kMaxPlayerNameBytes) return Fault(ConnectionField::PlayerName, kLongPlayerName);
    if (HasControlCharacters(name)) return Fault(ConnectionField::PlayerName, kBadPlayerName);
    if (Choice == ConnectionChoice::Create) {
        const std::string_view session = Trim(SessionName);
        if (session.size() > kMaxSessionNameBytes) return Fault(ConnectionField::SessionName, kLongSessionName);
        if (HasControlCharacters(session)) return Fault(ConnectionField::SessionName, kBadSessionName);
        if (!ParseBots(BotsText)) return Fault(ConnectionField::Bots, kBadBots);
    } else {
        const std::string_view host = Trim(HostAddress);
        if (host.empty()) return Fault(ConnectionField::HostAddress, kNoHostAddress);
        if (host.size() > kMaxHostAddressBytes) return Fault(ConnectionField::HostAddress, kLongHostAddress);
        if (!AddressHost(host)) return Fault(ConnectionField::HostAddress, kBadHostAddress);
    }
    if (!ParsePort(PortText)) return Fault(ConnectionField::Port, kBadPort);
    return {};
}

// The parsers' results are dereferenced without a test because Check has just passed the same text
// through them. A parse added here needs its check there first. The number of bots has no place in
// the parameters and is fetched through Bots().
std::optional<SessionOpenParams> ConnectionDialogModel::Params() const {
    if (!Check().Ok()) return std::nullopt;
    SessionOpenParams params;
    params.PlayerName = std::string(Trim(PlayerName));
    params.Port = *ParsePort(PortText);
    if (Choice == ConnectionChoice::Create) {
        params.Mode = SessionOpenMode::Create;
        params.SessionName = std::string(Trim(SessionName));
    } else {
        params.Mode = SessionOpenMode::Join;
        params.HostAddress = std::string(*AddressHost(Trim(HostAddress)));
    }
    return params;
}

// An index past the list changes nothing. Picking only fills in the fields: the player's name is
// kept, and OK is still needed to join.
void ConnectionDialogModel::Pick(std::size_t index) {
    if (index >= Found.size()) return;
    const LanGame& game = Found[index];
    Choice = ConnectionChoice::Join;
    HostAddress = game.Address;
    PortText = std::to_string(game.Port);
}

int ConnectionDialogModel::Bots() const {
    // For a new session Check has parsed BotsText as well, so the dereference below has a value.
    if (Choice != ConnectionChoice::Create || !Check().Ok()) return 0;
    return *ParseBots(BotsText);
}

bool ConnectionDialogModel::Accept() {
    // Once finished, the outcome stands: a further call returns true after an earlier OK and false
    // after a Cancel.
    if (finished_) return result_.has_value();
    error_ = Check();
    if (!error_.Ok()) {
        checked_ = true;
        return false;
    }
    result_ = Params();
    finished_ = true;
    return true;
}

void ConnectionDialogModel::Cancel() {
    // Closing the window after a successful OK must not throw the result away; Run calls this
    // whenever the window was closed.
    if (finished_) return;
    result_.reset();
    finished_ = true;
}

void ConnectionDialogModel::Recheck() {
    // Before the first failed OK nothing is reported, so a player who has not yet filled in the
    // fields sees no complaint.
    if (checked_ && !finished_) error_ = Check();
}

// ---- the window ----

ConnectionDialog::ConnectionDialog(const ConnectionDialogDefaults& defaults, bool visible,
                                   std::unique_ptr<LanFinder> finder)
    : model_(defaults), finder_(std::move(finder)) {
    // Without a finder findPort_ stays 0, which does not matter because Find then returns at once.
    if (finder_ && !finder_->Ports().empty()) findPort_ = finder_->Ports().front();
    // Makes the first Find see an unchanged port field. With portPending_ set and portChanged_
    // empty, the opening port is then asked at without the settling wait.
    portSeen_ = model_.PortText;
    GuiWindowOptions options;
    options.Title = kConnectionDialogTitle;
    options.Width = kConnectionDialogWidth;
    options.Height = kConnectionDialogHeight;
    options.Visible = visible;
    window_ = std::make_unique<GuiWindow>(std::move(options));
    for (const char* text : kAllTexts) window_->AddGlyphs(text);
}

ConnectionDialog::~ConnectionDialog() = default;

// The array's size comes from ConnectionControl::Bots being the last value, so a new control must
// go before it or the size must change.
GuiRect ConnectionDialog::ControlRect(ConnectionControl control) const { return rects_[static_cast<int>(control)]; }

bool ConnectionDialog::DrawFrame() {
    if (model_.Finished()) return false;
    // Whatever the fields hold (a preset name, text set by the program) must draw.
    window_->AddGlyphs(model_.PlayerName);
    window_->AddGlyphs(model_.SessionName);
    window_->AddGlyphs(model_.HostAddress);

    // Takes the rectangle of the widget drawn last, so it has to be called right after its widget
    // and before the next one.
    const auto record = [this](ConnectionControl control) { rects_[static_cast<int>(control)] = gui::LastRect(); };
    const gui::Layout layout = gui::CurrentLayout();
    const float labelColumn = layout.PaddingX + 96.0f;
    const float fieldRight = layout.WindowWidth - layout.PaddingX;
    // This is the fault as the previous frame left it. The mark on a field therefore follows an
    // edit one frame later than the message below, which is drawn after Recheck.
    const ConnectionField faulty = model_.Error().Field;

    if (gui::RadioButton(kCreateLabel, model_.Choice == ConnectionChoice::Create))
        model_.Choice = ConnectionChoice::Create;
    record(ConnectionControl::CreateChoice);
    gui::SameLine(0, 18.0f);
    if (gui::RadioButton(kJoinLabel, model_.Choice == ConnectionChoice::Join)) model_.Choice = ConnectionChoice::Join;
    record(ConnectionControl::JoinChoice);
    gui::Spacing();
    gui::Separator();
    gui::Spacing();

    // The first field the player has to fill takes the keyboard when the dialog opens.
    ConnectionControl focus = ConnectionControl::PlayerName;
    // The constructor opens on Join only when it was given an address, so this case needs the
    // model to have been changed before the first frame.
    if (!Trim(model_.PlayerName).empty() && model_.Choice == ConnectionChoice::Join && Trim(model_.HostAddress).empty())
        focus = ConnectionControl::HostAddress;

    const bool creating = model_.Choice == ConnectionChoice::Create;
    const auto field = [&](const char* label, const char* id, const char* hint, std::string& text, bool enabled,
                           ConnectionControl control, ConnectionField which, float width) {
        gui::Text(label, enabled);
        gui::SameLine(labelColumn);
        gui::FieldOptions options;
        options.Hint = hint;
        options.Width = width;
        options.Enabled = enabled;
        options.Faulty = faulty == which;
        // Only in the first frame; otherwise the dialog would pull the keyboard back from
        // whichever field the player moves to.
        options.TakeFocus = focusPending_ && focus == control;
        gui::TextField(id, text, options);
        record(control);
    };
    const float wide = fieldRight - labelColumn;
    field(kPlayerNameLabel, "player", "", model_.PlayerName, true, ConnectionControl::PlayerName,
          ConnectionField::PlayerName, wide);
    field(kSessionNameLabel, "session", kSessionNameHint, model_.SessionName, creating, ConnectionControl::SessionName,
          ConnectionField::SessionName, wide);
    field(kHostAddressLabel, "host", kHostAddressHint, model_.HostAddress, !creating, ConnectionControl::HostAddress,
          ConnectionField::HostAddress, wide);
    field(kPortLabel, "port", "1944", model_.PortText, true, ConnectionControl::Port, ConnectionField::Port, 64.0f);
    // Beside the port: the computer players a new session starts with.
    {
        // Drawn without the helper above, which would set the input at labelColumn instead of
        // right after its label.
        gui::SameLine(0, 18.0f);
        gui::Text(kBotsLabel, creating);
        gui::SameLine();
        gui::FieldOptions options;
        options.Hint = "0";
        options.Width = 40.0f;
        options.Enabled = creating;
        options.Faulty = faulty == ConnectionField::Bots;
        gui::TextField("bots", model_.BotsText, options);
        record(ConnectionControl::Bots);
    }
    focusPending_ = false;

    // Has to come after the fields, so that an edit made in this frame already changes or clears
    // the message.
    model_.Recheck();
    if (!model_.Error().Ok()) {
        gui::Spacing();
        gui::ErrorText(model_.Error().Message);
    }

    // Shown whichever choice is made: choosing a game found is choosing to join it.
    Find();
    {
        gui::TextAt(kFoundLabel, layout.PaddingX, kFoundListTop - kFoundRowHeight);
        if (model_.Found.empty()) gui::TextAt(kNoneFound, layout.PaddingX + 12, kFoundListTop, 0x808080);
        for (std::size_t i = 0; i < model_.Found.size() && i < kFoundGamesShown; ++i) {
            const std::string line = DescribeLanGame(model_.Found[i]);
            // A line's characters reach the font with the next frame: a game first heard
            // of shows from then on, not as question marks now.
            if (!linesWithGlyphs_.contains(line)) {
                // Keeps the set from growing without end. A line forgotten here is simply added
                // again and left out for one frame.
                if (linesWithGlyphs_.size() >= 64) linesWithGlyphs_.clear();
                window_->AddGlyphs(line);
                linesWithGlyphs_.insert(line);
                continue;
            }
            // Rows start at 196, 218, 240 and 262 and are 18 high, which leaves a gap of 4 between
            // them.
            const GuiRect rect{layout.PaddingX + 12, float(kFoundListTop + int(i) * kFoundRowHeight),
                               fieldRight - layout.PaddingX - 12, float(kFoundRowHeight - 4)};
            const std::string id = "found" + std::to_string(i);
            // The index fits because Find refreshed the list before this loop and nothing changes
            // it until the next frame. The fields are already drawn, so they show the pick one
            // frame later.
            if (gui::LinkText(id.c_str(), line, rect, gui::kNavy, false)) model_.Pick(i);
            if (i == 0) rects_[static_cast<int>(ConnectionControl::FoundGame)] = rect;
        }
    }

    // OK and Cancel side by side in the bottom right corner, OK first.
    const float buttonWidth = 84.0f;
    const float buttonHeight = layout.FrameHeight + 4.0f;
    gui::SetCursor(fieldRight - 2 * buttonWidth - layout.SpacingX,
                   layout.WindowHeight - layout.PaddingY - buttonHeight - 2.0f);
    bool ok = gui::Button(kOkLabel, buttonWidth, buttonHeight);
    record(ConnectionControl::Ok);
    gui::SameLine();
    bool cancel = gui::Button(kCancelLabel, buttonWidth, buttonHeight);
    record(ConnectionControl::Cancel);

    // Enter is OK and Escape is Cancel wherever the keyboard is; the fields have taken
    // this frame's typing by now.
    ok = ok || gui::KeyPressed(GuiKey::Enter);
    cancel = cancel || gui::KeyPressed(GuiKey::Escape);
    // Cancel wins when both come in the same frame. After an Accept that fails, the model is not
    // finished and the dialog goes on.
    if (cancel)
        model_.Cancel();
    else if (ok)
        model_.Accept();
    return !model_.Finished();
}

// Takes in what has answered and asks again every kFindEveryMs: at the port the dialog
// opened with and at the one in the port field, once the field has held a new port for
// kPortSettleMs (the one it opened with at once).
void ConnectionDialog::Find() {
    // Found is then left alone, so a list put into the model by the caller stays on show.
    if (!finder_) return;
    const auto now = Now();
    // Every change starts the wait again: with edits at 0, 100 and 250 ms, the port is asked at
    // from 650 ms on.
    if (model_.PortText != portSeen_) {
        portSeen_ = model_.PortText;
        portChanged_ = now;
        portPending_ = true;
    }
    if (portPending_ && (!portChanged_ || now - *portChanged_ >= std::chrono::milliseconds(kPortSettleMs))) {
        portPending_ = false;
        portChanged_.reset();
        // Text that is no port, or the port already in use, leaves the finder's ports as they are.
        // An empty field counts as the game's own port.
        if (const auto port = ParsePort(portSeen_); port && *port != fieldPort_) {
            fieldPort_ = *port;
            // The opening port stays in the list whatever is typed, and the test below keeps it
            // from being listed twice.
            std::vector<std::uint16_t> ports{findPort_};
            if (fieldPort_ != findPort_) ports.push_back(fieldPort_);
            finder_->AskAt(ports);
            if (AskedAt) AskedAt(ports);
            // Makes the query below due at once, so new ports do not wait out the rest of the 2
            // seconds.
            asked_.reset();
        }
    }
    if (!asked_ || now - *asked_ >= std::chrono::milliseconds(kFindEveryMs)) {
        asked_ = now;
        finder_->Query();
    }
    finder_->Poll();
    model_.Found = finder_->Games();
}

std::optional<SessionOpenParams> ConnectionDialog::Run(const GuiScript* script) {
    const auto frame = [this] { return DrawFrame(); };
    const GuiModalEnd end = RunModal(*window_, frame, script);
    if (end == GuiModalEnd::Closed) model_.Cancel();
    // A script can end with the dialog still open; that gives nothing, the same as a cancel.
    return model_.Finished() ? model_.Result() : std::nullopt;
}

void ConnectionDialog::SaveScreenshot(const std::filesystem::path& path) {
    window_->SetCapture(true);
    // The first frames place the keyboard focus; the last one is the picture.
    for (int i = 0; i < 3; ++i) {
        // One frame would not do: a game line set beforehand is skipped in the first frame while
        // its characters are added to the font.
        window_->BeginFrame();
        DrawFrame();
        window_->EndFrame();
    }
    window_->SetCapture(false);
    window_->SaveCapturedPng(path);
}

std::optional<SessionOpenParams> RunConnectionDialog(const ConnectionDialogDefaults& defaults, int* bots) {
    LanDiscoveryOptions discovery;
    discovery.Port = defaults.Port == 0 ? LanDiscoveryPort : defaults.Port;
    ConnectionDialog dialog(defaults, true, std::make_unique<LanFinder>(discovery));
    auto result = dialog.Run();
    // Written only after an OK; on a cancel the caller's number stays as it was.
    if (bots && result) *bots = dialog.Model().Bots();
    return result;
}

void SaveConnectionDialogScreenshot(const ConnectionDialogDefaults& defaults, const std::filesystem::path& path,
                                    const std::function<void(ConnectionDialogModel&)>& prepare) {
    ConnectionDialog dialog(defaults, false);
    // Runs before the first frame, so the keyboard focus is chosen from the prepared fields.
    if (prepare) prepare(dialog.Model());
    dialog.SaveScreenshot(path);
}

}  // namespace kv
