#include "platform/gui.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_image.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "platform/fonts.h"
#include "platform/utf8.h"
#include "platform/window_renderer.h"

namespace kv {

namespace {

// Makes a context current for as long as the scope lasts.
class ContextScope {
public:
    explicit ContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~ContextScope() { ImGui::SetCurrentContext(previous_); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ImGuiContext* previous_;
};

// Always in the atlas: ASCII and Latin-1, general punctuation, Roman numerals, arrows
// and shapes, the CJK punctuation with both kana, and the full- and half-width forms.
// Kanji come only as the texts need them.
constexpr ImWchar kBaseRanges[][2] = {
    {0x0020, 0x00FF}, {0x2010, 0x203B}, {0x2160, 0x217F}, {0x2190, 0x2193}, {0x25A0, 0x25CF},
    {0x3000, 0x30FF}, {0x31F0, 0x31FF}, {0xFF00, 0xFFEF}, {0xFFFD, 0xFFFD},
};

// A face file mapped into memory, read only. The atlas reads the few tables and glyphs
// the dialog draws, a small part of the megabytes a Japanese face holds: mapped, the
// rest is never read at all.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        // A face file is a few megabytes; anything past 64 MiB is not one we want.
        if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= (off_t{64} << 20)) {
            void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                data_ = data;
                size_ = static_cast<std::size_t>(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // ImGui takes the bytes as its own type but only reads them.
    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The window an event belongs to, or 0 for events of no window.
std::uint32_t EventWindow(const SDL_Event& e) {
    switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
    }
}

int ImGuiButtonOf(std::uint8_t sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
    }
}

// A light desktop dialog: grey face, black text, white framed fields, square corners.
void ApplyDialogStyle(ImGuiStyle& style) {
    ImGui::StyleColorsLight(&style);
    style.WindowPadding = ImVec2(10, 8);
    style.FramePadding = ImVec2(5, 3);
    style.ItemSpacing = ImVec2(6, 5);
    style.ItemInnerSpacing = ImVec2(5, 4);
    style.WindowRounding = 0;
    style.FrameRounding = 0;
    style.GrabRounding = 0;
    style.WindowBorderSize = 0;
    style.FrameBorderSize = 1;
    // Smoothed lines fall between pixels and blur the one-pixel frames; round things
    // that want them (a radio button) turn them on for themselves.
    style.AntiAliasedLines = false;
    ImVec4* c = style.Colors;
    const ImVec4 face(0.941f, 0.941f, 0.941f, 1.0f);
    c[ImGuiCol_WindowBg] = face;
    c[ImGuiCol_Text] = ImVec4(0.0f, 0.0f, 0.0f, 1.0f);
    c[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.55f, 0.55f, 1.0f);
    c[ImGuiCol_Border] = ImVec4(0.48f, 0.48f, 0.48f, 1.0f);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    c[ImGuiCol_FrameBgActive] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    c[ImGuiCol_Button] = ImVec4(0.882f, 0.882f, 0.882f, 1.0f);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.898f, 0.945f, 0.984f, 1.0f);
    c[ImGuiCol_ButtonActive] = ImVec4(0.800f, 0.894f, 0.969f, 1.0f);
    c[ImGuiCol_CheckMark] = ImVec4(0.0f, 0.0f, 0.0f, 1.0f);
    c[ImGuiCol_Separator] = ImVec4(0.70f, 0.70f, 0.70f, 1.0f);
    c[ImGuiCol_TextSelectedBg] = ImVec4(0.0f, 0.47f, 0.84f, 0.35f);
    c[ImGuiCol_NavHighlight] = ImVec4(0.0f, 0.47f, 0.84f, 1.0f);
}

void IgnoreImGuiError(void*, const char*, ...) {}

void SetImeRect(int x, int y) {
    SDL_Rect r{x, y, 1, 1};
    SDL_SetTextInputRect(&r);
}

}  // namespace

struct GuiWindow::Sdl {
    bool videoInitialised = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* fontTexture = nullptr;
    char* clipboard = nullptr;  // SDL's copy, kept until the next read

    std::unique_ptr<MappedFile> fontData;  // the face file
    int fontIndex = 0;
    ImFontGlyphRangesBuilder glyphs;
    ImVector<ImWchar> ranges;
    bool fontDirty = true;

    std::deque<SDL_Event> pending;
    int heldForLayout = 0;  // frames input has waited for a window being laid out
    std::uint64_t lastCounter = 0;
    bool frameOpen = false;

    ~Sdl() {
        if (clipboard) SDL_free(clipboard);
        if (fontTexture) SDL_DestroyTexture(fontTexture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        if (videoInitialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

GuiWindow::GuiWindow(GuiWindowOptions options) : options_(std::move(options)), sdl_(std::make_unique<Sdl>()) {
    if (options_.Width <= 0 || options_.Height <= 0) throw std::invalid_argument("a dialog window needs a size");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        throw std::runtime_error(std::string("Cannot open the display: ") + SDL_GetError());
    sdl_->videoInitialised = true;
    // A click on a dialog that does not have the focus yet gives it the focus and is a
    // click as well, as on the desktop the game was made for. SDL would drop a click that
    // comes within moments of the focus, which is what a click queued while the program
    // was busy looks like once it is read.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    sdl_->window = SDL_CreateWindow(options_.Title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    options_.Width, options_.Height, SDL_WINDOW_HIDDEN);
    if (!sdl_->window) throw std::runtime_error(std::string("Cannot open a window: ") + SDL_GetError());
    sdl_->renderer = CreateWindowRenderer(sdl_->window);
    if (!sdl_->renderer) throw std::runtime_error(std::string("Cannot draw in the window: ") + SDL_GetError());
    if (options_.Visible) {
        SDL_ShowWindow(sdl_->window);
        SDL_RaiseWindow(sdl_->window);
    }
    // Text arrives as SDL_TEXTINPUT only while text input is on; the game itself reads
    // keys, so it does not mind.
    textInputWasActive_ = SDL_IsTextInputActive();
    SDL_StartTextInput();

    auto locator = MakeFontconfigLocator();
    std::optional<FontFile> file = locator->FindFamily(options_.FontFamily);
    if (!file) file = locator->FindLanguage("ja");
    if (file) {
        sdl_->fontData = std::make_unique<MappedFile>(file->path);
        sdl_->fontIndex = file->index;
    }
    for (const auto& range : kBaseRanges)
        for (unsigned c = range[0]; c <= range[1]; ++c) sdl_->glyphs.SetBit(static_cast<ImWchar>(c));

    IMGUI_CHECKVERSION();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // a dialog remembers nothing between runs
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.BackendPlatformName = "korvastel-sdl";
    io.BackendRendererName = "korvastel-sdl-renderer";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = [](void* user) -> const char* {
        auto* self = static_cast<GuiWindow*>(user);
        if (self->sdl_->clipboard) SDL_free(self->sdl_->clipboard);
        self->sdl_->clipboard = SDL_GetClipboardText();
        // Pasted kanji show from the next frame on.
        if (self->sdl_->clipboard) self->AddGlyphs(self->sdl_->clipboard);
        return self->sdl_->clipboard;
    };
    io.SetClipboardTextFn = [](void*, const char* text) { SDL_SetClipboardText(text); };
    io.ImeSetInputScreenPosFn = SetImeRect;
    const std::pair<ImGuiKey_, SDL_Scancode> keys[] = {
        {ImGuiKey_Tab, SDL_SCANCODE_TAB},
        {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
        {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
        {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
        {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
        {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
        {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN},
        {ImGuiKey_Home, SDL_SCANCODE_HOME},
        {ImGuiKey_End, SDL_SCANCODE_END},
        {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
        {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
        {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
        {ImGuiKey_Space, SDL_SCANCODE_SPACE},
        {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
        {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
        {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
        {ImGuiKey_A, SDL_SCANCODE_A},
        {ImGuiKey_C, SDL_SCANCODE_C},
        {ImGuiKey_V, SDL_SCANCODE_V},
        {ImGuiKey_X, SDL_SCANCODE_X},
        {ImGuiKey_Y, SDL_SCANCODE_Y},
        {ImGuiKey_Z, SDL_SCANCODE_Z},
    };
    for (const auto& [key, scancode] : keys) io.KeyMap[key] = scancode;
    ApplyDialogStyle(ImGui::GetStyle());
    ImGui::SetCurrentContext(previous);
}

GuiWindow::~GuiWindow() {
    if (context_) {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        AbandonFrame();
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous != context_ ? previous : nullptr);
    }
    if (!textInputWasActive_) SDL_StopTextInput();
}

void GuiWindow::AbandonFrame() {
    if (!sdl_->frameOpen) return;
    ImGui::SetCurrentContext(context_);
    // Closes whatever the interrupted widgets left open, quietly: ImGui would otherwise
    // stop the program on the unbalanced stacks.
    ImGui::ErrorCheckEndFrameRecover(IgnoreImGuiError);
    ImGui::EndFrame();
    sdl_->frameOpen = false;
}

std::uint32_t GuiWindow::WindowId() const { return SDL_GetWindowID(sdl_->window); }

void GuiWindow::SetTitle(const std::string& utf8) {
    options_.Title = utf8;
    SDL_SetWindowTitle(sdl_->window, utf8.c_str());
}

bool GuiWindow::HandleEvent(const SDL_Event& event) {
    const std::uint32_t id = EventWindow(event);
    if (id == 0 || id != WindowId()) return false;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
        closeRequested_ = true;
        return true;
    }
    // ImGui repeats held keys itself, from the key's state.
    if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && event.key.repeat) return true;
    // A window that stopped drawing frames must not collect input without end; what
    // comes beyond this is dropped, as SDL drops events when its own queue is full.
    constexpr std::size_t kMaxPending = 4096;
    if (sdl_->pending.size() >= kMaxPending) return true;
    if (event.type == SDL_TEXTINPUT) AddGlyphs(event.text.text);
    sdl_->pending.push_back(event);
    return true;
}

bool GuiWindow::InputPending() const { return !sdl_->pending.empty(); }

void GuiWindow::AddGlyphs(std::string_view utf8) {
    for (const char32_t cp : DecodeUtf8(utf8)) {
        // The atlas holds the basic plane only (16-bit characters).
        if (cp > 0xFFFF || cp < 0x20) continue;
        const auto c = static_cast<ImWchar>(cp);
        if (!sdl_->glyphs.GetBit(c)) {
            sdl_->glyphs.SetBit(c);
            sdl_->fontDirty = true;
        }
    }
}

bool GuiWindow::HasGlyph(char32_t codePoint) const {
    if (codePoint > 0xFFFF || sdl_->fontDirty) return false;
    ContextScope scope(context_);
    const ImFont* font = ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
    return font && font->FindGlyphNoFallback(static_cast<ImWchar>(codePoint)) != nullptr;
}

void GuiWindow::RebuildFont() {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    sdl_->ranges.clear();
    sdl_->glyphs.BuildRanges(&sdl_->ranges);
    ImFontConfig config;
    // Drawn one to one with nearest sampling: no oversampling, whole-pixel advances.
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    config.FontNo = sdl_->fontIndex;
    ImFont* font = nullptr;
    if (sdl_->fontData && sdl_->fontData->Data()) {
        config.FontDataOwnedByAtlas = false;
        font = io.Fonts->AddFontFromMemoryTTF(sdl_->fontData->Data(), static_cast<int>(sdl_->fontData->Size()),
                                              options_.FontPixels, &config, sdl_->ranges.Data);
    }
    // No Japanese face on this machine: ImGui's own ASCII font keeps the dialog usable.
    if (!font) io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    if (!io.Fonts->Build()) {
        io.Fonts->Clear();
        io.Fonts->AddFontDefault();
        io.Fonts->Build();
    }
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (sdl_->fontTexture) SDL_DestroyTexture(sdl_->fontTexture);
    sdl_->fontTexture = SDL_CreateTexture(sdl_->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, width,
                                          height);
    if (!sdl_->fontTexture) throw std::runtime_error(std::string("Cannot make the font texture: ") + SDL_GetError());
    SDL_UpdateTexture(sdl_->fontTexture, nullptr, pixels, width * 4);
    SDL_SetTextureBlendMode(sdl_->fontTexture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(sdl_->fontTexture, SDL_ScaleModeNearest);
    io.Fonts->SetTexID(sdl_->fontTexture);
    io.Fonts->ClearTexData();
    sdl_->fontDirty = false;
}

// Hands one event to ImGui's input state.
void GuiWindow::ApplyInput(const SDL_Event& e) {
    ImGuiIO& io = ImGui::GetIO();
    switch (e.type) {
    case SDL_MOUSEMOTION: io.MousePos = ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        io.MousePos = ImVec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
        if (const int b = ImGuiButtonOf(e.button.button); b >= 0) io.MouseDown[b] = e.type == SDL_MOUSEBUTTONDOWN;
        break;
    case SDL_MOUSEWHEEL:
        io.MouseWheel += static_cast<float>(e.wheel.y);
        io.MouseWheelH += static_cast<float>(e.wheel.x);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const int sc = e.key.keysym.scancode;
        if (sc >= 0 && sc < static_cast<int>(std::size(io.KeysDown))) io.KeysDown[sc] = e.type == SDL_KEYDOWN;
        const Uint16 mod = e.key.keysym.mod;
        io.KeyShift = (mod & KMOD_SHIFT) != 0;
        io.KeyCtrl = (mod & KMOD_CTRL) != 0;
        io.KeyAlt = (mod & KMOD_ALT) != 0;
        io.KeySuper = (mod & KMOD_GUI) != 0;
        break;
    }
    case SDL_TEXTINPUT: io.AddInputCharactersUTF8(e.text.text); break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: io.AddFocusEvent(true); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: io.AddFocusEvent(false); break;
        case SDL_WINDOWEVENT_LEAVE: io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX); break;
        default: break;
        }
        break;
    default: break;
    }
}

void GuiWindow::BeginFrame() {
    if (sdl_->frameOpen) throw std::logic_error("BeginFrame twice without EndFrame");
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    if (sdl_->fontDirty) RebuildFont();

    // ImGui 1.86 sees input as states at the start of a frame: a press and its release
    // in one frame would cancel out. Take events until one would undo what this frame
    // already took; the rest wait for the next frame.
    // Text typed after a key (Tab to the next field, then a letter) waits too: a frame
    // takes the text before the keys.
    // Nobody can mean a key or a click for a window they have not seen drawn, and the
    // window places its keyboard focus in its first frames: what comes before (typed
    // ahead on a slow machine, or by a script) waits for those frames.
    constexpr std::uint64_t kOpeningFrames = 2;
    // Nor can a click be meant for a window laid out in the last frame and not shown yet
    // (a list that has just opened measures itself first): input queued meanwhile (a
    // busy machine, a script) waits for the frame that shows it, a couple of frames at most.
    constexpr int kLayoutFrames = 2;
    const bool layingOut = std::any_of(GImGui->Windows.begin(), GImGui->Windows.end(),
                                       [](const ImGuiWindow* w) { return w->Active && w->Hidden; });
    sdl_->heldForLayout = layingOut && sdl_->heldForLayout < kLayoutFrames ? sdl_->heldForLayout + 1 : 0;
    bool buttonChanged[5] = {};
    std::vector<int> keysChanged;
    while (frames_ >= kOpeningFrames && sdl_->heldForLayout == 0 && !sdl_->pending.empty()) {
        const SDL_Event& e = sdl_->pending.front();
        if (e.type == SDL_TEXTINPUT) {
            if (!keysChanged.empty()) break;
        } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
            const int b = ImGuiButtonOf(e.button.button);
            if (b >= 0 && buttonChanged[b]) break;
            if (b >= 0) buttonChanged[b] = true;
        } else if (e.type == SDL_MOUSEMOTION) {
            // A move after a press or release would carry the click elsewhere.
            if (std::any_of(std::begin(buttonChanged), std::end(buttonChanged), [](bool b) { return b; })) break;
        } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            const int sc = e.key.keysym.scancode;
            if (std::find(keysChanged.begin(), keysChanged.end(), sc) != keysChanged.end()) break;
            keysChanged.push_back(sc);
        }
        ApplyInput(e);
        sdl_->pending.pop_front();
    }

    int w = 0;
    int h = 0;
    SDL_GetWindowSize(sdl_->window, &w, &h);
    int outW = 0;
    int outH = 0;
    SDL_GetRendererOutputSize(sdl_->renderer, &outW, &outH);
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    if (w > 0 && h > 0) io.DisplayFramebufferScale = ImVec2(static_cast<float>(outW) / w, static_cast<float>(outH) / h);
    const std::uint64_t now = SDL_GetPerformanceCounter();
    const double dt = sdl_->lastCounter ? static_cast<double>(now - sdl_->lastCounter) / SDL_GetPerformanceFrequency()
                                        : 1.0 / 60.0;
    io.DeltaTime = static_cast<float>(std::clamp(dt, 1e-4, 0.5));
    sdl_->lastCounter = now;

    ImGui::NewFrame();
    sdl_->frameOpen = true;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##dialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
}

void GuiWindow::EndFrame() {
    if (!sdl_->frameOpen) throw std::logic_error("EndFrame without BeginFrame");
    ImGui::SetCurrentContext(context_);
    ImGui::End();
    ImGui::Render();
    sdl_->frameOpen = false;
    ++frames_;
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    SDL_SetRenderDrawColor(sdl_->renderer, static_cast<Uint8>(bg.x * 255), static_cast<Uint8>(bg.y * 255),
                           static_cast<Uint8>(bg.z * 255), 255);
    SDL_RenderSetClipRect(sdl_->renderer, nullptr);
    SDL_RenderClear(sdl_->renderer);
    RenderDrawData();
    if (capture_) {
        int outW = 0;
        int outH = 0;
        SDL_GetRendererOutputSize(sdl_->renderer, &outW, &outH);
        GuiPixels pixels;
        pixels.Width = outW;
        pixels.Height = outH;
        pixels.Argb.resize(static_cast<std::size_t>(outW) * outH);
        if (outW > 0 && outH > 0 &&
            SDL_RenderReadPixels(sdl_->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.Argb.data(), outW * 4) == 0)
            captured_ = std::move(pixels);
    }
    SDL_RenderPresent(sdl_->renderer);
}

// Our renderer backend: every command list as triangles through SDL_RenderGeometry,
// each draw command clipped to its rectangle.
void GuiWindow::RenderDrawData() {
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data || data->CmdListsCount == 0) return;
    const ImVec2 scale = data->FramebufferScale;
    SDL_RenderSetScale(sdl_->renderer, scale.x, scale.y);
    const ImVec2 origin = data->DisplayPos;
    const ImVec2 size = data->DisplaySize;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) {
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
                continue;
            }
            const float x0 = std::max(cmd.ClipRect.x - origin.x, 0.0f);
            const float y0 = std::max(cmd.ClipRect.y - origin.y, 0.0f);
            const float x1 = std::min(cmd.ClipRect.z - origin.x, size.x);
            const float y1 = std::min(cmd.ClipRect.w - origin.y, size.y);
            if (x1 <= x0 || y1 <= y0 || cmd.ElemCount == 0) continue;
            const SDL_Rect clip{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                                static_cast<int>(std::ceil(x1) - std::floor(x0)),
                                static_cast<int>(std::ceil(y1) - std::floor(y0))};
            SDL_RenderSetClipRect(sdl_->renderer, &clip);
            const ImDrawVert* first = vertices + cmd.VtxOffset;
            const int count = list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset);
            constexpr int stride = sizeof(ImDrawVert);
            // ImGui's packed colour is R, G, B, A in memory, as SDL_Color is.
            static_assert(sizeof(ImU32) == sizeof(SDL_Color));
            SDL_RenderGeometryRaw(sdl_->renderer, static_cast<SDL_Texture*>(cmd.GetTexID()),
                                  reinterpret_cast<const float*>(&first->pos), stride,
                                  reinterpret_cast<const SDL_Color*>(&first->col), stride,
                                  reinterpret_cast<const float*>(&first->uv), stride, count, indices + cmd.IdxOffset,
                                  static_cast<int>(cmd.ElemCount), sizeof(ImDrawIdx));
        }
    }
    SDL_RenderSetClipRect(sdl_->renderer, nullptr);
    SDL_RenderSetScale(sdl_->renderer, 1.0f, 1.0f);
}

void GuiWindow::SaveCapturedPng(const std::filesystem::path& path) const {
    if (captured_.Argb.empty()) throw std::runtime_error("Cannot take a screenshot: no frame was captured");
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(captured_.Argb.data()),
                                                              captured_.Width, captured_.Height, 32,
                                                              captured_.Width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) throw std::runtime_error(std::string("Cannot take a screenshot: ") + SDL_GetError());
    const int result = IMG_SavePNG(surface, path.string().c_str());
    SDL_FreeSurface(surface);
    if (result != 0) throw std::runtime_error("Cannot write " + path.string() + ": " + IMG_GetError());
}

int GuiKeyIndex(GuiKey key) {
    switch (key) {
    case GuiKey::Enter: return SDL_SCANCODE_RETURN;
    case GuiKey::Escape: return SDL_SCANCODE_ESCAPE;
    case GuiKey::Tab: return SDL_SCANCODE_TAB;
    case GuiKey::Backspace: return SDL_SCANCODE_BACKSPACE;
    case GuiKey::Left: return SDL_SCANCODE_LEFT;
    case GuiKey::Right: return SDL_SCANCODE_RIGHT;
    case GuiKey::Up: return SDL_SCANCODE_UP;
    case GuiKey::Down: return SDL_SCANCODE_DOWN;
    case GuiKey::Space: return SDL_SCANCODE_SPACE;
    case GuiKey::Home: return SDL_SCANCODE_HOME;
    case GuiKey::End: return SDL_SCANCODE_END;
    case GuiKey::Delete: return SDL_SCANCODE_DELETE;
    }
    return SDL_SCANCODE_UNKNOWN;
}

// ---- scripts ----

namespace {

void PushEvent(SDL_Event event) {
    // SDL_PushEvent stamps the time; a full queue drops the event, as it would a real one.
    SDL_PushEvent(&event);
}

SDL_Event KeyEvent(GuiWindow& window, GuiKey key, bool down, bool shift) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window.WindowId();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(GuiKeyIndex(key));
    e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
    e.key.keysym.mod = shift ? KMOD_LSHIFT : KMOD_NONE;
    return e;
}

SDL_Event MouseEvent(GuiWindow& window, Uint32 type, float x, float y) {
    SDL_Event e{};
    e.type = type;
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = window.WindowId();
        e.motion.x = ix;
        e.motion.y = iy;
    } else {
        e.button.windowID = window.WindowId();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = ix;
        e.button.y = iy;
    }
    return e;
}

}  // namespace

GuiScript& GuiScript::Type(std::string utf8) {
    steps_.push_back([text = std::move(utf8)](GuiWindow& window) {
        // One event carries at most 31 bytes; longer text goes in pieces, never
        // splitting a character.
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t end = i;
            while (end < text.size()) {
                const std::size_t next = end + NextUtf8Unit(std::string_view(text).substr(end)).Length;
                if (next - i > SDL_TEXTINPUTEVENT_TEXT_SIZE - 1) break;
                end = next;
            }
            if (end == i) break;  // cannot happen for valid UTF-8; stops on nonsense
            SDL_Event e{};
            e.type = SDL_TEXTINPUT;
            e.text.windowID = window.WindowId();
            std::memcpy(e.text.text, text.data() + i, end - i);
            e.text.text[end - i] = '\0';
            PushEvent(e);
            i = end;
        }
    });
    return *this;
}

GuiScript& GuiScript::Press(GuiKey key, bool shift) {
    steps_.push_back([key, shift](GuiWindow& window) {
        PushEvent(KeyEvent(window, key, true, shift));
        PushEvent(KeyEvent(window, key, false, shift));
    });
    return *this;
}

GuiScript& GuiScript::Click(float x, float y) {
    return Click([x, y] { return GuiRect{x, y, 0, 0}; });
}

GuiScript& GuiScript::Click(std::function<GuiRect()> where) {
    steps_.push_back([where = std::move(where)](GuiWindow& window) {
        const GuiRect r = where();
        const float x = r.CentreX();
        const float y = r.CentreY();
        PushEvent(MouseEvent(window, SDL_MOUSEMOTION, x, y));
        PushEvent(MouseEvent(window, SDL_MOUSEBUTTONDOWN, x, y));
        PushEvent(MouseEvent(window, SDL_MOUSEBUTTONUP, x, y));
    });
    return *this;
}

GuiScript& GuiScript::Close() {
    steps_.push_back([](GuiWindow& window) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        e.window.windowID = window.WindowId();
        PushEvent(e);
    });
    return *this;
}

GuiScript& GuiScript::Wait(int frames) {
    for (int i = 0; i < frames; ++i) steps_.push_back([](GuiWindow&) {});
    return *this;
}

GuiScript& GuiScript::Do(Action action) {
    steps_.push_back(std::move(action));
    return *this;
}

void GuiScript::RunStep(std::size_t i, GuiWindow& window) const {
    if (i < steps_.size() && steps_[i]) steps_[i](window);
}

// ---- the modal loop ----

namespace {

// Hands every waiting event to the window; other windows' events are dropped.
void DispatchEvents(GuiWindow& window, bool wait, int waitMs) {
    SDL_Event event;
    bool any = wait ? SDL_WaitEventTimeout(&event, waitMs) != 0 : SDL_PollEvent(&event) != 0;
    while (any) {
        if (event.type == SDL_QUIT)
            window.RequestClose();
        else
            window.HandleEvent(event);
        any = SDL_PollEvent(&event) != 0;
    }
}

bool DrawOne(GuiWindow& window, const std::function<bool()>& frame) {
    window.BeginFrame();
    bool goOn = false;
    try {
        goOn = frame();
    } catch (...) {
        window.AbandonFrame();
        throw;
    }
    window.EndFrame();
    return goOn;
}

}  // namespace

GuiModalEnd RunModal(GuiWindow& window, const std::function<bool()>& frame, const GuiScript* script) {
    if (script) {
        // A few frames after the last step let its input settle (a click takes two).
        constexpr int kSettleFrames = 3;
        // Nobody types into a window before it has been drawn and has placed its
        // keyboard focus: the first frames come before the first step.
        constexpr int kOpenFrames = 2;
        for (int i = 0; i < kOpenFrames; ++i) {
            DispatchEvents(window, false, 0);
            if (window.CloseRequested()) return GuiModalEnd::Closed;
            if (!DrawOne(window, frame)) return GuiModalEnd::Finished;
        }
        std::size_t step = 0;
        int settle = 0;
        while (true) {
            if (step < script->Steps()) script->RunStep(step++, window);
            DispatchEvents(window, false, 0);
            if (window.CloseRequested()) return GuiModalEnd::Closed;
            if (!DrawOne(window, frame)) return GuiModalEnd::Finished;
            if (step >= script->Steps() && !window.InputPending() && ++settle >= kSettleFrames)
                return GuiModalEnd::ScriptEnded;
        }
    }
    // A display that shows nothing (the headless drivers) has nobody to answer the
    // dialog: waiting would never end.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) {
        window.RequestClose();
        return GuiModalEnd::Closed;
    }
    // ImGui wants a couple of frames after each input to settle its hover and focus;
    // when nothing happens, a frame now and then keeps the text cursor blinking.
    constexpr int kIdleWaitMs = 100;
    int busyFrames = 2;
    while (true) {
        const bool wait = busyFrames == 0 && !window.InputPending();
        DispatchEvents(window, wait, kIdleWaitMs);
        if (window.CloseRequested()) return GuiModalEnd::Closed;
        if (window.InputPending()) busyFrames = 2;
        if (!DrawOne(window, frame)) return GuiModalEnd::Finished;
        if (busyFrames > 0) --busyFrames;
    }
}

}  // namespace kv
