#include "platform/display.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/window_renderer.h"

namespace kv {

struct DXDraw::Sdl {
    bool videoInitialised = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    // The screen texture holds the game's pixels this many times over in each direction.
    // With a GPU that is 1 and the GPU enlarges; SDL's software renderer enlarges far
    // more slowly than the conversion below can repeat pixels, so there it is the window's
    // whole multiple and the renderer only copies.
    int textureScale = 1;
    bool softwareRenderer = false;
    std::vector<std::uint32_t> rgb565ToArgb;  // filled on first 16-bit present

    ~Sdl() {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        if (videoInitialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

int LargestFittingScale(int usableWidth, int usableHeight, int width, int height) {
    // Leave room for the desktop's own frame and panels.
    return std::max(1, std::min((usableWidth - 40) / width, (usableHeight - 80) / height));
}

DXDraw::DXDraw(DisplayOptions options) : sdl_(std::make_unique<Sdl>()), options_(options) {}

DXDraw::~DXDraw() {
    if (Initialized()) Finalize();
}

void DXDraw::SetDisplayMode(int width, int height, int bitCount) {
    if (bitCount != 8 && bitCount != 16) throw std::invalid_argument("the display runs at 8 or 16 bits per pixel");
    if (width <= 0 || height <= 0) throw std::invalid_argument("the display needs a size");
    width_ = width;
    height_ = height;
    bitCount_ = bitCount;
}

void DXDraw::Initialize() {
    if (Initialized()) Finalize();
    if (!options_.headless) CreateWindow();
    surface_ = std::make_unique<TDirectDrawSurface>(width_, height_, bitCount_, &colorTable_);
    if (!options_.headless) ApplyWindowMode();
    if (OnInitialize) OnInitialize();
}

void DXDraw::Finalize() {
    if (!Initialized()) return;
    if (OnFinalize) OnFinalize();
    surface_.reset();
}

TDirectDrawSurface& DXDraw::Surface() {
    if (!surface_) throw std::logic_error("the display is not initialised");
    return *surface_;
}

void DXDraw::UpdatePalette() {
    // 8-bit surfaces read the current palette whenever they are shown; nothing to copy.
}

std::unique_ptr<TDirectDrawSurface> DXDraw::CreateSurface(int width, int height) const {
    return std::make_unique<TDirectDrawSurface>(width, height, bitCount_, &colorTable_);
}

void DXDraw::CreateWindow() {
    if (sdl_->window) return;
    if (!sdl_->videoInitialised) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            throw std::runtime_error(std::string("Cannot open the display: ") + SDL_GetError());
        sdl_->videoInitialised = true;
    }
    SDL_Rect usable{0, 0, 1280, 960};
    SDL_GetDisplayUsableBounds(0, &usable);
    fittingScale_ = LargestFittingScale(usable.w, usable.h, width_, height_);
    // A window larger than the desktop would put the bottom of the screen, where the
    // player's unit and the display sit, out of sight.
    const int scale = options_.scale <= 0 ? fittingScale_ : std::min(options_.scale, fittingScale_);
    windowScale_ = scale;
    sdl_->window = SDL_CreateWindow(caption_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_ * scale,
                                    height_ * scale, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!sdl_->window) throw std::runtime_error(std::string("Cannot open a window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(sdl_->window, width_, height_);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    sdl_->renderer = CreateWindowRenderer(sdl_->window);
    if (!sdl_->renderer) throw std::runtime_error(std::string("Cannot draw in the window: ") + SDL_GetError());
    sdl_->softwareRenderer = kv::RendererName(sdl_->renderer) == "software";
    if (visible_) SDL_ShowWindow(sdl_->window);
}

void DXDraw::ApplyWindowMode() {
    if (!sdl_->window) return;
    if (fullScreen_ && !covering_) {
        // Laid over the whole screen by hand first: a desktop without a window manager
        // ignores the request below, and the window would stay small while SDL draws as
        // if it filled the screen. A window manager then makes it full screen properly.
        windowed_ = GetWindowPlacement();
        SDL_Rect bounds{0, 0, 0, 0};
        const int shownOn = SDL_GetWindowDisplayIndex(sdl_->window);
        if (SDL_GetDisplayBounds(shownOn < 0 ? 0 : shownOn, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
            SDL_SetWindowBordered(sdl_->window, SDL_FALSE);
            SDL_SetWindowPosition(sdl_->window, bounds.x, bounds.y);
            SDL_SetWindowSize(sdl_->window, bounds.w, bounds.h);
        }
        covering_ = true;
    }
    SDL_SetWindowFullscreen(sdl_->window, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!fullScreen_ && covering_) {
        covering_ = false;
        SDL_SetWindowBordered(sdl_->window, SDL_TRUE);
        SetWindowPlacement(windowed_);
    }
    MakeTexture(1);
    // Whole multiples of the game's pixels, letterboxed, whatever the window's size.
    SDL_RenderSetLogicalSize(sdl_->renderer, width_, height_);
    SDL_RenderSetIntegerScale(sdl_->renderer, SDL_TRUE);
}

void DXDraw::MakeTexture(int scale) {
    if (sdl_->texture) SDL_DestroyTexture(sdl_->texture);
    // No alpha: the screen is opaque, and a format with alpha makes a software renderer blend.
    sdl_->texture = SDL_CreateTexture(sdl_->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                      width_ * scale, height_ * scale);
    if (!sdl_->texture) throw std::runtime_error(std::string("Cannot make the screen texture: ") + SDL_GetError());
    sdl_->textureScale = scale;
}

void DXDraw::Flip() {
    if (!Initialized()) return;
    ++flips_;
    if (sdl_->renderer && visible_) Present();
}

void DXDraw::Present() {
    int scale = 1;
    int outputWidth = 0, outputHeight = 0;
    if (sdl_->softwareRenderer && SDL_GetRendererOutputSize(sdl_->renderer, &outputWidth, &outputHeight) == 0)
        scale = std::max(1, std::min(outputWidth / width_, outputHeight / height_));
    if (scale != sdl_->textureScale) MakeTexture(scale);
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(sdl_->texture, nullptr, &pixels, &pitch) != 0) return;
    const TDirectDrawSurface& s = *surface_;
    // Each of the game's rows, converted once with every pixel repeated, then copied to
    // the rows below it as often as the texture is enlarged.
    const auto convert = [&](const auto* lut, auto rowOf) {
        for (int y = 0; y < s.Height(); ++y) {
            const auto* src = rowOf(y);
            auto* first = static_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(y) * scale * pitch;
            auto* dst = reinterpret_cast<std::uint32_t*>(first);
            if (scale == 1) {
                for (int x = 0; x < s.Width(); ++x) dst[x] = lut[src[x]];
            } else if (scale == 2) {
                // Two pixels in one store: the most common size of a window on a desktop.
                for (int x = 0; x < s.Width(); ++x) {
                    const std::uint64_t pixel = lut[src[x]];
                    const std::uint64_t pair = pixel | (pixel << 32);
                    std::memcpy(dst + 2 * x, &pair, sizeof pair);
                }
            } else {
                for (int x = 0; x < s.Width(); ++x)
                    for (int k = 0; k < scale; ++k) *dst++ = lut[src[x]];
            }
            for (int k = 1; k < scale; ++k)
                std::memcpy(first + static_cast<std::ptrdiff_t>(k) * pitch, first,
                            static_cast<std::size_t>(s.Width()) * scale * 4);
        }
    };
    if (s.BitCount() == 8) {
        std::uint32_t lut[256];
        for (int i = 0; i < 256; ++i)
            lut[i] = 0xFF000000u | RgbColor(colorTable_[i].peRed, colorTable_[i].peGreen, colorTable_[i].peBlue);
        convert(lut, [&](int y) { return s.Row(y); });
    } else {
        auto& lut = sdl_->rgb565ToArgb;
        if (lut.empty()) {
            lut.resize(65536);
            for (std::uint32_t p = 0; p < 65536; ++p) lut[p] = 0xFF000000u | Rgb565ToRgb(static_cast<std::uint16_t>(p));
        }
        convert(lut.data(), [&](int y) { return reinterpret_cast<const std::uint16_t*>(s.Row(y)); });
    }
    SDL_UnlockTexture(sdl_->texture);
    SDL_SetRenderDrawColor(sdl_->renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_->renderer);
    SDL_RenderCopy(sdl_->renderer, sdl_->texture, nullptr, nullptr);
    SDL_RenderPresent(sdl_->renderer);
}

WindowPlacement DXDraw::GetWindowPlacement() const {
    WindowPlacement p;
    if (!sdl_->window) return p;
    SDL_GetWindowPosition(sdl_->window, &p.x, &p.y);
    SDL_GetWindowSize(sdl_->window, &p.width, &p.height);
    return p;
}

void DXDraw::SetWindowPlacement(const WindowPlacement& p) {
    if (!sdl_->window) return;
    if (p.width > 0 && p.height > 0) SDL_SetWindowSize(sdl_->window, p.width, p.height);
    if (p.x >= 0 && p.y >= 0)
        SDL_SetWindowPosition(sdl_->window, p.x, p.y);
    else
        SDL_SetWindowPosition(sdl_->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

void DXDraw::SetBorder(bool sizeable) {
    if (!sdl_->window) return;
    SDL_SetWindowBordered(sdl_->window, sizeable ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(sdl_->window, sizeable ? SDL_TRUE : SDL_FALSE);
}

void DXDraw::SetCaption(const std::string& utf8) {
    caption_ = utf8;
    if (sdl_->window) SDL_SetWindowTitle(sdl_->window, caption_.c_str());
}

void DXDraw::Show() {
    visible_ = true;
    if (sdl_->window) {
        SDL_ShowWindow(sdl_->window);
        SDL_RaiseWindow(sdl_->window);
    }
}

void DXDraw::Hide() {
    visible_ = false;
    if (sdl_->window) SDL_HideWindow(sdl_->window);
}

void DXDraw::SetCursorHidden(bool hidden) {
    cursorHidden_ = hidden;
    if (sdl_->videoInitialised) SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
}

std::string DXDraw::RendererName() const { return kv::RendererName(sdl_->renderer); }

std::uint32_t DXDraw::WindowId() const { return sdl_->window ? SDL_GetWindowID(sdl_->window) : 0; }

void DXDraw::SaveScreenshot(const std::filesystem::path& path) const {
    if (!surface_) throw std::runtime_error("Cannot take a screenshot: the display is not initialised");
    SaveSurfacePng(*surface_, path);
}

void SaveSurfacePng(const TDirectDrawSurface& s, const std::filesystem::path& path) {
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, s.Width(), s.Height(), 24, SDL_PIXELFORMAT_RGB24);
    if (!out) throw std::runtime_error(std::string("Cannot take a screenshot: ") + SDL_GetError());
    for (int y = 0; y < s.Height(); ++y) {
        auto* row = static_cast<std::uint8_t*>(out->pixels) + y * out->pitch;
        for (int x = 0; x < s.Width(); ++x) {
            const std::uint32_t rgb = s.PixelToRgb(s.GetPixel(x, y));
            row[x * 3] = rgb >> 16;
            row[x * 3 + 1] = rgb >> 8;
            row[x * 3 + 2] = rgb;
        }
    }
    const int result = IMG_SavePNG(out, path.string().c_str());
    SDL_FreeSurface(out);
    if (result != 0) throw std::runtime_error("Cannot write " + path.string() + ": " + IMG_GetError());
}

}  // namespace kv
