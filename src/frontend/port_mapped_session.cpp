#include "frontend/port_mapped_session.h"

namespace kv {

PortMappedSession::PortMappedSession(std::unique_ptr<Session> session, PortMappingHooks hooks)
    : ForwardingSession(std::move(session)), hooks_(std::move(hooks)) {}

PortMappedSession::~PortMappedSession() {
    Inner().Close();
    if (mapping_) mapping_->Stop();
    WriteLines();
}

void PortMappedSession::Open(const SessionOpenParams& params) { Inner().Open(params); }

void PortMappedSession::Close() {
    Inner().Close();
    if (mapping_) mapping_->RequestStop();
}

void PortMappedSession::Poll(SessionEvents& events) {
    WriteLines();
    Inner().Poll(events);
    // Who hosts is known once the events are out: only the host asks, the machine that
    // made the session or the member that took over when it left, for newcomers join
    // through the host. A member's router is never bothered.
    if (Inner().IsOpen() && Inner().IsHost() && !mapping_) {
        const std::uint16_t port = hooks_.ListeningPort ? hooks_.ListeningPort() : 0;
        if (port != 0) mapping_ = std::make_unique<PortMapping>(hooks_.Protocols(), port);
    }
}

void PortMappedSession::WriteLines() {
    if (!mapping_) return;
    for (const std::string& line : mapping_->TakeLines())
        if (hooks_.Log) hooks_.Log(line);
}

}  // namespace kv
