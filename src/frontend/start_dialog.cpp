/*
 * Draws the start-up dialog from fixed tables of captions and places and passes the player's
 * clicks to the form, which holds the state shown. A frame runs in two steps: Draw lays out the
 * controls and returns the button or link clicked, and Carry calls the form's handler for it once
 * the frame has ended. Radio buttons, the unit list and the name field change the form within Draw
 * itself. Each draw also records where the controls landed, in rects_ and entryRects_.
 */
#include "frontend/start_dialog.h"

#include <optional>

#include "platform/gui_widgets.h"

namespace kv {

namespace {

// A group's place is in window coordinates, and Place::group refers to it by its index in kGroups,
// so reordering that table moves controls into other boxes.
struct Group {
    const char* caption;
    GuiRect place;
};

// The four group boxes, their captions and places.
constexpr Group kGroups[] = {
    {"描画色数", {16, 16, 489, 57}},
    {"スクリーンモード", {16, 88, 489, 57}},
    {"背景描写", {16, 160, 489, 57}},
    {"ネットワークプレイ情報入力欄", {16, 232, 489, 97}},
};

struct Place {
    const char* caption;  // the control's caption (empty where the dialog fills it in)
    GuiRect place;        // within its parent
    int group;            // the group box it sits in, or -1 for the window itself
};

// Every control, in StartControl order.
constexpr Place kPlaces[] = {
    {"256色(8bit：標準色彩・高速度)　*推奨*", {16, 24, 225, 17}, 0},
    {"High Color(16bit：高色彩・低速度)", {264, 24, 209, 17}, 0},
    {"フルスクリーン（高速度・色数有効）", {16, 24, 225, 17}, 1},
    {"ウインドウモード（低速度・色数設定無効）", {232, 24, 249, 17}, 1},
    {"する　*通常*", {16, 24, 225, 17}, 2},
    {"しない（環境が十分でない場合）", {232, 24, 249, 17}, 2},
    {"", {120, 32, 257, 20}, 3},   // AircraftList
    {"", {56, 61, 401, 28}, 3},    // Label3
    {"", {408, 264, 49, 20}, -1},  // NameEdit
    {"ゲーム開始（接続）", {24, 336, 129, 25}, -1},
    {"HTTP-LOGIN-SYSTEM", {24, 360, 129, 25}, -1},
    {"中止", {168, 336, 51, 25}, -1},
    {"CDプレーヤ", {256, 336, 83, 25}, -1},
    {"ログ表示", {344, 336, 83, 25}, -1},
    {"説明書", {432, 336, 73, 25}, -1},
    {"", {184, 368, 138, 12}, -1},  // WEBLabel
};
// Catches a missing or surplus row, but not two rows swapped: PlaceOf indexes by the enum's value,
// so the order has to be kept by hand.
static_assert(std::size(kPlaces) == static_cast<std::size_t>(StartControl::Count));

constexpr const char* kLabel4 = "搭乗ユニット（軍）：";
// Relative to the last group box, like the places of the controls in it.
constexpr GuiRect kLabel4Place{24, 32, 94, 12};

const Place& PlaceOf(StartControl control) { return kPlaces[static_cast<int>(control)]; }

}  // namespace

// Gives the place in window coordinates by adding the group's corner to the control's own.
// AircraftList at 120, 32 in the box at 16, 232 comes out at 136, 264; width and height stay as
// they are.
GuiRect StartControlPlace(StartControl control) {
    const Place& p = PlaceOf(control);
    GuiRect r = p.place;
    if (p.group >= 0) {
        r.X += kGroups[p.group].place.X;
        r.Y += kGroups[p.group].place.Y;
    }
    return r;
}

// Keeps a reference to the form, which must therefore outlive the dialog. The fixed texts are
// registered with the window here; those that depend on settings or typing are added on each Draw.
StartDialog::StartDialog(TStartForm& form, bool visible) : form_(form) {
    GuiWindowOptions options;
    options.Title = kStartFormCaption;
    options.Width = kStartFormWidth;
    options.Height = kStartFormHeight;
    options.Visible = visible;
    options.FontPixels = 12.0f;
    window_ = std::make_unique<GuiWindow>(std::move(options));
    window_->AddGlyphs(kStartFormCaption);
    for (const Group& g : kGroups) window_->AddGlyphs(g.caption);
    for (const Place& p : kPlaces) window_->AddGlyphs(p.caption);
    for (const std::string& entry : kAircraftListEntries) window_->AddGlyphs(entry);
    window_->AddGlyphs(kLabel4);
}

StartDialog::~StartDialog() = default;

// Must run between BeginFrame and EndFrame. With `enabled` false the controls are still drawn but
// no click is acted on.
StartDialog::Pending StartDialog::Draw(bool enabled) {
    form_.FormPaint();
    // Whatever the settings filled in must draw.
    window_->AddGlyphs(form_.NewsLabelText());
    window_->AddGlyphs(form_.HomeLabelText());
    window_->AddGlyphs(form_.NameEdit);

    Pending pending = Pending::None;
    // Call it straight after drawing a control: it stores the rectangle of the last widget, so
    // anything drawn in between would be recorded instead.
    const auto record = [this](StartControl control) { rects_[static_cast<int>(control)] = gui::LastRect(); };
    const auto at = [](StartControl control) {
        const GuiRect r = StartControlPlace(control);
        gui::SetCursor(r.X, r.Y);
        return r;
    };

    for (const Group& g : kGroups) gui::GroupBox(g.caption, g.place);

    // The three radio pairs: a click sets the flag, and the flags set all six buttons.
    struct Radio {
        StartControl control;
        bool checked;
        void (TStartForm::*click)();
    };
    const TStartForm::RadioStates& r = form_.Radios;
    // `checked` is copied for all six buttons before any is drawn, and the click is held back
    // until the end, so one frame shows one consistent state.
    const Radio radios[] = {
        {StartControl::EightBit, r.EightBit, &TStartForm::EightBitClick},
        {StartControl::HighCol, r.HighCol, &TStartForm::HighColClick},
        {StartControl::FullScr, r.FullScr, &TStartForm::FullScrClick},
        {StartControl::WinScr, r.WinScr, &TStartForm::WinScrClick},
        {StartControl::BgdOn, r.BgdOn, &TStartForm::BgdOnClick},
        {StartControl::BgdOff, r.BgdOff, &TStartForm::BgdOffClick},
    };
    const auto button = [&](StartControl control, bool shown = true) {
        if (!shown) {
            // A hidden button gets an empty rectangle, so the place from a frame in which it was
            // shown does not linger.
            rects_[static_cast<int>(control)] = GuiRect{};
            return false;
        }
        const GuiRect place = at(control);
        const bool clicked = gui::Button(PlaceOf(control).caption, place.Width, place.Height, enabled);
        record(control);
        return clicked;
    };
    std::optional<void (TStartForm::*)()> radioClick;
    for (const Radio& radio : radios) {
        at(radio.control);
        // A greyed dialog takes no clicks; the buttons still show their state.
        if (gui::RadioButton(PlaceOf(radio.control).caption, radio.checked) && enabled) radioClick = radio.click;
        record(radio.control);
    }

    const GuiRect label4 = kLabel4Place;
    const GuiRect group5 = kGroups[3].place;
    // In window coordinates this is 16 + 24 = 40 across and 232 + 32 + 3 = 267 down.
    gui::TextAt(kLabel4, group5.X + label4.X, group5.Y + label4.Y + 3);
    {
        const GuiRect place = at(StartControl::AircraftList);
        int index = form_.AircraftListIndex;
        // While disabled, a greyed button with the chosen entry's text takes the list's place; a
        // negative index, meaning no choice, gives it an empty caption.
        if (enabled && gui::DropDownList("AircraftList", kAircraftListEntries, index, place.Width, &entryRects_))
            form_.AircraftListIndex = index;
        else if (!enabled)
            gui::Button(form_.AircraftListIndex >= 0 ? kAircraftListEntries[form_.AircraftListIndex].c_str() : "",
                        place.Width, 0, false);
        record(StartControl::AircraftList);
        // The entries' rectangles hold only while the list is open, so they are dropped as soon as
        // it is not.
        if (!gui::DropDownOpen()) entryRects_.clear();
    }
    // The link is called before `enabled` is tested, because the call also draws it; the other
    // order would make it vanish from a disabled dialog.
    if (gui::LinkText("Label3", form_.NewsLabelText(), StartControlPlace(StartControl::Label3)) && enabled)
        pending = Pending::News;
    record(StartControl::Label3);
    // The name field carries the login's name: it is there only when a login is.
    if (form_.LoginButtonShown()) {
        const GuiRect place = at(StartControl::NameEdit);
        gui::FieldOptions field;
        field.Width = place.Width;
        field.Enabled = enabled;
        field.Hint = "名前";
        gui::TextField("NameEdit", form_.NameEdit, field);
        record(StartControl::NameEdit);
    } else {
        rects_[static_cast<int>(StartControl::NameEdit)] = GuiRect{};
    }

    // Each button is drawn whatever was clicked before it. Only one action leaves the frame:
    // should two controls report a click, the later one drawn wins.
    if (button(StartControl::H)) pending = Pending::StartPlay;
    if (button(StartControl::StartBtn, form_.LoginButtonShown())) pending = Pending::Login;
    if (button(StartControl::CancelBtn)) pending = Pending::Cancel;
    if (button(StartControl::CDBtn)) pending = Pending::CDPlayer;
    if (button(StartControl::ScoreBtn)) pending = Pending::Log;
    if (button(StartControl::HelpBtn)) pending = Pending::Help;
    if (gui::LinkText("WEBLabel", form_.HomeLabelText(), StartControlPlace(StartControl::WEBLabel), gui::kNavy,
                      false) &&
        enabled)
        pending = Pending::Home;
    record(StartControl::WEBLabel);

    // Runs after all controls are drawn, so the new choice shows from the next frame on.
    if (radioClick) (form_.*(*radioClick))();
    return pending;
}

// Kept apart from Draw so that the form's handlers run with no frame open; what they do or throw
// cannot leave a frame half drawn.
void StartDialog::Carry(Pending action) {
    switch (action) {
    case Pending::None: break;
    case Pending::StartPlay: form_.HClick(); break;
    case Pending::Cancel: form_.CancelBtnClick(); break;
    case Pending::CDPlayer: form_.CDBtnClick(); break;
    case Pending::Log: form_.ScoreBtnClick(); break;
    case Pending::Help: form_.HelpBtnClick(); break;
    case Pending::Home: form_.WEBLabelClick(); break;
    case Pending::News: form_.Label3Click(); break;
    case Pending::Login: form_.StartBtnClick(); break;
    }
}

void StartDialog::Frame(bool enabled) {
    window_->BeginFrame();
    Pending pending = Pending::None;
    try {
        pending = Draw(enabled);
    } catch (...) {
        // A frame that was begun must be closed even when drawing throws. The exception then goes
        // on to the caller, and neither EndFrame nor Carry is reached.
        window_->AbandonFrame();
        throw;
    }
    window_->EndFrame();
    Carry(pending);
}

// Closing the window goes straight to the form, with no Pending value in between.
void StartDialog::CloseClicked() { form_.Close(); }

void StartDialog::SaveScreenshot(const std::filesystem::path& path) {
    window_->SetCapture(true);
    // The first frame builds the font atlas for the texts it meets; the last is the picture.
    for (int i = 0; i < 3; ++i) {
        window_->BeginFrame();
        // The returned action is dropped, so a button or link clicked during these frames starts
        // nothing.
        Draw(true);
        window_->EndFrame();
    }
    window_->SetCapture(false);
    window_->SaveCapturedPng(path);
}

}  // namespace kv
