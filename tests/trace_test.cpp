// The per-tick trace: JSON that any strict reader takes, one line per tick, with the
// window's state and every sprite's own fields.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/main_form.h"
#include "app/timeline.h"
#include "app/trace.h"
#include "support/main_form_fixture.h"

namespace kv {
namespace {

using nlohmann::json;

// AppendJsonString adds to the end of a string, so starting from an empty one leaves exactly one
// JSON literal, quotes included.
std::string JsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

TEST(TraceJson, StringsReadBackAsWrittenWithControlsEscapedAndBrokenUtf8Replaced) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of a literal with a NUL inside, which would otherwise end
    // there. Broken input gives one U+FFFD for each byte outside a well-formed character: the cut
    // E6 97 gives two, the surrogate ED A0 80 three.
    const struct {
        std::string_view text;
        std::string_view readBack;  // as a strict reader decodes it
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"say \"hi\" \\ bye /", "say \"hi\" \\ bye /"},
        {"tab\tline\ncr\rnul\0bell\x07unit\x1f del\x7f"sv, "tab\tline\ncr\rnul\0bell\x07unit\x1f del\x7f"sv},
        {"日本軍占領スコア ｱ ©", "日本軍占領スコア ｱ ©"},
        {"\xF0\x9F\x98\x80 U+10FFFF \xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80 U+10FFFF \xF4\x8F\xBF\xBF"},
        {"key \xBA typed", "key \uFFFD typed"},          // a key code appended as a character
        {"\xC0\xAF overlong", "\uFFFD\uFFFD overlong"},  // "/" spelt in two bytes
        {"\xED\xA0\x80 surrogate", "\uFFFD\uFFFD\uFFFD surrogate"},
        {"\xF4\x90\x80\x80 past", "\uFFFD\uFFFD\uFFFD\uFFFD past"},  // beyond U+10FFFF
        {"cut \xE6\x97", "cut \uFFFD\uFFFD"},
        {"\x80\xBF", "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        const std::string written = JsonString(c.text);
        // JSON forbids raw bytes below 0x20 inside a string. The cast matters where char is
        // signed: the bytes of a Japanese character would be negative there and fail the
        // comparison.
        for (const char ch : written) ASSERT_GE(static_cast<unsigned char>(ch), 0x20u) << written;
        json value;
        // The parser throws on broken UTF-8 too, so this also shows that every bad byte was
        // replaced.
        ASSERT_NO_THROW(value = json::parse(written)) << written;
        EXPECT_EQ(value.get<std::string>(), c.readBack) << written;
    }
}

// The bytes themselves: escapes only where JSON needs them, everything else as it came.
TEST(TraceJson, StringsAreWrittenByteForByte) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::string_view written;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"\x01x\x1f\x7f", "\"\\u0001x\\u001f\x7f\""},
        {"ab\0cd"sv, "\"ab\\u0000cd\""},
        {"x日本y", "\"x日本y\""},
        {"x\xBAy\"", "\"x\uFFFDy\\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.written) << c.text;
}

TEST(TraceJson, NumbersReadBackExactlyAndWhatJsonCannotHoldIsNull) {
    // Compared with ==, so enough digits must be written to restore the same double. 0.1 and 1.0 /
    // 3 have no exact binary form, and 5e-324 is the smallest positive double.
    for (const double v : {0.0, -0.5, 0.1, 200.0, -4631.25, 1e300, 5e-324, 1.0 / 3}) {
        std::string out;
        AppendJsonNumber(out, v);
        EXPECT_EQ(json::parse(out).get<double>(), v) << out;
    }
    // JSON has no spelling for NaN or the infinities; writing them as text would make the whole
    // line unreadable to a strict parser.
    for (const double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
        std::string out;
        AppendJsonNumber(out, v);
        EXPECT_EQ(out, "null");
    }
}

class Trace : public ::testing::Test {
protected:
    TMainForm& Form() { return machine_.Form(); }

private:
    test::MainFormFixture machine_;
};

TEST_F(Trace, EachTickIsOneLineWithTheWindowsStateAndBothEnginesSprites) {
    TMainForm& form = Form();
    // The state is filled with values that differ from one another, so a field written under the
    // wrong name shows up in the checks below.
    form.SpriteEngine.PosX = -4311.5;
    form.SpriteEngine.PosY = 12;
    form.Scene = gsPlay;
    form.Score = 123;
    form.MapModeOn = true;
    form.Notice.NoticeText = "Hanako: \"line one\nline two\"";
    // The top one of the 16 bits is set: the trace must give 32769, where a signed 16-bit reading
    // would give -32767.
    form.Controls.ControlFlags = 0x8001;
    form.Chat.ChatText = "typed \xBA";
    form.TimelineIndex = 4;

    auto* picture = new TImageSprite(form.SpriteEngine);
    picture->PosX = 1.25;
    picture->SetDrawZ(7);
    picture->IsVisible = false;
    picture->Image = &form.ImageList.Item(0);
    // The engine takes the sprite in through the constructor, so no pointer is kept. It stays at
    // its defaults to show the fields a plain sprite has.
    new TSprite(form.SpriteEngine);
    auto* caption = static_cast<TMojiSprite*>(MakeMojiSprite(form.SpriteEngine_fixed));
    caption->Caption = "Thank you!(今後もっと改善します)";
    caption->CaptionStyle = -1;

    std::ostringstream out;
    TraceWriter writer(out);
    writer.Write(41, form);
    // The score changes between the two writes, so the second line must come from the form as it
    // is at that call.
    form.Score = 124;
    writer.Write(42, form);
    const std::string text = out.str();
    std::istringstream lines(text);
    std::string first, second, rest;
    ASSERT_TRUE(std::getline(lines, first));
    ASSERT_TRUE(std::getline(lines, second));
    // Exactly two lines: the line break inside NoticeText must have been escaped, or it would have
    // split the first one.
    EXPECT_FALSE(std::getline(lines, rest));
    EXPECT_EQ(text.back(), '\n');

    const json tick = json::parse(first);
    EXPECT_EQ(tick["Tick"], 41);
    // The scene goes out as its number, here 9 for gsPlay, and not as a name.
    EXPECT_EQ(tick["Scene"], 9);
    EXPECT_EQ(tick["ScrollX"], -4311.5);
    EXPECT_EQ(tick["ScrollY"], 12.0);
    EXPECT_EQ(json::parse(second)["Form"]["Score"], 124);

    const json& f = tick["Form"];
    for (
        const char* name :
        {"MoveCount",        "Score",         "Scene",          "PendingScene",  "FrameCount",       "MapMode",
         "EdgeWarning",      "NoticeText",    "NoticeAge",      "ControlFlags",  "SentControlFlags", "StateSendTimer",
         "RespawnCountdown", "ShellCooldown", "TargetDistance", "CensusTimer",   "JapanOccupation",  "AlliedOccupation",
         "ItemCount",        "ChatTyping",    "ChatText",       "HasPlayerUnit", "TimelineIndex",    "TimelineEnd"})
        EXPECT_TRUE(f.contains(name)) << name;
    // Together with the names above this fixes the whole set: 24 names are present and the size is
    // 24, so there is no other field. A field added to the trace has to be added to the list and
    // to this number.
    EXPECT_EQ(f.size(), 24u);
    EXPECT_EQ(f["Score"], 123);
    EXPECT_EQ(f["Scene"], 9);
    EXPECT_EQ(f["MapMode"], true);
    EXPECT_EQ(f["NoticeText"], form.Notice.NoticeText);
    EXPECT_EQ(f["ControlFlags"], 0x8001);
    EXPECT_EQ(f["ChatText"], "typed \uFFFD");
    EXPECT_EQ(f["TimelineIndex"], 4);

    const json& sprites = tick["Sprites"];
    // The caption belongs to the other engine and must not be counted here. The picture is hidden
    // and is written all the same, with IsVisible false.
    ASSERT_EQ(sprites.size(), 2u);
    EXPECT_EQ(sprites[0]["Class"], "TImageSprite");
    EXPECT_EQ(sprites[0]["PosX"], 1.25);
    EXPECT_EQ(sprites[0]["DrawZ"], 7);
    EXPECT_EQ(sprites[0]["IsVisible"], false);
    EXPECT_EQ(sprites[0]["Image"], form.ImageList.Item(0).Name());
    EXPECT_TRUE(sprites[0].contains("AnimFrame"));
    // Comparing the whole object proves that a plain sprite has these five fields and no others,
    // such as Image or AnimFrame. The order of the keys plays no part in the comparison.
    EXPECT_EQ(sprites[1],
              (json{{"Class", "TSprite"}, {"PosX", 0.0}, {"PosY", 0.0}, {"DrawZ", 0}, {"IsVisible", true}}));

    const json& fixed = tick["FixedSprites"];
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(fixed[0]["Class"], "TMojiSprite");
    EXPECT_EQ(fixed[0]["DrawZ"], 500);
    EXPECT_EQ(fixed[0]["Caption"], caption->Caption);
    EXPECT_EQ(fixed[0]["CaptionStyle"], -1);
    EXPECT_EQ(fixed[0]["Age"], 0);
}

// The writer builds each line in a buffer it keeps: a short line after a long one, and
// lines with text that needs escaping, come out as TraceLine makes them, nothing left over.
TEST_F(Trace, TheWritersLinesAreTraceLinesWhateverCameBefore) {
    TMainForm& form = Form();
    form.Scene = gsPlay;
    auto* caption = static_cast<TMojiSprite*>(MakeMojiSprite(form.SpriteEngine_fixed));
    // The order matters: an empty notice follows the longest one, so anything left in the buffer
    // would show at once. The broken byte and the quotes put escaping between lines that need
    // none.
    const char* notices[] = {"a long notice, \"quoted\", with a tab\t and 日本軍 in it, long enough to pass the others",
                             "", "short", "\xBA broken", "ascii only but somewhat longer than short"};
    std::ostringstream out;
    TraceWriter writer(out);
    std::string expected;
    std::int64_t tick = 100;
    for (const char* notice : notices) {
        form.Notice.NoticeText = notice;
        // The caption changes along with the notice, so the sprite part of the line varies in
        // length as well.
        caption->Caption = std::string(notice) + " (caption)";
        writer.Write(tick, form);
        // TraceLine gives the line without its line break; Write adds that itself.
        expected += TraceLine(tick, form) + '\n';
        ++tick;
    }
    EXPECT_EQ(out.str(), expected);
    std::istringstream lines(out.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // Matching TraceLine does not prove the line is valid, as both could be wrong in the same
        // way, so the JSON library checks it separately.
        EXPECT_TRUE(json::accept(line)) << line;
        ++count;
    }
    EXPECT_EQ(count, 5);
}

}  // namespace
}  // namespace kv
