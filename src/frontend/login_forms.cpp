#include "frontend/login_forms.h"

#include "platform/gui_widgets.h"
#include "platform/utf8.h"

namespace kv {

TSubmitForm::TSubmitForm(SubmitFormContext context) : context_(std::move(context)) {
    context_.wait.OnAbort = [this] { context_.http.Abort(); };
}

void TSubmitForm::SubmitBtnClick(const std::string& playerName) {
    if (context_.http.Running()) return;
    // The request carries the agent name and the body; the key stays with us.
    const HttpRequest request = BuildLoginRequest(context_.login, playerName);
    Enabled = false;
    context_.wait.Show();
    context_.http.Post(request);
}

bool TSubmitForm::Poll() {
    if (!context_.http.Poll()) return false;
    context_.wait.Close();
    Enabled = true;
    HandleAnswer(LoginAnswerLines(context_.http.Answer()));
    return true;
}

void TSubmitForm::HandleAnswer(const std::vector<std::string>& lines) {
    const LoginAnswerPlan plan = HandleLoginAnswer(lines);
    for (const LoginAction& action : plan.actions) {
        if (context_.Ending && context_.Ending()) return;
        Carry(action);
    }
    if (context_.Ending && context_.Ending()) return;
    if (plan.failure) {
        if (context_.HandleError) context_.HandleError(LoginError(*plan.failure));
        return;
    }
    if (plan.showNoValidData) context_.boxes.Show(MessageKind::Error, context_.title, LoginNoValidData);
}

namespace {

// The box before a page is opened: the server's question as it stands, and on a line of
// its own the address that a yes opens.
std::string UrlQuestion(std::string_view question, std::string_view address) {
    // The address comes from outside like the question: made safe here too, so that no
    // line end or terminal control in it can move or hide what the box shows.
    return std::string(question) + "\n" + SafeText(address);
}

}  // namespace

void TSubmitForm::Carry(const LoginAction& action) {
    const auto& args = action.args;
    switch (action.command) {
    case LoginCommand::lcMessage:
        context_.boxes.Show(MessageKind::Information, context_.title, args.at(0));
        ModalResult = mrOk;
        break;
    case LoginCommand::lcErrorMessage: context_.boxes.Show(MessageKind::Error, context_.title, args.at(0)); break;
    case LoginCommand::lcInput:
        if (context_.InputBox)
            context_.InputBox(args.at(0), args.at(1), args.at(2));
        else
            context_.boxes.Show(MessageKind::Information, args.at(0), args.at(1));
        break;
    case LoginCommand::lcUrlOpen:
        // The server names the address; only a web page is ever opened, and only when the
        // player says yes to the question with the address itself in front of them: the
        // server's words alone could name one page and open another.
        if (context_.boxes.Ask(context_.title, UrlQuestion(args.at(0), args.at(1)))) {
            try {
                context_.shell.OpenUrl(args.at(1));
            } catch (const ShellError& e) {
                if (context_.HandleError) context_.HandleError(e);
            }
        }
        break;
    case LoginCommand::lcStart:
        if (context_.StartWithServerAddress) context_.StartWithServerAddress(args.at(0));
        break;
    }
}

// ---- the wait window ----

WaitDialog::WaitDialog(TWaitForm& form, bool visible) : form_(form) {
    GuiWindowOptions options;
    options.Title = form.Caption.empty() ? std::string(kWaitFormCaption) : form.Caption;
    options.Width = kWaitFormWidth;
    options.Height = kWaitFormHeight;
    options.Visible = visible;
    options.FontPixels = 12.0f;
    window_ = std::make_unique<GuiWindow>(std::move(options));
    for (std::string_view text : {kWaitFormCaption, kWaitFormBusy, kWaitFormNote}) window_->AddGlyphs(text);
}

WaitDialog::~WaitDialog() = default;

void WaitDialog::Frame() {
    window_->BeginFrame();
    gui::TextAt(kWaitFormBusy, 16, 10, gui::kNavy, true);
    gui::TextAt(kWaitFormNote, 16, 32);
    gui::SetCursor(118, 48);
    const bool abort = gui::Button("Abort", 75, 23);
    abortRect_ = gui::LastRect();
    window_->EndFrame();
    if (abort) form_.WaitAbortClick();
}

// ---- the input box ----

InputBoxResult RunInputBox(const std::string& caption, const std::string& prompt, const std::string& answer,
                           const GuiScript* script) {
    GuiWindowOptions options;
    options.Title = caption;
    options.Width = 360;
    options.Height = 110;
    options.FontPixels = 12.0f;
    GuiWindow window(std::move(options));
    for (const std::string* text : {&caption, &prompt, &answer}) window.AddGlyphs(*text);
    window.AddGlyphs("キャンセル");
    InputBoxResult result{false, answer};
    bool finished = false;
    bool focus = true;
    const auto frame = [&] {
        gui::Text(prompt);
        gui::FieldOptions field;
        field.TakeFocus = focus;
        focus = false;
        gui::TextField("answer", result.text, field);
        const gui::Layout layout = gui::CurrentLayout();
        gui::SetCursor(layout.WindowWidth - layout.PaddingX - 2 * 84 - layout.SpacingX,
                       layout.WindowHeight - layout.PaddingY - 26);
        const bool ok = gui::Button("OK", 84, 24) || gui::KeyPressed(GuiKey::Enter);
        gui::SameLine();
        const bool cancel = gui::Button("キャンセル", 84, 24) || gui::KeyPressed(GuiKey::Escape);
        if (cancel) {
            finished = true;
        } else if (ok) {
            result.accepted = true;
            finished = true;
        }
        return !finished;
    };
    RunModal(window, frame, script);
    return result;
}

}  // namespace kv
