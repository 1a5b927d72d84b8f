// The login exchange's two windows. TSubmitForm posts the player's name to the login
// address and carries out what the server answers; it stays hidden. TWaitForm is shown
// while the request runs, with an Abort button that ends it.
//
// The request never blocks: SubmitBtnClick starts it and the main loop calls Poll, so the
// windows (the wait window's Abort among them) and the session go on working meanwhile.
// These are the windows' models; WaitDialog and InputBoxDialog draw them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/login.h"
#include "frontend/settings.h"
#include "platform/gui.h"
#include "platform/http_client.h"
#include "platform/shell.h"

namespace kv {

inline constexpr std::string_view kWaitFormCaption = "サーバーデーター送信";
inline constexpr std::string_view kWaitFormBusy = "通信中.....";
inline constexpr std::string_view kWaitFormNote = "＊時間帯によっては30～60秒近くかかることがあります。";
inline constexpr int kWaitFormWidth = 311;
inline constexpr int kWaitFormHeight = 75;

// The modal results the login window can be left with.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

class TWaitForm {
public:
    // Set by the login window: what the Abort button does.
    std::function<void()> OnAbort;

    void FormCreate() { Caption = kWaitFormCaption; }
    void Show() { visible_ = true; }
    void Close() { visible_ = false; }
    bool Visible() const { return visible_; }
    void WaitAbortClick() {
        if (OnAbort) OnAbort();
    }

    std::string Caption;

private:
    bool visible_ = false;
};

// What the login window reaches outside itself.
struct SubmitFormContext {
    LoginSettings login;
    HttpClient& http;
    MessageBoxes& boxes;
    DesktopShell& shell;
    TWaitForm& wait;
    std::string title = "Korvastel";
    // The start-up dialog's StartWithServerAddress.
    std::function<void(const std::string& serverData)> StartWithServerAddress;
    // The program-wide error handler (the error log).
    std::function<void(const std::exception&)> HandleError;
    // An input box with a caption, a prompt and a default answer; the answer is not used.
    // Without one the question is shown as a message.
    std::function<void(const std::string& caption, const std::string& prompt, const std::string& answer)> InputBox;
    // Stops carrying out an answer once the program is ending.
    std::function<bool()> Ending;
};

class TSubmitForm {
public:
    explicit TSubmitForm(SubmitFormContext context);

    // The login request with this player name. Does nothing while one is running.
    void SubmitBtnClick(const std::string& playerName);
    void CancelBtnClick() { ModalResult = mrCancel; }
    // Moves the running request on; when it has ended, closes the wait window and carries
    // out the answer. True in the call that did so.
    bool Poll();
    bool Running() const { return context_.http.Running(); }
    // The answer's commands, in order (what Poll does with a finished request's lines).
    void HandleAnswer(const std::vector<std::string>& lines);

    bool Enabled = true;
    int ModalResult = mrNone;

private:
    void Carry(const LoginAction& action);

    SubmitFormContext context_;
};

// The wait window on the screen.
class WaitDialog {
public:
    WaitDialog(TWaitForm& form, bool visible = true);
    ~WaitDialog();
    WaitDialog(const WaitDialog&) = delete;
    WaitDialog& operator=(const WaitDialog&) = delete;

    GuiWindow& Window() { return *window_; }
    // Draws a frame; the Abort button's click is carried out after the frame.
    void Frame();
    GuiRect AbortRect() const { return abortRect_; }

private:
    TWaitForm& form_;
    std::unique_ptr<GuiWindow> window_;
    GuiRect abortRect_;
};

// A small window asking for one line of text, as the login server's input command does.
// Runs modally; OK, Enter, Cancel, Escape or the close button end it.
struct InputBoxResult {
    bool accepted = false;
    std::string text;
};
InputBoxResult RunInputBox(const std::string& caption, const std::string& prompt, const std::string& answer,
                           const GuiScript* script = nullptr);

}  // namespace kv
