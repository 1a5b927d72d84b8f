// A session that notes when every record goes out and when it is taken in, for
// measuring delivery across the machines of one computer (all of them read the same
// monotonic clock). It stands in front of the real session and changes nothing of it.
//
// One text line per record:
//   S FROM TO HASH BYTES NS   a record sent; TO is 0 for "to every other member"
//   R FROM TO HASH BYTES NS   a record handed to this machine's game by Poll
//   P ID 0 0 0 NS             this machine polled (ID is the local player)
// FROM and TO are player numbers, HASH the record's 64-bit FNV-1a in hexadecimal, and
// NS the steady clock in nanoseconds as the line is noted (a P line as Poll begins). A
// receipt belongs to the latest send from FROM of a record with the same hash before it;
// the polls between that send and the receipt are the ticks the record missed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>

#include "platform/forwarding_session.h"

namespace kv {

std::uint64_t RecordHash(std::span<const std::uint8_t> record);

class DeliveryLogSession final : public ForwardingSession {
public:
    // Throws std::runtime_error when the log cannot be made.
    DeliveryLogSession(std::unique_ptr<Session> inner, const std::filesystem::path& log);
    ~DeliveryLogSession() override;

    void Close() override;
    void SendToOthers(std::span<const std::uint8_t> record) override;
    void SendTo(PlayerId player, std::span<const std::uint8_t> record) override;
    void Poll(SessionEvents& events) override;

private:
    class Forwarder;
    void Note(char kind, PlayerId from, PlayerId to, std::span<const std::uint8_t> record);

    std::ofstream log_;
};

}  // namespace kv
