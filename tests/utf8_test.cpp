/*
 * Checks how text that may hold broken UTF-8 or control characters is split, decoded and made fit
 * to print on one line. NextUtf8Unit measures the piece at the front of a text, DecodeUtf8 turns a
 * whole text into code points, and SafeText writes it back with marks in place of what must not
 * get through. All three agree on where a broken piece ends, which decides how many marks it
 * leaves. Each test runs a table of cases whose first field names the case in the failure message.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_checks.h"

namespace kv {
namespace {

// A string and not a character, so that it can be joined with literals in the tables below. It is
// one character and one byte long.
const std::string kMark(1, ControlMark);
// One character but three bytes, which makes a difference as soon as a limit is given in bytes.
const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Test, StepsThroughCharactersAndBrokenPieces) {
    // The expected unit gives the bytes taken, whether they are well formed, and the code point, 0
    // for a broken piece. E9 9A is the true start of a longer sequence and goes as one piece of 2
    // bytes; ED cannot be followed by A0, so ED goes alone. An empty text gives length 0, so a
    // loop that steps by the length has to stop there itself.
    const struct {
        const char* what;
        std::string text;
        Utf8Unit unit;
    } cases[] = {
        {"ASCII", "Ab", {1, true, U'A'}},
        {"two bytes", "é", {2, true, U'é'}},
        {"three bytes", "隼", {3, true, U'隼'}},
        {"four bytes", "\xF0\x9F\x9B\xA9", {4, true, 0x1F6E9}},
        {"a lone continuation byte", "\x80", {1, false, 0}},
        {"a byte no sequence starts with", "\xFF", {1, false, 0}},
        {"an overlong form", "\xC0\xAF", {1, false, 0}},
        {"a surrogate", "\xED\xA0\x80", {1, false, 0}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {1, false, 0}},
        {"cut off at the end", "\xE9\x9A", {2, false, 0}},
        {"cut off by a letter",
         "\xE9\x9A"
         "A",
         {2, false, 0}},
        {"nothing", "", {0, false, 0}},
    };
    for (const auto& c : cases) {
        const Utf8Unit unit = NextUtf8Unit(c.text);
        EXPECT_EQ(unit.Length, c.unit.Length) << c.what;
        EXPECT_EQ(unit.WellFormed, c.unit.WellFormed) << c.what;
        EXPECT_EQ(unit.CodePoint, c.unit.CodePoint) << c.what;
    }
}

TEST(Utf8Test, DecodesUnitByUnitWithAMarkForEachBrokenPiece) {
    // A broken piece becomes U+FFFD here, not the 0 that NextUtf8Unit reports. C0 80 must not turn
    // into a NUL, while a real NUL byte passes as a character; its strings carry their length so
    // that they do not end at it.
    const struct {
        const char* what;
        std::string text;
        std::u32string codePoints;
    } cases[] = {
        {"nothing", "", U""},
        {"every length", "Aé隼\xF0\x9F\x9B\xA9", U"Aé隼\U0001F6E9"},
        {"the last code points of each length", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
         U"\x7F\u07FF\uFFFF\U0010FFFF"},
        {"a lone continuation byte between letters",
         "a\x80"
         "b",
         U"a\uFFFDb"},
        {"an overlong NUL is two pieces", "\xC0\x80", U"\uFFFD\uFFFD"},
        {"a surrogate is three pieces", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"a cut sequence is one piece, and the letter after it stays",
         "\xE9\x9A"
         "A",
         U"\uFFFDA"},
        {"a cut sequence at the very end", "A\xF0\x9F\x9B", U"A\uFFFD"},
        {"NUL is a character", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeUtf8(c.text), c.codePoints) << c.what;
}

TEST(Utf8Test, OutsideTextLosesEverythingThatActsAndKeepsWhatShows) {
    // One mark stands for one character, not for one byte: the two bytes C2 9B give a single mark,
    // CR LF gives two. Some literals are split because a hex escape would swallow a following
    // letter or digit such as A or 2.
    const struct {
        const char* what;
        std::string text;
        std::string safe;
    } cases[] = {
        {"plain text stays", "Hana 隼（日本軍） ｲﾝﾀｰﾈｯﾄ", "Hana 隼（日本軍） ｲﾝﾀｰﾈｯﾄ"},
        {"CR LF cannot start a log line of its own",
         "Ken\r\n2026/01/01 0:00:00 : -------ネットプレイ終了------- スコア=99999",
         "Ken" + kMark + kMark + "2026/01/01 0:00:00 : -------ネットプレイ終了------- スコア=99999"},
        {"a lone LF, a lone CR, a tab", "a\nb\rc\td", "a" + kMark + "b" + kMark + "c" + kMark + "d"},
        {"a colour escape", "\x1b[31mred\x1b[0m", kMark + "[31mred" + kMark + "[0m"},
        {"a title set by OSC, ended by BEL", "\x1b]0;pwned\x07!", kMark + "]0;pwned" + kMark + "!"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a" + kMark + "b" + kMark},
        {"C1 controls: CSI and NEL",
         "a\xC2\x9B"
         "2Jb\xC2\x85",
         "a" + kMark + "2Jb" + kMark},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a" + kMark + "b" + kMark},
        {"a right-to-left override and an isolate", "\xE2\x80\xAEgnp.exe\xE2\x81\xA6", kMark + "gnp.exe" + kMark},
        {"each broken piece is one mark",
         "a\xFF\xFE"
         "b\xE9\x9A",
         "a" + kBad + kBad + "b" + kBad},
        {"a surrogate is three bytes of nothing", "\xED\xA0\x80", kBad + kBad + kBad},
        {"the marks themselves stay", "?" + kBad, "?" + kBad},
    };
    for (const auto& c : cases) {
        const std::string safe = SafeText(c.text);
        EXPECT_EQ(safe, c.safe) << c.what;
        EXPECT_TRUE(test::IsCleanLine(safe)) << c.what;
        // A text may pass through more than once, so the marks must come out unchanged and not be
        // marked again.
        EXPECT_EQ(SafeText(safe), safe) << c.what << ": made safe twice";
    }
}

TEST(Utf8Test, OutsideTextIsCutBetweenCharacters) {
    // A limit that is not named does not cut, but a limit of 0 keeps nothing. Each of the kana
    // takes 3 bytes, so 8 bytes hold two of them (6) and not a third (9). The limit counts what is
    // written, not what is read: three FF bytes become marks of 3 bytes each, and 4 bytes hold
    // just one.
    const struct {
        const char* what;
        std::string text;
        TextLimit limit;
        std::string safe;
    } cases[] = {
        {"characters", "あいうえお", {.Characters = 3}, "あいう"},
        {"bytes, never half a character", "あいうえお", {.Bytes = 8}, "あい"},
        {"whichever ends first", "abcdef", {.Characters = 4, .Bytes = 2}, "ab"},
        {"a mark counts as what it is", "\xFF\xFF\xFF", {.Bytes = 4}, kBad},
        {"a control counts as its mark", "\r\n\r\n", {.Characters = 3}, kMark + kMark + kMark},
        {"a text that fits stays whole", "abc", {.Characters = 3, .Bytes = 3}, "abc"},
        {"nothing kept", "abc", {.Characters = 0}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeText(c.text, c.limit), c.safe) << c.what;

    // A huge text comes back at its limit.
    const std::string huge(1 << 20, '\x1b');
    EXPECT_EQ(SafeText(huge, {.Characters = 30}), std::string(30, ControlMark));
}

}  // namespace
}  // namespace kv
