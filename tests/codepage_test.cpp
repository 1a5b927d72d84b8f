#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace kv {
namespace {

struct RoundTrip {
    const char* utf8;
    std::string cp932;
};

// Expected bytes read off the CP932 table by hand.
const RoundTrip kRoundTrips[] = {
    {"＆", "\x81\x95"},
    {"Ⅰ", "\x87\x54"},
    {"隼（日本軍）", "\x94\xB9\x81\x69\x93\xFA\x96\x7B\x8C\x52\x81\x6A"},
    {"Spitfire mkⅠ（連合軍）", "Spitfire mk\x87\x54\x81\x69\x98\x41\x8D\x87\x8C\x52\x81\x6A"},
    {"ｲﾝﾀｰﾈｯﾄ", "\xB2\xDD\xC0\xB0\xC8\xAF\xC4"},  // half-width kana are single bytes
    {"a\\b~c", "a\\b~c"},                         // 5C and 7E stay backslash and tilde
    {"", ""},
};

TEST(CodePageTest, ConvertsBothWays) {
    for (const RoundTrip& t : kRoundTrips) {
        EXPECT_EQ(Utf8ToCp932(t.utf8), t.cp932) << t.utf8;
        EXPECT_EQ(Cp932ToUtf8(t.cp932), t.utf8) << t.utf8;
    }
}

TEST(CodePageTest, KeepsEmbeddedNulAndLongText) {
    std::string withNul("A\0\x81\x95", 4);
    EXPECT_EQ(Cp932ToUtf8(withNul), std::string("A\0＆", 5));
    // Longer than any one internal buffer, so conversion must continue across chunks.
    std::string longUtf8;
    std::string longCp932;
    for (int i = 0; i < 1000; ++i) {
        longUtf8 += "隼a";
        longCp932 +=
            "\x94\xB9"
            "a";
    }
    EXPECT_EQ(Utf8ToCp932(longUtf8), longCp932);
    EXPECT_EQ(Cp932ToUtf8(longCp932), longUtf8);
}

// Both wave dashes share one CP932 code, which always reads back as the full-width one.
TEST(CodePageTest, WaveDashesFoldIntoOne) {
    EXPECT_EQ(Utf8ToCp932("〜"), "\x81\x60");
    EXPECT_EQ(Utf8ToCp932("～"), "\x81\x60");
    EXPECT_EQ(Cp932ToUtf8("\x81\x60"), "～");
    EXPECT_EQ(Cp932ToUtf8(Utf8ToCp932("30〜60秒")), "30～60秒");
}

struct Bad {
    const char* what;
    std::string in;
    std::string out;
};

TEST(CodePageTest, ReplacesWhatTheOtherSideCannotHold) {
    const Bad towardsCp932[] = {
        {"character CP932 lacks", "a\xC3\xA9z", "a?z"},           // é
        {"character beyond the BMP", "\xF0\x9F\x98\x80!", "?!"},  // an emoji
        {"stray continuation byte", "a\x80z", "a?z"},
        {"bytes never in UTF-8", "\xFF\xFE", "??"},
        {"sequence cut off at the end", "a\xE6\x97", "a?"},
        {"sequence broken in the middle", "\xE6\x97z", "?z"},
        {"overlong encoding", "\xC0\xAF", "??"},
        {"surrogate", "\xED\xA0\x80", "???"},
    };
    for (const Bad& b : towardsCp932) EXPECT_EQ(Utf8ToCp932(b.in), b.out) << b.what;

    const std::string fffd = "\xEF\xBF\xBD";
    const Bad towardsUtf8[] = {
        {"single byte with no character", "a\x80z", "a" + fffd + "z"},
        {"bytes above the code page", "\xFD\xFE\xFF", fffd + fffd + fffd},
        {"lead byte cut off at the end", "a\x81", "a" + fffd},
        {"lead byte followed by no second byte", "\x81 z", fffd + " z"},
        {"pair with no character counts once", "\x85\x40z", fffd + "z"},
    };
    for (const Bad& b : towardsUtf8) EXPECT_EQ(Cp932ToUtf8(b.in), b.out) << b.what;
}

}  // namespace
}  // namespace kv
