// The host's port on the home router: asking the router (UPnP IGD, then NAT-PMP) to
// forward the port the session listens on, keeping that forward while hosting, and
// taking it back at the end. The asking runs on a thread of its own, since finding a
// router can take seconds; the game only collects the lines it has to report.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kv {

// A router said no, or none answered; what() says why, for the log.
class PortMappingRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a router granted: where outsiders reach this machine's port, and for how long.
struct PortMappingGrant {
    std::string PublicAddress;
    std::uint16_t PublicPort = 0;
    // Zero: the forward holds until it is taken back.
    std::chrono::seconds Lease{0};
};

// One way of asking a router. Every call blocks, each bounded by short timeouts of its
// own; they run on the mapping's thread, never on the game's.
class PortMappingProtocol {
public:
    virtual ~PortMappingProtocol() = default;
    // "UPnP", "NAT-PMP": how the log names it.
    virtual std::string Name() const = 0;
    // Forwards the TCP port (asked again with the same port, it renews the forward it
    // granted before). Throws PortMappingRefused with the reason when nothing is granted.
    virtual PortMappingGrant Add(std::uint16_t port, std::chrono::seconds lease) = 0;
    // Takes back the forward the last Add granted; throws PortMappingRefused on failure.
    virtual void Remove() = 0;
};

// The router protocols, in the order they are tried: UPnP IGD, then NAT-PMP.
std::vector<std::unique_ptr<PortMappingProtocol>> RouterProtocols();

// Keeping one forward, by the clock: the protocols are asked in turn until one grants;
// a lease is renewed halfway through; a renewal that fails is tried again until the
// lease has run out, and then the protocols are asked afresh, once. Every outcome is a line
// for the log. No thread and no clock of its own: the caller steps it.
class PortMappingKeeper {
public:
    using Clock = std::chrono::steady_clock;
    // The lease asked for; a router may grant less (NAT-PMP) or only a forward for good.
    static constexpr std::chrono::seconds RequestedLease{3600};
    // A failed renewal is tried again this often while the lease lasts.
    static constexpr std::chrono::seconds RenewalRetry{30};

    PortMappingKeeper(std::vector<std::unique_ptr<PortMappingProtocol>> protocols, std::uint16_t port,
                      std::function<void(const std::string&)> log);

    // Does what is due at `now`; returns when it is next due (Clock::time_point::max()
    // when nothing more is).
    Clock::time_point Step(Clock::time_point now);
    // Takes back the forward held, if any; nothing is due after.
    void Remove();

    const std::optional<PortMappingGrant>& Grant() const { return grant_; }

private:
    Clock::time_point AskAll(Clock::time_point now);
    Clock::time_point Renew(Clock::time_point now);
    Clock::time_point Granted(Clock::time_point now, const PortMappingGrant& grant);

    std::vector<std::unique_ptr<PortMappingProtocol>> protocols_;
    std::uint16_t port_;
    std::function<void(const std::string&)> log_;
    PortMappingProtocol* holder_ = nullptr;  // the protocol whose forward is held
    std::optional<PortMappingGrant> grant_;
    Clock::time_point expires_{};
    bool asked_ = false;       // the protocols were asked at the start
    bool askedAgain_ = false;  // ...and once more after a lease ran out
    bool renewalFailing_ = false;
};

// A keeper on a thread of its own: it starts asking at once, and Stop (or the
// destructor) takes the forward back and ends the thread.
class PortMapping {
public:
    PortMapping(std::vector<std::unique_ptr<PortMappingProtocol>> protocols, std::uint16_t port);
    ~PortMapping();
    PortMapping(const PortMapping&) = delete;
    PortMapping& operator=(const PortMapping&) = delete;

    // Tells the thread to take the forward back and end; returns at once.
    void RequestStop();
    // RequestStop, then waits for the thread: as long as the protocol's last call
    // takes, bounded by its timeouts.
    void Stop();
    // The log lines written since the last call, oldest first.
    std::vector<std::string> TakeLines();
    // Waits until a line is there to take or the thread has ended, at most `timeout`;
    // true when a line is there.
    bool WaitForLine(std::chrono::milliseconds timeout);

private:
    void Run();
    void Log(const std::string& line);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> lines_;
    bool stop_ = false;
    bool ended_ = false;
    PortMappingKeeper keeper_;
    std::thread thread_;
};

}  // namespace kv
