// A session whose host asks the home router to forward its port: once the open, or the
// old host's leaving, has made this machine the host, the asking starts beside the game, its lines go to the
// log as they come, and the close takes the forward back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_mapping.h"
#include "platform/forwarding_session.h"

namespace kv {

struct PortMappingHooks {
    // The port this machine takes connections on, once open.
    std::function<std::uint16_t()> ListeningPort;
    // The ways of asking the router (tests give fakes).
    std::function<std::vector<std::unique_ptr<PortMappingProtocol>>()> Protocols = RouterProtocols;
    // One line for the game's log; runs on the game's thread.
    std::function<void(const std::string&)> Log;
};

class PortMappedSession final : public ForwardingSession {
public:
    PortMappedSession(std::unique_ptr<Session> session, PortMappingHooks hooks);
    // Waits for the forward to be taken back (bounded by the router's timeouts) and
    // writes the last lines.
    ~PortMappedSession() override;

    void Open(const SessionOpenParams& params) override;
    // Leaves the session at once; the forward is taken back beside the game.
    void Close() override;
    void Poll(SessionEvents& events) override;

    // Whether the router is being asked (or holds the forward) for this machine.
    bool Mapping() const { return mapping_ != nullptr; }

private:
    void WriteLines();

    PortMappingHooks hooks_;
    std::unique_ptr<PortMapping> mapping_;
};

}  // namespace kv
