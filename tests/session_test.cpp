/*
 * Runs several in-process sessions on one shared bus, plus the logging wrapper around them, and
 * compares the events they raise with exact expected text. A Machine ties a session to a Recorder,
 * and a Table opens a row of Machines in a fixed order. What one machine sends, opens or closes is
 * queued for the others at once, but they learn of it only in their own Poll, so the order of
 * calls in a test decides the lines it expects. Many tests therefore poll everybody first, to
 * clear the opening events out of the way.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/delivery_log_session.h"
#include "platform/inprocess_session.h"

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes down every event as a line, and what the session said at that moment.
struct Recorder : SessionEvents {
    // Grows until somebody clears it: Machine::Poll does so before each poll, while a Recorder
    // used on its own keeps the lines of all its polls.
    std::vector<std::string> lines;
    // Not owned. It must be set before the first poll, because the handlers dereference it without
    // a check.
    const Session* session = nullptr;
    std::function<void(const std::string&)> onEvent;  // runs inside the handler

    // The line is stored before the callback runs, so an event whose callback closes the session
    // is still on record.
    void Note(std::string line) {
        lines.push_back(line);
        if (onEvent) onEvent(line);
    }
    void SessionOpened() override {
        std::string line = "opened";
        for (const auto& p : session->Players()) line += " " + p.Name;
        Note(line);
    }
    void PlayerAdded(PlayerId, std::string_view name) override { Note("added " + std::string(name)); }
    void PlayerDeleted(PlayerId, std::string_view name) override {
        std::string line = "deleted " + std::string(name) + (session->IsHost() ? " (I host)" : "");
        for (const auto& p : session->Players())
            if (p.Name == name) line += " (still listed)";
        Note(line);
    }
    void MessageReceived(PlayerId from, std::span<const std::uint8_t> record) override {
        // Stays "?" when the sender is not in the list, so a record raised after its sender was
        // removed would show up in the comparison.
        std::string name = "?";
        for (const auto& p : session->Players())
            if (p.Id == from) name = p.Name;
        Note(name + ":" + std::string(record.begin(), record.end()));
    }
    // Notes nothing when the new host is not listed; a test then sees the "host" line missing.
    void HostChanged(PlayerId newHost) override {
        for (const auto& p : session->Players())
            if (p.Id == newHost) Note("host " + p.Name);
    }
    void SessionLost(std::string_view reason) override { Note("lost " + std::string(reason)); }
};

// One machine on the bus: its end of the session and what it has been told.
struct Machine {
    // The recorder keeps the address of this object's own session, so a Machine must stay where it
    // was built. Table holds its machines by pointer, which lets the vector grow without moving
    // them.
    explicit Machine(InProcessBus& bus) : session(bus) { log.session = &session; }
    void Open(const std::string& name, SessionOpenMode mode = SessionOpenMode::CreateOrJoin) {
        SessionOpenParams params;
        params.PlayerName = name;
        params.Mode = mode;
        session.Open(params);
    }
    // Returns only what this one poll raised. An empty result means that nothing was waiting.
    std::vector<std::string> Poll() {
        log.lines.clear();
        session.Poll(log);
        return log.lines;
    }
    void Send(const std::string& text) { session.SendToOthers(Bytes(text.begin(), text.end())); }
    // Goes by this machine's own list, so the answer is as old as its last poll. It is empty when
    // the host is not listed.
    std::string HostName() const {
        for (const auto& p : session.Players())
            if (p.Id == session.HostPlayer()) return p.Name;
        return "";
    }

    InProcessSession session;
    Recorder log;
};

// Machines named A, B, C, ... opened in that order on one bus.
struct Table {
    // Index and name go together: 0 is A, 5 is F, and a table of 16 ends with P.
    explicit Table(int count) {
        for (int i = 0; i < count; ++i) {
            machines.push_back(std::make_unique<Machine>(bus));
            machines.back()->Open(std::string(1, static_cast<char>('A' + i)));
        }
    }
    Machine& operator[](int i) { return *machines[static_cast<std::size_t>(i)]; }
    // Each entry must still hold a machine. A test that resets one has to poll the others one by
    // one.
    void PollAll() {
        for (auto& m : machines) m->Poll();
    }
    // Declared before the machines, so it is destroyed after them.
    InProcessBus bus;
    std::vector<std::unique_ptr<Machine>> machines;
};

using Lines = std::vector<std::string>;

TEST(InProcessSessionTest, MembersAreListedInJoinOrderWithTheFirstHosting) {
    Table t(3);
    // Until it polls, a machine knows only those who were there when it opened.
    EXPECT_EQ(t[0].session.Players().size(), 1u);
    EXPECT_EQ(t[1].session.Players().size(), 2u);
    // Each is told of those already there at its open, then of itself, then of later ones.
    EXPECT_EQ(t[0].Poll(), (Lines{"opened A", "added A", "added B", "added C"}));
    EXPECT_EQ(t[1].Poll(), (Lines{"opened A B", "added B", "added C"}));
    EXPECT_EQ(t[2].Poll(), (Lines{"opened A B C", "added C"}));

    // After the polls all three lists must agree on order, numbers and host. Only Remote depends
    // on who is looking: it is false just for the machine's own entry.
    for (int i = 0; i < 3; ++i) {
        const auto& players = t[i].session.Players();
        ASSERT_EQ(players.size(), 3u);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(players[j].Name, std::string(1, static_cast<char>('A' + j)));
            EXPECT_EQ(players[j].Id, t[j].session.LocalPlayer());
            EXPECT_EQ(players[j].Remote, i != j);
        }
        EXPECT_EQ(t[i].session.HostPlayer(), t[0].session.LocalPlayer());
        EXPECT_EQ(t[i].session.IsHost(), i == 0);
        EXPECT_EQ(t[i].session.SessionName(), "Korvastel");
    }
    // Zero is what a closed session gives as its local player, so an open one must never have it.
    EXPECT_NE(t[0].session.LocalPlayer(), 0u);
    EXPECT_NE(t[0].session.LocalPlayer(), t[1].session.LocalPlayer());
    EXPECT_NE(t[1].session.LocalPlayer(), t[2].session.LocalPlayer());
    EXPECT_NE(t[0].session.LocalPlayer(), t[2].session.LocalPlayer());
}

TEST(InProcessSessionTest, EventsComeOnlyOutOfPollAndOnlyOnce) {
    Table t(2);
    t[0].Send("x");
    // B comes and goes before A's first poll. A must still be told of both, in order, rather than
    // of the final state alone.
    t[1].session.Close();
    EXPECT_TRUE(t[0].log.lines.empty());
    EXPECT_EQ(t[0].Poll(), (Lines{"opened A", "added A", "added B", "deleted B (I host) (still listed)"}));
    EXPECT_TRUE(t[0].Poll().empty());
}

TEST(InProcessSessionTest, PlayerNumbersAreNeverGivenTwice) {
    InProcessBus bus;
    Machine a(bus), b(bus);
    std::vector<PlayerId> seen;
    // Even rounds close B first and odd rounds close A first, so the bus empties in both orders.
    // The eight numbers handed out over four rounds must all differ.
    for (int round = 0; round < 4; ++round) {
        a.Open("A");
        b.Open("B");
        seen.push_back(a.session.LocalPlayer());
        seen.push_back(b.session.LocalPlayer());
        (round % 2 ? a : b).session.Close();
        (round % 2 ? b : a).session.Close();
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NE(seen[i], 0u);
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
    }
}

TEST(InProcessSessionTest, SeventeenthPlayerIsRefusedAndASeatFreedIsTaken) {
    Table t(16);
    t.PollAll();
    Machine late(t.bus);
    // The refused machine must end up as if it had never tried, and A must hear nothing of the
    // attempt.
    EXPECT_THROW(late.Open("Q"), SessionError);
    EXPECT_FALSE(late.session.IsOpen());
    EXPECT_EQ(late.session.LocalPlayer(), 0u);
    EXPECT_TRUE(late.session.Players().empty());
    EXPECT_TRUE(t[0].Poll().empty());
    EXPECT_EQ(t[0].session.Players().size(), 16u);

    // Index 5 is F. Its leaving brings the count to 15, and Q fills it up to 16 again.
    t[5].session.Close();
    late.Open("Q");
    EXPECT_EQ(t[0].Poll(), (Lines{"deleted F (I host) (still listed)", "added Q"}));
    EXPECT_EQ(t[0].session.Players().size(), 16u);
}

TEST(InProcessSessionTest, OpenModesAreCheckedAgainstTheBus) {
    struct Case {
        bool running;
        SessionOpenMode mode;
        bool opens;
    };
    const Case cases[] = {
        {false, SessionOpenMode::Create, true},       {true, SessionOpenMode::Create, false},
        {false, SessionOpenMode::Join, false},        {true, SessionOpenMode::Join, true},
        {false, SessionOpenMode::CreateOrJoin, true}, {true, SessionOpenMode::CreateOrJoin, true},
    };
    for (const auto& c : cases) {
        InProcessBus bus;
        Machine first(bus), second(bus);
        if (c.running) first.Open("A");
        if (c.opens) {
            second.Open("B", c.mode);
            // Whoever starts the session hosts it; whoever joins a running one does not.
            EXPECT_EQ(second.session.IsHost(), !c.running);
        } else {
            EXPECT_THROW(second.Open("B", c.mode), SessionError);
            EXPECT_FALSE(second.session.IsOpen());
        }
    }
    InProcessBus bus;
    Machine m(bus);
    m.Open("A");
    // The default mode would allow joining, so what is refused here is a second open on a session
    // that is already open.
    EXPECT_THROW(m.Open("A"), SessionError);
}

TEST(InProcessSessionTest, RecordsArriveInOrderPerSenderAndNeverComeBack) {
    Table t(3);
    t.PollAll();
    t[0].Send("a1");
    t[1].Send("b1");
    t[0].Send("a2");
    t[1].Send("b2");
    t[0].Send("a3");
    t[2].Send("c1");
    // Each list is the overall order of sending with the reader's own records left out.
    EXPECT_EQ(t[2].Poll(), (Lines{"A:a1", "B:b1", "A:a2", "B:b2", "A:a3"}));
    EXPECT_EQ(t[0].Poll(), (Lines{"B:b1", "B:b2", "C:c1"}));
    EXPECT_EQ(t[1].Poll(), (Lines{"A:a1", "A:a2", "A:a3", "C:c1"}));
}

TEST(InProcessSessionTest, OneRecipientOnlyWhenSentToOne) {
    Table t(3);
    t.PollAll();
    const Bytes r{'r'};
    t[0].session.SendTo(t[2].session.LocalPlayer(), r);
    t[0].session.SendTo(t[0].session.LocalPlayer(), r);  // to itself: nowhere
    t[0].session.SendTo(9999, r);                        // nobody has that number
    // Neither the record to itself nor the one to an unknown number throws or raises an event.
    EXPECT_TRUE(t[0].Poll().empty());
    EXPECT_TRUE(t[1].Poll().empty());
    EXPECT_EQ(t[2].Poll(), (Lines{"A:r"}));
}

TEST(InProcessSessionTest, NewcomerMissesWhatWasSentBeforeItJoined) {
    InProcessBus bus;
    Machine a(bus), b(bus);
    a.Open("A");
    a.Send("before");
    b.Open("B");
    a.Send("after");
    EXPECT_EQ(b.Poll(), (Lines{"opened A B", "added B", "A:after"}));
}

TEST(InProcessSessionTest, LeaversLastRecordsComeBeforeItsLeavingAndNothingReachesIt) {
    Table t(2);
    t.PollAll();
    t[1].Send("bye");
    // This is already waiting for B when B closes, and closing drops it. The later "also lost"
    // finds no recipient, and sending it is no error.
    t[0].Send("lost");
    t[1].session.Close();
    t[0].Send("also lost");
    EXPECT_EQ(t[0].Poll(), (Lines{"B:bye", "deleted B (I host) (still listed)"}));
    EXPECT_EQ(t[0].session.Players().size(), 1u);
    t[1].Open("B");  // a new player now; the old queue is gone
    EXPECT_EQ(t[1].Poll(), (Lines{"opened A B", "added B"}));
}

TEST(InProcessSessionTest, ClosedSessionIsInertAndDropsWhatWasPending) {
    Table t(2);
    t[0].Send("unread");
    t[1].session.Close();
    // Sending on a closed session does nothing and does not throw. Had "x" gone out, it would be
    // A's last line below instead of the departure.
    t[1].Send("x");
    EXPECT_FALSE(t[1].session.IsOpen());
    EXPECT_FALSE(t[1].session.IsHost());
    EXPECT_EQ(t[1].session.LocalPlayer(), 0u);
    EXPECT_TRUE(t[1].session.Players().empty());
    EXPECT_TRUE(t[1].Poll().empty());
    EXPECT_EQ(t[0].Poll().back(), "deleted B (I host) (still listed)");
}

TEST(InProcessSessionTest, OversizedRecordsAreRefusedWhole) {
    Table t(2);
    t.PollAll();
    // The limit itself is still allowed; one byte more is refused.
    const Bytes largest(SessionMaxMessageSize, 'z');
    const Bytes tooLarge(SessionMaxMessageSize + 1, 'z');
    t[0].session.SendToOthers(largest);
    EXPECT_THROW(t[0].session.SendToOthers(tooLarge), SessionError);
    EXPECT_THROW(t[0].session.SendTo(t[1].session.LocalPlayer(), tooLarge), SessionError);
    // An empty record is a record too and must arrive as one.
    t[0].session.SendToOthers({});
    const auto got = t[1].Poll();
    // Exactly two arrivals show that neither refused call delivered even part of its data.
    ASSERT_EQ(got.size(), 2u);
    // The two extra characters are the "A:" that the recorder puts in front.
    EXPECT_EQ(got[0].size(), 2 + SessionMaxMessageSize);
    EXPECT_EQ(got[1], "A:");
}

// Machines A..D leave in the given order; after every departure each survivor must name
// the earliest-joined survivor as host, whether it polled in between or only at the end.
TEST(InProcessSessionTest, HostPassesToTheEarliestJoinedSurvivorAndAllAgree) {
    // No order removes all four machines. With {2, 0, 1}, C's leaving changes no host, A's makes B
    // host, and B's leaves D alone as host.
    const std::vector<std::vector<int>> leaveOrders = {
        {0}, {1}, {3}, {0, 1}, {1, 0}, {0, 2}, {2, 0, 1}, {3, 2, 1}, {0, 1, 2},
    };
    for (const auto& order : leaveOrders) {
        // With false, the survivors meet all departures in one poll and must reach the same host
        // as those who followed step by step.
        for (bool pollEachTime : {true, false}) {
            Table t(4);
            t.PollAll();
            std::vector<bool> gone(4, false);
            for (int leaver : order) {
                t[leaver].session.Close();
                gone[static_cast<std::size_t>(leaver)] = true;
                // This polls the closed machines as well, which raises nothing there.
                if (pollEachTime) t.PollAll();
            }
            t.PollAll();
            // Ends within the table because at least one machine is left in every order.
            int earliest = 0;
            while (gone[static_cast<std::size_t>(earliest)]) ++earliest;
            int hosts = 0;
            for (int i = 0; i < 4; ++i) {
                if (gone[static_cast<std::size_t>(i)]) continue;
                EXPECT_EQ(t[i].session.HostPlayer(), t[earliest].session.LocalPlayer())
                    << "order size " << order.size() << " survivor " << i;
                EXPECT_EQ(t[i].session.Players().size(), 4 - order.size());
                // Adds one for a host and zero otherwise. A sum of one rules out both two hosts
                // and none.
                hosts += t[i].session.IsHost();
            }
            EXPECT_EQ(hosts, 1);
        }
    }
}

// The new host must already be host while the old one's departure is handled: it is the
// machine that ends the leaver's unit.
TEST(InProcessSessionTest, NewHostHostsWhileTheOldHostsDepartureIsHandled) {
    Table t(3);
    t.PollAll();
    t[0].session.Close();
    // B already counts as host in the "deleted" line, although the "host B" event comes after it.
    EXPECT_EQ(t[1].Poll(), (Lines{"deleted A (I host) (still listed)", "host B"}));
    EXPECT_EQ(t[2].Poll(), (Lines{"deleted A (still listed)", "host B"}));
    EXPECT_EQ(t[2].HostName(), "B");
}

TEST(InProcessSessionTest, DestroyedSessionLeavesLikeAClose) {
    Table t(3);
    t.PollAll();
    // Destroys A's machine without a Close; the others must see the same two events as after one.
    t.machines[0].reset();
    EXPECT_EQ(t[1].Poll(), (Lines{"deleted A (I host) (still listed)", "host B"}));
    // The bus object may go first; the machines still share what it held.
    auto bus = std::make_unique<InProcessBus>();
    auto x = std::make_unique<Machine>(*bus);
    auto y = std::make_unique<Machine>(*bus);
    x->Open("X");
    bus.reset();
    // Y opens after the bus object is gone and still finds X there.
    y->Open("Y");
    y->Send("hi");
    x.reset();
    EXPECT_EQ(y->Poll(), (Lines{"opened X Y", "added Y", "deleted X (I host) (still listed)", "host Y"}));
}

TEST(InProcessSessionTest, HandlersMaySendOrCloseInsidePoll) {
    Table t(3);
    t.PollAll();
    // B answers every record at once, from inside its handler.
    t[1].log.onEvent = [&](const std::string& line) {
        if (line == "A:ping") t[1].Send("pong");
    };
    t[0].Send("ping");
    t[0].Send("ping");
    EXPECT_EQ(t[1].Poll(), (Lines{"A:ping", "A:ping"}));
    EXPECT_EQ(t[0].Poll(), (Lines{"B:pong", "B:pong"}));
    // An echo between two machines of one process: a Poll raises only what had arrived
    // when it began, so it returns.
    int echoes = 0;
    // Each "again" that B handles makes A send the next one at once. The bound of 50 keeps the
    // test finite even if a poll were to take in what arrives while it runs.
    t[1].log.onEvent = [&](const std::string&) {
        if (++echoes < 50) t[0].Send("again");
    };
    t[0].Send("again");
    EXPECT_EQ(t[1].Poll(), (Lines{"A:again"}));
    EXPECT_EQ(t[1].Poll(), (Lines{"A:again"}));
    // The second poll has left one more "again" waiting. Without the callback it can be drained
    // without starting another.
    t[1].log.onEvent = nullptr;
    t[1].Poll();
    t[0].Poll();
    // C has many records waiting and closes on the first: nothing after it is raised.
    t[2].log.onEvent = [&](const std::string&) { t[2].session.Close(); };
    // C has not polled since before the pings, so two pings, two pongs and three "again" are
    // waiting. Only the first is raised.
    EXPECT_EQ(t[2].Poll(), (Lines{"A:ping"}));
    EXPECT_FALSE(t[2].session.IsOpen());
    EXPECT_EQ(t[0].Poll(), (Lines{"deleted C (I host) (still listed)"}));
}

TEST(InProcessSessionTest, SoloSessionHostsAlone) {
    // The session comes back already open, so no Open call is needed.
    auto solo = MakeSoloSession("Solo");
    Recorder log;
    log.session = solo.get();
    ASSERT_TRUE(solo->IsOpen());
    EXPECT_TRUE(solo->IsHost());
    // There is nobody else to receive this, and it must not come back to the sender.
    solo->SendToOthers(Bytes{'x'});
    solo->Poll(log);
    EXPECT_EQ(log.lines, (Lines{"opened Solo", "added Solo"}));
}

// The delivery log stands in front of a session: the game sees the same events, and
// every record is noted where it left and where it was taken in, under the same hash.
TEST(DeliveryLogSessionTest, NotesEverySendAndReceiptAndChangesNothing) {
    // The process number in the name keeps runs going on at the same time out of each other's
    // files.
    const auto folder = std::filesystem::temp_directory_path() / ("kv_delivery_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    InProcessBus bus;
    DeliveryLogSession a(std::make_unique<InProcessSession>(bus), folder / "a.log");
    DeliveryLogSession b(std::make_unique<InProcessSession>(bus), folder / "b.log");
    // These recorders are not cleared between polls, so the checks look at the last line only.
    Recorder aEvents, bEvents;
    aEvents.session = &a;
    bEvents.session = &b;
    SessionOpenParams params;
    params.PlayerName = "A";
    a.Open(params);
    params.PlayerName = "B";
    b.Open(params);
    a.Poll(aEvents);
    b.Poll(bEvents);
    const Bytes hello{'h', 'e', 'l', 'l', 'o'}, x{'x'};
    a.SendToOthers(hello);
    // B sends before it polls for the greeting, so in its log the send stands ahead of the
    // receipt.
    b.SendTo(a.LocalPlayer(), x);
    b.Poll(bEvents);
    a.Poll(aEvents);
    EXPECT_EQ(bEvents.lines.back(), "A:hello");
    EXPECT_EQ(aEvents.lines.back(), "B:x");
    a.Close();
    b.Close();

    // One line of the log, its fields in the order they are written. The kind is S for a send, R
    // for a receipt and P for a poll.
    struct Line {
        char kind;
        unsigned from, to;
        std::string hash;
        std::size_t bytes;
        long long ns;
    };
    // The records' lines, and how many polls were noted besides.
    int polls = 0;
    const auto read = [&polls](const std::filesystem::path& path) {
        std::vector<Line> lines;
        std::ifstream in(path);
        for (std::string text; std::getline(in, text);) {
            std::istringstream fields(text);
            Line line{};
            fields >> line.kind >> line.from >> line.to >> line.hash >> line.bytes >> line.ns;
            // The last number must end the line: a missing field fails the extraction, and a
            // surplus one leaves the stream short of its end.
            EXPECT_TRUE(fields && fields.eof()) << text;
            if (line.kind == 'P')
                ++polls;
            else
                lines.push_back(line);
        }
        return lines;
    };
    const auto aLog = read(folder / "a.log");
    const auto bLog = read(folder / "b.log");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(aLog.size(), 2u);
    ASSERT_EQ(bLog.size(), 2u);
    // Both wrappers were polled twice, and the counter runs across both files.
    EXPECT_EQ(polls, 4);
    // Both logs begin with their owner's send, so its sender field gives the number. The sessions
    // are closed by now and can no longer be asked.
    const unsigned aId = aLog[0].from, bId = bLog[0].from;
    // A sent hello to everybody; B took it in later, from A, under the same hash.
    EXPECT_EQ(aLog[0].kind, 'S');
    // Zero stands for all others; a send to one player carries that player's number.
    EXPECT_EQ(aLog[0].to, 0u);
    EXPECT_EQ(aLog[0].bytes, 5u);
    EXPECT_EQ(bLog[1].kind, 'R');
    EXPECT_EQ(bLog[1].from, aId);
    EXPECT_EQ(bLog[1].to, bId);
    EXPECT_EQ(bLog[1].hash, aLog[0].hash);
    // Times from the two logs are compared directly, so both have to come from the same clock.
    EXPECT_GE(bLog[1].ns, aLog[0].ns);
    // B sent x to A alone.
    EXPECT_EQ(bLog[0].kind, 'S');
    EXPECT_EQ(bLog[0].to, aId);
    EXPECT_EQ(aLog[1].kind, 'R');
    EXPECT_EQ(aLog[1].hash, bLog[0].hash);
    // Different contents must give different hashes, or a receipt could not be matched to its
    // send.
    EXPECT_NE(aLog[1].hash, aLog[0].hash);
    EXPECT_EQ(aLog[0].hash.size(), 16u);
}

TEST(DeliveryLogSessionTest, ALogThatCannotBeWrittenIsAnErrorAtOnce) {
    InProcessBus bus;
    // The constructor itself must throw, before any Open. The path lies in a folder that must not
    // exist on the machine running the test.
    EXPECT_THROW(DeliveryLogSession(std::make_unique<InProcessSession>(bus), "/nonexistent-folder/d.log"),
                 std::runtime_error);
}

}  // namespace
}  // namespace kv
