// A whole practice game with three computer players, as a person would start it: the
// players fight and score, hold the objective, stay inside the permitted area, and
// their units move in the trace exactly as the controls move a player's unit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/program_runner.h"

namespace kv {
namespace {

using nlohmann::json;

constexpr const char* kKillSuffixes[] = {"に撃破されました。", "の砲弾かロケットの直撃を受けてばらばらになりました。",
                                         "の攻撃でばらばらになりました。", "に爆撃されて消滅しました。"};

struct UnitSample {
    std::int64_t tick;
    double posX, posY;
    int angle;
    double throttle, topSpeed, turnFactor;
    int hitPoints, evadeState, controlFlags, moveTicks;
    bool aircraft, visible;
};

// A bot unit's step from one traced tick to the next, judged by the unit's movement
// rules: the turn (only at flying or driving speed, at most one step), the throttle
// step of its kind, and a move of round(20 × top speed × throttle) pixels along its heading.
std::optional<std::string> StepBreaksTheRules(const UnitSample& a, const UnitSample& b) {
    const int step = static_cast<int>(std::lround(0.1818 * a.turnFactor * 20));
    int turned = std::abs(b.angle - a.angle);
    turned = std::min(turned, 360 - turned);
    if (a.throttle < 0.5 && turned != 0) return "turned below half throttle";
    // A turn at the wrap lands on 359 or 0 rather than a full step on.
    if (turned > step + 1) return "turned " + std::to_string(turned) + " degrees in a tick";
    const double throttleStep = a.aircraft ? 0.1 : 0.01;
    if (std::abs(b.throttle - a.throttle) > throttleStep + 1e-4) return "throttle jumped";
    if (a.aircraft && a.throttle >= 0.5 && b.throttle < 0.5 - 1e-6) return "an aircraft in flight slowed below half";
    const double moved = std::hypot(b.posX - std::round(a.posX), b.posY - std::round(a.posY));
    const double expected = std::round(20 * b.topSpeed * b.throttle);
    if (std::abs(moved - expected) > 1.5)
        return "moved " + std::to_string(moved) + " pixels where the rules give " + std::to_string(expected);
    const double rad = b.angle * 3.14159265358979323846 / 180;
    if (expected >= 2) {
        const double along = (b.posX - std::round(a.posX)) * std::cos(rad) +
                             (b.posY - std::round(a.posY)) * std::sin(rad);
        if (along < expected - 1.5) return "moved off its heading";
    }
    return std::nullopt;
}

TEST(BotsGame, ThreeComputerPlayersFightHoldTheObjectiveAndStayInside) {
    test::ProgramFolder folder;
    const pid_t pid = folder.Start(
        {"--solo", "--bots", "3", "--ticks", "9000", "--seed", "11", "--trace", folder.File("trace.jsonl").string()});
    // Nine thousand ticks of four machines under the sanitizers on a busy machine.
    ASSERT_EQ(test::Wait(pid, 1800000), 0) << folder.Output();

    std::map<std::int64_t, std::string> botNames;  // player number -> BOTn
    int lastJapan = 0, lastAllied = 0;
    {
        // The players once all are in, and the scores of the last tick.
        std::ifstream in(folder.File("trace.jsonl"));
        std::string last;
        for (std::string line; std::getline(in, line); last = line) {
            if (botNames.size() == 3) continue;
            const json tick = json::parse(line);
            for (const auto& p : tick["Players"]) {
                const std::string name = p["Name"];
                if (name.rfind("BOT", 0) == 0) botNames[p["Number"].get<std::int64_t>()] = name;
            }
        }
        ASSERT_FALSE(last.empty());
        const json tick = json::parse(last);
        lastJapan = tick["Form"]["JapanOccupation"];
        lastAllied = tick["Form"]["AlliedOccupation"];
    }
    // Each computer player's own trace shows its own unit as its controls move it.
    std::map<std::int64_t, std::vector<UnitSample>> samples;
    for (const auto& [id, name] : botNames) {
        std::ifstream in(folder.File("trace." + name + ".jsonl"));
        ASSERT_TRUE(in) << name;
        for (std::string line; std::getline(in, line);) {
            const json tick = json::parse(line);
            for (const auto& s : tick["Sprites"]) {
                if (s["Class"] != "TMilunit" || s["OwnerId"] != id || tick["LocalPlayer"] != id) continue;
                samples[id].push_back(UnitSample{tick["Tick"], s["PosX"], s["PosY"], s["Angle"], s["Throttle"],
                                                 s["TopSpeed"], s["TurnFactor"], s["HitPoints"], s["EvadeState"],
                                                 s["ControlFlags"], s["MoveTicks"], s["IsAircraft"], s["IsVisible"]});
            }
        }
    }
    ASSERT_EQ(botNames.size(), 3u);
    std::set<std::string> names;
    for (const auto& [id, name] : botNames) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"BOT1", "BOT2", "BOT3"}));

    // Occupation points were scored by the host's census.
    EXPECT_GT(lastJapan + lastAllied, 0);

    // Kills by computer players, and no computer player arrested for desertion.
    int botKills = 0;
    for (const std::string& line : folder.LogLines()) {
        for (const auto& [id, name] : botNames) {
            EXPECT_EQ(line.find(name + "は逃亡したため憲兵に逮捕されました。"), std::string::npos) << line;
            for (const char* suffix : kKillSuffixes)
                if (line.find(name + suffix) != std::string::npos) ++botKills;
        }
    }
    EXPECT_GT(botKills, 0);

    // Every bot's unit moves, and each traced step keeps to the movement rules.
    ASSERT_EQ(samples.size(), 3u);
    bool sawAircraft = false, sawTank = false;
    for (const auto& [owner, list] : samples) {
        double travelled = 0;
        int judged = 0;
        for (std::size_t i = 1; i < list.size(); ++i) {
            const UnitSample& a = list[i - 1];
            const UnitSample& b = list[i];
            // Consecutive ticks of the same living unit (a respawn starts a new one).
            if (b.tick != a.tick + 1 || b.moveTicks != a.moveTicks + 1 || !a.visible || !b.visible ||
                a.hitPoints <= 0 || b.hitPoints <= 0)
                continue;
            travelled += std::hypot(b.posX - a.posX, b.posY - a.posY);
            ++judged;
            if (const auto fault = StepBreaksTheRules(a, b)) {
                ADD_FAILURE() << botNames[owner] << " at tick " << b.tick << ": " << *fault;
                break;
            }
        }
        EXPECT_GT(judged, 1000) << botNames[owner];
        EXPECT_GT(travelled, 2000) << botNames[owner];
        for (const UnitSample& s : list) (s.aircraft ? sawAircraft : sawTank) = true;
    }
    EXPECT_TRUE(sawAircraft);
    EXPECT_TRUE(sawTank);
}

// Hosting a network game, the computer players join it through real TCP connections
// to this machine, as players on other machines would.
TEST(BotsGame, ComputerPlayersJoinANetworkGameThroughTheHostsPort) {
    test::ProgramFolder folder;
    const std::string port = std::to_string(test::FreePort());
    const pid_t pid = folder.Start({"--host", "--port", port, "--no-port-mapping", "--bots", "2", "--wait-players", "3",
                                    "--ticks", "400", "--seed", "5", "--trace", folder.File("trace.jsonl").string()});
    ASSERT_EQ(test::Wait(pid), 0) << folder.Output();
    std::map<std::int64_t, std::string> bots;
    std::int64_t hostId = 0;
    std::map<std::int64_t, std::set<std::pair<double, double>>> places;  // bot -> where the host saw its unit
    {
        std::ifstream in(folder.File("trace.jsonl"));
        for (std::string line; std::getline(in, line);) {
            const json tick = json::parse(line);
            if (tick["Host"] == true) hostId = tick["LocalPlayer"];
            for (const auto& p : tick["Players"]) {
                const std::string name = p["Name"];
                if (name.rfind("BOT", 0) == 0) bots[p["Number"].get<std::int64_t>()] = name;
            }
            for (const auto& s : tick["Sprites"])
                if (s["Class"] == "TMilunit" && bots.count(s["OwnerId"].get<std::int64_t>()))
                    places[s["OwnerId"].get<std::int64_t>()].insert({s["PosX"].get<double>(), s["PosY"].get<double>()});
        }
    }
    ASSERT_NE(hostId, 0);
    ASSERT_EQ(bots.size(), 2u);
    for (const auto& [id, name] : bots) {
        // The host's world holds the bot's unit, moving.
        EXPECT_GT(places[id].size(), 100u) << name;
        // The bot's own machine is a member of the host's session, not a host of its own
        // (until the player leaves at the end, and the session passes to a bot).
        std::ifstream in(folder.File("trace." + name + ".jsonl"));
        int asMember = 0;
        for (std::string line; std::getline(in, line);) {
            const json tick = json::parse(line);
            EXPECT_EQ(tick["LocalPlayer"], id) << name;
            if (tick["Players"].size() == 3 && tick["Host"] == false) ++asMember;
        }
        EXPECT_GT(asMember, 300) << name;
    }
    // Their logs are their own, beside the player's.
    EXPECT_TRUE(std::filesystem::exists(folder.File("bots/BOT1/netplay.log")));
}

TEST(BotsGame, ComputerPlayersBeyondSixteenAreRefused) {
    test::ProgramFolder folder;
    // Fifteen bots and the player fill the session; nothing more can be asked for.
    EXPECT_NE(folder.Run({"--solo", "--bots", "16", "--ticks", "5"}), 0);
    EXPECT_NE(folder.Output().find("--bots"), std::string::npos) << folder.Output();
}

}  // namespace
}  // namespace kv
