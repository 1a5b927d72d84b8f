#include "platform/display.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/window_renderer.h"
#include "platform/x11_present.h"

namespace kv {

struct DXDraw::Sdl {
    bool videoInitialised = false;
    SDL_Window* window = nullptr;
    // With a GPU the screen goes through a renderer: a 640 × 480 texture that the GPU
    // enlarges. Without one there is no renderer: each frame is converted straight into
    // the window's own pixels (SDL_GetWindowSurface, shared memory on X11) at the window's
    // whole multiple, in one pass, and handed to the window system from there.
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool windowPixels = false;
    // The 16-bit screen's colours in the destination's format, and that format.
    std::vector<std::uint32_t> rgb565Lut;
    std::uint32_t rgb565LutFormat = 0;
    // The 8-bit screen's colours in the destination's format, the palette they were
    // mapped from and that format (a palette changes seldom: a fade, a flash).
    std::uint32_t paletteLut[256] = {};
    Palette paletteLutFrom{};
    std::uint32_t paletteLutFormat = 0;
    bool paletteLutMade = false;
    // The picture last sent to the window's pixels, with the colours it was sent in and
    // the window surface it went into: a frame identical to it is not sent again. A
    // window shown, uncovered or resized wants its pixels again whatever the picture.
    std::vector<std::uint8_t> shownPixels;
    // Which rows of the new picture differ from the one shown (all of them when the
    // window wants its pixels again): only those are converted.
    std::vector<std::uint8_t> changedRows;
    std::uint32_t shownLut[256] = {};
    const SDL_Surface* shownInto = nullptr;
    int shownWidth = 0;
    int shownHeight = 0;
    bool windowWantsPixels = true;
    bool watching = false;
    std::uint64_t presents = 0;
    // Without a GPU on X11 the pictures go through a shared image of our own, whose puts
    // do not wait for the X server (x11_present.*); elsewhere through SDL's window surface.
    // Tried when the window first draws; dropped, for SDL's surface, if it ever fails.
    std::unique_ptr<X11Presenter> presenter;
    bool presenterTried = false;
    // The presenter's image as a surface, for the bars.
    SDL_Surface* sharedSurface = nullptr;

    // The presenter's image at the window's size, or null when it cannot be had.
    SDL_Surface* SharedSurface(int width, int height) {
        if (!presenter->Fit(width, height)) return nullptr;
        if (!sharedSurface || sharedSurface->pixels != presenter->Pixels() || sharedSurface->w != width ||
            sharedSurface->h != height) {
            SDL_FreeSurface(sharedSurface);
            const std::uint32_t format = presenter->Format();
            sharedSurface = SDL_CreateRGBSurfaceWithFormatFrom(presenter->Pixels(), width, height,
                                                               SDL_BITSPERPIXEL(format), presenter->Pitch(), format);
        }
        return sharedSurface;
    }
    void DropPresenter() {
        SDL_FreeSurface(sharedSurface);
        sharedSurface = nullptr;
        presenter.reset();
        windowWantsPixels = true;
    }

    // Notes the events after which the window must be given its pixels again.
    static int WatchWindow(void* self, SDL_Event* event) {
        auto& sdl = *static_cast<Sdl*>(self);
        if (event->type != SDL_WINDOWEVENT || !sdl.window || event->window.windowID != SDL_GetWindowID(sdl.window))
            return 0;
        switch (event->window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: sdl.windowWantsPixels = true; break;
        default: break;
        }
        return 0;
    }

    ~Sdl() {
        if (watching) SDL_DelEventWatch(WatchWindow, this);
        DropPresenter();
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        if (videoInitialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

namespace {

// Writes the screen into pixels of DstPixel at a whole multiple, each source pixel read
// once and every destination pixel written once: a converted pixel goes to all the
// rows of its square at the same time, so no row is copied from another afterwards.
// Rows of the screen for which take(y) is false are left as they are in the window: the
// compare of a row, its copy and its conversion are one pass over the screen.
template <typename DstPixel, typename SrcPixel, typename Lut, typename Take>
void ConvertScaled(const TDirectDrawSurface& s, const Lut& lut, const Take& take, int scale, std::uint8_t* origin,
                   int pitch) {
    const int width = s.Width();
#if defined(__SSE2__)
    // Four pixels a store, past the caches: the window's pixels are only read again by the
    // window system, and a store that fills a line whole needs not read it first.
    if constexpr (sizeof(DstPixel) == 4) {
        if ((scale == 1 || scale == 2) && width % 4 == 0 && reinterpret_cast<std::uintptr_t>(origin) % 16 == 0 &&
            pitch % 16 == 0) {
            for (int y = 0; y < s.Height(); ++y) {
                if (!take(y)) continue;
                const auto* src = reinterpret_cast<const SrcPixel*>(s.Row(y));
                std::uint8_t* first = origin + static_cast<std::ptrdiff_t>(y) * scale * pitch;
                auto* row0 = reinterpret_cast<__m128i*>(first);
                if (scale == 1) {
                    for (int x = 0; x < width; x += 4)
                        _mm_stream_si128(row0 + x / 4, _mm_set_epi32(static_cast<int>(lut[src[x + 3]]),
                                                                     static_cast<int>(lut[src[x + 2]]),
                                                                     static_cast<int>(lut[src[x + 1]]),
                                                                     static_cast<int>(lut[src[x]])));
                } else {
                    auto* row1 = reinterpret_cast<__m128i*>(first + pitch);
                    for (int x = 0; x < width; x += 2) {
                        const int a = static_cast<int>(lut[src[x]]), b = static_cast<int>(lut[src[x + 1]]);
                        const __m128i four = _mm_set_epi32(b, b, a, a);
                        _mm_stream_si128(row0 + x / 2, four);
                        _mm_stream_si128(row1 + x / 2, four);
                    }
                }
            }
            _mm_sfence();
            return;
        }
    }
#endif
    for (int y = 0; y < s.Height(); ++y) {
        if (!take(y)) continue;
        const auto* src = reinterpret_cast<const SrcPixel*>(s.Row(y));
        std::uint8_t* first = origin + static_cast<std::ptrdiff_t>(y) * scale * pitch;
        auto* row0 = reinterpret_cast<DstPixel*>(first);
        if (scale == 1) {
            for (int x = 0; x < width; ++x) row0[x] = static_cast<DstPixel>(lut[src[x]]);
        } else if (scale == 2 && sizeof(DstPixel) == 4) {
            // The most common window on a desktop: a pair of pixels in one store, twice.
            auto* row1 = reinterpret_cast<DstPixel*>(first + pitch);
            for (int x = 0; x < width; ++x) {
                const std::uint64_t pixel = static_cast<std::uint32_t>(lut[src[x]]);
                const std::uint64_t pair = pixel | (pixel << 32);
                std::memcpy(row0 + 2 * x, &pair, sizeof pair);
                std::memcpy(row1 + 2 * x, &pair, sizeof pair);
            }
        } else {
            for (int x = 0; x < width; ++x) {
                const auto pixel = static_cast<DstPixel>(lut[src[x]]);
                for (int k = 0; k < scale; ++k) {
                    auto* dst = reinterpret_cast<DstPixel*>(first + static_cast<std::ptrdiff_t>(k) * pitch) + x * scale;
                    for (int j = 0; j < scale; ++j) dst[j] = pixel;
                }
            }
        }
    }
}

// The same for destinations of any other pixel size (three bytes), a pixel at a time.
template <typename SrcPixel, typename Lut, typename Take>
void ConvertScaledBytes(const TDirectDrawSurface& s, const Lut& lut, const Take& take, int scale, int bytes,
                        std::uint8_t* origin, int pitch) {
    for (int y = 0; y < s.Height(); ++y) {
        if (!take(y)) continue;
        const auto* src = reinterpret_cast<const SrcPixel*>(s.Row(y));
        for (int k = 0; k < scale; ++k) {
            std::uint8_t* dst = origin + (static_cast<std::ptrdiff_t>(y) * scale + k) * pitch;
            for (int x = 0; x < s.Width(); ++x) {
                const std::uint32_t pixel = lut[src[x]];
                for (int j = 0; j < scale; ++j, dst += bytes) std::memcpy(dst, &pixel, static_cast<std::size_t>(bytes));
            }
        }
    }
}

template <typename SrcPixel, typename Lut, typename Take>
void ConvertInto(const TDirectDrawSurface& s, const Lut& lut, const Take& take, int scale, int bytes,
                 std::uint8_t* origin, int pitch) {
    if (bytes == 4)
        ConvertScaled<std::uint32_t, SrcPixel>(s, lut, take, scale, origin, pitch);
    else if (bytes == 2)
        ConvertScaled<std::uint16_t, SrcPixel>(s, lut, take, scale, origin, pitch);
    else
        ConvertScaledBytes<SrcPixel>(s, lut, take, scale, bytes, origin, pitch);
}

}  // namespace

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
    SDL_AddEventWatch(Sdl::WatchWindow, sdl_.get());
    sdl_->watching = true;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    sdl_->windowPixels = DrawsWithoutGpu();
    if (!sdl_->windowPixels) {
        sdl_->renderer = CreateWindowRenderer(sdl_->window);
        if (!sdl_->renderer) throw std::runtime_error(std::string("Cannot draw in the window: ") + SDL_GetError());
        // A GPU that turned out to be a rasteriser on the CPU: its software stand-in
        // draws into the window's pixels, which the screen can do without it.
        if (kv::RendererName(sdl_->renderer) == "software") {
            SDL_DestroyRenderer(sdl_->renderer);
            sdl_->renderer = nullptr;
            sdl_->windowPixels = true;
        }
    }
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
    if (sdl_->windowPixels) return;
    MakeTexture();
    // Whole multiples of the game's pixels, letterboxed, whatever the window's size.
    SDL_RenderSetLogicalSize(sdl_->renderer, width_, height_);
    SDL_RenderSetIntegerScale(sdl_->renderer, SDL_TRUE);
}

void DXDraw::MakeTexture() {
    if (sdl_->texture) SDL_DestroyTexture(sdl_->texture);
    // No alpha: the screen is opaque.
    sdl_->texture = SDL_CreateTexture(sdl_->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width_,
                                      height_);
    if (!sdl_->texture) throw std::runtime_error(std::string("Cannot make the screen texture: ") + SDL_GetError());
}

void DXDraw::Flip() {
    if (!Initialized()) return;
    ++flips_;
    if ((sdl_->renderer || sdl_->windowPixels) && visible_) Present();
}

void DXDraw::Present() {
    const TDirectDrawSurface& s = *surface_;
    Sdl& sdl = *sdl_;
    SDL_PixelFormat* format = nullptr;
    SDL_Surface* window = nullptr;
    if (sdl.windowPixels) {
        if (!sdl.presenterTried) {
            sdl.presenterTried = true;
            sdl.presenter = X11Presenter::Open(sdl.window);
        }
        if (sdl.presenter) {
            int width = 0, height = 0;
            SDL_GetWindowSize(sdl.window, &width, &height);
            if (width < s.Width() || height < s.Height()) return;
            window = sdl.SharedSurface(width, height);
            if (!window) sdl.DropPresenter();
        }
        // The window's surface follows its size (SDL makes it again after a resize).
        if (!sdl.presenter) window = SDL_GetWindowSurface(sdl.window);
        if (!window || window->w < s.Width() || window->h < s.Height()) return;
        format = window->format;
    }
    // Colours as the destination holds them: the window's own format, or the texture's RGB888.
    const std::uint32_t lutFormat = format ? format->format : static_cast<std::uint32_t>(SDL_PIXELFORMAT_RGB888);
    const auto mapped = [&](std::uint32_t rgb) {
        return format ? SDL_MapRGB(format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                                   static_cast<Uint8>(rgb))
                      : 0xFF000000u | rgb;
    };
    const std::uint32_t* lut = nullptr;
    if (s.BitCount() == 8) {
        if (!sdl.paletteLutMade || sdl.paletteLutFormat != lutFormat ||
            std::memcmp(&sdl.paletteLutFrom, &colorTable_, sizeof colorTable_) != 0) {
            for (int i = 0; i < 256; ++i)
                sdl.paletteLut[i] = mapped(
                    RgbColor(colorTable_[i].peRed, colorTable_[i].peGreen, colorTable_[i].peBlue));
            sdl.paletteLutFrom = colorTable_;
            sdl.paletteLutFormat = lutFormat;
            sdl.paletteLutMade = true;
        }
        lut = sdl.paletteLut;
    } else {
        auto& table = sdl.rgb565Lut;
        if (table.empty() || sdl.rgb565LutFormat != lutFormat) {
            table.resize(65536);
            for (std::uint32_t p = 0; p < 65536; ++p) table[p] = mapped(Rgb565ToRgb(static_cast<std::uint16_t>(p)));
            sdl.rgb565LutFormat = lutFormat;
        }
        lut = table.data();
    }
    const int firstChanged = window ? FirstChangedRow(window, lut) : 0;
    if (firstChanged < 0) return;
    // Nothing is written into pixels the X server may still be reading. It has nearly
    // always finished long before the next frame; when it has not by a few seconds, this
    // picture is left out and the next one goes whole.
    if (window && sdl.presenter && !sdl.presenter->WaitUntilRead()) {
        sdl.windowWantsPixels = true;
        return;
    }
    std::uint8_t* origin = nullptr;
    int pitch = 0;
    int scale = 1;
    int left = 0, top = 0;
    if (window) {
        scale = std::max(1, std::min(window->w / s.Width(), window->h / s.Height()));
        left = (window->w - s.Width() * scale) / 2;
        top = (window->h - s.Height() * scale) / 2;
        // Black bars around the picture, where the window is no whole multiple of it.
        const SDL_Rect bars[] = {{0, 0, window->w, top},
                                 {0, top + s.Height() * scale, window->w, window->h - top - s.Height() * scale},
                                 {0, top, left, s.Height() * scale},
                                 {left + s.Width() * scale, top, window->w - left - s.Width() * scale,
                                  s.Height() * scale}};
        for (const SDL_Rect& bar : bars)
            if (bar.w > 0 && bar.h > 0) SDL_FillRect(window, &bar, SDL_MapRGB(window->format, 0, 0, 0));
        if (SDL_MUSTLOCK(window) && SDL_LockSurface(window) != 0) return;
        pitch = window->pitch;
        origin = static_cast<std::uint8_t*>(window->pixels) + static_cast<std::ptrdiff_t>(top) * pitch +
                 static_cast<std::ptrdiff_t>(left) * format->BytesPerPixel;
    } else {
        void* pixels = nullptr;
        if (SDL_LockTexture(sdl.texture, nullptr, &pixels, &pitch) != 0) return;
        origin = static_cast<std::uint8_t*>(pixels);
    }
    const int bytes = format ? format->BytesPerPixel : 4;
    // A texture is locked for a whole new picture: all of its rows. The window's pixels
    // keep the picture shown: a row the same as it was, in the same colours, is neither
    // copied nor converted again.
    const bool everyRow = sdl.windowWantsPixels;
    const std::size_t rowBytes = static_cast<std::size_t>(s.Width()) * static_cast<std::size_t>(s.BitCount() / 8);
    if (window) sdl.shownPixels.resize(rowBytes * static_cast<std::size_t>(s.Height()));
    sdl.changedRows.assign(static_cast<std::size_t>(s.Height()), window ? 0 : 1);
    const auto take = [&](int y) {
        if (!window) return true;
        std::uint8_t* kept = sdl.shownPixels.data() + static_cast<std::size_t>(y) * rowBytes;
        if (!everyRow && (y < firstChanged || (y > firstChanged && std::memcmp(kept, s.Row(y), rowBytes) == 0)))
            return false;
        std::memcpy(kept, s.Row(y), rowBytes);
        sdl.changedRows[static_cast<std::size_t>(y)] = 1;
        return true;
    };
    if (s.BitCount() == 8)
        ConvertInto<std::uint8_t>(s, lut, take, scale, bytes, origin, pitch);
    else
        ConvertInto<std::uint16_t>(s, lut, take, scale, bytes, origin, pitch);
    ++sdl.presents;
    if (window) {
        if (s.BitCount() == 8) std::memcpy(sdl.shownLut, lut, sizeof sdl.shownLut);
        sdl.shownInto = window;
        sdl.shownWidth = window->w;
        sdl.shownHeight = window->h;
        sdl.windowWantsPixels = false;
        if (SDL_MUSTLOCK(window)) SDL_UnlockSurface(window);
        if (sdl.presenter)
            PutChangedRows(top, scale);
        else
            SDL_UpdateWindowSurface(sdl.window);
        return;
    }
    SDL_UnlockTexture(sdl.texture);
    SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl.renderer);
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
    SDL_RenderPresent(sdl.renderer);
}

void DXDraw::PutChangedRows(int top, int scale) {
    Sdl& sdl = *sdl_;
    const std::vector<std::uint8_t>& rows = sdl.changedRows;
    const int count = static_cast<int>(rows.size());
    // Runs of changed rows, a gap of fewer than this many unchanged ones bridged; with more
    // runs than a frame sends, the span from the first changed row to the last.
    constexpr int kBridged = 8, kMostRuns = 16;
    std::vector<X11Presenter::Rows> runs;
    if (std::find(rows.begin(), rows.end(), 0) == rows.end()) {
        // Every row: the whole image, bars and all (a new window, an exposure, a scroll).
        runs.push_back({0, sdl.presenter->Height()});
    } else {
        int first = -1, last = -1;
        for (int y = 0; y < count; ++y) {
            if (!rows[static_cast<std::size_t>(y)]) continue;
            if (first >= 0 && y - last > kBridged) {
                runs.push_back({top + first * scale, (last - first + 1) * scale});
                first = -1;
            }
            if (first < 0) first = y;
            last = y;
        }
        if (first >= 0) runs.push_back({top + first * scale, (last - first + 1) * scale});
        if (static_cast<int>(runs.size()) > kMostRuns)
            runs = {{runs.front().top, runs.back().top + runs.back().height - runs.front().top}};
    }
    sdl.presenter->Put(runs.data(), static_cast<int>(runs.size()));
}

int DXDraw::FirstChangedRow(const SDL_Surface* window, const std::uint32_t* lut) {
    Sdl& sdl = *sdl_;
    const TDirectDrawSurface& s = *surface_;
    const std::size_t rowBytes = static_cast<std::size_t>(s.Width()) * static_cast<std::size_t>(s.BitCount() / 8);
    const std::size_t size = rowBytes * static_cast<std::size_t>(s.Height());
    // Only the palette's colours are compared: the 16-bit colours follow the format.
    if (sdl.shownInto != window || sdl.shownWidth != window->w || sdl.shownHeight != window->h ||
        sdl.shownPixels.size() != size ||
        (s.BitCount() == 8 && std::memcmp(sdl.shownLut, lut, sizeof sdl.shownLut) != 0))
        sdl.windowWantsPixels = true;
    if (sdl.windowWantsPixels) return 0;
    for (int y = 0; y < s.Height(); ++y)
        if (std::memcmp(sdl.shownPixels.data() + static_cast<std::size_t>(y) * rowBytes, s.Row(y), rowBytes) != 0)
            return y;
    return -1;
}

std::uint64_t DXDraw::PresentCount() const { return sdl_->presents; }

DXDraw::SharedImageCounts DXDraw::SharedImageStatistics() const {
    const X11Presenter* presenter = sdl_->presenter.get();
    if (!presenter) return {};
    return {true, presenter->Puts(), presenter->RowsSent(), presenter->Waits()};
}

bool DXDraw::WaitingForTheServer() const { return sdl_->presenter && sdl_->presenter->Waiting(); }

bool DXDraw::SharedImageBeingRead() { return sdl_->presenter && sdl_->presenter->BeingRead(); }

std::uint32_t DXDraw::SharedImagePixel(int x, int y) const {
    const X11Presenter* presenter = sdl_->presenter.get();
    if (!presenter || !presenter->Pixels() || x < 0 || y < 0 || x >= presenter->Width() || y >= presenter->Height())
        return 0;
    const int bytes = SDL_BYTESPERPIXEL(presenter->Format());
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, presenter->Pixels() + static_cast<std::ptrdiff_t>(y) * presenter->Pitch() + x * bytes,
                static_cast<std::size_t>(bytes));
    return pixel;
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
    sdl_->windowWantsPixels = true;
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

std::string DXDraw::RendererName() const {
    return sdl_->windowPixels ? std::string("software") : kv::RendererName(sdl_->renderer);
}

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
