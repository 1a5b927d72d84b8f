/*
 * Takes the X display and its socket descriptor from an SDL window, so that a caller can wait on
 * the descriptor after flushing output and checking Xlib's queue.
 */
#include "platform/x11_events.h"

#include <SDL.h>
#include <SDL_syswm.h>

// Xlib last: its macros (None, True, Status, ...) reach nothing above.
#include <X11/Xlib.h>

namespace kv {

std::optional<X11EventConnection> X11EventConnection::Of(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads this version before filling the struct, so it is set first.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return std::nullopt;
    Display* display = info.info.x11.display;
    const int descriptor = ConnectionNumber(display);
    if (descriptor < 0) return std::nullopt;
    return X11EventConnection(display, descriptor);
}

bool X11EventConnection::SendAndCheckQueued() const {
    Display* display = static_cast<Display*>(display_);
    XFlush(display);
    return XEventsQueued(display, QueuedAlready) > 0;
}

}  // namespace kv
