/*
 * Drives a small hidden GuiWindow with hand-built SDL events and GuiScript steps, then checks the
 * captured pixels, the loaded glyphs, the widget state and how RunModal ends. Direct tests queue
 * input through HandleEvent and then draw several frames, because the window hands queued input to
 * the widgets over more than one frame. Modal tests give RunModal a frame callback and a script
 * instead. Widget rectangles are known only once a frame has drawn them, so tests draw first or
 * pass the rectangle as a callback.
 */
#include "platform/gui.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <ostream>
#include <string>

namespace kv {
namespace {

// Packed as 0xAARRGGBB like the values from GuiPixels::At, so the two compare directly.
constexpr std::uint32_t kBackground = 0xFFF0F0F0;  // the dialog face

// Dark means a channel average below 128; alpha is ignored. The dialog face sums to 3 * 240 = 720,
// well above the limit of 384, so bare background does not count as ink.
bool IsDark(std::uint32_t argb) {
    const int r = (argb >> 16) & 0xFF;
    const int g = (argb >> 8) & 0xFF;
    const int b = argb & 0xFF;
    return r + g + b < 3 * 128;
}

// Pixels outside the frame are skipped, so a rectangle that hangs over the edge lowers the count
// instead of reading beyond the image.
int DarkPixelsIn(const GuiPixels& pixels, const GuiRect& r) {
    int dark = 0;
    // Both edges are cut to whole pixels and the far edge is excluded: Y 20.5 with height 13
    // covers rows 20 to 32.
    for (int y = static_cast<int>(r.Y); y < static_cast<int>(r.Y + r.Height); ++y)
        for (int x = static_cast<int>(r.X); x < static_cast<int>(r.X + r.Width); ++x)
            if (x >= 0 && y >= 0 && x < pixels.Width && y < pixels.Height && IsDark(pixels.At(x, y))) ++dark;
    return dark;
}

// ImGui reports the item submitted last, so this must be called inside the frame, directly after
// the widget it is to measure.
GuiRect LastItemRect() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return GuiRect{a.x, a.y, b.x - a.x, b.y - a.y};
}

// Motion and button data share storage in the SDL_Event union, so only the member that matches the
// type is filled. A type other than motion is taken as a left button event, pressed or released.
SDL_Event MouseEvent(const GuiWindow& window, Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = window.WindowId();
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.windowID = window.WindowId();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
    }
    return e;
}

// The text field of an SDL event has a fixed size and SDL_strlcpy cuts what does not fit, possibly
// inside a UTF-8 character. Pass short strings only.
SDL_Event TextEvent(const GuiWindow& window, const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window.WindowId();
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return e;
}

// The scancode names the physical key; the keycode is looked up from it in the current layout, so
// the two agree as in a real event.
SDL_Event KeyEvent(const GuiWindow& window, SDL_Scancode scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window.WindowId();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    return e;
}

// GoogleTest builds a new fixture for each test, so glyphs, capture mode, focus and queued input
// do not carry over from one test to the next.
class GuiWindowTest : public ::testing::Test {
protected:
    GuiWindowTest() : window(Options()) {}

    // Static because the constructor calls it while the window member is still being built. The
    // tests rely on the 240 by 140 size for their coordinates and their checks of captured frames.
    static GuiWindowOptions Options() {
        GuiWindowOptions o;
        o.Title = "テスト";
        o.Width = 240;
        o.Height = 140;
        o.Visible = false;
        return o;
    }

    // Draws one frame; widgets come from `draw`.
    void Frame(const std::function<void()>& draw) {
        // ImGui takes widgets only between the start and the end of a frame. The callback runs
        // once per frame, which lets a test count clicks in it.
        window.BeginFrame();
        draw();
        window.EndFrame();
    }

    GuiWindow window;
};

// The check for U'A' covers a letter that the text does not contain, so the window must have it
// without being asked.
TEST_F(GuiWindowTest, JapaneseTextDrawsInkWhereItIsAndNowhereElse) {
    const char* text = "接続テスト：ゲーム";
    // Glyphs are requested and capture is switched on before the frame, since both affect how that
    // frame is drawn and kept.
    window.AddGlyphs(text);
    window.SetCapture(true);
    GuiRect textRect;
    GuiRect emptyRect;
    Frame([&] {
        ImGui::SetCursorPos(ImVec2(20, 20));
        ImGui::TextUnformatted(text);
        textRect = LastItemRect();
    });
    // The control area has the size of the text and starts 20 pixels below it, so ink there would
    // mean drawing in the wrong place.
    emptyRect = GuiRect{textRect.X, textRect.Y + textRect.Height + 20, textRect.Width, textRect.Height};
    const GuiPixels& pixels = window.CapturedFrame();
    ASSERT_EQ(pixels.Width, 240);
    ASSERT_EQ(pixels.Height, 140);
    EXPECT_EQ(pixels.At(5, 135), kBackground);
    // Nine characters of about 13 pixels: several hundred pixels of ink.
    EXPECT_GT(DarkPixelsIn(pixels, textRect), 150);
    EXPECT_EQ(DarkPixelsIn(pixels, emptyRect), 0);
    // Real glyphs, not the fallback box: the face has the kanji and the kana.
    for (char32_t c : {U'接', U'続', U'テ', U'：', U'A'}) EXPECT_TRUE(window.HasGlyph(c)) << static_cast<int>(c);
    EXPECT_FALSE(window.HasGlyph(U'鬱'));  // never asked for
}

// The red rectangle covers the whole window, so only the clip rectangle can keep the background
// visible.
TEST_F(GuiWindowTest, DrawingStaysInsideItsClipRectangle) {
    window.SetCapture(true);
    Frame([&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        list->PushClipRect(ImVec2(10, 10), ImVec2(50, 40));
        list->AddRectFilled(ImVec2(0, 0), ImVec2(240, 140), IM_COL32(200, 0, 0, 255));
        list->PopClipRect();
    });
    const GuiPixels& pixels = window.CapturedFrame();
    // The clip covers x 10 to 49 and y 10 to 39, with the far edges excluded. Red 200 is 0xC8, so
    // opaque red reads back as 0xFFC80000. The background checks at x 50 and y 40 sit one pixel
    // past the edge.
    EXPECT_EQ(pixels.At(10, 10), 0xFFC80000u);
    EXPECT_EQ(pixels.At(49, 39), 0xFFC80000u);
    EXPECT_EQ(pixels.At(50, 20), kBackground);
    EXPECT_EQ(pixels.At(20, 40), kBackground);
    EXPECT_EQ(pixels.At(5, 5), kBackground);
}

struct ClickCase {
    const char* name;
    int dx, dy;        // from the button's centre
    bool otherWindow;  // the events name another window
    int expectedClicks;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class GuiClickTest : public GuiWindowTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(GuiClickTest, ClickReachesTheButtonUnderIt) {
    const ClickCase& c = GetParam();
    GuiRect button;
    int clicks = 0;
    // The rectangle is stored anew in each frame, and a click is counted in the frame where ImGui
    // reports it.
    const auto draw = [&] {
        ImGui::SetCursorPos(ImVec2(60, 50));
        if (ImGui::Button("押す", ImVec2(80, 24))) ++clicks;
        button = LastItemRect();
    };
    // Without this first frame the button rectangle would still be empty and the click position
    // meaningless.
    Frame(draw);
    const int x = static_cast<int>(button.CentreX()) + c.dx;
    const int y = static_cast<int>(button.CentreY()) + c.dy;
    const std::uint32_t id = c.otherWindow ? window.WindowId() + 1000 : window.WindowId();
    // The motion comes first so that the pointer is already over the target when the button goes
    // down.
    for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e = MouseEvent(window, type, x, y);
        if (type == SDL_MOUSEMOTION)
            e.motion.windowID = id;
        else
            e.button.windowID = id;
        // HandleEvent tells whether it took the event; one that names another window must be
        // refused and must not reach the widgets.
        EXPECT_EQ(window.HandleEvent(e), !c.otherWindow);
    }
    // Press and release came together: the window spreads them over frames.
    for (int i = 0; i < 4; ++i) Frame(draw);
    EXPECT_EQ(clicks, c.expectedClicks);
    // Four frames must be enough to use up the whole queue.
    EXPECT_FALSE(window.InputPending());
}

// The button is 80 by 24, so its edges lie 40 and 12 pixels from the centre. Offset (38, 10) is
// still inside, while 45 to the side and 14 above are outside.
INSTANTIATE_TEST_SUITE_P(Cases, GuiClickTest,
                         ::testing::Values(ClickCase{"centre", 0, 0, false, 1},
                                           ClickCase{"inside_edge", 38, 10, false, 1},
                                           ClickCase{"beside", 45, 0, false, 0}, ClickCase{"above", 0, -14, false, 0},
                                           ClickCase{"other_window", 0, 0, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiWindowTest, TypedTextAndEditingKeysReachTheFocusedFields) {
    std::string first;
    std::string second;
    bool focus = true;
    const auto draw = [&] {
        // Focus is requested in the first frame only. Asking in each frame would pull it back to
        // the first field and defeat the Tab key.
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##first", &first);
        ImGui::InputText("##second", &second);
    };
    // The focus request needs a further frame to take effect, so two are drawn before the typing.
    Frame(draw);
    Frame(draw);
    const auto press = [&](SDL_Scancode key) {
        window.HandleEvent(KeyEvent(window, key, true));
        window.HandleEvent(KeyEvent(window, key, false));
    };
    EXPECT_TRUE(window.HandleEvent(TextEvent(window, "ab")));
    window.HandleEvent(TextEvent(window, "日本"));
    // Backspace removes the whole character 本, not one of its three bytes, which leaves "ab日". Tab
    // then moves on, so "x" lands in the second field.
    press(SDL_SCANCODE_BACKSPACE);
    press(SDL_SCANCODE_TAB);
    window.HandleEvent(TextEvent(window, "x"));
    // All the events were queued without a frame between them; these frames give the window time
    // to deliver them in order.
    for (int i = 0; i < 6; ++i) Frame(draw);
    EXPECT_EQ(first, "ab日");
    EXPECT_EQ(second, "x");
    // What was typed is drawable, even the character deleted again.
    EXPECT_TRUE(window.HasGlyph(U'日'));
    EXPECT_TRUE(window.HasGlyph(U'本'));
}

// Typed ahead, before the window was drawn (a slow machine, a script): the keys wait
// until the window has placed its keyboard focus, and none is lost.
TEST_F(GuiWindowTest, TextTypedBeforeTheFirstFramesReachesTheFieldFocusedThere) {
    std::string field;
    bool focus = true;
    const auto draw = [&] {
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##field", &field);
    };
    // No frame has been drawn yet, so no field exists to receive the text. It has to be queued,
    // yet the event still counts as taken.
    EXPECT_TRUE(window.HandleEvent(TextEvent(window, "early")));
    for (int i = 0; i < 4; ++i) Frame(draw);
    EXPECT_EQ(field, "early");
    EXPECT_FALSE(window.InputPending());
}

TEST_F(GuiWindowTest, FocusLossDropsHeldKeys) {
    std::string text;
    bool focus = true;
    const auto draw = [&] {
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##field", &text);
    };
    Frame(draw);
    Frame(draw);
    // Only the press is sent. No release follows, so the key can come up only through the loss of
    // focus.
    window.HandleEvent(KeyEvent(window, SDL_SCANCODE_LEFT, true));
    Frame(draw);
    // Key state is indexed by SDL scancode here. This check proves the key was held, without which
    // the last one would show nothing.
    EXPECT_TRUE(ImGui::IsKeyDown(SDL_SCANCODE_LEFT));
    SDL_Event lost{};
    lost.type = SDL_WINDOWEVENT;
    lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    lost.window.windowID = window.WindowId();
    EXPECT_TRUE(window.HandleEvent(lost));
    Frame(draw);
    EXPECT_FALSE(ImGui::IsKeyDown(SDL_SCANCODE_LEFT));
}

// The script builder gets the button by reference because the script is put together before the
// first frame, when the rectangle is still empty. A click on the button must therefore read it
// later, through a callback.
struct ModalCase {
    const char* name;
    std::function<void(GuiScript&, const GuiRect& button)> script;
    GuiModalEnd expected;
};

void PrintTo(const ModalCase& c, std::ostream* os) { *os << c.name; }

class GuiModalTest : public GuiWindowTest, public ::testing::WithParamInterface<ModalCase> {};

TEST_P(GuiModalTest, ScriptedRunEndsTheWayTheInputSays) {
    GuiRect button;
    bool done = false;
    // Returning false ends the run as Finished; true asks for another frame. The false passed to
    // IsKeyPressed turns off key repeat, so only a fresh press counts.
    const auto frame = [&] {
        ImGui::SetCursorPos(ImVec2(20, 20));
        if (ImGui::Button("OK", ImVec2(60, 24))) done = true;
        button = LastItemRect();
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) done = true;
        return !done;
    };
    GuiScript script;
    GetParam().script(script, button);
    EXPECT_EQ(RunModal(window, frame, &script), GetParam().expected);
    // The flag guards against a run that reports Finished although no widget asked for it, and the
    // other way round.
    EXPECT_EQ(done, GetParam().expected == GuiModalEnd::Finished);
}

// The button spans x 20 to 80 and y 20 to 44, so the click at (200, 120) misses it and the run
// ends when the script has no steps left.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuiModalTest,
    ::testing::Values(
        ModalCase{"click_on_button", [](GuiScript& s, const GuiRect& b) { s.Click([&b] { return b; }); },
                  GuiModalEnd::Finished},
        ModalCase{"click_elsewhere", [](GuiScript& s, const GuiRect&) { s.Click(200, 120); }, GuiModalEnd::ScriptEnded},
        ModalCase{"enter", [](GuiScript& s, const GuiRect&) { s.Press(GuiKey::Enter); }, GuiModalEnd::Finished},
        ModalCase{"close_button", [](GuiScript& s, const GuiRect&) { s.Wait(2).Close(); }, GuiModalEnd::Closed},
        ModalCase{"nothing", [](GuiScript&, const GuiRect&) {}, GuiModalEnd::ScriptEnded}),
    [](const auto& info) { return std::string(info.param.name); });

// The quit goes through SDL's own event queue, not HandleEvent, so RunModal has to fetch it there.
// The frame callback never ends the run, and the request stays readable on the window afterwards.
TEST_F(GuiWindowTest, QuitRequestClosesAModalRun) {
    GuiScript script;
    script.Do([](GuiWindow&) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    EXPECT_EQ(RunModal(
                  window, [] { return true; }, &script),
              GuiModalEnd::Closed);
    EXPECT_TRUE(window.CloseRequested());
}

TEST_F(GuiWindowTest, UnscriptedRunWithoutAScreenDoesNotWaitForever) {
    if (std::string(SDL_GetCurrentVideoDriver()) != "dummy") GTEST_SKIP() << "needs the headless driver";
    int frames = 0;
    // The run must end before the first frame, hence the count of 0. The limit of 1000 keeps a
    // failing run from looping forever.
    EXPECT_EQ(RunModal(window, [&] { return ++frames < 1000; }), GuiModalEnd::Closed);
    EXPECT_EQ(frames, 0);
}

TEST_F(GuiWindowTest, ExceptionAmongWidgetsLeavesTheWindowUsable) {
    GuiScript script;
    script.Wait();
    // The throw leaves a disabled block and a group open, which RunModal must clean up before
    // passing the exception on. The unreachable return gives the lambda the bool result a frame
    // callback needs.
    const auto failing = [] {
        ImGui::BeginDisabled();
        ImGui::BeginGroup();
        throw std::runtime_error("fault in a dialog");
        return true;
    };
    EXPECT_THROW(RunModal(window, failing, &script), std::runtime_error);
    // The next frame starts cleanly and draws.
    window.SetCapture(true);
    Frame([] { ImGui::TextUnformatted("again"); });
    EXPECT_EQ(window.CapturedFrame().Width, 240);
}

TEST_F(GuiWindowTest, LongTypedTextArrivesWhole) {
    std::string text;
    bool focus = true;
    const auto frame = [&] {
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##field", &text);
        return true;
    };
    // Longer than one SDL text event holds, with characters of three bytes.
    const std::string typed = "これは長い名前です。とても長い名前ですよ。";
    // The text is 21 characters of three bytes, 63 in all, while an SDL text event holds 31 and a
    // terminator. It must be split between characters: 10 fit in one event, so at least three are
    // needed.
    GuiScript script;
    script.Type(typed);
    EXPECT_EQ(RunModal(window, frame, &script), GuiModalEnd::ScriptEnded);
    EXPECT_EQ(text, typed);
}

TEST_F(GuiWindowTest, CapturedFrameWritesAPng) {
    // No frame has been captured yet, so there is nothing to save and the call must throw.
    EXPECT_THROW(window.SaveCapturedPng(::testing::TempDir() + "none.png"), std::runtime_error);
    window.SetCapture(true);
    Frame([] { ImGui::TextUnformatted("PNG"); });
    const std::string path = ::testing::TempDir() + "gui_test_frame.png";
    window.SaveCapturedPng(path);
    SDL_Surface* loaded = IMG_Load(path.c_str());
    ASSERT_NE(loaded, nullptr) << IMG_GetError();
    EXPECT_EQ(loaded->w, 240);
    EXPECT_EQ(loaded->h, 140);
    // PNG loading may give another pixel layout; converting to ARGB8888 makes each 32-bit value
    // comparable with GuiPixels::At.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    ASSERT_NE(argb, nullptr);
    // The same pixels as read back, the corner's face colour among them.
    EXPECT_EQ(static_cast<const std::uint32_t*>(argb->pixels)[0], window.CapturedFrame().At(0, 0));
    EXPECT_EQ(window.CapturedFrame().At(0, 0), kBackground);
    // The conversion made a separate surface, so both are freed.
    SDL_FreeSurface(argb);
    SDL_FreeSurface(loaded);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kv
