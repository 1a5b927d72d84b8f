#include "platform/application.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <SDL.h>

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
}

TApplication::~TApplication() {
    // The application ends the process's use of SDL, and with it SDL's own helpers
    // (the desktop bus connection among them).
    if (eventsInitialised_) SDL_Quit();
}

void TApplication::ProcessEvents(ApplicationEvents& sink) {
    SDL_Event event;
    // The focus leaving one window and reaching another comes as two events; only
    // once both are in is it known whether the application itself lost it.
    bool focusMoved = false;
    while (SDL_PollEvent(&event)) {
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

WaitSteps PlanWait(std::uint64_t nowUs, std::uint64_t deadlineUs, bool eventsCanCome) {
    WaitSteps steps;
    if (deadlineUs <= nowUs) return steps;
    steps.sleepToDeadline = true;
    if (eventsCanCome && deadlineUs - nowUs > WaitMarginMicros)
        steps.eventWaitMs = static_cast<int>((deadlineUs - nowUs - WaitMarginMicros) / 1000);
    return steps;
}

void TApplication::WaitUntilMicros(std::uint64_t deadlineUs) {
    const WaitSteps steps = PlanWait(NowMicros(), deadlineUs, !DisplayShowsNothing());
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
