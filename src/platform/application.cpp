#include "platform/application.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <SDL.h>

#include <algorithm>
#include <stdexcept>

#include "platform/input.h"

namespace kv {

namespace {

bool DisplayShowsNothing() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return !driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0;
}

}  // namespace

TApplication::TApplication() {
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0)
        throw std::runtime_error(std::string("Cannot start the event loop: ") + SDL_GetError());
    eventsInitialised_ = true;
    SDL_AddEventWatch(&TApplication::NoteWindow, this);
}

TApplication::~TApplication() {
    SDL_DelEventWatch(&TApplication::NoteWindow, this);
    // The application ends the process's use of SDL, and with it SDL's own helpers
    // (the desktop bus connection among them).
    if (eventsInitialised_) SDL_Quit();
}

int TApplication::NoteWindow(void* self, SDL_Event* event) {
    if (event->type != SDL_WINDOWEVENT || event->window.windowID == 0) return 0;
    auto& windows = static_cast<TApplication*>(self)->windows_;
    if (std::find(windows.begin(), windows.end(), event->window.windowID) == windows.end())
        windows.push_back(event->window.windowID);
    return 0;
}

const X11EventConnection* TApplication::WatchedConnection() {
    // The window watched before, while it lasts; otherwise the first of the others still
    // open, forgetting those that are gone.
    if (watchedWindow_ != 0 && connection_ && SDL_GetWindowFromID(watchedWindow_)) return &*connection_;
    connection_.reset();
    watchedWindow_ = 0;
    while (!windows_.empty()) {
        SDL_Window* window = SDL_GetWindowFromID(windows_.front());
        if (window) {
            watchedWindow_ = windows_.front();
            connection_ = X11EventConnection::Of(window);
            break;
        }
        windows_.erase(windows_.begin());
    }
    return connection_ ? &*connection_ : nullptr;
}

EventSource TApplication::WaitsOn() {
    if (DisplayShowsNothing()) return EventSource::None;
    return WatchedConnection() ? EventSource::Connection : EventSource::EventWait;
}

void TApplication::ProcessEvents(ApplicationEvents& sink) {
    SDL_Event event;
    // The focus leaving one window and reaching another comes as two events; only
    // once both are in is it known whether the application itself lost it.
    bool focusMoved = false;
    // One read of the windows' connections, then the queue as it stands: SDL_PollEvent
    // would read them again for every event, and once more to find the queue empty.
    SDL_PumpEvents();
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        switch (event.type) {
        case SDL_QUIT: sink.CloseRequested(); break;
        case SDL_KEYDOWN:
            if (const int vk = VirtualKeyFromSdl(event.key.keysym.sym)) sink.KeyDown(vk);
            break;
        case SDL_KEYUP:
            if (const int vk = VirtualKeyFromSdl(event.key.keysym.sym)) sink.KeyUp(vk);
            break;
        case SDL_TEXTINPUT: sink.TextInput(event.text.text); break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                focused_.insert(event.window.windowID);
                focusMoved = true;
            }
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                focused_.erase(event.window.windowID);
                // A window of ours that is gone (a dialog closed) hands the focus on to
                // the next of ours, as a desktop does; its loss is not the application's.
                if (SDL_GetWindowFromID(event.window.windowID)) focusMoved = true;
            }
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) sink.CloseRequested();
            break;
        default: break;
        }
    }
    if (!focusMoved) return;
    const bool active = !focused_.empty();
    if (active == active_) return;
    active_ = active;
    sink.ActivationChanged(active);
}

void TApplication::WaitUntil(std::uint64_t deadlineMs) {
    const std::uint64_t now = Now();
    if (deadlineMs <= now) return;
    const int wait = static_cast<int>(deadlineMs - now);
    // Without a screen (no video at all, or SDL's dummy ones) no window event can come,
    // and SDL would look for one every millisecond: a plain sleep costs nothing. A quit
    // signal waits for the next pass.
    if (DisplayShowsNothing()) {
        SDL_Delay(static_cast<Uint32>(wait));
        return;
    }
    // A real display wakes us for its events as they come.
    SDL_WaitEventTimeout(nullptr, wait);
}

std::uint64_t TApplication::Now() const { return SDL_GetTicks64(); }

WaitSteps PlanWait(std::uint64_t nowUs, std::uint64_t deadlineUs, EventSource events) {
    WaitSteps steps;
    if (deadlineUs <= nowUs) return steps;
    if (events == EventSource::Connection) {
        steps.watchToDeadline = true;
        return steps;
    }
    steps.sleepToDeadline = true;
    if (events == EventSource::EventWait && deadlineUs - nowUs > WaitMarginMicros)
        steps.eventWaitMs = static_cast<int>((deadlineUs - nowUs - WaitMarginMicros) / 1000);
    return steps;
}

namespace {

// Until the descriptor has something to read or the deadline (a time of CLOCK_MONOTONIC)
// has come.
void WatchUntil(int descriptor, std::uint64_t deadlineUs) {
    pollfd watched{descriptor, POLLIN, 0};
    for (int round = 0; round < 1000; ++round) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t leftNs = static_cast<std::int64_t>(deadlineUs) * 1000 -
                                    (static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
        if (leftNs <= 0) return;
        const timespec left{static_cast<time_t>(leftNs / 1000000000), static_cast<long>(leftNs % 1000000000)};
        // Interrupted by a signal: the rest of the wait; anything else ends it.
        if (ppoll(&watched, 1, &left, nullptr) >= 0 || errno != EINTR) return;
    }
}

}  // namespace

void TApplication::WaitUntilMicros(std::uint64_t deadlineUs) {
    const EventSource source = WaitsOn();
    const WaitSteps steps = PlanWait(NowMicros(), deadlineUs, source);
    if (steps.watchToDeadline) {
        // What was read already, by SDL or by Xlib, waits to be handled: no wait at all.
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || connection_->SendAndCheckQueued()) return;
        WatchUntil(connection_->Descriptor(), deadlineUs);
        return;
    }
    if (steps.eventWaitMs > 0 && SDL_WaitEventTimeout(nullptr, steps.eventWaitMs) == 1) return;  // an event came first
    if (!steps.sleepToDeadline) return;
    // The deadline is a time of CLOCK_MONOTONIC, the clock of NowMicros.
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadlineUs / 1000000);
    at.tv_nsec = static_cast<long>(deadlineUs % 1000000) * 1000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
}

std::uint64_t TApplication::NowMicros() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

void TApplication::Sleep(int milliseconds) const {
    if (milliseconds > 0) SDL_Delay(static_cast<Uint32>(milliseconds));
}

}  // namespace kv
