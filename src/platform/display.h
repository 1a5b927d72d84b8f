// The display: a 640 × 480 back buffer (8-bit indexed or RGB565) shown in a window or
// full screen, integer-scaled; its current and default palettes; off-screen surfaces.
// In headless mode there is no window: everything is drawn, nothing is shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/surface.h"

struct SDL_Surface;

namespace kv {

struct WindowPlacement {
    int x = -1;  // -1: centred
    int y = -1;
    int width = 0;
    int height = 0;
};

struct DisplayOptions {
    bool headless = false;
    // Window size as a multiple of 640 × 480; 0 picks the largest that fits. A multiple
    // larger than that is cut down to it.
    int scale = 0;
};

// The largest multiple of width × height (at least 1) whose window, with room for a
// desktop's frame around it, fits an area of usableWidth × usableHeight.
int LargestFittingScale(int usableWidth, int usableHeight, int width, int height);

class DXDraw {
public:
    explicit DXDraw(DisplayOptions options = {});
    ~DXDraw();
    DXDraw(const DXDraw&) = delete;
    DXDraw& operator=(const DXDraw&) = delete;

    // The size and bit count the next Initialize uses (8 or 16).
    void SetDisplayMode(int width, int height, int bitCount);
    int DisplayWidth() const { return width_; }
    int DisplayHeight() const { return height_; }
    int BitCount() const { return bitCount_; }

    // Makes the back buffer (and the window on first use) and runs OnInitialize.
    void Initialize();
    // Runs OnFinalize and drops the back buffer; the window stays.
    void Finalize();
    bool Initialized() const { return surface_ != nullptr; }
    // False while the display is not initialised.
    bool CanDraw() const { return Initialized(); }

    TDirectDrawSurface& Surface();                       // the back buffer
    Palette& ColorTable() { return colorTable_; }        // current palette
    Palette& DefColorTable() { return defColorTable_; }  // palette a fade returns to
    // Makes the current palette take effect (8-bit surfaces read it when shown).
    void UpdatePalette();
    // Whether a palette change shows at once on the whole screen: full screen at 8 bits.
    bool CanPaletteAnimation() const { return fullScreen_ && bitCount_ <= 8; }

    std::unique_ptr<TDirectDrawSurface> CreateSurface(int width, int height) const;

    // Shows the back buffer. A picture the same as the one the window already shows, in
    // the same colours, is not sent to it again (unless the window was uncovered, shown or
    // resized meanwhile).
    void Flip();
    std::uint64_t FlipCount() const { return flips_; }
    // How many pictures have gone to the window.
    std::uint64_t PresentCount() const;
    // Without a GPU on X11 the pictures go through a shared image of the game's own, which
    // the X server reads after the present has returned. What it has done (used: whether
    // it is the way the pictures go; puts sent, window rows in them, pictures that had to
    // wait for the server to finish reading the one before), for tests.
    struct SharedImageCounts {
        bool used = false;
        std::uint64_t puts = 0;
        std::uint64_t rows = 0;
        std::uint64_t waits = 0;
    };
    SharedImageCounts SharedImageStatistics() const;
    // Whether a picture waits for the server right now; may be asked from another thread.
    bool WaitingForTheServer() const;
    // Whether the server may still read the shared image (takes the news it has sent).
    bool SharedImageBeingRead();
    // A pixel of the shared image, in the window's format (0 without one).
    std::uint32_t SharedImagePixel(int x, int y) const;

    bool FullScreen() const { return fullScreen_; }
    // Applied by the next Initialize, like the component option it stands for.
    void SetFullScreenOption(bool full) { fullScreen_ = full; }
    WindowPlacement GetWindowPlacement() const;
    void SetWindowPlacement(const WindowPlacement& placement);
    void SetBorder(bool sizeable);

    void SetCaption(const std::string& utf8);
    const std::string& Caption() const { return caption_; }
    void Show();
    void Hide();
    bool Visible() const { return visible_; }
    void SetCursorHidden(bool hidden);

    // Writes the back buffer as a PNG; throws on failure.
    void SaveScreenshot(const std::filesystem::path& path) const;

    bool Headless() const { return options_.headless; }
    // SDL's window id, to route window events; 0 in headless mode.
    std::uint32_t WindowId() const;
    // The renderer the window draws with ("opengl", ...; "software" when the screen is
    // written into the window's own pixels); empty before the window.
    std::string RendererName() const;
    // The multiple the window was made at (0 before the window), and the largest one the
    // desktop's usable area holds, against which a larger request was cut.
    int WindowScale() const { return windowScale_; }
    int FittingScale() const { return fittingScale_; }

    std::function<void()> OnInitialize;
    std::function<void()> OnFinalize;

private:
    void CreateWindow();
    void ApplyWindowMode();
    void MakeTexture();
    void Present();
    // The first row of the screen that differs from the picture last sent into this window
    // surface in these colours: 0 when the window wants all of its pixels again (then
    // noted), -1 when the picture is the same.
    int FirstChangedRow(const SDL_Surface* window, const std::uint32_t* lut);
    // Sends the window rows of the changed rows from the shared image.
    void PutChangedRows(int top, int scale);

    struct Sdl;
    std::unique_ptr<Sdl> sdl_;
    DisplayOptions options_;
    int width_ = 640;
    int height_ = 480;
    int bitCount_ = 8;
    bool fullScreen_ = false;
    bool visible_ = false;
    bool cursorHidden_ = false;
    std::string caption_;
    std::unique_ptr<TDirectDrawSurface> surface_;
    Palette colorTable_{};
    Palette defColorTable_{};
    std::uint64_t flips_ = 0;
    int windowScale_ = 0;
    int fittingScale_ = 0;
    WindowPlacement windowed_;  // where the window was before it covered the screen
    bool covering_ = false;     // the window has been laid over the whole screen
};

// Writes any surface as a PNG (colours through its palette).
void SaveSurfacePng(const TDirectDrawSurface& surface, const std::filesystem::path& path);

}  // namespace kv
