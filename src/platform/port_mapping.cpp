/*
 * Holds one router forward through its lease with a state machine that is stepped with the current
 * time and answers when it is next due. The thread's loop sleeps until then or until a stop, steps
 * the keeper without holding the mutex, and finally takes the forward back. Log lines pass from
 * that thread to the callers in a list under the mutex, and one condition variable serves both the
 * stop and the wait for lines.
 */
#include "platform/port_mapping.h"

#include <algorithm>
#include <utility>

namespace kv {

namespace {

std::string Describe(const PortMappingGrant& grant) {
    return grant.PublicAddress + ":" + std::to_string(grant.PublicPort);
}

std::string LeaseText(std::chrono::seconds lease) {
    return lease.count() == 0 ? "until the game ends" : "lease " + std::to_string(lease.count()) + " s";
}

}  // namespace

// --- the keeper ----------------------------------------------------------------------

PortMappingKeeper::PortMappingKeeper(std::vector<std::unique_ptr<PortMappingProtocol>> protocols, std::uint16_t port,
                                     std::function<void(const std::string&)> log)
    : protocols_(std::move(protocols)), port_(port), log_(std::move(log)) {}

// The first call asks the protocols whatever the time. Later ones renew without checking that the
// renewal is due, so the caller must keep to the time returned.
PortMappingKeeper::Clock::time_point PortMappingKeeper::Step(Clock::time_point now) {
    if (!asked_) {
        asked_ = true;
        return AskAll(now);
    }
    if (holder_ && grant_ && grant_->Lease.count() > 0) return Renew(now);
    return Clock::time_point::max();
}

// The first protocol to grant becomes the holder and the rest are not asked. Refusals are gathered
// in order and logged only when none grants.
PortMappingKeeper::Clock::time_point PortMappingKeeper::AskAll(Clock::time_point now) {
    std::string reasons;
    for (const auto& protocol : protocols_) {
        try {
            const PortMappingGrant grant = protocol->Add(port_, RequestedLease);
            holder_ = protocol.get();
            log_("Port mapping: the router forwards " + Describe(grant) + " to this game's port " +
                 std::to_string(port_) + " (" + protocol->Name() + ", " + LeaseText(grant.Lease) + ")");
            return Granted(now, grant);
        } catch (const PortMappingRefused& e) {
            reasons += (reasons.empty() ? "" : "; ") + protocol->Name() + ": " + e.what();
        }
    }
    log_("Port mapping: none, so players outside this network may not reach port " + std::to_string(port_) +
         (reasons.empty() ? std::string() : " (" + reasons + ")"));
    return Clock::time_point::max();
}

// First grants and renewals both end here, so the expiry counts from the latest grant. A lease of
// 3600 s is renewed after 1800 s; one of 1 s halves to 0 in whole seconds and is raised to 1 s, so
// the loop does not spin.
PortMappingKeeper::Clock::time_point PortMappingKeeper::Granted(Clock::time_point now, const PortMappingGrant& grant) {
    grant_ = grant;
    renewalFailing_ = false;
    if (grant.Lease.count() == 0) return Clock::time_point::max();
    expires_ = now + grant.Lease;
    // Halfway through, and never more often than once a second.
    return now + std::max<Clock::duration>(grant.Lease / 2, std::chrono::seconds(1));
}

PortMappingKeeper::Clock::time_point PortMappingKeeper::Renew(Clock::time_point now) {
    try {
        const PortMappingGrant grant = holder_->Add(port_, RequestedLease);
        // This must come before Granted, which overwrites the old grant and clears the failing
        // flag. An ordinary renewal logs nothing.
        if (grant.PublicAddress != grant_->PublicAddress || grant.PublicPort != grant_->PublicPort)
            log_("Port mapping: the router now forwards " + Describe(grant) + " instead of " + Describe(*grant_) +
                 " (" + holder_->Name() + ")");
        else if (renewalFailing_)
            log_("Port mapping: the forward of " + Describe(grant) + " is renewed again (" + holder_->Name() + ")");
        return Granted(now, grant);
    } catch (const PortMappingRefused& e) {
        if (now < expires_) {
            if (!renewalFailing_)
                log_("Port mapping: the renewal of " + Describe(*grant_) + " failed (" + holder_->Name() + ": " +
                     e.what() + "); trying again every " + std::to_string(RenewalRetry.count()) +
                     " s while the lease lasts");
            renewalFailing_ = true;
            // With 10 s of lease left the next try comes after 10 s, not 30. If that fails too,
            // now has reached expires_ and the forward is given up.
            return std::min(now + RenewalRetry, expires_);
        }
        log_("Port mapping: the forward of " + Describe(*grant_) + " ran out (" + holder_->Name() + ": " + e.what() +
             ")");
        holder_ = nullptr;
        grant_.reset();
        // A new grant does not reset askedAgain_, so the second lease to run out ends the asking
        // for good.
        if (askedAgain_) return Clock::time_point::max();
        askedAgain_ = true;
        return AskAll(now);
    }
}

void PortMappingKeeper::Remove() {
    // With both flags set and no holder, a later Step does nothing, even if none ran before.
    asked_ = true;
    askedAgain_ = true;
    if (!holder_ || !grant_) return;
    const std::string what = Describe(*grant_);
    try {
        holder_->Remove();
        log_("Port mapping: the router's forward of " + what + " is taken back (" + holder_->Name() + ")");
    } catch (const PortMappingRefused& e) {
        log_("Port mapping: the router's forward of " + what + " could not be taken back (" + holder_->Name() + ": " +
             e.what() + ")" + (grant_->Lease.count() > 0 ? "; it ends with its lease" : ""));
    }
    holder_ = nullptr;
    grant_.reset();
}

// --- the keeper's thread ---------------------------------------------------------------

PortMapping::PortMapping(std::vector<std::unique_ptr<PortMappingProtocol>> protocols, std::uint16_t port)
    : keeper_(std::move(protocols), port, [this](const std::string& line) { Log(line); }), thread_([this] { Run(); }) {}

PortMapping::~PortMapping() { Stop(); }

void PortMapping::RequestStop() {
    const std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
}

void PortMapping::Stop() {
    RequestStop();
    // After the first join the thread is no longer joinable, so the destructor may follow an
    // explicit Stop.
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> PortMapping::TakeLines() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
}

bool PortMapping::WaitForLine(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, timeout, [this] { return !lines_.empty() || ended_; });
    return !lines_.empty();
}

void PortMapping::Log(const std::string& line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(line);
    wake_.notify_all();
}

void PortMapping::Run() {
    using Clock = PortMappingKeeper::Clock;
    std::unique_lock lock(mutex_);
    Clock::time_point next = Clock::now();
    while (!stop_) {
        const auto stopping = [this] { return stop_; };
        // Nothing due: only the stop wakes the thread (a wait until the end of time
        // would overflow the clock's arithmetic).
        if (next == Clock::time_point::max()) {
            wake_.wait(lock, stopping);
            break;
        }
        // The predicate is tested before sleeping as well, so a stop already requested wins over a
        // step that is due.
        if (wake_.wait_until(lock, next, stopping)) break;
        // Step logs through Log, which locks this same mutex: holding it here would deadlock, and
        // would block RequestStop and TakeLines while a router is slow.
        lock.unlock();
        next = keeper_.Step(Clock::now());
        lock.lock();
    }
    lock.unlock();
    keeper_.Remove();
    lock.lock();
    // Set after Remove, so its closing line is already in the list when a waiter learns of the
    // end.
    ended_ = true;
    wake_.notify_all();
}

}  // namespace kv
