// The session's rules without sockets: several cores on a simulated network whose links
// can be cut (frames vanish, neither end told), with a clock of its own, and single cores
// fed hand-made frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/session_core.h"
#include "platform/tcp_wire.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Time = SessionCore::Time;
using Bytes = std::vector<std::uint8_t>;
namespace wire = tcpwire;

SessionCoreOptions Options() {
    SessionCoreOptions o;  // the defaults: 3 s broken, 20 s gone
    return o;
}

std::string Text(const CoreEvent& e) {
    switch (e.kind) {
    case CoreEvent::Added: return "added " + std::to_string(e.player);
    case CoreEvent::Deleted:
        return "deleted " + std::to_string(e.player) + (e.newHost ? " host " + std::to_string(e.newHost) : "");
    case CoreEvent::HostChanged: return "host " + std::to_string(e.player);
    case CoreEvent::Message: return std::to_string(e.player) + ":" + std::string(e.record.begin(), e.record.end());
    }
    return "?";
}

using Pair = std::pair<PlayerId, PlayerId>;
Pair Key(PlayerId a, PlayerId b) { return {std::min(a, b), std::max(a, b)}; }

// Machines numbered 1, 2, ...; 1 creates, the others join it in turn. A link is up
// between two machines once either dials the other and the pair is not cut.
struct Net {
    Time now{};
    std::map<PlayerId, std::unique_ptr<SessionCore>> cores;
    std::set<Pair> up;
    std::set<Pair> cut;
    std::map<PlayerId, std::vector<std::string>> log;
    std::map<PlayerId, std::vector<std::string>> faults;
    std::set<PlayerId> down;  // machines switched off: nothing in or out
    // A pair's wire may take a while each way; what is on it arrives in order.
    std::map<Pair, std::chrono::milliseconds> delay;
    struct InFlight {
        Time due;
        PlayerId from = 0, to = 0;
        Bytes frame;
    };
    std::deque<InFlight> inFlight;

    SessionCore& operator[](PlayerId id) { return *cores.at(id); }

    CoreMember Entry(PlayerId id) {
        return {id, std::string("P").append(std::to_string(id)), std::string("10.0.0.").append(std::to_string(id)),
                1944, 1000 + id};
    }

    // The token a pair of members shares, as the host hands it out.
    static std::uint64_t PairToken(PlayerId a, PlayerId b) { return 5000 + 100 * std::min(a, b) + std::max(a, b); }

    // The newcomer joins the host of the lowest machine still on.
    void Add(SessionCoreOptions o = Options()) {
        const PlayerId id = static_cast<PlayerId>(cores.size() + 1);
        cores[id] = std::make_unique<SessionCore>(o);
        if (id == 1) {
            cores[id]->Create(Entry(id), now);
            return;
        }
        PlayerId on = 1;
        while (down.contains(on)) ++on;
        SessionCore& host = *cores.at(HostOf(on));
        std::vector<CoreMember> others = host.Members();
        std::map<PlayerId, std::uint64_t> pairs;
        for (auto& m : others) {
            m.Token = PairToken(m.Id, id);
            if (m.Id != host.Local()) pairs[m.Id] = m.Token;
        }
        cores[id]->Welcomed(Entry(id), host.Local(), host.Epoch(), host.LastNumber(), others, now);
        Connect(host.Local(), id);
        CoreMember newcomer = Entry(id);
        newcomer.Token = PairToken(host.Local(), id);
        host.Admit(newcomer, now, pairs);
        Pump();
    }
    PlayerId HostOf(PlayerId id) { return cores.at(id)->Host(); }

    void Connect(PlayerId a, PlayerId b) {
        up.insert(Key(a, b));
        cores.at(a)->LinkUp(b, now);
        cores.at(b)->LinkUp(a, now);
    }
    bool Blocked(PlayerId a, PlayerId b) const {
        return cut.contains(Key(a, b)) || down.contains(a) || down.contains(b);
    }

    void Deliver(PlayerId from, PlayerId to, const Bytes& frame) {
        if (!up.contains(Key(from, to)) || Blocked(from, to)) return;
        wire::FrameReader reader;
        reader.Append(frame);
        auto r = reader.Next();
        ASSERT_EQ(r.status, wire::FrameReader::Status::Frame);
        const std::string fault = cores.at(to)->OnFrame(from, r.type, r.payload, now);
        EXPECT_EQ(fault, "") << from << " -> " << to;
    }

    // Runs every core's output until nothing more comes.
    void Pump() {
        for (int round = 0; round < 10000; ++round) {
            bool any = false;
            for (auto it = inFlight.begin(); it != inFlight.end();) {
                if (it->due > now) {
                    ++it;
                    continue;
                }
                const InFlight f = std::move(*it);
                it = inFlight.erase(it);
                Deliver(f.from, f.to, f.frame);
                any = true;
            }
            for (auto& [id, core] : cores) {
                if (down.contains(id)) {
                    core->TakeFrames();
                    core->TakeDials();
                    core->TakeCloses();
                    continue;
                }
                for (auto& e : core->TakeEvents()) log[id].push_back(Text(e));
                for (auto& f : core->TakeFaults()) faults[id].push_back(f);
                for (auto& c : core->TakeCloses()) {
                    any = true;
                    if (!c.reason.empty()) faults[id].push_back(c.reason);
                    // A close gets to the other end only when something can get there.
                    if (up.erase(Key(id, c.peer)) && !Blocked(id, c.peer)) cores.at(c.peer)->LinkDown(id, false, now);
                }
                for (auto& d : core->TakeDials()) {
                    any = true;
                    if (Blocked(id, d.peer) || !cores.contains(d.peer))
                        core->DialFailed(d.peer, now);
                    else
                        Connect(id, d.peer);
                }
                for (auto& f : core->TakeFrames()) {
                    any = true;
                    const auto wire = delay.find(Key(id, f.peer));
                    if (wire != delay.end() && wire->second > 0ms)
                        inFlight.push_back({now + wire->second, id, f.peer, std::move(f.frame)});
                    else
                        Deliver(id, f.peer, f.frame);
                }
            }
            if (!any) return;
        }
        FAIL() << "the cores never went quiet";
    }

    // The clock moves on in small steps, every core advanced at each.
    void Run(std::chrono::milliseconds d, std::chrono::milliseconds step = 50ms) {
        for (auto t = 0ms; t < d; t += step) {
            now += step;
            for (auto& [id, core] : cores) core->Advance(now);
            Pump();
        }
    }
    void Send(PlayerId from, const std::string& text, PlayerId to = 0) {
        const Bytes b(text.begin(), text.end());
        cores.at(from)->Send(to, b, now);
        Pump();
    }
    void CutOff(PlayerId id) {
        for (auto& [other, core] : cores)
            if (other != id) cut.insert(Key(id, other));
    }
    std::vector<std::string> From(PlayerId at, PlayerId sender) {
        std::vector<std::string> got;
        for (const auto& l : log[at])
            if (l.starts_with(std::to_string(sender) + ":")) got.push_back(l);
        return got;
    }
    std::vector<PlayerId> List(PlayerId at) {
        std::vector<PlayerId> ids;
        for (const auto& m : cores.at(at)->Members()) ids.push_back(m.Id);
        return ids;
    }
};

Net Session(int count) {
    Net n;
    for (int i = 0; i < count; ++i) n.Add();
    return n;
}

TEST(SessionCoreTest, EveryoneTakesTheHostsListInOrder) {
    Net n = Session(4);
    EXPECT_EQ(n.log[1], (std::vector<std::string>{"added 2", "added 3", "added 4"}));
    EXPECT_EQ(n.log[2], (std::vector<std::string>{"added 3", "added 4"}));
    EXPECT_EQ(n.log[4], (std::vector<std::string>{}));
    for (PlayerId id = 1; id <= 4; ++id) {
        EXPECT_EQ(n.List(id), (std::vector<PlayerId>{1, 2, 3, 4})) << id;
        EXPECT_EQ(n[id].Host(), 1u);
        EXPECT_TRUE(n[id].Confirmed());
        EXPECT_EQ(n[id].Epoch(), 4u);
    }
    // Newcomers dialled everybody: a full mesh.
    n.Run(1s);
    EXPECT_EQ(n.up.size(), 6u);
}

// Records reach every other member once and in send order, never their sender, over
// cuts of the link of a member or of the host shorter than LeaveAfter, with nothing
// lost or repeated and nobody's list changed.
TEST(SessionCoreTest, CutsShorterThanLeaveAfterLoseAndRepeatNothing) {
    const struct Case {
        const char* what;
        PlayerId cutOff;
        std::chrono::milliseconds length;
    } cases[] = {{"a member, 7 s", 3, 7s},
                 {"a member, 15 s", 3, 15s},
                 {"the host, 7 s", 1, 7s},
                 {"the host, 15 s", 1, 15s},
                 {"the host, 19 s", 1, 19s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Net n = Session(4);
        n.Run(1s);
        for (auto& [id, l] : n.log) l.clear();
        int counter = 0;
        auto sendRound = [&] {
            for (PlayerId id = 1; id <= 4; ++id) n.Send(id, std::to_string(++counter));
        };
        sendRound();
        n.CutOff(c.cutOff);
        for (auto t = 0ms; t < c.length; t += 500ms) {
            sendRound();
            n.Run(500ms);
        }
        n.cut.clear();
        sendRound();
        n.Run(3s);
        for (PlayerId at = 1; at <= 4; ++at) {
            for (PlayerId from = 1; from <= 4; ++from) {
                std::vector<std::string> want;
                if (from != at)
                    for (int k = static_cast<int>(from); k <= counter; k += 4)
                        want.push_back(std::to_string(from) + ":" + std::to_string(k));
                EXPECT_EQ(n.From(at, from), want) << "at " << at << " from " << from;
            }
            EXPECT_EQ(n.List(at), (std::vector<PlayerId>{1, 2, 3, 4}));
            EXPECT_EQ(n[at].Host(), 1u);
            EXPECT_EQ(n[at].Unacked(at == 1 ? 2 : 1), 0u);
        }
        EXPECT_TRUE(std::any_of(n.faults[c.cutOff].begin(), n.faults[c.cutOff].end(),
                                [](const std::string& f) { return f.find("silent for 3 s") != std::string::npos; }));
    }
}

// Two members that can never connect still exchange records, through the others.
TEST(SessionCoreTest, RecordsGoAroundAPairThatCannotConnect) {
    Net n;
    n.Add();
    n.Add();
    n.cut.insert(Key(2, 3));  // as when both sit behind home routers
    n.Add();
    n.Add();
    n.Run(2s);
    EXPECT_FALSE(n.up.contains(Key(2, 3)));
    for (PlayerId id = 1; id <= 4; ++id) EXPECT_EQ(n.List(id), (std::vector<PlayerId>{1, 2, 3, 4}));
    n.Send(2, "to three", 3);
    n.Send(3, "to all");
    n.Run(1s);
    EXPECT_EQ(n.From(3, 2), (std::vector<std::string>{"2:to three"}));
    EXPECT_EQ(n.From(2, 3), (std::vector<std::string>{"3:to all"}));
    EXPECT_EQ(n.From(1, 2), (std::vector<std::string>{}));  // sent to one only
    EXPECT_EQ(n.From(1, 3), (std::vector<std::string>{"3:to all"}));
    // The relay goes away: the other one carries on.
    n.CutOff(1);
    n.Send(2, "via four", 3);
    n.Run(5s);
    EXPECT_EQ(n.From(3, 2), (std::vector<std::string>{"2:to three", "2:via four"}));
}

// Each member holds, for every other, the token the two of them share, from the host's
// lists; a later host's lists change none of them, and it hands out the new pairs'.
TEST(SessionCoreTest, EachPairKeepsTheTokenItSharesThroughAChangeOfHost) {
    Net n = Session(4);
    const auto tokensHold = [&](PlayerId at) {
        for (const auto& m : n[at].Members()) {
            if (m.Id != at) {
                EXPECT_EQ(m.Token, Net::PairToken(at, m.Id)) << at << " holds " << m.Id << "'s";
            }
        }
    };
    for (PlayerId id = 1; id <= 4; ++id) tokensHold(id);
    n.down.insert(1);
    for (int i = 0; i < 60 && n[2].Host() != 2; ++i) n.Run(500ms);
    ASSERT_EQ(n[2].Host(), 2u);
    n.Add();  // number 5, let in by 2
    n.Run(1s);
    for (PlayerId id = 2; id <= 5; ++id) {
        EXPECT_EQ(n.List(id), (std::vector<PlayerId>{2, 3, 4, 5})) << id;
        tokensHold(id);
    }
}

// The host gone for good, silently or by switching off: after LeaveAfter the lowest
// member still heard hosts, says so in its first list, and its later records come after
// that list everywhere, so a verdict on the old host's unit is taken as the new host's.
TEST(SessionCoreTest, TheLowestSurvivorHostsAndItsRecordsFollowItsList) {
    const struct Case {
        const char* what;
        bool switchedOff;
    } cases[] = {{"cable cut", false}, {"machine off", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Net n = Session(4);
        n.Run(1s);
        for (auto& [id, l] : n.log) l.clear();
        if (c.switchedOff)
            n.down.insert(1);
        else
            n.CutOff(1);
        Time hosted{};
        for (int i = 0; i < 60 && n[2].Host() != 2; ++i) {
            n.Run(500ms);
            hosted = n.now;
        }
        ASSERT_EQ(n[2].Host(), 2u);
        n.Send(2, "unit of 1 ended");
        n.Run(1s);
        for (PlayerId id = 2; id <= 4; ++id) {
            EXPECT_EQ(n[id].Host(), 2u) << id;
            EXPECT_EQ(n.List(id), (std::vector<PlayerId>{2, 3, 4})) << id;
            if (id != 2) {
                EXPECT_EQ(n.log[id], (std::vector<std::string>{"deleted 1 host 2", "2:unit of 1 ended"})) << id;
            }
        }
        EXPECT_EQ(n.log[2], (std::vector<std::string>{"deleted 1 host 2"}));
        // 20 s after the last word from the host, give or take a step and a report.
        EXPECT_LE(hosted - (Time{} + 1s), 22s);
        EXPECT_GE(hosted - (Time{} + 1s), 19s);
        if (!c.switchedOff) {
            // The old host was let go by everybody, and lets them go in turn.
            EXPECT_EQ(n.List(1), (std::vector<PlayerId>{1}));
            EXPECT_EQ(n[1].Host(), 1u);
        }
    }
}

TEST(SessionCoreTest, AHostsGoodbyeHandsOverAtOnce) {
    Net n = Session(3);
    n.Run(1s);
    for (auto& [id, l] : n.log) l.clear();
    n.Send(1, "last words");
    n.down.insert(1);
    n[2].LinkDown(1, true, n.now);
    n[3].LinkDown(1, true, n.now);
    n.Pump();
    n.Run(100ms);
    for (PlayerId id = 2; id <= 3; ++id) {
        EXPECT_EQ(n.log[id], (std::vector<std::string>{"1:last words", "deleted 1 host 2"})) << id;
        EXPECT_EQ(n[id].Host(), 2u);
    }
}

// A member's goodbye is not taken as its leave by anybody but the host.
TEST(SessionCoreTest, OnlyTheHostSaysAMemberHasLeft) {
    Net n = Session(3);
    n.Run(1s);
    for (auto& [id, l] : n.log) l.clear();
    n.down.insert(3);
    n[2].LinkDown(3, true, n.now);
    n.Pump();
    EXPECT_EQ(n.List(2), (std::vector<PlayerId>{1, 2, 3}));
    n[1].LinkDown(3, true, n.now);
    n.Pump();
    EXPECT_EQ(n.log[1], (std::vector<std::string>{"deleted 3"}));
    EXPECT_EQ(n.log[2], (std::vector<std::string>{"deleted 3"}));
    EXPECT_EQ(n.List(2), (std::vector<PlayerId>{1, 2}));
}

// Two groups apart for good end as two sessions, each with one host and only its own.
TEST(SessionCoreTest, AGroupsSplitForGoodEndsAsTwoSessions) {
    Net n = Session(5);
    n.Run(1s);
    for (auto& [id, l] : n.log) l.clear();
    for (PlayerId a : {1u, 2u, 3u})
        for (PlayerId b : {4u, 5u}) n.cut.insert(Key(a, b));
    n.Run(25s);
    for (PlayerId id : {1u, 2u, 3u}) {
        EXPECT_EQ(n.List(id), (std::vector<PlayerId>{1, 2, 3})) << id;
        EXPECT_EQ(n[id].Host(), 1u);
    }
    for (PlayerId id : {4u, 5u}) {
        EXPECT_EQ(n.List(id), (std::vector<PlayerId>{4, 5})) << id;
        EXPECT_EQ(n[id].Host(), 4u);
        EXPECT_EQ(n.log[id], (std::vector<std::string>{"deleted 1 host 4", "deleted 2", "deleted 3"})) << id;
    }
    EXPECT_EQ(n.log[2], (std::vector<std::string>{"deleted 4", "deleted 5"}));
    // Healed later, the two stay apart: neither side takes the other's members back.
    n.cut.clear();
    n.Run(5s);
    EXPECT_EQ(n.List(1), (std::vector<PlayerId>{1, 2, 3}));
    EXPECT_EQ(n.List(5), (std::vector<PlayerId>{4, 5}));
}

// One core fed hand-made frames: which host lists it takes.
TEST(SessionCoreTest, ListsOfOlderEpochsOrWeakerClaimsAreIgnored) {
    const Time t0{};
    const std::vector<CoreMember> others = {{1, "A", "10.0.0.1", 1, 11},
                                            {2, "B", "10.0.0.2", 1, 12},
                                            {3, "C", "10.0.0.3", 1, 13}};
    auto list = [](std::vector<PlayerId> ids) {
        std::vector<wire::WelcomeMember> l;
        for (PlayerId id : ids) l.push_back({id, std::string(1, static_cast<char>('A' + id - 1)), "", 1, 10 + id});
        return l;
    };
    const struct Case {
        const char* what;
        PlayerId from;
        std::uint32_t epoch;
        PlayerId host;
        std::vector<PlayerId> ids;
        PlayerId hostAfter;
        std::vector<std::string> events;
    } cases[] = {
        {"a newer epoch", 1, 6, 1, {1, 2, 3, 4}, 1, {"deleted 5"}},
        {"the same epoch again", 1, 5, 1, {1, 2, 4}, 1, {}},
        {"an older epoch", 1, 4, 1, {1, 4}, 1, {}},
        {"the same epoch, a lower host", 1, 5, 1, {1, 4, 5}, 1, {}},
        {"a newer epoch from a survivor", 2, 6, 2, {2, 3, 4, 5}, 2, {"deleted 1 host 2"}},
        {"the same epoch from a higher claimant", 3, 5, 3, {3, 4, 5}, 1, {}},
        {"a host naming another", 2, 7, 3, {2, 3, 4, 5}, 1, {}},
        {"a list without us", 1, 9, 1, {1, 2, 3}, 1, {}},
        {"a newcomer", 1, 6, 1, {1, 2, 3, 4, 5, 6}, 1, {"added 6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionCore core;
        std::vector<CoreMember> others5 = others;
        others5.push_back({5, "E", "10.0.0.5", 1, 15});
        core.Welcomed({4, "D", "", 1, 14}, 1, 5, 5, others5, t0);
        for (PlayerId p : {1u, 2u, 3u}) core.LinkUp(p, t0);
        core.TakeEvents();
        wire::Members m{{c.from, 4, 1}, c.epoch, c.host, 6, list(c.ids)};
        const auto frame = wire::Encode(m);
        EXPECT_EQ(core.OnFrame(c.from, wire::FrameType::Members, std::span(frame).subspan(wire::FrameHeaderSize), t0),
                  "");
        std::vector<std::string> got;
        for (const auto& e : core.TakeEvents()) got.push_back(Text(e));
        EXPECT_EQ(got, c.events);
        EXPECT_EQ(core.Host(), c.hostAfter);
    }
}

// A number is never given twice: a later list naming a member that has already left
// (a host that had not yet heard of the leave, or that lies) does not bring it back.
TEST(SessionCoreTest, AMemberThatLeftIsNotListedAgainByALaterList) {
    const Time t0{};
    auto members = [](std::uint32_t seq, std::uint32_t epoch, std::vector<PlayerId> ids) {
        wire::Members m{{1, 3, seq}, epoch, 1, 3, {}};
        for (PlayerId id : ids) m.List.push_back({id, std::string("P").append(std::to_string(id)), "", 1, 10 + id});
        return wire::Encode(m);
    };
    SessionCore core;
    core.Welcomed({3, "C", "", 1, 13}, 1, 2, 3, {{1, "A", "", 1, 11}, {2, "B", "10.0.0.2", 1, 12}}, t0);
    core.LinkUp(1, t0);
    core.TakeEvents();
    const std::vector<Bytes> frames = {members(1, 3, {1, 3}), members(2, 4, {1, 2, 3}),
                                       wire::EncodeData({2, 3, 1}, Bytes{'x'})};
    std::vector<std::string> got;
    for (const auto& frame : frames) {
        const auto type = static_cast<wire::FrameType>(frame[wire::LengthFieldSize]);
        EXPECT_EQ(core.OnFrame(1, type, std::span(frame).subspan(wire::FrameHeaderSize), t0), "");
        for (const auto& e : core.TakeEvents()) got.push_back(Text(e));
    }
    EXPECT_EQ(got, std::vector<std::string>{"deleted 2"});
    EXPECT_EQ(core.Epoch(), 4u);
    EXPECT_EQ(core.Find(2), nullptr);
    ASSERT_EQ(core.Members().size(), 2u);
}

// What one member sends is taken once, in order, only from where it may come, and what
// another member passes on only with the seal of the pair it names.
TEST(SessionCoreTest, StreamItemsAreTakenOnceInOrderAndNotForged) {
    const Time t0{};
    // The tokens member 4 shares with 1, 2 and 3 (the welcome below).
    const std::map<PlayerId, std::uint64_t> tokens{{1, 11}, {2, 12}, {3, 13}, {9, 0}};
    auto data = [&](PlayerId from, PlayerId to, std::uint32_t seq, const std::string& text) {
        const Bytes b(text.begin(), text.end());
        auto f = wire::EncodeData({from, to, seq}, b, tokens.at(from));
        return Bytes(f.begin() + wire::FrameHeaderSize, f.end());
    };
    auto altered = [&](Bytes payload) {
        payload.back() ^= 0x20;  // the carrier changes a letter of the record
        return payload;
    };
    auto resealed = [&](PlayerId from, std::uint32_t seq, const std::string& text, std::uint64_t token) {
        const Bytes b(text.begin(), text.end());
        auto f = wire::EncodeData({from, 4, seq}, b, token);
        return Bytes(f.begin() + wire::FrameHeaderSize, f.end());
    };
    const struct Step {
        PlayerId link;
        Bytes payload;
        const char* fault;
    } steps[] = {
        {1, data(1, 4, 1, "one"), ""},
        {1, data(1, 4, 1, "one again"), ""},    // a repeat: dropped
        {1, data(1, 4, 3, "three early"), ""},  // ahead of its turn: its sender sends it again
        {1, data(1, 4, 2, "two"), ""},
        {2, data(1, 4, 3, "three via 2"), ""},  // 1 is linked to us: 2 cannot speak for it
        {1, data(1, 4, 3, "three"), ""},
        {1, altered(data(3, 4, 1, "three's first, relayed")), ""},  // changed on the way: dropped
        {1, resealed(3, 1, "forged", 11), ""},                      // sealed with the carrier's own token: dropped
        {1, resealed(3, 1, "forged", 0), ""},                       // or with none
        {1, data(3, 4, 1, "three's first, relayed"), ""},           // 3 has no link with us: relayed
        {1, data(9, 4, 1, "a stranger"), ""},                       // not a member
        {1, Bytes{1, 2, 3}, "sent a malformed record"},
        {2, data(2, 4, 0, "numbered 0"), "sent a malformed record"},
    };
    SessionCore core;
    core.Welcomed({4, "D", "", 1, 14}, 1, 5, 5, {{1, "A", "a", 1, 11}, {2, "B", "b", 1, 12}, {3, "C", "c", 1, 13}}, t0);
    core.LinkUp(1, t0);
    core.LinkUp(2, t0);
    // 3 is reached through 1, as 1 and 3 both report (3's report, carried, sealed for us).
    wire::Links fromThree{3, 1, {1}, {}};
    wire::SealLinks(fromThree, 4, 13);
    for (const auto& l : {wire::Links{1, 1, {3, 4}, {}}, fromThree}) {
        const auto f = wire::Encode(l);
        EXPECT_EQ(core.OnFrame(1, wire::FrameType::Links, std::span(f).subspan(wire::FrameHeaderSize), t0), "");
    }
    EXPECT_EQ(core.Route(3), 1u);
    for (const auto& s : steps) EXPECT_EQ(core.OnFrame(s.link, wire::FrameType::Data, s.payload, t0), s.fault);
    std::vector<std::string> got;
    for (const auto& e : core.TakeEvents()) got.push_back(Text(e));
    EXPECT_EQ(got, (std::vector<std::string>{"1:one", "1:two", "1:three", "3:three's first, relayed"}));
    // The carrier is named in the error log, once.
    const auto faults = core.TakeFaults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0], "member 1 passed on a frame from member 3 whose seal does not hold");
    // Acknowledged, each sender how far it got, under the seal of the pair.
    core.Advance(t0);
    std::map<PlayerId, std::uint32_t> acked;
    for (const auto& f : core.TakeFrames()) {
        if (f.frame[4] != static_cast<std::uint8_t>(wire::FrameType::Ack)) continue;
        const auto payload = std::span(f.frame).subspan(wire::FrameHeaderSize);
        const auto a = wire::DecodeAck(payload);
        ASSERT_TRUE(a);
        EXPECT_TRUE(wire::TagHolds(wire::FrameType::Ack, payload, tokens.at(a->To)));
        acked[a->To] = a->Upto;
    }
    EXPECT_EQ(acked, (std::map<PlayerId, std::uint32_t>{{1, 3}, {3, 1}}));
}

// An acknowledgement or a member list that another member carries counts only under the
// seal of its pair; the list's tokens cross the carrier masked.
TEST(SessionCoreTest, CarriedAcknowledgementsAndListsHoldTheirSealAndHideTheirTokens) {
    const Time t0{};
    SessionCore host;
    host.Create({1, "A", "", 1, 0}, t0);
    host.LinkUp(2, t0);
    host.Admit({2, "B", "b", 2, 21}, t0);
    host.Admit({3, "C", "c", 3, 31}, t0, {{2, 0x5eC2e7C0FFEEULL}});
    // The host's list to C, as C's one carrier (B) sees it.
    host.LinkUp(3, t0);
    host.TakeFrames();
    host.Advance(t0 + std::chrono::seconds(2));
    Bytes toC;
    for (const auto& f : host.TakeFrames())
        if (f.peer == 3 && f.frame[4] == static_cast<std::uint8_t>(wire::FrameType::Members)) toC = f.frame;
    ASSERT_FALSE(toC.empty()) << "the host sends C its list again when nothing acknowledges it";
    const auto payload = std::span<const std::uint8_t>(toC).subspan(wire::FrameHeaderSize);
    const auto carried = wire::DecodeMembers(payload);
    ASSERT_TRUE(carried);
    EXPECT_TRUE(wire::TagHolds(wire::FrameType::Members, payload, 31));
    EXPECT_FALSE(wire::TagHolds(wire::FrameType::Members, payload, 21));
    for (const auto& m : carried->List) {
        EXPECT_NE(m.Token, 0x5eC2e7C0FFEEULL) << "B and C's token crosses in the clear";
        EXPECT_NE(m.Token, 31u) << "the host and C's token crosses in the clear";
    }
    wire::Members opened = *carried;
    wire::MaskTokens(opened, 31);
    std::map<PlayerId, std::uint64_t> tokens;
    for (const auto& m : opened.List) tokens[m.Id] = m.Token;
    EXPECT_EQ(tokens, (std::map<PlayerId, std::uint64_t>{{1, 31}, {2, 0x5eC2e7C0FFEEULL}, {3, 0}}));

    // C takes it through B, and a copy B changed on the way not at all.
    SessionCore c;
    c.Welcomed({3, "C", "", 3, 0}, 1, 2, 3, {{1, "A", "a", 1, 31}, {2, "B", "b", 2, 0x5eC2e7C0FFEEULL}}, t0);
    c.LinkUp(2, t0);
    for (const auto& l : {wire::Links{2, 1, {1, 3}, {}}}) {
        const auto f = wire::Encode(l);
        ASSERT_EQ(c.OnFrame(2, wire::FrameType::Links, std::span(f).subspan(wire::FrameHeaderSize), t0), "");
    }
    Bytes changed(payload.begin(), payload.end());
    changed[wire::TagOffset + 8] ^= 1;  // the epoch
    EXPECT_EQ(c.OnFrame(2, wire::FrameType::Members, changed, t0), "");
    EXPECT_FALSE(c.Confirmed());
    EXPECT_EQ(c.OnFrame(2, wire::FrameType::Members, payload, t0), "");
    EXPECT_TRUE(c.Confirmed());
    EXPECT_EQ(c.Find(2)->Token, 0x5eC2e7C0FFEEULL);

    // A forged acknowledgement from B for C's stream to the host frees nothing at C.
    c.Send(1, Bytes{'h', 'i'}, t0);
    const std::size_t before = c.Unacked(1);
    ASSERT_GT(before, 0u);
    const auto forged = wire::Encode(wire::Ack{1, 3, 1}, 0x5eC2e7C0FFEEULL);
    EXPECT_EQ(c.OnFrame(2, wire::FrameType::Ack, std::span(forged).subspan(wire::FrameHeaderSize), t0), "");
    EXPECT_EQ(c.Unacked(1), before);
    const auto real = wire::Encode(wire::Ack{1, 3, 1}, 31);
    EXPECT_EQ(c.OnFrame(2, wire::FrameType::Ack, std::span(real).subspan(wire::FrameHeaderSize), t0), "");
    EXPECT_EQ(c.Unacked(1), 0u);
}

// A newcomer's records that come before the host's list naming it wait for that list.
TEST(SessionCoreTest, ANewcomersEarlyRecordsWaitForTheHostsList) {
    const Time t0{};
    SessionCore core;
    core.Welcomed({4, "D", "", 1, 14}, 1, 5, 5, {{1, "A", "a", 1, 11}}, t0);
    core.LinkUp(1, t0);
    core.LinkUp(6, t0);  // its direct connection, taken on the host's announcement
    for (std::uint32_t seq : {1u, 2u}) {
        const std::string text = "early " + std::to_string(seq);
        const auto f = wire::EncodeData({6, 4, seq}, Bytes(text.begin(), text.end()));
        EXPECT_EQ(core.OnFrame(6, wire::FrameType::Data, std::span(f).subspan(wire::FrameHeaderSize), t0), "");
    }
    EXPECT_TRUE(core.TakeEvents().empty());
    const auto list = wire::Encode(
        wire::Members{{1, 4, 1}, 6, 1, 6, {{1, "A", "", 1, 11}, {4, "D", "", 1, 14}, {6, "F", "f", 1, 16}}});
    EXPECT_EQ(core.OnFrame(1, wire::FrameType::Members, std::span(list).subspan(wire::FrameHeaderSize), t0), "");
    std::vector<std::string> got;
    for (const auto& e : core.TakeEvents()) got.push_back(Text(e));
    EXPECT_EQ(got, (std::vector<std::string>{"added 6", "6:early 1", "6:early 2"}));
}

// What a member does not acknowledge is bounded: the host puts it out.
TEST(SessionCoreTest, AMemberThatAcknowledgesNothingIsPutOutByTheHost) {
    auto o = Options();
    o.MaxUnackedBytes = 64 * 1024;
    SessionCore host(o);
    const Time t0{};
    host.Create({1, "A", "", 1, 11}, t0);
    host.LinkUp(2, t0);
    host.Admit({2, "B", "b", 1, 12}, t0);
    host.TakeEvents();
    const Bytes record(1000, 'x');
    for (int i = 0; i < 100; ++i) host.Send(0, record, t0);
    host.Advance(t0);
    std::vector<std::string> got;
    for (const auto& e : host.TakeEvents()) got.push_back(Text(e));
    EXPECT_EQ(got, (std::vector<std::string>{"deleted 2"}));
    const auto faults = host.TakeFaults();
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults.front().find("does not read"), std::string::npos);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The keep-alive probes of one link, carried by hand with a delay each way: the round
// trip measured settles on the delays' sum; an answer to no probe of ours, or a probe's
// echo held past the time a link may stay quiet, measures nothing.
TEST(SessionCoreTest, KeepAlivesMeasureTheRoundTripOfALink) {
    Net n = Session(2);
    n.Run(1s);
    EXPECT_EQ(n[1].LinkTo(2), SessionLink::Direct);
    EXPECT_EQ(n[1].LinkTo(1), SessionLink::Local);
    ASSERT_TRUE(n[1].RoundTrip(2).has_value());  // measured already, at no delay
    EXPECT_LE(*n[1].RoundTrip(2), 1ms);

    // Carries the probes (or the answers) from one core to the other after `delay`,
    // dropping everything else: each core probes of its own accord too.
    const auto carry = [&](PlayerId from, PlayerId to, std::chrono::milliseconds delay, bool answers) {
        n.now += delay;
        int carried = 0;
        for (auto& f : n[from].TakeFrames()) {
            wire::FrameReader reader;
            reader.Append(f.frame);
            const auto r = reader.Next();
            if (f.peer != to || r.type != wire::FrameType::KeepAlive) continue;
            const auto k = wire::DecodeKeepAlive(r.payload);
            if (!k || k->Answer != answers) continue;
            EXPECT_EQ(n[to].OnFrame(from, r.type, r.payload, n.now), "");
            ++carried;
        }
        return carried;
    };
    for (int round = 0; round < 60; ++round) {
        n.now += 500ms;
        n[1].Advance(n.now);
        n[2].TakeFrames();
        ASSERT_EQ(carry(1, 2, 30ms, false), 1) << "one probe a keep-alive interval, busy or not";
        ASSERT_EQ(carry(2, 1, 50ms, true), 1) << "a probe is answered at once";
    }
    ASSERT_TRUE(n[1].RoundTrip(2).has_value());
    EXPECT_NEAR(double(n[1].RoundTrip(2)->count()), 80'000.0, 500.0);
    EXPECT_LE(n[2].RoundTrip(1).value_or(0us), 1ms) << "2's own probes went unanswered: it keeps what it had";
    n[1].TakeFrames();

    const auto before = *n[1].RoundTrip(2);
    const auto answer = [&](std::uint32_t stamp) {
        const Bytes frame = wire::Encode(wire::KeepAlive{true, stamp});
        return n[1].OnFrame(2, wire::FrameType::KeepAlive, std::span(frame).subspan(wire::FrameHeaderSize), n.now);
    };
    const auto stampNow = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(n.now.time_since_epoch()).count());
    EXPECT_EQ(answer(stampNow + 1'000'000), "");   // from the future
    EXPECT_EQ(answer(stampNow - 10'000'000), "");  // older than a link may stay quiet
    EXPECT_EQ(*n[1].RoundTrip(2), before);

    const Bytes bad{7, 0, 0, 0, 0};
    EXPECT_NE(n[1].OnFrame(2, wire::FrameType::KeepAlive, bad, n.now), "") << "a keep-alive of no known kind";
    const Bytes empty;
    EXPECT_EQ(n[1].OnFrame(2, wire::FrameType::KeepAlive, empty, n.now), "") << "a plain keep-alive";
}

// A link report carried by another member counts only with its origin's seal for us: a
// carrier cannot make up, change or keep alive the report of a member it passes on.
TEST(SessionCoreTest, ACarriedLinkReportCountsOnlyWithItsOriginsSealForUs) {
    const Time t0{};
    const auto sealed = [](wire::Links l, PlayerId to, std::uint64_t token) {
        wire::SealLinks(l, to, token);
        return l;
    };
    wire::Links changed = sealed({3, 1, {1}, {}}, 4, 13);
    changed.Peers.push_back(2);  // 3 never said it reaches 2
    const struct Case {
        const char* what;
        wire::Links report;  // 3's, as 1 passes it on to us (4)
        bool counts;
        bool carrierNamed;
    } cases[] = {
        {"sealed for us with the token 3 and we share", sealed({3, 1, {1}, {}}, 4, 13), true, false},
        {"with seals for others beside ours", sealed(sealed({3, 1, {1}, {}}, 2, 12), 4, 13), true, false},
        {"with no seal for us (made while 3 was linked to us)", sealed({3, 1, {1}, {}}, 2, 12), false, false},
        {"sealed with the carrier's own token", sealed({3, 1, {1}, {}}, 4, 11), false, true},
        {"changed after it was sealed", changed, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionCore core;
        core.Welcomed({4, "D", "", 1, 14}, 1, 5, 5, {{1, "A", "a", 1, 11}, {2, "B", "b", 1, 12}, {3, "C", "c", 1, 13}},
                      t0);
        core.LinkUp(1, t0);
        for (const auto& l : {wire::Links{1, 1, {3, 4}, {}}, c.report}) {
            const auto f = wire::Encode(l);
            EXPECT_EQ(core.OnFrame(1, wire::FrameType::Links, std::span(f).subspan(wire::FrameHeaderSize), t0), "");
        }
        EXPECT_EQ(core.Route(3), c.counts ? 1u : 0u);
        EXPECT_EQ(core.TakeFaults().size(), c.carrierNamed ? 1u : 0u);
    }
}

// A member's own report is sealed for each member it holds no link to, and for no other.
TEST(SessionCoreTest, AMembersReportIsSealedForTheMembersItHasNoLinkTo) {
    const Time t0{};
    SessionCore core;
    core.Welcomed({4, "D", "", 1, 14}, 1, 5, 5, {{1, "A", "a", 1, 11}, {2, "B", "b", 1, 12}, {3, "C", "c", 1, 13}}, t0);
    core.LinkUp(1, t0);
    core.TakeFrames();
    core.Advance(t0 + 2s);
    std::optional<wire::Links> report;
    for (const auto& out : core.TakeFrames())
        if (out.peer == 1 && static_cast<wire::FrameType>(out.frame[wire::LengthFieldSize]) == wire::FrameType::Links)
            report = wire::DecodeLinks(std::span(out.frame).subspan(wire::FrameHeaderSize));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->Peers, std::vector<PlayerId>{1});
    std::vector<PlayerId> sealedFor;
    for (const auto& seal : report->Seals) sealedFor.push_back(seal.To);
    EXPECT_EQ(sealedFor, (std::vector<PlayerId>{2, 3}));
    EXPECT_TRUE(wire::LinksSealHolds(*report, 2, 12));
    EXPECT_TRUE(wire::LinksSealHolds(*report, 3, 13));
    EXPECT_FALSE(wire::LinksSealHolds(*report, 3, 12));
}

// Two members that cannot connect are probed through the member that carries their
// records: the round trip shown is the sum of the four legs, while a member over a link
// of its own is measured over it; a link made between the two later is measured there.
TEST(SessionCoreTest, AMemberReachedThroughAnotherIsMeasuredAlongTheWayItsRecordsGo) {
    Net n;
    n.Add();
    n.Add();
    n.cut.insert(Key(2, 3));
    n.Add();
    n.Run(1s);
    ASSERT_EQ(n[2].LinkTo(3), SessionLink::Relayed);
    n.delay[Key(1, 2)] = 20ms;
    n.delay[Key(1, 3)] = 35ms;
    n.Run(25s, 5ms);  // the figures measured at no delay so far fade out at an eighth a sample
    ASSERT_EQ(n[2].LinkTo(3), SessionLink::Relayed);
    const auto ms = [](std::optional<std::chrono::microseconds> t) { return t ? double(t->count()) / 1000 : -1.0; };
    const struct {
        PlayerId at, peer;
        double want;
    } ways[] = {
        {2, 3, 110}, {3, 2, 110},  // through 1: 20 + 35 there, 35 + 20 back
        {2, 1, 40},  {1, 2, 40},  {3, 1, 70}, {1, 3, 70},
    };
    for (const auto& w : ways) EXPECT_NEAR(ms(n[w.at].RoundTrip(w.peer)), w.want, 1.0) << w.at << " to " << w.peer;

    // The two connect after all: their own link measures them from then on.
    n.delay[Key(2, 3)] = 5ms;
    n.cut.clear();
    n.Run(8s, 5ms);
    ASSERT_EQ(n[2].LinkTo(3), SessionLink::Direct);
    EXPECT_NEAR(ms(n[2].RoundTrip(3)), 10.0, 1.0);
    EXPECT_NEAR(ms(n[3].RoundTrip(2)), 10.0, 1.0);

    // Apart again: the relayed figure starts afresh rather than showing the old one.
    n.cut.insert(Key(2, 3));
    n.delay[Key(1, 3)] = 60ms;
    n.Run(8s, 5ms);
    ASSERT_EQ(n[2].LinkTo(3), SessionLink::Relayed);
    EXPECT_NEAR(ms(n[2].RoundTrip(3)), 160.0, 1.0);
}

// How a member is reached follows the links: its own, through another member, or no
// way at all; and how long it has been silent grows from the last frame heard of it.
TEST(SessionCoreTest, EachMembersWayAndSilenceFollowTheLinks) {
    Net n;
    n.Add();
    n.Add();
    n.cut.insert(Key(2, 3));
    n.Add();
    n.Run(2s);
    EXPECT_EQ(n[2].LinkTo(1), SessionLink::Direct);
    EXPECT_EQ(n[2].LinkTo(3), SessionLink::Relayed);
    EXPECT_TRUE(n[2].RoundTrip(3).has_value()) << "no link of its own: the probes go through 1";
    // Checked over a while, not at one moment: the relayed member's word comes at the
    // keep-alive pace, as a direct link's does.
    auto longest = 0ms;
    for (int i = 0; i < 40; ++i) {
        n.Run(50ms);
        longest = std::max({longest, n[2].Silence(3, n.now), n[3].Silence(2, n.now)});
    }
    EXPECT_LT(longest, 600ms) << "a relayed member hears from the other every keep-alive interval";
    EXPECT_EQ(n[2].Silence(2, n.now), 0ms);

    n.CutOff(3);
    n.Run(4s);
    EXPECT_EQ(n[2].LinkTo(3), SessionLink::Reconnecting);
    EXPECT_EQ(n[1].LinkTo(3), SessionLink::Reconnecting);
    EXPECT_GE(n[1].Silence(3, n.now), 4000ms);
    EXPECT_LT(n[1].Silence(2, n.now), 600ms);

    n.cut.clear();
    n.Run(2s);
    EXPECT_EQ(n[1].LinkTo(3), SessionLink::Direct);
    EXPECT_LT(n[1].Silence(3, n.now), 600ms);
}

}  // namespace
}  // namespace kv
