/*
 * Wraps Dear ImGui calls into the small set of controls the dialogs use, and adds event dispatch
 * for several dialog windows at once. The first group mostly follows ImGui's layout cursor; the
 * second places text, frames and links at window-local positions, with ToScreen converting them
 * for the draw list. No state is kept here: the widgets act on the current ImGui context, so they
 * belong between a GuiWindow's BeginFrame and EndFrame. Values such as a field's text or a list's
 * selection stay with the caller and are changed through references.
 */
#include "platform/gui_widgets.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <cfloat>
#include <algorithm>
#include <cmath>

#include "platform/utf8.h"

namespace kv::gui {

namespace {

constexpr ImU32 kFaultColour = IM_COL32(0xB0, 0x1E, 0x10, 0xFF);
constexpr ImU32 kFaultFrameColour = IM_COL32(0xC4, 0x2B, 0x1C, 0xFF);

}  // namespace

Layout CurrentLayout() {
    const ImGuiStyle& style = ImGui::GetStyle();
    Layout layout;
    layout.WindowWidth = ImGui::GetWindowWidth();
    layout.WindowHeight = ImGui::GetWindowHeight();
    layout.PaddingX = style.WindowPadding.x;
    layout.PaddingY = style.WindowPadding.y;
    layout.SpacingX = style.ItemSpacing.x;
    layout.FrameHeight = ImGui::GetFrameHeight();
    return layout;
}

// ImGui remembers just the latest item, so this must directly follow the widget it is meant to
// measure. Corners (10, 20) and (98, 40) become X 10, Y 20, Width 88, Height 20.
GuiRect LastRect() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return GuiRect{a.x, a.y, b.x - a.x, b.y - a.y};
}

void Text(std::string_view utf8, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    // Lowers the text by the frame padding, so it lines up with buttons and fields on the same
    // line.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(utf8.data(), utf8.data() + utf8.size());
    ImGui::EndDisabled();
}

void ErrorText(std::string_view utf8) {
    ImGui::PushStyleColor(ImGuiCol_Text, kFaultColour);
    // A wrap position of 0 means the right edge of the window's content, so long messages break
    // there instead of being cut off.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(utf8.data(), utf8.data() + utf8.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void Separator() { ImGui::Separator(); }

void Spacing() { ImGui::Spacing(); }

void SameLine(float x, float gap) { ImGui::SameLine(x, gap); }

void SetCursor(float x, float y) { ImGui::SetCursorPos(ImVec2(x, y)); }

bool RadioButton(const char* label, bool selected) {
    // Round outlines want the smoothing that would blur the square frames' edges.
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The flags belong to the whole window's draw list, so they are put back afterwards or later
    // square frames would be smoothed too.
    const ImDrawListFlags flags = list->Flags;
    list->Flags |= ImDrawListFlags_AntiAliasedLines;
    const bool clicked = ImGui::RadioButton(label, selected);
    list->Flags = flags;
    return clicked;
}

bool TextField(const char* id, std::string& text, const FieldOptions& options) {
    ImGui::BeginDisabled(!options.Enabled);
    // The field's own label is empty, so this id alone tells it from other fields; two fields in
    // one window need different ids.
    ImGui::PushID(id);
    // A tiny negative width makes ImGui stretch the field to the right edge of the content; a
    // plain 0 would mean its default width.
    ImGui::SetNextItemWidth(options.Width > 0 ? options.Width : -FLT_MIN);
    // Focus goes to the next widget submitted, so this has to come before the input field.
    if (options.TakeFocus) ImGui::SetKeyboardFocusHere();
    if (options.Faulty) {
        ImGui::PushStyleColor(ImGuiCol_Border, kFaultFrameColour);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 2.0f);
    }
    const bool changed = ImGui::InputTextWithHint("", options.Hint, &text);
    if (options.Faulty) {
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
    }
    ImGui::PopID();
    ImGui::EndDisabled();
    return changed;
}

bool Button(const char* label, float width, float height) { return ImGui::Button(label, ImVec2(width, height)); }

bool KeyPressed(GuiKey key) {
    // The false turns off key repeat: a key held down counts once, so it cannot answer a second
    // time.
    const bool pressed = ImGui::IsKeyPressed(GuiKeyIndex(key), false);
    return key == GuiKey::Enter ? pressed || ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false) : pressed;
}

}  // namespace kv::gui

// ---- fixed-position controls ----

namespace kv::gui {

namespace {

// Takes 0xRRGGBB and makes it opaque; bits above the low 24 are ignored. 0x0066CC gives red 0x00,
// green 0x66, blue 0xCC.
ImU32 ColourOf(Rgb rgb) { return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF); }

// A window-local point as the draw list wants it (screen coordinates).
ImVec2 ToScreen(float x, float y) {
    const ImVec2 origin = ImGui::GetWindowPos();
    return ImVec2(origin.x + x, origin.y + y);
}

}  // namespace

// Draws straight into the draw list and leaves the layout cursor alone, so the controls inside the
// box must be placed by the caller.
void GroupBox(std::string_view caption, const GuiRect& rect) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float textHeight = ImGui::GetTextLineHeight();
    const ImVec2 size = ImGui::CalcTextSize(caption.data(), caption.data() + caption.size());
    // The frame's top edge runs through the middle of the caption's line; the edge is
    // etched (a dark line with a light one under it), as desktop group boxes are.
    const float top = std::floor(rect.Y + textHeight / 2) + 0.5f;
    const float left = rect.X + 0.5f;
    // The 1.5 leaves room for the light pass, drawn one pixel further right and down. A box 100
    // wide at X 0 has its dark edge at 98.5 and its light one at 99.5, still inside.
    const float right = rect.X + rect.Width - 1.5f;
    const float bottom = rect.Y + rect.Height - 1.5f;
    const float gapFrom = rect.X + 6.0f;
    // The caption starts 2 pixels after gapFrom, so the extra 4 leave 2 pixels free on both sides
    // of it.
    const float gapTo = gapFrom + size.x + 4.0f;
    const ImU32 dark = IM_COL32(0xA0, 0xA0, 0xA0, 0xFF);
    const ImU32 light = IM_COL32(0xFF, 0xFF, 0xFF, 0xFF);
    for (int pass = 0; pass < 2; ++pass) {
        const ImU32 colour = pass == 0 ? dark : light;
        const float d = static_cast<float>(pass);
        const auto line = [&](float x0, float y0, float x1, float y1) {
            list->AddLine(ToScreen(x0 + d, y0 + d), ToScreen(x1 + d, y1 + d), colour);
        };
        line(left, top, gapFrom, top);
        line(gapTo, top, right, top);
        line(left, top, left, bottom);
        line(right, top, right, bottom + 1.0f);
        line(left, bottom, right, bottom);
    }
    list->AddText(ToScreen(gapFrom + 2.0f, rect.Y), ImGui::GetColorU32(ImGuiCol_Text), caption.data(),
                  caption.data() + caption.size());
}

void TextAt(std::string_view utf8, float x, float y, Rgb colour, bool bold) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 c = ColourOf(colour);
    list->AddText(ToScreen(x, y), c, utf8.data(), utf8.data() + utf8.size());
    // Bold is the same text drawn again one pixel to the right, so it needs no second font.
    if (bold) list->AddText(ToScreen(x + 1.0f, y), c, utf8.data(), utf8.data() + utf8.size());
}

bool LinkText(const char* id, std::string_view utf8, const GuiRect& rect, Rgb colour, bool wrap) {
    const ImVec2 whole = ImGui::CalcTextSize(utf8.data(), utf8.data() + utf8.size());
    // Unwrapped text may be wider than the rectangle; the clickable area then grows to cover it.
    // Wrapped text keeps the given width, and its lines below rect.Height are drawn but take no
    // clicks, so the caller must allow enough height.
    const float width = wrap ? rect.Width : std::max(rect.Width, whole.x);
    ImGui::SetCursorPos(ImVec2(rect.X, rect.Y));
    ImGui::PushID(id);
    const bool clicked = ImGui::InvisibleButton("##link", ImVec2(width, rect.Height));
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopID();

    // Wrapped by hand, character by character as Japanese text wraps (an address has no
    // spaces to break at either), so each line can carry its own underline.
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float fontSize = ImGui::GetFontSize();
    const ImU32 c = ColourOf(colour);
    const char* text = utf8.data();
    const char* end = text + utf8.size();
    float y = rect.Y;
    while (text < end) {
        const char* lineEnd = end;
        if (wrap) {
            lineEnd = text;
            while (lineEnd < end) {
                const char* next = lineEnd + NextUtf8Unit(std::string_view(lineEnd, end - lineEnd)).Length;
                // A line takes at least one character even if that alone is too wide; otherwise
                // lineEnd would stay at text and the outer loop would never end. At width 30 with
                // 13-pixel characters, two fit (26) and the third (39) starts a new line.
                if (lineEnd > text && ImGui::CalcTextSize(text, next).x > rect.Width) break;
                lineEnd = next;
            }
        }
        const ImVec2 size = ImGui::CalcTextSize(text, lineEnd);
        list->AddText(ToScreen(rect.X, y), c, text, lineEnd);
        const float underline = std::floor(y + fontSize) + 0.5f;
        list->AddLine(ToScreen(rect.X, underline), ToScreen(rect.X + size.x, underline), c);
        // The 2 extra pixels make room for the underline: at y 0 and font size 13 it lies at 13.5,
        // and the next line starts at 15.
        y += fontSize + 2.0f;
        text = lineEnd;
    }
    return clicked;
}

bool Button(const char* label, float width, float height, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label, ImVec2(width, height));
    ImGui::EndDisabled();
    return clicked && enabled;
}

bool DropDownList(const char* id, const std::vector<std::string>& entries, int& selected, float width,
                  std::vector<GuiRect>* entryRects) {
    // An index outside the list, such as -1 for no choice, shows an empty preview.
    const bool valid = selected >= 0 && static_cast<std::size_t>(selected) < entries.size();
    const char* preview = valid ? entries[static_cast<std::size_t>(selected)].c_str() : "";
    bool changed = false;
    ImGui::PushID(id);
    ImGui::SetNextItemWidth(width);
    // Cleared on each call, so the rectangles are there only for a frame in which the list is
    // open.
    if (entryRects) entryRects->clear();
    if (ImGui::BeginCombo("##list", preview, ImGuiComboFlags_HeightLarge)) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const bool chosen = static_cast<int>(i) == selected;
            if (ImGui::Selectable(entries[i].c_str(), chosen)) {
                // Compared before selected is overwritten; picking the entry already chosen
                // reports no change.
                changed = selected != static_cast<int>(i);
                selected = static_cast<int>(i);
            }
            if (entryRects) entryRects->push_back(LastRect());
            if (chosen) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    return changed;
}

// The flag makes ImGui ignore the name, so any popup open at the current level counts, not just
// these lists.
bool DropDownOpen() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }

bool DispatchDialogEvents(const std::vector<GuiWindow*>& windows, int waitMs) {
    bool quit = false;
    SDL_Event event;
    // Only the first event is waited for, at most waitMs; the loop then drains the queue without
    // waiting. With waitMs 0 or less it never blocks.
    bool any = waitMs > 0 ? SDL_WaitEventTimeout(&event, waitMs) != 0 : SDL_PollEvent(&event) != 0;
    while (any) {
        if (event.type == SDL_QUIT) quit = true;
        // The first window that accepts an event ends the search, null entries are skipped, and an
        // event nobody accepts is dropped.
        for (GuiWindow* window : windows)
            if (window && window->HandleEvent(event)) break;
        any = SDL_PollEvent(&event) != 0;
    }
    return quit;
}

bool DisplayIsHeadless() {
    const char* driver = SDL_GetCurrentVideoDriver();
    // SDL returns null while no video driver is initialised; that counts as not headless.
    return driver && (std::string_view(driver) == "dummy" || std::string_view(driver) == "offscreen");
}

}  // namespace kv::gui
