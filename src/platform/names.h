// Names of pictures, sounds, keys and schemes match without regard to letter case. Only
// ASCII letters fold: the rule must not change with the user's locale.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace kv {

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

constexpr bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace kv
