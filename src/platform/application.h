// The application object: the window events of the one game thread, turned into the
// calls the game's windows expect (keys as virtual-key codes, focus, close).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/x11_events.h"

union SDL_Event;

namespace kv {

// What a window wants to hear of the event stream.
class ApplicationEvents {
public:
    virtual ~ApplicationEvents() = default;
    virtual void KeyDown(int virtualKey) { (void)virtualKey; }
    virtual void KeyUp(int virtualKey) { (void)virtualKey; }
    virtual void TextInput(const std::string& utf8) { (void)utf8; }
    // The application as a whole became active (one of its windows took the keyboard
    // focus while none had it) or inactive (the last of them lost it). The focus moving
    // from one of its windows to another is no change.
    virtual void ActivationChanged(bool active) { (void)active; }
    virtual void CloseRequested() {}
};

// How a wait for a deadline on the microsecond clock is made. Where the window's events
// come through a connection we can watch (X11), the wait is one poll of it that ends on
// the deadline itself or as soon as anything arrives: a single wake-up when nothing
// happens. Elsewhere SDL's event wait has to do: it counts whole milliseconds of a
// millisecond clock and may end a millisecond or so late, so it takes only the whole
// milliseconds that end at least WaitMarginMicros before the deadline; a sleep to the
// deadline itself (an absolute time, so not late by its own start) does the rest.
// Without a screen no event can come, and the sleep is all.
enum class EventSource {
    None,        // no screen
    EventWait,   // only SDL's event wait can tell of an event
    Connection,  // the window's connection to its display can be watched
};
struct WaitSteps {
    bool watchToDeadline = false;  // watch the connection until the deadline
    int eventWaitMs = 0;           // 0: no event wait
    bool sleepToDeadline = false;  // then, unless an event came, sleep to the deadline
};
constexpr std::uint64_t WaitMarginMicros = 2000;
WaitSteps PlanWait(std::uint64_t nowUs, std::uint64_t deadlineUs, EventSource events);

class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    std::string Title;

    // Hands every waiting event to the sink; returns without waiting. SDL reads its
    // windows' connections once per call.
    void ProcessEvents(ApplicationEvents& sink);
    // Sleeps until an event arrives or the deadline (milliseconds of Now()) passes.
    void WaitUntil(std::uint64_t deadlineMs);
    std::uint64_t Now() const;
    // The same in microseconds of a steady clock of its own (not comparable with Now()),
    // for what must keep time closer than a millisecond: the frame timer.
    void WaitUntilMicros(std::uint64_t deadlineUs);
    std::uint64_t NowMicros() const;
    // How WaitUntilMicros would wait now: through a window's connection once a window of
    // the application is on X11.
    EventSource WaitsOn();
    // Holds the thread without looking at events (they wait in the queue).
    void Sleep(int milliseconds) const;

    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Whether the application is active, as its windows' focus events have told.
    bool Active() const { return active_; }

private:
    bool terminated_ = false;
    // Started by the player, the program is the one in front.
    bool active_ = true;
    std::set<std::uint32_t> focused_;  // ids of our windows holding the focus
    bool eventsInitialised_ = false;

    // The windows that have had events, by id, as an event watch sees them pushed, and
    // the connection of the one whose connection the waits watch.
    static int NoteWindow(void* self, SDL_Event* event);
    const X11EventConnection* WatchedConnection();
    std::vector<std::uint32_t> windows_;
    std::uint32_t watchedWindow_ = 0;
    std::optional<X11EventConnection> connection_;
};

}  // namespace kv
