// Scripted key presses: which lines a script accepts, what a bad one is told, and when
// the events reach the game.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "app/input_script.h"

namespace kv {
namespace {

// Each row is parsed as a complete script of its own, so exactly one event must come out of it.
// The tick in the last row is the largest a 64-bit signed integer can hold and must survive
// unchanged. Case does not matter for the direction, the key name or a single letter: "z" and "Z"
// both give VK_Z.
TEST(InputScript, ReadsEachGoodLineAsOneEvent) {
    const struct {
        const char* line;
        std::int64_t tick;
        bool down;
        VirtualKey key;
    } cases[] = {
        {"0 down VK_LEFT", 0, true, VK_LEFT},
        {"12 up VK_SPACE", 12, false, VK_SPACE},
        {"  7\tdown   VK_RETURN  ", 7, true, VK_RETURN},
        {"3 down VK_BACK\r", 3, true, VK_BACK},  // a CR LF file
        {"9 DOWN vk_escape", 9, true, VK_ESCAPE},
        {"4 down VK_NUMPAD8 # steer north", 4, true, VK_NUMPAD8},
        {"5 up VK_F2", 5, false, VK_F2},
        {"6 down z", 6, true, VK_Z},
        {"6 down Z", 6, true, VK_Z},
        {"8 up 7", 8, false, VK_7},
        {"1 down VK_A", 1, true, VK_A},
        {"10 down VK_OEM_MINUS", 10, true, VK_OEM_MINUS},
        {"9223372036854775807 up VK_UP", 9223372036854775807, false, VK_UP},
    };
    for (const auto& c : cases) {
        const auto events = ParseInputScript(c.line);
        // This check has to stop the test, since the lines below index events[0] and would read
        // past the end of an empty result.
        ASSERT_EQ(events.size(), 1u) << c.line;
        EXPECT_EQ(events[0].tick, c.tick) << c.line;
        EXPECT_EQ(events[0].down, c.down) << c.line;
        EXPECT_EQ(events[0].key, c.key) << c.line;
    }
}

// A bad line must throw std::invalid_argument and not be skipped. The signed, fractional,
// hexadecimal and too large ticks show that only plain decimal digits within the 64-bit range
// count as a tick.
TEST(InputScript, ABadLineIsNamedByNumberWithWhatIsWrong) {
    const struct {
        const char* line;
        const char* complaint;  // part of the message
    } cases[] = {
        {"down VK_LEFT", "found 2 words"},
        {"5 down VK_LEFT now", "found 4 words"},
        {"-1 down VK_LEFT", "\"-1\""},
        {"+1 down VK_LEFT", "\"+1\""},
        {"1.5 down VK_LEFT", "\"1.5\""},
        {"0x10 down VK_LEFT", "\"0x10\""},
        {"99999999999999999999 down VK_LEFT", "\"99999999999999999999\""},
        {"5 press VK_LEFT", "\"press\" is neither down nor up"},
        {"5 down VK_NOSUCH", "unknown key \"VK_NOSUCH\""},
        {"5 down LEFT", "unknown key \"LEFT\""},
        {"5 down !", "unknown key \"!\""},
        {"5 down é", "unknown key"},
    };
    for (const auto& c : cases) {
        // Two good lines, a comment and a blank line before the bad one: it is line 5.
        const std::string script = "0 down VK_LEFT\n# a comment\n\n1 up VK_LEFT\n" + std::string(c.line) + "\n";
        try {
            ParseInputScript(script);
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("line 5: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.complaint), std::string::npos) << message;
        }
    }
}

TEST(InputScript, EventsComeInTickOrderAndInWrittenOrderWithinATick) {
    const auto events = ParseInputScript(
        "\xEF\xBB\xBF"
        "20 up VK_LEFT\n"
        "5 down VK_LEFT\n"
        "20 down VK_SPACE\n"
        "   # only a comment\n"
        "5 down VK_UP\n"
        "20 up VK_SPACE");  // no line end at the end
    ASSERT_EQ(events.size(), 5u);
    const int lines[] = {2, 5, 1, 3, 6};
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].line, lines[i]) << i;
}

TEST(InputScript, EachEventIsHandedOutOnceByItsTickEvenWhenTicksAreSkipped) {
    InputScript script(ParseInputScript("3 down A\n3 up A\n5 down B\n9 up B\n"));
    EXPECT_TRUE(script.EventsBefore(2).empty());
    // The bound is inclusive: asking with 3 hands out the events of tick 3 itself, and asking with
    // 3 again gives nothing.
    const auto atThree = script.EventsBefore(3);
    ASSERT_EQ(atThree.size(), 2u);
    EXPECT_TRUE(atThree[0].down);
    EXPECT_FALSE(atThree[1].down);
    EXPECT_TRUE(script.EventsBefore(3).empty());
    const auto late = script.EventsBefore(10);  // ticks 4 to 9 never ran
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].key, VK_B);
    EXPECT_EQ(late[1].tick, 9);
    EXPECT_TRUE(script.Finished());
}

TEST(InputScript, FileErrorsNameTheFile) {
    const auto file = std::filesystem::temp_directory_path() / "korvastel_input_script_test.txt";
    // A file left by an interrupted run would make the load below succeed in opening it, so it is
    // removed first.
    std::filesystem::remove(file);
    EXPECT_THROW(LoadInputScript(file), std::runtime_error);
    { std::ofstream(file) << "1 down A\n2 sideways A\n"; }
    // The braces above end the stream's life, so both lines are flushed and the file is closed
    // before it is read.
    try {
        LoadInputScript(file);
        ADD_FAILURE() << "accepted a bad file";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(file.string() + ": line 2: "), std::string::npos) << e.what();
    }
    std::filesystem::remove(file);
}

TEST(VirtualKeyNames, EveryNameReadsBackAsItsOwnKeyAndNoKeyHasTwo) {
    // The insertion reports false for a key already seen, which catches a second name for one key.
    std::set<VirtualKey> seen;
    for (const auto& entry : VirtualKeyNames()) {
        EXPECT_TRUE(seen.insert(entry.key).second) << entry.name;
        EXPECT_EQ(FindVirtualKey(entry.name), entry.key) << entry.name;
        EXPECT_EQ(NameOfVirtualKey(entry.key), entry.name);
    }
    // A code without a name comes back as hexadecimal text instead of an empty name.
    EXPECT_EQ(NameOfVirtualKey(0xE5), "0xE5");
    EXPECT_EQ(NameOfVirtualKey(VK_NUMPAD8), "VK_NUMPAD8");
}

}  // namespace
}  // namespace kv
