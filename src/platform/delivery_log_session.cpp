/*
 * Logs the traffic of a wrapped session while passing it through. Sends are noted and then go to
 * the inner session; Poll notes itself, then gives the inner session a Forwarder in place of the
 * caller's events, so that each incoming record is noted before the game gets it. All lines meet
 * in Note, which writes nothing while the session is not open.
 */
#include "platform/delivery_log_session.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace kv {

std::uint64_t RecordHash(std::span<const std::uint8_t> record) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint8_t byte : record) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Hands every event on, noting each record as it goes by.
class DeliveryLogSession::Forwarder final : public SessionEvents {
public:
    Forwarder(DeliveryLogSession& owner, SessionEvents& events) : owner_(owner), events_(events) {}
    void SessionOpened() override { events_.SessionOpened(); }
    void PlayerAdded(PlayerId player, std::string_view name) override { events_.PlayerAdded(player, name); }
    void PlayerDeleted(PlayerId player, std::string_view name) override { events_.PlayerDeleted(player, name); }
    void MessageReceived(PlayerId from, std::span<const std::uint8_t> record) override {
        // Noted first, so the time leaves out whatever the game does with the record.
        owner_.Note('R', from, owner_.LocalPlayer(), record);
        events_.MessageReceived(from, record);
    }
    void HostChanged(PlayerId newHost) override { events_.HostChanged(newHost); }
    void SessionLost(std::string_view reason) override { events_.SessionLost(reason); }

private:
    DeliveryLogSession& owner_;
    SessionEvents& events_;
};

// Opening with trunc discards an earlier log at the same path.
DeliveryLogSession::DeliveryLogSession(std::unique_ptr<Session> inner, const std::filesystem::path& log)
    : ForwardingSession(std::move(inner)), log_(log, std::ios::binary | std::ios::trunc) {
    if (!log_) throw std::runtime_error("Cannot write the delivery log " + log.string());
}

DeliveryLogSession::~DeliveryLogSession() { log_.flush(); }

void DeliveryLogSession::Close() {
    Inner().Close();
    log_.flush();
}

void DeliveryLogSession::SendToOthers(std::span<const std::uint8_t> record) {
    // Noted before it goes: the send itself is part of the delivery.
    Note('S', LocalPlayer(), 0, record);
    Inner().SendToOthers(record);
}

void DeliveryLogSession::SendTo(PlayerId player, std::span<const std::uint8_t> record) {
    Note('S', LocalPlayer(), player, record);
    Inner().SendTo(player, record);
}

void DeliveryLogSession::Poll(SessionEvents& events) {
    if (IsOpen()) Note('P', LocalPlayer(), 0, {});
    // Lives only for this call, so the inner session must not keep a reference to it.
    Forwarder forwarder(*this, events);
    Inner().Poll(forwarder);
}

void DeliveryLogSession::Note(char kind, PlayerId from, PlayerId to, std::span<const std::uint8_t> record) {
    if (!IsOpen()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // The longest line fits: 77 characters of fields, 5 spaces, a newline and the terminator make
    // 84.
    char line[96];
    // A poll has no record, and hashing its empty span would give the hash's starting value
    // instead of the 0 a P line carries.
    const unsigned long long hash = kind == 'P' ? 0 : RecordHash(record);
    const int length = std::snprintf(line, sizeof line, "%c %u %u %016llx %zu %lld\n", kind, from, to, hash,
                                     record.size(), static_cast<long long>(ns));
    log_.write(line, length);
}

}  // namespace kv
