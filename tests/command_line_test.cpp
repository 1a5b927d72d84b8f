// What the command line accepts, and where the program keeps its files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/command_line.h"

namespace kv {
namespace {

TEST(CommandLine, ScreenshotRequestsNeedATickAndAFile) {
    const auto ok = ParseScreenshotRequest("12:out/shot.png");
    EXPECT_EQ(ok.tick, 12);
    EXPECT_EQ(ok.file, "out/shot.png");
    EXPECT_EQ(ParseScreenshotRequest("0:C:/odd:name.png").file, "C:/odd:name.png");
    // A tick is digits only: blanks or a sign before it (which std::stoll would skip) are
    // refused (found by command_line_fuzz).
    for (const char* bad :
         {"shot.png", ":shot.png", "5:", "-1:shot.png", "1x:shot.png", "x:shot.png", " 5:shot.png", "+5:shot.png"})
        EXPECT_THROW(ParseScreenshotRequest(bad), std::invalid_argument) << bad;
}

TEST(CommandLine, JoinAddressesTakeAnOptionalPort) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        int port;          // 0: none given
    };
    const Case cases[] = {
        {"192.168.1.20", "192.168.1.20", 0},
        {"game.example.org:2001", "game.example.org", 2001},
        {"localhost:1", "localhost", 1},
        {"[::1]:1944", "::1", 1944},
        {"[fe80::1]", "fe80::1", 0},
        {"fe80::1", "fe80::1", 0},
        {"host:", nullptr, 0},
        {"host:0", nullptr, 0},
        {"host:65536", nullptr, 0},
        {"host:12ab", nullptr, 0},
        {"host:-5", nullptr, 0},
        {":1944", nullptr, 0},
        {"", nullptr, 0},
        {"[::1", nullptr, 0},
        {"[::1]x", nullptr, 0},
        {"two words", nullptr, 0},
        // Found by command_line_fuzz: a port is digits only, with no blank or sign before
        // it, and a host has no brackets in it.
        {"host: 1944", nullptr, 0},
        {"host:+1944", nullptr, 0},
        {"ga]me.example.com:1944", nullptr, 0},
        {"[[::1]", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.host) {
            EXPECT_THROW(ParseJoinAddress(c.text), std::invalid_argument);
            continue;
        }
        const JoinAddress address = ParseJoinAddress(c.text);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port.value_or(0), c.port);
    }
}

TEST(CommandLine, ProgramFolderIsTheGivenOneElseTheExecutablesElseTheUsersDataFolder) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "korvastel_folder_test";
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    EXPECT_EQ(ProgramFolder(root / "given", root / "bin/korvastel"), root / "given");
    EXPECT_EQ(ProgramFolder({}, root / "bin/korvastel"), fs::canonical(root / "bin"));

    if (geteuid() != 0) {  // root may write anywhere, so the fallback cannot be seen as root
        chmod((root / "bin").c_str(), 0555);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        EXPECT_EQ(ProgramFolder({}, root / "bin/korvastel"), root / "data/korvastel");
        EXPECT_TRUE(fs::is_directory(root / "data/korvastel"));
        chmod((root / "bin").c_str(), 0755);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace kv
