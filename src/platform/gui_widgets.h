// The widgets a dialog is made of, drawn into the frame of the current GuiWindow
// (between its BeginFrame and EndFrame). The dialogs above the platform are built from
// these and need no ImGui headers; the look (framed white fields, grey buttons, a red
// frame round a field that is wrong) is decided here once for all of them.
//
// Widgets flow top to bottom, one per line unless SameLine puts the next one beside
// the last. Labels and ids are UTF-8; an id is not shown and must be unique in the
// window ("##name" style is not needed: TextField takes the id apart from any label).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gui.h"

namespace kv::gui {

// The measures a dialog lays itself out by, in pixels.
struct Layout {
    float WindowWidth = 0;
    float WindowHeight = 0;
    float PaddingX = 0;  // from the window's edges to the widgets
    float PaddingY = 0;
    float SpacingX = 0;     // between widgets side by side
    float FrameHeight = 0;  // a field's or a one-line button's height
};
Layout CurrentLayout();

// Where the last widget was drawn.
GuiRect LastRect();

// A line of text, lined up with the fields beside it; greyed when not enabled.
void Text(std::string_view utf8, bool enabled = true);
// Text wrapped to the window's width in the colour of a fault.
void ErrorText(std::string_view utf8);
void Separator();
void Spacing();
// The next widget goes on this line: at x from the window's left edge, or right after
// the last one (with `gap` pixels between, or the usual spacing when gap is negative).
void SameLine(float x = 0, float gap = -1);
// Moves the next widget to this place in the window.
void SetCursor(float x, float y);

// A round choice button; true in the frame it is clicked.
bool RadioButton(const char* label, bool selected);

struct FieldOptions {
    const char* Hint = "";  // greyed text shown while the field is empty
    float Width = 0;        // 0: to the window's right padding
    bool Enabled = true;
    bool Faulty = false;     // framed in red: the field the dialog's message is about
    bool TakeFocus = false;  // the keyboard goes to this field from the next frame on
};
// A one-line text field editing `text`; true in a frame that changed it.
bool TextField(const char* id, std::string& text, const FieldOptions& options = {});

// A push button; true in the frame it is clicked. A height of 0 is the usual one.
bool Button(const char* label, float width, float height = 0);

// Whether this key went down in the current frame (Enter also counts the keypad's).
bool KeyPressed(GuiKey key);

}  // namespace kv::gui

// ---- the start-up dialog's controls: placed at fixed positions, as a desktop form lays
// out its controls, rather than flowing ----

namespace kv::gui {

// A colour as 0xRRGGBB.
using Rgb = unsigned;
inline constexpr Rgb kNavy = 0x000080;

// A framed group with its caption set into the top edge; draws behind what follows.
void GroupBox(std::string_view caption, const GuiRect& rect);

// A line of text whose top left corner is at (x, y), in a colour of its own; `bold`
// draws it a second time a pixel to the right, the way a face without a bold cut is
// emboldened.
void TextAt(std::string_view utf8, float x, float y, Rgb colour = 0x000000, bool bold = false);

// Text underlined in `colour`, with a hand pointer over it: a link. With `wrap` the text
// breaks into lines of the rectangle's width; without, it stays on one line and the link
// reaches as far as the text does. True in the frame it is clicked.
bool LinkText(const char* id, std::string_view utf8, const GuiRect& rect, Rgb colour = kNavy, bool wrap = true);

// A push button that can be greyed out; a greyed one is never clicked.
bool Button(const char* label, float width, float height, bool enabled);

// A drop-down list the player can only choose from (no typing). `selected` is the index
// of the chosen entry or -1 for none; true in the frame a new entry was chosen. While the
// list is open, `entryRects` (when given) receives each entry's place, for scripts.
bool DropDownList(const char* id, const std::vector<std::string>& entries, int& selected, float width,
                  std::vector<GuiRect>* entryRects = nullptr);
// The drop-down list of the current frame is open.
bool DropDownOpen();

// Hands every waiting event to whichever of these windows it belongs to (waiting up to
// waitMs for the first, 0: not at all); events of other windows are dropped, as a modal
// dialog does. True when the program was asked to quit (the desktop's quit request).
bool DispatchDialogEvents(const std::vector<GuiWindow*>& windows, int waitMs);

// The display shows nothing (SDL's dummy or offscreen driver): nobody can answer a dialog.
bool DisplayIsHeadless();

}  // namespace kv::gui
