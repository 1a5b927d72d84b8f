// The application object: the window events of the one game thread, turned into the
// calls the game's windows expect (keys as virtual-key codes, focus, close).
#pragma once

#include <cstdint>
#include <set>
#include <string>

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

// How a wait for a deadline on the microsecond clock is made. The event wait counts whole
// milliseconds of a millisecond clock and may end a millisecond or so late, so it takes
// only the whole milliseconds that end at least WaitMarginMicros before the deadline;
// a sleep to the deadline itself (an absolute time, so not late by its own start) does
// the rest. Without a screen no event can come, and the sleep is all.
struct WaitSteps {
    int eventWaitMs = 0;           // 0: no event wait
    bool sleepToDeadline = false;  // then, unless an event came, sleep to the deadline
};
constexpr std::uint64_t WaitMarginMicros = 2000;
WaitSteps PlanWait(std::uint64_t nowUs, std::uint64_t deadlineUs, bool eventsCanCome);

class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    std::string Title;

    // Hands every waiting event to the sink; returns without waiting.
    void ProcessEvents(ApplicationEvents& sink);
    // Sleeps until an event arrives or the deadline (milliseconds of Now()) passes.
    void WaitUntil(std::uint64_t deadlineMs);
    std::uint64_t Now() const;
    // The same in microseconds of a steady clock of its own (not comparable with Now()),
    // for what must keep time closer than a millisecond: the frame timer.
    void WaitUntilMicros(std::uint64_t deadlineUs);
    std::uint64_t NowMicros() const;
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
};

}  // namespace kv
