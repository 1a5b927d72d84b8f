// The program as a player runs it: whole runs of the built game in a folder of their
// own, checked by what they leave behind and how they end.
#include <gtest/gtest.h>

#include "support/program_runner.h"

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::EndsWith;

// The folder in which the last test finds the built korvastel program, which it starts by itself
// through the shell.
const fs::path kBuild = KV_DATA_DIR;

class ProgramRun : public ::testing::Test {
protected:
    // Runs the game headless in the folder, the arguments split at spaces; quotes are
    // not needed since the folder's paths have no spaces.
    int Run(const std::string& arguments) {
        std::vector<std::string> args;
        std::istringstream words(arguments);
        for (std::string word; words >> word;) {
            // Callers write paths as a shell would want them, but no shell is involved, so the
            // quotes must go: "50:'/tmp/x/play.png'" has to reach the program as
            // "50:/tmp/x/play.png".
            std::erase(word, '\'');
            args.push_back(word);
        }
        return folder.Run(args);
    }
    std::vector<std::string> LogLines() const { return folder.LogLines(); }
    std::string Output() const { return folder.Output(); }

    test::ProgramFolder folder;
    // Refers into folder, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    const fs::path& folder_ = folder.Path();
};

TEST_F(ProgramRun, PlaysEndsAndLogsTheStartAndTheTwoClosingLinesEachRun) {
    // The --ticks limit counts play only. Tick 50 falls within the 100 ticks of play and tick 150
    // within the ending that follows, so the two pictures cover both scenes.
    ASSERT_EQ(Run("--ticks 100 --screenshot 50:'" + (folder_ / "play.png").string() + "' --screenshot 150:'" +
                  (folder_ / "end.png").string() + "'"),
              0)
        << Output();
    EXPECT_TRUE(fs::exists(folder_ / "play.png"));
    EXPECT_TRUE(fs::exists(folder_ / "end.png"));
    ASSERT_EQ(Run("--ticks 5"), 0) << Output();
    // Each run: play starts, the player logs in to the session, play ends in two lines.
    const auto lines = LogLines();
    // Four lines for each of two runs: the second run must append to the log, not replace it. The
    // assertion also guards the indexing below, where the second run starts at lines[4].
    ASSERT_EQ(lines.size(), 8u);
    for (int run = 0; run < 2; ++run) {
        const auto* line = &lines[run * 4];
        EXPECT_TRUE(EndsWith(line[0], " : -------ネットプレイ開始-------")) << line[0];
        EXPECT_TRUE(EndsWith(line[1], " :   Tester さんがログインしました。")) << line[1];
        EXPECT_TRUE(EndsWith(line[2], " : -------ネットプレイ終了------- スコア=0")) << line[2];
        // The closing line is compared whole because nothing precedes its text, while the other
        // three are matched by their endings.
        EXPECT_EQ(line[3], "ログアウト時の戦況: 日本軍占領スコア0、連合軍占領スコア0");
    }
}

// A run started at once shows no dialog: the settings get back what the command line
// chose, and keep (or go on lacking) what nobody chose, so the next dialog still opens on
// full screen.
TEST_F(ProgramRun, AStartAtOnceRunWritesBackOnlyWhatItWasTold) {
    const fs::path ini = folder_ / "Korvastel.ini";
    // A missing file reads as an empty string, so a run that wrote no settings fails the
    // comparison instead of stopping the test.
    const auto settings = [&] {
        std::ifstream in(ini, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    // Keys already present keep their place and new ones follow in a fixed order. In the last case
    // --window turns FULLSCR to 0 where it stands, then PLAYERNAME and FIRST are added, then
    // EIGHTBIT=0 from --bits 16 and BGD=0 from --no-background. In the second case FULLSCR and BGD
    // stay at 1 because no argument chose them.
    const struct {
        const char* before;  // nullptr: no settings file
        const char* arguments;
        const char* after;
    } cases[] = {
        {nullptr, "--ticks 1", "[SYSTEM]\r\nPLAYERNAME=Tester\r\nFIRST=0\r\n"},
        {"[SYSTEM]\r\nFULLSCR=1\r\nBGD=1\r\n", "--ticks 1",
         "[SYSTEM]\r\nFULLSCR=1\r\nBGD=1\r\nPLAYERNAME=Tester\r\nFIRST=0\r\n"},
        {"[SYSTEM]\r\nFULLSCR=1\r\n", "--ticks 1 --window --bits 16 --no-background",
         "[SYSTEM]\r\nFULLSCR=0\r\nPLAYERNAME=Tester\r\nFIRST=0\r\nEIGHTBIT=0\r\nBGD=0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // All cases share one folder, and the run before has written settings, so the file must go
        // before a case that starts without one.
        fs::remove(ini);
        if (c.before) std::ofstream(ini, std::ios::binary) << c.before;
        ASSERT_EQ(Run(c.arguments), 0) << Output();
        EXPECT_EQ(settings(), c.after);
    }
}

TEST_F(ProgramRun, EscapeFromTheScriptLeavesPlayOnThatTick) {
    {
        // The inner scope closes the stream, which puts the script on disk before the program
        // reads it.
        std::ofstream script(folder_ / "keys.txt");
        script << "# leave early\n10 down VK_ESCAPE\n11 up VK_ESCAPE\n";
    }
    // No --ticks is given, so the Escape in the script is what ends play.
    ASSERT_EQ(Run("--input-script '" + (folder_ / "keys.txt").string() + "' --trace '" +
                  (folder_ / "trace.jsonl").string() + "'"),
              0)
        << Output();
    std::ifstream trace(folder_ / "trace.jsonl");
    std::vector<std::string> ticks;
    for (std::string line; std::getline(trace, line);) ticks.push_back(line);
    // Ten play ticks, the tick that sees Escape and switches, then more than 80 end ticks.
    ASSERT_GT(ticks.size(), 90u);
    // The trace has one line per tick, counted from 0, so ticks[10] is the tick on which the
    // script presses Escape. The scene has to change on that very tick, not on the next.
    EXPECT_NE(ticks[9].find("\"Scene\":9,"), std::string::npos) << ticks[9];
    EXPECT_NE(ticks[10].find("\"Scene\":11,"), std::string::npos) << ticks[10];
    EXPECT_EQ(LogLines().size(), 4u);
}

TEST_F(ProgramRun, ScriptedKeysDriveTheControlsTheOverviewAndTheChat) {
    {
        std::ofstream script(folder_ / "keys.txt");
        // A key stays down until its "up" line. VK_BACK ends the chat line and sends it here; it
        // does not erase a letter.
        script << "5 down VK_SPACE\n10 up VK_SPACE\n"                    // guns on, then off
                  "20 down M\n20 up M\n30 down M\n30 up M\n"             // the overview, and back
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
    // Searches the raw text of a trace line, so the patterns below depend on the order of the
    // fields and on there being no blanks between them.
    auto has = [&](int tick, const std::string& text) { return ticks[tick].find(text) != std::string::npos; };
    // The checks come in pairs round each change: tick 4 is the last before Space goes down and 5
    // the first with it, then 9 and 10 do the same for its release.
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
    // The first two lines are the start of play and the login, so the chat is the third.
    EXPECT_TRUE(EndsWith(lines[2], " : Tester :    HI")) << lines[2];
}

// The unit-state records a tick's keys sent: the tick's count less the previous one's,
// less the regular send that goes every 102nd tick whatever the keys do.
std::vector<int> KeySends(const std::vector<json>& ticks) {
    // Tick 0 has no earlier tick to compare with and keeps the value 0.
    std::vector<int> sends(ticks.size(), 0);
    for (std::size_t t = 1; t < ticks.size(); ++t) {
        const int sent = ticks[t]["Sent"]["UnitState"].get<int>() - ticks[t - 1]["Sent"]["UnitState"].get<int>();
        // The regular send shows as the timer going from 101 back to 0. If the count rises from 7
        // to 9 on such a tick, one of the two was regular and the keys sent 1.
        const bool regular = ticks[t]["Form"]["StateSendTimer"] == 0 && ticks[t - 1]["Form"]["StateSendTimer"] == 101;
        sends[t] = sent - (regular ? 1 : 0);
    }
    return sends;
}

// Turns counts per tick into a list of tick numbers, repeating a tick for each send: {0, 2, 0, 1}
// gives {1, 1, 3}. Two sends on one tick therefore do not pass for one.
std::vector<int> TicksWithSends(const std::vector<int>& sends) {
    std::vector<int> ticks;
    for (std::size_t t = 0; t < sends.size(); ++t)
        for (int n = 0; n < sends[t]; ++n) ticks.push_back(static_cast<int>(t));
    return ticks;
}

TEST_F(ProgramRun, ScriptedRunsSendOnlyWhatTheControlRulesAllow) {
    struct Case {
        const char* what;
        int unit;
        std::string script;
        std::vector<int> expectedSends;  // ticks whose keys sent one unit state each
    };
    std::string tankShells, aircraftShells;
    // Gives 24 presses, from tick 10 to tick 700, each released on the next tick so that the
    // following one is a new press.
    for (int tick = 10; tick <= 700; tick += 30)
        tankShells += std::to_string(tick) + " down V\n" + std::to_string(tick + 1) + " up V\n";
    for (int tick = 10; tick <= 60; tick += 10)
        aircraftShells += std::to_string(tick) + " down V\n" + std::to_string(tick + 2) + " up V\n";
    // The rows set presses against releases. Space held through ticks 5, 6 and 7 sends only on 5
    // and again on its release at 30. The aircraft's B sends on the press alone, its C on press
    // and release, and the same script sends nothing for unit 3.
    const Case cases[] = {
        {"holding Space sends on the press and on the release",
         0,
         "5 down VK_SPACE\n6 down VK_SPACE\n7 down VK_SPACE\n30 up VK_SPACE\n",
         {5, 30}},
        {"B and C are not a tank's keys", 3, "5 down B\n8 up B\n10 down C\n12 up C\n", {}},
        {"B drops a bomb from an aircraft, C evades", 0, "5 down B\n8 up B\n10 down C\n12 up C\n", {5, 10, 12}},
        {"every V of an aircraft fires", 0, aircraftShells, {10, 20, 30, 40, 50, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The position of the case in the array names its folder, so the runs do not share logs or
        // traces.
        test::ProgramFolder run(std::to_string(&c - cases));
        const auto script = run.Write("keys.txt", c.script);
        ASSERT_EQ(run.Run({"--solo", "--unit", std::to_string(c.unit), "--ticks", "80", "--input-script",
                           script.string(), "--trace", run.File("trace.jsonl").string()}),
                  0)
            << run.Output();
        EXPECT_EQ(TicksWithSends(KeySends(run.Trace())), c.expectedSends);
    }

    // A tank's gun reloads for 251 ticks: presses every 30 ticks fire only so often.
    test::ProgramFolder run("tank");
    const auto script = run.Write("keys.txt", tankShells);
    ASSERT_EQ(run.Run({"--solo", "--unit", "3", "--ticks", "720", "--input-script", script.string(), "--trace",
                       run.File("trace.jsonl").string()}),
              0)
        << run.Output();
    const auto ticks = run.Trace();
    const auto fired = TicksWithSends(KeySends(ticks));
    // With fewer than two shots the loop below would compare nothing and pass without testing the
    // reload.
    ASSERT_GE(fired.size(), 2u);
    // Presses come only every 30 ticks, so the real gap is longer than the reload. After a shot at
    // tick 10 the press at 250 is 240 ticks later and too early; the first that can fire is at
    // 280, a gap of 270.
    for (std::size_t i = 1; i < fired.size(); ++i) EXPECT_GE(fired[i] - fired[i - 1], 251);
    for (int tick : fired) EXPECT_EQ(ticks[tick]["Form"]["ShellCooldown"], 1) << "reloading from the shot at " << tick;
}

TEST_F(ProgramRun, ChatLineStopsAtThirtyCharactersAndEscapeAfterPlayDoesNothing) {
    std::string keys = "10 down T\n10 up T\n";
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE";  // 31 letters
    // The letters go down and up on ticks 11 to 41, one letter a tick. The 31st, on tick 41, is
    // the one that must be dropped.
    for (std::size_t i = 0; i < letters.size(); ++i)
        keys += std::to_string(11 + i) + " down " + letters[i] + "\n" + std::to_string(11 + i) + " up " + letters[i] +
                "\n";
    keys += "50 down VK_BACK\n";
    // Play ends after 60 ticks; this Escape comes while the ending runs.
    keys += "70 down VK_ESCAPE\n71 up VK_ESCAPE\n";
    const auto script = folder.Write("keys.txt", keys);
    ASSERT_EQ(folder.Run({"--solo", "--ticks", "60", "--input-script", script.string(), "--trace",
                          folder.File("trace.jsonl").string()}),
              0)
        << Output();
    const auto lines = LogLines();
    // The usual four lines of a run and the one chat line; the late Escape must add none.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(EndsWith(lines[2], " : Tester :    " + letters.substr(0, 30))) << lines[2];
    const auto ticks = folder.Trace();
    // Tick 49 is the last before VK_BACK sends the line, so the text is still there to be read.
    EXPECT_EQ(ticks[49]["Form"]["ChatText"], letters.substr(0, 30));
    EXPECT_EQ(ticks[50]["Sent"]["Chat"], 1);

    // The same run without the late Escape ends on the same tick.
    test::ProgramFolder plain("plain");
    // Cuts the script just before "70 down", which removes both the press and the release of
    // Escape and leaves the rest the same.
    const auto plainScript = plain.Write("keys.txt", keys.substr(0, keys.find("70 down")));
    ASSERT_EQ(plain.Run({"--solo", "--ticks", "60", "--input-script", plainScript.string(), "--trace",
                         plain.File("trace.jsonl").string()}),
              0);
    EXPECT_EQ(plain.Trace().size(), ticks.size());
}

TEST_F(ProgramRun, TheTickLimitEndsARunEvenWhileAChatLineIsTyped) {
    // The chat line is opened and never sent, so it is still being typed when the limit of 30
    // ticks is reached.
    const auto script = folder.Write("keys.txt", "10 down T\n11 down H\n");
    EXPECT_EQ(folder.Run({"--ticks", "30", "--input-script", script.string()}), 0) << Output();
    // Only the usual four lines: the unsent "H" must not reach the log.
    EXPECT_EQ(LogLines().size(), 4u);
}

// Length of play in each run. The last scripted key falls on tick 500, so a difference that builds
// up slowly has time to show.
constexpr int kUnwatchedTicks = 1500;

// A headless run draws nothing but its screenshots. Drawing leaves counts behind (the
// item count the host's spawning reads, the notice's age): the same scripted game, drawn
// on every tick and not drawn at all, must play the same, tick for tick.
TEST_F(ProgramRun, AGameNobodyWatchesPlaysAsTheDrawnOne) {
    struct Case {
        const char* what;
        int unit;
        std::string keys;
    };
    const Case cases[] = {
        {"a fighter firing, bombing, aiming and looking at the map", 0,
         "5 down VK_UP\n40 down VK_SPACE\n80 down VK_LEFT\n90 down B\n92 up B\n120 down G\n200 up G\n"
         "300 down M\n301 up M\n400 down M\n401 up M\n500 up VK_LEFT\n"},
        {"a tank driving and shelling", 2, "5 down VK_UP\n60 down VK_RIGHT\n100 down V\n101 up V\n150 down G\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<json>> traces;
        // The order matters to the messages and checks below: traces[0] is the drawn run and
        // traces[1] the one not drawn.
        for (const bool drawn : {true, false}) {
            test::ProgramFolder run(std::to_string(&c - cases) + (drawn ? "drawn" : "not"));
            const auto script = run.Write("keys.txt", c.keys);
            // Seed, unit, script and screenshot are the same for both runs, so --draw is the only
            // argument that differs apart from the folder paths.
            std::vector<std::string> args{"--solo",
                                          "--seed",
                                          "1866",
                                          "--unit",
                                          std::to_string(c.unit),
                                          "--ticks",
                                          std::to_string(kUnwatchedTicks),
                                          "--input-script",
                                          script.string(),
                                          "--trace",
                                          run.File("trace.jsonl").string(),
                                          "--screenshot",
                                          "250:" + run.File("shot.png").string()};
            if (drawn) args.push_back("--draw");
            ASSERT_EQ(run.Run(args), 0) << run.Output();
            EXPECT_TRUE(fs::exists(run.File("shot.png"))) << "a screenshot's tick is drawn";
            traces.push_back(run.Trace());
        }
        // Must hold before the loop, which uses the length of the first trace to index both.
        ASSERT_EQ(traces[0].size(), traces[1].size());
        ASSERT_GT(traces[0].size(), static_cast<std::size_t>(kUnwatchedTicks));
        bool itemsCounted = false;
        for (std::size_t t = 0; t < traces[0].size(); ++t) {
            // Compares the whole recorded state and stops at the first tick that differs, since
            // the ticks after it would mostly repeat the same failure.
            ASSERT_EQ(traces[0][t], traces[1][t]) << "tick " << t;
            // Notes whether an item was ever counted. If the count stayed at 0 throughout, two
            // equal traces would say nothing about the effect of drawing on it.
            itemsCounted = itemsCounted || traces[0][t]["Form"]["ItemCount"].get<int>() > 0;
        }
        EXPECT_TRUE(itemsCounted) << "the game never had an item for the count to matter";
    }
}

TEST_F(ProgramRun, AScreenshotThatCannotBeWrittenFailsTheRunButNotTheGame) {
    // The folder "missing" does not exist, so the picture cannot be saved. The run must exit with
    // 1, yet the four log lines show that play was not cut short at tick 5.
    EXPECT_EQ(folder.Run({"--ticks", "20", "--screenshot", "5:" + folder.File("missing/shot.png").string()}), 1);
    EXPECT_NE(Output().find("missing/shot.png"), std::string::npos) << Output();
    EXPECT_EQ(LogLines().size(), 4u) << "play ran to its end";
}

TEST_F(ProgramRun, ShortMapIsReportedWithItsPathAndEndsTheProgram) {
    fs::resize_file(folder_ / "front1.map", 399795);
    EXPECT_NE(Run("--ticks 5"), 0);
    const std::string out = Output();
    // The message has to follow the path directly, so the test looks for the two joined together.
    EXPECT_NE(out.find((folder_ / "front1.map").string() + "のファイル形式が違います。"), std::string::npos) << out;
}

TEST_F(ProgramRun, MapOfTheRightSizePlaysWhateverItsSignature) {
    {
        // Opening for both reading and writing keeps the old contents, so the 17 bytes replace the
        // start and the file keeps its size. Opening for output alone would cut the file to those
        // bytes and test the wrong thing.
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
    // The image list is cut at three lengths, down to an empty file, so that the reader runs out
    // of data at different points.
    const Damage cases[] = {{"img.dat", 1000}, {"img.dat", 20}, {"img.dat", 0}, {"DefMusic.dxw", 5000}};
    for (const auto& c : cases) {
        // Each case starts from a new folder, so one cut is not made on top of another.
        test::ProgramFolder fresh(c.file);
        fs::resize_file(fresh.File(c.file), c.keep);
        // Asks for exactly 1, the program's own failure code, where the short map above accepts
        // anything but 0.
        EXPECT_EQ(fresh.Run({"--ticks", "3"}), 1) << c.file << " cut to " << c.keep;
        EXPECT_NE(fresh.Output().find(c.file), std::string::npos) << fresh.Output();
    }
}

TEST_F(ProgramRun, BrokenPictureInsideTheImageListIsNamed) {
    // Spoil the first picture's PNG data a little way past its signature.
    std::fstream images(folder_ / "img.dat", std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes(4096);
    images.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string signature = "\x89PNG";
    // The string is built from both ends of the buffer because the data may hold zero bytes, which
    // would end a string made from a plain pointer.
    const auto at = std::string(bytes.begin(), bytes.end()).find(signature);
    ASSERT_NE(at, std::string::npos);
    // The seek is also what allows a stream that has just been read to be written. The 31 bytes
    // land 40 to 70 past the start of the signature, so the file still looks like a PNG there and
    // fails only when it is decoded.
    images.seekp(static_cast<std::streamoff>(at + 40));
    images.write("spoiled-spoiled-spoiled-spoiled", 31);
    images.close();
    EXPECT_EQ(Run("--ticks 3"), 1);
    // The picture's own name must be reported, not just the name of the file that holds it.
    EXPECT_NE(Output().find("MAP"), std::string::npos) << Output();
}

TEST_F(ProgramRun, UnwritableProgramFolderIsReported) {
    // A folder below a plain file cannot be made, whoever runs the test.
    { std::ofstream(folder_ / "plain"); }
    // Runs the program through a shell rather than the fixture, because --dir must name a folder
    // that cannot be made. Its error output goes to err.txt in the fixture's folder, which is
    // writable.
    const std::string command = std::string("'").append((kBuild / "korvastel").string()) +
                                "' --headless --start --ticks 1 --dir '" + (folder_ / "plain" / "game").string() +
                                "' 2>'" + (folder_ / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so it must first be known that the
    // program exited normally before the code is taken from it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    std::ifstream err(folder_ / "err.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("cannot be written"), std::string::npos) << text;
}

}  // namespace
}  // namespace kv
