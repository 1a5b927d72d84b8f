// Which renderer a window draws with: a GPU's when there is one, SDL's software renderer
// into the window's own pixels when OpenGL would only be a rasteriser on the CPU.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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
// Mesa's llvmpipe: exactly the machine without a GPU.
class XvfbDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const std::string fd = std::to_string(pipeFds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                              nullptr};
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
    }
    pid_t xvfb_ = 0;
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

TEST_F(XvfbDisplay, ARendererThePlayerNamesIsKept) {
    setenv("SDL_RENDER_DRIVER", "opengl", 1);
    DXDraw draw(DisplayOptions{false, 1});
    ShowOneFrame(draw);
    EXPECT_EQ(draw.RendererName(), "opengl");
    unsetenv("SDL_RENDER_DRIVER");
}

}  // namespace
}  // namespace kv
