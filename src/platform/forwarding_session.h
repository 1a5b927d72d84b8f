// A session that stands in front of another and passes everything on to it, but for
// what a wrapper overrides. The wrappers (the delivery log, the replay's recording, the
// router's forward, the answers to LAN queries) are made on it, so that none of them can
// hide what the session behind reports when the session interface grows.
#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/session.h"

namespace kv {

class ForwardingSession : public Session {
public:
    // Throws std::invalid_argument without a session to stand in front of.
    explicit ForwardingSession(std::unique_ptr<Session> inner) : inner_(std::move(inner)) {
        if (!inner_) throw std::invalid_argument("a wrapper needs a session to stand in front of");
    }

    void Open(const SessionOpenParams& params) override { inner_->Open(params); }
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    PlayerId LocalPlayer() const override { return inner_->LocalPlayer(); }
    PlayerId HostPlayer() const override { return inner_->HostPlayer(); }
    const std::vector<SessionPlayer>& Players() const override { return inner_->Players(); }
    std::string ProviderName() const override { return inner_->ProviderName(); }
    std::string SessionName() const override { return inner_->SessionName(); }
    void SendToOthers(std::span<const std::uint8_t> record) override { inner_->SendToOthers(record); }
    void SendTo(PlayerId player, std::span<const std::uint8_t> record) override { inner_->SendTo(player, record); }
    SessionLinkState LinkState(PlayerId player) const override { return inner_->LinkState(player); }
    void Poll(SessionEvents& events) override { inner_->Poll(events); }

protected:
    Session& Inner() { return *inner_; }
    const Session& Inner() const { return *inner_; }

private:
    std::unique_ptr<Session> inner_;
};

}  // namespace kv
