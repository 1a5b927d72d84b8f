/*
 * Records a session and the input devices while a game runs, and stands in for both when the
 * recording is played. RecordingSession and RecordingInputDevices pass calls on to the real ones
 * and give the ReplayWriter what came back, leaving out what has not changed. For playing,
 * ReplayTape sorts the entries into queues, and ReplaySession and ReplayInputDevices answer from
 * those. Polls, opens, seeds and clock readings are matched by their order alone, so the game must
 * ask for them in the same order as it did when recorded.
 */
#include "app/replay_session.h"

namespace kv {

// --- noting ---------------------------------------------------------------------------

class RecordingSession::Forwarder final : public SessionEvents {
public:
    Forwarder(RecordingSession& owner, SessionEvents& events) : owner_(owner), events_(events) {}

    void SessionOpened() override {
        // The event is written before the handler runs, so whatever the handler causes to be noted
        // follows it in the file. The state is compared again afterwards, because the handler may
        // have changed the session. The other events keep the same order.
        Note(ReplayEventKind::Opened, 0, {}, {});
        events_.SessionOpened();
        owner_.NoteState();
    }
    void PlayerAdded(PlayerId player, std::string_view name) override {
        Note(ReplayEventKind::Added, player, name, {});
        events_.PlayerAdded(player, name);
        owner_.NoteState();
    }
    void PlayerDeleted(PlayerId player, std::string_view name) override {
        Note(ReplayEventKind::Deleted, player, name, {});
        events_.PlayerDeleted(player, name);
        owner_.NoteState();
    }
    void MessageReceived(PlayerId from, std::span<const std::uint8_t> record) override {
        Note(ReplayEventKind::Message, from, {}, record);
        events_.MessageReceived(from, record);
        owner_.NoteState();
    }
    void HostChanged(PlayerId newHost) override {
        Note(ReplayEventKind::HostChanged, newHost, {}, {});
        events_.HostChanged(newHost);
        owner_.NoteState();
    }
    void SessionLost(std::string_view reason) override {
        Note(ReplayEventKind::Lost, 0, reason, {});
        events_.SessionLost(reason);
        owner_.NoteState();
    }

private:
    void Note(ReplayEventKind kind, PlayerId player, std::string_view text, std::span<const std::uint8_t> record) {
        // What the handler will ask of the session, as it stands while it is told.
        owner_.NoteState();
        owner_.writer_.Event(kind, player, text, record);
        // Tells RecordingSession::Poll that this poll has to be kept and closed with a PollEnd.
        owner_.eventsThisPoll_ = true;
    }
    RecordingSession& owner_;
    SessionEvents& events_;
};

RecordingSession::RecordingSession(std::unique_ptr<Session> inner, ReplayWriter& writer)
    : ForwardingSession(std::move(inner)), writer_(writer) {
    // A session that came in open never passes through Open, so its state is written here for the
    // replay to start from.
    if (Inner().IsOpen()) {
        noted_ = Now();
        writer_.Opened(noted_, true);
    }
}

RecordingSession::~RecordingSession() = default;

ReplaySessionState RecordingSession::Now() const {
    ReplaySessionState s;
    s.open = Inner().IsOpen();
    s.local = Inner().LocalPlayer();
    s.host = Inner().HostPlayer();
    // The names are asked for only while the session is open, and stay empty otherwise.
    if (s.open) {
        s.provider = Inner().ProviderName();
        s.sessionName = Inner().SessionName();
    }
    s.players = Inner().Players();
    return s;
}

void RecordingSession::NoteState() {
    ReplaySessionState now = Now();
    // Comparing the whole state makes this cheap in lines, so it can be called around every event.
    if (now == noted_) return;
    writer_.State(now);
    noted_ = std::move(now);
}

// Notes how the attempt ended and lets a failure go on to the caller unchanged, so the game takes
// the same path now and when replayed. SessionError is caught first because it carries a kind of
// failure; other exceptions are noted as Other.
void RecordingSession::Open(const SessionOpenParams& params) {
    try {
        Inner().Open(params);
    } catch (const SessionError& e) {
        writer_.OpenFailed(e.Kind(), e.what());
        throw;
    } catch (const std::exception& e) {
        writer_.OpenFailed(SessionFailure::Other, e.what());
        throw;
    }
    // Kept as the state last noted, so the next NoteState does not write the same thing again.
    noted_ = Now();
    writer_.Opened(noted_);
}

void RecordingSession::Close() {
    Inner().Close();
    // A replayed session closes as this one does, so there is nothing to note.
    noted_ = Now();
}

void RecordingSession::Poll(SessionEvents& events) {
    eventsThisPoll_ = false;
    // Lives only as long as this call, so the inner session must not hold on to it.
    Forwarder forwarder(*this, events);
    Inner().Poll(forwarder);
    const bool linksChanged = NoteLinks();
    // Only polls that handed something out or changed a way are kept; the others
    // changed nothing.
    if (!eventsThisPoll_ && !linksChanged) return;
    // Has to come before PollEnd: ReplaySession::Poll stops at that entry, and a state written
    // after it would wait for the next poll.
    NoteState();
    writer_.PollEnd();
}

namespace {

// To what the scoreboard shows: a round trip in whole milliseconds (one under a
// millisecond stays one), a silence in tenths of a second.
SessionLinkState AsShown(SessionLinkState link) {
    // Rounding keeps small wavering from filling the replay with Link entries. 12499 microseconds
    // become 12000 and 12500 become 13000; 400 become 500, so a very short trip stays apart from
    // 0. A silence of 1250 ms becomes 1200.
    if (link.RoundTripUs >= 1000)
        link.RoundTripUs = (link.RoundTripUs + 500) / 1000 * 1000;
    else if (link.RoundTripUs > 0)
        link.RoundTripUs = 500;
    link.SilentMs = link.SilentMs / 100 * 100;
    return link;
}

}  // namespace

// Compares each remote player's way, as rounded by AsShown, with the one last written, and returns
// whether any differed. A player met for the first time counts as changed.
bool RecordingSession::NoteLinks() {
    bool changed = false;
    if (!Inner().IsOpen()) return false;
    for (const SessionPlayer& p : Inner().Players()) {
        if (!p.Remote) continue;
        const SessionLinkState now = AsShown(Inner().LinkState(p.Id));
        const auto it = links_.find(p.Id);
        if (it != links_.end() && it->second == now) continue;
        links_[p.Id] = now;
        writer_.Link(p.Id, now);
        changed = true;
    }
    return changed;
}

// Answers with the rounded value last noted, not the live one, so the game sees the same figures
// while recording as it will from the replay. A player without one gets the defaults.
SessionLinkState RecordingSession::LinkState(PlayerId player) const {
    const auto it = links_.find(player);
    return it == links_.end() ? SessionLinkState{} : it->second;
}

SessionLinkState ReplaySession::LinkState(PlayerId player) const {
    const auto it = links_.find(player);
    return it == links_.end() ? SessionLinkState{} : it->second;
}

void RecordingInputDevices::Read(KeyStates& keys, StickReading& stick) {
    inner_->Read(keys, stick);
    ReplayDevices now;
    for (int k = 1; k < kVirtualKeyCount; ++k)
        if (keys.IsDown(static_cast<VirtualKey>(k))) now.keysDown.push_back(static_cast<std::uint8_t>(k));
    now.stick = stick;
    // last_ is empty before the first read, so that one is written whatever it holds.
    const bool same = last_ && last_->keysDown == now.keysDown && last_->stick.x == stick.x &&
                      last_->stick.y == stick.y && last_->stick.buttons == stick.buttons;
    if (same) return;
    writer_.Devices(keys, stick);
    last_ = std::move(now);
}

// --- playing --------------------------------------------------------------------------

ReplayTape::ReplayTape(ReplayRecording recording) : recording_(std::move(recording)) {
    // Kinds that are asked for on their own get a queue each, so a seed or clock reading can be
    // taken without regard to what lies around it. The rest stays in line_ in file order, as the
    // order of ticks, keys and polls matters.
    for (auto& entry : recording_.entries) {
        switch (entry.kind) {
        case ReplayKind::Seed: seeds_.push_back(entry.number); break;
        case ReplayKind::Clock: clocks_.push_back(entry.number); break;
        case ReplayKind::Choices: choices_.push_back(entry); break;
        case ReplayKind::Opened:
        case ReplayKind::OpenFailed: opens_.push_back(entry); break;
        case ReplayKind::Devices: devices_.push_back(entry); break;
        case ReplayKind::OpenAlready:
            // Only the first such entry counts; later ones are passed over.
            if (!openAlready_) openAlready_ = entry.state;
            break;
        default: line_.push_back(entry); break;
        }
    }
}

std::uint64_t ReplayTape::NextSeed(std::uint64_t fallback) {
    // Once the recorded seeds run out, the caller's own value is used.
    if (seeds_.empty()) return fallback;
    const std::uint64_t seed = seeds_.front();
    seeds_.pop_front();
    return seed;
}

std::uint64_t ReplayTape::NextClock() {
    // With no readings left, the last one is repeated, so the clock stands still and does not
    // jump.
    if (!clocks_.empty()) {
        lastClock_ = clocks_.front();
        clocks_.pop_front();
    }
    return lastClock_;
}

const ReplayEntry* ReplayTape::NextChoices() {
    if (choices_.empty()) return nullptr;
    // Moved into a member so that the pointer outlives the queue's entry; the next call overwrites
    // it. NextOpen does the same.
    choicesTaken_ = std::move(choices_.front());
    choices_.pop_front();
    return &choicesTaken_;
}

const ReplayEntry* ReplayTape::NextOpen() {
    if (opens_.empty()) return nullptr;
    openTaken_ = std::move(opens_.front());
    opens_.pop_front();
    return &openTaken_;
}

const ReplayDevices& ReplayTape::DevicesNow() {
    // A read is stamped with the ticks begun when it was made, the running one included.
    while (!devices_.empty() && devices_.front().tick <= ticks_) {
        devicesNow_ = std::move(devices_.front().devices);
        devices_.pop_front();
    }
    return devicesNow_;
}

// The parameters are not looked at, as the outcome is whatever the recording holds. A recorded
// failure is thrown again with its text and kind, and leaves state_ as it was.
void ReplaySession::Open(const SessionOpenParams&) {
    const ReplayEntry* open = tape_.NextOpen();
    if (!open) throw SessionError("the replay ends before its session opened");
    if (open->kind == ReplayKind::OpenFailed) throw SessionError(open->text, open->failure);
    state_ = open->state;
}

void ReplaySession::Close() { state_ = ReplaySessionState{}; }

bool ReplaySession::StartsPoll(const ReplayEntry& entry) {
    return entry.kind == ReplayKind::State || entry.kind == ReplayKind::Event || entry.kind == ReplayKind::Link;
}

// Plays one recorded poll up to its PollEnd. Polls in which nothing happened were not written, so
// when the next entry belongs to something else this one was quiet, and that entry is left on the
// tape for whoever it is meant for.
void ReplaySession::Poll(SessionEvents& events) {
    const ReplayEntry* first = tape_.Peek();
    if (!first || !StartsPoll(*first)) return;
    while (const ReplayEntry* entry = tape_.Peek()) {
        if (entry->kind == ReplayKind::PollEnd) {
            tape_.Advance();
            return;
        }
        if (!StartsPoll(*entry)) return;  // a damaged replay: the poll ended there
        // The handler may poll no further, but it may read the tape through us: the
        // place moves on before it is called.
        const ReplayEntry e = *entry;
        tape_.Advance();
        // Applied before the next event is handed out, so a handler that asks about the session
        // gets the answers of the recorded moment.
        if (e.kind == ReplayKind::State) {
            state_ = e.state;
            continue;
        }
        if (e.kind == ReplayKind::Link) {
            links_[e.player] = e.link;
            continue;
        }
        switch (e.event) {
        case ReplayEventKind::Opened: events.SessionOpened(); break;
        case ReplayEventKind::Added: events.PlayerAdded(e.player, e.text); break;
        case ReplayEventKind::Deleted: events.PlayerDeleted(e.player, e.text); break;
        case ReplayEventKind::Message: events.MessageReceived(e.player, e.record); break;
        case ReplayEventKind::HostChanged: events.HostChanged(e.player); break;
        case ReplayEventKind::Lost: events.SessionLost(e.text); break;
        }
    }
}

void ReplayInputDevices::Read(KeyStates& keys, StickReading& stick) {
    const ReplayDevices& now = tape_.DevicesNow();
    // The recording lists only the keys held down, so the others must be released first.
    keys.Clear();
    for (const std::uint8_t key : now.keysDown) keys.Set(static_cast<VirtualKey>(key), true);
    stick = now.stick;
}

}  // namespace kv
