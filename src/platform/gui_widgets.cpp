#include "platform/gui_widgets.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <cfloat>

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

GuiRect LastRect() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return GuiRect{a.x, a.y, b.x - a.x, b.y - a.y};
}

void Text(std::string_view utf8, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(utf8.data(), utf8.data() + utf8.size());
    ImGui::EndDisabled();
}

void ErrorText(std::string_view utf8) {
    ImGui::PushStyleColor(ImGuiCol_Text, kFaultColour);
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
    const ImDrawListFlags flags = list->Flags;
    list->Flags |= ImDrawListFlags_AntiAliasedLines;
    const bool clicked = ImGui::RadioButton(label, selected);
    list->Flags = flags;
    return clicked;
}

bool TextField(const char* id, std::string& text, const FieldOptions& options) {
    ImGui::BeginDisabled(!options.Enabled);
    ImGui::PushID(id);
    ImGui::SetNextItemWidth(options.Width > 0 ? options.Width : -FLT_MIN);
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

bool Button(const char* label, float width, float height) {
    return ImGui::Button(label, ImVec2(width, height));
}

bool KeyPressed(GuiKey key) {
    const bool pressed = ImGui::IsKeyPressed(GuiKeyIndex(key), false);
    return key == GuiKey::Enter ? pressed || ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false) : pressed;
}

}  // namespace kv::gui
