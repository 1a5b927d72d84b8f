// The main window's small services: positioned sound, the fade at the end of play,
// the play log, the error log and the blocking wait.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/log_files.h"
#include "app/main_form.h"
#include "platform/asset_files.h"
#include "platform/clock.h"
#include "world/milunit.h"
#include "world/rounding.h"

namespace kv {

namespace {

// Half the side of the square around the player's unit in which sounds are heard.
constexpr std::int64_t HearingReach = 600;
// Without a unit: the 640 × 480 screen widened by 300 on every side, bounds excluded.
constexpr double ScreenHearingLeft = -300;
constexpr double ScreenHearingRight = 940;
constexpr double ScreenHearingTop = -300;
constexpr double ScreenHearingBottom = 780;

// The palette fade runs flat out, a palette change costing next to nothing; a fade that
// redraws the whole screen each round pauses between rounds instead of spinning.
constexpr int RedrawFadePauseMs = 10;

constexpr const char* PlayLogName = "netplay.log";
constexpr const char* kUnsavedNotice = "ディスクに保存できません。終了時に内容を表示します。";
constexpr const char* ErrorLogName = "ERRORS.LOG";
constexpr std::string_view LineEnd = "\r\n";

// The fade's progress: 0 at the start, never quite 255, as the loop ends before the
// full time has passed and the final colour comes from the fill.
int FadeLevel(std::uint64_t elapsedMs, int milliseconds) {
    return Truncate(static_cast<long double>(elapsedMs) / milliseconds * 255);
}

// Runs one round per level until the time is up; returns whether any round ran.
template <typename Round>
bool RunFade(TMainForm& form, int milliseconds, int pauseMs, Round round) {
    const std::uint64_t start = form.App().Now();
    bool ran = false;
    for (;;) {
        const std::uint64_t elapsed = form.App().Now() - start;
        if (milliseconds <= 0 || elapsed >= static_cast<std::uint64_t>(milliseconds)) break;
        round(FadeLevel(elapsed, milliseconds));
        form.DXDraw.Flip();
        ran = true;
        if (pauseMs > 0) form.Wait(pauseMs);
    }
    return ran;
}

// Full screen at 8 bits: the default palette moved toward the colour shows at once
// on everything drawn.
bool FadeByPalette(TMainForm& form, std::uint32_t colour, int milliseconds) {
    return RunFade(form, milliseconds, 0, [&form, colour](int level) {
        Palette& current = form.DXDraw.ColorTable();
        const Palette& defaults = form.DXDraw.DefColorTable();
        for (std::size_t i = 0; i < current.size(); ++i) {
            current[i] = PaletteEntryFromValue(
                TMainForm::FadePaletteEntry(colour, PaletteEntryToValue(defaults[i]), level));
        }
        form.DXDraw.UpdatePalette();
    });
}

// Where the palette cannot be animated (in a window, or at 16 bits) the frame on screen
// when the fade began is redrawn each round with its colours moved toward the target.
// At 8 bits each index is drawn as the palette's nearest colour to its faded colour, so
// the palette itself is never written and what is drawn next shows its normal colours.
void FadeByRedrawing(TMainForm& form, std::uint32_t colour, int milliseconds) {
    TDirectDrawSurface& screen = form.DXDraw.Surface();
    const TDirectDrawSurface shown = screen;

    if (screen.BitCount() == 8) {
        const Palette& palette = form.DXDraw.ColorTable();
        std::array<std::uint8_t, 256> faded{};
        RunFade(form, milliseconds, RedrawFadePauseMs, [&](int level) {
            for (std::size_t i = 0; i < faded.size(); ++i) {
                const PaletteEntry e = PaletteEntryFromValue(
                    TMainForm::FadePaletteEntry(colour, PaletteEntryToValue(palette[i]), level));
                faded[i] = NearestPaletteIndex(palette, RgbColor(e.peRed, e.peGreen, e.peBlue));
            }
            for (int y = 0; y < screen.Height(); ++y) {
                const std::uint8_t* from = shown.Row(y);
                std::uint8_t* to = screen.Row(y);
                for (int x = 0; x < screen.Width(); ++x) to[x] = faded[from[x]];
            }
        });
        return;
    }

    std::vector<std::uint16_t> faded(65536);
    RunFade(form, milliseconds, RedrawFadePauseMs, [&](int level) {
        // The fade treats each byte of a colour on its own, so three small tables give
        // every RGB565 value its faded value. Bytes are laid out as in a palette entry.
        std::array<std::array<std::uint8_t, 256>, 3> channel{};
        for (int k = 0; k < 3; ++k) {
            for (std::uint32_t e = 0; e < 256; ++e) {
                channel[k][e] = static_cast<std::uint8_t>(TMainForm::FadePaletteEntry(colour, e << (8 * k), level) >>
                                                          (8 * k));
            }
        }
        for (std::uint32_t p = 0; p < faded.size(); ++p) {
            const std::uint32_t rgb = Rgb565ToRgb(static_cast<std::uint16_t>(p));
            faded[p] = Rgb565(
                RgbColor(channel[0][(rgb >> 16) & 0xFF], channel[1][(rgb >> 8) & 0xFF], channel[2][rgb & 0xFF]));
        }
        for (int y = 0; y < screen.Height(); ++y) {
            const auto* from = reinterpret_cast<const std::uint16_t*>(shown.Row(y));
            auto* to = reinterpret_cast<std::uint16_t*>(screen.Row(y));
            for (int x = 0; x < screen.Width(); ++x) to[x] = faded[from[x]];
        }
    });
}

}  // namespace

void TMainForm::PlaySoundAt(std::string_view name, bool wait, double x, double y) {
    bool heard;
    double pan;
    if (HasPlayerUnit) {
        // In 64 bits: a position off the wire may round to the integer indefinite.
        const std::int64_t px = RoundHalfEven(PlayerUnit->ViewX());
        const std::int64_t py = RoundHalfEven(PlayerUnit->ViewY());
        const std::int64_t sx = RoundHalfEven(x);
        const std::int64_t sy = RoundHalfEven(y);
        heard = px - HearingReach <= sx && sx < px + HearingReach && py - HearingReach <= sy && sy < py + HearingReach;
        pan = heard ? static_cast<double>(sx - px) / HearingReach : 0;
    } else {
        heard = ScreenHearingLeft < x && x < ScreenHearingRight && ScreenHearingTop < y && y < ScreenHearingBottom;
        // Around the middle of the screen, as far as is heard on either side.
        const double middle = (ScreenHearingLeft + ScreenHearingRight) / 2;
        pan = heard ? (x - middle) / (ScreenHearingRight - middle) : 0;
    }
    if (heard) PlaySound(name, wait, pan);
}

void TMainForm::PlaySound(std::string_view name, bool wait, double pan) {
    DXSoundDevice.Initialize();
    DXWaveList.Play(name, wait, pan);
}

void TMainForm::FadeScreen(std::uint32_t colour, int milliseconds) {
    if (!DXDraw.Initialized()) return;
    TDirectDrawSurface& screen = DXDraw.Surface();
    const std::uint32_t pixel = screen.ColorMatch(colour);

    bool paletteFaded = false;
    if (DXDraw.CanPaletteAnimation()) {
        paletteFaded = FadeByPalette(*this, colour, milliseconds);
    } else {
        FadeByRedrawing(*this, colour, milliseconds);
    }

    for (int i = 0; i < 4; ++i) {
        screen.Fill(pixel);
        DXDraw.Flip();
    }
    if (paletteFaded) {
        DXDraw.ColorTable() = DXDraw.DefColorTable();
        DXDraw.UpdatePalette();
    }
    screen.Fill(pixel);
    DXDraw.Flip();
}

// Byte k of the target meets byte k of the entry. The target is 0xRRGGBB, the entry
// red | green << 8 | blue << 16, so the entry's red moves toward the target's blue and
// its blue toward the target's red: only black and greys fade to what was asked. Every
// fade of the game is to black, where this cannot show.
std::uint32_t TMainForm::FadePaletteEntry(std::uint32_t target, std::uint32_t entry, int level) {
    std::uint32_t result = 0;
    for (int k = 0; k < 3; ++k) {
        const int shift = 8 * k;
        const int t = static_cast<int>((target >> shift) & 0xFF);
        const int e = static_cast<int>((entry >> shift) & 0xFF);
        // Integer division truncates toward zero, as the fade has always rounded.
        const int faded = e + (level * (t - e)) / 256;
        result |= (static_cast<std::uint32_t>(faded) & 0xFF) << shift;
    }
    return result;
}

void TMainForm::AppendPlayLog(const std::string& line) {
    // A line that cannot be written is lost and reported: the game goes on. Whoever logs
    // is in the middle of something (a player leaving, the end of play) that must not stop
    // half way because the disk is full.
    try {
        AppendLogLine(Files().Writable(PlayLogName), line + std::string(LineEnd), "the play log");
    } catch (const std::exception& e) {
        HandleAppException(e);
        NoteUnsaved(e.what());
    }
}

void TMainForm::HandleAppException(const std::exception& error) { WriteErrorLogLine(error.what()); }

void TMainForm::ReportPeerError(const std::string& line) {
    for (const std::string& text : peerErrors_.Offer(line, App().Now())) WriteErrorLogLine(text);
}

void TMainForm::FlushPeerErrors(bool all) {
    for (const std::string& text : peerErrors_.Expire(App().Now(), all)) WriteErrorLogLine(text);
}

void TMainForm::WriteErrorLogLine(const std::string& text) {
    // Appended whole or not at all, so every earlier line stays as it was, whatever
    // happens on the way; appending costs the same however long the log has grown.
    const std::string entry = text + " (" + DateTimeStamp() + ")";
    try {
        AppendErrorLogLine(Files().Writable(ErrorLogName), entry + std::string(LineEnd));
    } catch (const std::exception& failure) {
        // A full or read-only disk: the error goes where the player (or the script) can
        // still see it, and the old error log stays as it was.
        std::fprintf(stderr, "korvastel: %s\nkorvastel: (not in the error log: %s)\n", entry.c_str(), failure.what());
        NoteUnsaved(text);
        NoteUnsaved(failure.what());
    }
}

void TMainForm::NoteUnsaved(const std::string& what) {
    // A player in a window never sees standard error: the notice line says it once, the
    // end of the program in a box what was lost and where.
    constexpr std::size_t MaxUnsaved = 12;
    if (unsaved_.empty()) ShowNotice(kUnsavedNotice);
    if (unsaved_.size() < MaxUnsaved && std::find(unsaved_.begin(), unsaved_.end(), what) == unsaved_.end())
        unsaved_.push_back(what);
}

std::string TMainForm::UnsavedReport() const {
    if (unsaved_.empty()) return {};
    std::string report =
        "Some of this game's records could not be saved: the disk refused them (it may be full "
        "or read-only).\n";
    for (const std::string& what : unsaved_) report += "\n" + what;
    return report;
}

void TMainForm::Wait(int milliseconds) {
    if (milliseconds <= 0) return;
    // Events wait in the queue: the game thread is held, as the fades always held it.
    const std::uint64_t deadline = App().Now() + static_cast<std::uint64_t>(milliseconds);
    for (std::uint64_t now = App().Now(); now < deadline; now = App().Now())
        App().Sleep(static_cast<int>(deadline - now));
}

}  // namespace kv
