// Finding games on the local network: a hosting game answers small UDP queries on the
// session's port number with what a player choosing a game wants to see, and a finder
// asks by IPv4 broadcast and the IPv6 all-nodes group. Every datagram leaves with a hop
// limit of 1 and nothing is ever passed on, so neither query nor answer gets past the
// first router. docs/protocol.md describes the datagrams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv {

inline constexpr std::uint16_t LanDiscoveryPort = 1944;

// A game as its host describes it.
struct LanGame {
    std::string SessionName;
    std::string HostName;  // the host machine's name
    std::uint8_t Players = 0;
    std::uint8_t Limit = 0;
    std::uint16_t Protocol = 0;  // the session's protocol version: only equal ones can join
    std::string Version;         // the game's version, for the player's eyes
    std::uint16_t Port = 0;      // where the session takes connections
    // Where the answer came from, as the finder saw it (an IPv6 link-local address with
    // its interface, "%eth0"); empty in a datagram.
    std::string Address;
    friend bool operator==(const LanGame&, const LanGame&) = default;
};

namespace lanwire {

// Every datagram starts with these four bytes and the format's version.
inline constexpr std::uint8_t Magic[4] = {'K', 'V', 'L', 'D'};
inline constexpr std::uint8_t FormatVersion = 1;
inline constexpr std::uint8_t KindQuery = 1;
inline constexpr std::uint8_t KindAnswer = 2;
// The largest datagram either side sends or takes; anything longer is not ours.
inline constexpr std::size_t MaxDatagram = 400;
// Texts in an answer, in UTF-8 bytes; longer ones are cut when sent.
inline constexpr std::size_t MaxNameBytes = 64;
inline constexpr std::size_t MaxVersionBytes = 32;

struct Query {
    std::uint32_t Nonce = 0;  // echoed by the answer, so that stray answers are told apart
    friend bool operator==(const Query&, const Query&) = default;
};

struct Answer {
    std::uint32_t Nonce = 0;
    LanGame Game;  // its Address is not sent
    friend bool operator==(const Answer&, const Answer&) = default;
};

std::vector<std::uint8_t> Encode(const Query& query);
std::vector<std::uint8_t> Encode(const Answer& answer);
// Nothing for anything but a whole datagram of that kind: another magic or version,
// a field cut short, bytes left over, a text over its limit or not UTF-8 (control
// characters included), players over the limit, a limit over 16, a port of 0.
std::optional<Query> DecodeQuery(std::span<const std::uint8_t> datagram);
std::optional<Answer> DecodeAnswer(std::span<const std::uint8_t> datagram);

}  // namespace lanwire

// Whether KORVASTEL_LAN_LOOPBACK_ONLY is set and not empty.
bool LanLoopbackOnlyByEnvironment();

struct LanDiscoveryOptions {
    std::uint16_t Port = LanDiscoveryPort;
    // Also ask this machine itself (127.0.0.1 and ::1): games on the same machine.
    bool AskLoopback = true;
    // Ask only this machine: for runs that must not reach the network, which say so with
    // a non-empty KORVASTEL_LAN_LOOPBACK_ONLY in the environment (every test does).
    bool LoopbackOnly = LanLoopbackOnlyByEnvironment();
    // Answers sent at most this many a second to one address, and to all together.
    int AnswersPerSecondPerAddress = 4;
    int AnswersPerSecond = 32;
};

// The hosting game's side: takes queries and answers each with what `describe` says
// now. Runs only inside Poll, on the caller's thread.
class LanResponder {
public:
    LanResponder(std::function<LanGame()> describe, LanDiscoveryOptions options = {});
    ~LanResponder();
    LanResponder(const LanResponder&) = delete;
    LanResponder& operator=(const LanResponder&) = delete;

    // Answers the queries that have come in (a bounded number per call).
    void Poll();
    // Whether any socket is listening (the port may be taken by something else).
    bool Listening() const;
    std::uint64_t Answered() const;
    std::uint64_t Ignored() const;  // malformed, or over the rate

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The side of a player looking for games: Query asks the network, Poll takes the
// answers in; a game not heard of again for ForgetAfter drops off the list.
class LanFinder {
public:
    explicit LanFinder(LanDiscoveryOptions options = {});
    ~LanFinder();
    LanFinder(const LanFinder&) = delete;
    LanFinder& operator=(const LanFinder&) = delete;

    void Query();
    void Poll();
    // The ports the next queries go to (at first the options' Port alone). Games heard
    // at a port no longer asked stay listed until they are forgotten.
    void AskAt(std::vector<std::uint16_t> ports);
    const std::vector<std::uint16_t>& Ports() const;
    // The games heard of, in the order first heard: one entry per host machine, session
    // and port, at the best address it answered from (IPv4, then IPv6, loopback, and an
    // IPv6 link-local address last).
    std::vector<LanGame> Games() const;
    std::chrono::milliseconds ForgetAfter{5000};
    // Answers taken in so far (a game answers once for each way it was asked).
    std::uint64_t Heard() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Asks a few times over `wait` and returns what answered: the command line's search.
std::vector<LanGame> FindLanGames(std::chrono::milliseconds wait, LanDiscoveryOptions options = {});

// One line for a game found, as the command line prints it and the dialog lists it.
std::string DescribeLanGame(const LanGame& game);

}  // namespace kv
