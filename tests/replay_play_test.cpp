// Replays of real games: each machine of a network game on loopback writes its replay,
// and each replay, played on its own with no session, gives that machine's trace again.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/log_checks.h"
#include "support/program_runner.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AwaitLog;
using test::FreePort;
using test::ProgramFolder;
using test::TraceWatch;

std::string Login(const std::string& name) { return " :   " + name + " さんがログインしました。"; }

std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Empty when both traces hold the same lines; else where they part.
std::string FirstDifference(const fs::path& recorded, const fs::path& replayed) {
    const auto a = Lines(recorded), b = Lines(replayed);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return "line " + std::to_string(i + 1) + " differs:\n  " + a[i] + "\n  " + b[i];
    if (a.size() != b.size())
        return "the recorded trace has " + std::to_string(a.size()) + " lines, the replayed one " +
               std::to_string(b.size());
    if (a.empty()) return "both traces are empty";
    return "";
}

std::set<long long> PlayerNumbers(const json& tick) {
    std::set<long long> numbers;
    for (const auto& player : tick["Players"]) numbers.insert(player["Number"].get<long long>());
    return numbers;
}

std::set<long long> UnitOwners(const json& tick) {
    std::set<long long> owners;
    for (const auto& sprite : tick["Sprites"])
        if (sprite["Class"] == "TMilunit" && sprite["HitPoints"].get<long long>() > 0)
            owners.insert(sprite["OwnerId"].get<long long>());
    return owners;
}

// The only replay a machine's own replays/ folder holds.
fs::path OnlyReplay(const ProgramFolder& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder.File("replays"), ec))
        if (item.path().extension() == ".kvr") found.push_back(item.path());
    return found.size() == 1 ? found.front() : fs::path();
}

TEST(ReplayPlay, EachOfFourNetworkMachinesReplaysToItsOwnTrace) {
    const std::string port = std::to_string(FreePort());
    ProgramFolder host("host"), first("first"), second("second"), third("third");
    // The host flies a fighter with its guns going and turns; the others drive tanks,
    // one of them turning and firing as well, so that the replays carry keys and shots.
    const auto hostScript = host.Write("keys.txt", "20 down VK_SPACE\n60 down VK_LEFT\n160 up VK_LEFT\n");
    const auto tankScript = second.Write("keys.txt", "30 down VK_RIGHT\n90 up VK_RIGHT\n100 down VK_SPACE\n");
    const auto args = [](const ProgramFolder& folder, std::vector<std::string> more, const std::string& unit,
                         bool record) {
        // Nobody ticks before all four are in: a unit hit before a machine joins would be
        // whole on that machine (it takes its type's hit points on its first move there).
        for (const std::string a : {"--wait-players", "4", "--unit", unit.c_str(), "--tick-ms", "5", "--trace"})
            more.push_back(a);
        more.push_back(folder.File("trace.jsonl").string());
        if (record) {
            more.push_back("--record");
            more.push_back(folder.File("game.kvr").string());
        }
        return more;
    };
    const pid_t hostPid = host.Start(args(host, {"--host", "--port", port, "--input-script", hostScript.string()}, "0",
                                          true),
                                     "Hana");
    ASSERT_TRUE(AwaitLog(host, Login("Hana"))) << host.Output();
    const pid_t firstPid = first.Start(args(first, {"--join", "127.0.0.1:" + port}, "3", true), "Ichiro");
    ASSERT_TRUE(AwaitLog(host, Login("Ichiro"))) << first.Output();
    const pid_t secondPid = second.Start(
        args(second, {"--join", "127.0.0.1:" + port, "--input-script", tankScript.string()}, "2", true), "Jiro");
    ASSERT_TRUE(AwaitLog(host, Login("Jiro"))) << second.Output();
    // The third is recorded as every network game is: into replays/ of its folder.
    const pid_t thirdPid = third.Start(args(third, {"--join", "127.0.0.1:" + port}, "3", false), "Saburo");
    ASSERT_TRUE(AwaitLog(host, Login("Saburo"))) << third.Output();

    const ProgramFolder* machines[] = {&host, &first, &second, &third};
    TraceWatch watches[] = {TraceWatch(host), TraceWatch(first), TraceWatch(second), TraceWatch(third)};
    for (std::size_t m = 0; m < 4; ++m)
        EXPECT_TRUE(watches[m].Await([](const json& tick) {
            return tick["Scene"] == 9 && PlayerNumbers(tick).size() == 4 && UnitOwners(tick) == PlayerNumbers(tick);
        })) << machines[m]->Path();
    // Play goes on past the scripts' last keys on every machine.
    for (auto& watch : watches)
        EXPECT_TRUE(watch.Await([](const json& tick) { return tick["Tick"].get<long long>() > 300; }));
    for (const pid_t pid : {thirdPid, secondPid, firstPid, hostPid}) EXPECT_EQ(test::Stop(pid), 0);

    // The host's digests found every member's world as the host decided it.
    for (const auto* machine : machines) {
        std::vector<fs::path> reports;
        std::error_code ec;
        for (const auto& folder : {machine->Path(), machine->File("replays")})
            for (const auto& item : fs::directory_iterator(folder, ec))
                if (test::EndsWith(item.path().string(), ".desync.txt") ||
                    item.path().filename() == "desync-report.txt")
                    reports.push_back(item.path());
        EXPECT_TRUE(reports.empty()) << reports.front().string();
    }

    const fs::path replays[] = {host.File("game.kvr"), first.File("game.kvr"), second.File("game.kvr"),
                                OnlyReplay(third)};
    for (std::size_t m = 0; m < 4; ++m) {
        ASSERT_TRUE(fs::exists(replays[m])) << machines[m]->Path();
        ProgramFolder player("replayer" + std::to_string(m));
        const fs::path trace = player.File("replayed.jsonl");
        EXPECT_EQ(player.Run({"--replay", replays[m].string(), "--trace", trace.string()}), 0) << player.Output();
        const std::string difference = FirstDifference(machines[m]->File("trace.jsonl"), trace);
        EXPECT_EQ(difference, "") << "the replay of " << machines[m]->Path();
    }
}

std::vector<std::string> ReplayNames(const ProgramFolder& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder.File("replays"), ec))
        if (item.path().extension() == ".kvr") names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A network game is recorded into replays/ unless the settings say RECORD=0, and the
// folder keeps the last 20: the oldest go as a new one comes.
TEST(ReplayPlay, NetworkGamesAreRecordedIntoReplaysUnlessTheSettingsSayNoAndTheLast20AreKept) {
    struct Case {
        const char* settings;
        int oldReplays;
        std::size_t replaysAfter;
    } cases[] = {
        {"", 0, 1},
        {"[SYSTEM]\r\nRECORD=0\r\n", 0, 0},
        {"[SYSTEM]\r\nRECORD=1\r\n", 25, 20},
    };
    for (const auto& c : cases) {
        ProgramFolder folder("alone");
        if (*c.settings) folder.Write("Korvastel.ini", c.settings);
        fs::create_directories(folder.File("replays"));
        for (int i = 0; i < c.oldReplays; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "replays/20200101-0000%02d-Old.kvr", i);
            folder.Write(name, "KVREPLAY 1\nbegin\n");
        }
        const std::string port = std::to_string(FreePort());
        ASSERT_EQ(folder.Run({"--host", "--port", port, "--ticks", "30"}, "Hana"), 0) << folder.Output();
        const auto names = ReplayNames(folder);
        EXPECT_EQ(names.size(), c.replaysAfter) << c.settings;
        if (c.replaysAfter == 0) continue;
        // The newest is this game's, named by its date, time and player; the oldest went.
        EXPECT_TRUE(test::EndsWith(names.back(), "-Hana.kvr")) << names.back();
        EXPECT_EQ(names.back().size(), std::string("YYYYMMDD-HHMMSS-Hana.kvr").size()) << names.back();
        if (c.oldReplays > 0) {
            EXPECT_EQ(names.front(), "20200101-000006-Old.kvr");
        }
        ProgramFolder player("replayer");
        const fs::path trace = player.File("replayed.jsonl");
        EXPECT_EQ(player.Run({"--replay", folder.File("replays/" + names.back()).string(), "--trace", trace.string()}),
                  0)
            << player.Output();
        EXPECT_FALSE(Lines(trace).empty());
    }
}

}  // namespace
}  // namespace kv
