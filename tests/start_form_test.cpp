// The start-up dialog: its model against settings files, its buttons through a recording
// opener, and its real window driven by synthetic clicks under the dummy video driver.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/start_dialog.h"
#include "frontend/start_form.h"
#include "platform/gui_widgets.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every \r\n as it is, so the tests can compare the settings file byte for byte.
// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// caller goes on. An existing file is cut to nothing first.
void WriteAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A folder of its own for each test, with what the dialog's buttons open.
class StartFormTest : public ::testing::Test {
protected:
    // The process id and the test's name in the path keep tests that run side by side out of each
    // other's files. Only the path is known while the members are built; the folder itself is made
    // in the body.
    StartFormTest()
        : folder_(fs::temp_directory_path() / ("kv_start_form_" + std::to_string(getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          settings_(folder_),
          files_{folder_, folder_},
          boxes_(quiet_) {
        // Only the settings files of these tests count, not a login set up in the shell.
        for (const char* v : {"KORVASTEL_LOGIN_URL", "KORVASTEL_LOGIN_AGENT", "KORVASTEL_LOGIN_KEY"}) unsetenv(v);
        // A folder left by an earlier run with the same process id would bring its own settings
        // file, and tests that count on starting without one would read it.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The desktop's opener, replaced by one that writes down what it was asked to open.
        opener_ = folder_ / "opener.sh";
        // The script appends its first argument as one line. Appending matters because several
        // openers may run at once, and each must leave the others' lines in place.
        WriteAll(opener_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (folder_ / "opened.txt").string() + "\"\n");
        chmod(opener_.c_str(), 0755);
        // The shell is made last, since it needs the path of the opener, which is written and made
        // executable just above.
        shell_ = std::make_unique<DesktopShell>(opener_.string());
    }
    // An opener still running could write opened.txt into the folder while it is being deleted, so
    // all are waited for first. The error_code form of remove_all reports a failure without
    // throwing, which a destructor must not do.
    ~StartFormTest() override {
        shell_->WaitForAll();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path Ini() const { return folder_ / "Korvastel.ini"; }

    // A dialog whose hooks write down what it asked of the program.
    std::unique_ptr<TStartForm> MakeForm() {
        // The hooks capture this fixture, so a form must not outlive it. The call log is shared by
        // every form a test makes and is not emptied here; a test that needs a fresh log clears it
        // itself.
        StartFormHooks hooks;
        hooks.PreparePlay = [this](const StartChoices& c) {
            calls_.push_back("PreparePlay");
            // A copy is kept so that the choices can be checked after the click has returned.
            played_ = c;
        };
        hooks.OpenSession = [this] { calls_.push_back("OpenSession"); };
        hooks.SetServerAddress = [this](const GameServerAddress& a) {
            calls_.push_back("SetServerAddress " + a.host + ":" + std::to_string(a.port));
        };
        // The flag is read at the time of the question, so a test can open a session after the
        // form was made, and CloseSession below makes later answers false.
        hooks.SessionOpen = [this] { return sessionOpen_; };
        hooks.CloseSession = [this] {
            calls_.push_back("CloseSession");
            sessionOpen_ = false;
        };
        hooks.Terminate = [this](int status) { calls_.push_back("Terminate " + std::to_string(status)); };
        hooks.HandleError = [this](const std::exception& e) { calls_.push_back(std::string("Error ") + e.what()); };
        hooks.SubmitLogin = [this](const std::string& name) { calls_.push_back("SubmitLogin " + name); };
        return std::make_unique<TStartForm>(StartFormContext{settings_, files_, boxes_, *shell_, "Korvastel"},
                                            std::move(hooks));
    }

    // Waiting for the openers comes first, or lines still to be written would be missed. When
    // nothing was opened there is no file, and the result is an empty list.
    std::vector<std::string> Opened() {
        shell_->WaitForAll();
        std::vector<std::string> lines;
        std::ifstream in(folder_ / "opened.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path folder_;
    Settings settings_;
    ProgramFiles files_;
    // Must stay declared before boxes_: members are built in the order of declaration, and boxes_
    // takes this stream in its constructor. In the same way folder_ comes before settings_ and
    // files_.
    std::ostringstream quiet_;
    HeadlessMessageBoxes boxes_;
    fs::path opener_;
    std::unique_ptr<DesktopShell> shell_;
    std::vector<std::string> calls_;
    StartChoices played_;
    bool sessionOpen_ = false;
};

TEST_F(StartFormTest, FormCreateReadsTheSettingsAndSetsTheRadioButtons) {
    struct Case {
        const char* file;  // nullptr: no settings file at all
        std::string name;
        bool first, eightBit, fullScreen, background;
    };
    // Missing keys count as true. In the third case 0x0 is read as hexadecimal zero and gives
    // false, abc is no number and leaves the default true, and 0X10 is 16, so true. The fourth
    // shows that letter case and spaces around the equals sign do not matter, the last that a key
    // in another section is ignored.
    const Case cases[] = {
        {nullptr, "", true, true, true, true},
        {"[SYSTEM]\r\nPLAYERNAME=Hana\r\nFIRST=0\r\nEIGHTBIT=0\r\nFULLSCR=0\r\nBGD=0\r\n", "Hana", false, false, false,
         false},
        {"[SYSTEM]\r\nEIGHTBIT=0x0\r\nFULLSCR=abc\r\nBGD=0X10\r\n", "", true, false, true, true},
        {"[system]\nfullscr = 0\n", "", true, true, false, true},
        {"[OTHER]\nEIGHTBIT=0\n", "", true, true, true, true},
    };
    for (const Case& c : cases) {
        // The first case needs the file to be absent, and no case may see the one before it.
        fs::remove(Ini());
        if (c.file) WriteAll(Ini(), c.file);
        auto form = MakeForm();
        form->FormCreate();
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        EXPECT_EQ(form->NameEdit, c.name);
        EXPECT_EQ(form->FirstRun, c.first);
        EXPECT_EQ(form->UseEightBit, c.eightBit);
        EXPECT_EQ(form->UseFullScreen, c.fullScreen);
        EXPECT_EQ(form->ShowBackground, c.background);
        // The six buttons are three pairs in the order colour depth, screen, background. In each
        // pair the second is the opposite of the first, so exactly one is down.
        const TStartForm::RadioStates expected{c.eightBit,    !c.eightBit,  c.fullScreen,
                                               !c.fullScreen, c.background, !c.background};
        EXPECT_EQ(form->Radios, expected);
        // The unit list has no choice until the dialog is first painted, then entry 0.
        EXPECT_EQ(form->AircraftListIndex, -1);
        form->FormPaint();
        EXPECT_EQ(form->AircraftListIndex, 0);
        // Painting happens again and again, so a choice made by the player has to survive the next
        // paint.
        form->AircraftListIndex = 2;
        form->FormPaint();
        EXPECT_EQ(form->AircraftListIndex, 2) << "only the first paint chooses";
    }
}

TEST_F(StartFormTest, EachRadioClickSetsItsFlagAndAllSixButtons) {
    auto form = MakeForm();
    form->FormCreate();
    struct Step {
        void (TStartForm::*click)();
        TStartForm::RadioStates after;
    };
    // All steps act on one form, so each row also holds what the earlier clicks left. From the
    // defaults {true, false, true, false, true, false} the first click changes only the first
    // pair. The repeated BgdOffClick shows that a click sets its value and does not toggle it.
    const Step steps[] = {
        {&TStartForm::HighColClick, {false, true, true, false, true, false}},
        {&TStartForm::WinScrClick, {false, true, false, true, true, false}},
        {&TStartForm::BgdOffClick, {false, true, false, true, false, true}},
        {&TStartForm::BgdOffClick, {false, true, false, true, false, true}},
        {&TStartForm::EightBitClick, {true, false, false, true, false, true}},
        {&TStartForm::FullScrClick, {true, false, true, false, false, true}},
        {&TStartForm::BgdOnClick, {true, false, true, false, true, false}},
    };
    for (const Step& step : steps) {
        (form.get()->*step.click)();
        EXPECT_EQ(form->Radios, step.after);
        EXPECT_EQ(form->UseEightBit, step.after.EightBit);
        EXPECT_EQ(form->UseFullScreen, step.after.FullScr);
        EXPECT_EQ(form->ShowBackground, step.after.BgdOn);
    }
}

TEST_F(StartFormTest, FormDestroyWritesTheFiveKeysInOrderAndKeepsWhatElseTheFileHeld) {
    {
        auto form = MakeForm();
        form->FormCreate();
        form->NameEdit = "Hana";
        form->HighColClick();
        form->BgdOffClick();
        form->FormDestroy();
    }
    // The file did not exist, so it is created whole. FULLSCR keeps its default of 1 because
    // nothing clicked it, and FIRST becomes 0 whatever it was when read.
    EXPECT_EQ(ReadAll(Ini()), "[SYSTEM]\r\nPLAYERNAME=Hana\r\nFIRST=0\r\nEIGHTBIT=0\r\nFULLSCR=1\r\nBGD=0\r\n");
    // Keys already there keep their lines; missing ones go at the end of the section.
    WriteAll(Ini(), "; mine\r\n[SYSTEM]\r\nSCALE=2\r\nBGD=1\r\n[LOGIN]\r\nURL=http://x/\r\n");
    {
        auto form = MakeForm();
        form->FormCreate();
        // The file just written has no FIRST key, so this counts as a first run, and FormDestroy
        // still stores 0.
        EXPECT_TRUE(form->FirstRun);
        form->FormDestroy();
    }
    // BGD stays on its own line ahead of PLAYERNAME, while the four missing keys go in before
    // [LOGIN]. EIGHTBIT is 1 again because this form read a file without that key.
    EXPECT_EQ(ReadAll(Ini()),
              "; mine\r\n[SYSTEM]\r\nSCALE=2\r\nBGD=1\r\nPLAYERNAME=\r\nFIRST=0\r\nEIGHTBIT=1\r\nFULLSCR=1\r\n"
              "[LOGIN]\r\nURL=http://x/\r\n");
    // Neither save reported an error, and destroying the form does not end the program or touch a
    // session.
    EXPECT_TRUE(calls_.empty());
}

TEST_F(StartFormTest, AFailedWriteGoesToTheErrorHandler) {
    // A folder where the settings file should be: the write cannot replace it.
    fs::create_directories(Ini());
    auto form = MakeForm();
    form->FormDestroy();
    ASSERT_EQ(calls_.size(), 1u);
    // Finding the prefix at position 0 is a starts-with test; the wording of the error itself is
    // left open.
    EXPECT_EQ(calls_[0].rfind("Error ", 0), 0u) << calls_[0];
}

TEST_F(StartFormTest, StartPlayPreparesTheDisplayHidesTheDialogAndOpensTheSession) {
    auto form = MakeForm();
    form->FormCreate();
    form->FormPaint();
    form->HighColClick();
    form->WinScrClick();
    form->AircraftListIndex = 3;
    ASSERT_TRUE(form->Visible());
    form->HClick();
    // The order counts: the display is prepared with the choices before the session is opened.
    EXPECT_EQ(calls_, (std::vector<std::string>{"PreparePlay", "OpenSession"}));
    // HighColClick turned the eight-bit flag off, which reaches play as 16 bits. The background
    // was not clicked and keeps its default of true.
    EXPECT_EQ(played_.bitCount, 16);
    EXPECT_FALSE(played_.fullScreen);
    EXPECT_TRUE(played_.background);
    EXPECT_EQ(played_.unitChoice, 3);
    EXPECT_FALSE(form->Visible());
}

TEST_F(StartFormTest, ClosingEndsTheProgramAndClosesAnOpenSessionFirst) {
    auto form = MakeForm();
    // With no session open the query agrees to close and calls no hook at all.
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(calls_.empty()) << "no session, nothing to close";
    sessionOpen_ = true;
    form->CancelBtnClick();
    // The session is closed before the program is told to end, and the status is 0 because
    // cancelling is a normal way out.
    EXPECT_EQ(calls_, (std::vector<std::string>{"CloseSession", "Terminate 0"}));
    EXPECT_FALSE(form->Visible());
}

TEST_F(StartFormTest, TheButtonsOpenTheirTargetsThroughTheShell) {
    WriteAll(Ini(), "[WEB]\r\nHOME=https://example.org/korvastel/\r\nNEWS=http://example.org/news\r\n");
    WriteAll(folder_ / "はじめに.txt", "manual");
    WriteAll(folder_ / "netplay.log", "log");
    auto form = MakeForm();
    form->FormCreate();
    form->HelpBtnClick();
    form->ScoreBtnClick();
    form->WEBLabelClick();
    form->Label3Click();
    // The openers run side by side: they may write in any order.
    std::vector<std::string> opened = Opened();
    std::sort(opened.begin(), opened.end());
    // Both lists are sorted before they are compared, so only the set of targets and their number
    // count, not which opener finished first.
    std::vector<std::string> wanted{(folder_ / "はじめに.txt").string(), (folder_ / "netplay.log").string(),
                                    "https://example.org/korvastel/", "http://example.org/news"};
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(opened, wanted);
    EXPECT_TRUE(boxes_.History().empty());
    // The news label holds its address within other text, so it is searched for; the home label is
    // the address alone and is compared whole.
    EXPECT_NE(form->NewsLabelText().find("http://example.org/news"), std::string::npos);
    EXPECT_EQ(form->HomeLabelText(), "https://example.org/korvastel/");
}

TEST_F(StartFormTest, WhatCannotBeOpenedIsToldAndNothingStarts) {
    // No log yet, a page address that is not a web page, no CD player configured.
    WriteAll(Ini(), "[WEB]\r\nHOME=file:///etc/passwd\r\n");
    auto form = MakeForm();
    form->FormCreate();
    form->ScoreBtnClick();
    form->WEBLabelClick();
    form->Label3Click();  // no news address at all
    form->CDBtnClick();
    // Opened() waits for anything that was started, so an opener that is merely slow would still
    // be noticed here.
    EXPECT_TRUE(Opened().empty());
    // The boxes come in the order of the clicks: log, home page, news, CD player. The count is
    // asserted first because the lines below index into the history.
    ASSERT_EQ(boxes_.History().size(), 4u);
    EXPECT_NE(boxes_.History()[0].text.find("netplay.log"), std::string::npos);
    EXPECT_NE(boxes_.History()[1].text.find("only http and https"), std::string::npos);
    EXPECT_EQ(boxes_.History()[2].text, kNoWebAddress);
    EXPECT_EQ(boxes_.History()[3].text, kNoCdPlayer);
}

TEST_F(StartFormTest, TheCdPlayerIsTheProgramTheSettingsName) {
    // An empty file serves as the device; its path is all that matters. The opener script doubles
    // as the player and writes down the argument it is given, which must be the CDDEVICE path.
    WriteAll(folder_ / "disc", "");
    WriteAll(Ini(),
             "[SYSTEM]\r\nCDPLAYER=" + opener_.string() + "\r\nCDDEVICE=" + (folder_ / "disc").string() + "\r\n");
    auto form = MakeForm();
    form->FormCreate();
    form->CDBtnClick();
    // The player runs beside the game; give it the moment it needs to write.
    for (int i = 0; i < 12000 && !fs::exists(folder_ / "opened.txt"); ++i) usleep(10000);
    form->PollShells();
    EXPECT_EQ(Opened(), (std::vector<std::string>{(folder_ / "disc").string()}));
    EXPECT_TRUE(boxes_.History().empty());
}

TEST_F(StartFormTest, TheLoginButtonAsksItsQuestionsBeforeLoggingIn) {
    struct Case {
        const char* what;
        const char* ini;
        std::string name;
        std::vector<bool> answers;
        bool assumeYes;
        std::vector<std::string> shown;  // texts of the boxes, questions included
        bool submitted;
    };
    const char* configured = "[LOGIN]\r\nURL=http://127.0.0.1:9/login\r\n";
    // The rows show the order of the checks: address, then name, then the question. Without an
    // address nothing is shown or sent. Assuming yes skips the question but not the need for a
    // name, as the last row shows.
    const Case cases[] = {
        {"no login address", "", "Hana", {true}, false, {}, false},
        {"no name", configured, "", {true}, false, {std::string(LoginNeedPlayerName)}, false},
        {"not online", configured, "Hana", {false}, false, {std::string(LoginAskConnected)}, false},
        {"online", configured, "Hana", {true}, false, {std::string(LoginAskConnected)}, true},
        {"--login", configured, "Hana", {}, true, {}, true},
        {"--login without a name", configured, "", {}, true, {std::string(LoginNeedPlayerName)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(Ini(), c.ini);
        std::ostringstream out;
        // Each case has its own boxes, so its history starts empty and an answer that was never
        // asked for, as in the row without a name, does not reach the next case.
        HeadlessMessageBoxes boxes(out);
        for (bool a : c.answers) boxes.QueueAnswer(a);
        calls_.clear();
        StartFormHooks hooks;
        hooks.SubmitLogin = [this](const std::string& name) { calls_.push_back("SubmitLogin " + name); };
        TStartForm form(StartFormContext{settings_, files_, boxes, *shell_, "Korvastel"}, hooks);
        form.FormCreate();
        // Set after FormCreate, which loads the name from the settings and would overwrite it.
        form.NameEdit = c.name;
        // Only the first case has an empty settings text, so a text of any length stands for a
        // configured login address here.
        EXPECT_EQ(form.LoginButtonShown(), std::string(c.ini).size() > 0);
        // The handler is called even when the button is hidden, so the first case also proves that
        // it does nothing by itself without an address.
        form.StartBtnClick(c.assumeYes);
        std::vector<std::string> shown;
        for (const auto& box : boxes.History()) shown.push_back(box.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(calls_, c.submitted ? std::vector<std::string>{"SubmitLogin " + c.name} : std::vector<std::string>{});
    }
}

// ---- the window ----

// Plays a script into the dialog the way the program's loop does: events, then a frame.
void RunScript(StartDialog& dialog, const GuiScript& script) {
    // The script's targets are functions that look up a control's place when their step runs, and
    // places are known only once the dialog has been drawn. Two frames are therefore drawn before
    // the first step.
    GuiWindow& window = dialog.Window();
    for (int i = 0; i < 2; ++i) dialog.Frame();
    for (std::size_t step = 0; step < script.Steps(); ++step) {
        script.RunStep(step, window);
        gui::DispatchDialogEvents({&window}, 0);
        dialog.Frame();
    }
    // At least 3 more frames are drawn so that the last click can take effect, and more while
    // input is still pending. With nothing pending the loop stops at settle 3; input that never
    // drains ends it at 50.
    for (int settle = 0; settle < 50 && (settle < 3 || window.InputPending()); ++settle) {
        gui::DispatchDialogEvents({&window}, 0);
        dialog.Frame();
    }
}

TEST_F(StartFormTest, TheWindowPlacesEveryControlWhereTheLayoutSays) {
    auto form = MakeForm();
    form->FormCreate();
    StartDialog dialog(*form, false);
    EXPECT_EQ(dialog.Window().Width(), 526);
    EXPECT_EQ(dialog.Window().Height(), 389);
    // Control places come from drawn frames, so the dialog is drawn before any of them is read.
    dialog.Frame();
    dialog.Frame();
    // Buttons and links fill their places exactly; a radio button's round mark and the list
    // sit at their places' corner, one frame line high.
    for (StartControl c : {StartControl::H, StartControl::CancelBtn, StartControl::CDBtn, StartControl::ScoreBtn,
                           StartControl::HelpBtn, StartControl::WEBLabel, StartControl::Label3}) {
        const GuiRect want = StartControlPlace(c);
        const GuiRect got = dialog.ControlRect(c);
        EXPECT_EQ(got.X, want.X) << static_cast<int>(c);
        EXPECT_EQ(got.Y, want.Y) << static_cast<int>(c);
        EXPECT_EQ(got.Width, want.Width) << static_cast<int>(c);
        EXPECT_EQ(got.Height, want.Height) << static_cast<int>(c);
    }
    for (StartControl c : {StartControl::EightBit, StartControl::HighCol, StartControl::FullScr, StartControl::WinScr,
                           StartControl::BgdOn, StartControl::BgdOff, StartControl::AircraftList}) {
        const GuiRect want = StartControlPlace(c);
        const GuiRect got = dialog.ControlRect(c);
        EXPECT_EQ(got.X, want.X) << static_cast<int>(c);
        EXPECT_EQ(got.Y, want.Y) << static_cast<int>(c);
        // The height may differ by up to two pixels, unlike the exact match asked of the buttons
        // above. The width is only held to the window's right edge at 526.
        EXPECT_NEAR(got.Height, want.Height, 2.0f) << static_cast<int>(c);
        EXPECT_LE(got.X + got.Width, 526.0f) << static_cast<int>(c);
    }
    // The login's button and name field are not there without a login address.
    EXPECT_EQ(dialog.ControlRect(StartControl::StartBtn).Width, 0.0f);
    // A width of zero is how a control that was not drawn shows itself.
    EXPECT_EQ(dialog.ControlRect(StartControl::NameEdit).Width, 0.0f);
    // Every character of the captions has a glyph (the dialog is all Japanese).
    for (char32_t c : {U'描', U'画', U'隼', U'Ⅰ', U'戦', U'＊', U'：', U'説', U'明', U'書'})
        EXPECT_TRUE(dialog.Window().HasGlyph(c)) << static_cast<unsigned>(c);
}

TEST_F(StartFormTest, ClicksInTheWindowChooseWhatPlayStartsWith) {
    auto form = MakeForm();
    form->FormCreate();
    StartDialog dialog(*form, false);
    // Makes a target that is looked up at the time of the click. The control is captured by value
    // because the outer call has returned by then; the dialog is captured by reference and must
    // outlive the script.
    const auto at = [&dialog](StartControl c) { return [&dialog, c] { return dialog.ControlRect(c); }; };
    GuiScript script;
    script.Click(at(StartControl::HighCol))
        .Wait(2)
        .Click(at(StartControl::WinScr))
        .Wait(2)
        .Click(at(StartControl::AircraftList))
        .Wait(3)
        .Click([&dialog] {
            // The entries have places only while the list is open, which is why this click follows
            // the one on the list and a wait. If four are not there, the empty rectangle makes the
            // choice fail, and the check of unitChoice below shows it.
            const auto& entries = dialog.ListEntryRects();
            return entries.size() == 4 ? entries[3] : GuiRect{};
        })
        .Wait(3)
        .Click(at(StartControl::H))
        .Wait(2);
    RunScript(dialog, script);
    ASSERT_EQ(calls_, (std::vector<std::string>{"PreparePlay", "OpenSession"}));
    EXPECT_EQ(played_.bitCount, 16);
    EXPECT_FALSE(played_.fullScreen);
    EXPECT_TRUE(played_.background);
    EXPECT_EQ(played_.unitChoice, 3);
    EXPECT_FALSE(form->Visible());
    // The settings are written here and not by the start button, so the file can be compared only
    // after this call.
    form->FormDestroy();
    EXPECT_EQ(ReadAll(Ini()), "[SYSTEM]\r\nPLAYERNAME=\r\nFIRST=0\r\nEIGHTBIT=0\r\nFULLSCR=0\r\nBGD=1\r\n");
}

TEST_F(StartFormTest, TheWindowsCloseButtonAndCancelEndTheProgram) {
    // The first round clicks Cancel, the second uses the window's own close button; both must end
    // in the same single call.
    for (int close = 0; close < 2; ++close) {
        calls_.clear();
        auto form = MakeForm();
        form->FormCreate();
        StartDialog dialog(*form, false);
        GuiScript script;
        if (close)
            script.Close();
        else
            script.Click([&dialog] { return dialog.ControlRect(StartControl::CancelBtn); });
        script.Wait(2);
        RunScript(dialog, script);
        // The window only records the request to close. Acting on it is the job of the program's
        // loop, whose part the test plays here.
        if (dialog.Window().CloseRequested()) dialog.CloseClicked();
        EXPECT_EQ(calls_, (std::vector<std::string>{"Terminate 0"})) << close;
        EXPECT_FALSE(form->Visible());
    }
}

TEST_F(StartFormTest, AGreyedDialogTakesNoClicks) {
    auto form = MakeForm();
    form->FormCreate();
    StartDialog dialog(*form, false);
    GuiWindow& window = dialog.Window();
    // RunScript is not used in this test because it draws the dialog enabled; here every frame,
    // from the first, is drawn greyed.
    for (int i = 0; i < 2; ++i) dialog.Frame(false);
    GuiScript script;
    script.Click([&dialog] { return dialog.ControlRect(StartControl::HighCol); }).Click([&dialog] {
        return dialog.ControlRect(StartControl::H);
    });
    for (std::size_t step = 0; step < script.Steps(); ++step) {
        script.RunStep(step, window);
        // Three rounds for each step give a click time to pass through, so that an unchanged form
        // means it was refused and not just still waiting.
        for (int i = 0; i < 3; ++i) {
            gui::DispatchDialogEvents({&window}, 0);
            dialog.Frame(false);
        }
    }
    // A click that got through would show: HighCol would have cleared this flag, and the start
    // button would have logged PreparePlay.
    EXPECT_TRUE(form->UseEightBit);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(StartFormTest, APictureOfTheDialog) {
    // The login address makes the login button and the name field appear, so the picture shows the
    // dialog with all its parts.
    WriteAll(Ini(),
             "[WEB]\r\nHOME=http://korvastel.example/\r\nNEWS=http://korvastel.example/net/\r\n"
             "[LOGIN]\r\nURL=http://127.0.0.1:9/login\r\n[SYSTEM]\r\nPLAYERNAME=Hana\r\n");
    auto form = MakeForm();
    form->FormCreate();
    StartDialog dialog(*form, false);
    // The picture goes to the data folder and not to the test's own, which is deleted at the end,
    // so it can be looked at afterwards.
    const fs::path shot = fs::path(KV_DATA_DIR) / "start_dialog.png";
    dialog.SaveScreenshot(shot);
    ASSERT_TRUE(fs::exists(shot));
    const GuiPixels& pixels = dialog.Window().CapturedFrame();
    ASSERT_EQ(pixels.Width, 526);
    ASSERT_EQ(pixels.Height, 389);
    // The start button's face is drawn inside its place, and the login button shows.
    const GuiRect h = StartControlPlace(StartControl::H);
    // A point 3 pixels inside the button is compared with one near the dialog's corner. Were the
    // button not drawn, both would show the plain background.
    EXPECT_NE(pixels.At(static_cast<int>(h.X + 3), static_cast<int>(h.Y + 3)), pixels.At(5, 5));
    EXPECT_GT(dialog.ControlRect(StartControl::StartBtn).Width, 0.0f);
    EXPECT_GT(dialog.ControlRect(StartControl::NameEdit).Width, 0.0f);
}

}  // namespace
}  // namespace kv
