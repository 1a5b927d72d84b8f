// The display in headless mode: initialise and release with their callbacks, the back
// buffer in both bit counts, off-screen surfaces, and screenshots that show the palette.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <filesystem>

#include "platform/display.h"

namespace kv {
namespace {

// Reads one pixel of a saved picture as an RgbColor value. The picture is first converted to
// RGB24, so the three bytes at a pixel are red, green and blue whatever format the file was stored
// in. A file that cannot be loaded records a test failure and gives 0.
std::uint32_t PixelOfPng(const std::filesystem::path& path, int x, int y) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    EXPECT_NE(loaded, nullptr) << IMG_GetError();
    if (!loaded) return 0;
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
    // Rows are stepped by pitch, the row length in bytes, which may include padding; x = 639 lies
    // 1917 bytes into its row.
    const auto* p = static_cast<const std::uint8_t*>(rgb->pixels) + y * rgb->pitch + x * 3;
    const std::uint32_t colour = RgbColor(p[0], p[1], p[2]);
    SDL_FreeSurface(rgb);
    SDL_FreeSurface(loaded);
    return colour;
}

TEST(Display, InitialiseAndReleaseRunTheirHandlersAroundTheBackBuffer) {
    DXDraw display(DisplayOptions{true, 1});
    std::vector<std::string> calls;
    // Each handler notes whether drawing is possible at the moment it runs. "init drawable" proves
    // the back buffer already exists, and "final drawable" proves it has not been released yet.
    display.OnInitialize = [&] { calls.push_back(display.CanDraw() ? "init drawable" : "init"); };
    display.OnFinalize = [&] { calls.push_back(display.CanDraw() ? "final drawable" : "final"); };
    EXPECT_FALSE(display.CanDraw());
    display.SetDisplayMode(640, 480, 16);
    display.Initialize();
    EXPECT_EQ(display.Surface().Width(), 640);
    EXPECT_EQ(display.Surface().BitCount(), 16);
    display.Finalize();
    EXPECT_FALSE(display.CanDraw());
    display.Finalize();  // releasing twice is harmless
    // Two entries only: the second Finalize must not call OnFinalize again.
    EXPECT_EQ(calls, (std::vector<std::string>{"init drawable", "final drawable"}));
    EXPECT_THROW(display.SetDisplayMode(640, 480, 24), std::invalid_argument);
}

TEST(Display, ScreenshotShowsTheCurrentPaletteAtEightBits) {
    DXDraw display(DisplayOptions{true, 1});
    display.SetDisplayMode(640, 480, 8);
    display.Initialize();
    display.ColorTable()[7] = PaletteEntry{10, 200, 30, 0};
    display.Surface().Fill(7);
    // The last pixel of the 640 by 480 picture gets another index, so a shot that is shifted or
    // cut short would fail the corner check.
    display.Surface().SetPixel(639, 479, 0);
    const auto path = std::filesystem::temp_directory_path() / "korvastel_display_test.png";
    display.SaveScreenshot(path);
    EXPECT_EQ(PixelOfPng(path, 0, 0), RgbColor(10, 200, 30));
    EXPECT_EQ(PixelOfPng(path, 639, 479), 0u);
    // A fade changes the palette, and with it what the same pixels show.
    display.ColorTable()[7] = PaletteEntry{5, 100, 15, 0};
    display.SaveScreenshot(path);
    EXPECT_EQ(PixelOfPng(path, 0, 0), RgbColor(5, 100, 15));
    std::filesystem::remove(path);
    EXPECT_THROW(display.SaveScreenshot("/nonexistent-folder/shot.png"), std::runtime_error);
}

TEST(Display, OffScreenSurfacesMatchTheDisplay) {
    DXDraw display(DisplayOptions{true, 1});
    display.SetDisplayMode(640, 480, 8);
    display.Initialize();
    auto snapshot = display.CreateSurface(640, 480);
    EXPECT_EQ(snapshot->BitCount(), 8);
    // The addresses are compared, not the colours: the surface must use the display's own table,
    // so that a later palette change reaches both.
    EXPECT_EQ(snapshot->SurfacePalette(), &display.ColorTable());
    snapshot->Fill(3);
    display.Surface().Draw(0, 0, *snapshot, snapshot->ClientRect(), false, 0);
    EXPECT_EQ(display.Surface().GetPixel(320, 240), 3u);
    // Only the difference counts, so flips made during set-up do not matter.
    const auto flips = display.FlipCount();
    display.Flip();
    EXPECT_EQ(display.FlipCount(), flips + 1);
    EXPECT_FALSE(display.CanPaletteAnimation());  // a window cannot animate its palette
}

}  // namespace
}  // namespace kv
