#include "platform/window_renderer.h"

#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace kv {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER

// The GL_RENDERER string of the context current on this thread, empty without one.
std::string CurrentGlRenderer() {
    if (!SDL_GL_GetCurrentContext()) return {};
    using GetString = const unsigned char* (*)(unsigned);
    const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!getString) return {};
    const unsigned char* text = getString(kGlRenderer);
    return text ? reinterpret_cast<const char*>(text) : std::string{};
}

// The window's own pixels (shared memory on X11), not one more GL texture behind them.
// A value the player sets in SDL_FRAMEBUFFER_ACCELERATION stays theirs.
SDL_Renderer* CreateSoftwareRenderer(SDL_Window* window) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

}  // namespace

bool HasGpuDevice(const std::filesystem::path& devices) {
    std::error_code error;
    if (access((devices / "nvidiactl").c_str(), R_OK | W_OK) == 0) return true;
    for (const auto& entry : std::filesystem::directory_iterator(devices / "dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0 && access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

bool DrawsWithoutGpu() {
    const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool software = chosen && *chosen ? SDL_strcasecmp(chosen, "software") == 0 : !HasGpuDevice("/dev");
    if (software) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return software;
}

bool IsSoftwareRasteriser(const std::string& glRenderer) {
    std::string lower = glRenderer;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Mesa's llvmpipe, softpipe and swrast, Microsoft's and Apple's fallbacks. "LLVM" alone
    // is no sign: Mesa's Radeon drivers name the LLVM they compile shaders with.
    for (const char* mark : {"llvmpipe", "softpipe", "swrast", "software", "gdi generic"})
        if (lower.find(mark) != std::string::npos) return true;
    return false;
}

std::string RendererName(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return {};
    return info.name;
}

SDL_Renderer* CreateWindowRenderer(SDL_Window* window) {
    const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if ((!chosen || !*chosen) && DrawsWithoutGpu()) {
        if (SDL_Renderer* software = CreateSoftwareRenderer(window)) return software;
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) return nullptr;
    if (chosen && *chosen) return renderer;
    // SDL's OpenGL renderers leave their context current once made.
    if (RendererName(renderer).rfind("opengl", 0) != 0 || !IsSoftwareRasteriser(CurrentGlRenderer())) return renderer;
    SDL_DestroyRenderer(renderer);
    if (SDL_Renderer* software = CreateSoftwareRenderer(window)) return software;
    return SDL_CreateRenderer(window, -1, 0);
}

}  // namespace kv
