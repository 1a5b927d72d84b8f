/*
 * Carries session events between InProcessSession objects through queues in memory. Sessions built
 * on one bus share a State; Open and Close change its member list at once and post the news to the
 * others, and the send methods post records the same way. Post merely appends to the receiver's
 * queue, so a receiver's handlers run when it calls Poll, which passes events one at a time to
 * Deliver. A session's own player list and host therefore lag behind the bus until it polls. No
 * lock guards any of this, so sessions on one bus belong on one thread.
 */
#include "platform/inprocess_session.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kv {

// Who is on the bus, in join order. The first member is always the host: joining
// appends, so when the host leaves the earliest-joined survivor moves to the front
// and every survivor is told the same name without asking anyone.
struct InProcessBus::State {
    struct Member {
        PlayerId id;
        std::string name;
        // Not owned. It stays valid because the session's destructor calls Close, which removes
        // this entry.
        InProcessSession* session;
    };
    std::vector<Member> members;
    PlayerId lastId = 0;
    std::string sessionName;

    // The pointer leads into the vector, so it holds only until a member joins or leaves.
    Member* Find(PlayerId id) {
        auto it = std::find_if(members.begin(), members.end(), [id](const Member& m) { return m.id == id; });
        return it == members.end() ? nullptr : &*it;
    }
};

InProcessBus::InProcessBus() : state_(std::make_shared<State>()) {}
InProcessBus::~InProcessBus() = default;

InProcessSession::InProcessSession(InProcessBus& bus) : bus_(bus.state_) {}

InProcessSession::~InProcessSession() { Close(); }

void InProcessSession::Open(const SessionOpenParams& params) {
    if (open_) throw SessionError("the session is already open");
    auto& members = bus_->members;
    if (params.Mode == SessionOpenMode::Create && !members.empty()) throw SessionError("a session is already running");
    if (params.Mode == SessionOpenMode::Join && members.empty()) throw SessionError("no session to join");
    if (members.size() >= SessionMaxPlayers)
        throw SessionError("the session is full (16 players)", SessionFailure::Full);
    // Numbers keep counting up even after the bus empties, so they can run out though few players
    // are present.
    if (bus_->lastId == std::numeric_limits<std::int32_t>::max()) throw SessionError("no player numbers left");

    if (members.empty()) bus_->sessionName = params.SessionName.empty() ? "Korvastel" : params.SessionName;
    const PlayerId id = ++bus_->lastId;
    // The newcomer is not a member yet, so this loop skips it; its own Added is queued below,
    // after Opened.
    for (const auto& m : members) Post(m.id, Event{Event::Added, id, params.PlayerName, 0, {}});
    members.push_back({id, params.PlayerName, this});

    open_ = true;
    local_ = id;
    host_ = members.front().id;
    players_.clear();
    for (const auto& m : members) players_.push_back({m.id, m.name, m.id != id});
    pending_.clear();
    pending_.push_back(Event{Event::Opened, 0, {}, 0, {}});
    pending_.push_back(Event{Event::Added, id, params.PlayerName, 0, {}});
}

void InProcessSession::Close() {
    if (!open_) return;
    auto& members = bus_->members;
    const bool wasHost = members.front().id == local_;
    // Copied, because the erase below destroys the member that holds it.
    const std::string name = bus_->Find(local_)->name;
    std::erase_if(members, [this](const InProcessBus::State::Member& m) { return m.session == this; });
    // With members 1, 2 and 3, the leaving of 1 posts new host 2 to both survivors; the leaving of
    // 3 posts 0, meaning the host stays.
    const PlayerId newHost = wasHost && !members.empty() ? members.front().id : 0;
    for (const auto& m : members) Post(m.id, Event{Event::Deleted, local_, name, newHost, {}});

    open_ = false;
    local_ = 0;
    host_ = 0;
    players_.clear();
    pending_.clear();
}

std::string InProcessSession::ProviderName() const { return "In-process"; }

std::string InProcessSession::SessionName() const { return open_ ? bus_->sessionName : std::string(); }

namespace {
void CheckSize(std::span<const std::uint8_t> record) {
    if (record.size() > SessionMaxMessageSize)
        throw SessionError("a record of " + std::to_string(record.size()) + " bytes is over the session's limit");
}
}  // namespace

// The size is checked before the open state, so an oversized record throws even on a closed
// session. Each receiver gets its own copy of the bytes.
void InProcessSession::SendToOthers(std::span<const std::uint8_t> record) {
    CheckSize(record);
    if (!open_) return;
    for (const auto& m : bus_->members)
        if (m.id != local_) Post(m.id, Event{Event::Message, local_, {}, 0, {record.begin(), record.end()}});
}

void InProcessSession::SendTo(PlayerId player, std::span<const std::uint8_t> record) {
    CheckSize(record);
    if (!open_ || player == local_) return;
    Post(player, Event{Event::Message, local_, {}, 0, {record.begin(), record.end()}});
}

// An event for a player who has already left is dropped silently.
void InProcessSession::Post(PlayerId to, Event event) const {
    if (auto* member = bus_->Find(to)) member->session->pending_.push_back(std::move(event));
}

void InProcessSession::Poll(SessionEvents& events) {
    // Only what had arrived when Poll began, so handlers that send cannot keep us here.
    for (std::size_t n = pending_.size(); n > 0 && open_ && !pending_.empty(); --n) {
        // Taken off the queue before delivery, since a handler may call Close, which clears the
        // queue and ends the loop.
        Event event = std::move(pending_.front());
        pending_.pop_front();
        Deliver(std::move(event), events);
    }
}

void InProcessSession::Deliver(Event event, SessionEvents& events) {
    switch (event.kind) {
    case Event::Opened: events.SessionOpened(); break;
    case Event::Added: {
        auto known = std::find_if(players_.begin(), players_.end(),
                                  [&](const SessionPlayer& p) { return p.Id == event.player; });
        // The session's own Added finds itself already listed, because Open filled the list.
        if (known == players_.end()) players_.push_back({event.player, event.name, event.player != local_});
        events.PlayerAdded(event.player, event.name);
        break;
    }
    case Event::Deleted:
        // Set before the handlers run, so PlayerDeleted already sees the new host, while the
        // leaver is still listed until that call returns.
        if (event.newHost != 0) host_ = event.newHost;
        events.PlayerDeleted(event.player, event.name);
        std::erase_if(players_, [&](const SessionPlayer& p) { return p.Id == event.player; });
        // The PlayerDeleted handler may have closed the session, in which case no host change is
        // reported.
        if (event.newHost != 0 && open_) events.HostChanged(event.newHost);
        break;
    case Event::Message: events.MessageReceived(event.player, event.record); break;
    }
}

std::unique_ptr<Session> MakeSoloSession(const std::string& playerName) {
    // The local bus ends with this function; the session's share of the State keeps it usable.
    InProcessBus bus;
    auto session = std::make_unique<InProcessSession>(bus);
    SessionOpenParams params;
    params.PlayerName = playerName;
    params.Mode = SessionOpenMode::Create;
    session->Open(params);
    return session;
}

}  // namespace kv
