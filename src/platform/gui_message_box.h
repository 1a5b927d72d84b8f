// Message boxes drawn as our own dialog windows: the same face and look as the other
// dialogs, Japanese text included, on any desktop (SDL's own boxes need the desktop's
// helper programs or core X fonts, which many machines lack). Where no window can be
// opened at all, the text goes to standard error and a question counts as answered No.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gui.h"
#include "platform/shell.h"

namespace kv {

// What a box looks like before it is shown: its lines and its buttons.
struct MessageBoxLayout {
    std::vector<std::string> Lines;
    std::vector<std::string> Buttons;  // left to right; the first is the default (Enter)
    int Width = 0;
    int Height = 0;
};
MessageBoxLayout LayOutMessageBox(MessageKind kind, std::string_view text, bool question);

class GuiMessageBoxes final : public MessageBoxes {
public:
    void Show(MessageKind kind, std::string_view caption, std::string_view text) override;
    bool Ask(std::string_view caption, std::string_view question) override;

    // Tests: the next box plays this script instead of waiting for the player, and
    // where the box's buttons were last drawn (to click on them).
    const GuiScript* Script = nullptr;
    GuiRect ButtonRect(std::size_t index) const { return index < buttons_.size() ? buttons_[index] : GuiRect{}; }

private:
    // The index of the button pressed, or -1 when the box was closed.
    int Run(std::string_view caption, const MessageBoxLayout& layout);

    std::vector<GuiRect> buttons_;
};

}  // namespace kv
