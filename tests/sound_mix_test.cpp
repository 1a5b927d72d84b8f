// The mix a player hears: however many sounds play at once nothing clips, each
// positioned sound comes from its side of the player's unit, and the music list plays in
// play when asked for, looped.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_form.h"
#include "platform/sound.h"
#include "support/main_form_fixture.h"
#include "support/wav_fixture.h"
#include "world/milunit.h"
#include "world/unit_types.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// --- the limiter and the pan law ---------------------------------------------------------

TEST(Limiter, KeepsEveryBlockUnderTheCeilingAndLetsQuietOnesThroughWhole) {
    struct Case {
        const char* what;
        float level;  // every sample of the block, before the make-up gain
        bool turnedDown;
    };
    // The limiter applies its make-up gain of 128 as well, so a level of 8/128 would leave at 8,
    // eight times full scale. Full scale itself is turned down because the ceiling lies below 1.
    const Case cases[] = {
        {"quiet", 0.5f / 128, false},
        {"just under the ceiling", Limiter::Ceiling / 128 * 0.999f, false},
        {"at full scale", 1.0f / 128, true},
        {"eight sounds at full scale", 8.0f / 128, true},
        {"far past anything the game plays", 100.0f / 128, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new limiter, since the gain carries over from block to block.
        Limiter limiter(128, 44100);
        std::vector<float> block(2048);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 3 == 0 ? -1 : 1) * c.level;
        limiter.Process(block.data(), block.size(), 2);
        for (float s : block) ASSERT_LE(std::fabs(s), Limiter::Ceiling);
        if (c.turnedDown) {
            // The very first sample already sits at the ceiling, so the gain must drop for the
            // whole block and not glide down inside it.
            EXPECT_NEAR(std::fabs(block[0]), Limiter::Ceiling, 1e-4);
        } else {
            EXPECT_FLOAT_EQ(std::fabs(block[0]), c.level * 128);
            EXPECT_FLOAT_EQ(limiter.Gain(), 1.0f);
        }
    }
}

TEST(Limiter, ComesBackSlowlyAfterALoudMoment) {
    Limiter limiter(128, 44100);
    std::vector<float> loud(2048, 4.0f / 128);
    limiter.Process(loud.data(), loud.size(), 2);
    // The block would peak at 4, so the gain has to fall to the ceiling divided by 4, which is
    // less than 0.25.
    const float after = limiter.Gain();
    EXPECT_LT(after, 0.25f);
    // Process works in place, so each call needs a fresh block: a used one would already carry the
    // make-up gain.
    const auto quietBlock = [&] {
        std::vector<float> quiet(2048, 0.1f / 128);
        limiter.Process(quiet.data(), quiet.size(), 2);
    };
    quietBlock();
    // A block later the gain has grown, but is far from whole: no pumping.
    EXPECT_GT(limiter.Gain(), after);
    EXPECT_LT(limiter.Gain(), 0.5f);
    // 200 blocks of 1024 frames are about 4.6 seconds at 44100 frames a second.
    for (int block = 0; block < 200; ++block) quietBlock();
    EXPECT_GT(limiter.Gain(), 0.99f);
}

// Silence comes out as silence, and the gain comes back through it exactly as through
// sound too quiet to be turned down: the next sound is limited the same, sample for sample.
TEST(Limiter, SilenceLetsTheGainComeBackAsQuietSoundDoes) {
    const struct {
        const char* what;
        int silentBlocks;
        std::size_t frames;  // of each silent block
    } cases[] = {
        {"one block", 1, 1024},
        {"a few short blocks", 5, 7},
        {"long enough for the gain to come back as far as it can", 400, 1024},
        {"an empty block", 1, 0},
    };
    for (const auto& c : cases) {
        // Both limiters take the same loud block and so start from the same gain. From there one
        // gets zeros and the other samples of 1e-30, which stay far below the ceiling even after
        // the gain of 128 but are not zero. Any shortcut taken for silence must move the gain by
        // exactly the same steps.
        Limiter silent(128, 44100), quiet(128, 44100);
        std::vector<float> loud(2048, 4.0f / 128), loudToo = loud;
        silent.Process(loud.data(), loud.size(), 2);
        quiet.Process(loudToo.data(), loudToo.size(), 2);
        for (int block = 0; block < c.silentBlocks; ++block) {
            std::vector<float> nothing(2 * c.frames, 0.0f), whisper(2 * c.frames, 1e-30f);
            silent.Process(nothing.data(), nothing.size(), 2);
            quiet.Process(whisper.data(), whisper.size(), 2);
            for (float v : nothing) ASSERT_EQ(v, 0.0f) << c.what;
            ASSERT_EQ(silent.Gain(), quiet.Gain()) << c.what << ", block " << block;
        }
        // Only the 400 long blocks, about 9.3 seconds, give the gain time to recover; five blocks
        // of 7 frames last less than a millisecond.
        if (c.silentBlocks > 1 && c.frames > 100) {
            EXPECT_GT(silent.Gain(), 0.99f) << c.what;
        }
        std::vector<float> tone(2048), toneToo(2048);
        // The tone would peak at 2 after the make-up gain, so both limiters have to turn it down,
        // and a difference in their state would show in the samples.
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = toneToo[i] = std::sin(0.01f * i) * 2.0f / 128;
        silent.Process(tone.data(), tone.size(), 2);
        quiet.Process(toneToo.data(), toneToo.size(), 2);
        EXPECT_EQ(tone, toneToo) << c.what;
    }
}

TEST(PanLevels, TheNearEarHearsItWholeTheFarOneLessTheFurtherOff) {
    struct Case {
        double pan, left, right;
    };
    // The near ear stays at 1 and the far one gets 1 - 0.7 * |pan|: a pan of 0.5 leaves 1 - 0.35 =
    // 0.65. Pans beyond 1 either way count as 1, so the far ear does not fall below 0.3.
    const Case cases[] = {
        {0, 1, 1}, {-1, 1, 0.3}, {1, 0.3, 1}, {-0.5, 1, 0.65}, {0.5, 0.65, 1}, {-3, 1, 0.3}, {3, 0.3, 1},
    };
    for (const Case& c : cases) {
        const PanLevels levels = PanLevelsFor(c.pan);
        EXPECT_NEAR(levels.left, c.left, 1e-9) << c.pan;
        EXPECT_NEAR(levels.right, c.right, 1e-9) << c.pan;
    }
}

// --- a gun burst, recorded --------------------------------------------------------------

// SDL's audio driver and its file for the length of a test.
class AudioDriver {
public:
    // SDL looks at these variables when the audio is opened, so the object has to exist before the
    // form that opens the device. The old driver name is copied before setenv, which may make the
    // pointer from getenv invalid.
    AudioDriver(const char* name, const fs::path& file) {
        if (const char* old = std::getenv("SDL_AUDIODRIVER")) old_ = old;
        setenv("SDL_AUDIODRIVER", name, 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    }
    ~AudioDriver() {
        if (old_) {
            setenv("SDL_AUDIODRIVER", old_->c_str(), 1);
        } else {
            unsetenv("SDL_AUDIODRIVER");
        }
        unsetenv("SDL_DISKAUDIOFILE");
    }

private:
    std::optional<std::string> old_;
};

// A file that does not exist yet counts as 0 bytes, so waiting can begin before the device has
// made it.
std::uintmax_t FileSize(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// Until the device has written `bytes` more of the recording; false if it never does.
bool AwaitRecorded(const fs::path& file, std::uintmax_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const std::uintmax_t target = FileSize(file) + bytes;
    while (FileSize(file) < target) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TMilunit& PlaceUnit(TMainForm& form, UnitType type, double x, double y, std::int32_t owner) {
    auto* unit = new TMilunit(form.SpriteEngine);
    // The type, position and owner are filled in before SetUpType, and SetUpDone is set by hand at
    // the end. Nothing here deletes the unit: it is created with the form's sprite engine, and
    // callers only get a reference.
    unit->TypeId = type;
    unit->Angle = 270;  // nose up, firing away from everybody
    unit->Throttle = 0;
    unit->PosX = x;
    unit->PosY = y;
    unit->OwnerId = owner;
    unit->SetUpType();
    unit->SetUpDone = true;
    return *unit;
}

struct Recording {
    std::vector<float> left, right;
    // A plain sum of squares, not a mean, so two sides can be compared only when they hold the
    // same number of samples, as left and right do here.
    double Energy(const std::vector<float>& side) const {
        double sum = 0;
        for (float s : side) sum += static_cast<double>(s) * s;
        return sum;
    }
    float Peak() const {
        float peak = 0;
        for (const auto* side : {&left, &right})
            for (float s : *side) peak = std::max(peak, std::fabs(s));
        return peak;
    }
};

// Two fighters 300 pixels left of the player's unit fire every gun for two seconds of
// game time, each tick let go when the device has played a tick's worth of sound, so the
// guns sound as they would in play.
TEST(GunBurst, RecordedThroughTheDiskDriverNeverClipsAndComesFromTheLeft) {
    test::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "burst.raw";
    AudioDriver disk("disk", file);
    test::MainFormSetup setup;
    setup.soundEnabled = true;
    auto machine = std::make_unique<test::MainFormFixture>(setup);
    TMainForm& form = machine->Form();
    if (!form.DXSoundDevice.Audible()) GTEST_SKIP() << "SDL has no disk audio driver here";
    const DXSound::Format format = form.DXSoundDevice.OpenedFormat();
    ASSERT_EQ(format.channels, 2);
    const std::uintmax_t bytesPerFrame = 2u * (format.floatSamples ? 4u : 2u);

    TMilunit& player = PlaceUnit(form, 24, 4000, 4000, 1);
    form.PlayerUnit = &player;
    form.HasPlayerUnit = true;
    std::vector<TMilunit*> shooters{&PlaceUnit(form, 1, 3700, 3990, 2), &PlaceUnit(form, 15, 3700, 4030, 3)};
    for (TMilunit* shooter : shooters) {
        shooter->ControlFlags = ctlGun;
        shooter->DriveUnit(20);
    }
    ASSERT_TRUE(AwaitRecorded(file, 1)) << "the device never started";
    // One tick is 20 ms, a fiftieth of a second: at 44100 frames a second that is 882 frames, or
    // 7056 bytes of stereo float.
    const std::uintmax_t tickBytes = static_cast<std::uintmax_t>(format.frequency) / 50 * bytesPerFrame;
    for (int tick = 0; tick < 100; ++tick) {
        form.SpriteEngine.Move(20);
        form.SpriteEngine.Dead();
        ASSERT_TRUE(AwaitRecorded(file, tickBytes)) << "the device stopped at tick " << tick;
    }
    EXPECT_GT(form.DXWaveList.CopyCount("30cal"), 0) << "the Spitfire never fired";
    EXPECT_GT(form.DXWaveList.CopyCount("50cal"), 0) << "the Hayabusa never fired";
    for (TMilunit* shooter : shooters) {
        shooter->ControlFlags = 0;
        shooter->DriveUnit(20);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (form.DXWaveList.Playing("30cal") || form.DXWaveList.Playing("50cal") || form.DXWaveList.Playing("kan")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the burst never ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The file is read only after this, when nothing more is written to it. form refers to the
    // destroyed fixture from here on, so neither it nor the units may be used again.
    machine.reset();  // closes the device and its file
    // To listen to, or to look at: the recording kept where the caller asks.
    if (const char* keep = std::getenv("KV_KEEP_BURST_RECORDING"))
        fs::copy_file(file, keep, fs::copy_options::overwrite_existing);

    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 100 * tickBytes);
    Recording recording;
    int fullScale = 0;
    for (std::size_t at = 0; at + bytesPerFrame <= bytes.size(); at += bytesPerFrame) {
        float sample[2];
        for (int c = 0; c < 2; ++c) {
            if (format.floatSamples) {
                std::memcpy(&sample[c], &bytes[at + 4 * static_cast<std::size_t>(c)], 4);
            } else {
                std::int16_t v;
                std::memcpy(&v, &bytes[at + 2 * static_cast<std::size_t>(c)], 2);
                // 32767 / 32768 is a little less than 1, so the check on the float below would
                // miss it; the top value is caught here as an integer.
                if (v == 32767 || v == -32768) ++fullScale;
                sample[c] = static_cast<float>(v) / 32768.0f;
            }
            if (std::fabs(sample[c]) >= 1.0f) ++fullScale;
        }
        recording.left.push_back(sample[0]);
        recording.right.push_back(sample[1]);
    }
    EXPECT_EQ(fullScale, 0) << "samples at full scale";
    EXPECT_LE(recording.Peak(), Limiter::Ceiling + 1e-4f);
    EXPECT_GT(recording.Peak(), 0.3f) << "the burst is hardly there";
    const double left = recording.Energy(recording.left), right = recording.Energy(recording.right);
    // Energy goes with the square of the level. A sound fully to the left leaves the right ear 0.3
    // of the level and so 0.09 of the energy, which the second check would refuse: 300 pixels must
    // lie between the middle and the far side.
    EXPECT_GT(left, 1.5 * right) << "left " << left << ", right " << right;
    EXPECT_GT(right, 0.1 * left) << "the far ear hears nothing";
    std::printf("the burst: %zu frames, peak %.3f, left ear %.2f times the right's energy\n", recording.left.size(),
                recording.Peak(), left / right);
}

// --- music --------------------------------------------------------------------------------

// A quiet tone, 16-bit mono.
std::vector<std::uint8_t> ToneWav(int milliseconds) {
    const std::uint32_t rate = 22050;
    // For 40 ms this makes 22050 * 40 / 1000 = 882 samples. The product is taken in 32 bits, which
    // is enough for about 194 seconds.
    std::vector<std::int16_t> samples(rate * static_cast<std::uint32_t>(milliseconds) / 1000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(3000 * std::sin(i * 0.05));
    return test::MonoPcmWav(rate, 16, samples);
}

// Tries the condition about every millisecond until it holds, for up to two minutes. The condition
// may do work of its own, as the test of the longer list does by polling in it.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(Music, PlaysInPlayOnlyWhenAskedForAndStopsWhenPlayEnds) {
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked for" : "not asked for");
        test::MainFormSetup setup;
        setup.soundEnabled = true;
        setup.music = asked;
        test::MainFormFixture machine(setup);
        TMainForm& form = machine.Form();
        if (!form.DXSoundDevice.Audible()) GTEST_SKIP() << "no audio device, not even the dummy one";
        ASSERT_GT(form.DXWaveMusicList.Count(), 0);
        const std::string piece = form.DXWaveMusicList.Name(0);
        EXPECT_FALSE(form.DXWaveMusicList.Playing(piece)) << "music before play";
        form.StartScene(gsPlay);
        EXPECT_EQ(form.DXWaveMusicList.Playing(piece), asked);
        // Five ticks of the game's timer must neither start the music late nor stop it.
        for (int tick = 0; tick < 5; ++tick) form.DXTimerTimer();
        EXPECT_EQ(form.DXWaveMusicList.Playing(piece), asked);
        form.StartScene(gsPlayEnd);
        EXPECT_FALSE(form.DXWaveMusicList.Playing(piece)) << "music after play";
    }
}

TEST(Music, ALongerListPlaysEachPieceInTurnAndStartsOver) {
    DXSound device;
    TDXWaveList list(device);
    list.Load({{"first", false, 0, ToneWav(40)}, {"second", false, 0, ToneWav(40)}});
    list.SetAllLooped(true);
    if (!device.Audible()) GTEST_SKIP() << "no audio device, not even the dummy one";
    MusicLoop music(list);
    music.Start();
    EXPECT_TRUE(list.Playing("first"));
    EXPECT_FALSE(list.Playing("second"));
    // The list has two pieces, so the second step shows it starting over, and the third that it
    // goes on from there.
    for (const char* next : {"second", "first", "second"}) {
        SCOPED_TRACE(next);
        // Marked looped, a piece would never end; in a list of several each ends.
        ASSERT_TRUE(Eventually([&] {
            // Poll is called on each try, so the loop gets its chance to go on to the next piece.
            // A piece lasts only 40 ms and the tries come about 1 ms apart, close enough to catch
            // it playing.
            music.Poll();
            return list.Playing(next);
        }));
    }
    music.Stop();
    EXPECT_FALSE(list.Playing("first"));
    EXPECT_FALSE(list.Playing("second"));
    EXPECT_FALSE(music.Running());
}

}  // namespace
}  // namespace kv
