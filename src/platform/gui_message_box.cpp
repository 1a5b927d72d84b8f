/*
 * Turns a text into lines, buttons and a window size, then runs a modal dialog from them and
 * reports which button ended it. Show and Ask both go through LayOutMessageBox and Run, and Ask
 * counts only index 0, the first button, as yes. Run opens a fresh GuiWindow for each box, and its
 * frame function keeps RunModal going until a button index is set. The buttons' rectangles stay in
 * the object after the window is gone.
 */
#include "platform/gui_message_box.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "platform/gui_widgets.h"
#include "platform/utf8.h"

namespace kv {

namespace {

constexpr int kLineHeight = 20;
constexpr int kButtonWidth = 88;

// Characters, not bytes: a Japanese line is about a full em per character.
int DisplayWidth(std::string_view line) {
    int width = 0;
    while (!line.empty()) {
        const Utf8Unit unit = NextUtf8Unit(line);
        // An estimate that needs no font: 7 pixels for ASCII, 13 (the default em height) for the
        // rest and for malformed bytes. "OK はい" gives 3 * 7 + 2 * 13 = 47.
        width += unit.WellFormed && unit.CodePoint < 0x80 ? 7 : 13;
        line.remove_prefix(unit.Length);
    }
    return width;
}

}  // namespace

MessageBoxLayout LayOutMessageBox(MessageKind kind, std::string_view text, bool question) {
    MessageBoxLayout layout;
    std::size_t start = 0;
    // With <= an empty text still yields one blank line, and "a\n" yields "a" and a blank one. At
    // the last line end is the size, so start steps past it and the loop stops.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        layout.Lines.push_back(std::move(line));
        start = end + 1;
    }
    (void)kind;
    layout.Buttons = question ? std::vector<std::string>{"はい", "いいえ"} : std::vector<std::string>{"OK"};
    int widest = 0;
    for (const auto& line : layout.Lines) widest = std::max(widest, DisplayWidth(line));
    const int buttons = static_cast<int>(layout.Buttons.size()) * (kButtonWidth + 8);
    // A short question has two buttons, 2 * 96 = 192, plus 48 is 240, which is raised to 280.
    layout.Width = std::clamp(std::max(widest, buttons) + 48, 280, 900);
    layout.Height = std::clamp(static_cast<int>(layout.Lines.size()) * kLineHeight + 84, 120, 700);
    return layout;
}

int GuiMessageBoxes::Run(std::string_view caption, const MessageBoxLayout& layout) {
    GuiWindowOptions options;
    options.Title = std::string(caption);
    options.Width = layout.Width;
    options.Height = layout.Height;
    GuiWindow window(options);
    for (const auto& line : layout.Lines) window.AddGlyphs(line);
    for (const auto& button : layout.Buttons) window.AddGlyphs(button);
    int pressed = -1;
    const auto frame = [&] {
        for (const auto& line : layout.Lines) gui::Text(line);
        const gui::Layout measures = gui::CurrentLayout();
        // Counts a spacing after the last button too, so the row ends one spacing short of the
        // right padding.
        const float buttonsWidth = static_cast<float>(layout.Buttons.size()) * (kButtonWidth + measures.SpacingX);
        const float y = measures.WindowHeight - measures.PaddingY - measures.FrameHeight;
        for (std::size_t i = 0; i < layout.Buttons.size(); ++i) {
            gui::SetCursor(measures.WindowWidth - measures.PaddingX - buttonsWidth +
                               static_cast<float>(i) * (kButtonWidth + measures.SpacingX),
                           y);
            if (gui::Button(layout.Buttons[i].c_str(), kButtonWidth)) pressed = static_cast<int>(i);
            buttons_.resize(layout.Buttons.size());
            buttons_[i] = gui::LastRect();
        }
        if (gui::KeyPressed(GuiKey::Enter)) pressed = 0;
        // Escape answers the last button: No, or OK for a box that has only that.
        if (gui::KeyPressed(GuiKey::Escape)) pressed = static_cast<int>(layout.Buttons.size()) - 1;
        // Stays true while pressed is -1, the value also returned when the window is closed
        // without an answer.
        return pressed < 0;
    };
    RunModal(window, frame, Script);
    // A script serves one box; the next waits for the player again.
    Script = nullptr;
    return pressed;
}

void GuiMessageBoxes::Show(MessageKind kind, std::string_view caption, std::string_view text) {
    try {
        Run(caption, LayOutMessageBox(kind, text, false));
    } catch (const std::exception& e) {
        std::cerr << "[" << caption << "] " << text << "\n(no message box: " << e.what() << ")\n";
    }
}

bool GuiMessageBoxes::Ask(std::string_view caption, std::string_view question) {
    try {
        return Run(caption, LayOutMessageBox(MessageKind::Question, question, true)) == 0;
    } catch (const std::exception& e) {
        std::cerr << "[" << caption << "] question: " << question << " -> No\n(no message box: " << e.what() << ")\n";
        return false;
    }
}

}  // namespace kv
