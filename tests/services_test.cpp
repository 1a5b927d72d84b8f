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

#include "app/log_files.h"
#include "app/main_form.h"
#include "app/repeat_filter.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "world/milunit.h"
#include "support/main_form_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF as two bytes on every platform, which the log comparisons below depend
// on. A file that cannot be opened yields an empty string, not an error.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The function returns void because ASSERT_TRUE needs that, and a
// failed assertion leaves only this helper: the calling test runs on.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good());
}

// Lists bare names one level deep. The sorted set makes two listings comparable, since directory
// iteration has no fixed order.
std::set<std::string> FolderEntries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// --- positioned sound ------------------------------------------------------------------

struct Hearing {
    const char* what;
    // Kept as doubles so that rows can probe fractions such as 939.6 and 199.5, where rounding
    // decides the outcome.
    double x;
    double y;
    bool heard;
};

// A name the list lacks: playing it throws, so whether it throws says whether it played.
constexpr const char* kProbe = "no such effect";

// Turns the exception into an answer: a normal return means PlaySoundAt dropped the sound before
// looking up the name, a SoundError means it got as far as the lookup. Other exceptions are let
// through and fail the test.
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
    // Nonzero offsets, different on each axis, so that using them in the case without a unit, or
    // leaving them out in the case with one, would shift the bounds and break rows.
    form.SpriteEngine.PosX = -200;
    form.SpriteEngine.PosY = 100;

    // Without a unit the scroll offset plays no part, and no bound is included.
    ASSERT_FALSE(form.HasPlayerUnit);
    // The range is the 640 x 480 screen widened by 300 on each side: -300 < x < 940 and -300 < y <
    // 780. The comparison uses the raw value: 939.6 is heard, though rounded to 940 it would fall
    // on the excluded bound. The last row shows that both axes must hold.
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
    // With the scroll offset, 1000.5 - 200 = 800.5 and 500.5 + 100 = 600.5. The halves are
    // deliberate: rounding them up to 801 would put the source at x = 1400 only 599 away, so that
    // row would be heard.
    unit->PosX = 1000.5;
    unit->PosY = 500.5;
    form.PlayerUnit = unit;
    form.HasPlayerUnit = true;
    // On each axis the rounded source minus the unit must lie in -600 <= d < 600, so the left and
    // top edges count and the right and bottom ones do not. The source is rounded as well: 1399.5
    // becomes 1400, d = 600, silent, where the raw 599.5 would be heard. The corner (200, 0) is
    // heard at d = -600 on both axes, which a circle of radius 600 would exclude.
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
    // Must be set before the fixture is built, because the form is made from this setup.
    setup.soundEnabled = true;
    test::MainFormFixture machine(setup);
    TMainForm& form = machine.Form();
    if (!form.DXSoundDevice.Audible()) GTEST_SKIP() << "no audio device, not even the dummy one";

    // There is no player unit here, so the widened screen applies: x = 320 is inside it, x = 2000
    // is past the 940 bound. Different names keep the two copy counts apart.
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
    // Weight of the target in 256ths, so even 255 does not quite reach it.
    int level;
    std::uint32_t expected;
};

// Per byte, the result is entry + (target - entry) * level / 256, with the division truncating
// toward zero. For 0x64 toward black at level 3, -300 / 256 gives -1 and so 0x63; rounding down
// would give -2 and 0x62. Bytes are paired by position, lowest with lowest, whatever colour each
// layout keeps there.
TEST(FadePaletteEntry, MovesEachByteTowardTheTargetTruncatingTowardZero) {
    // The last row by byte, at level 64 (a quarter of the way): 0x00 toward 0x60 adds 24, giving
    // 0x18; 0x80 toward 0x40 loses 16, giving 0x70; 0xA0 toward 0x20 loses 32, giving 0x80.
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
    // What CanPaletteAnimation must report once the mode is set; among these rows it is true only
    // for 8 bits together with full screen.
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
        // One form serves every row, so the display is taken down before its mode and options
        // change and is brought up again afterwards.
        form.DXDraw.Finalize();
        form.DXDraw.SetDisplayMode(640, 480, mode.bitCount);
        form.DXDraw.SetFullScreenOption(mode.fullScreen);
        form.DXDraw.Initialize();
        ASSERT_EQ(form.DXDraw.CanPaletteAnimation(), mode.paletteAnimates);
        TDirectDrawSurface& screen = form.DXDraw.Surface();
        for (int y = 0; y < screen.Height(); ++y) {
            for (int x = 0; x < screen.Width(); ++x) {
                // A pattern that differs from pixel to pixel, so that any area the fade leaves
                // untouched shows up as a stray pixel.
                screen.SetPixel(x, y, static_cast<std::uint32_t>(x * 7 + y * 131));
            }
        }
        // The colour as a pixel value of the current mode, taken before the fade, while the
        // palette has not yet been touched by it.
        const std::uint32_t filled = screen.ColorMatch(mode.colour);

        form.FadeScreen(mode.colour, 100);

        // Holds the first wrong pixel only; setting it ends both loops, so a failed fade gives one
        // message rather than one per pixel.
        std::optional<std::pair<int, int>> stray;
        for (int y = 0; y < screen.Height() && !stray; ++y) {
            for (int x = 0; x < screen.Width() && !stray; ++x) {
                if (screen.GetPixel(x, y) != filled) stray = std::pair{x, y};
            }
        }
        // Dereferencing stray is fine here: gtest evaluates the streamed message only when the
        // expectation fails, that is, when stray has a value.
        EXPECT_FALSE(stray) << "pixel (" << stray->first << ", " << stray->second << ") is not the colour";
        // A palette fade changes the colour table on its way, so the table must be back at the
        // defaults afterwards. The modes that do not animate must leave it there too.
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(PaletteEntryToValue(form.DXDraw.ColorTable()[i]),
                      PaletteEntryToValue(form.DXDraw.DefColorTable()[i]))
                << "palette entry " << i;
        }
    }

    form.DXDraw.Finalize();
    // Read after Finalize, so that only flips made by the fade itself could change the count.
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
    // nullopt stands for no file at all, which is a different start from an existing log.
    const std::optional<std::string> earlierLogs[] = {std::nullopt, "an earlier game\r\n"};
    for (const std::optional<std::string>& earlier : earlierLogs) {
        SCOPED_TRACE(earlier ? "the log exists" : "no log yet");
        // Clears what the previous round wrote; removing a file that does not exist is not an
        // error.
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
    // Capture starts after the fixture is built, so only what AppendPlayLog prints is collected.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(machine.Form().AppendPlayLog("lost"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find((folder / "netplay.log").string()), std::string::npos) << said;
}

// --- the error log ---------------------------------------------------------------------

// Appended, never rewritten: the earlier bytes stay exactly as they were, each new line
// starts a line of its own and ends in CR LF.
TEST(HandleAppException, KeepsEveryEarlierByteAndAddsOneLinePerErrorLeavingNothingElse) {
    // text is what the file holds beforehand, kept what must precede the new lines. They differ
    // only for the unfinished last line, which gains a CR LF so that the new message does not run
    // on from "old two". Existing LF ends are not converted.
    const struct {
        const char* what;
        std::optional<std::string> text;
        std::string kept;  // the earlier part the added lines follow
    } logs[] = {
        {"no log yet", std::nullopt, ""},
        {"CR LF lines", "old one\r\nold two\r\n", "old one\r\nold two\r\n"},
        {"the last line without an end", "old one\r\nold two", "old one\r\nold two\r\n"},
        {"LF lines", "old one\nold two\n", "old one\nold two\n"},
    };
    test::MainFormFixture machine;
    const fs::path log = machine.Folder() / "ERRORS.LOG";
    for (const auto& earlier : logs) {
        SCOPED_TRACE(earlier.what);
        fs::remove(log);
        if (earlier.text) WriteText(log, *earlier.text);
        // Taken after the earlier log is in place. Adding ERRORS.LOG matters only when there was
        // none, as the set ignores a duplicate; any other new name, such as a leftover temporary
        // file, fails the comparison below.
        std::set<std::string> expectedEntries = FolderEntries(machine.Folder());
        expectedEntries.insert("ERRORS.LOG");

        std::string expected = earlier.kept;
        for (const std::string message : {"first failure", "二度目の失敗"}) {
            // The clock may tick during the call, so the stamp in the log may match the time
            // before or the time after; either is accepted.
            const std::string before = DateTimeStamp();
            machine.Form().HandleAppException(std::runtime_error(message));
            const std::string after = DateTimeStamp();
            const std::string text = ReadText(log);
            // An ASSERT because the substr below throws if the text is shorter than the expected
            // part.
            ASSERT_EQ(text.compare(0, expected.size(), expected), 0) << text;
            const std::string added = text.substr(expected.size());
            EXPECT_TRUE(added == message + " (" + before + ")\r\n" || added == message + " (" + after + ")\r\n")
                << added;
            // The real text, with its stamp, becomes the prefix that the second message must leave
            // intact.
            expected = text;
        }
        EXPECT_EQ(FolderEntries(machine.Folder()), expectedEntries);
    }
}

// A log at its limit keeps its newer half and moves the older half to ERRORS.LOG.1, cut at
// a line's end: no line is lost, none is cut, and the log's cost stays bounded.
TEST(HandleAppException, ALogAtItsLimitMovesItsOlderHalfAside) {
    test::MainFormFixture machine;
    const fs::path log = machine.Folder() / "ERRORS.LOG";
    std::string earlier;
    // Stops at the first size within 100 bytes of the limit. The lines are far shorter than 100
    // bytes, so the log is still below it, and the 200-character message that follows is what
    // carries it over.
    for (int i = 0; earlier.size() < ErrorLogLimit - 100; ++i) earlier += "old failure " + std::to_string(i) + "\r\n";
    WriteText(log, earlier);
    machine.Form().HandleAppException(std::runtime_error(std::string(200, 'x')));
    const std::string newer = ReadText(log);
    // += appends to the file name itself, where / would add a folder level; it works on a copy, so
    // log stays as it is.
    const std::string older = ReadText(fs::path(log) += ".1");
    // The 1000 spare bytes leave room for the new message and for a cut that falls at a line's end
    // rather than exactly at the half.
    EXPECT_LT(newer.size(), ErrorLogLimit / 2 + 1000);
    // The run of x marks where the new message starts. The moved part joined to everything before
    // that point must equal the old log byte for byte.
    EXPECT_EQ(older + newer.substr(0, newer.rfind(std::string(200, 'x'))), earlier);
    EXPECT_TRUE(older.ends_with("\r\n"));
    EXPECT_TRUE(newer.starts_with("old failure "));
    EXPECT_TRUE(newer.ends_with(")\r\n"));
}

// When even the error log cannot be written (here: both logs are folders, which no user
// can append to), the player is told on the notice line, once, and the end of the
// program has the list of what was lost and where.
TEST(HandleAppException, WhatTheDiskRefusesIsToldOnTheNoticeLineAndListedForTheEnd) {
    test::MainFormFixture machine;
    fs::create_directory(machine.Folder() / "ERRORS.LOG");
    fs::create_directory(machine.Folder() / "netplay.log");
    EXPECT_EQ(machine.Form().UnsavedReport(), "");
    machine.Form().AppendPlayLog("a line of the play log");
    const std::string notice = machine.Form().Notice.NoticeText;
    EXPECT_FALSE(notice.empty());
    // Emptied so that a second notice would be visible; the play log and the error log both fail
    // again below.
    machine.Form().Notice.NoticeText.clear();
    machine.Form().AppendPlayLog("another line");
    machine.Form().HandleAppException(std::runtime_error("a failure of its own"));
    EXPECT_EQ(machine.Form().Notice.NoticeText, "") << "told once";
    const std::string report = machine.Form().UnsavedReport();
    for (const std::string& part : {(machine.Folder() / "netplay.log").string(),
                                    (machine.Folder() / "ERRORS.LOG").string(), std::string("a failure of its own")})
        EXPECT_NE(report.find(part), std::string::npos) << part << " in:\n" << report;
    // Each loss once, however often it came.
    EXPECT_EQ(report.find("the play log"), report.rfind("the play log")) << report;
}

// A flood of the same refusal from one peer, each from another port: the first is written,
// the rest counted, and the count written once the minute is over; another reason or
// another peer is written at once.
TEST(RepeatFilter, WritesEachReasonOfEachPeerOnceAMinuteAndThenHowManyMoreCame) {
    RepeatFilter filter;
    // Times are in milliseconds: the minute opened at 1000 is over at 61000.
    const auto offer = [&](const std::string& line, std::uint64_t at) { return filter.Offer(line, at); };
    using Lines = std::vector<std::string>;
    const std::string a1 = "refused the connection from 10.0.0.5:40001: said no hello within 5 s";
    const std::string a2 = "refused the connection from 10.0.0.5:40002: said no hello within 5 s";
    const std::string b = "refused the connection from 10.0.0.6:40003: said no hello within 5 s";
    const std::string v6 = "refused the connection from [2001:db8::5]:40004: said no hello within 5 s";
    EXPECT_EQ(offer(a1, 1000), Lines{a1});
    EXPECT_EQ(offer(a2, 2000), Lines{});
    EXPECT_EQ(offer(a2, 3000), Lines{});
    EXPECT_EQ(offer(b, 4000), Lines{b}) << "another peer";
    EXPECT_EQ(offer(v6, 4000), Lines{v6});
    EXPECT_EQ(offer("refused [2001:db8::5]:40009: said no hello within 5 s", 4000).size(), 1u) << "another reason";
    // Exactly 60000 ms after the first line. The lines at 2000 and 3000 were held back, so the
    // count of 2 comes first, worded with the line that opened the minute (port 40001, not 40002),
    // and then the new line, which opens another minute.
    EXPECT_EQ(offer(a1, 61000), (Lines{a1 + " … and 2 more in the last minute", a1}));
    // Nothing has been held back since 61000, and the other peers' lines came only once, so there
    // is no count to write.
    EXPECT_EQ(filter.Expire(61500), Lines{});
    EXPECT_EQ(offer(a2, 62000), Lines{});
    // Only 1000 ms into the new minute, yet passing true brings out the pending count, here the
    // one line held back at 62000.
    EXPECT_EQ(filter.Expire(62000, true), (Lines{a1 + " … and 1 more in the last minute"}));
    // The reason leaves out the port but keeps the address, so a1 and a2 share one and b has its
    // own.
    EXPECT_EQ(RepeatFilter::ReasonOf(a1), RepeatFilter::ReasonOf(a2));
    EXPECT_NE(RepeatFilter::ReasonOf(a1), RepeatFilter::ReasonOf(b));
}

}  // namespace
}  // namespace kv
