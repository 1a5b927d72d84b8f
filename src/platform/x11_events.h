// The X connection a window's events come through, as far as a wait for them needs it:
// its descriptor, and whether Xlib already holds events read from it. Only
// application.cpp uses it; Xlib stays inside x11_events.cpp.
#pragma once

#include <optional>

struct SDL_Window;

namespace kv {

class X11EventConnection {
public:
    // None unless the window is on X11. The connection is SDL's own, and lives as long
    // as SDL's video does (at least as long as the window).
    static std::optional<X11EventConnection> Of(SDL_Window* window);

    int Descriptor() const { return descriptor_; }
    // Sends what Xlib holds for the server (a title, a cursor), so that nothing waits on
    // us while we wait; then whether events already read from the connection wait in
    // Xlib's queue, where no wait on the descriptor would see them. No reading.
    bool SendAndCheckQueued() const;

private:
    X11EventConnection(void* display, int descriptor) : display_(display), descriptor_(descriptor) {}

    void* display_;
    int descriptor_;
};

}  // namespace kv
