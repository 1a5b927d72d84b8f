// Real runs of the game on a disk that fails it: a folder it may not write, a disk that
// is full from the start, one that fills up during play and a play log it may not
// append to. Every run must end by itself, say what went wrong, and leave every file
// that was there before whole.
//
// A full disk is a per-process file size limit (the disk then fails each write that
// would grow a file past it, as a full one does); a read-only folder is one the run
// cannot write as the user it runs as (root's runs are started as "nobody" for that).
#include <gtest/gtest.h>

#include "support/program_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;

// How the run's disk fails it.
struct DiskFault {
    std::optional<rlim_t> fileSizeLimit;  // bytes a file may grow to; 0: nothing can be stored
    bool readOnlyFolder = false;          // the folder cannot be written at all
    bool readOnlyPlayLog = false;         // only the play log cannot be written
};

DiskFault FullDisk(rlim_t fileSizeLimit) {
    DiskFault fault;
    fault.fileSizeLimit = fileSizeLimit;
    return fault;
}
DiskFault ReadOnlyFolder() {
    DiskFault fault;
    fault.readOnlyFolder = true;
    return fault;
}
DiskFault ReadOnlyPlayLog() {
    DiskFault fault;
    fault.readOnlyPlayLog = true;
    return fault;
}

struct Outcome {
    int status = -1;  // the exit status; -1 when killed or dead of a signal
    std::string output;
};

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename()] = ReadBytes(entry.path());
    return files;
}

// Whether "nobody" may run the program where it was built: not when the build lies
// under a private folder (a clone in a home folder of mode 0700, say).
bool NobodyCanRun(const fs::path& program) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(2);
        _exit(access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program as "nobody" can run it: the built one where that user can reach it, else a
// copy, with the data files beside it, in a folder of its own that anybody may read.
fs::path ProgramNobodyCanRun(const fs::path& built) {
    static const fs::path program = [&] {
        if (NobodyCanRun(built)) return built;
        const fs::path copy = fs::temp_directory_path() / ("korvastel_for_nobody_" + std::to_string(getpid()));
        fs::remove_all(copy);
        fs::create_directories(copy);
        for (const char* name : {"korvastel", "img.dat", "front1.map", "DefMusic.dxw"}) {
            fs::copy_file(built.parent_path() / name, copy / name);
            fs::permissions(copy / name, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
        }
        fs::permissions(copy / "korvastel", fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        // Removed with the test program; a crash leaves it in the temporary folder.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::temp_directory_path() / ("korvastel_for_nobody_" + std::to_string(getpid())), ignored);
        });
        return copy / "korvastel";
    }();
    return program;
}

// The run's output comes through a pipe: a file would be held to the run's size limit.
Outcome RunWithFault(const test::ProgramFolder& folder, const std::vector<std::string>& extra, const DiskFault& fault) {
    const bool asNobody = geteuid() == 0 && (fault.readOnlyFolder || fault.readOnlyPlayLog);
    if (asNobody && fault.readOnlyPlayLog) {
        // The folder is the run's own; the play log stays root's.
        EXPECT_EQ(chown(folder.Path().c_str(), Nobody, Nobody), 0);
    } else if (!asNobody) {
        if (fault.readOnlyFolder) fs::permissions(folder.Path(), fs::perms::owner_write, fs::perm_options::remove);
        if (fault.readOnlyPlayLog)
            fs::permissions(folder.File("netplay.log"), fs::perms::owner_write, fs::perm_options::remove);
    }
    std::vector<std::string> args = folder.Arguments("Tester", extra);
    if (asNobody) args[0] = ProgramNobodyCanRun(args[0]).string();
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // Ignored, the signal lets a write past the limit fail as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        if (fault.fileSizeLimit) {
            const rlimit limit{*fault.fileSizeLimit, *fault.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(120);
        }
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(121);
        execv(argv[0], argv.data());
        _exit(122);
    }
    close(pipeEnds[1]);
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kPatienceMs);
    for (;;) {
        pollfd ready{pipeEnds[0], POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            outcome.output.append(buffer, static_cast<std::size_t>(n));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run overstayed and was killed";
            kill(pid, SIGKILL);
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Given back, so the folder can be cleaned up.
    fs::permissions(folder.Path(), fs::perms::owner_all);
    return outcome;
}

// Files as a player's folder holds them after a few games; each is larger than the
// limit of the disk that fills up, so any rewrite or growth of it fails.
const std::string kEarlierLog = std::string(180, '=') + "\r\n";
const std::string kEarlierErrors = "an earlier failure (2026/12/19 21:00:00)\r\n" + std::string(300, '-') + "\r\n";
const std::string kEarlierSettings =
    "[SYSTEM]\r\nPLAYERNAME=Hana\r\nFIRST=1\r\nEIGHTBIT=1\r\nFULLSCR=0\r\nBGD=1\r\n"
    "[WEB]\r\nHOME=http://example.org/" +
    std::string(300, 'h') + "\r\n";

void WriteEarlierFiles(const test::ProgramFolder& folder) {
    folder.Write("netplay.log", kEarlierLog);
    folder.Write("ERRORS.LOG", kEarlierErrors);
    folder.Write("Korvastel.ini", kEarlierSettings);
}

struct StartCase {
    const char* what;
    const char* tag;
    DiskFault fault;
};

TEST(DiskFaults, AFolderThatCannotStoreAnythingStopsTheStartWithAMessageAndTouchesNothing) {
    const StartCase cases[] = {
        {"a full disk", "full", FullDisk(0)},
        {"a read-only folder", "readonly", ReadOnlyFolder()},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::ProgramFolder folder(c.tag);
        WriteEarlierFiles(folder);
        const auto before = Contents(folder.Path());

        const Outcome run = RunWithFault(folder, {"--ticks", "5"}, c.fault);

        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("The program's folder " + folder.Path().string() + " cannot be written to"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(Contents(folder.Path()), before) << "no file is changed, made or left behind";
    }
}

TEST(DiskFaults, ADiskThatFillsUpInPlayLosesTheNewLinesAndSettingsButNoOldByteAndTheGameEnds) {
    test::ProgramFolder folder;
    WriteEarlierFiles(folder);
    const auto before = Contents(folder.Path());
    // Room for the start's check and a little more: the play log's first line starts
    // to fit, so its write is cut short on the way.
    const rlim_t limit = kEarlierLog.size() + 20;
    ASSERT_LT(limit, kEarlierErrors.size());
    ASSERT_LT(limit, kEarlierSettings.size());

    const Outcome run = RunWithFault(folder, {"--ticks", "20"}, FullDisk(limit));

    // Play went on to its end: the fade, the closing caption and the settings' write.
    EXPECT_EQ(run.status, 0) << run.output;
    // Told once more at the end, all in one box, which a headless run prints.
    EXPECT_NE(run.output.find("could not be saved"), std::string::npos) << run.output;
    for (const std::string& lost : {folder.File("netplay.log").string(), folder.File("Korvastel.ini").string(),
                                    folder.File("ERRORS.LOG").string()})
        EXPECT_NE(run.output.find(lost), std::string::npos) << "the output names " << lost << ":\n" << run.output;
    EXPECT_EQ(Contents(folder.Path()), before) << "every old file whole, no half line, no temporary file left";
}

TEST(DiskFaults, APlayLogThatCannotBeWrittenGoesToTheErrorLogAndPlayAndTheSettingsGoOn) {
    test::ProgramFolder folder;
    WriteEarlierFiles(folder);

    const Outcome run = RunWithFault(folder, {"--ticks", "20"}, ReadOnlyPlayLog());

    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadBytes(folder.File("netplay.log")), kEarlierLog);
    const std::string errors = ReadBytes(folder.File("ERRORS.LOG"));
    ASSERT_EQ(errors.compare(0, kEarlierErrors.size(), kEarlierErrors), 0) << "the earlier lines stay first";
    // The start of play, the player's arrival and the two closing lines: one error each.
    std::istringstream added(errors.substr(kEarlierErrors.size()));
    int lines = 0;
    for (std::string line; std::getline(added, line); ++lines)
        EXPECT_NE(line.find("Cannot open the play log " + folder.File("netplay.log").string()), std::string::npos)
            << line;
    EXPECT_EQ(lines, 4);
    // The end of the program came: the settings record that it has run.
    EXPECT_NE(ReadBytes(folder.File("Korvastel.ini")).find("FIRST=0\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kv
