// The start-up dialog: the application's main window. Its own window comes with the
// settings file; until then the program starts play through StartPlay directly, on
// the choices of the command line.
#pragma once

#include "app/main_form.h"

namespace kv {

class TDXPlayForm;

class TStartForm {
public:
    TStartForm(TMainForm& mainForm, TDXPlayForm& lobby) : mainForm_(mainForm), lobby_(lobby) {}

    StartChoices Choices;

    // The start button: the display at the chosen bit count, play, hide, open the session.
    void StartPlay();
    // Closing this dialog ends the program.
    void Close();
    bool Visible() const { return visible_; }

private:
    TMainForm& mainForm_;
    TDXPlayForm& lobby_;
    bool visible_ = true;
};

// The login exchange's windows; they are made at start-up and shown only by the login.
class TWaitForm {};
class TSubmitForm {};

}  // namespace kv
