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
    for (const char* bad : {"shot.png", ":shot.png", "5:", "-1:shot.png", "1x:shot.png", "x:shot.png"})
        EXPECT_THROW(ParseScreenshotRequest(bad), std::invalid_argument) << bad;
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
