// Which renderer a window draws with: a GPU's when there is one, SDL's software renderer
// into the window's own pixels when OpenGL would only be a rasteriser on the CPU.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <utility>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/window_renderer.h"

// Xlib last, for the tests that hold the X server or draw behind the game's back.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

extern char** environ;

namespace kv {
namespace {

TEST(WindowRenderer, TellsSoftwareRasterisersFromGpus) {
    struct Case {
        const char* glRenderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"GDI Generic", true},
        {"Apple Software Renderer", true},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (ANGLE (Intel, Mesa Intel(R) Xe Graphics (TGL GT2), OpenGL 4.6))", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSoftwareRasteriser(c.glRenderer), c.software) << c.glRenderer;
}

// A GPU is a device that draws: a DRI render node or NVIDIA's control device, not a
// display controller alone.
TEST(WindowRenderer, AGpuIsADeviceThatDraws) {
    struct Case {
        std::vector<const char*> files;
        bool gpu;
    };
    const Case cases[] = {
        {{}, false},
        {{"dri/card0"}, false},
        {{"dri/card0", "dri/by-path/platform-simple-framebuffer.0-card"}, false},
        {{"dri/card0", "dri/renderD128"}, true},
        {{"dri/renderD129"}, true},
        {{"nvidiactl", "nvidia0"}, true},
        {{"null", "zero", "fb0"}, false},
    };
    const std::filesystem::path devices = std::filesystem::temp_directory_path() /
                                          ("kv_devices_" + std::to_string(getpid()));
    for (const Case& c : cases) {
        std::filesystem::remove_all(devices);
        std::filesystem::create_directories(devices);
        std::string listed;
        for (const char* file : c.files) {
            std::filesystem::create_directories((devices / file).parent_path());
            std::ofstream(devices / file).put('\0');
            listed += std::string(file) + " ";
        }
        EXPECT_EQ(HasGpuDevice(devices), c.gpu) << listed;
    }
    std::filesystem::remove_all(devices);
    EXPECT_FALSE(HasGpuDevice(devices)) << "a folder that is not there";
}

// A virtual X display of its own (Xvfb), for the length of one test. Xvfb's OpenGL is
// Mesa's llvmpipe: exactly the machine without a GPU. Its screen is kept in a file (XWD),
// so a test can see what a player would.
class XvfbDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!StartXvfb("2048x1536x24")) GTEST_SKIP() << "Xvfb is not installed";
    }
    void TearDown() override { StopXvfb(); }

    // A new X server with one screen of this size ("1280x720x24"); false without Xvfb.
    bool StartXvfb(const std::string& screen) {
        StopXvfb();
        screenFolder_ = std::filesystem::temp_directory_path() / ("kv_xvfb_" + std::to_string(getpid()));
        std::filesystem::create_directories(screenFolder_);
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        const std::string fd = std::to_string(pipeFds[1]);
        const std::string folder = screenFolder_.string();
        // -noreset: an X server starts afresh when its last client goes, and refuses
        // connections meanwhile; each case of a test is a new client.
        const char* argv[] = {"Xvfb",   "-displayfd",   fd.c_str(),  "-screen", "0",        screen.c_str(),
                              "-fbdir", folder.c_str(), "-nolisten", "tcp",     "-noreset", nullptr};
        if (posix_spawnp(&xvfb_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            close(pipeFds[0]);
            close(pipeFds[1]);
            xvfb_ = 0;
            return false;
        }
        close(pipeFds[1]);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        EXPECT_FALSE(number.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        return !number.empty();
    }
    void StopXvfb() {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
            xvfb_ = 0;
        }
        if (!screenFolder_.empty()) std::filesystem::remove_all(screenFolder_);
    }

    // The screen's pixel at (x, y) as 0xRRGGBB, from the file Xvfb keeps it in.
    std::uint32_t ScreenPixel(int x, int y) const {
        std::ifstream in(screenFolder_ / "Xvfb_screen0", std::ios::binary);
        unsigned char header[100];
        in.read(reinterpret_cast<char*>(header), sizeof header);
        const auto field = [&](int i) {
            return std::uint32_t{header[4 * i]} << 24 | std::uint32_t{header[4 * i + 1]} << 16 |
                   std::uint32_t{header[4 * i + 2]} << 8 | header[4 * i + 3];
        };
        // XWD: header size, ..., bits per pixel (11), bytes per line (12), colour count (19).
        EXPECT_EQ(field(11), 32u);
        const std::streamoff offset = field(0) + 12 * field(19) + std::streamoff{y} * field(12) + 4 * x;
        in.seekg(offset);
        unsigned char bgrx[4] = {};
        in.read(reinterpret_cast<char*>(bgrx), 4);
        return std::uint32_t{bgrx[2]} << 16 | std::uint32_t{bgrx[1]} << 8 | bgrx[0];
    }

    pid_t xvfb_ = 0;
    std::filesystem::path screenFolder_;
};

// The GL_RENDERER string of a throwaway OpenGL renderer on the display.
std::string OpenGlRendererOfDisplay() {
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    std::string name;
    if (SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr) {
        using GetString = const unsigned char* (*)(unsigned);
        if (auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString")))
            if (const unsigned char* text = getString(0x1F01)) name = reinterpret_cast<const char*>(text);
        SDL_GL_DeleteContext(context);
    }
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return name;
}

void ShowOneFrame(DXDraw& draw) {
    draw.SetDisplayMode(640, 480, 8);
    draw.Initialize();
    draw.Show();
    draw.Surface().Fill(7);
    draw.Flip();
    EXPECT_EQ(draw.FlipCount(), 1u);
}

TEST_F(XvfbDisplay, AWindowWithoutGpuDrawsWithTheSoftwareRenderer) {
    const std::string gl = OpenGlRendererOfDisplay();
    ASSERT_FALSE(gl.empty()) << "no OpenGL on the virtual display";
    DXDraw draw(DisplayOptions{false, 1});
    ShowOneFrame(draw);
    EXPECT_EQ(draw.RendererName(), IsSoftwareRasteriser(gl) ? "software" : "opengl") << gl;
}

// What the window shows is the game's picture, each pixel a whole square of the window's
// multiple, centred, with every colour as the palette or the 16-bit value has it.
TEST_F(XvfbDisplay, TheWindowShowsEveryPixelAtItsMultiple) {
    struct Case {
        int scale;
        int bits;
        const char* renderer;  // empty: the one chosen
    };
    for (const Case c : {Case{1, 8, ""}, Case{2, 8, ""}, Case{1, 16, ""}, Case{3, 16, ""}, Case{2, 16, "opengl"}}) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + ", " + std::to_string(c.bits) + " bits " + c.renderer);
        if (*c.renderer) setenv("SDL_RENDER_DRIVER", c.renderer, 1);
        DXDraw draw(DisplayOptions{false, c.scale});
        draw.SetDisplayMode(640, 480, c.bits);
        draw.Initialize();
        draw.Show();
        // Colours that tell neighbours apart: the palette's entry i is (i, 255 - i, 3i).
        for (int i = 0; i < 256; ++i)
            draw.ColorTable()[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i),
                                                              static_cast<std::uint8_t>(255 - i),
                                                              static_cast<std::uint8_t>(3 * i), 0};
        TDirectDrawSurface& screen = draw.Surface();
        const auto pattern = [&](int x, int y) -> std::uint32_t {
            const int i = (x * 7 + y * 13) & 0xFF;
            return c.bits == 8 ? static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i * 257) & 0xFFFF;
        };
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) screen.SetPixel(x, y, pattern(x, y));
        const auto shown = [&](int x, int y) -> std::uint32_t {
            const std::uint32_t p = pattern(x, y);
            if (c.bits == 8) return p << 16 | (255 - p) << 8 | ((3 * p) & 0xFF);
            return Rgb565ToRgb(static_cast<std::uint16_t>(p));
        };
        draw.Flip();
        const WindowPlacement at = draw.GetWindowPlacement();
        ASSERT_EQ(at.width, 640 * c.scale);
        ASSERT_EQ(at.height, 480 * c.scale);
        const std::pair<int, int> samples[] = {{0, 0}, {1, 0}, {0, 1}, {639, 479}, {320, 240}, {17, 401}, {638, 3}};
        const auto screenPixel = [&](int x, int y, int dx, int dy) {
            return ScreenPixel(at.x + x * c.scale + dx, at.y + y * c.scale + dy);
        };
        // The X server may draw a moment after the present returns on a busy machine.
        for (int wait = 0; wait < 100 && screenPixel(639, 479, c.scale - 1, c.scale - 1) != shown(639, 479); ++wait)
            SDL_Delay(20);
        for (const auto& [x, y] : samples)
            for (int dy = 0; dy < c.scale; ++dy)
                for (int dx = 0; dx < c.scale; ++dx)
                    ASSERT_EQ(screenPixel(x, y, dx, dy), shown(x, y))
                        << "game pixel " << x << "," << y << " +" << dx << "," << dy;
        unsetenv("SDL_RENDER_DRIVER");
    }
}

// A window at rest costs no copying: a picture the same as the one the window shows, in
// the same colours, is not sent again; any pixel or colour changed is, and so is the
// same picture once the window has been shown again or uncovered.
TEST_F(XvfbDisplay, AnUnchangedPictureIsNotSentAgain) {
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        DXDraw draw(DisplayOptions{false, 2});
        draw.SetDisplayMode(640, 480, bits);
        draw.Initialize();
        draw.Show();
        for (int i = 0; i < 256; ++i)
            draw.ColorTable()[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), 0, 0, 0};
        TDirectDrawSurface& screen = draw.Surface();
        const std::uint32_t red = bits == 8 ? 200u : 0xF800u;
        const auto exposed = [&] {
            SDL_Event event{};
            event.type = SDL_WINDOWEVENT;
            event.window.windowID = draw.WindowId();
            event.window.event = SDL_WINDOWEVENT_EXPOSED;
            SDL_PushEvent(&event);
            SDL_FlushEvent(SDL_WINDOWEVENT);
        };
        struct Step {
            const char* what;
            std::function<void()> change;
            bool sent;
        };
        const Step steps[] = {
            {"the first picture", [&] { screen.Fill(7); }, true},
            {"the same again", [] {}, false},
            {"the same drawn again", [&] { screen.Fill(7); }, false},
            {"one pixel changed", [&] { screen.SetPixel(639, 479, red); }, true},
            {"unchanged", [] {}, false},
            {"a colour of the palette changed", [&] { draw.ColorTable()[7].peGreen = 90; }, bits == 8},
            {"the window uncovered", exposed, true},
            {"unchanged after that", [] {}, false},
            {"the window hidden and shown",
             [&] {
                 draw.Hide();
                 draw.Show();
             },
             true},
            {"unchanged once more", [] {}, false},
            {"the pixel back as it was", [&] { screen.SetPixel(639, 479, 7); }, true},
        };
        for (const Step& step : steps) {
            const std::uint64_t before = draw.PresentCount();
            step.change();
            draw.Flip();
            EXPECT_EQ(draw.PresentCount() - before, step.sent ? 1u : 0u) << step.what;
        }
        // What the window shows is the last picture, whatever was skipped before it.
        const WindowPlacement at = draw.GetWindowPlacement();
        const std::uint32_t shown = bits == 8 ? 7u << 16 | (90u << 8) : Rgb565ToRgb(7);
        const auto corner = [&] { return ScreenPixel(at.x + 639 * 2 + 1, at.y + 479 * 2 + 1); };
        for (int wait = 0; wait < 100 && corner() != shown; ++wait) SDL_Delay(20);
        EXPECT_EQ(corner(), shown);
    }
}

// Only the rows that changed are converted again; the window still shows the whole new
// picture: the rows changed and the rows kept from the pictures before.
TEST_F(XvfbDisplay, APictureChangedInSomeRowsIsShownWhole) {
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        DXDraw draw(DisplayOptions{false, 2});
        draw.SetDisplayMode(640, 480, bits);
        draw.Initialize();
        draw.Show();
        for (int i = 0; i < 256; ++i)
            draw.ColorTable()[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i),
                                                              static_cast<std::uint8_t>(255 - i), 40, 0};
        TDirectDrawSurface& screen = draw.Surface();
        const auto pixel = [&](int v) -> std::uint32_t {
            return bits == 8 ? static_cast<std::uint32_t>(v & 0xFF) : static_cast<std::uint32_t>(v * 257) & 0xFFFF;
        };
        const auto rgb = [&](std::uint32_t p) -> std::uint32_t {
            return bits == 8 ? p << 16 | (255 - p) << 8 | 40u : Rgb565ToRgb(static_cast<std::uint16_t>(p));
        };
        // The picture as the game drew it, kept here to compare the window with.
        std::vector<std::uint32_t> drawn(640 * 480);
        const auto set = [&](int x, int y, int v) {
            screen.SetPixel(x, y, pixel(v));
            drawn[static_cast<std::size_t>(y * 640 + x)] = pixel(v);
        };
        const auto row = [&](int y, int v) {
            for (int x = 0; x < 640; ++x) set(x, y, v + x);
        };
        struct Step {
            const char* what;
            std::function<void()> change;
        };
        const Step steps[] = {
            {"the first picture",
             [&] {
                 for (int y = 0; y < 480; ++y) row(y, y * 3);
             }},
            {"the first and last rows",
             [&] {
                 row(0, 101);
                 row(479, 102);
             }},
            {"one pixel in a middle row", [&] { set(320, 240, 77); }},
            {"rows far apart",
             [&] {
                 row(1, 9);
                 row(200, 10);
                 row(478, 11);
             }},
            {"a pixel at either end of a row",
             [&] {
                 set(0, 333, 5);
                 set(639, 333, 6);
             }},
        };
        const int sampleRows[] = {0, 1, 2, 199, 200, 201, 239, 240, 241, 333, 400, 477, 478, 479};
        const int sampleColumns[] = {0, 1, 319, 320, 321, 638, 639};
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            const std::uint64_t before = draw.PresentCount();
            step.change();
            draw.Flip();
            ASSERT_EQ(draw.PresentCount() - before, 1u);
            const WindowPlacement at = draw.GetWindowPlacement();
            const auto shown = [&](int x, int y) { return ScreenPixel(at.x + x * 2 + 1, at.y + y * 2 + 1); };
            const auto want = [&](int x, int y) { return rgb(drawn[static_cast<std::size_t>(y * 640 + x)]); };
            // The X server may draw a moment after the present returns on a busy machine.
            const auto allShown = [&] {
                for (const int y : sampleRows)
                    for (const int x : sampleColumns)
                        if (shown(x, y) != want(x, y)) return false;
                return true;
            };
            for (int wait = 0; wait < 100 && !allShown(); ++wait) SDL_Delay(20);
            for (const int y : sampleRows)
                for (const int x : sampleColumns) ASSERT_EQ(shown(x, y), want(x, y)) << "game pixel " << x << "," << y;
        }
    }
}

// Whether this process has an OpenGL library or driver mapped.
bool OpenGlLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        for (const char* mark : {"libGL.so", "libGLX", "libEGL", "_dri.so", "libgallium", "libLLVM"})
            if (line.find(mark) != std::string::npos) return true;
    return false;
}

// On a machine without a GPU the window is opened and drawn without OpenGL ever being
// loaded: asking a rasteriser its name costs tens of megabytes, threads and a tenth of
// a second. Run in a child process, which starts with nothing loaded.
TEST_F(XvfbDisplay, AWindowWithoutAGpuLoadsNoOpenGl) {
    if (HasGpuDevice("/dev")) GTEST_SKIP() << "this machine has a GPU device";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        if (OpenGlLoaded()) code = 3;
        {
            DXDraw draw(DisplayOptions{false, 2});
            draw.SetDisplayMode(640, 480, 8);
            draw.Initialize();
            draw.Show();
            draw.Surface().Fill(7);
            draw.Flip();
            if (code == 0 && draw.RendererName() != "software") code = 2;
            if (code == 0 && OpenGlLoaded()) code = 1;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "OpenGL was loaded before the window";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the window did not draw with the software renderer";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "making and drawing the window loaded OpenGL";
}

TEST_F(XvfbDisplay, ARendererThePlayerNamesIsKept) {
    setenv("SDL_RENDER_DRIVER", "opengl", 1);
    DXDraw draw(DisplayOptions{false, 1});
    ShowOneFrame(draw);
    EXPECT_EQ(draw.RendererName(), "opengl");
    unsetenv("SDL_RENDER_DRIVER");
}

// Where the window is not on X11 (here SDL's dummy driver, which the test main picks),
// the pictures go through SDL's window surface as they always did: sent, and the same
// picture again not sent.
TEST(WindowRenderer, AWindowNotOnX11KeepsSdlsWindowSurface) {
    DXDraw draw(DisplayOptions{false, 2});
    ShowOneFrame(draw);
    EXPECT_EQ(draw.PresentCount(), 1u);
    EXPECT_FALSE(draw.SharedImageStatistics().used);
    draw.Surface().SetPixel(3, 4, 9);
    draw.Flip();
    draw.Flip();
    EXPECT_EQ(draw.PresentCount(), 2u);
    EXPECT_FALSE(draw.SharedImageStatistics().used);
}

TEST(WindowScale, TheLargestFittingMultipleLeavesRoomForAFrame) {
    struct Case {
        int usableWidth, usableHeight, fitting;
    };
    const Case cases[] = {
        {1280, 720, 1},  {1920, 1080, 2}, {1920, 1040, 2}, {1920, 1039, 1}, {2048, 1536, 3},
        {3840, 2160, 4}, {800, 600, 1},   {640, 480, 1},  // never below one, even where one does not fit
    };
    for (const Case& c : cases)
        EXPECT_EQ(LargestFittingScale(c.usableWidth, c.usableHeight, 640, 480), c.fitting)
            << c.usableWidth << "x" << c.usableHeight;
}

// A picture in which every pixel tells its place, and how the window shows it.
void PaintPlaces(DXDraw& draw) {
    for (int i = 0; i < 256; ++i)
        draw.ColorTable()[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i),
                                                          static_cast<std::uint8_t>(255 - i),
                                                          static_cast<std::uint8_t>(3 * i), 0};
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            draw.Surface().SetPixel(x, y, static_cast<std::uint32_t>((x * 7 + y * 13) & 0xFF));
}
std::uint32_t ShownPlace(int x, int y) {
    const std::uint32_t p = static_cast<std::uint32_t>((x * 7 + y * 13) & 0xFF);
    return p << 16 | (255 - p) << 8 | ((3 * p) & 0xFF);
}

// However large a multiple the command line or the settings ask for, the window fits
// the desktop; what fits is kept as asked.
TEST_F(XvfbDisplay, AWindowNeverOutgrowsTheDesktop) {
    struct Case {
        const char* screen;
        int requested;
        int made;
    };
    const Case cases[] = {
        {"1920x1080x24", 3, 2}, {"1280x720x24", 2, 1},  {"1280x720x24", 0, 1},
        {"1920x1080x24", 2, 2}, {"2048x1536x24", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + ", scale " + std::to_string(c.requested));
        ASSERT_TRUE(StartXvfb(c.screen));
        int screenWidth = 0, screenHeight = 0;
        ASSERT_EQ(std::sscanf(c.screen, "%dx%d", &screenWidth, &screenHeight), 2);
        DXDraw draw(DisplayOptions{false, c.requested});
        ShowOneFrame(draw);
        const WindowPlacement at = draw.GetWindowPlacement();
        EXPECT_EQ(draw.WindowScale(), c.made);
        EXPECT_EQ(at.width, 640 * c.made);
        EXPECT_EQ(at.height, 480 * c.made);
        EXPECT_GE(at.x, 0);
        EXPECT_GE(at.y, 0);
        EXPECT_LE(at.x + at.width, screenWidth);
        EXPECT_LE(at.y + at.height, screenHeight);
    }
}

// Full screen on a desktop without a window manager (as here): the window covers the
// screen, the picture sits in its middle at the largest whole multiple with black
// around it, and going back to a window brings back the window as it was.
TEST_F(XvfbDisplay, FullScreenWithoutAWindowManagerIsLetterboxed) {
    struct Case {
        const char* screen;
        int width, height, scale;
    };
    for (const Case c : {Case{"1280x720x24", 1280, 720, 1}, Case{"1920x1080x24", 1920, 1080, 2}}) {
        SCOPED_TRACE(c.screen);
        ASSERT_TRUE(StartXvfb(c.screen));
        DXDraw draw(DisplayOptions{false, 1});
        draw.SetDisplayMode(640, 480, 8);
        draw.Initialize();
        draw.Show();
        const WindowPlacement windowed = draw.GetWindowPlacement();
        draw.Finalize();
        draw.SetFullScreenOption(true);
        draw.Initialize();
        PaintPlaces(draw);
        draw.Flip();
        const WindowPlacement at = draw.GetWindowPlacement();
        EXPECT_EQ(at.x, 0);
        EXPECT_EQ(at.y, 0);
        EXPECT_EQ(at.width, c.width);
        EXPECT_EQ(at.height, c.height);
        const int left = (c.width - 640 * c.scale) / 2, top = (c.height - 480 * c.scale) / 2;
        const auto screenPixel = [&](int x, int y) { return ScreenPixel(left + x * c.scale, top + y * c.scale); };
        for (int wait = 0; wait < 100 && screenPixel(639, 479) != ShownPlace(639, 479); ++wait) {
            draw.Flip();
            SDL_Delay(20);
        }
        const std::pair<int, int> samples[] = {{0, 0}, {1, 0}, {0, 1}, {639, 479}, {320, 240}, {17, 401}, {638, 3}};
        for (const auto& [x, y] : samples)
            EXPECT_EQ(screenPixel(x, y), ShownPlace(x, y)) << "game pixel " << x << "," << y;
        const std::pair<int, int> bars[] = {{0, 0},
                                            {c.width - 1, c.height - 1},
                                            {left - 1, c.height / 2},
                                            {left + 640 * c.scale, c.height / 2},
                                            {c.width / 2, top - 1},
                                            {c.width / 2, top + 480 * c.scale}};
        for (const auto& [x, y] : bars) {
            if (x >= 0 && y >= 0 && x < c.width && y < c.height) {
                EXPECT_EQ(ScreenPixel(x, y), 0u) << "outside the picture at " << x << "," << y;
            }
        }

        draw.Finalize();
        draw.SetFullScreenOption(false);
        draw.Initialize();
        draw.Flip();
        const WindowPlacement back = draw.GetWindowPlacement();
        EXPECT_EQ(back.width, windowed.width);
        EXPECT_EQ(back.height, windowed.height);
        EXPECT_EQ(back.x, windowed.x);
        EXPECT_EQ(back.y, windowed.y);
    }
}

// Waits until done() holds, at most a generous while; says whether it did.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds longest = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + longest;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        SDL_Delay(5);
    }
    return true;
}

// The test's own connection to the X server: it can hold the server (which then serves
// no one else) and draw into the game's window behind the game's back.
class XServerHand {
public:
    XServerHand() : display_(XOpenDisplay(nullptr)) {}
    ~XServerHand() {
        if (!display_) return;
        Release();
        XCloseDisplay(display_);
    }
    bool Open() const { return display_ != nullptr; }
    void Hold() {
        XGrabServer(display_);
        XSync(display_, False);
        held_ = true;
    }
    void Release() {
        if (!held_) return;
        XUngrabServer(display_);
        XSync(display_, False);
        held_ = false;
    }
    // Paints the whole window in one colour (0xRRGGBB on a 24-bit screen) and waits until
    // the server has done it.
    void Paint(::Window window, unsigned long rgb) {
        GC gc = XCreateGC(display_, window, 0, nullptr);
        XSetForeground(display_, gc, rgb);
        XFillRectangle(display_, window, gc, 0, 0, 4096, 4096);
        XFreeGC(display_, gc);
        XSync(display_, False);
    }

private:
    Display* display_;
    bool held_ = false;
};

::Window XWindowOf(const DXDraw& draw) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* window = SDL_GetWindowFromID(draw.WindowId());
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

// The palette of these tests: entry i is (i, 255 - i, 40).
void SetTestPalette(DXDraw& draw) {
    for (int i = 0; i < 256; ++i)
        draw.ColorTable()[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i),
                                                          static_cast<std::uint8_t>(255 - i), 40, 0};
}
std::uint32_t TestColour(std::uint32_t i) { return i << 16 | (255 - i) << 8 | 40u; }

// The present hands its picture to the X server and returns without waiting for it: with
// the server held (it then serves nobody else), a present that waited for an answer
// would not come back. The next picture waits until the server has read the shared
// image, and until then the image keeps the picture sent.
TEST_F(XvfbDisplay, APresentWaitsForTheServerOnlyBeforeItWritesTheImageAgain) {
    DXDraw draw(DisplayOptions{false, 2});
    draw.SetDisplayMode(640, 480, 8);
    draw.Initialize();
    draw.Show();
    SetTestPalette(draw);
    const WindowPlacement at = draw.GetWindowPlacement();
    const auto shown = [&](int x, int y) { return ScreenPixel(at.x + 2 * x + 1, at.y + 2 * y + 1); };
    const auto showsEverywhere = [&](std::uint32_t i) {
        for (const auto& [x, y] : {std::pair{0, 0}, {639, 0}, {320, 240}, {0, 479}, {639, 479}})
            if (shown(x, y) != TestColour(i)) return false;
        return true;
    };
    draw.Surface().Fill(1);
    draw.Flip();
    ASSERT_TRUE(draw.SharedImageStatistics().used) << "the pictures went through SDL's window surface";
    ASSERT_TRUE(WaitFor([&] { return showsEverywhere(1) && !draw.SharedImageBeingRead(); }));

    std::future<void> second, third;  // made before the hand, so joined after it lets go
    XServerHand hand;
    ASSERT_TRUE(hand.Open());
    hand.Hold();
    const DXDraw::SharedImageCounts before = draw.SharedImageStatistics();
    draw.Surface().Fill(2);
    second = std::async(std::launch::async, [&] { draw.Flip(); });
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the present waited for the X server";
    const DXDraw::SharedImageCounts sent = draw.SharedImageStatistics();
    EXPECT_EQ(sent.puts - before.puts, 1u) << "one put for a picture changed everywhere";
    EXPECT_EQ(sent.rows - before.rows, 960u);
    EXPECT_EQ(sent.waits, before.waits);

    draw.Surface().Fill(3);
    third = std::async(std::launch::async, [&] { draw.Flip(); });
    ASSERT_TRUE(WaitFor([&] {
        return draw.WaitingForTheServer() || third.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    ASSERT_NE(third.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the picture was written into an image the X server had not read yet";
    for (const auto& [x, y] : {std::pair{0, 0}, {1279, 959}, {640, 480}})
        EXPECT_EQ(draw.SharedImagePixel(x, y) & 0xFFFFFFu, TestColour(2)) << "image pixel " << x << "," << y;
    EXPECT_FALSE(showsEverywhere(2)) << "the server read the image while held";
    hand.Release();
    ASSERT_EQ(third.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(draw.SharedImageStatistics().waits - before.waits, 1u);
    EXPECT_EQ(draw.SharedImageStatistics().puts - before.puts, 2u);
    EXPECT_TRUE(WaitFor([&] { return showsEverywhere(3); })) << "the last picture is not on the screen";
}

// A window resized gets its picture again at the multiple its new size holds, centred,
// with black bars around it, through a new shared image of that size.
TEST_F(XvfbDisplay, AResizedWindowShowsItsPictureAtItsNewSize) {
    DXDraw draw(DisplayOptions{false, 1});
    draw.SetDisplayMode(640, 480, 8);
    draw.Initialize();
    draw.Show();
    PaintPlaces(draw);
    draw.Flip();
    ASSERT_TRUE(draw.SharedImageStatistics().used);
    SDL_Window* window = SDL_GetWindowFromID(draw.WindowId());
    ASSERT_NE(window, nullptr);
    struct Case {
        int width, height, scale;
    };
    // The window stays where it was made (the middle of a 2048 × 1536 screen), so that
    // all of it stays on the screen.
    for (const Case c : {Case{1000, 800, 1}, Case{1280, 960, 2}, Case{1340, 1000, 2}, Case{700, 500, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        SDL_SetWindowSize(window, c.width, c.height);
        const WindowPlacement at = draw.GetWindowPlacement();
        const int left = at.x + (c.width - 640 * c.scale) / 2, top = at.y + (c.height - 480 * c.scale) / 2;
        const std::pair<int, int> samples[] = {{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}, {17, 401}};
        const auto pixelShown = [&](int x, int y, int d) {
            return ScreenPixel(left + x * c.scale + d, top + y * c.scale + d);
        };
        // The bars, where the size is no whole multiple: one pixel beside each edge.
        std::vector<std::pair<int, int>> bars;
        if (left > at.x) bars.push_back({left - 1, top + 7});
        if (left + 640 * c.scale < at.x + c.width) bars.push_back({left + 640 * c.scale, top + 100});
        if (top > at.y) bars.push_back({left + 9, top - 1});
        if (top + 480 * c.scale < at.y + c.height) bars.push_back({left + 300, top + 480 * c.scale});
        const auto allShown = [&] {
            for (const auto& [x, y] : samples)
                for (const int d : {0, c.scale - 1})
                    if (pixelShown(x, y, d) != ShownPlace(x, y)) return false;
            for (const auto& [x, y] : bars)
                if (ScreenPixel(x, y) != 0u) return false;
            return true;
        };
        // The window's events come with SDL's; each turn presents the same picture again.
        EXPECT_TRUE(WaitFor([&] {
            SDL_PumpEvents();
            draw.Flip();
            return allShown();
        }));
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        for (const auto& [x, y] : samples)
            for (const int d : {0, c.scale - 1})
                EXPECT_EQ(pixelShown(x, y, d), ShownPlace(x, y)) << "game pixel " << x << "," << y << " +" << d;
        for (const auto& [x, y] : bars) EXPECT_EQ(ScreenPixel(x, y), 0u) << "outside the picture at " << x << "," << y;
    }
}

// Only the window rows of the rows that changed go to the X server, each run of them as
// wide as the window: what the test paints into the window behind the game's back
// stays in every other row.
TEST_F(XvfbDisplay, OnlyTheRowsThatChangedAreSent) {
    DXDraw draw(DisplayOptions{false, 2});
    draw.SetDisplayMode(640, 480, 8);
    draw.Initialize();
    draw.Show();
    PaintPlaces(draw);
    draw.Flip();
    ASSERT_TRUE(draw.SharedImageStatistics().used);
    const WindowPlacement at = draw.GetWindowPlacement();
    const auto shown = [&](int x, int y) { return ScreenPixel(at.x + 2 * x + 1, at.y + 2 * y + 1); };
    ASSERT_TRUE(WaitFor([&] { return shown(639, 479) == ShownPlace(639, 479) && !draw.SharedImageBeingRead(); }));
    XServerHand hand;
    ASSERT_TRUE(hand.Open());
    hand.Paint(XWindowOf(draw), 0xFFFFFF);
    ASSERT_EQ(shown(320, 240), 0xFFFFFFu);

    // Rows 10 and 11, row 200 and one pixel of row 478 change to entry 5.
    TDirectDrawSurface& screen = draw.Surface();
    for (int x = 0; x < 640; ++x)
        for (const int y : {10, 11, 200}) screen.SetPixel(x, y, 5);
    screen.SetPixel(639, 478, 5);
    const DXDraw::SharedImageCounts before = draw.SharedImageStatistics();
    draw.Flip();
    const DXDraw::SharedImageCounts after = draw.SharedImageStatistics();
    EXPECT_EQ(after.puts - before.puts, 3u) << "three runs of changed rows";
    EXPECT_EQ(after.rows - before.rows, 8u) << "four changed rows, two window rows each";
    const std::uint32_t five = 5u << 16 | 250u << 8 | 15u;  // entry 5 of PaintPlaces's palette
    ASSERT_TRUE(WaitFor([&] { return shown(639, 478) == five; }));
    const auto want = [&](int x, int y) { return y == 478 && x == 639 ? five : ShownPlace(x, y); };
    for (const int y : {10, 11, 200})
        for (const int x : {0, 1, 320, 639}) EXPECT_EQ(shown(x, y), five) << "changed " << x << "," << y;
    for (const int x : {0, 1, 320, 638, 639}) EXPECT_EQ(shown(x, 478), want(x, 478)) << "row 478 at " << x;
    for (const int y : {0, 9, 12, 100, 199, 201, 300, 477, 479})
        for (const int x : {0, 320, 639}) EXPECT_EQ(shown(x, y), 0xFFFFFFu) << "unchanged " << x << "," << y;
}

// Every pixel of the shared image is its game pixel's colour, for screens whose width is
// odd or no multiple of the widest stores, at 8 and 16 bits and each multiple: after the
// first picture, after a palette change alone (sent again at 8 bits, where the colours
// change; not at 16, where they do not), and after a change to the last row only.
TEST_F(XvfbDisplay, TheSharedImageHoldsEveryPixelInItsColour) {
    struct Case {
        int width, height, bits, scale;
    };
    const Case cases[] = {{640, 480, 8, 2}, {641, 7, 8, 1},  {642, 9, 8, 2},  {643, 5, 8, 3},
                          {644, 6, 8, 1},   {645, 4, 16, 2}, {646, 5, 16, 1}, {640, 8, 16, 2}};
    for (const Case c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.bits) +
                     " bits at " + std::to_string(c.scale) + "x");
        DXDraw draw(DisplayOptions{false, c.scale});
        draw.SetDisplayMode(c.width, c.height, c.bits);
        draw.Initialize();
        draw.Show();
        SetTestPalette(draw);
        ASSERT_EQ(draw.WindowScale(), c.scale);
        TDirectDrawSurface& screen = draw.Surface();
        std::vector<std::uint32_t> drawn(static_cast<std::size_t>(c.width * c.height));
        const auto set = [&](int x, int y, int v) {
            const std::uint32_t p = c.bits == 8 ? static_cast<std::uint32_t>(v & 0xFF)
                                                : static_cast<std::uint32_t>(v * 2654435761u) >> 16;
            screen.SetPixel(x, y, p);
            drawn[static_cast<std::size_t>(y * c.width + x)] = p;
        };
        int brightest = 255;  // the palette's entry i is (i, brightest - i, 40)
        const auto colour = [&](std::uint32_t p) {
            return c.bits == 8 ? p << 16 | ((static_cast<std::uint32_t>(brightest) - p) & 0xFF) << 8 | 40u
                               : Rgb565ToRgb(static_cast<std::uint16_t>(p));
        };
        // The first mismatch of the whole image, or an empty text.
        const auto firstWrongPixel = [&]() -> std::string {
            for (int y = 0; y < c.height * c.scale; ++y)
                for (int x = 0; x < c.width * c.scale; ++x) {
                    const std::uint32_t want = colour(
                        drawn[static_cast<std::size_t>(y / c.scale * c.width + x / c.scale)]);
                    const std::uint32_t got = draw.SharedImagePixel(x, y) & 0xFFFFFFu;
                    if (got != want)
                        return "image pixel " + std::to_string(x) + "," + std::to_string(y) + ": " +
                               std::to_string(got) + " instead of " + std::to_string(want);
                }
            return {};
        };
        struct Step {
            const char* what;
            std::function<void()> change;
            bool sent;
        };
        const Step steps[] = {
            {"the first picture",
             [&] {
                 for (int y = 0; y < c.height; ++y)
                     for (int x = 0; x < c.width; ++x) set(x, y, x * 7 + y * 13 + x * y);
             },
             true},
            {"the palette changed, the screen not",
             [&] {
                 brightest = 200;
                 for (int i = 0; i < 256; ++i)
                     draw.ColorTable()[static_cast<std::size_t>(i)].peGreen = static_cast<std::uint8_t>(brightest - i);
             },
             c.bits == 8},
            {"the last row changed",
             [&] {
                 for (int x = 0; x < c.width; ++x) set(x, c.height - 1, 3 * x + 1);
             },
             true},
            {"the last pixel changed", [&] { set(c.width - 1, c.height - 1, 99); }, true},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            const std::uint64_t before = draw.PresentCount();
            step.change();
            draw.Flip();
            ASSERT_TRUE(draw.SharedImageStatistics().used) << "the pictures went through SDL's window surface";
            EXPECT_EQ(draw.PresentCount() - before, step.sent ? 1u : 0u);
            EXPECT_EQ(firstWrongPixel(), "");
        }
    }
}

}  // namespace
}  // namespace kv
