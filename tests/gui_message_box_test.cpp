// Message boxes as our own dialog windows, answered by scripted keys and clicks under
// the dummy video driver.
#include <gtest/gtest.h>

#include "platform/gui_message_box.h"

namespace kv {
namespace {

const char* const kFiveLines =
    "ゲームサーバーに接続できません。現在満員であるか、以下の可能性があります。\r\n"
    "・ネットの接続を確認して下さい。\r\n"
    "・WEBでゲームサーバーが開いているか確認して下さい。\r\n"
    "・WEBでこのソフトが最新版であるか確認して下さい。\r\n"
    "一旦終了します。";

TEST(GuiMessageBox, LinesAndButtonsAreLaidOutToFitTheText) {
    const MessageBoxLayout box = LayOutMessageBox(MessageKind::Error, kFiveLines, false);
    ASSERT_EQ(box.Lines.size(), 5u);
    EXPECT_EQ(box.Lines[4], "一旦終了します。");
    EXPECT_EQ(box.Buttons, std::vector<std::string>{"OK"});
    // The longest line is 37 full-width characters: the box is wider than that.
    EXPECT_GT(box.Width, 37 * 12);
    EXPECT_GT(box.Height, 5 * 16);
    const MessageBoxLayout question = LayOutMessageBox(MessageKind::Question, "Yes?", true);
    EXPECT_EQ(question.Buttons.size(), 2u);
    EXPECT_GE(question.Width, 280);
}

TEST(GuiMessageBox, AnswersComeFromTheKeysAndButtonsPressed) {
    struct Case {
        const char* what;
        GuiScript script;
        bool yes;
    };
    GuiMessageBoxes boxes;
    std::vector<Case> cases;
    cases.push_back({"Enter is Yes", GuiScript().Press(GuiKey::Enter), true});
    cases.push_back({"Escape is No", GuiScript().Press(GuiKey::Escape), false});
    cases.push_back({"the close button is No", GuiScript().Close(), false});
    cases.push_back({"a click on No", GuiScript().Click([&] { return boxes.ButtonRect(1); }), false});
    cases.push_back({"a click on Yes", GuiScript().Click([&] { return boxes.ButtonRect(0); }), true});
    cases.push_back({"a click beside the buttons answers nothing, then Escape",
                     GuiScript().Click(5, 5).Wait(2).Press(GuiKey::Escape), false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Script = &c.script;
        EXPECT_EQ(boxes.Ask("Korvastel", "ログインしますか？"), c.yes);
        EXPECT_EQ(boxes.Script, nullptr) << "a script is used once";
    }
}

TEST(GuiMessageBox, AnOkBoxEndsOnEnterAndWithoutAScriptOnAScreenNobodySees) {
    GuiMessageBoxes boxes;
    const GuiScript enter = GuiScript().Press(GuiKey::Enter);
    boxes.Script = &enter;
    boxes.Show(MessageKind::Error, "Korvastel", kFiveLines);
    // No script and the dummy driver: nobody could answer, so it returns at once.
    boxes.Show(MessageKind::Information, "Korvastel", "そのまま");
    EXPECT_FALSE(boxes.Ask("Korvastel", "はい？"));
}

}  // namespace
}  // namespace kv
