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
