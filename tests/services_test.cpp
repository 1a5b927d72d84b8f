// The main window's services: positioned sound, the end-of-play fade, the play log and
// the error log.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "world/milunit.h"
#include "support/main_form_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good());
}

std::set<std::string> FolderEntries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// --- positioned sound ------------------------------------------------------------------

struct Hearing {
    const char* what;
    double x;
    double y;
    bool heard;
};

// A name the list lacks: playing it throws, so whether it throws says whether it played.
constexpr const char* kProbe = "no such effect";

bool Played(TMainForm& form, const Hearing& source) {
    try {
        form.PlaySoundAt(kProbe, false, source.x, source.y);
        return false;
    } catch (const SoundError&) {
        return true;
    }
}

TEST(PlaySoundAt, HearsTheWidenedScreenOrTheSquareAroundThePlayersUnit) {
    test::MainFormFixture machine;
    TMainForm& form = machine.Form();
    form.SpriteEngine.PosX = -200;
    form.SpriteEngine.PosY = 100;

    // Without a unit the scroll offset plays no part, and no bound is included.
    ASSERT_FALSE(form.HasPlayerUnit);
    const Hearing screen[] = {
        {"left bound", -300, 0, false},
        {"just inside the left bound", -299, 0, true},
        {"right bound", 940, 0, false},
        {"just inside the right bound, not rounded", 939.6, 0, true},
        {"top bound", 0, -300, false},
        {"just inside the top bound", 0, -299, true},
        {"bottom bound", 0, 780, false},
        {"just inside the bottom bound, not rounded", 0, 779.6, true},
        {"inside in x, outside in y", 320, 800, false},
    };
    for (const Hearing& source : screen) EXPECT_EQ(Played(form, source), source.heard) << "no unit: " << source.what;

    // The unit's view position is (800.5, 600.5), which rounds half to even to (800, 600).
    auto* unit = new TMilunit(form.SpriteEngine);
    unit->PosX = 1000.5;
    unit->PosY = 500.5;
    form.PlayerUnit = unit;
    form.HasPlayerUnit = true;
    const Hearing square[] = {
        {"599 to the right", 1399, 600, true},
        {"600 to the right", 1400, 600, false},
        {"600 to the left", 200, 600, true},
        {"601 to the left", 199, 600, false},
        {"599 below", 800, 1199, true},
        {"600 below", 800, 1200, false},
        {"600 above", 800, 0, true},
        {"601 above", 800, -1, false},
        {"199.5 rounds to 200, 600 to the left", 199.5, 600, true},
        {"1399.5 rounds to 1400, 600 to the right", 1399.5, 600, false},
        {"a corner inside", 200, 0, true},
        {"far away", 5000, 5000, false},
    };
    for (const Hearing& source : square) EXPECT_EQ(Played(form, source), source.heard) << "unit: " << source.what;
}

TEST(PlaySoundAt, AHeardEffectStartsInTheEffectList) {
    test::MainFormSetup setup;
    setup.soundEnabled = true;
    test::MainFormFixture machine(setup);
    TMainForm& form = machine.Form();
    if (!form.DXSoundDevice.Audible()) GTEST_SKIP() << "no audio device, not even the dummy one";

    form.PlaySoundAt("30cal", false, 320, 240);
    form.PlaySoundAt("50cal", false, 2000, 240);
    EXPECT_EQ(form.DXWaveList.CopyCount("30cal"), 1);
    EXPECT_EQ(form.DXWaveList.CopyCount("50cal"), 0);
}

// --- the fade ----------------------------------------------------------------------------

struct Blend {
    const char* what;
    std::uint32_t target;  // 0xRRGGBB
    std::uint32_t entry;   // red | green << 8 | blue << 16 | flags << 24
    int level;
    std::uint32_t expected;
};

TEST(FadePaletteEntry, MovesEachByteTowardTheTargetTruncatingTowardZero) {
    const Blend table[] = {
        {"level 0 keeps the colour and drops the flags", 0x000000, 0xAA112233, 0, 0x00112233},
        {"half way to black", 0x000000, 0x00C86432, 128, 0x00643219},
        {"level 255 stops one short of black", 0x000000, 0x00FFFFFF, 255, 0x00010101},
        {"a small step toward black truncates toward zero, not down", 0x000000, 0x00000064, 3, 0x00000063},
        {"a small step toward white truncates down", 0xFFFFFF, 0x00000000, 1, 0x00000000},
        {"level 255 stops one short of white", 0xFFFFFF, 0x00000000, 255, 0x00FEFEFE},
        {"byte 0 of the target meets byte 0 of the entry", 0x0000FF, 0x00000000, 128, 0x0000007F},
        {"bytes up and down at once", 0x204060, 0x00A08000, 64, 0x00807018},
    };
    for (const Blend& b : table) {
        EXPECT_EQ(TMainForm::FadePaletteEntry(b.target, b.entry, b.level), b.expected) << b.what;
    }
}

struct FadeMode {
    const char* what;
    int bitCount;
    bool fullScreen;
    std::uint32_t colour;
    bool paletteAnimates;
};

TEST(FadeScreen, EndsWithTheScreenFilledAndTheNormalPaletteInEveryModeAndSkipsNoDisplay) {
    const FadeMode modes[] = {
        {"8 bits full screen, by palette", 8, true, 0x000000, true},
        {"8 bits full screen, to a colour", 8, true, 0xFFFFFF, true},
        {"8 bits in a window", 8, false, 0x000000, false},
        {"16 bits", 16, false, 0x000000, false},
        {"16 bits, to a colour", 16, false, 0x3366CC, false},
    };
    test::MainFormFixture machine;
    TMainForm& form = machine.Form();
    for (const FadeMode& mode : modes) {
        SCOPED_TRACE(mode.what);
        form.DXDraw.Finalize();
        form.DXDraw.SetDisplayMode(640, 480, mode.bitCount);
        form.DXDraw.SetFullScreenOption(mode.fullScreen);
        form.DXDraw.Initialize();
        ASSERT_EQ(form.DXDraw.CanPaletteAnimation(), mode.paletteAnimates);
        TDirectDrawSurface& screen = form.DXDraw.Surface();
        for (int y = 0; y < screen.Height(); ++y) {
            for (int x = 0; x < screen.Width(); ++x) {
                screen.SetPixel(x, y, static_cast<std::uint32_t>(x * 7 + y * 131));
            }
        }
        const std::uint32_t filled = screen.ColorMatch(mode.colour);

        form.FadeScreen(mode.colour, 100);

        std::optional<std::pair<int, int>> stray;
        for (int y = 0; y < screen.Height() && !stray; ++y) {
            for (int x = 0; x < screen.Width() && !stray; ++x) {
                if (screen.GetPixel(x, y) != filled) stray = std::pair{x, y};
            }
        }
        EXPECT_FALSE(stray) << "pixel (" << stray->first << ", " << stray->second << ") is not the colour";
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(PaletteEntryToValue(form.DXDraw.ColorTable()[i]),
                      PaletteEntryToValue(form.DXDraw.DefColorTable()[i]))
                << "palette entry " << i;
        }
    }

    form.DXDraw.Finalize();
    const std::uint64_t flips = form.DXDraw.FlipCount();
    form.FadeScreen(0, 100);
    EXPECT_EQ(form.DXDraw.FlipCount(), flips) << "without a display nothing is drawn";
}

// --- the play log ----------------------------------------------------------------------

TEST(AppendPlayLog, MakesTheLogOrGrowsItOneCrLfLineAtATime) {
    const std::string first = "2026/12/20 1:50:33 : -------ネットプレイ開始-------";
    const std::string second = "ログアウト時の戦況: 日本軍占領スコア0、連合軍占領スコア0";
    test::MainFormFixture machine;
    const fs::path log = machine.Folder() / "netplay.log";
    const std::optional<std::string> earlierLogs[] = {std::nullopt, "an earlier game\r\n"};
    for (const std::optional<std::string>& earlier : earlierLogs) {
        SCOPED_TRACE(earlier ? "the log exists" : "no log yet");
        fs::remove(log);
        if (earlier) WriteText(log, *earlier);

        machine.Form().AppendPlayLog(first);
        machine.Form().AppendPlayLog(second);

        EXPECT_EQ(ReadText(log), earlier.value_or("") + first + "\r\n" + second + "\r\n");
    }
}

TEST(AppendPlayLog, ALineThatCannotBeWrittenIsReportedAndTheGameGoesOn) {
    // Nothing can be made below a plain file, whoever runs the test.
    test::ScratchFolder scratch;
    WriteText(scratch.Path() / "plain file", "");
    const fs::path folder = scratch.Path() / "plain file" / "game";
    test::MainFormSetup setup;
    setup.folder = folder;
    test::MainFormFixture machine(setup);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(machine.Form().AppendPlayLog("lost"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find((folder / "netplay.log").string()), std::string::npos) << said;
}

// --- the error log ---------------------------------------------------------------------

struct EarlierLog {
    const char* what;
    std::optional<std::string> text;
    std::vector<std::string> lines;
};

// The lines of a text whose every line ends in CR LF; nullopt when one does not.
std::optional<std::vector<std::string>> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) return std::nullopt;
        const std::string line = text.substr(start, end - start);
        if (line.find_first_of("\r\n") != std::string::npos) return std::nullopt;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

TEST(HandleAppException, KeepsEveryEarlierLineAndAddsOnePerErrorLeavingNothingElse) {
    const EarlierLog logs[] = {
        {"no log yet", std::nullopt, {}},
        {"CR LF lines", "old one\r\nold two\r\n", {"old one", "old two"}},
        {"the last line without an end", "old one\r\nold two", {"old one", "old two"}},
        {"LF lines", "old one\nold two\n", {"old one", "old two"}},
    };
    test::MainFormFixture machine;
    const fs::path log = machine.Folder() / "ERRORS.LOG";
    for (const EarlierLog& earlier : logs) {
        SCOPED_TRACE(earlier.what);
        fs::remove(log);
        if (earlier.text) WriteText(log, *earlier.text);
        std::set<std::string> expectedEntries = FolderEntries(machine.Folder());
        expectedEntries.insert("ERRORS.LOG");

        std::vector<std::string> expected = earlier.lines;
        for (const std::string message : {"first failure", "二度目の失敗"}) {
            const std::string before = DateTimeStamp();
            machine.Form().HandleAppException(std::runtime_error(message));
            const std::string after = DateTimeStamp();
            const std::optional<std::vector<std::string>> lines = CrLfLines(ReadText(log));
            ASSERT_TRUE(lines) << "every line ends in CR LF";
            ASSERT_EQ(lines->size(), expected.size() + 1);
            const std::string& added = lines->back();
            EXPECT_TRUE(added == message + " (" + before + ")" || added == message + " (" + after + ")") << added;
            expected.push_back(added);
            EXPECT_EQ(*lines, expected);
        }
        EXPECT_EQ(FolderEntries(machine.Folder()), expectedEntries);
    }
}

}  // namespace
}  // namespace kv
