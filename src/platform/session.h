// The network session DXPlay: a group of up to 16 machines, each a player with a number
// and a name, one of them the host, exchanging byte records. The lobby talks only to
// this interface; the in-process bus and the TCP mesh both stand behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// A player's number in a session: unique and non-zero for the session's whole life,
// never given twice. Numbers stay below 2^31, so they fit the records' int32 fields.
using PlayerId = std::uint32_t;

inline constexpr std::size_t SessionMaxPlayers = 16;
// The largest record a session carries; a bigger one is refused when sent.
inline constexpr std::size_t SessionMaxMessageSize = 64 * 1024;
inline constexpr std::uint16_t SessionDefaultPort = 1944;
// How long an open waits for the host before it gives up.
inline constexpr int SessionOpenSeconds = 5;
// The longest player or session name, in UTF-8 bytes, that the connection dialog takes
// and a name from a peer is cut to: names go into every notice and log line.
inline constexpr std::size_t SessionMaxNameBytes = 64;
// Only sessions of this game are found and joined.
inline constexpr std::string_view SessionApplicationId = "{2DE212C0-2201-11D5-B94B-0040262B529D}";

// What kind of failure an open met, so that the player can be told in plain words.
enum class SessionFailure {
    Other,        // anything else; the message says what
    Refused,      // nothing takes connections at that address and port
    NoSuchHost,   // the host's name does not resolve
    Unreachable,  // no route to that address
    NoAnswer,     // the address never answered within the open's time
    PortInUse,    // another program holds the port this machine must listen on
    Full,         // the host refused us: its session has all its players
};

// Opening failed (full, nothing to join, no route, refused), or a send was refused.
class SessionError : public std::runtime_error {
public:
    explicit SessionError(const std::string& what, SessionFailure kind = SessionFailure::Other)
        : std::runtime_error(what), kind_(kind) {}
    SessionFailure Kind() const { return kind_; }

private:
    SessionFailure kind_;
};

// The player gave up at the connection dialog: a failure with nothing to report.
class SessionCancelled : public SessionError {
public:
    SessionCancelled() : SessionError("The connection dialog was cancelled") {}
};

// One player as this machine knows it.
struct SessionPlayer {
    PlayerId Id = 0;
    std::string Name;
    bool Remote = false;  // false only for the local player
    friend bool operator==(const SessionPlayer&, const SessionPlayer&) = default;
};

// How this machine reaches a player right now.
enum class SessionLink {
    Local,         // the player is this machine (or the session has no wires at all)
    Direct,        // over a connection of its own
    Relayed,       // through other members, while there is no connection of its own
    Reconnecting,  // no way at all for the moment; what is sent waits for one
};

// What this machine knows of its way to one player.
struct SessionLinkState {
    SessionLink Link = SessionLink::Local;
    // Round-trip time in microseconds along the way records to the player go, as the
    // keep-alive probes measure it (over its own connection, or through the members that
    // carry them); -1 while unknown (no way, or no answer yet), 0 for this machine.
    std::int64_t RoundTripUs = 0;
    // How long nothing at all has come from the player, by any way, in milliseconds.
    int SilentMs = 0;
    friend bool operator==(const SessionLinkState&, const SessionLinkState&) = default;
};

enum class SessionOpenMode {
    Create,        // start a new session and host it; refused if one is running
    Join,          // join a running session; refused if there is none
    CreateOrJoin,  // join if a session is running, otherwise create it
};

struct SessionOpenParams {
    std::string PlayerName;
    SessionOpenMode Mode = SessionOpenMode::CreateOrJoin;
    // Named by its creator ("Korvastel" when empty); a joiner's is ignored.
    std::string SessionName;
    // Where the host listens; a transport without addresses ignores both.
    std::string HostAddress;
    std::uint16_t Port = SessionDefaultPort;
};

// What a session tells its machine. Every call comes out of Session::Poll, on the
// caller's thread, never from inside any other session operation.
class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // First event after Open; Players() then lists everybody already in the session.
    virtual void SessionOpened() = 0;
    // A player joined; the local player's own join comes right after SessionOpened.
    virtual void PlayerAdded(PlayerId player, std::string_view name) = 0;
    // A player left. The leaver is still in Players() while this runs and gone after.
    // When the leaver was the host, HostPlayer() already names the new host here, so
    // the new host's duties towards the leaver run on the right machine.
    virtual void PlayerDeleted(PlayerId player, std::string_view name) = 0;
    // A record from another player, attributed by the session to the member that sent
    // it; never this machine's own send.
    virtual void MessageReceived(PlayerId from, std::span<const std::uint8_t> record) = 0;
    // The host role passed to newHost; follows the old host's PlayerDeleted.
    virtual void HostChanged(PlayerId newHost) = 0;
    // The session is gone under us (the transport broke); the session is closed now.
    virtual void SessionLost(std::string_view reason) = 0;
};

// One machine's end of a session. What it reports (players, host) is the state as of
// the events Poll has delivered so far, so a handler never sees a player it has not
// been told of yet.
class Session {
public:
    virtual ~Session() = default;

    // Creates or joins; throws SessionError with the reason on failure (then nothing
    // has changed). SessionOpened and the local PlayerAdded wait for the next Poll:
    // call it right after a successful Open to raise them before anything else.
    virtual void Open(const SessionOpenParams& params) = 0;
    // Leaves the session; every other member gets PlayerDeleted. Pending events are
    // dropped and none is raised here. Does nothing when closed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // 0 when closed.
    virtual PlayerId LocalPlayer() const = 0;
    virtual PlayerId HostPlayer() const = 0;
    // Whether this machine is the host now; checked at the moment a host duty acts.
    bool IsHost() const { return IsOpen() && HostPlayer() == LocalPlayer(); }
    // In join order, the local player included; empty when closed.
    virtual const std::vector<SessionPlayer>& Players() const = 0;

    virtual std::string ProviderName() const = 0;
    virtual std::string SessionName() const = 0;

    // Guaranteed delivery, in order per sender, to every other member, or to one;
    // never back to this machine. Sending while closed, or to a player not in the
    // session, does nothing. A record over SessionMaxMessageSize throws SessionError.
    virtual void SendToOthers(std::span<const std::uint8_t> record) = 0;
    virtual void SendTo(PlayerId player, std::span<const std::uint8_t> record) = 0;

    // The way to a player of Players(). A session without wires (the in-process bus)
    // reaches everybody at once: Local, 0 and 0 for every player. Every session says
    // (a wrapper passes it on: ForwardingSession), so no wrapper can hide it.
    virtual SessionLinkState LinkState(PlayerId player) const = 0;

    // Raises the events that arrived since the last Poll, in arrival order. A handler
    // may send or Close (Poll then stops); it must not destroy this session.
    virtual void Poll(SessionEvents& events) = 0;
};

}  // namespace kv
