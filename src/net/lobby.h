// The lobby window: owns the network session, carries every game message to the
// other players and back to this machine, and keeps the chat list. It is never shown;
// its chat list and chat input are the game's chat log and chat sending path.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/messages.h"
#include "net/text_rate_limit.h"
#include "platform/clock.h"
#include "platform/session.h"

namespace kv {

// What the lobby needs of the main window.
class LobbyHost {
public:
    virtual ~LobbyHost() = default;
    virtual void ShowNotice(const std::string& line) = 0;        // NoticeText, NoticeAge = 0
    virtual void AppendStampedLog(const std::string& line) = 0;  // stamp, " : ", line
    virtual void LogError(const std::string& line) = 0;          // one line in the error log
    virtual void HandleGameMessage(const NetMessage& message, std::int32_t sender) = 0;
    virtual void ShowGame() = 0;  // show the window, full screen if chosen
    virtual void SetGameCaption(const std::string& caption) = 0;
    virtual void ClearControlFlags() = 0;
    virtual std::int32_t CurrentScore() const = 0;
    virtual std::int32_t UnitChoice() const = 0;
    virtual void Occupation(std::int32_t& japan, std::int32_t& allied) const = 0;
    // The open failed with this message for the player; error is SessionCancelled when
    // the player gave up at the connection dialog.
    virtual void OpenFailed(const std::string& message, const std::exception& error) = 0;
};

// What went wrong with an open, in the player's words: one line for the box under the
// five that say what to check. The error log keeps the error's own text beside it.
std::string OpenFailureReason(const std::exception& error, const SessionOpenParams& params);

class TDXPlayForm : public SessionEvents {
public:
    TDXPlayForm() = default;
    TDXPlayForm(const TDXPlayForm&) = delete;
    TDXPlayForm& operator=(const TDXPlayForm&) = delete;
    ~TDXPlayForm() override;

    void SetHost(LobbyHost* host) { host_ = host; }
    // The session to open; without one the lobby is a machine alone, never open.
    void SetSession(std::unique_ptr<Session> session, SessionOpenParams params);
    // Every session set from now on is put behind what this makes of it (a replay notes
    // what its session hands out).
    std::function<std::unique_ptr<Session>(std::unique_ptr<Session>)> WrapSession;
    Session* DXPlay() const { return session_.get(); }
    // What the session was opened with (or is to be): the connection dialog's choice once made.
    const SessionOpenParams& OpenParams() const { return params_; }
    // The connection dialog, when the session is not told where to go: it starts from
    // the parameters given with the session and answers with the player's, or nothing
    // when the player cancels.
    std::function<std::optional<SessionOpenParams>(const SessionOpenParams&)> ChooseConnection;

    bool SessionOpen() const { return session_ && session_->IsOpen(); }
    bool IsHost() const { return SessionOpen() && session_->IsHost(); }
    std::int32_t LocalPlayer() const { return SessionOpen() ? static_cast<std::int32_t>(session_->LocalPlayer()) : 0; }
    int PlayerCount() const { return SessionOpen() ? static_cast<int>(session_->Players().size()) : 0; }
    // The player's session name, or "誰か" for a number no player has.
    std::string LookupPlayerName(std::int32_t player) const;

    void OpenSession();
    void StartBtnClick();
    void CloseSession();
    // Hands the session's waiting events over; called by the main loop between ticks.
    void Poll();

    // The chat list, its last ChatMemoLines lines, and the chat input.
    static constexpr std::size_t ChatMemoLines = 300;
    std::deque<std::string> ChatMemo;
    std::string ChatEdit;
    void ChatSendBtnClick();

    // The time the chat lines and notices of other machines are judged by, in
    // milliseconds that never go back; tests set a clock of their own.
    std::function<std::uint64_t()> Clock = MonotonicMilliseconds;

    // Senders: to every other player, then to this machine itself inside the send.
    void SendNotice(const std::string& text);
    void RequestNewUnit();
    void SendUnitAnnounce(const UnitAnnounceMessage& record);
    void SendUnitUpdate(const UnitStateMessage& record);
    void SendHitPoints(std::int32_t hitPoints, std::int32_t owner, bool pickUp);
    void SendItem(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t itemNo, bool present);
    void SendAmmo(std::int32_t shells, std::int32_t bombs, std::int32_t rounds, bool pickUp, std::int32_t owner);
    void SendScoreChange(std::int32_t change, std::int32_t owner);
    // To the others only: every machine keeps the scores it last heard.
    void SendOccupation();
    // To the others only: the host's digest of what it decided, for them to check.
    void SendStateDigest(const StateDigestMessage& record);

    // The session's events.
    void DXPlayOpen();
    void DXPlayAddPlayer(std::uint32_t player, const std::string& name);
    void DXPlayDeletePlayer(std::uint32_t player, const std::string& name);
    void DXPlayMessage(std::uint32_t from, std::span<const std::uint8_t> record);

    // How often each sender was asked to send (what a machine without a session shows).
    struct SentCounts {
        int occupation = 0;
        int items = 0;
        int unitRequests = 0;
    };
    const SentCounts& Sent() const { return sent_; }
    // How many records of a kind this machine has put on the session.
    int SentRecords(NetMessageKind kind) const {
        return kind >= 0 && static_cast<std::size_t>(kind) < sentRecords_.size() ? sentRecords_[kind] : 0;
    }

private:
    void SessionOpened() override { DXPlayOpen(); }
    void PlayerAdded(PlayerId id, std::string_view name) override { DXPlayAddPlayer(id, std::string(name)); }
    void PlayerDeleted(PlayerId id, std::string_view name) override { DXPlayDeletePlayer(id, std::string(name)); }
    void MessageReceived(PlayerId from, std::span<const std::uint8_t> bytes) override { DXPlayMessage(from, bytes); }
    void HostChanged(PlayerId) override {}
    void SessionLost(std::string_view) override {}

    void Deliver(const NetMessage& message, bool toSelf = true);
    void AddChatLine(const std::string& line);
    void PlayerLine(const std::string& line);
    // Whether a chat line or notice from this machine is taken, or dropped for coming too fast.
    bool TakeText(std::uint32_t from);
    bool FromHost(std::uint32_t from) const;

    LobbyHost* host_ = nullptr;
    std::unique_ptr<Session> session_;
    SessionOpenParams params_;
    SentCounts sent_;
    std::array<int, 16> sentRecords_{};
    TextRateLimit textRate_;
};

}  // namespace kv
