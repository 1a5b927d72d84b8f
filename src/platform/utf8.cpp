/*
 * Splits UTF-8 into units and builds two readings on top of that. NextUtf8Unit judges the start of
 * a text without changing it; DecodeUtf8 and SafeText call it in a loop and drop the reported
 * length from their own view each time. Both loops end because a non-empty text yields a length of
 * at least 1. Nothing is kept between calls.
 */
#include "platform/utf8.h"

namespace kv {

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Characters that do something rather than show: a log line could be ended, a terminal
// retitled or recoloured, or the rest of a line shown backwards.
bool IsControl(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;  // direction marks
    if (c >= 0x2028 && c <= 0x202E) return true;                 // separators, embeddings, overrides
    return c >= 0x2066 && c <= 0x2069;                           // isolates
}

}  // namespace

Utf8Unit NextUtf8Unit(std::string_view text) {
    if (text.empty()) return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true, lead};
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        // ED A0 would already be the start of U+D800, the first surrogate.
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF end up here, one byte per unit.
        return {1, false, 0};
    }
    std::size_t n = 1;
    for (; n < length && n < text.size(); ++n) {
        const unsigned char b = byte(n);
        if (b < (n == 1 ? low : 0x80) || b > (n == 1 ? high : 0xBF)) break;
        // Six bits per byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = value << 6 | (b & 0x3F);
    }
    // n counts accepted bytes only, so the byte that broke the sequence starts the next unit: E2
    // 82 41 gives a malformed unit of 2, then 'A'.
    if (n < length) return {n, false, 0};
    return {length, true, value};
}

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    while (!text.empty()) {
        const Utf8Unit unit = NextUtf8Unit(text);
        out.push_back(unit.WellFormed ? unit.CodePoint : U'\uFFFD');
        text.remove_prefix(unit.Length);
    }
    return out;
}

std::string SafeText(std::string_view text, TextLimit limit) {
    std::string out;
    std::size_t characters = 0;
    while (!text.empty() && characters < limit.Characters) {
        const Utf8Unit unit = NextUtf8Unit(text);
        std::string_view piece = text.substr(0, unit.Length);
        if (!unit.WellFormed) {
            piece = ReplacementCharacter;
        } else if (IsControl(unit.CodePoint)) {
            piece = std::string_view(&ControlMark, 1);
        }
        // Measured after replacement, since one bad byte grows to three; the first piece that does
        // not fit ends the text, even if a shorter one follows.
        if (out.size() + piece.size() > limit.Bytes) break;
        out.append(piece);
        ++characters;
        text.remove_prefix(unit.Length);
    }
    return out;
}

}  // namespace kv
