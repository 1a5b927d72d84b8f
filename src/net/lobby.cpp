/*
 * Links the network session to the game: opens it, sends this machine's records and takes in those
 * that arrive. Outgoing records pass through Deliver, which encodes them, sends them to the others
 * and can feed the same bytes back into DXPlayMessage. Incoming events reach the DXPlay handlers
 * while the session's Poll runs, so Poll has to be called regularly during play. Both session_ and
 * host_ may be null: without a session nothing is sent, and without a host the log, the notices
 * and the game are left out.
 */
#include "net/lobby.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace kv {

namespace {

const char* const kOpenFailure =
    "ゲームサーバーに接続できません。現在満員であるか、以下の可能性があります。\r\n"
    "・ネットの接続を確認して下さい。\r\n"
    "・WEBでゲームサーバーが開いているか確認して下さい。\r\n"
    "・WEBでこのソフトが最新版であるか確認して下さい。\r\n"
    "一旦終了します。";

std::string HostPlace(const SessionOpenParams& params) {
    const std::string host = params.HostAddress.empty() ? "127.0.0.1" : params.HostAddress;
    return host + "（ポート " + std::to_string(params.Port) + "）";
}

}  // namespace

// An error that is not a SessionError counts as Other, and its own what() text is shown.
// NoSuchHost quotes the address exactly as entered, without HostPlace's substitute or the port,
// because the name itself is what has to be corrected.
std::string OpenFailureReason(const std::exception& error, const SessionOpenParams& params) {
    const auto* session = dynamic_cast<const SessionError*>(&error);
    const SessionFailure kind = session ? session->Kind() : SessionFailure::Other;
    switch (kind) {
    case SessionFailure::Refused:
        return "接続を拒否されました：" + HostPlace(params) + "ではゲームが開かれていません。";
    case SessionFailure::NoSuchHost:
        return "「" + params.HostAddress + "」というホストは見つかりません。アドレスを確認して下さい。";
    case SessionFailure::Unreachable:
        return HostPlace(params) + "への経路がありません。アドレスとネットの接続を確認して下さい。";
    case SessionFailure::NoAnswer:
        return HostPlace(params) + "から" + std::to_string(SessionOpenSeconds) + "秒待っても応答がありません。";
    case SessionFailure::PortInUse:
        return "ポート " + std::to_string(params.Port) + " は別のプログラムが使っています。";
    case SessionFailure::Full: return "セッションは満員です（" + std::to_string(SessionMaxPlayers) + "人）。";
    case SessionFailure::Other: break;
    }
    return std::string("理由：") + error.what();
}

TDXPlayForm::~TDXPlayForm() { CloseSession(); }

void TDXPlayForm::SetSession(std::unique_ptr<Session> session, SessionOpenParams params) {
    // WrapSession is given only a real session. A null one is stored as it is and means that this
    // machine plays alone.
    session_ = WrapSession && session ? WrapSession(std::move(session)) : std::move(session);
    params_ = std::move(params);
}

// Falls back to "誰か" (somebody) when there is no session or the id is not in its list, so a chat
// line from an unlisted player still gets a name.
std::string TDXPlayForm::LookupPlayerName(std::int32_t player) const {
    std::string name = "誰か";
    if (!session_) return name;
    for (const auto& p : session_->Players())
        if (static_cast<std::int32_t>(p.Id) == player) name = p.Name;
    return name;
}

void TDXPlayForm::OpenSession() {
    if (!session_) {
        // A machine alone has nothing to connect to: the game shows at once.
        StartBtnClick();
        return;
    }
    try {
        // A session that is already open is neither asked about nor opened again; its waiting
        // events are still polled below.
        if (!session_->IsOpen()) {
            if (ChooseConnection) {
                auto chosen = ChooseConnection(params_);
                // Cancelling is thrown so that it takes the same way out as a failure; the handler
                // below then leaves out the reason line.
                if (!chosen) throw SessionCancelled();
                // Replaced before Open, so that a failure message names the address and port that
                // were really tried.
                params_ = std::move(*chosen);
            }
            session_->Open(params_);
        }
        // The open's own events (the players already there, then this one).
        session_->Poll(*this);
    } catch (const std::exception& e) {
        // The five lines say what to check; the sixth what actually happened. Giving up
        // at the dialog needs no explaining.
        std::string text = kOpenFailure;
        if (!dynamic_cast<const SessionCancelled*>(&e)) text += "\r\n" + OpenFailureReason(e, params_);
        if (host_) host_->OpenFailed(text, e);
        // The game window is not shown and no unit is requested after a failure; what happens next
        // is left to the host.
        return;
    }
    if (host_) host_->SetGameCaption(session_->ProviderName() + " ： " + session_->SessionName());
    StartBtnClick();
}

void TDXPlayForm::StartBtnClick() {
    if (host_) host_->ShowGame();
    RequestNewUnit();
}

// Does nothing without an open session, so the dialog's closing and the destructor can both call
// it.
void TDXPlayForm::CloseSession() {
    if (SessionOpen()) session_->Close();
}

void TDXPlayForm::Poll() {
    if (session_) session_->Poll(*this);
}

// The text is copied into the message before the field is cleared. The field is emptied even when
// no session is open to send it.
void TDXPlayForm::ChatSendBtnClick() {
    Deliver(ChatMessage{ChatEdit});
    ChatEdit.clear();
}

// --- senders -----------------------------------------------------------------------

void TDXPlayForm::Deliver(const NetMessage& message, bool toSelf) {
    // Senders need no check of their own: without an open session the record is dropped here,
    // neither counted nor handled locally.
    if (!SessionOpen()) return;
    const auto bytes = EncodeMessage(message);
    session_->SendToOthers(bytes);
    const NetMessageKind kind = KindOf(message);
    // Counts one per record, however many players receive it. The bounds test keeps a kind beyond
    // the table from writing outside it.
    if (static_cast<std::size_t>(kind) < sentRecords_.size()) ++sentRecords_[kind];
    // The local copy goes through the same decoding and sender checks as a record from the
    // network, so both are handled alike.
    if (toSelf) DXPlayMessage(session_->LocalPlayer(), bytes);
}

void TDXPlayForm::SendNotice(const std::string& text) { Deliver(NoticeMessage{text}); }

// The request is counted and the control flags are cleared even without a session; only the
// announcement needs one. Without a host it asks for unit 0 with score 0.
void TDXPlayForm::RequestNewUnit() {
    ++sent_.unitRequests;
    if (host_) host_->ClearControlFlags();
    if (!SessionOpen()) return;
    Deliver(JoinUnitAnnounce(LocalPlayer(), host_ ? host_->UnitChoice() : 0, host_ ? host_->CurrentScore() : 0));
}

void TDXPlayForm::SendUnitAnnounce(const UnitAnnounceMessage& record) { Deliver(record); }
void TDXPlayForm::SendUnitUpdate(const UnitStateMessage& record) { Deliver(record); }

// The record holds pickUp before owner, the other way round from the parameters here.
void TDXPlayForm::SendHitPoints(std::int32_t hitPoints, std::int32_t owner, bool pickUp) {
    Deliver(HitPointsMessage{hitPoints, pickUp, owner});
}

void TDXPlayForm::SendItem(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t itemNo, bool present) {
    ++sent_.items;
    Deliver(ItemMessage{kind, x, y, itemNo, present});
}

void TDXPlayForm::SendAmmo(std::int32_t shells, std::int32_t bombs, std::int32_t rounds, bool pickUp,
                           std::int32_t owner) {
    Deliver(AmmoMessage{shells, bombs, rounds, pickUp, owner});
}

void TDXPlayForm::SendScoreChange(std::int32_t change, std::int32_t owner) {
    Deliver(ScoreChangeMessage{change, owner});
}

// Passes false: the digest goes to the others, and this machine does not handle its own.
void TDXPlayForm::SendStateDigest(const StateDigestMessage& record) { Deliver(record, false); }

void TDXPlayForm::SendOccupation() {
    ++sent_.occupation;
    OccupationMessage record;
    // The host fills both fields by reference; without one, the record goes out with its initial
    // values.
    if (host_) host_->Occupation(record.JapanOccupation, record.AlliedOccupation);
    Deliver(record, false);
}

// --- events ------------------------------------------------------------------------

void TDXPlayForm::DXPlayOpen() {
    for (const auto& p : session_->Players())
        if (p.Remote) AddChatLine("  " + p.Name + " さんがログイン中。");
}

void TDXPlayForm::AddChatLine(const std::string& line) {
    ChatMemo.push_back(line);
    // Nobody scrolls back further; a long game must not grow the list without end.
    while (ChatMemo.size() > ChatMemoLines) ChatMemo.pop_front();
}

void TDXPlayForm::PlayerLine(const std::string& line) {
    AddChatLine(line);
    if (!host_) return;
    host_->AppendStampedLog(line);
    host_->ShowNotice(line);
}

void TDXPlayForm::DXPlayAddPlayer(std::uint32_t, const std::string& name) {
    PlayerLine("  " + name + " さんがログインしました。");
}

void TDXPlayForm::DXPlayDeletePlayer(std::uint32_t player, const std::string& name) {
    PlayerLine("  " + name + " さんがログアウトしました。");
    // Drops the rate limiter's record of this player, so none is kept for somebody who has left.
    textRate_.Forget(player);
    // The host ends the leaver's unit on every machine.
    if (IsHost()) SendHitPoints(0, static_cast<std::int32_t>(player), false);
}

// The host's own records pass when Deliver feeds them back, because its local player is the host
// player. A guest's own records do not.
bool TDXPlayForm::FromHost(std::uint32_t from) const { return SessionOpen() && from == session_->HostPlayer(); }

// Lines from this machine's own player are not limited. For others, the report of dropped lines
// and the verdict on this one are independent: a line can be taken while earlier losses are
// logged.
bool TDXPlayForm::TakeText(std::uint32_t from) {
    if (static_cast<std::int32_t>(from) == LocalPlayer()) return true;
    const TextRateLimit::Verdict verdict = textRate_.Judge(from, Clock());
    if (verdict.DroppedToReport > 0 && host_) {
        host_->LogError("Chat lines and notices from player " + std::to_string(from) + " \"" +
                        LookupPlayerName(static_cast<std::int32_t>(from)) + "\" come faster than " +
                        std::to_string(1000 / TextRateLimit::LineIntervalMs) + " a second: " +
                        std::to_string(verdict.DroppedToReport) + " dropped (told at most once a minute)");
    }
    return verdict.Take;
}

void TDXPlayForm::DXPlayMessage(std::uint32_t from, std::span<const std::uint8_t> record) {
    NetMessage message;
    try {
        message = DecodeMessage(record);
    } catch (const MessageError&) {
        return;  // a record no machine of this game sends: dropped
    }
    // Chat is settled before the host check, since every player may send it; only the rate limit
    // applies.
    if (const auto* chat = std::get_if<ChatMessage>(&message)) {
        if (!TakeText(from)) return;
        const std::string line = LookupPlayerName(static_cast<std::int32_t>(from)) + " :    " + chat->Text;
        AddChatLine(line);
        if (host_) {
            host_->AppendStampedLog(line);
            host_->ShowNotice(line);
        }
        return;
    }
    const NetMessageKind kind = KindOf(message);
    // Hits, pick-ups, kills and the census are the host's to decide: from anybody else
    // they are not taken.
    const bool verdict = kind == nmHitPoints || kind == nmAmmo || kind == nmScoreChange || kind == nmItem ||
                         kind == nmNotice || kind == nmOccupation || kind == nmStateDigest;
    // A new kind that only the host may decide has to be added to the list above, or it is
    // accepted from every player. Other kinds, such as unit states, pass from any sender.
    if (verdict && !FromHost(from)) return;
    if (const auto* notice = std::get_if<NoticeMessage>(&message)) {
        // Notices count against the same limit as chat, after the sender is known to be the host.
        // Unlike chat they are not added to the chat list.
        if (!TakeText(from)) return;
        if (host_) {
            host_->AppendStampedLog(notice->Text);
            host_->ShowNotice(notice->Text);
        }
        return;
    }
    // The sender's id goes along, so the game can tell whose record it is.
    if (host_) host_->HandleGameMessage(message, static_cast<std::int32_t>(from));
}

}  // namespace kv
