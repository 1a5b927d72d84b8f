// Whole runs of the built game, each in a folder of its own with the data copied in,
// checked by what they leave behind: the exit status, the output, netplay.log and the
// per-tick trace. Runs may be waited for at once or started side by side (network play).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::test {

class ProgramFolder {
public:
    // A fresh folder named after the test and the given tag, with the game's data.
    explicit ProgramFolder(const std::string& tag = "");
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& Path() const { return folder_; }
    std::filesystem::path File(const std::string& name) const { return folder_ / name; }
    // Writes a text file into the folder; returns its path.
    std::filesystem::path Write(const std::string& name, const std::string& text) const;

    // The command line of a headless run here: the program, the usual options
    // (--headless --start --name NAME --dir, and --tick-ms 1 unless the arguments set it), then the arguments.
    std::vector<std::string> Arguments(const std::string& name, const std::vector<std::string>& extra) const;

    // Runs to the end; the exit status, or -1 when the program did not exit normally.
    int Run(const std::vector<std::string>& extra, const std::string& name = "Tester") const;
    // Starts a run and returns at once; Wait collects it.
    pid_t Start(const std::vector<std::string>& extra, const std::string& name = "Tester") const;

    std::string Output() const;                 // stdout and stderr of the last run
    std::vector<std::string> LogLines() const;  // netplay.log, CR LF checked and removed
    std::vector<nlohmann::json> Trace(const std::string& name = "trace.jsonl") const;

private:
    std::filesystem::path folder_;
};

// How long a test waits for something a run is expected to do: far longer than it ever
// takes, so that only a fault reaches it, also on a slow and busy machine.
inline constexpr int kPatienceMs = 120000;

// Waits for a started run for at most timeoutMs, killing it when it overstays; the exit
// status, or -1 when it was killed or died of a signal.
int Wait(pid_t pid, int timeoutMs = kPatienceMs);
// Ends a run as a player closing its window does (SIGTERM) and waits for it: the exit status.
int Stop(pid_t pid);

// Follows a run's trace while it is written: each Await reads on from where the last
// one stopped, so a test can wait for one tick after another in their order. Only whole
// lines are read; a line being written is left for the next look.
class TraceWatch {
public:
    explicit TraceWatch(const ProgramFolder& folder, const std::string& name = "trace.jsonl");
    // Waits (bounded) for a tick that passes the test, and keeps it as Last().
    bool Await(const std::function<bool(const nlohmann::json&)>& test, int timeoutMs = kPatienceMs);
    const nlohmann::json& Last() const { return last_; }

private:
    std::filesystem::path file_;
    std::ifstream in_;
    std::string partial_;
    nlohmann::json last_;
};

bool EndsWith(const std::string& s, const std::string& tail);

// A loopback port nobody listens on right now, for a session of a test's own.
std::uint16_t FreePort();

// Whether the folder's netplay.log has a line ending in tail; AwaitLog waits for one
// (bounded) while the run writes it.
bool LogHas(const ProgramFolder& folder, const std::string& tail);
bool AwaitLog(const ProgramFolder& folder, const std::string& tail, int timeoutMs = kPatienceMs);

}  // namespace kv::test
