// A machine that takes every event of its session and does nothing with it: for tests
// that look at the session itself.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/session.h"

namespace kv::test {

struct QuietEvents : SessionEvents {
    void SessionOpened() override {}
    void PlayerAdded(PlayerId, std::string_view) override {}
    void PlayerDeleted(PlayerId, std::string_view) override {}
    void MessageReceived(PlayerId, std::span<const std::uint8_t>) override {}
    void HostChanged(PlayerId) override {}
    void SessionLost(std::string_view) override {}
};

}  // namespace kv::test
