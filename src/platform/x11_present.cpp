#include "platform/x11_present.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <string_view>

// Xlib last: its macros (None, True, Status, ...) reach nothing above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace kv {

namespace {

// How long a picture waits at most for the X server to finish reading the one before.
constexpr auto kLongestWait = std::chrono::seconds(10);

// The displays whose server can see this machine's shared memory: a local socket.
bool IsLocalDisplay(std::string_view name) {
    return name.rfind(':', 0) == 0 || name.rfind("unix:", 0) == 0 || name.rfind('/', 0) == 0;
}

// Xlib's error handler is the process's. Errors on the presenter's own connection (the
// server refusing the shared memory, the window gone) are noted and stop the presenter;
// any other connection's go to the handler that was there before.
Display* errorsFrom = nullptr;
bool errorSeen = false;
XErrorHandler earlierHandler = nullptr;

int NoteError(Display* display, XErrorEvent* event) {
    if (display == errorsFrom) {
        errorSeen = true;
        return 0;
    }
    return earlierHandler ? earlierHandler(display, event) : 0;
}

}  // namespace

struct X11Presenter::X {
    Display* display = nullptr;  // a connection of our own: the completions come to it alone
    ::Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    int completion = 0;  // the event type of a put's completion
    std::uint32_t format = SDL_PIXELFORMAT_UNKNOWN;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool attached = false;
    bool pending = false;  // a put sent whose completion has not come yet

    ~X() {
        FreeImage();
        if (gc) XFreeGC(display, gc);
        if (display) {
            if (errorsFrom == display) {
                errorsFrom = nullptr;
                // A handler set after ours stays.
                const XErrorHandler current = XSetErrorHandler(earlierHandler);
                if (current != NoteError) XSetErrorHandler(current);
            }
            XCloseDisplay(display);
        }
    }

    void FreeImage() {
        if (!image) return;
        if (attached) {
            XShmDetach(display, &shm);
            XSync(display, False);
        }
        shmdt(shm.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        attached = false;
        pending = false;
    }
};

std::unique_ptr<X11Presenter> X11Presenter::Open(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    const char* name = DisplayString(info.info.x11.display);
    if (!name || !IsLocalDisplay(name)) return nullptr;
    auto x = std::make_unique<X>();
    x->display = XOpenDisplay(name);
    if (!x->display) return nullptr;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(x->display, &major, &minor, &pixmaps)) return nullptr;
    const bool littleEndian = SDL_BYTEORDER == SDL_LIL_ENDIAN;
    if (ImageByteOrder(x->display) != (littleEndian ? LSBFirst : MSBFirst)) return nullptr;
    XWindowAttributes attributes{};
    // Pixels as they are (true colour), or through a colour map SDL keeps as they are.
    if (!XGetWindowAttributes(x->display, info.info.x11.window, &attributes) || !attributes.visual ||
        (attributes.visual->c_class != TrueColor && attributes.visual->c_class != DirectColor))
        return nullptr;
    int bitsPerPixel = 0, count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(x->display, &count)) {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == attributes.depth) bitsPerPixel = formats[i].bits_per_pixel;
        XFree(formats);
    }
    x->format = SDL_MasksToPixelFormatEnum(bitsPerPixel, static_cast<Uint32>(attributes.visual->red_mask),
                                           static_cast<Uint32>(attributes.visual->green_mask),
                                           static_cast<Uint32>(attributes.visual->blue_mask), 0);
    if (x->format == SDL_PIXELFORMAT_UNKNOWN || SDL_BYTESPERPIXEL(x->format) < 2) return nullptr;
    x->window = info.info.x11.window;
    x->visual = attributes.visual;
    x->depth = attributes.depth;
    x->completion = XShmGetEventBase(x->display) + ShmCompletion;
    x->gc = XCreateGC(x->display, x->window, 0, nullptr);
    if (!x->gc) return nullptr;
    if (!errorsFrom) {
        const XErrorHandler earlier = XSetErrorHandler(NoteError);
        if (earlier != NoteError) earlierHandler = earlier;
        errorsFrom = x->display;
        errorSeen = false;
    }
    if (errorsFrom != x->display) return nullptr;  // one presenter at a time
    return std::unique_ptr<X11Presenter>(new X11Presenter(std::move(x)));
}

X11Presenter::X11Presenter(std::unique_ptr<X> x) : x_(std::move(x)) {}

X11Presenter::~X11Presenter() {
    if (x_ && x_->pending) WaitUntilRead();
}

std::uint8_t* X11Presenter::Pixels() const {
    return x_->image ? reinterpret_cast<std::uint8_t*>(x_->image->data) : nullptr;
}
int X11Presenter::Pitch() const { return x_->image ? x_->image->bytes_per_line : 0; }
int X11Presenter::Width() const { return x_->image ? x_->image->width : 0; }
int X11Presenter::Height() const { return x_->image ? x_->image->height : 0; }
std::uint32_t X11Presenter::Format() const { return x_->format; }

bool X11Presenter::Fit(int width, int height) {
    X& x = *x_;
    if (errorSeen) return false;
    if (x.image && x.image->width == width && x.image->height == height) return true;
    // The server must be done with the old image before its memory goes.
    if (x.image && !WaitUntilRead()) return false;
    x.FreeImage();
    x.image = XShmCreateImage(x.display, x.visual, static_cast<unsigned>(x.depth), ZPixmap, nullptr, &x.shm,
                              static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!x.image) return false;
    x.shm.shmid = shmget(IPC_PRIVATE,
                         static_cast<std::size_t>(x.image->bytes_per_line) * static_cast<std::size_t>(height),
                         IPC_CREAT | 0600);
    if (x.shm.shmid < 0) {
        XDestroyImage(x.image);
        x.image = nullptr;
        return false;
    }
    x.shm.shmaddr = static_cast<char*>(shmat(x.shm.shmid, nullptr, 0));
    if (x.shm.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(x.shm.shmid, IPC_RMID, nullptr);
        XDestroyImage(x.image);
        x.image = nullptr;
        return false;
    }
    x.image->data = x.shm.shmaddr;
    x.shm.readOnly = False;
    // One round trip per new image: a server that cannot see our memory refuses it here.
    XShmAttach(x.display, &x.shm);
    XSync(x.display, False);
    // The segment goes once both sides have let go of it.
    shmctl(x.shm.shmid, IPC_RMID, nullptr);
    x.attached = !errorSeen;
    if (!x.attached) {
        x.FreeImage();
        return false;
    }
    return true;
}

void X11Presenter::TakeEvents() {
    X& x = *x_;
    // XPending reads what has come without waiting for more.
    while (XPending(x.display) > 0) {
        XEvent event;
        XNextEvent(x.display, &event);
        if (event.type == x.completion) x.pending = false;
    }
}

bool X11Presenter::BeingRead() {
    if (x_->pending) TakeEvents();
    return x_->pending;
}

bool X11Presenter::WaitUntilRead() {
    X& x = *x_;
    if (!BeingRead()) return true;
    if (errorSeen) return false;
    ++waits_;
    waiting_ = true;
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (x.pending && !errorSeen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd connection{ConnectionNumber(x.display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(left.count()) + 1);
        TakeEvents();
    }
    waiting_ = false;
    return !x.pending;
}

void X11Presenter::Put(const Rows* rows, int count) {
    X& x = *x_;
    if (!x.image || count <= 0 || errorSeen) return;
    for (int i = 0; i < count; ++i) {
        XShmPutImage(x.display, x.window, x.gc, x.image, 0, rows[i].top, 0, rows[i].top,
                     static_cast<unsigned>(x.image->width), static_cast<unsigned>(rows[i].height),
                     i == count - 1 ? True : False);
        rowsSent_ += static_cast<std::uint64_t>(rows[i].height);
    }
    puts_ += static_cast<std::uint64_t>(count);
    x.pending = true;
    XFlush(x.display);
}

}  // namespace kv
