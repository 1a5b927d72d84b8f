// The wait for the next tick in a window on X11: one watch of SDL's connection to the
// X server, which ends at once for whatever arrives or is already read, and otherwise
// on the deadline.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/application.h"

// Xlib last: the test sends the window's events itself, from a connection of its own.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

extern char** environ;

namespace kv {
namespace {

struct CloseCounter : ApplicationEvents {
    int closes = 0;
    void CloseRequested() override { ++closes; }
};

// A virtual X display of its own (Xvfb) and one window of SDL's on it.
class EventWait : public ::testing::Test {
protected:
    void SetUp() override {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const std::string fd = std::to_string(pipeFds[1]);
        const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen",  "0",
                              "640x480x24", "-nolisten",  "tcp",      "-noreset", nullptr};
        if (posix_spawnp(&xvfb_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            close(pipeFds[0]);
            close(pipeFds[1]);
            xvfb_ = 0;
            GTEST_SKIP() << "Xvfb is not installed";
        }
        close(pipeFds[1]);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        videoStarted_ = true;
        window_ = SDL_CreateWindow("Korvastel", 0, 0, 64, 48, 0);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        sdlDisplay_ = info.info.x11.display;
        xWindow_ = info.info.x11.window;
        sender_ = XOpenDisplay(nullptr);
        ASSERT_NE(sender_, nullptr);
        app_.emplace();
        // The window's own events (shown, exposed) tell the application of it.
        for (int i = 0; i < 1000 && app_->WaitsOn() != EventSource::Connection; ++i) {
            app_->ProcessEvents(sink_);
            SDL_Delay(1);
        }
        ASSERT_EQ(app_->WaitsOn(), EventSource::Connection);
        app_->ProcessEvents(sink_);
        sink_.closes = 0;
    }
    void TearDown() override {
        app_.reset();
        if (sender_) XCloseDisplay(sender_);
        if (window_) SDL_DestroyWindow(window_);
        if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }

    // What a window manager sends when the player closes the window; true once the
    // server has passed it on to SDL's connection.
    void SendClose() {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xWindow_;
        event.xclient.message_type = XInternAtom(sender_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(sender_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        ASSERT_NE(XSendEvent(sender_, xWindow_, False, NoEventMask, &event), 0);
        XSync(sender_, False);
    }

    std::optional<TApplication> app_;
    CloseCounter sink_;
    SDL_Window* window_ = nullptr;
    Display* sdlDisplay_ = nullptr;
    ::Window xWindow_ = 0;
    Display* sender_ = nullptr;
    pid_t xvfb_ = 0;
    bool videoStarted_ = false;
};

// However the close comes, a wait with a deadline a minute away ends before it and the
// close is handed on: still in the socket, already read into Xlib's queue, or already in
// SDL's.
TEST_F(EventWait, AnEventEndsTheWaitWhereverItIsWaiting) {
    enum class Where { Socket, XlibQueue, SdlQueue };
    const struct {
        const char* what;
        Where where;
        int closes;  // the window's close, and SDL's quit after it as the window was its last
    } cases[] = {
        {"in the socket", Where::Socket, 2},
        {"read by Xlib", Where::XlibQueue, 2},
        {"in SDL's queue", Where::SdlQueue, 1},
    };
    for (const auto& c : cases) {
        switch (c.where) {
        case Where::Socket: SendClose(); break;
        case Where::XlibQueue:
            SendClose();
            // The answer to this comes after the event: the event is read with it.
            XSync(sdlDisplay_, False);
            ASSERT_GT(XEventsQueued(sdlDisplay_, QueuedAlready), 0) << c.what;
            break;
        case Where::SdlQueue: {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            ASSERT_EQ(SDL_PushEvent(&quit), 1);
            break;
        }
        }
        const std::uint64_t deadline = app_->NowMicros() + 60000000;
        app_->WaitUntilMicros(deadline);
        EXPECT_LT(app_->NowMicros(), deadline) << c.what;
        app_->ProcessEvents(sink_);
        EXPECT_EQ(sink_.closes, c.closes) << c.what;
        sink_.closes = 0;
    }
}

// With nothing arriving the wait ends on its deadline, not before, in one turn.
TEST_F(EventWait, WithoutEventsTheWaitEndsOnItsDeadline) {
    for (const std::uint64_t aheadUs : {1000u, 20000u, 50000u}) {
        const std::uint64_t deadline = app_->NowMicros() + aheadUs;
        int turns = 0;
        while (app_->NowMicros() < deadline && turns < 100) {
            ++turns;
            app_->WaitUntilMicros(deadline);
            app_->ProcessEvents(sink_);
        }
        EXPECT_GE(app_->NowMicros(), deadline) << aheadUs;
        EXPECT_EQ(turns, 1) << aheadUs << " µs ahead";
        EXPECT_EQ(sink_.closes, 0);
    }
}

// Once the window is gone there is nothing to watch: the wait is SDL's again, to the
// deadline (the window's last events may end a turn of it early).
TEST_F(EventWait, AClosedWindowIsNoLongerWatched) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    EXPECT_EQ(app_->WaitsOn(), EventSource::EventWait);
    const std::uint64_t deadline = app_->NowMicros() + 5000;
    for (int turn = 0; turn < 100 && app_->NowMicros() < deadline; ++turn) {
        app_->WaitUntilMicros(deadline);
        app_->ProcessEvents(sink_);
    }
    EXPECT_GE(app_->NowMicros(), deadline);
    EXPECT_EQ(app_->WaitsOn(), EventSource::EventWait);
}

}  // namespace
}  // namespace kv
