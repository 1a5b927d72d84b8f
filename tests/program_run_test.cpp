// The program as a player runs it: whole runs of the built game in a folder of their
// own, checked by what they leave behind and how they end.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

const fs::path kBuild = KV_DATA_DIR;

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("korvastel_run_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const char* name : {"img.dat", "front1.map", "DefMusic.dxw"}) fs::copy_file(kBuild / name, folder_ / name);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the game headless in the folder; returns its exit status.
    int Run(const std::string& arguments) {
        const std::string command = "'" + (kBuild / "korvastel").string() + "' --headless --start --name Tester --tick-ms 1 --dir '" +
                                    folder_.string() + "' " + arguments + " >'" + (folder_ / "out.txt").string() +
                                    "' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> LogLines() const {
        std::ifstream in(folder_ / "netplay.log", std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            EXPECT_FALSE(line.empty() || line.back() != '\r') << "lines end in CR LF";
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    std::string Output() const {
        std::ifstream in(folder_ / "out.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(ProgramRun, PlaysEndsAndLogsTheStartAndTheTwoClosingLinesEachRun) {
    ASSERT_EQ(Run("--ticks 100 --screenshot 50:'" + (folder_ / "play.png").string() + "' --screenshot 150:'" +
                  (folder_ / "end.png").string() + "'"),
              0)
        << Output();
    EXPECT_TRUE(fs::exists(folder_ / "play.png"));
    EXPECT_TRUE(fs::exists(folder_ / "end.png"));
    ASSERT_EQ(Run("--ticks 5"), 0) << Output();
    // Each run: play starts, the player logs in to the session, play ends in two lines.
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 8u);
    for (int run = 0; run < 2; ++run) {
        const auto* line = &lines[run * 4];
        EXPECT_TRUE(EndsWith(line[0], " : -------ネットプレイ開始-------")) << line[0];
        EXPECT_TRUE(EndsWith(line[1], " :   Tester さんがログインしました。")) << line[1];
        EXPECT_TRUE(EndsWith(line[2], " : -------ネットプレイ終了------- スコア=0")) << line[2];
        EXPECT_EQ(line[3], "ログアウト時の戦況: 日本軍占領スコア0、連合軍占領スコア0");
    }
}

TEST_F(ProgramRun, EscapeFromTheScriptLeavesPlayOnThatTick) {
    {
        std::ofstream script(folder_ / "keys.txt");
        script << "# leave early\n10 down VK_ESCAPE\n11 up VK_ESCAPE\n";
    }
    ASSERT_EQ(Run("--input-script '" + (folder_ / "keys.txt").string() + "' --trace '" + (folder_ / "trace.jsonl").string() +
                  "'"),
              0)
        << Output();
    std::ifstream trace(folder_ / "trace.jsonl");
    std::vector<std::string> ticks;
    for (std::string line; std::getline(trace, line);) ticks.push_back(line);
    // Ten play ticks, the tick that sees Escape and switches, then more than 80 end ticks.
    ASSERT_GT(ticks.size(), 90u);
    EXPECT_NE(ticks[9].find("\"Scene\":9,"), std::string::npos) << ticks[9];
    EXPECT_NE(ticks[10].find("\"Scene\":11,"), std::string::npos) << ticks[10];
    EXPECT_EQ(LogLines().size(), 4u);
}

TEST_F(ProgramRun, ScriptedKeysDriveTheControlsTheOverviewAndTheChat) {
    {
        std::ofstream script(folder_ / "keys.txt");
        script << "5 down VK_SPACE\n10 up VK_SPACE\n"  // guns on, then off
                  "20 down M\n20 up M\n30 down M\n30 up M\n"  // the overview, and back
                  "40 down T\n41 down H\n42 down I\n43 down VK_BACK\n";  // a chat line
    }
    ASSERT_EQ(Run("--solo --unit 0 --ticks 60 --input-script '" + (folder_ / "keys.txt").string() + "' --trace '" +
                  (folder_ / "trace.jsonl").string() + "'"),
              0)
        << Output();
    std::ifstream trace(folder_ / "trace.jsonl");
    std::vector<std::string> ticks;
    for (std::string line; std::getline(trace, line);) ticks.push_back(line);
    ASSERT_GT(ticks.size(), 60u);
    auto has = [&](int tick, const std::string& text) { return ticks[tick].find(text) != std::string::npos; };
    EXPECT_TRUE(has(4, "\"ControlFlags\":0,\"SentControlFlags\":0"));
    EXPECT_TRUE(has(5, "\"ControlFlags\":16,\"SentControlFlags\":16")) << ticks[5];
    EXPECT_TRUE(has(9, "\"SentControlFlags\":16"));
    EXPECT_TRUE(has(10, "\"ControlFlags\":0,\"SentControlFlags\":0"));
    EXPECT_TRUE(has(19, "\"MapMode\":false"));
    EXPECT_TRUE(has(20, "\"MapMode\":true"));
    EXPECT_TRUE(has(29, "\"MapMode\":true"));
    EXPECT_TRUE(has(30, "\"MapMode\":false"));
    EXPECT_TRUE(has(42, "\"ChatTyping\":true,\"ChatText\":\"HI\""));
    EXPECT_TRUE(has(43, "\"ChatTyping\":false,\"ChatText\":\"\""));
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(EndsWith(lines[2], " : Tester :    HI")) << lines[2];
}

TEST_F(ProgramRun, ShortMapIsReportedWithItsPathAndEndsTheProgram) {
    fs::resize_file(folder_ / "front1.map", 399795);
    EXPECT_NE(Run("--ticks 5"), 0);
    const std::string out = Output();
    EXPECT_NE(out.find((folder_ / "front1.map").string() + "のファイル形式が違います。"), std::string::npos) << out;
}

TEST_F(ProgramRun, MapOfTheRightSizePlaysWhateverItsSignature) {
    {
        std::fstream map(folder_ / "front1.map", std::ios::in | std::ios::out | std::ios::binary);
        map.write("not a map at all!", 17);
    }
    EXPECT_EQ(Run("--ticks 3"), 0) << Output();
}

TEST_F(ProgramRun, DamagedDataIsNamedNotCrashedOn) {
    struct Damage {
        const char* file;
        std::uintmax_t keep;  // bytes left of the file
    };
    const Damage cases[] = {{"img.dat", 1000}, {"img.dat", 20}, {"img.dat", 0}, {"DefMusic.dxw", 5000}};
    for (const auto& c : cases) {
        SetUp();
        fs::resize_file(folder_ / c.file, c.keep);
        EXPECT_EQ(Run("--ticks 3"), 1) << c.file << " cut to " << c.keep;
        EXPECT_NE(Output().find(c.file), std::string::npos) << Output();
    }
}

TEST_F(ProgramRun, BrokenPictureInsideTheImageListIsNamed) {
    // Spoil the first picture's PNG data a little way past its signature.
    std::fstream images(folder_ / "img.dat", std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes(4096);
    images.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string signature = "\x89PNG";
    const auto at = std::string(bytes.begin(), bytes.end()).find(signature);
    ASSERT_NE(at, std::string::npos);
    images.seekp(static_cast<std::streamoff>(at + 40));
    images.write("spoiled-spoiled-spoiled-spoiled", 31);
    images.close();
    EXPECT_EQ(Run("--ticks 3"), 1);
    EXPECT_NE(Output().find("MAP"), std::string::npos) << Output();
}

TEST_F(ProgramRun, UnwritableProgramFolderIsReported) {
    // A folder below a plain file cannot be made, whoever runs the test.
    { std::ofstream(folder_ / "plain"); }
    const std::string command = "'" + (kBuild / "korvastel").string() + "' --headless --start --ticks 1 --dir '" +
                                (folder_ / "plain" / "game").string() + "' 2>'" + (folder_ / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    std::ifstream err(folder_ / "err.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("cannot be written"), std::string::npos) << text;
}

}  // namespace
}  // namespace kv
