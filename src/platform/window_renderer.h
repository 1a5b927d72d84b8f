// The renderer a window draws with. A GPU's when there is one. Where OpenGL is only a
// software rasteriser (a desktop without a GPU, most virtual machines, remote desktops),
// drawing through it costs several times what SDL's own software renderer costs writing
// straight into the window's pixels, so that one is taken instead.
#pragma once

#include <filesystem>
#include <string>

struct SDL_Renderer;
struct SDL_Window;

namespace kv {

// Makes the window's renderer; nullptr (with SDL's error set) when none can be made.
// A renderer the player names in SDL_RENDER_DRIVER is kept as it is.
SDL_Renderer* CreateWindowRenderer(SDL_Window* window);

// Whether windows are drawn by the CPU into their own pixels, told without loading
// OpenGL: the player named "software" in SDL_RENDER_DRIVER, or named nothing and the
// machine has no GPU device to draw with (HasGpuDevice). With a GPU device only a
// renderer made and asked can tell (CreateWindowRenderer does). Once true, the window
// pixels SDL hands out are the window's own (no texture of a GL renderer behind them).
bool DrawsWithoutGpu();

// Whether a device folder ("/dev") holds a GPU a renderer could draw with: a DRI render
// node (dri/renderD*) or NVIDIA's own control device. A display controller alone
// (dri/card* without a render node) draws nothing.
bool HasGpuDevice(const std::filesystem::path& devices);

// Whether an OpenGL renderer string (GL_RENDERER) names a rasteriser that runs on the CPU.
bool IsSoftwareRasteriser(const std::string& glRenderer);

// The renderer's driver name ("opengl", "software", ...), empty when unknown.
std::string RendererName(SDL_Renderer* renderer);

}  // namespace kv
