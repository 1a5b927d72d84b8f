/*
 * Hands web addresses and files to a desktop opener program, and shows messages or yes/no
 * questions through SDL or as plain text on a stream. An open request is checked first, then
 * spawned as a child process without waiting for it, and the child is remembered together with its
 * target. Later calls collect finished children and turn a non-zero exit into a failure, so a
 * refusal or failed start is thrown at once while a failure of the opener itself shows up only on
 * polling. Both kinds of message box share the same wording for message kinds.
 */
#include "platform/shell.h"

#include <SDL.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/names.h"

// POSIX leaves this declaration to the program; it passes the game's environment on to the opener.
extern char** environ;

namespace kv {

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// posix_spawn's attribute objects, released on every path out.
class SpawnSettings {
public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // The opener must not read the game's terminal, nor inherit its sockets (a
        // browser holding the session's listening port would keep it bound after we
        // have gone).
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        // Descriptors 0 to 2 stay, so the opener can still write to the game's output and error
        // streams.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        // Its own process group, so Ctrl+C in the game's terminal leaves the browser
        // alone; and no signal blocked or ignored because the game had it so.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // An ignored signal stays ignored across exec, so these have to be put back to their
        // defaults explicitly.
        for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
        // Group 0 means a new group numbered after the child's own pid.
        posix_spawnattr_setpgroup(&attributes_, 0);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        // The three values set above take effect only when their flags are named here.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    // Both objects may own memory that the destructor frees, so a copy would free it twice.
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

void CheckWebAddress(std::string_view url) {
    std::size_t separator = url.find("://");
    std::string scheme = LowerAscii(url.substr(0, separator));
    // The missing separator must be ruled out before the position is used below: npos + 3 would
    // wrap round to 2.
    if (separator == std::string_view::npos || (scheme != "http" && scheme != "https")) {
        throw ShellError("refusing to open " + Quoted(url) + ": only http and https addresses are opened");
    }
    std::string_view rest = url.substr(separator + 3);
    if (rest.empty() || rest.front() == '/') {
        throw ShellError("refusing to open " + Quoted(url) + ": the address names no host");
    }
    for (char c : url) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as a control
        // character without this cast.
        auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) {
            throw ShellError("refusing to open " + Quoted(url) + ": the address holds a space or control character");
        }
    }
}

DesktopShell::DesktopShell(std::string opener) : opener_(std::move(opener)) {}

DesktopShell::~DesktopShell() { Reap(false); }

void DesktopShell::OpenUrl(std::string_view url) {
    CheckWebAddress(url);
    Start(std::string(url));
}

void DesktopShell::OpenFile(const std::filesystem::path& file) {
    std::error_code error;
    // Absolute, so that a name beginning with '-' cannot pass for an option.
    std::filesystem::path full = std::filesystem::absolute(file, error);
    // The error_code overloads report trouble without throwing, so a path that can't be examined
    // also ends in a ShellError.
    if (error || !std::filesystem::exists(full, error)) {
        throw ShellError("cannot open " + Quoted(file.string()) + ": there is no such file");
    }
    Start(full.string());
}

void DesktopShell::Start(const std::string& target) {
    Reap(false);
    SpawnSettings settings;
    std::string program = opener_;
    std::string argument = target;
    // argv wants writable, null-terminated strings, hence the local copies; the null pointer ends
    // the list.
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // The error number is the return value, not errno. No shell is involved, so the target reaches
    // the opener as one argument whatever characters it holds.
    int result = posix_spawnp(&pid, program.c_str(), settings.Actions(), settings.Attributes(), argv, environ);
    if (result == ENOENT) {
        throw ShellError("cannot open " + Quoted(target) + ": " + opener_ +
                         " is not installed (not found on PATH; it comes with xdg-utils)");
    }
    if (result != 0) {
        throw ShellError("cannot open " + Quoted(target) + ": " + opener_ +
                         " cannot be started: " + std::strerror(result));
    }
    running_.push_back({pid, target});
}

std::vector<ShellOpenFailure> DesktopShell::Poll() { return Reap(false); }

std::vector<ShellOpenFailure> DesktopShell::WaitForAll() { return Reap(true); }

// Asks after each child once. With wait set it blocks until all have ended and running_ becomes
// empty; otherwise children still at work are kept for the next call.
std::vector<ShellOpenFailure> DesktopShell::Reap(bool wait) {
    std::vector<ShellOpenFailure> failures;
    std::vector<Running> stillRunning;
    for (Running& r : running_) {
        int status = 0;
        pid_t result;
        do {
            result = waitpid(r.pid, &status, wait ? 0 : WNOHANG);
        } while (result < 0 && errno == EINTR);
        // Only WNOHANG gives 0, meaning the child is still running.
        if (result == 0) {
            stillRunning.push_back(std::move(r));
            continue;
        }
        if (result < 0) continue;  // already collected elsewhere; nothing to report
        // Death by signal is reported the way shells do it: SIGTERM, 15, becomes 143.
        int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (exitStatus != 0) failures.push_back({std::move(r.target), exitStatus});
    }
    // Collected pids must leave the list, since the system may give the same number to another
    // process.
    running_ = std::move(stillRunning);
    return failures;
}

namespace {

Uint32 BoxFlags(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning: return SDL_MESSAGEBOX_WARNING;
    case MessageKind::Error: return SDL_MESSAGEBOX_ERROR;
    case MessageKind::Information:
    case MessageKind::Question: break;
    }
    // SDL has no flag for questions, so they share the information look.
    return SDL_MESSAGEBOX_INFORMATION;
}

const char* KindName(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning: return "warning";
    case MessageKind::Error: return "error";
    case MessageKind::Question: return "question";
    case MessageKind::Information: break;
    }
    return "information";
}

}  // namespace

void SdlMessageBoxes::Show(MessageKind kind, std::string_view caption, std::string_view text) {
    // SDL needs null-terminated text, which a string_view doesn't promise.
    std::string c(caption);
    std::string t(text);
    if (SDL_ShowSimpleMessageBox(BoxFlags(kind), c.c_str(), t.c_str(), parent_) != 0) {
        std::cerr << "[" << c << "] " << KindName(kind) << ": " << t << "\n(no message box: " << SDL_GetError()
                  << ")\n";
    }
}

bool SdlMessageBoxes::Ask(std::string_view caption, std::string_view question) {
    std::string c(caption);
    std::string q(question);
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.window = parent_;
    box.title = c.c_str();
    box.message = q.c_str();
    box.numbuttons = 2;
    box.buttons = buttons;
    int pressed = 0;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) {
        std::cerr << "[" << c << "] question: " << q << " -> No\n";
        return false;
    }
    // pressed receives the button's id, not its position. Closing the box without choosing gives
    // -1, which counts as No.
    return pressed == 1;
}

HeadlessMessageBoxes::HeadlessMessageBoxes(std::ostream& out) : out_(out) {}

HeadlessMessageBoxes::HeadlessMessageBoxes() : HeadlessMessageBoxes(std::cerr) {}

void HeadlessMessageBoxes::Show(MessageKind kind, std::string_view caption, std::string_view text) {
    out_ << "[" << caption << "] " << KindName(kind) << ": " << text << "\n";
    out_.flush();
    shown_.push_back({kind, std::string(caption), std::string(text)});
}

bool HeadlessMessageBoxes::Ask(std::string_view caption, std::string_view question) {
    // Prepared answers are used up in order, and the index moves only while one is left. With two
    // answers, a third question gets No and the index stays at 2.
    bool answer = nextAnswer_ < answers_.size() && answers_[nextAnswer_++];
    out_ << "[" << caption << "] question: " << question << " -> " << (answer ? "Yes" : "No") << "\n";
    out_.flush();
    shown_.push_back({MessageKind::Question, std::string(caption), std::string(question), answer});
    return answer;
}

}  // namespace kv
