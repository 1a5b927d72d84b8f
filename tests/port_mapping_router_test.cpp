// The real game hosting behind a real home router: miniupnpd in network namespaces of
// the test's own (the router's outside leads to one more namespace and nowhere else), so
// every search and question the game sends stays inside them. Needs root and miniupnpd;
// without them the test says why and skips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/program_runner.h"

// Handed to every child by Spawn, so a child inherits the test's own variables; StartHost has to
// strip KORVASTEL_NO_PORT_MAPPING for that reason.
extern char** environ;

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMiniupnpd = "/usr/sbin/miniupnpd";
// The router's outside: miniupnpd forwards nothing on a private or reserved address.
constexpr const char* kPublic = "192.0.1.101";
constexpr const char* kInside = "192.168.77.2";

// Starts a command with its output into a file; the process id.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncated at each start, so a file shared by several commands, such as setup.txt, holds the
    // output of the latest one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they are added: standard output must already be the file when
    // standard error is joined to it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// A file that does not exist yet reads as empty text, so polling can begin before the program has
// written anything.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a setup command to its end: its output, or an error naming it.
struct Command {
    // Stays -1 when the command could not be started; otherwise it is what Wait gives, where 0 is
    // success.
    int status = -1;
    std::string output;
};
Command RunCommand(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
    Command result;
    const pid_t pid = Spawn(args, scratch);
    if (pid < 0) return result;
    result.status = Wait(pid, 60000);
    result.output = ReadFile(scratch);
    return result;
}

// Waits, bounded, until the test holds.
template <typename Test>
bool Eventually(Test test, std::chrono::milliseconds patience = std::chrono::milliseconds(kPatienceMs)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!test()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A home: the game's namespace behind a router namespace, whose outside `wan` is tied to
// a third namespace standing for the internet.
class Home {
public:
    // Holds the folder by reference and writes into it even while being destroyed, so the folder
    // must be declared before the Home.
    explicit Home(const ProgramFolder& folder) : folder_(folder) {
        // The process id keeps test programs running side by side apart: process 4321 gets
        // kvpm4321-r, kvpm4321-g and kvpm4321-o.
        const std::string tag = "kvpm" + std::to_string(getpid());
        router_ = tag + "-r";
        game_ = tag + "-g";
        outside_ = tag + "-o";
    }
    // Ends the daemon before its namespace is deleted. SIGTERM lets it finish in order, and
    // SIGKILL follows if the wait gives up. Build notes each namespace in made_ as soon as it
    // exists, so one that failed halfway is cleared up too.
    ~Home() {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            if (Wait(daemon_, 30000) < 0) kill(daemon_, SIGKILL);
        }
        for (const auto& ns : made_) RunCommand({"ip", "netns", "del", ns}, folder_.File("cleanup.txt"));
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    // Builds the namespaces; false with the reason when this machine cannot.
    bool Build(std::string& why) {
        for (const auto& ns : {router_, game_, outside_}) {
            if (!Ip({"netns", "add", ns}, why)) return false;
            made_.push_back(ns);
            if (!Ip({"-n", ns, "link", "set", "lo", "up"}, why)) return false;
        }
        // The chain stops at the first command that fails, which has then filled in why. Each veth
        // pair has one end in the router and the other, eth0, in its neighbour's namespace. The
        // order counts: a link must exist before it gets an address, and the default route can be
        // added once the game's end has its address and is up.
        return Ip({"-n", router_, "link", "add", "wan", "type", "veth", "peer", "name", "eth0", "netns", outside_},
                  why) &&
               Ip({"-n", outside_, "link", "set", "eth0", "up"}, why) &&
               Ip({"-n", router_, "addr", "add", std::string(kPublic) + "/24", "dev", "wan"}, why) &&
               Ip({"-n", router_, "link", "set", "wan", "up"}, why) &&
               Ip({"-n", router_, "link", "add", "lan", "type", "veth", "peer", "name", "eth0", "netns", game_}, why) &&
               Ip({"-n", router_, "addr", "add", "192.168.77.1/24", "dev", "lan"}, why) &&
               Ip({"-n", router_, "link", "set", "lan", "up"}, why) &&
               Ip({"-n", game_, "addr", "add", std::string(kInside) + "/24", "dev", "eth0"}, why) &&
               Ip({"-n", game_, "link", "set", "eth0", "up"}, why) &&
               Ip({"-n", game_, "route", "add", "default", "via", "192.168.77.1"}, why) && Tables(why);
    }

    // Starts miniupnpd on the router and waits until it listens.
    bool StartRouter(bool upnp, std::string& why) {
        // NAT-PMP is on in both cases, UPnP only by the flag; with both on, the game is expected
        // to use UPnP. The table name kvpm must match the one Tables creates. The allow line
        // covers the game's port 1944 at its address, and the deny line turns down the rest.
        const auto conf = folder_.Write("miniupnpd.conf",
                                        "ext_ifname=wan\n"
                                        "listening_ip=lan\nhttp_port=0\nenable_upnp=" +
                                            std::string(upnp ? "yes" : "no") +
                                            "\nenable_natpmp=yes\nipv6_disable=yes\n"
                                            "secure_mode=yes\nsystem_uptime=no\n"
                                            "upnp_table_name=kvpm\nupnp_nat_table_name=kvpm\n"
                                            "uuid=6b6f7276-6173-7465-6c00-000000000077\n"
                                            "allow 1024-65535 192.168.77.0/24 1024-65535\n"
                                            "deny 0-65535 0.0.0.0/0 0-65535\n");
        const auto said = folder_.File("miniupnpd.txt");
        // With -d miniupnpd stays in the foreground and writes its messages to its output, so
        // daemon_ is the process to signal and miniupnpd.txt grows as it works.
        daemon_ = Spawn({"ip", "netns", "exec", router_, kMiniupnpd, "-d", "-f", conf.string(), "-P",
                         folder_.File("miniupnpd.pid").string()},
                        said);
        if (daemon_ < 0) {
            why = "cannot start miniupnpd";
            return false;
        }
        if (Eventually([&] { return ReadFile(said).find("Listening for NAT-PMP") != std::string::npos; })) return true;
        why = "miniupnpd did not come up: " + ReadFile(said);
        return false;
    }

    // What miniupnpd has said so far.
    std::string RouterSaid() const { return ReadFile(folder_.File("miniupnpd.txt")); }

    // The forwards to the game that miniupnpd holds on the router.
    std::vector<std::string> Forwards() const {
        const auto listing = RunCommand({"ip", "netns", "exec", router_, "nft", "list", "chain", "inet", "kvpm",
                                         "prerouting_miniupnpd"},
                                        folder_.File("nft.txt"));
        std::vector<std::string> forwards;
        std::istringstream lines(listing.output);
        for (std::string line; std::getline(lines, line);)
            if (line.find(std::string("dnat ip to ") + kInside + ":") != std::string::npos) forwards.push_back(line);
        return forwards;
    }

    // The game, hosting in its namespace, with KORVASTEL_NO_PORT_MAPPING as given (the
    // tests' own setting, "1", or none at all).
    pid_t StartHost(const std::vector<std::string>& extra, const char* noPortMapping = nullptr) const {
        // env wants its options first, then assignments, then the command. The variable is removed
        // in any case and set again only when asked for, so the test's own environment does not
        // decide. env and ip netns exec replace themselves with the command they run, so the
        // process id stays good for Stop and Wait.
        std::vector<std::string> args{"env", "-u", "KORVASTEL_NO_PORT_MAPPING"};
        if (noPortMapping) args.push_back(std::string("KORVASTEL_NO_PORT_MAPPING=") + noPortMapping);
        for (const char* a : {"ip", "netns", "exec"}) args.push_back(a);
        args.push_back(game_);
        for (auto& a : folder_.Arguments("Hana", extra)) args.push_back(std::move(a));
        return Spawn(args, folder_.File("out.txt"));
    }

private:
    bool Ip(std::vector<std::string> args, std::string& why) const {
        args.insert(args.begin(), "ip");
        const auto result = RunCommand(args, folder_.File("setup.txt"));
        if (result.status == 0) return true;
        why = "`ip";
        for (std::size_t i = 1; i < args.size(); ++i) why += " " + args[i];
        why += "` failed: " + result.output;
        return false;
    }

    // The chains miniupnpd fills, as a router's start-up script makes them.
    bool Tables(std::string& why) const {
        // The three lower chains hook into the kernel and jump to the empty ones, which the daemon
        // fills; without the jumps its rules would have no effect. Forwards reads
        // prerouting_miniupnpd.
        const auto rules = folder_.Write("router.nft", R"(table inet kvpm {
    chain miniupnpd {
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
    chain forward {
        type filter hook forward priority filter; policy accept
        jump miniupnpd
    }
    chain prerouting {
        type nat hook prerouting priority dstnat; policy accept
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority srcnat; policy accept
        jump postrouting_miniupnpd
    }
}
)");
        const auto result = RunCommand({"ip", "netns", "exec", router_, "nft", "-f", rules.string()},
                                       folder_.File("setup.txt"));
        if (result.status == 0) return true;
        why = "nft failed: " + result.output;
        return false;
    }

    const ProgramFolder& folder_;
    std::string router_, game_, outside_;
    std::vector<std::string> made_;
    pid_t daemon_ = -1;
};

// A game's process, killed if the test ends before the game does.
struct Game {
    explicit Game(pid_t started) : pid(started) {}
    // Collecting the killed process with waitpid keeps it from staying behind as a zombie. Each
    // test declares its Game after the Home, so the game is gone before the router is taken down.
    ~Game() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;
    // The process id is given up before the wait, so the destructor cannot signal a number the
    // system may have passed on to another process. Afterwards pid is -1, so a Game is waited for
    // or stopped once. The full name is needed because the member hides the function.
    int Wait() { return kv::test::Wait(std::exchange(pid, -1)); }
    int Stop() { return kv::test::Stop(std::exchange(pid, -1)); }
    pid_t pid;
};

// A log that does not exist gives an empty list. The message may hold a bracket itself, as in
// (UPnP, lease 3600 s), so the time stamp is cut at the last opening one.
std::vector<std::string> PortMappingLines(const ProgramFolder& folder) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(folder.File("ERRORS.LOG")));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Without the time stamp at the end.
        if (line.rfind("Port mapping: ", 0) == 0) lines.push_back(line.substr(0, line.rfind(" (")));
    }
    return lines;
}

std::string Unready() {
    if (geteuid() != 0) return "needs root for network namespaces";
    if (!std::filesystem::exists(kMiniupnpd)) return "needs miniupnpd (scripts/test-packages.txt)";
    return "";
}

struct RouterCase {
    const char* name;
    bool upnp;
    std::vector<std::string> lines;  // while hosting, then after the exit
};

TEST(PortMappingRouter, TheHostsPortIsForwardedWhileItHostsAndNotAfter) {
    if (const std::string why = Unready(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<RouterCase> cases = {
        {"UPnP IGD",
         true,
         {"Port mapping: the router forwards 192.0.1.101:1944 to this game's port 1944 (UPnP, lease 3600 s)",
          "Port mapping: the router's forward of 192.0.1.101:1944 is taken back (UPnP)"}},
        {"NAT-PMP alone",
         false,
         {"Port mapping: the router forwards 192.0.1.101:1944 to this game's port 1944 (NAT-PMP, lease 3600 s)",
          "Port mapping: the router's forward of 192.0.1.101:1944 is taken back (NAT-PMP)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder(c.upnp ? "upnp" : "natpmp");
        Home home(folder);
        std::string why;
        // A machine that cannot make namespaces skips the test, and leaving it here drops the
        // remaining cases too. A daemon that does not start where namespaces work is a failure.
        if (!home.Build(why)) GTEST_SKIP() << "this machine cannot make the namespaces: " << why;
        ASSERT_TRUE(home.StartRouter(c.upnp, why)) << why;
        // At 20 ms each, 100000000 ticks last about 23 days, so the game runs until Stop ends it.
        Game host(home.StartHost({"--host", "--tick-ms", "20", "--ticks", "100000000"}));
        ASSERT_GT(host.pid, 0);
        ASSERT_TRUE(Eventually([&] { return !home.Forwards().empty(); }))
            << "no forward on the router; the game said: " << ReadFile(folder.File("out.txt"));
        // The rule can be on the router before the game has written its line, so the log gets a
        // wait of its own.
        ASSERT_TRUE(Eventually([&] { return !PortMappingLines(folder).empty(); }));
        EXPECT_EQ(PortMappingLines(folder), std::vector<std::string>{c.lines[0]});
        // Closed as a player closes the window.
        EXPECT_EQ(host.Stop(), 0) << ReadFile(folder.File("out.txt"));
        // Checked without waiting: the forward has to be gone by the time the process has ended.
        EXPECT_TRUE(home.Forwards().empty()) << "the forward outlived the game";
        EXPECT_EQ(PortMappingLines(folder), c.lines);
    }
}

TEST(PortMappingRouter, AHostToldNotToAsksNothing) {
    if (const std::string why = Unready(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        const char* environment;
    };
    const std::vector<Case> cases = {
        {"--no-port-mapping", {"--no-port-mapping"}, nullptr},
        {"KORVASTEL_NO_PORT_MAPPING", {}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder(c.environment ? "environment" : "option");
        Home home(folder);
        std::string why;
        if (!home.Build(why)) GTEST_SKIP() << "this machine cannot make the namespaces: " << why;
        // The router runs and speaks both protocols, so silence is the game's choice and not the
        // lack of anyone to ask.
        ASSERT_TRUE(home.StartRouter(true, why)) << why;
        std::vector<std::string> extra{"--host", "--tick-ms", "5", "--ticks", "1000"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        Game host(home.StartHost(extra, c.environment));
        ASSERT_GT(host.pid, 0);
        EXPECT_EQ(host.Wait(), 0) << ReadFile(folder.File("out.txt"));
        // A game that asks always says what came of it, by its end at the latest.
        EXPECT_EQ(PortMappingLines(folder), std::vector<std::string>{});
        EXPECT_EQ(home.RouterSaid().find("SSDP M-SEARCH"), std::string::npos) << home.RouterSaid();
        EXPECT_EQ(home.RouterSaid().find("request received"), std::string::npos) << home.RouterSaid();
    }
}

TEST(PortMappingRouter, ARouterThatForwardsNothingCostsOneCalmLine) {
    if (const std::string why = Unready(); !why.empty()) GTEST_SKIP() << why;
    ProgramFolder folder;
    Home home(folder);
    std::string why;
    if (!home.Build(why)) GTEST_SKIP() << "this machine cannot make the namespaces: " << why;
    // No miniupnpd: nothing answers the search, and the gateway refuses NAT-PMP. The game
    // leaves play by itself, as with Escape.
    Game host(home.StartHost({"--host", "--tick-ms", "5", "--ticks", "2000"}));
    // 2000 ticks of 5 ms are about 10 s, longer than the 2 s the search waits, so the outcome is
    // known before the game ends.
    ASSERT_GT(host.pid, 0);
    EXPECT_EQ(host.Wait(), 0) << ReadFile(folder.File("out.txt"));
    // One line in all: with no forward held there is nothing to take back at the end. The gateway
    // named in it is the default route Build gave the game's namespace.
    EXPECT_EQ(PortMappingLines(folder),
              std::vector<std::string>{"Port mapping: none, so players outside this network may not reach port 1944 "
                                       "(UPnP: no UPnP router answered in 2 s; NAT-PMP: the gateway 192.168.77.1 "
                                       "does not speak NAT-PMP)"});
}

}  // namespace
}  // namespace kv::test
