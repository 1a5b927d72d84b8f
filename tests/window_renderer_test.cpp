// Which renderer a window draws with: a GPU's when there is one, SDL's software renderer
// into the window's own pixels when OpenGL would only be a rasteriser on the CPU.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <string>

#include "platform/display.h"
#include "platform/window_renderer.h"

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

// A virtual X display of its own (Xvfb), for the length of one test. Xvfb's OpenGL is
// Mesa's llvmpipe: exactly the machine without a GPU. Its screen is kept in a file (XWD),
// so a test can see what a player would.
class XvfbDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        screenFolder_ = std::filesystem::temp_directory_path() / ("kv_xvfb_" + std::to_string(getpid()));
        std::filesystem::create_directories(screenFolder_);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const std::string fd = std::to_string(pipeFds[1]);
        const std::string folder = screenFolder_.string();
        // -noreset: an X server starts afresh when its last client goes, and refuses
        // connections meanwhile; each case of a test is a new client.
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2048x1536x24", "-fbdir",
                              folder.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
        if (posix_spawnp(&xvfb_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            close(pipeFds[0]);
            close(pipeFds[1]);
            GTEST_SKIP() << "Xvfb is not installed";
        }
        close(pipeFds[1]);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    void TearDown() override {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        std::filesystem::remove_all(screenFolder_);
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
    for (const Case c : {Case{1, 8, ""}, Case{2, 8, ""}, Case{3, 16, ""}, Case{2, 16, "opengl"}}) {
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

TEST_F(XvfbDisplay, ARendererThePlayerNamesIsKept) {
    setenv("SDL_RENDER_DRIVER", "opengl", 1);
    DXDraw draw(DisplayOptions{false, 1});
    ShowOneFrame(draw);
    EXPECT_EQ(draw.RendererName(), "opengl");
    unsetenv("SDL_RENDER_DRIVER");
}

}  // namespace
}  // namespace kv
