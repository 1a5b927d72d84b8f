// Real runs of the game killed while they write the settings at their end. A player who
// pulls the plug there must find the settings as they were or as the run left them, never
// some keys of each, and no temporary file of ours lying about after the next start.
//
// The kills are timed by the file system, not by the clock: the test watches the folder
// (inotify) and kills the run the moment a temporary file of the settings is created or
// written. Whether a kill landed inside the write is then seen, not assumed: the
// temporary file is still there.
#include <gtest/gtest.h>

#include "support/program_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

const std::string kSettings = "Korvastel.ini";
const std::string kTemporaryPrefix = kSettings + ".tmp";

// The settings before the runs: another name, 256 colours, full screen, the background
// shown; a section of the player's own after them.
const std::string kOldSettings =
    "[SYSTEM]\r\nPLAYERNAME=Hana\r\nFIRST=1\r\nEIGHTBIT=1\r\nFULLSCR=1\r\nBGD=1\r\n[WEB]\r\nHOME=http://example.org/\r\n";
// Every one of the five keys changes.
const std::vector<std::string> kNewChoices = {"--ticks", "1", "--bits", "16", "--window", "--no-background"};
const std::string kNewName = "Kenji";

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Temporaries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kTemporaryPrefix, 0) == 0) names.insert(name);
    }
    return names;
}

struct Round {
    bool killed = false;       // the run died of the kill
    bool insideWrite = false;  // ... with its temporary file still there
    int status = -1;           // the exit status of a run that was not killed
};

// Runs the game once and kills it at the `killAt`-th creation or write of a temporary
// settings file (counting from 1); a run that ends before that is left to end.
Round RunAndKill(const test::ProgramFolder& folder, int killAt) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, folder.Path().c_str(), IN_CREATE | IN_MODIFY), 0);
    const pid_t pid = folder.Start(kNewChoices, kNewName);
    Round round;
    int seen = 0;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kPatienceMs);
    for (bool waiting = true; waiting;) {
        // Events are awaited; the short poll only lets the run's own end be noticed.
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 20) > 0) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || std::string(event->name).rfind(kTemporaryPrefix, 0) != 0) continue;
                if (++seen == killAt) {
                    kill(pid, SIGKILL);
                    waiting = false;
                    break;
                }
            }
        }
        if (waiting && waitpid(pid, &status, WNOHANG) == pid) {
            round.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            close(watch);
            return round;
        }
        if (waiting && std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run overstayed and was killed";
            kill(pid, SIGKILL);
            waiting = false;
        }
    }
    waitpid(pid, &status, 0);
    close(watch);
    round.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    round.insideWrite = round.killed && !Temporaries(folder.Path()).empty();
    if (!round.killed) round.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return round;
}

TEST(SettingsKill, FiftyKillsInsideTheExitsWriteLeaveNoStrayFileAndNeverAMixOfOldAndNewKeys) {
    test::ProgramFolder folder;
    // What a whole run leaves: the five keys new, in their places, the rest as it was.
    folder.Write(kSettings, kOldSettings);
    ASSERT_EQ(folder.Run(kNewChoices, kNewName), 0) << folder.Output();
    const std::string newSettings = ReadBytes(folder.File(kSettings));
    ASSERT_EQ(newSettings,
              "[SYSTEM]\r\nPLAYERNAME=Kenji\r\nFIRST=0\r\nEIGHTBIT=0\r\nFULLSCR=0\r\nBGD=0\r\n[WEB]\r\n"
              "HOME=http://example.org/\r\n");
    ASSERT_TRUE(Temporaries(folder.Path()).empty());

    // Kills at the first or second creation or write of a temporary file, and now and
    // then at the fourth: a single rewrite has only two, so that run ends by itself,
    // while several rewrites would be killed between two of them.
    constexpr int kKillsWanted = 50;
    constexpr int kMostRounds = 400;
    const int killAt[] = {1, 2, 1, 2, 4};
    int insideWrite = 0;
    std::set<std::string> leftBefore;
    for (int r = 0; r < kMostRounds && insideWrite < kKillsWanted; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        folder.Write(kSettings, kOldSettings);
        const Round round = RunAndKill(folder, killAt[r % 5]);
        if (!round.killed) {
            EXPECT_EQ(round.status, 0) << folder.Output();
        }
        if (round.insideWrite) ++insideWrite;
        const std::set<std::string> left = Temporaries(folder.Path());
        // This run started after the last one's kill: what that one left is gone.
        for (const std::string& name : leftBefore)
            EXPECT_EQ(left.count(name), 0u) << name << " survived the next start";
        leftBefore = left;
        const std::string settings = ReadBytes(folder.File(kSettings));
        EXPECT_TRUE(settings == kOldSettings || settings == newSettings) << "a mix of old and new keys:\n" << settings;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GE(insideWrite, kKillsWanted) << "too few kills landed inside the write";

    // One more start clears the last kill's leftovers.
    ASSERT_EQ(folder.Run(kNewChoices, kNewName), 0) << folder.Output();
    EXPECT_TRUE(Temporaries(folder.Path()).empty());
    EXPECT_EQ(ReadBytes(folder.File(kSettings)), newSettings);
}

}  // namespace
}  // namespace kv
