/*
 * Tests which copy of a sound effect starts on each play, and the list that plays effects by name.
 * The rule is run alone through PlayingCopies, with scripted answers about which copies are busy,
 * so no audio or timing is involved. The list tests load generated silence into a TDXWaveList
 * built on a DXSound. Those that depend on real playback or decoding skip when the device is not
 * audible, while one test forces that state through the environment.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "support/wav_fixture.h"

namespace kv {
namespace {

// One play of an effect: which copies are still sounding just before it, and which
// copy must then start.
struct Play {
    // Copy numbers, counted from 0; empty when every copy has gone quiet.
    std::vector<int> busy;
    int expectedCopy;
};

struct Scenario {
    const char* what;
    // 0 means no limit.
    int maxPlayCount;
    std::vector<Play> plays;
    // Copies in existence after the last play, finished ones included.
    int expectedCount;
};

// googletest finds this by argument-dependent lookup, so it must stay in Scenario's namespace;
// failures then show the text instead of raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.what; }

class PlayingCopiesTest : public testing::TestWithParam<Scenario> {};

TEST_P(PlayingCopiesTest, ChoosesTheCopyTheRuleNames) {
    const Scenario& s = GetParam();
    PlayingCopies copies(s.maxPlayCount);
    for (std::size_t i = 0; i < s.plays.size(); ++i) {
        const Play& play = s.plays[i];
        // The callback stands in for the mixer: a copy counts as sounding exactly when this play
        // lists it as busy.
        int chosen = copies.Next([&play](int copy) {
            for (int b : play.busy) {
                if (b == copy) return true;
            }
            return false;
        });
        EXPECT_EQ(chosen, play.expectedCopy) << "play " << i;
    }
    EXPECT_EQ(copies.Count(), s.expectedCount);
}

// With maximum 2 and both copies busy from the third play on, the choices run 0, 1, 0, 1, 0. Tests
// are named by index because googletest rejects the spaces and punctuation in the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Rule, PlayingCopiesTest,
    testing::Values(
        Scenario{
            "no maximum: every busy play makes a new copy", 0, {{{}, 0}, {{0}, 1}, {{0, 1}, 2}, {{0, 1, 2}, 3}}, 4},
        Scenario{"no maximum still reuses a finished copy", 0, {{{}, 0}, {{0}, 1}, {{1}, 0}, {{0, 1}, 2}}, 3},
        Scenario{"maximum 1 always restarts the one copy", 1, {{{}, 0}, {{0}, 0}, {{0}, 0}}, 1},
        Scenario{"maximum 2 grows to two, then restarts the one started longest ago",
                 2,
                 {{{}, 0}, {{0}, 1}, {{0, 1}, 0}, {{0, 1}, 1}, {{0, 1}, 0}},
                 2},
        Scenario{"a finished copy is reused before a new one is made", 3, {{{}, 0}, {{0}, 1}, {{1}, 0}}, 2},
        // Copy 0 was reused after copy 1 started, so copy 1 is now the oldest.
        Scenario{"oldest means started longest ago, not made first", 2, {{{}, 0}, {{0}, 1}, {{1}, 0}, {{0, 1}, 1}}, 2},
        Scenario{"a silent moment lets the first copy sound again", 2, {{{}, 0}, {{0}, 1}, {{}, 0}}, 2}),
    [](const testing::TestParamInfo<Scenario>& info) { return "Scenario" + std::to_string(info.index); });

TEST(PlayingCopiesTest, RefusesANegativeMaximum) { EXPECT_THROW(PlayingCopies(-1), std::invalid_argument); }

// Silence, 8-bit mono.
std::vector<std::uint8_t> SilentWav(int milliseconds) {
    const std::uint32_t rate = 8000;
    // 30 ms gives 8000 * 30 / 1000 = 240 samples. The product is taken first in 32 bits, so
    // lengths above 536870 ms would wrap.
    const std::vector<std::int16_t> samples(rate * static_cast<std::uint32_t>(milliseconds) / 1000, 0);
    return test::MonoPcmWav(rate, 8, samples);
}

// The third field is the maximum playing count. Tests rely on the order and number of records:
// Explosion at index 1, bomb_drop at 2, four in all.
std::vector<WaveRecord> Effects() {
    // Long enough never to finish within a test unless waited for.
    std::vector<std::uint8_t> longSound = SilentWav(10000);
    return {
        {"baku", false, 1, longSound},
        {"Explosion", false, 2, longSound},
        {"bomb_drop", false, 0, longSound},
        {"blip", false, 2, SilentWav(30)},
    };
}

// Swaps the audio driver for the length of a test.
class AudioDriver {
public:
    // Create this before the DXSound it should affect; being destroyed in reverse order, the
    // device is then gone before the variable is restored.
    explicit AudioDriver(const char* name) {
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("SDL_AUDIODRIVER")) old_ = old;
        setenv("SDL_AUDIODRIVER", name, 1);
    }
    ~AudioDriver() {
        if (old_) {
            setenv("SDL_AUDIODRIVER", old_->c_str(), 1);
        } else {
            // A variable that was unset is removed again, not left behind as an empty string.
            unsetenv("SDL_AUDIODRIVER");
        }
    }

private:
    std::optional<std::string> old_;
};

TEST(WaveListTest, FindsNamesWithoutRegardToCaseAndNamesTheUnknownOne) {
    DXSound device(false);
    TDXWaveList list(device);
    list.Load(EncodeWaveList(Effects()));  // as the lists arrive from their files
    EXPECT_EQ(list.IndexOf("EXPLOSION"), 1);
    EXPECT_EQ(list.IndexOf("Bomb_Drop"), 2);
    // A mere prefix of a name must not match.
    EXPECT_EQ(list.IndexOf("explosio"), -1);
    try {
        list.Play("no_such_sound");
        FAIL() << "an unknown sound played";
    } catch (const SoundError& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_sound"), std::string::npos) << e.what();
    }
}

TEST(WaveListTest, WithoutAnAudioDeviceEveryPlayIsSilent) {
    AudioDriver missing("no_such_audio_driver");
    DXSound device;
    TDXWaveList list(device);
    list.Load(Effects());
    EXPECT_TRUE(device.Initialized());
    EXPECT_FALSE(device.Audible());
    EXPECT_NO_THROW(list.Play("baku"));
    EXPECT_NO_THROW(list.Play("blip", true));
    // baku lasts ten seconds, so it would still be playing had it really started.
    EXPECT_FALSE(list.Playing("baku"));
    EXPECT_THROW(list.Play("nothing"), SoundError);
    // The recording is sound, so only the negative maximum can be refused, and that must happen
    // even without audio.
    EXPECT_THROW(list.Load({{"kan", false, -1, SilentWav(30)}}), SoundError);
}

TEST(WaveListTest, RefusesBrokenRecords) {
    DXSound device;
    TDXWaveList list(device);
    list.Load(Effects());
    if (!device.Audible()) GTEST_SKIP() << "no audio device, so recordings are not decoded";
    // The bytes end inside the four-byte size that follows RIFF.
    std::vector<WaveRecord> broken{{"kan", false, 2, {'R', 'I', 'F', 'F', 0, 0}}};
    try {
        list.Load(broken);
        FAIL() << "a broken recording loaded";
    } catch (const SoundError& e) {
        EXPECT_NE(std::string(e.what()).find("kan"), std::string::npos) << e.what();
    }
    EXPECT_EQ(list.Count(), 4) << "a failed load must leave the old list";
}

// The real mixer under SDL's dummy driver, which plays in real time without a sound card.
TEST(WaveListTest, RealDeviceFollowsTheMaximumPlayingCount) {
    DXSound device;
    TDXWaveList list(device);
    list.Load(Effects());
    if (!device.Audible()) GTEST_SKIP() << "no audio device";

    // Three quick plays of ten-second sounds never find a finished copy, so the count stops at the
    // maximum: 1, 2, and 3 where there is none.
    for (int i = 0; i < 3; ++i) list.Play("baku");
    EXPECT_EQ(list.CopyCount("baku"), 1);
    for (int i = 0; i < 3; ++i) list.Play("explosion");
    EXPECT_EQ(list.CopyCount("Explosion"), 2);
    for (int i = 0; i < 3; ++i) list.Play("bomb_drop");
    EXPECT_EQ(list.CopyCount("bomb_drop"), 3);
    EXPECT_TRUE(list.Playing("baku"));

    // Waiting lets the copy finish, so the next play takes it again.
    list.Play("blip", true);
    EXPECT_FALSE(list.Playing("blip"));
    list.Play("blip", true);
    EXPECT_EQ(list.CopyCount("blip"), 1);

    list.Stop("baku");
    EXPECT_FALSE(list.Playing("baku"));
}

TEST(WaveListTest, LoopedSoundsPlayUntilStopped) {
    DXSound device;
    TDXWaveList music(device);
    TDXWaveList effects(device);
    music.Load({{"tune", false, 0, SilentWav(30)}});
    // Set on the music list only; blip must stay unlooped, or waiting for it would measure
    // nothing.
    music.SetAllLooped(true);
    effects.Load(Effects());
    if (!device.Audible()) GTEST_SKIP() << "no audio device";
    music.Play("tune", true);  // returns at once: a looped sound never ends
    // Just as long and started later: once it is over, an unlooped tune would be too.
    effects.Play("blip", true);
    EXPECT_TRUE(music.Playing("tune"));
    music.Stop("TUNE");
    EXPECT_FALSE(music.Playing("tune"));
}

}  // namespace
}  // namespace kv
