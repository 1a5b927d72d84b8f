/*
 * Spawns the built game as a child process with its output sent to a file, collects its exit
 * status by polling, and reads the files it leaves. Start returns a pid that must go through Wait
 * or Stop, which reaps the child; Run does both steps. While a run is going, TraceWatch follows
 * its trace and AwaitLog rereads its log, both against a steady-clock deadline. A ProgramFolder
 * has to outlive its runs, since its destructor normally removes the folder they write to.
 */
#include "support/program_runner.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kv::test {

namespace fs = std::filesystem;

namespace {

const fs::path kBuild = KV_DATA_DIR;

// Parameterised tests have slashes in their names, which would split the folder name into several
// path levels.
std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "outside";
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

}  // namespace

ProgramFolder::ProgramFolder(const std::string& tag) {
    // The process number keeps runs of the same test in other build folders apart.
    folder_ = fs::temp_directory_path() /
              ("korvastel_run_" + std::to_string(getpid()) + "_" + TestName() + (tag.empty() ? "" : "_" + tag));
    // copy_file refuses to overwrite, so a folder left under the same name would make the copies
    // below throw.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const char* name : {"img.dat", "front1.map", "DefMusic.dxw"}) fs::copy_file(kBuild / name, folder_ / name);
}

ProgramFolder::~ProgramFolder() {
    // KV_KEEP_RUNS=1 keeps the folders to look into after a failure.
    if (const char* keep = std::getenv("KV_KEEP_RUNS"); keep && *keep == '1') return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

fs::path ProgramFolder::Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return folder_ / name;
}

std::vector<std::string> ProgramFolder::Arguments(const std::string& name,
                                                  const std::vector<std::string>& extra) const {
    std::vector<std::string> args{
        (kBuild / "korvastel").string(), "--headless", "--start", "--name", name, "--dir", folder_.string()};
    if (std::find(extra.begin(), extra.end(), "--tick-ms") == extra.end()) {
        args.push_back("--tick-ms");
        args.push_back("1");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

pid_t ProgramFolder::Start(const std::vector<std::string>& extra, const std::string& name) const {
    const std::vector<std::string> args = Arguments(name, extra);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay alive and unchanged until the
    // spawn; the list has to end in a null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (folder_ / "out.txt").string();
    // The child carries out these actions in the order they were added. Descriptor 1 must be on
    // the file before 2 becomes a copy of it; as a copy it shares the file offset, so the two
    // streams do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

int Wait(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // With WNOHANG this gives 0 while the child still runs, its pid once it has ended, and -1
        // when there is no such child to collect.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "run " << pid << " overstayed " << timeoutMs << " ms and was killed";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Stop(pid_t pid) {
    kill(pid, SIGTERM);
    return Wait(pid);
}

TraceWatch::TraceWatch(const ProgramFolder& folder, const std::string& name) : file_(folder.File(name)) {}

// Hands each whole line to the test once, in file order. Ticks that fail are not seen again by
// later calls, and after a match the stream stands just behind it, so the next call begins with
// the following tick.
bool TraceWatch::Await(const std::function<bool(const nlohmann::json&)>& test, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The run makes its trace when it starts: until then there is nothing to read.
        if (!in_.is_open()) in_.open(file_, std::ios::binary);
        if (in_.is_open()) {
            // An earlier look ran into the end of the file and left the stream's end flag set;
            // without clearing it, getline would read nothing even after the file has grown.
            in_.clear();
            for (std::string line; std::getline(in_, line);) {
                // getline sets the end flag when it stops without finding a line feed. If a line
                // arrives as two pieces, the first waits in partial_ and is parsed together with
                // the second once the line end is there.
                if (in_.eof()) {  // no line end yet: the rest comes with the next look
                    partial_ += line;
                    break;
                }
                auto tick = nlohmann::json::parse(partial_ + line);
                partial_.clear();
                if (test(tick)) {
                    last_ = std::move(tick);
                    return true;
                }
            }
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int ProgramFolder::Run(const std::vector<std::string>& extra, const std::string& name) const {
    return Wait(Start(extra, name));
}

std::string ProgramFolder::Output() const {
    std::ifstream in(folder_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ProgramFolder::LogLines() const {
    std::ifstream in(folder_ / "netplay.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        EXPECT_FALSE(line.empty() || line.back() != '\r') << "lines end in CR LF";
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<nlohmann::json> ProgramFolder::Trace(const std::string& name) const {
    std::ifstream in(folder_ / name);
    std::vector<nlohmann::json> ticks;
    for (std::string line; std::getline(in, line);) ticks.push_back(nlohmann::json::parse(line));
    return ticks;
}

// The size test comes first because the subtraction would wrap around for a tail longer than s.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Binding to port 0 lets the system choose; getsockname then reads the choice back in network byte
// order.
std::uint16_t FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// Reads the log from its start on each call, so a line written earlier counts too; a log that does
// not exist yet gives no lines and therefore false.
bool LogHas(const ProgramFolder& folder, const std::string& tail) {
    std::ifstream in(folder.File("netplay.log"), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (EndsWith(line, tail)) return true;
    }
    return false;
}

bool AwaitLog(const ProgramFolder& folder, const std::string& tail, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (LogHas(folder, tail)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace kv::test
