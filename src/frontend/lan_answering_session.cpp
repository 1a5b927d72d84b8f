/*
 * Each poll advances the wrapped session, then drops, creates or polls the LAN responder according
 * to whether that session is now host.
 */
#include "frontend/lan_answering_session.h"

#include <unistd.h>

#include <algorithm>

#include "platform/tcp_wire.h"

namespace kv {

LanGame DescribeSession(const Session& session, std::uint16_t port, const std::string& version) {
    LanGame game;
    game.SessionName = session.SessionName();
    // The size passed leaves the last zero byte untouched, so a truncated name still ends
    // properly.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) game.HostName = host;
    game.Players = static_cast<std::uint8_t>(std::min<std::size_t>(session.Players().size(), SessionMaxPlayers));
    game.Limit = static_cast<std::uint8_t>(SessionMaxPlayers);
    game.Protocol = tcpwire::ProtocolVersion;
    game.Version = version;
    game.Port = port;
    return game;
}

LanAnsweringSession::LanAnsweringSession(std::unique_ptr<Session> session, LanAnsweringHooks hooks)
    : ForwardingSession(std::move(session)), hooks_(std::move(hooks)) {}

void LanAnsweringSession::Poll(SessionEvents& events) {
    // Runs first so that a host change during this poll takes effect below in the same call.
    Inner().Poll(events);
    if (!Inner().IsHost()) {
        responder_.reset();
        return;
    }
    if (!responder_) {
        const std::uint16_t port = hooks_.ListeningPort ? hooks_.ListeningPort() : 0;
        // Zero means no port yet; the next poll asks again.
        if (port == 0) return;
        // The port is fixed for this responder's lifetime, while the session is described afresh
        // whenever the callback runs.
        responder_ = std::make_unique<LanResponder>([this,
                                                     port] { return DescribeSession(Inner(), port, hooks_.Version); },
                                                    hooks_.Options);
    }
    responder_->Poll();
}

}  // namespace kv
