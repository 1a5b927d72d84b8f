// The host's port on the home router, with routers of our own making: which protocol is
// asked when, what the log says, when a lease is renewed, and that the forward is taken
// back at the end, also when the end comes in the middle of an answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "frontend/port_mapped_session.h"
#include "platform/inprocess_session.h"
#include "platform/port_mapping.h"
#include "support/quiet_events.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = PortMappingKeeper::Clock;

// What every fake router was asked, in order, shared by the routers of one test.
struct Calls {
    // The keeper may ask on a thread of its own while the test reads, so both go through the lock.
    std::mutex mutex;
    std::vector<std::string> list;
    void Add(const std::string& call) {
        const std::lock_guard lock(mutex);
        list.push_back(call);
    }
    // Returns a copy and removes nothing: each call gives the whole history so far.
    std::vector<std::string> Taken() {
        const std::lock_guard lock(mutex);
        return list;
    }
};

// An answer to Add: a grant, or the reason for none.
using Answer = std::variant<PortMappingGrant, std::string>;

// A router that plays back a script. Each Add is noted, then held up if the test wants it, then
// answered from the front of the queue. A text in the queue is thrown as PortMappingRefused, which
// is how the keeper learns of a refusal and where its log lines get the reason.
class FakeRouter final : public PortMappingProtocol {
public:
    FakeRouter(std::string name, std::shared_ptr<Calls> calls, std::deque<Answer> answers,
               std::string removeRefusal = "")
        : name_(std::move(name)),
          calls_(std::move(calls)),
          answers_(std::move(answers)),
          removeRefusal_(std::move(removeRefusal)) {}

    std::string Name() const override { return name_; }

    PortMappingGrant Add(std::uint16_t port, std::chrono::seconds lease) override {
        // Noted before answering, so that refused questions are in the list too, for instance UPnP
        // add 1944 3600. The list's lock is free again before hold runs.
        calls_->Add(name_ + " add " + std::to_string(port) + " " + std::to_string(lease.count()));
        if (hold) hold();
        // The last answer stands for every later question.
        const Answer answer = answers_.empty() ? Answer{std::string("nothing scripted")} : answers_.front();
        // The last answer is kept: with a grant, a grant and a refusal, the third question and all
        // after it are refused. An empty queue refuses from the start with a text of its own.
        if (answers_.size() > 1) answers_.pop_front();
        if (const auto* why = std::get_if<std::string>(&answer)) throw PortMappingRefused(*why);
        return std::get<PortMappingGrant>(answer);
    }

    void Remove() override {
        calls_->Add(name_ + " remove");
        if (!removeRefusal_.empty()) throw PortMappingRefused(removeRefusal_);
    }

    // Runs inside every Add before it answers (a router slow to answer).
    std::function<void()> hold;

private:
    std::string name_;
    // Shared, because the routers move into the keeper while the test goes on reading the list.
    std::shared_ptr<Calls> calls_;
    std::deque<Answer> answers_;
    std::string removeRefusal_;
};

// The two leases differ, and the NAT-PMP one also differs from the 3600 s asked for, so a log line
// that quotes 7200 s must have taken it from the grant.
const PortMappingGrant kUpnpGrant{"192.0.1.101", 1944, 3600s};
const PortMappingGrant kNatPmpGrant{"192.0.1.101", 1944, 7200s};

// UPnP goes first, and the keeper asks in this order, so on a first round the second script is
// used only after the first router has refused. Both routers write to the same list, which keeps
// the order of calls across them, and both get the same refusal for Remove.
std::vector<std::unique_ptr<PortMappingProtocol>> Routers(std::shared_ptr<Calls> calls, std::deque<Answer> upnp,
                                                          std::deque<Answer> natpmp, std::string removeRefusal = "") {
    std::vector<std::unique_ptr<PortMappingProtocol>> routers;
    routers.push_back(std::make_unique<FakeRouter>("UPnP", calls, std::move(upnp), removeRefusal));
    routers.push_back(std::make_unique<FakeRouter>("NAT-PMP", calls, std::move(natpmp), removeRefusal));
    return routers;
}

struct KeeperCase {
    const char* name;
    std::deque<Answer> upnp;
    std::deque<Answer> natpmp;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
    bool granted;
};

TEST(PortMappingKeeper, AsksTheProtocolsInTurnAndSaysWhatCameOfIt) {
    const std::vector<KeeperCase> cases = {
        {"UPnP grants",
         {kUpnpGrant},
         {kNatPmpGrant},
         {"UPnP add 1944 3600"},
         {"Port mapping: the router forwards 192.0.1.101:1944 to this game's port 1944 (UPnP, lease 3600 s)"},
         true},
        {"only NAT-PMP grants",
         {std::string("no UPnP router answered in 2 s")},
         {kNatPmpGrant},
         {"UPnP add 1944 3600", "NAT-PMP add 1944 3600"},
         {"Port mapping: the router forwards 192.0.1.101:1944 to this game's port 1944 (NAT-PMP, lease 7200 s)"},
         true},
        {"a forward for good",
         {PortMappingGrant{"192.0.1.7", 2000, 0s}},
         {},
         {"UPnP add 1944 3600"},
         {"Port mapping: the router forwards 192.0.1.7:2000 to this game's port 1944 (UPnP, until the game ends)"},
         true},
        {"no router",
         {std::string("no UPnP router answered in 2 s")},
         {std::string("no default gateway to ask")},
         {"UPnP add 1944 3600", "NAT-PMP add 1944 3600"},
         {"Port mapping: none, so players outside this network may not reach port 1944 (UPnP: no UPnP router "
          "answered in 2 s; NAT-PMP: no default gateway to ask)"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto calls = std::make_shared<Calls>();
        std::vector<std::string> lines;
        PortMappingKeeper keeper(Routers(calls, c.upnp, c.natpmp), 1944,
                                 [&](const std::string& line) { lines.push_back(line); });
        // Step is told the time, so the tests can jump by minutes or a whole day without waiting.
        const auto t0 = Clock::now();
        // The result is the time at which the keeper wants its next Step; the clock's greatest
        // value means it wants none.
        const auto next = keeper.Step(t0);
        EXPECT_EQ(calls->Taken(), c.calls);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(keeper.Grant().has_value(), c.granted);
        // Only a lease brings the keeper back; a forward for good or none at all, never.
        const bool leased = c.granted && keeper.Grant()->Lease.count() > 0;
        EXPECT_EQ(next == Clock::time_point::max(), !leased);
        if (!leased) {
            EXPECT_EQ(keeper.Step(t0 + 24h), Clock::time_point::max());
            EXPECT_EQ(calls->Taken(), c.calls) << "asked again without a lease to renew";
        }
    }
}

TEST(PortMappingKeeper, RenewsHalfwayRetriesUntilTheLeaseRunsOutThenAsksAfreshOnce) {
    auto calls = std::make_shared<Calls>();
    std::vector<std::string> lines;
    // The routers are asked for 3600 s but grant 120 s, and the timetable follows the grant.
    const PortMappingGrant shortLease{"192.0.1.101", 1944, 120s};
    // UPnP grants twice and then refuses for good. NAT-PMP, not asked until 180 s, grants once and
    // then refuses.
    PortMappingKeeper keeper(Routers(calls, {shortLease, shortLease, std::string("the router refused the forward")},
                                     {PortMappingGrant{"192.0.1.102", 1950, 120s},
                                      std::string("no answer from the gateway 192.168.1.1 in 2 s")}),
                             1944, [&](const std::string& line) { lines.push_back(line); });
    const auto t0 = Clock::now();
    ASSERT_EQ(keeper.Step(t0), t0 + 60s);         // granted, renewed halfway
    ASSERT_EQ(keeper.Step(t0 + 60s), t0 + 120s);  // renewed: the lease now ends at t0 + 180 s
    EXPECT_EQ(lines.size(), 1u) << "a quiet renewal writes nothing";
    ASSERT_EQ(keeper.Step(t0 + 120s), t0 + 150s);  // the renewal fails: again in 30 s
    ASSERT_EQ(keeper.Step(t0 + 150s), t0 + 180s);  // again, no later than the lease's end
    // The last renewal is refused just as the lease ends, so the keeper gives the forward up and
    // goes through both protocols from the start. That makes two UPnP questions in this one step
    // before NAT-PMP grants 120 s, to be renewed halfway at 240 s.
    ASSERT_EQ(keeper.Step(t0 + 180s), t0 + 240s);  // ran out; NAT-PMP grants afresh
    EXPECT_EQ(keeper.Grant()->PublicPort, 1950);
    // This lease ends at 300 s, so the retries fall at 270 s and at 300 s itself.
    ASSERT_EQ(keeper.Step(t0 + 240s), t0 + 270s);  // NAT-PMP's renewal fails
    ASSERT_EQ(keeper.Step(t0 + 270s), t0 + 300s);
    // The second lease runs out: the protocols were asked afresh once already.
    EXPECT_EQ(keeper.Step(t0 + 300s), Clock::time_point::max());
    EXPECT_FALSE(keeper.Grant().has_value());
    // Six questions to UPnP, then four to NAT-PMP: a renewal goes to the protocol that holds the
    // forward, and the other one is not asked.
    EXPECT_EQ(calls->Taken(), (std::vector<std::string>{
                                  "UPnP add 1944 3600",  // t0
                                  "UPnP add 1944 3600",  // 60 s
                                  "UPnP add 1944 3600",
                                  "UPnP add 1944 3600",  // 120 s, 150 s
                                  "UPnP add 1944 3600",  // 180 s: ran out
                                  "UPnP add 1944 3600",
                                  "NAT-PMP add 1944 3600",  // afresh: NAT-PMP grants
                                  "NAT-PMP add 1944 3600",
                                  "NAT-PMP add 1944 3600",
                                  "NAT-PMP add 1944 3600",
                              }));
    // A failing renewal is reported once per lease: the retries at 150 s and 270 s add no line.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Port mapping: the router forwards 192.0.1.101:1944 to this game's port 1944 (UPnP, "
                         "lease 120 s)",
                         "Port mapping: the renewal of 192.0.1.101:1944 failed (UPnP: the router refused the "
                         "forward); trying again every 30 s while the lease lasts",
                         "Port mapping: the forward of 192.0.1.101:1944 ran out (UPnP: the router refused the "
                         "forward)",
                         "Port mapping: the router forwards 192.0.1.102:1950 to this game's port 1944 (NAT-PMP, "
                         "lease 120 s)",
                         "Port mapping: the renewal of 192.0.1.102:1950 failed (NAT-PMP: no answer from the "
                         "gateway 192.168.1.1 in 2 s); trying again every 30 s while the lease lasts",
                         "Port mapping: the forward of 192.0.1.102:1950 ran out (NAT-PMP: no answer from the "
                         "gateway 192.168.1.1 in 2 s)",
                     }));
}

TEST(PortMappingKeeper, SaysWhenARenewalBringsAnotherAddress) {
    auto calls = std::make_shared<Calls>();
    std::vector<std::string> lines;
    // The second grant differs from the first in its address alone; an unchanged one would be
    // renewed without a line.
    PortMappingKeeper keeper(Routers(calls, {kUpnpGrant, PortMappingGrant{"192.0.1.200", 1944, 3600s}}, {}), 1944,
                             [&](const std::string& line) { lines.push_back(line); });
    const auto t0 = Clock::now();
    ASSERT_EQ(keeper.Step(t0), t0 + 1800s);
    ASSERT_EQ(keeper.Step(t0 + 1800s), t0 + 3600s);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Port mapping: the router now forwards 192.0.1.200:1944 instead of 192.0.1.101:1944 (UPnP)");
}

// Runs one Step and then Remove twice, for a forward held by the second protocol, one whose
// removal is refused, and none at all. The second Remove must ask nothing in each of them, even
// after a refusal.
TEST(PortMappingKeeper, TakesBackOnlyTheForwardItHolds) {
    struct RemoveCase {
        const char* name;
        std::deque<Answer> upnp;
        std::deque<Answer> natpmp;
        std::string removeRefusal;
        std::vector<std::string> calls;  // after the first step
        std::string line;                // the last line, after Remove
    };
    const std::vector<RemoveCase> cases = {
        {"held by NAT-PMP",
         {std::string("no UPnP router answered in 2 s")},
         {kNatPmpGrant},
         "",
         {"NAT-PMP remove"},
         "Port mapping: the router's forward of 192.0.1.101:1944 is taken back (NAT-PMP)"},
        {"the router refuses",
         {kUpnpGrant},
         {},
         "the router refused: Invalid Args (402)",
         {"UPnP remove"},
         "Port mapping: the router's forward of 192.0.1.101:1944 could not be taken back (UPnP: the router "
         "refused: Invalid Args (402)); it ends with its lease"},
        {"nothing held",
         {std::string("no UPnP router answered in 2 s")},
         {std::string("no default gateway to ask")},
         "",
         {},
         "Port mapping: none, so players outside this network may not reach port 1944 (UPnP: no UPnP "
         "router answered in 2 s; NAT-PMP: no default gateway to ask)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto calls = std::make_shared<Calls>();
        std::vector<std::string> lines;
        PortMappingKeeper keeper(Routers(calls, c.upnp, c.natpmp, c.removeRefusal), 1944,
                                 [&](const std::string& line) { lines.push_back(line); });
        keeper.Step(Clock::now());
        // Marks where the calls of Step end, so the slice below holds only what Remove asked. In
        // the first case two questions come before, and the third entry is NAT-PMP remove.
        const std::size_t asked = calls->Taken().size();
        keeper.Remove();
        keeper.Remove();  // a second time: nothing more to take back
        const auto taken = calls->Taken();
        EXPECT_EQ(std::vector<std::string>(taken.begin() + static_cast<std::ptrdiff_t>(asked), taken.end()), c.calls);
        ASSERT_FALSE(lines.empty());
        // With nothing held, Remove writes no line, so the last one is still the one from Step.
        EXPECT_EQ(lines.back(), c.line);
        // The grant is dropped even when the router refused to take the forward back, and a step a
        // day later does not ask for a new one.
        EXPECT_FALSE(keeper.Grant().has_value());
        EXPECT_EQ(keeper.Step(Clock::now() + 24h), Clock::time_point::max());
    }
}

// --- on its own thread -------------------------------------------------------------------

std::vector<std::string> LinesUntil(PortMapping& mapping, std::size_t count) {
    std::vector<std::string> lines;
    // A deadline only for failure: a loaded machine takes its time.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        // The wait is cut into seconds so that the deadline is looked at in between.
        mapping.WaitForLine(1s);
        for (auto& line : mapping.TakeLines()) lines.push_back(std::move(line));
    }
    // Holds fewer lines than asked for if the deadline passed, and may hold more when several came
    // together, so callers check the size.
    return lines;
}

TEST(PortMapping, AsksOnItsOwnThreadAndTakesTheForwardBackAtStop) {
    auto calls = std::make_shared<Calls>();
    PortMapping mapping(Routers(calls, {kUpnpGrant}, {}), 1944);
    const auto lines = LinesUntil(mapping, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Port mapping: the router forwards 192.0.1.101:1944 to this game's port 1944 (UPnP, lease "
              "3600 s)");
    // Stop returns after the thread has taken the forward back, so the calls and lines are checked
    // right away without a wait.
    mapping.Stop();
    EXPECT_EQ(calls->Taken(), (std::vector<std::string>{"UPnP add 1944 3600", "UPnP remove"}));
    EXPECT_EQ(mapping.TakeLines(), (std::vector<std::string>{
                                       "Port mapping: the router's forward of 192.0.1.101:1944 is taken back (UPnP)"}));
}

TEST(PortMapping, AForwardGrantedAfterTheStopIsTakenBackToo) {
    auto calls = std::make_shared<Calls>();
    auto routers = Routers(calls, {kUpnpGrant}, {});
    // The router answers only once the game has been told to end.
    std::mutex mutex;
    // The mutex guards the two flags that move the threads on in turn: asking tells the test that
    // the router is being asked, and stopped lets the router answer. The hook refers to all of
    // these by reference, so the mapping must be gone before they are, which the inner block sees
    // to.
    std::condition_variable changed;
    bool asking = false, stopped = false;
    // Set before the routers move into the mapping, whose thread may ask at once. The cast holds
    // because Routers makes nothing but FakeRouters.
    static_cast<FakeRouter&>(*routers[0]).hold = [&] {
        std::unique_lock lock(mutex);
        asking = true;
        changed.notify_all();
        // wait_for gives up the lock while it waits, so the test can set stopped; the 60 s keep a
        // failed test from hanging.
        changed.wait_for(lock, 60s, [&] { return stopped; });
    };
    {
        PortMapping mapping(std::move(routers), 1944);
        {
            std::unique_lock lock(mutex);
            // Goes on once the thread is inside Add, so the stop really falls in the middle of an
            // answer.
            ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return asking; }));
        }
        // Must return without waiting for the thread, since the router is let go only further
        // down.
        mapping.RequestStop();
        {
            const std::lock_guard lock(mutex);
            stopped = true;
            changed.notify_all();
        }
        // The destructor waits for the thread.
    }
    EXPECT_EQ(calls->Taken(), (std::vector<std::string>{"UPnP add 1944 3600", "UPnP remove"}));
}

// --- around the session ------------------------------------------------------------------

using test::QuietEvents;

// An in-process session wrapped in port mapping, with a UPnP router that grants whatever it is
// asked. The log hook keeps a pointer to the machine, so a machine must stay where it was made.
struct MappedMachine {
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::vector<std::string> logged;
    // Declared last, so that it is destroyed first, while logged is still there to take the line
    // about the forward's removal.
    std::unique_ptr<PortMappedSession> session;

    MappedMachine(InProcessBus& bus, std::uint16_t port) {
        PortMappingHooks hooks;
        hooks.ListeningPort = [port] { return port; };
        hooks.Protocols = [calls = calls] { return Routers(calls, {kUpnpGrant}, {}); };
        hooks.Log = [this](const std::string& line) { logged.push_back(line); };
        session = std::make_unique<PortMappedSession>(std::make_unique<InProcessSession>(bus), std::move(hooks));
    }
};

TEST(PortMappedSession, OnlyTheHostAsksAndItsForwardGoesAtTheClose) {
    InProcessBus bus;
    QuietEvents events;
    MappedMachine host(bus, 1944), guest(bus, 1945);
    host.session->Open(SessionOpenParams{"Hana", SessionOpenMode::Create, "", "", 1944});
    host.session->Poll(events);
    guest.session->Open(SessionOpenParams{"Ichiro", SessionOpenMode::Join, "", "", 1944});
    guest.session->Poll(events);
    EXPECT_TRUE(host.session->Mapping());
    EXPECT_FALSE(guest.session->Mapping());
    // The host's line reaches its log through the game's polls.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (host.logged.empty() && std::chrono::steady_clock::now() < deadline) {
        host.session->Poll(events);
        std::this_thread::sleep_for(10ms);  // the poll of a game loop, bounded by the deadline
    }
    ASSERT_EQ(host.logged.size(), 1u);
    EXPECT_EQ(host.logged[0],
              "Port mapping: the router forwards 192.0.1.101:1944 to this game's port 1944 (UPnP, "
              "lease 3600 s)");
    host.session->Close();
    EXPECT_FALSE(host.session->IsOpen());
    host.session.reset();  // waits for the forward to be taken back
    guest.session.reset();
    EXPECT_EQ(host.calls->Taken(), (std::vector<std::string>{"UPnP add 1944 3600", "UPnP remove"}));
    // No poll follows the close, so this line has to reach the log through the closing or the
    // destruction.
    EXPECT_EQ(host.logged.back(), "Port mapping: the router's forward of 192.0.1.101:1944 is taken back (UPnP)");
    EXPECT_TRUE(guest.calls->Taken().empty());
    EXPECT_TRUE(guest.logged.empty());
}

// Newcomers join through the host: the member that takes over when the host leaves asks
// its own router, once, and a member that stays a member never does.
TEST(PortMappedSession, TheMemberThatTakesOverAsksItsRouter) {
    InProcessBus bus;
    QuietEvents events;
    MappedMachine host(bus, 1944), heir(bus, 1945), member(bus, 1946);
    host.session->Open(SessionOpenParams{"Hana", SessionOpenMode::Create, "", "", 1944});
    host.session->Poll(events);
    for (MappedMachine* joiner : {&heir, &member}) {
        joiner->session->Open(SessionOpenParams{"Ichiro", SessionOpenMode::Join, "", "", 1944});
        joiner->session->Poll(events);
    }
    ASSERT_FALSE(heir.session->Mapping());
    host.session->Close();
    // The members are given a few rounds of polls in which one of them can take over from the host
    // that left.
    for (int poll = 0; poll < 3; ++poll) {
        heir.session->Poll(events);
        member.session->Poll(events);
    }
    // The test does not fix which of the two inherits. If neither did, newHost is member and the
    // assertion below fails.
    MappedMachine& newHost = heir.session->IsHost() ? heir : member;
    MappedMachine& stillMember = heir.session->IsHost() ? member : heir;
    ASSERT_TRUE(newHost.session->IsHost()) << "nobody took over";
    EXPECT_TRUE(newHost.session->Mapping());
    EXPECT_FALSE(stillMember.session->Mapping());
    // Its router's answer reaches its log through the game's polls.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (newHost.logged.empty() && std::chrono::steady_clock::now() < deadline) {
        newHost.session->Poll(events);
        std::this_thread::sleep_for(10ms);  // the poll of a game loop, bounded by the deadline
    }
    ASSERT_EQ(newHost.logged.size(), 1u);
    host.session.reset();
    newHost.session.reset();  // waits for its forward to be taken back
    // The router is asked for the port of the machine that took over, not for the 1944 of the host
    // that left, and just once.
    const std::string port = &newHost == &heir ? "1945" : "1946";
    EXPECT_EQ(newHost.calls->Taken(), (std::vector<std::string>{"UPnP add " + port + " 3600", "UPnP remove"}));
    EXPECT_TRUE(stillMember.calls->Taken().empty());
}

}  // namespace
}  // namespace kv
