// UTF-8, the program's own text: read a character at a time, and text from outside
// (peers' names and lines, the login server's answers) made safe to log, show and print.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace kv {

// One step through UTF-8 text: a well-formed character, or the broken piece in its place.
struct Utf8Unit {
    std::size_t Length = 0;  // bytes; at least 1 unless the text was empty
    bool WellFormed = false;
    char32_t CodePoint = 0;  // with WellFormed only
};

// The unit at the start of `text`: a whole well-formed sequence, or else the longest
// start of one (a lone byte at least), which counts as one malformed unit. Overlong
// forms, surrogates and code points past U+10FFFF are malformed.
Utf8Unit NextUtf8Unit(std::string_view text);

// The code points of a text, unit by unit: each malformed unit reads as U+FFFD.
std::u32string DecodeUtf8(std::string_view text);

// How much of a text is kept, whichever runs out first; a cut falls between characters.
struct TextLimit {
    std::size_t Characters = std::numeric_limits<std::size_t>::max();
    std::size_t Bytes = std::numeric_limits<std::size_t>::max();
};

// What a control character of an outside text becomes: visible, one byte, and the same
// in CP932, so a text made safe stays safe on the wire and back.
inline constexpr char ControlMark = '?';

// A text from outside fit for any log, screen or terminal: each malformed unit becomes
// U+FFFD; every character that moves the cursor, ends a line or steers a terminal or
// the writing direction (C0 and C1 controls, DEL, the line and paragraph separators,
// the bidirectional marks) becomes ControlMark; then it is cut to the limit. A text
// that is safe and fits comes back as it was, so making a text safe twice changes nothing.
std::string SafeText(std::string_view text, TextLimit limit = {});

}  // namespace kv
