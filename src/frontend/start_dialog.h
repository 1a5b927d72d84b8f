// The start-up dialog on the screen: TStartForm drawn in a window of its own, every
// control at its place in the 526 × 389 client area, in IPA P Gothic at 12 pixels.
//
// A frame draws the controls and takes the clicks that only change the dialog (the radio
// buttons, the unit list); what reaches further (starting play, the login, opening the
// manual or the log, ending the program) is carried out after the frame has been shown,
// so that any window it opens in turn gets a frame loop of its own.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include "frontend/start_form.h"
#include "platform/gui.h"

namespace kv {

// The dialog's controls, in the order of the dialog's layout table.
enum class StartControl {
    EightBit,
    HighCol,
    FullScr,
    WinScr,
    BgdOn,
    BgdOff,
    AircraftList,
    Label3,
    NameEdit,
    H,
    StartBtn,
    CancelBtn,
    CDBtn,
    ScoreBtn,
    HelpBtn,
    WEBLabel,
    Count
};

// Where each control sits in the client area (its parent's offset included).
GuiRect StartControlPlace(StartControl control);

class StartDialog {
public:
    // Opens the window (hidden when visible is false: a picture, a test).
    StartDialog(TStartForm& form, bool visible = true);
    ~StartDialog();
    StartDialog(const StartDialog&) = delete;
    StartDialog& operator=(const StartDialog&) = delete;

    GuiWindow& Window() { return *window_; }
    TStartForm& Form() { return form_; }

    // Draws one frame and then carries out what the player did in it. While `enabled` is
    // false (another window of the program is in front) the controls are greyed out.
    void Frame(bool enabled = true);
    // The window's close button: FormCloseQuery, then the program ends.
    void CloseClicked();

    // Where a control was drawn in the last frame (empty before the first).
    GuiRect ControlRect(StartControl control) const { return rects_[static_cast<int>(control)]; }
    // The unit list's entries while it is open (empty otherwise).
    const std::vector<GuiRect>& ListEntryRects() const { return entryRects_; }

    // Draws a few frames and writes the last as a PNG.
    void SaveScreenshot(const std::filesystem::path& path);

private:
    enum class Pending { None, StartPlay, Cancel, CDPlayer, Log, Help, Home, News, Login };
    Pending Draw(bool enabled);
    void Carry(Pending action);

    TStartForm& form_;
    std::unique_ptr<GuiWindow> window_;
    std::array<GuiRect, static_cast<int>(StartControl::Count)> rects_{};
    std::vector<GuiRect> entryRects_;
};

}  // namespace kv
