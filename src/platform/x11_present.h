// Pictures handed to an SDL window on X11 through a shared-memory image of our own, with
// no round trip to the X server per frame: the rows are put and flushed, and only before
// the next picture is written into the image does the presenter make sure the server has
// finished reading it (the put's completion event, which is normally waiting by then).
// Only display.cpp uses it; Xlib stays inside x11_present.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

struct SDL_Window;

namespace kv {

class X11Presenter {
public:
    // Null unless the window is on an X server of this machine that has MIT-SHM and a
    // true-colour visual the image can be made in.
    static std::unique_ptr<X11Presenter> Open(SDL_Window* window);
    ~X11Presenter();
    X11Presenter(const X11Presenter&) = delete;
    X11Presenter& operator=(const X11Presenter&) = delete;

    // Makes the image width × height (a new one when the size changed, once the server has
    // finished reading the old one). False when it cannot be made.
    bool Fit(int width, int height);
    // The image's pixels, in the window's own format (an SDL_PixelFormatEnum).
    std::uint8_t* Pixels() const;
    int Pitch() const;
    int Width() const;
    int Height() const;
    std::uint32_t Format() const;
    // Whether the server may still read the image (a put whose completion has not come).
    bool BeingRead();
    // Waits until the server has finished reading the image, at most a few seconds. False
    // when it has not by then: nothing may be written into the image.
    bool WaitUntilRead();
    // Sends these rows of the image (whole rows from x = 0 to the image's width) to the
    // window, the last put asking for its completion, and flushes them out.
    struct Rows {
        int top;
        int height;
    };
    void Put(const Rows* rows, int count);

    // What the presenter has done, for tests: puts sent, window rows in them, times a
    // picture had to wait for the server's reading, and whether one waits right now.
    std::uint64_t Puts() const { return puts_; }
    std::uint64_t RowsSent() const { return rowsSent_; }
    std::uint64_t Waits() const { return waits_; }
    bool Waiting() const { return waiting_.load(); }

private:
    struct X;
    explicit X11Presenter(std::unique_ptr<X> x);
    void TakeEvents();

    std::unique_ptr<X> x_;
    std::uint64_t puts_ = 0;
    std::uint64_t rowsSent_ = 0;
    std::uint64_t waits_ = 0;
    std::atomic<bool> waiting_{false};
};

}  // namespace kv
