/*
 * Checks the connection dialog at two levels, first its model alone and then the real window. The
 * model tests put text into the public fields and read back through Check, Params, Accept and
 * Result how it becomes SessionOpenParams or which field is at fault. The window tests first queue
 * input steps in a GuiScript and then hand it to Run, so a step's lambda executes later, inside
 * Run, and what it captures by reference must still be alive then. The discovery tests also give
 * the dialog a LanFinder, keep a raw pointer to watch it, and move time or poll the network from
 * within the steps.
 */
#include "frontend/connection_dialog.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>

namespace kv {
namespace {

// ---- the fields without a window ----

struct PortCase {
    const char* text;
    // Nothing means the text is refused; blank text is not refused but stands for
    // SessionDefaultPort.
    std::optional<std::uint16_t> port;
};

// The edges of the range are 1 and 65535, with 0 and 65536 just outside. 99999999999 does not fit
// in 32 bits and must be refused rather than wrap round to some port. Blanks around the digits are
// dropped, but a blank between them, a sign or full-width digits make the text no port; leading
// zeros do no harm, so 00080 is 80.
TEST(ParsePortTest, TakesOnlyWholePortNumbers) {
    const PortCase cases[] = {
        {"", SessionDefaultPort},
        {"   ", SessionDefaultPort},
        {"1944", 1944},
        {" 2000 ", 2000},
        {"1", 1},
        {"65535", 65535},
        {"00080", 80},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"99999999999", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"-1", std::nullopt},
        {"+80", std::nullopt},
        {"19 44", std::nullopt},
        {"１９４４", std::nullopt},
    };
    // The quotes in the failure text make cases of blanks or nothing visible.
    for (const PortCase& c : cases) EXPECT_EQ(ParsePort(c.text), c.port) << '"' << c.text << '"';
}

// One set of dialog entries and the field that should be blamed, None when the entries are
// acceptable. The text members are bare pointers, so what they point at has to outlive the test
// run.
struct FieldCase {
    const char* name;
    ConnectionChoice choice;
    const char* player;
    const char* session;
    const char* host;
    const char* port;
    ConnectionField fault;
};

// googletest finds this by the argument's type, so it must stay in the same namespace as
// FieldCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class ConnectionCheckTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ConnectionCheckTest, FindsTheWrongField) {
    const FieldCase& c = GetParam();
    ConnectionDialogModel model;
    model.Choice = c.choice;
    model.PlayerName = c.player;
    model.SessionName = c.session;
    model.HostAddress = c.host;
    model.PortText = c.port;
    const ConnectionCheck check = model.Check();
    EXPECT_EQ(check.Field, c.fault);
    // Three answers have to agree: no faulty field, an empty message and Params holding a value go
    // together. A fault without a message, or parameters despite a fault, fails here.
    EXPECT_EQ(check.Message.empty(), c.fault == ConnectionField::None);
    EXPECT_EQ(model.Params().has_value(), c.fault == ConnectionField::None);
}

constexpr auto kCreate = ConnectionChoice::Create;
constexpr auto kJoin = ConnectionChoice::Join;
// The cases below keep c_str() pointers into these strings, which is why they live at namespace
// scope and are not temporaries. The limits count bytes, not characters: a name of exactly
// kMaxPlayerNameBytes passes and one byte more is refused.
const std::string kLongName(kMaxPlayerNameBytes + 1, 'n');
const std::string kLongestName(kMaxPlayerNameBytes, 'n');
const std::string kLongHost(kMaxHostAddressBytes + 1, 'h');

// With several faults at once the first in the order name, address, port is reported:
// join_empty_name_first has all three wrong and must blame the name. The bytes E3 80 80 are the
// ideographic space, which counts as blank, so a name made of it and plain spaces is empty. The
// lambda at the end turns each case's name into part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionCheckTest,
    ::testing::Values(
        FieldCase{"create_ok", kCreate, "太郎", "", "", "1944", ConnectionField::None},
        FieldCase{"create_empty_port_is_default", kCreate, "太郎", "", "", "", ConnectionField::None},
        FieldCase{"create_empty_name", kCreate, "", "部屋", "", "1944", ConnectionField::PlayerName},
        FieldCase{"create_blank_name", kCreate, " \xE3\x80\x80 ", "", "", "1944", ConnectionField::PlayerName},
        FieldCase{"create_name_too_long", kCreate, kLongName.c_str(), "", "", "1944", ConnectionField::PlayerName},
        FieldCase{"create_longest_name", kCreate, kLongestName.c_str(), "", "", "1944", ConnectionField::None},
        FieldCase{"create_control_in_name", kCreate, "a\tb", "", "", "1944", ConnectionField::PlayerName},
        FieldCase{"create_port_0", kCreate, "太郎", "", "", "0", ConnectionField::Port},
        FieldCase{"create_port_65536", kCreate, "太郎", "", "", "65536", ConnectionField::Port},
        FieldCase{"create_port_abc", kCreate, "太郎", "", "", "abc", ConnectionField::Port},
        // Creating does not look at the address, nor joining at the session name.
        FieldCase{"create_ignores_address", kCreate, "太郎", "", "bad address", "1944", ConnectionField::None},
        FieldCase{"join_ignores_session", kJoin, "太郎", "a\x01", "host", "1944", ConnectionField::None},
        FieldCase{"create_control_in_session", kCreate, "太郎", "a\x01", "", "1944", ConnectionField::SessionName},
        FieldCase{"join_ok", kJoin, "太郎", "", "192.168.0.5", "1944", ConnectionField::None},
        FieldCase{"join_ipv6", kJoin, "太郎", "", "::1", "", ConnectionField::None},
        FieldCase{"join_empty_address", kJoin, "太郎", "", "", "1944", ConnectionField::HostAddress},
        FieldCase{"join_blank_address", kJoin, "太郎", "", "   ", "1944", ConnectionField::HostAddress},
        FieldCase{"join_space_in_address", kJoin, "太郎", "", "my host", "1944", ConnectionField::HostAddress},
        FieldCase{"join_address_too_long", kJoin, "太郎", "", kLongHost.c_str(), "1944", ConnectionField::HostAddress},
        FieldCase{"join_empty_name_first", kJoin, "", "", "", "abc", ConnectionField::PlayerName},
        FieldCase{"join_port_0", kJoin, "太郎", "", "host", "0", ConnectionField::Port},
        FieldCase{"join_port_65536", kJoin, "太郎", "", "host", "65536", ConnectionField::Port},
        FieldCase{"join_port_abc", kJoin, "太郎", "", "host", "abc", ConnectionField::Port}),
    [](const auto& info) { return std::string(info.param.name); });

// The host's field for computer players: 0 to 15 when creating; joining ignores it.
TEST(ConnectionDialogModelTest, HostsAskForComputerPlayers) {
    // Check and Bots are compared separately because a 0 from Bots does not tell whether the field
    // was right: "16" when creating is a fault and gives 0, while "3" when joining is no fault and
    // gives 0 as well.
    struct Case {
        ConnectionChoice choice;
        const char* text;
        ConnectionField fault;
        int bots;
    } cases[] = {
        {kCreate, "", ConnectionField::None, 0},    {kCreate, " 3 ", ConnectionField::None, 3},
        {kCreate, "15", ConnectionField::None, 15}, {kCreate, "16", ConnectionField::Bots, 0},
        {kCreate, "-1", ConnectionField::Bots, 0},  {kCreate, "2x", ConnectionField::Bots, 0},
        {kJoin, "3", ConnectionField::None, 0},     {kJoin, "abc", ConnectionField::None, 0},
    };
    for (const Case& c : cases) {
        ConnectionDialogModel model;
        model.Choice = c.choice;
        model.PlayerName = "太郎";
        // Needed by the joining cases, which would otherwise be refused for the empty address;
        // creating ignores it.
        model.HostAddress = "host";
        model.BotsText = c.text;
        EXPECT_EQ(model.Check().Field, c.fault) << '"' << c.text << '"';
        EXPECT_EQ(model.Bots(), c.bots) << '"' << c.text << '"';
    }
    // A number given in the defaults has to reach the field as text, since the field is what Bots
    // reads.
    ConnectionDialogDefaults defaults;
    defaults.Bots = 4;
    EXPECT_EQ(ConnectionDialogModel(defaults).BotsText, "4");
}

// Trimming happens on the way to the result and covers the ideographic space in front of the
// session name as well as plain blanks. The two ASSERTs must come before Result is dereferenced,
// as it holds no value unless Accept succeeded.
TEST(ConnectionDialogModelTest, CreateGivesTrimmedNamesAndNoAddress) {
    ConnectionDialogModel model;
    model.PlayerName = "  太郎 ";
    model.SessionName = "\xE3\x80\x80週末の部屋 ";
    model.HostAddress = "left over";  // typed while joining was chosen
    model.PortText = " 2001";
    ASSERT_TRUE(model.Accept());
    ASSERT_TRUE(model.Finished());
    const SessionOpenParams& p = *model.Result();
    EXPECT_EQ(p.Mode, SessionOpenMode::Create);
    EXPECT_EQ(p.PlayerName, "太郎");
    EXPECT_EQ(p.SessionName, "週末の部屋");
    EXPECT_EQ(p.HostAddress, "");
    EXPECT_EQ(p.Port, 2001);
}

TEST(ConnectionDialogModelTest, JoinGivesAddressAndPortAndNoSessionName) {
    ConnectionDialogModel model;
    model.Choice = ConnectionChoice::Join;
    model.PlayerName = "Ace";
    model.SessionName = "left over";
    model.HostAddress = " game.example.org ";
    // An empty port field is valid when joining too and comes out as SessionDefaultPort.
    model.PortText = "";
    ASSERT_TRUE(model.Accept());
    const SessionOpenParams& p = *model.Result();
    EXPECT_EQ(p.Mode, SessionOpenMode::Join);
    EXPECT_EQ(p.PlayerName, "Ace");
    EXPECT_EQ(p.SessionName, "");
    EXPECT_EQ(p.HostAddress, "game.example.org");
    EXPECT_EQ(p.Port, SessionDefaultPort);
}

// The dialog's address goes to the resolver as it is, which takes neither brackets nor a
// port: an IPv6 address typed in brackets loses them, "host:port" is refused (the port has
// its field), and the address reads as --join reads a bare host (found by
// connection_address_fuzz).
TEST(ConnectionDialogModelTest, JoinGivesAnAddressTheSessionCanConnectTo) {
    ConnectionDialogModel model;
    model.Choice = ConnectionChoice::Join;
    model.PlayerName = "Ace";
    // The blanks around the brackets go as well as the brackets, while the zone after the percent
    // sign is kept.
    model.HostAddress = " [fe80::1%eth0] ";
    const auto params = model.Params();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->HostAddress, "fe80::1%eth0");
    // A colon alone does not condemn an address, as fe80::1 above passes; an IPv4 address with a
    // port behind it does not, and wrapping it in brackets does not help. Brackets must come as a
    // pair around something.
    for (const char* bad : {"192.168.0.5:2000", "[::1", "::1]", "a[b", "[]", "[192.168.0.5:2000]"}) {
        model.HostAddress = bad;
        EXPECT_EQ(model.Check().Field, ConnectionField::HostAddress) << bad;
    }
}

// The host and port go in as defaults; the choice and portText are what the opened dialog should
// show for them.
struct StartCase {
    const char* name;
    const char* host;
    std::uint16_t port;
    ConnectionChoice choice;
    const char* portText;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ConnectionStartTest : public ::testing::TestWithParam<StartCase> {};

// A blank address does not count as configured, so creating stays chosen, yet the field keeps its
// blanks as given: trimming is left to the result. Port 0 stands for none given and shows as 1944.
TEST_P(ConnectionStartTest, ConfiguredAddressPreselectsJoining) {
    const StartCase& c = GetParam();
    ConnectionDialogDefaults defaults;
    defaults.PlayerName = "花子";
    defaults.SessionName = "部屋";
    defaults.HostAddress = c.host;
    defaults.Port = c.port;
    const ConnectionDialogModel model(defaults);
    EXPECT_EQ(model.Choice, c.choice);
    EXPECT_EQ(model.PlayerName, "花子");
    EXPECT_EQ(model.SessionName, "部屋");
    EXPECT_EQ(model.HostAddress, c.host);
    EXPECT_EQ(model.PortText, c.portText);
    EXPECT_FALSE(model.Finished());
    EXPECT_TRUE(model.Error().Ok());  // nothing to complain about before OK
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionStartTest,
                         ::testing::Values(StartCase{"no_address", "", 1944, kCreate, "1944"},
                                           StartCase{"blank_address", "  ", 1944, kCreate, "1944"},
                                           StartCase{"address", "10.0.0.2", 2500, kJoin, "2500"},
                                           StartCase{"port_0_shows_default", "10.0.0.2", 0, kJoin, "1944"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The failed Accept is what switches messages on. From then on Recheck replaces the error with the
// first fault still left: the name, then the address once the name is filled in, then none.
TEST(ConnectionDialogModelTest, FailedOkKeepsTheDialogOpenAndTheMessageFollowsEdits) {
    ConnectionDialogModel model;
    model.Choice = ConnectionChoice::Join;
    model.Recheck();
    EXPECT_TRUE(model.Error().Ok());  // no OK yet: no message while typing
    EXPECT_FALSE(model.Accept());
    EXPECT_FALSE(model.Finished());
    EXPECT_EQ(model.Error().Field, ConnectionField::PlayerName);
    model.PlayerName = "太郎";
    model.Recheck();
    EXPECT_EQ(model.Error().Field, ConnectionField::HostAddress);
    model.HostAddress = "host";
    model.Recheck();
    EXPECT_TRUE(model.Error().Ok());
    EXPECT_FALSE(model.Finished());  // only OK finishes
    EXPECT_TRUE(model.Accept());
}

// The name is filled in so that the entries are valid for creating, and the later Accept can fail
// only because of the cancel.
TEST(ConnectionDialogModelTest, CancelGivesNothingAndIsFinal) {
    ConnectionDialogModel model;
    model.PlayerName = "太郎";
    model.Cancel();
    EXPECT_TRUE(model.Finished());
    EXPECT_FALSE(model.Result().has_value());
    EXPECT_FALSE(model.Accept());  // too late
    EXPECT_FALSE(model.Result().has_value());
}

// ---- the dialog in its window, driven by synthetic input ----

struct RunCase {
    const char* name;
    const char* presetHost;
    // Called before Run to queue the input. It gets the dialog too, because clicks need to ask it
    // where its controls are.
    std::function<void(GuiScript&, ConnectionDialog&)> script;
    std::optional<SessionOpenMode> mode;  // nothing: cancelled
    // Player and host are compared only when a result is expected; cancelled cases leave them
    // empty.
    const char* player;
    const char* host;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ConnectionDialogRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ConnectionDialogRunTest, InputGivesTheResult) {
    const RunCase& c = GetParam();
    ConnectionDialogDefaults defaults;
    defaults.HostAddress = c.presetHost;
    ConnectionDialog dialog(defaults, false);
    GuiScript script;
    c.script(script, dialog);
    const std::optional<SessionOpenParams> result = dialog.Run(&script);
    // ASSERT rather than EXPECT, since the lines below dereference both optionals.
    ASSERT_EQ(result.has_value(), c.mode.has_value());
    if (!result) return;
    EXPECT_EQ(result->Mode, *c.mode);
    EXPECT_EQ(result->PlayerName, c.player);
    EXPECT_EQ(result->HostAddress, c.host);
    // No case touches the port, so the default has to come through unchanged.
    EXPECT_EQ(result->Port, SessionDefaultPort);
}

// Gives Click a function instead of a rectangle, so that the control's place can be looked up
// while the dialog runs rather than when the script is written. The dialog is held by reference
// and must outlive the script's run; the control is copied.
const auto kRect = [](ConnectionDialog& d, ConnectionControl c) { return [&d, c] { return d.ControlRect(c); }; };

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionDialogRunTest,
    ::testing::Values(
        RunCase{"type_name_and_enter", "", [](GuiScript& s, ConnectionDialog&) { s.Type("山田").Press(GuiKey::Enter); },
                SessionOpenMode::Create, "山田", ""},
        RunCase{"preset_address_joins", "192.168.1.20",
                [](GuiScript& s, ConnectionDialog&) { s.Type("Ace").Press(GuiKey::Enter); }, SessionOpenMode::Join,
                "Ace", "192.168.1.20"},
        RunCase{"click_join_type_address_click_ok", "",
                [](GuiScript& s, ConnectionDialog& d) {
                    // The first text is typed without a click and must end up as the player's
                    // name, so the dialog has to open with the focus in that field. Joining is
                    // chosen before the address is typed, because creating would drop the address
                    // from the result.
                    s.Type("花子")
                        .Click(kRect(d, ConnectionControl::JoinChoice))
                        .Click(kRect(d, ConnectionControl::HostAddress))
                        .Type("10.1.2.3")
                        .Click(kRect(d, ConnectionControl::Ok));
                },
                SessionOpenMode::Join, "花子", "10.1.2.3"},
        RunCase{"escape_cancels", "", [](GuiScript& s, ConnectionDialog&) { s.Type("山田").Press(GuiKey::Escape); },
                std::nullopt, "", ""},
        RunCase{"cancel_button", "",
                [](GuiScript& s, ConnectionDialog& d) { s.Type("山田").Click(kRect(d, ConnectionControl::Cancel)); },
                std::nullopt, "", ""},
        RunCase{"close_button_cancels", "", [](GuiScript& s, ConnectionDialog&) { s.Type("山田").Close(); },
                std::nullopt, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionDialogWindowTest, EnterWithoutNameStaysOpenAndSays) {
    ConnectionDialog dialog(ConnectionDialogDefaults{}, false);
    GuiScript script;
    script.Press(GuiKey::Enter);
    // Run returns nothing both here and after a cancel; Finished tells the two apart, being true
    // only when the player has decided.
    EXPECT_FALSE(dialog.Run(&script).has_value());
    EXPECT_FALSE(dialog.Model().Finished());  // the script ended, the dialog did not
    EXPECT_EQ(dialog.Model().Error().Field, ConnectionField::PlayerName);
    // The message's kanji are in the font.
    EXPECT_TRUE(dialog.Window().HasGlyph(U'入'));
}

TEST(ConnectionDialogWindowTest, ScreenshotIsTheDialogsWindow) {
    const std::string path = ::testing::TempDir() + "connection_dialog_test.png";
    ConnectionDialogDefaults defaults;
    defaults.PlayerName = "山田太郎";
    // The callback changes the model before the picture is taken. The name is preset, so the port
    // "abc" is the fault that Accept finds, and that failed Accept is what brings up the message
    // and the red frame looked for below.
    SaveConnectionDialogScreenshot(defaults, path, [](ConnectionDialogModel& m) {
        m.PortText = "abc";
        m.Accept();
    });
    SDL_Surface* loaded = IMG_Load(path.c_str());
    ASSERT_NE(loaded, nullptr) << IMG_GetError();
    EXPECT_EQ(loaded->w, kConnectionDialogWidth);
    EXPECT_EQ(loaded->h, kConnectionDialogHeight);
    // The faulty field's frame and the message are drawn in red.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    ASSERT_NE(argb, nullptr);
    int red = 0;
    for (int y = 0; y < argb->h; ++y) {
        // Rows are pitch bytes apart, which may be more than the width times four, so the step is
        // made on a byte pointer before the cast to pixels.
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(argb->pixels) +
                                                                 y * argb->pitch);
        for (int x = 0; x < argb->w; ++x) {
            const std::uint32_t p = row[x];
            // In ARGB8888 a pixel is one number with red in bits 16 to 23, green in 8 to 15 and
            // blue in 0 to 7. 0xFFC82828 has red 200, green 40 and blue 40 and counts; white has
            // red 255 but fails on green.
            if (((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80) ++red;
        }
    }
    EXPECT_GT(red, 100);
    SDL_FreeSurface(argb);
    SDL_FreeSurface(loaded);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(ConnectionDialogModelTest, PickingAGameFoundJoinsItsAddressAndPort) {
    ConnectionDialogModel model;
    model.PlayerName = "Mio";
    ASSERT_EQ(model.Choice, ConnectionChoice::Create);
    LanGame v4;
    v4.Address = "10.77.0.1";
    v4.Port = 2301;
    LanGame v6;
    v6.Address = "fe80::1%eth0";
    v6.Port = 1944;
    model.Found = {v4, v6};
    model.Pick(5);  // nothing there: nothing changes
    EXPECT_EQ(model.Choice, ConnectionChoice::Create);
    // The second pick follows the first on the same model, so Pick has to overwrite both the
    // address and the port: a leftover 2301 would show up in the second round.
    for (const auto& [index, host, port] : {std::tuple{0u, "10.77.0.1", 2301}, std::tuple{1u, "fe80::1%eth0", 1944}}) {
        model.Pick(index);
        EXPECT_EQ(model.Choice, ConnectionChoice::Join);
        const auto params = model.Params();
        ASSERT_TRUE(params) << model.Check().Message;
        EXPECT_EQ(params->Mode, SessionOpenMode::Join);
        EXPECT_EQ(params->HostAddress, host);
        EXPECT_EQ(params->Port, port);
    }
}

// A game answering on loopback shows in the list; a click on it and Enter join it.
TEST(ConnectionDialogWindowTest, AGameFoundIsJoinedFromTheList) {
    LanDiscoveryOptions discovery;
    // A random port from 30000 to 49999 makes a clash with another run on the same machine
    // unlikely. Finder and responder share these options and so meet at the same port.
    discovery.Port = static_cast<std::uint16_t>(30000 + std::random_device{}() % 20000);
    LanResponder responder(
        [] {
            LanGame g;
            g.SessionName = "土曜の部";
            g.HostName = "mio-pc";
            g.Players = 2;
            g.Limit = 16;
            // Differs from the discovery port, which starts at 30000, so the result shows that the
            // port to join comes from the game's answer and not from where it was asked.
            g.Port = 2301;
            return g;
        },
        discovery);
    auto finder = std::make_unique<LanFinder>(discovery);
    // Taken before the finder is moved into the dialog, which owns it from then on; the pointer is
    // good for as long as the dialog lives.
    LanFinder* heard = finder.get();
    ConnectionDialogDefaults defaults;
    defaults.PlayerName = "Ace";
    ConnectionDialog dialog(defaults, false, std::move(finder));
    GuiScript script;
    // The dialog asked in its first frame; the host answers, and the list takes it in at
    // the next frame. The deadline only bounds a failure.
    script.Wait(2).Do([&](GuiWindow&) {
        // Both ends are polled in turn by hand, as this step runs inside the dialog's own loop and
        // holds up its frames until it returns.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (heard->Heard() == 0 && std::chrono::steady_clock::now() < deadline) {
            responder.Poll();
            heard->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    script.Wait(2).Click([&dialog] { return dialog.ControlRect(ConnectionControl::FoundGame); }).Press(GuiKey::Enter);
    const auto result = dialog.Run(&script);
    ASSERT_EQ(dialog.Model().Found.size(), 1u);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Mode, SessionOpenMode::Join);
    EXPECT_EQ(result->PlayerName, "Ace");
    EXPECT_EQ(result->Port, 2301);
    // Compared with the list entry rather than a fixed text: what matters is that the click
    // carried the entry's address over.
    EXPECT_EQ(result->HostAddress, dialog.Model().Found[0].Address);
}

// A game hosted at another port than the dialog's is found once the player types that
// port into the field: the dialog asks there too, and still at its own.
TEST(ConnectionDialogWindowTest, AGameAtThePortTypedIsFound) {
    const auto opened = static_cast<std::uint16_t>(30000 + std::random_device{}() % 10000);
    // Lies 1 to 9000 above the opened port, so the two never match, and the highest possible
    // value, 39999 + 9000 = 48999, still fits in 16 bits.
    const auto typed = static_cast<std::uint16_t>(opened + 1 + std::random_device{}() % 9000);
    LanDiscoveryOptions at;
    at.Port = typed;
    LanResponder responder(
        [typed] {
            LanGame g;
            g.SessionName = "日曜の部";
            g.HostName = "ren-pc";
            g.Players = 1;
            g.Limit = 16;
            g.Port = typed;
            return g;
        },
        at);
    // If the port is taken, the test stops here at once instead of waiting out the deadline below.
    ASSERT_TRUE(responder.Listening());
    LanDiscoveryOptions discovery;
    discovery.Port = opened;
    auto finder = std::make_unique<LanFinder>(discovery);
    LanFinder* heard = finder.get();
    ConnectionDialogDefaults defaults;
    defaults.PlayerName = "Ace";
    defaults.Port = opened;
    ConnectionDialog dialog(defaults, false, std::move(finder));
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The clock is captured by reference, so a step that adds to now moves the dialog's time;
    // between such steps it stands still however long the frames take.
    dialog.Now = [&now] { return now; };
    GuiScript script;
    // End puts the cursor behind the last digit. The opened port has five digits, so the six
    // backspaces below empty the field with one to spare.
    script.Wait(2).Click([&dialog] { return dialog.ControlRect(ConnectionControl::Port); }).Press(GuiKey::End);
    // ImGui takes a key's press and release in turn, a frame each.
    for (int i = 0; i < 6; ++i) script.Press(GuiKey::Backspace).Wait(1);
    script.Type(std::to_string(typed)).Wait(2).Do([&](GuiWindow&) {
        EXPECT_EQ(dialog.Model().PortText, std::to_string(typed));
        EXPECT_EQ(heard->Ports(), (std::vector<std::uint16_t>{opened})) << "asked before the field stood still";
        // Exactly the settling time and no more; the frames waited for next give the dialog the
        // chance to notice and to ask at the typed port.
        now += std::chrono::milliseconds(kPortSettleMs);
    });
    script.Wait(2).Do([&](GuiWindow&) {
        EXPECT_EQ(heard->Ports(), (std::vector<std::uint16_t>{opened, typed}));
        // Real time and not the dialog's clock, which would never advance inside this loop, while
        // answers over the network take real time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (heard->Heard() == 0 && std::chrono::steady_clock::now() < deadline) {
            responder.Poll();
            heard->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Ends the run as a cancel, so the result is of no interest; the list is read from the model
    // afterwards.
    script.Wait(2).Press(GuiKey::Escape);
    dialog.Run(&script);
    ASSERT_EQ(dialog.Model().Found.size(), 1u);
    EXPECT_EQ(dialog.Model().Found[0].SessionName, "日曜の部");
    EXPECT_EQ(dialog.Model().Found[0].Port, typed);
}

// The port typed digit by digit is not asked at on the way (1, 19, 194, 1940): the finder
// is set to ask at the field's port only once the field has stood still for
// kPortSettleMs and holds a port. The dialog's clock is the test's, moved by hand.
TEST(ConnectionDialogWindowTest, ThePortFieldIsAskedAtOnlyOnceItStandsStillWithAPort) {
    // At least 30000, so it cannot coincide with 1940 or 19405 typed below.
    const auto opened = static_cast<std::uint16_t>(30000 + std::random_device{}() % 10000);
    LanDiscoveryOptions discovery;
    discovery.Port = opened;
    auto finder = std::make_unique<LanFinder>(discovery);
    LanFinder* heard = finder.get();
    ConnectionDialogDefaults defaults;
    defaults.PlayerName = "Ace";
    defaults.Port = opened;
    ConnectionDialog dialog(defaults, false, std::move(finder));
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    dialog.Now = [&now] { return now; };
    using Ports = std::vector<std::uint16_t>;
    std::vector<Ports> asks;
    // Records the whole list of ports at each change, so the size of asks counts the changes and
    // its last entry is what the finder was last set to.
    dialog.AskedAt = [&asks](const Ports& ports) { asks.push_back(ports); };
    // Makes a step that moves the clock. It has to run through Do: calling it while the script is
    // being built would shift the time before the dialog has drawn a frame.
    const auto pass = [&now](int ms) { return [&now, ms](GuiWindow&) { now += std::chrono::milliseconds(ms); }; };

    GuiScript script;
    script.Wait(2).Do([&](GuiWindow&) {
        EXPECT_EQ(asks, (std::vector<Ports>{{opened}})) << "the port the dialog opened with is asked at once";
    });
    script.Click([&dialog] { return dialog.ControlRect(ConnectionControl::Port); }).Press(GuiKey::End);
    for (int i = 0; i < 6; ++i) script.Press(GuiKey::Backspace).Wait(1);
    // A digit every 300 ms: the field never stands still long enough.
    for (const char* digit : {"1", "9", "4", "0"}) script.Type(digit).Wait(1).Do(pass(kPortSettleMs - 100));
    script.Wait(1).Do([&](GuiWindow&) {
        EXPECT_EQ(dialog.Model().PortText, "1940");
        EXPECT_EQ(asks.size(), 1u) << "asked at a port on the way";
        EXPECT_EQ(heard->Ports(), (Ports{opened}));
    });
    // The last digit has already stood for kPortSettleMs - 100. Another 99 leaves it one
    // millisecond short, and the 1 in the next step makes it exactly kPortSettleMs, which must be
    // enough.
    script.Do(pass(99)).Wait(2).Do([&](GuiWindow&) { EXPECT_EQ(asks.size(), 1u) << "asked before it stood still"; });
    script.Do(pass(1)).Wait(2).Do([&](GuiWindow&) {
        EXPECT_EQ(asks, (std::vector<Ports>{{opened}, {opened, 1940}}));
        EXPECT_EQ(heard->Ports(), (Ports{opened, 1940}));
    });
    // What is no port is never asked at, however long it stands; back at the port asked
    // at already, nothing is asked again; a new port standing still is.
    script.Type("00").Wait(2).Do(pass(10 * kPortSettleMs)).Wait(2).Do([&](GuiWindow&) {
        EXPECT_EQ(dialog.Model().PortText, "194000");
        EXPECT_EQ(asks.size(), 2u) << "194000 is no port";
    });
    // Going back from 194000 to 1940 passes through 19400, which is a valid port, but the clock
    // does not move meanwhile, so it never counts as settled.
    for (int i = 0; i < 2; ++i) script.Press(GuiKey::Backspace).Wait(1);
    script.Wait(1).Do(pass(kPortSettleMs)).Wait(2).Do([&](GuiWindow&) {
        EXPECT_EQ(dialog.Model().PortText, "1940");
        EXPECT_EQ(asks.size(), 2u);
    });
    // The newly settled port takes the place of 1940 in the list, while the opened one stays in
    // front: the list does not grow with each port tried.
    script.Type("5").Wait(2).Do(pass(kPortSettleMs)).Wait(2).Do([&](GuiWindow&) {
        EXPECT_EQ(asks, (std::vector<Ports>{{opened}, {opened, 1940}, {opened, 19405}}));
    });
    script.Press(GuiKey::Escape);
    dialog.Run(&script);
    // Checked once more after the run, since the expectations inside the steps would say nothing
    // if the steps were never reached.
    EXPECT_EQ(asks.size(), 3u);
}

}  // namespace
}  // namespace kv
