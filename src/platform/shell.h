// The desktop's "open": web pages in the user's browser, files in whatever the desktop
// opens them with, through xdg-open. And the message boxes.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct SDL_Window;

namespace kv {

// Raised for a refused address, a missing file, or an opener that cannot be started.
class ShellError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Only web addresses are handed on: anything else reaching the opener could run a
// program of the server's choosing. Throws ShellError saying why.
void CheckWebAddress(std::string_view url);

// An opener that has run and said it could not open its target.
struct ShellOpenFailure {
    std::string target;
    int exitStatus = 0;  // 128 + n when killed by signal n
};

class DesktopShell {
public:
    // `opener` is looked up on PATH like a command, never run through a shell.
    explicit DesktopShell(std::string opener = "xdg-open");
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // Both return once the opener has started; it may take a while to bring up the
    // browser or editor. Throw ShellError without starting anything when the target is
    // refused, or when the opener is missing or cannot be started.
    void OpenUrl(std::string_view url);
    void OpenFile(const std::filesystem::path& file);

    // Collects the openers that have ended without waiting for the others, and returns
    // those that ended in failure.
    std::vector<ShellOpenFailure> Poll();
    // The same, waiting for every opener to end (scripted runs, tests).
    std::vector<ShellOpenFailure> WaitForAll();

private:
    struct Running {
        pid_t pid;
        std::string target;
    };
    void Start(const std::string& target);
    std::vector<ShellOpenFailure> Reap(bool wait);

    std::string opener_;
    std::vector<Running> running_;
};

enum class MessageKind { Information, Warning, Error, Question };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // An OK box; Question is shown as Information.
    virtual void Show(MessageKind kind, std::string_view caption, std::string_view text) = 0;
    // A Yes/No box; true for Yes.
    virtual bool Ask(std::string_view caption, std::string_view question) = 0;
};

// Real boxes over the game window (or on their own without one). Where the desktop
// cannot show a box at all, the text goes to standard error and a question counts as
// answered No.
class SdlMessageBoxes final : public MessageBoxes {
public:
    explicit SdlMessageBoxes(SDL_Window* parent = nullptr) : parent_(parent) {}
    void SetParent(SDL_Window* parent) { parent_ = parent; }
    void Show(MessageKind kind, std::string_view caption, std::string_view text) override;
    bool Ask(std::string_view caption, std::string_view question) override;

private:
    SDL_Window* parent_;
};

// Boxes for running without a screen: each is printed and recorded. Questions take
// the queued answers in order, then No, so an unattended run opens nothing.
class HeadlessMessageBoxes final : public MessageBoxes {
public:
    struct Shown {
        MessageKind kind;
        std::string caption;
        std::string text;
        bool answer = false;  // for a question
    };

    explicit HeadlessMessageBoxes(std::ostream& out);
    HeadlessMessageBoxes();  // prints to standard error

    void Show(MessageKind kind, std::string_view caption, std::string_view text) override;
    bool Ask(std::string_view caption, std::string_view question) override;

    void QueueAnswer(bool yes) { answers_.push_back(yes); }
    const std::vector<Shown>& History() const { return shown_; }

private:
    std::ostream& out_;
    std::vector<bool> answers_;
    std::size_t nextAnswer_ = 0;
    std::vector<Shown> shown_;
};

}  // namespace kv
