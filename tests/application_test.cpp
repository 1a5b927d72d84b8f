// The application's activation: the focus moving between the program's own windows is
// no change of the application's; only the last of them losing it (or the first taking
// it back) is.
#include "platform/application.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

namespace kv {
namespace {

struct ActivationRecorder : ApplicationEvents {
    std::vector<bool> changes;
    void ActivationChanged(bool active) override { changes.push_back(active); }
};

class Activation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        for (SDL_Window*& w : windows_) {
            w = SDL_CreateWindow("Korvastel", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
            ASSERT_NE(w, nullptr) << SDL_GetError();
        }
        app_.ProcessEvents(recorder_);  // whatever the windows' creation raised
        recorder_.changes.clear();
    }
    void TearDown() override {
        for (SDL_Window* w : windows_)
            if (w) SDL_DestroyWindow(w);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    static void Focus(std::uint32_t windowId, bool gained) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = windowId;
        e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    std::uint32_t Id(int i) const { return SDL_GetWindowID(windows_[i]); }
    std::vector<bool> Changes() {
        app_.ProcessEvents(recorder_);
        auto out = recorder_.changes;
        recorder_.changes.clear();
        return out;
    }

    TApplication app_;
    ActivationRecorder recorder_;
    SDL_Window* windows_[2] = {nullptr, nullptr};
};

TEST_F(Activation, FocusMovingBetweenOwnWindowsIsNoChange) {
    EXPECT_TRUE(app_.Active());
    Focus(Id(0), true);
    EXPECT_EQ(Changes(), std::vector<bool>{}) << "active from the start";
    Focus(Id(0), false);
    Focus(Id(1), true);
    EXPECT_EQ(Changes(), std::vector<bool>{}) << "from the dialog to the game window";
    EXPECT_TRUE(app_.Active());

    Focus(Id(1), false);
    EXPECT_EQ(Changes(), std::vector<bool>{false}) << "the last window lost it: another program has it";
    EXPECT_FALSE(app_.Active());
    Focus(Id(0), true);
    EXPECT_EQ(Changes(), std::vector<bool>{true});
    Focus(Id(0), true);
    EXPECT_EQ(Changes(), std::vector<bool>{}) << "told twice, changed once";
}

TEST_F(Activation, AClosedWindowHandsTheFocusOnWithoutDeactivating) {
    Focus(Id(0), true);
    Changes();
    // The dialog closes: its loss of the focus arrives once it is gone, before the
    // game window is given the focus in a later round.
    const std::uint32_t dialog = Id(0);
    SDL_DestroyWindow(windows_[0]);
    windows_[0] = nullptr;
    Focus(dialog, false);
    EXPECT_EQ(Changes(), std::vector<bool>{});
    Focus(Id(1), true);
    EXPECT_EQ(Changes(), std::vector<bool>{});
    EXPECT_TRUE(app_.Active());
}

}  // namespace
}  // namespace kv
