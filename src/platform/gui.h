// Dialog windows: a window of its own with a Dear ImGui context drawn through the SDL
// renderer, for the few desktop dialogs the game shows beside its main window. The
// code above the platform draws with ImGui between BeginFrame and EndFrame and never
// sees SDL; a dialog runs modally through RunModal, which a test can drive with a
// GuiScript of synthetic input instead of a person.
//
// The font is the dialogs' Japanese face ("ＭＳ Ｐゴシック", here IPA P Gothic). A full
// Japanese atlas is large and slow to build, so the atlas holds ASCII, kana and the
// punctuation, plus the characters of the texts a dialog announces with AddGlyphs and
// of everything typed or pasted; new characters rebuild it before the next frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

union SDL_Event;
struct ImGuiContext;

namespace kv {

struct GuiWindowOptions {
    std::string Title;  // UTF-8 caption
    int Width = 360;    // client area in pixels
    int Height = 220;
    bool Visible = true;  // false: drawn but never shown (pixels can still be read back)
    // The dialogs' face and its em height in pixels.
    std::string FontFamily = "IPAPGothic";
    float FontPixels = 13.0f;
};

// A rectangle in window pixels; what a script clicks on.
struct GuiRect {
    float X = 0, Y = 0, Width = 0, Height = 0;
    float CentreX() const { return X + Width / 2; }
    float CentreY() const { return Y + Height / 2; }
    bool Contains(float x, float y) const { return x >= X && y >= Y && x < X + Width && y < Y + Height; }
};

// A rendered frame read back from the window: 0xAARRGGBB, row by row.
struct GuiPixels {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Argb;
    std::uint32_t At(int x, int y) const { return Argb[static_cast<std::size_t>(y) * Width + x]; }
};

class GuiWindow {
public:
    // Opens the window; throws std::runtime_error when there is no display.
    explicit GuiWindow(GuiWindowOptions options);
    ~GuiWindow();
    GuiWindow(const GuiWindow&) = delete;
    GuiWindow& operator=(const GuiWindow&) = delete;

    // SDL's id of this window; events of other windows are not ours.
    std::uint32_t WindowId() const;
    int Width() const { return options_.Width; }
    int Height() const { return options_.Height; }
    void SetTitle(const std::string& utf8);

    // Takes an event of this window (mouse, wheel, keys, text, focus, close) and
    // returns true; returns false, doing nothing, for any other event. Input waits
    // for the next frame; a press and release of one key or button that arrive
    // together are spread over two frames, so a quick click is never lost.
    bool HandleEvent(const SDL_Event& event);
    // Input taken but not yet seen by a frame.
    bool InputPending() const;

    // Makes the characters of this text drawable from the next frame on.
    void AddGlyphs(std::string_view utf8);
    // Whether the font can draw this character (a Unicode code point) now.
    bool HasGlyph(char32_t codePoint) const;

    // Starts a frame: this window's ImGui context becomes the current one and a
    // window filling the client area is begun, so the caller just adds widgets.
    void BeginFrame();
    // Ends the ImGui window and frame, renders and shows it; with capture on, the
    // pixels are read back first.
    void EndFrame();
    // Ends a frame that went wrong halfway (an exception among the widgets): whatever
    // they left open is closed and nothing is shown.
    void AbandonFrame();
    std::uint64_t FrameCount() const { return frames_; }

    void SetCapture(bool on) { capture_ = on; }
    // The last frame drawn while capture was on (empty before that).
    const GuiPixels& CapturedFrame() const { return captured_; }
    // Writes the last captured frame as a PNG; throws when there is none or on failure.
    void SaveCapturedPng(const std::filesystem::path& path) const;

    // The close button was pressed (or the program was asked to quit while the
    // window ran modally). The window stays open until destroyed.
    bool CloseRequested() const { return closeRequested_; }
    void RequestClose() { closeRequested_ = true; }

    ImGuiContext* Context() const { return context_; }

private:
    struct Sdl;
    void ApplyInput(const SDL_Event& event);
    void RebuildFont();
    void RenderDrawData();

    GuiWindowOptions options_;
    std::unique_ptr<Sdl> sdl_;
    ImGuiContext* context_ = nullptr;
    std::uint64_t frames_ = 0;
    bool capture_ = false;
    bool closeRequested_ = false;
    bool textInputWasActive_ = true;
    GuiPixels captured_;
};

// Keys a script can press and a dialog can ask about.
enum class GuiKey { Enter, Escape, Tab, Backspace, Left, Right, Up, Down, Space, Home, End, Delete };
// The key's index in ImGui's key table of a GuiWindow (SDL's scancode).
int GuiKeyIndex(GuiKey key);

// Synthetic input for a modal run, one step a frame: what a person would do, as SDL
// events of the window, put in SDL's queue so they take the real path.
class GuiScript {
public:
    using Action = std::function<void(GuiWindow&)>;

    GuiScript& Type(std::string utf8);
    GuiScript& Press(GuiKey key, bool shift = false);
    GuiScript& Click(float x, float y);
    // A click on a rectangle known only once the window has drawn (a control's place).
    GuiScript& Click(std::function<GuiRect()> where);
    GuiScript& Close();  // the window's close button
    GuiScript& Wait(int frames = 1);
    // Anything else, run at its turn with the window (a screenshot, a check).
    GuiScript& Do(Action action);

    std::size_t Steps() const { return steps_.size(); }
    // Runs step i; for RunModal.
    void RunStep(std::size_t i, GuiWindow& window) const;

private:
    std::vector<Action> steps_;
};

enum class GuiModalEnd {
    Finished,     // the frame function said the dialog is done
    Closed,       // the window's close button (or a quit request)
    ScriptEnded,  // a script ran out while the dialog was still open
};

// Runs frames until frame() returns false or the window is closed. frame() is called
// between BeginFrame and EndFrame. Without a script it waits for the user's events;
// with one it draws two opening frames, then plays one step before each frame, and ends
// when the steps are done and the input they made has been seen, so a scripted run
// always stops by itself. Events of other windows are dropped while the dialog runs:
// it is modal. A quit request (SDL_QUIT) counts as closing the window. Without a
// script on a display that shows nothing (SDL's dummy or offscreen driver: headless)
// nobody could answer, so the run ends at once as Closed instead of waiting forever.
GuiModalEnd RunModal(GuiWindow& window, const std::function<bool()>& frame, const GuiScript* script = nullptr);

}  // namespace kv
