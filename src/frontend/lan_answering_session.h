// A session whose host can be found on the local network: while this machine hosts, a
// responder beside it answers the finders' queries with the session's name, the host
// machine's name, the players, the game's version and the port to join. A machine that
// becomes host later starts answering then; one that stops hosting stops.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/lan_discovery.h"
#include "platform/forwarding_session.h"

namespace kv {

struct LanAnsweringHooks {
    // The port this machine takes connections on, once open.
    std::function<std::uint16_t()> ListeningPort;
    std::string Version;  // the game's version as the answers give it
    LanDiscoveryOptions Options;
};

// What the host says of its game: the machine's name, and the rest from the session.
LanGame DescribeSession(const Session& session, std::uint16_t port, const std::string& version);

class LanAnsweringSession final : public ForwardingSession {
public:
    LanAnsweringSession(std::unique_ptr<Session> session, LanAnsweringHooks hooks);

    void Close() override {
        responder_.reset();
        Inner().Close();
    }
    void Poll(SessionEvents& events) override;

    // Whether queries are being answered now.
    bool Answering() const { return responder_ != nullptr; }

private:
    LanAnsweringHooks hooks_;
    std::unique_ptr<LanResponder> responder_;
};

}  // namespace kv
