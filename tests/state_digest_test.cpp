// The host's state digest on machines of one process: a member that lost one of the
// host's hit-points records finds its world differs and says so, in the desync report
// (every time) and the error log (once a minute); a digest from anybody but the host
// counts for nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "net/lobby.h"
#include "net/messages.h"
#include "platform/forwarding_session.h"
#include "platform/inprocess_session.h"
#include "support/bus_machine.h"
#include "world/milunit.h"

namespace kv {
namespace {

using Machine = test::BusMachine;

// A machine's end of the bus that loses the next hit-points record it is handed.
class LosesOneHitPointsRecord final : public ForwardingSession, private SessionEvents {
public:
    explicit LosesOneHitPointsRecord(std::unique_ptr<Session> inner) : ForwardingSession(std::move(inner)) {}
    void Poll(SessionEvents& events) override {
        outer_ = &events;
        Inner().Poll(*this);
    }
    int Lost() const { return lost_; }

private:
    void SessionOpened() override { outer_->SessionOpened(); }
    void PlayerAdded(PlayerId p, std::string_view n) override { outer_->PlayerAdded(p, n); }
    void PlayerDeleted(PlayerId p, std::string_view n) override { outer_->PlayerDeleted(p, n); }
    void HostChanged(PlayerId p) override { outer_->HostChanged(p); }
    void SessionLost(std::string_view r) override { outer_->SessionLost(r); }
    void MessageReceived(PlayerId from, std::span<const std::uint8_t> record) override {
        if (lost_ == 0 && record.size() >= 4 && record[0] == nmHitPoints && record[1] == 0) {
            ++lost_;
            return;
        }
        outer_->MessageReceived(from, record);
    }
    SessionEvents* outer_ = nullptr;
    int lost_ = 0;
};

std::vector<std::string> LinesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int Occurrences(const std::filesystem::path& file, const std::string& text) {
    int n = 0;
    for (const auto& line : LinesOf(file)) n += line.find(text) != std::string::npos;
    return n;
}


struct Digests : ::testing::Test {
    TApplication app;
    InProcessBus bus;
    std::vector<std::unique_ptr<Machine>> machines;
    LosesOneHitPointsRecord* lossy = nullptr;

    Machine& Join(const std::string& name, int unitChoice, bool losesOne = false) {
        std::function<std::unique_ptr<Session>(std::unique_ptr<Session>)> wrap;
        if (losesOne)
            wrap = [this](std::unique_ptr<Session> inner) -> std::unique_ptr<Session> {
                auto session = std::make_unique<LosesOneHitPointsRecord>(std::move(inner));
                lossy = session.get();
                return session;
            };
        machines.push_back(std::make_unique<Machine>(app, bus, name, unitChoice, std::move(wrap)));
        Pump();
        return *machines.back();
    }
    void Pump() {
        for (int round = 0; round < 6; ++round)
            for (auto& m : machines) m->lobby.Poll();
    }
    void Play(int ticks) {
        for (int tick = 0; tick < ticks; ++tick) {
            for (auto& m : machines) m->Form().PlayTick();
            Pump();
        }
    }
    // Every machine plays its ticks, taking in what the others sent between them, until
    // the host's digest has gone out; bounded by two digests' worth of ticks.
    bool HostSendsADigest(Machine& host) {
        const int before = host.lobby.SentRecords(nmStateDigest);
        for (int tick = 0; tick < 2 * TMainForm::StateDigestTicks; ++tick) {
            for (auto& m : machines) m->Form().PlayTick();
            Pump();
            if (host.lobby.SentRecords(nmStateDigest) > before) return true;
        }
        return false;
    }
};

TEST_F(Digests, AMemberThatLostAHitPointsRecordReportsTheDifferenceAndTheOthersDoNot) {
    Machine& host = Join("A", 0);
    Machine& member = Join("B", 1, true);
    Machine& other = Join("C", 2);
    const auto report = member.fixture.Form().Files().Writable("desync-report.txt");
    // Everybody agrees before anything is lost.
    ASSERT_TRUE(HostSendsADigest(host));
    EXPECT_EQ(member.Form().DesyncCount, 0);
    EXPECT_EQ(other.Form().DesyncCount, 0);

    // The host sets the third's unit to 120 hit points; the member never hears of it.
    host.lobby.SendHitPoints(120, other.Id(), false);
    Pump();
    ASSERT_EQ(lossy->Lost(), 1);
    ASSERT_EQ(other.Form().FindUnit(other.Id())->HitPoints, 120);
    ASSERT_NE(member.Form().FindUnit(other.Id())->HitPoints, 120);
    const StateDigestMessage hosts = host.Form().MakeStateDigest();
    const StateDigestMessage members = member.Form().MakeStateDigest();
    ASSERT_NE(hosts.HitPointsDigest, members.HitPointsDigest);

    ASSERT_TRUE(HostSendsADigest(host));
    EXPECT_EQ(member.Form().DesyncCount, 1);
    EXPECT_EQ(other.Form().DesyncCount, 0);
    EXPECT_EQ(host.Form().DesyncCount, 0);
    const auto lines = LinesOf(report);
    ASSERT_EQ(lines.size(), 1u) << report;
    // The tick, and both values of the field that differs; the fields that agree are left out.
    EXPECT_NE(lines[0].find("At the host's tick " + std::to_string(host.Form().FrameCount)), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("hit points digest: host " + std::to_string(hosts.HitPointsDigest) + ", here " +
                            std::to_string(members.HitPointsDigest)),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("scores digest"), std::string::npos) << lines[0];
    const auto errors = member.Form().Files().Writable("ERRORS.LOG");
    EXPECT_EQ(Occurrences(errors, "the host's state digest differs"), 1);

    // The next digest finds the same difference: the report has it again, the error log
    // not within the minute.
    ASSERT_TRUE(HostSendsADigest(host));
    EXPECT_EQ(LinesOf(report).size(), 2u);
    EXPECT_EQ(Occurrences(errors, "the host's state digest differs"), 1);
    EXPECT_FALSE(std::filesystem::exists(other.Form().Files().Writable("desync-report.txt")));
}

// A unit hurt before a player joins: the newcomer's copy is set whole by its first move,
// and the host's word on its hit points, said again once the newcomer has made it, puts
// it back where the host has it. Both the host's own unit and a member's are hurt.
TEST_F(Digests, ANewcomerHoldsTheHitPointsOfUnitsHurtBeforeItJoined) {
    Machine& host = Join("A", 0);
    Machine& member = Join("B", 1);
    Play(10);
    host.lobby.SendHitPoints(120, member.Id(), false);
    host.lobby.SendHitPoints(75, host.Id(), false);
    Pump();
    ASSERT_EQ(member.Form().FindUnit(member.Id())->HitPoints, 120);
    ASSERT_EQ(host.Form().FindUnit(host.Id())->HitPoints, 75);

    Machine& late = Join("C", 2);
    // Past the newcomer's first digests, to three it checks.
    while (late.Form().FrameCount < TMainForm::StateDigestTicks) ASSERT_TRUE(HostSendsADigest(host));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(HostSendsADigest(host));
    for (Machine* m : {&host, &member, &late}) {
        EXPECT_EQ(m->Form().FindUnit(member.Id())->HitPoints, 120) << m->Form().FrameCount;
        EXPECT_EQ(m->Form().FindUnit(host.Id())->HitPoints, 75);
    }
    EXPECT_EQ(late.Form().MakeStateDigest().HitPointsDigest, host.Form().MakeStateDigest().HitPointsDigest);
    EXPECT_EQ(late.Form().DesyncCount, 0);
    EXPECT_EQ(member.Form().DesyncCount, 0);
    EXPECT_FALSE(std::filesystem::exists(late.Form().Files().Writable("desync-report.txt")));
    EXPECT_FALSE(std::filesystem::exists(member.Form().Files().Writable("desync-report.txt")));
}

// The host sets a unit's hit points and dies before one member has heard of it: once the
// member that took over has settled in, it says the hurt units' hit points again, and the
// member's world holds what the others' do. The new host's first digest comes before
// that (the host goes just before a digest is due): it is not held against the member,
// nor are the digests after the repair, which agree.
TEST_F(Digests, AHitPointsRecordTheOldHostSentAndOneMemberLostIsMadeGoodByTheNewHost) {
    Join("A", 0);
    Machine& heir = Join("B", 1);
    Machine& member = Join("C", 2, true);
    // Five ticks before a digest is due, long after the host's own repeat for the
    // newcomers, and the member past a newcomer's first digests.
    const auto due = [&] {
        return member.Form().FrameCount >= TMainForm::StateDigestTicks &&
               heir.Form().StateDigestTimer == TMainForm::StateDigestTicks - 5;
    };
    for (int tick = 0; tick < 2 * TMainForm::StateDigestTicks && !due(); ++tick) Play(1);
    ASSERT_TRUE(due());
    machines.front()->lobby.SendHitPoints(120, heir.Id(), false);
    Pump();
    ASSERT_EQ(lossy->Lost(), 1);
    ASSERT_EQ(heir.Form().FindUnit(heir.Id())->HitPoints, 120);
    ASSERT_NE(member.Form().FindUnit(heir.Id())->HitPoints, 120);

    // The host goes before it could say anything again.
    machines.front().reset();
    machines.erase(machines.begin());
    Pump();
    ASSERT_TRUE(heir.lobby.IsHost());
    const int before = heir.lobby.SentRecords(nmHitPoints);
    const int digests = heir.lobby.SentRecords(nmStateDigest);
    for (int tick = 0; tick < 2 * TMainForm::HurtUnitsRepeatTicks && heir.lobby.SentRecords(nmHitPoints) == before;
         ++tick)
        Play(1);
    ASSERT_GT(heir.lobby.SentRecords(nmHitPoints), before) << "the new host never said the hit points again";
    ASSERT_GT(heir.lobby.SentRecords(nmStateDigest), digests) << "no digest came before the repair";
    EXPECT_EQ(member.Form().FindUnit(heir.Id())->HitPoints, 120);
    EXPECT_EQ(member.Form().MakeStateDigest().HitPointsDigest, heir.Form().MakeStateDigest().HitPointsDigest);

    for (int i = 0; i < 2; ++i) ASSERT_TRUE(HostSendsADigest(heir));
    EXPECT_EQ(member.Form().DesyncCount, 0);
    EXPECT_EQ(heir.Form().DesyncCount, 0);
}

TEST_F(Digests, ADigestFromAnybodyButTheHostCountsForNothingAndAFloodFromTheHostFillsNoReport) {
    Machine& host = Join("A", 0);
    Machine& member = Join("B", 1);
    Machine& forger = Join("C", 2);
    // Past a newcomer's first digests, and one digest of the host's own, found alike.
    Play(TMainForm::StateDigestTicks + TMainForm::StateDigestTicks * 3 / 5);
    ASSERT_EQ(host.lobby.SentRecords(nmStateDigest), 1);
    ASSERT_EQ(member.Form().DesyncCount, 0);
    StateDigestMessage forged = forger.Form().MakeStateDigest();
    forged.HitPointsDigest ^= 0x5A5A;
    forged.Units += 3;
    forger.lobby.SendStateDigest(forged);
    Pump();
    EXPECT_EQ(member.Form().DesyncCount, 0);
    EXPECT_EQ(host.Form().DesyncCount, 0);
    // The same record from the host is taken: the fixture can tell one from the other.
    host.lobby.SendStateDigest(forged);
    Pump();
    EXPECT_EQ(member.Form().DesyncCount, 1);
    // A host that sends them far faster than every 250 ticks fills no report with them.
    for (int i = 0; i < 20; ++i) host.lobby.SendStateDigest(forged);
    Pump();
    EXPECT_EQ(member.Form().DesyncCount, 1);
    EXPECT_EQ(LinesOf(member.Form().Files().Writable("desync-report.txt")).size(), 1u);
}

}  // namespace
}  // namespace kv
