// Text inside the program is UTF-8; text on the wire (game records, the login request)
// is CP932, the code page every peer and the login server agree on.
//
// Neither conversion fails on what comes from outside:
// - towards CP932, a character CP932 lacks becomes one '?', and so does each maximal
//   piece of malformed UTF-8 (a lone byte, or a sequence broken off early);
// - towards UTF-8, a byte pair with no character, a byte that is no character on its
//   own, and a lead byte cut off at the end each become one U+FFFD.
// CP932 folds some characters together (both 〜 and ～ become 81 60, read back as ～),
// so compare texts after a round trip, not before.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

// Raised only when the system's iconv cannot convert to or from CP932 at all.
class CodePageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Utf8ToCp932(std::string_view utf8);
std::string Cp932ToUtf8(std::string_view cp932);

}  // namespace kv
