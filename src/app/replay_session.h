// The two ends of a replay at the machine's seams: a session and input devices that
// note what they hand to the game, and twins that hand the same again from a replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/replay_file.h"
#include "platform/forwarding_session.h"
#include "platform/input.h"
#include "platform/session.h"

namespace kv {

// Stands in front of the real session and notes its opening, every event its poll
// hands out and every change in what it reports; changes nothing of it.
class RecordingSession final : public ForwardingSession {
public:
    RecordingSession(std::unique_ptr<Session> inner, ReplayWriter& writer);
    ~RecordingSession() override;

    void Open(const SessionOpenParams& params) override;
    void Close() override;
    // The way to a player as the last poll found it, to the precision the game shows it
    // (whole milliseconds of round trip, tenths of a second of silence): that is what
    // the replay holds, so a replay shows the same scoreboard and the same lines.
    SessionLinkState LinkState(PlayerId player) const override;
    void Poll(SessionEvents& events) override;

private:
    class Forwarder;
    // Notes the ways to the players that changed since the last poll; true if any did.
    bool NoteLinks();
    ReplaySessionState Now() const;
    // Notes what the session reports when it differs from what was noted last.
    void NoteState();

    ReplayWriter& writer_;
    ReplaySessionState noted_;
    std::map<PlayerId, SessionLinkState> links_;
    bool eventsThisPoll_ = false;
};

// The keyboard and stick, noted whenever a read differs from the one before.
class RecordingInputDevices final : public InputDevices {
public:
    RecordingInputDevices(std::unique_ptr<InputDevices> inner, ReplayWriter& writer)
        : inner_(std::move(inner)), writer_(writer) {}
    void Read(KeyStates& keys, StickReading& stick) override;

private:
    std::unique_ptr<InputDevices> inner_;
    ReplayWriter& writer_;
    std::optional<ReplayDevices> last_;
};

// A replay being played: its entries in their order, with a reading place that the
// program's tick loop and the replayed session share. The entries a machine takes when
// it asks (seeds, clock readings, start-up choices, device reads) are kept apart.
class ReplayTape {
public:
    explicit ReplayTape(ReplayRecording recording);

    const ReplayRecording& Recording() const { return recording_; }
    // The next entry of the main line, or none at its end.
    const ReplayEntry* Peek() const { return next_ < line_.size() ? &line_[next_] : nullptr; }
    void Advance() { ++next_; }
    std::size_t Position() const { return next_; }

    // The ticks begun so far, as the replay's stamps count them.
    std::int64_t Ticks() const { return ticks_; }
    void TickStarts() { ++ticks_; }

    // The next seed the machine took, or `fallback` when the replay has no more.
    std::uint64_t NextSeed(std::uint64_t fallback);
    std::uint64_t NextClock();
    const ReplayEntry* NextChoices();
    const ReplayEntry* NextOpen();
    // The devices as they read during the tick now running.
    const ReplayDevices& DevicesNow();
    // What the session reported from the start, when it came open (a machine alone).
    const std::optional<ReplaySessionState>& OpenAlready() const { return openAlready_; }

private:
    ReplayRecording recording_;
    std::vector<ReplayEntry> line_;
    std::size_t next_ = 0;
    std::deque<std::uint64_t> seeds_;
    std::deque<std::uint64_t> clocks_;
    std::uint64_t lastClock_ = 0;
    std::deque<ReplayEntry> choices_;
    std::deque<ReplayEntry> opens_;
    std::deque<ReplayEntry> devices_;
    std::optional<ReplaySessionState> openAlready_;
    ReplayEntry openTaken_;
    ReplayEntry choicesTaken_;
    ReplayDevices devicesNow_;
    std::int64_t ticks_ = 0;
};

// The session as the recording machine had it, with nobody on the other end: opening
// takes the recorded outcome, a poll hands out the events the replay holds at its
// reading place, sends go nowhere.
class ReplaySession final : public Session {
public:
    explicit ReplaySession(ReplayTape& tape) : tape_(tape) {
        if (tape.OpenAlready()) state_ = *tape.OpenAlready();
    }

    void Open(const SessionOpenParams& params) override;
    void Close() override;
    bool IsOpen() const override { return state_.open; }
    PlayerId LocalPlayer() const override { return state_.local; }
    PlayerId HostPlayer() const override { return state_.host; }
    const std::vector<SessionPlayer>& Players() const override { return state_.players; }
    std::string ProviderName() const override { return state_.provider; }
    std::string SessionName() const override { return state_.sessionName; }
    void SendToOthers(std::span<const std::uint8_t>) override {}
    void SendTo(PlayerId, std::span<const std::uint8_t>) override {}
    SessionLinkState LinkState(PlayerId player) const override;
    void Poll(SessionEvents& events) override;

    // Whether the entry at the reading place belongs to a poll.
    static bool StartsPoll(const ReplayEntry& entry);

private:
    ReplayTape& tape_;
    ReplaySessionState state_;
    std::map<PlayerId, SessionLinkState> links_;
};

// The keyboard and stick as the replay has them read, tick by tick.
class ReplayInputDevices final : public InputDevices {
public:
    explicit ReplayInputDevices(ReplayTape& tape) : tape_(tape) {}
    void Read(KeyStates& keys, StickReading& stick) override;

private:
    ReplayTape& tape_;
};

}  // namespace kv
