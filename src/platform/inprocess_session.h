// Sessions inside one process: a bus joins several machines (as tests play them) or
// holds one machine alone (the --solo practice game). Same guarantees as the network:
// numbers never reused, the earliest-joined member hosts, records in order per sender.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/session.h"

namespace kv {

// The wire between the machines of one process. Sessions keep what they share alive,
// so the bus object itself may go before them.
class InProcessBus {
public:
    InProcessBus();
    ~InProcessBus();
    InProcessBus(const InProcessBus&) = delete;
    InProcessBus& operator=(const InProcessBus&) = delete;

private:
    friend class InProcessSession;
    struct State;
    std::shared_ptr<State> state_;
};

// One machine's end of a bus. Destroying it leaves the session as Close does.
class InProcessSession final : public Session {
public:
    explicit InProcessSession(InProcessBus& bus);
    ~InProcessSession() override;
    InProcessSession(const InProcessSession&) = delete;
    InProcessSession& operator=(const InProcessSession&) = delete;

    void Open(const SessionOpenParams& params) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    PlayerId LocalPlayer() const override { return local_; }
    PlayerId HostPlayer() const override { return host_; }
    const std::vector<SessionPlayer>& Players() const override { return players_; }
    std::string ProviderName() const override;
    std::string SessionName() const override;
    // The bus reaches everybody at once.
    SessionLinkState LinkState(PlayerId) const override { return {}; }
    void SendToOthers(std::span<const std::uint8_t> record) override;
    void SendTo(PlayerId player, std::span<const std::uint8_t> record) override;
    void Poll(SessionEvents& events) override;

private:
    struct Event {
        enum Kind { Opened, Added, Deleted, Message } kind = Opened;
        PlayerId player = 0;  // who joined, left or sent
        std::string name;
        PlayerId newHost = 0;  // with Deleted, when the leaver was the host
        std::vector<std::uint8_t> record;
    };
    void Deliver(Event event, SessionEvents& events);
    void Post(PlayerId to, Event event) const;

    std::shared_ptr<InProcessBus::State> bus_;
    bool open_ = false;
    PlayerId local_ = 0;
    PlayerId host_ = 0;
    std::vector<SessionPlayer> players_;
    std::deque<Event> pending_;
};

// A session of one machine alone, already open and hosted by it: the practice game.
std::unique_ptr<Session> MakeSoloSession(const std::string& playerName);

}  // namespace kv
