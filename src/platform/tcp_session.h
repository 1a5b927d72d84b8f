// The network session: a mesh of TCP connections, one per pair of members that can
// reach each other, with the host deciding who is in; the rules are in SessionCore.
// Everything runs on the caller's thread: the sockets move only inside Open and Poll. docs/protocol.md describes what goes over the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/session.h"

namespace kv {

struct TcpSessionOptions {
    // One readable line per fault or refusal (the game writes them to its error log).
    std::function<void(const std::string&)> ErrorSink;
    std::string ProviderName = "TCP/IP";
    // The connection settings the game makes before opening. A join whose open
    // parameters name no host address goes to this address and port instead, and with
    // neither, to this machine (127.0.0.1).
    std::string HostAddress;
    std::uint16_t Port = SessionDefaultPort;
    bool Enabled = true;  // a disabled connection refuses every open
    // Where this machine takes connections; empty for every IPv4 interface.
    std::string ListenAddress;

    // Open gives up after this long.
    std::chrono::milliseconds OpenTimeout{SessionOpenSeconds * 1000};
    // A connection sends a keep-alive probe this often, and its answer gives the round trip...
    std::chrono::milliseconds KeepAliveInterval{500};
    // ...and one nothing came over for this long is broken: it is closed and made again,
    // and meanwhile the records go through other members.
    std::chrono::milliseconds BrokenAfter{3000};
    // A member nothing came from, by any way, for this long has left: the host says so,
    // and when it was the host, the lowest number still heard takes over.
    std::chrono::milliseconds LeaveAfter{20000};
    // A connection to a member made again must be through within this long.
    std::chrono::milliseconds ReconnectTimeout{2000};
    // A connection must say who it is within this long after it was taken.
    std::chrono::milliseconds HelloTimeout{5000};
    // Connections taken but not yet let in, at most, and at most from one address;
    // more are closed at once.
    std::size_t MaxPendingConnections = 16;
    std::size_t MaxPendingPerAddress = 2;
    // A newcomer welcomed but never ready holds up everybody's joins: its address is
    // refused for this long, twice as long each time again, until a join from it ends well.
    std::chrono::milliseconds JoinBackoff{30000};
    std::chrono::milliseconds MaxJoinBackoff{600000};
    // Bytes waiting to be written to one peer, at most; a peer that lets more pile
    // up is not reading and is dropped.
    std::size_t MaxSendQueueBytes = 8 * 1024 * 1024;
    // Bytes of a peer's records taken in but not yet handed to the game, at most: beyond,
    // its connection is not read until the next Poll has handed them over, and the peer
    // waits, as TCP makes a sender wait for a slow reader.
    std::size_t MaxReceiveQueueBytes = 1024 * 1024;
    // Close waits this long, at most, for its last records and goodbyes to go out.
    std::chrono::milliseconds CloseFlushTimeout{200};
    // Called between the waits of a join while it blocks: a process that holds other
    // machines keeps them going meanwhile (a computer player joining the session its own
    // process hosts would otherwise wait for an answer that cannot come).
    std::function<void()> WhileJoining;
};

class TcpSession final : public Session {
public:
    explicit TcpSession(TcpSessionOptions options = {});
    // Leaves the session as Close does.
    ~TcpSession() override;
    TcpSession(const TcpSession&) = delete;
    TcpSession& operator=(const TcpSession&) = delete;

    // The game's connection settings, made before Open.
    void SetProviderName(std::string name);
    void SetTcpIpSettings(std::string hostAddress, std::uint16_t port, bool enabled);

    // Create listens on params.Port (0: any free port), Join connects to
    // params.HostAddress:params.Port, CreateOrJoin joins when a host answers there and
    // creates otherwise. Blocks until done or OpenTimeout has passed.
    void Open(const SessionOpenParams& params) override;
    void Close() override;
    bool IsOpen() const override;
    PlayerId LocalPlayer() const override;
    PlayerId HostPlayer() const override;
    const std::vector<SessionPlayer>& Players() const override;
    std::string ProviderName() const override;
    std::string SessionName() const override;
    void SendToOthers(std::span<const std::uint8_t> record) override;
    void SendTo(PlayerId player, std::span<const std::uint8_t> record) override;
    SessionLinkState LinkState(PlayerId player) const override;
    void Poll(SessionEvents& events) override;

    // The port this machine takes connections on while open (0 when closed). Every
    // member listens, not just the host: later newcomers connect to each of them.
    std::uint16_t ListeningPort() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv
