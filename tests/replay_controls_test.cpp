// The keys of a replay watched in a window: what each does to the pause, the speed and
// the tick the replay is to run to, from the state it finds.
#include "frontend/replay_controls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kv {
namespace {

struct KeyCase {
    const char* name;
    ReplayControl before;
    int key;
    std::int64_t tick;  // ticks the replay has run when the key is pressed
    ReplayControl after;
};

constexpr ReplayControl At(bool paused, int speed, std::int64_t target, bool fromStart = false) {
    ReplayControl control;
    control.paused = paused;
    control.speed = speed;
    control.target = target;
    control.fromStart = fromStart;
    return control;
}

const KeyCase KeyCases[] = {
    {"space pauses", At(false, 1, 0), VK_SPACE, 120, At(true, 1, 0)},
    {"space resumes", At(true, 3, 0), VK_SPACE, 120, At(false, 3, 0)},
    {"right steps ten seconds ahead", At(false, 1, 0), VK_RIGHT, 120, At(false, 1, 620)},
    {"right while paused stays paused", At(true, 1, 0), VK_RIGHT, 700, At(true, 1, 1200)},
    {"right twice goes twenty seconds ahead", At(false, 1, 620), VK_RIGHT, 130, At(false, 1, 1120)},
    {"right after a reached target counts from now", At(false, 1, 620), VK_RIGHT, 900, At(false, 1, 1400)},
    {"left steps back from the start again", At(false, 1, 0), VK_LEFT, 1200, At(false, 1, 700, true)},
    {"left never goes before the start", At(false, 2, 0), VK_LEFT, 300, At(false, 2, 0, true)},
    {"left at the very start stays there", At(false, 1, 0), VK_LEFT, 0, At(false, 1, 0)},
    {"left takes back a step still ahead", At(false, 1, 1120), VK_LEFT, 130, At(false, 1, 620)},
    {"left takes back a step and more", At(false, 1, 620), VK_LEFT, 400, At(false, 1, 120, true)},
    {"1 is half speed", At(false, 1, 0), '1', 10, At(false, 0, 0)},
    {"2 is the game's own pace", At(false, 3, 0), '2', 10, At(false, 1, 0)},
    {"3 is double speed", At(false, 1, 0), '3', 10, At(false, 2, 0)},
    {"4 is eight times", At(true, 0, 0), '4', 10, At(true, 3, 0)},
    {"other keys change nothing", At(true, 2, 640), 'A', 10, At(true, 2, 640)},
    {"5 is no speed", At(false, 1, 0), '5', 10, At(false, 1, 0)},
    {"escape is the window's, not the watcher's", At(false, 1, 0), VK_ESCAPE, 10, At(false, 1, 0)},
};

TEST(ReplayControls, EachKeyChangesWhatItShould) {
    for (const KeyCase& c : KeyCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReplayControlAfterKey(c.before, c.key, c.tick), c.after);
    }
}

TEST(ReplayControls, SpeedsAreTicksPerSecond) {
    // 1× is the game's 20 ms tick; the keys 1 to 4 pick ½×, 1×, 2× and 8×.
    EXPECT_EQ(ReplaySpeeds[1], 50);
    for (int key = '1'; key <= '4'; ++key) {
        const ReplayControl control = ReplayControlAfterKey(ReplayControl{}, key, 0);
        const int expected[] = {25, 50, 100, 400};
        EXPECT_EQ(ReplaySpeeds[static_cast<std::size_t>(control.speed)], expected[key - '1']);
    }
}

TEST(ReplayControls, TheLineShowsPauseAndSpeedButNotTheGamesOwnPace) {
    EXPECT_EQ(std::string(ReplayControlLine(At(false, 1, 0))), "");
    EXPECT_EQ(std::string(ReplayControlLine(At(true, 1, 0))), "一時停止");
    EXPECT_EQ(std::string(ReplayControlLine(At(true, 3, 0))), "一時停止");
    EXPECT_EQ(std::string(ReplayControlLine(At(false, 0, 0))), "×½");
    EXPECT_EQ(std::string(ReplayControlLine(At(false, 2, 0))), "×2");
    EXPECT_EQ(std::string(ReplayControlLine(At(false, 3, 0))), "×8");
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// What a replay started again goes on with comes back as it went, the followed player
// with it; the first texts, without one, follow nobody; anything else is no text.
TEST(ReplayControls, TheResumeTextCarriesTheControlAndTheFollowedPlayer) {
    ReplayControl watched = At(true, 3, 1200);
    watched.follow = 7;
    EXPECT_EQ(ReplayResumeText(watched), "1200 3 1 7");
    EXPECT_EQ(ParseReplayResume(ReplayResumeText(watched).c_str()), watched);
    const ReplayControl own = At(false, 0, 40);
    EXPECT_EQ(ParseReplayResume(ReplayResumeText(own).c_str()), own);
    EXPECT_EQ(ParseReplayResume("300 1 1"), At(true, 1, 300));
    for (const char* bad :
         {"", "300", "300 1", "-5 1 0", "300 4 0", "300 1 2", "300 1 0 -2", "300 1 0 7 9", "300 1 0 x", "abc"})
        EXPECT_FALSE(ParseReplayResume(bad)) << '"' << bad << '"';
    EXPECT_FALSE(ParseReplayResume(nullptr));
}

}  // namespace
}  // namespace kv
