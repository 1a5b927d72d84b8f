/*
 * Turns the text of a key script into events sorted by tick and hands them out as play advances.
 * LoadInputScript reads the file whole, ParseInputScript cuts it into lines and words, and
 * ParseLine makes one event of each line that has words. InputScript then walks the sorted list
 * with a cursor that only moves forward. A parse error gains its line number in Fail and its file
 * name in LoadInputScript. One key table serves both name lookup and the way back from code to
 * name.
 */
#include "app/input_script.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/names.h"

namespace kv {

namespace {

// Each entry spelt once, so a name cannot drift from its code.
#define KV_KEY(k) \
    VirtualKeyName { k, #k }
// Searched from the front in both directions. The span from VirtualKeyNames points straight at
// this array, so it must keep static storage.
constexpr std::array kKeyNames = {
    KV_KEY(VK_BACK),    KV_KEY(VK_TAB),      KV_KEY(VK_CLEAR),     KV_KEY(VK_RETURN),    KV_KEY(VK_SHIFT),
    KV_KEY(VK_CONTROL), KV_KEY(VK_MENU),     KV_KEY(VK_PAUSE),     KV_KEY(VK_CAPITAL),   KV_KEY(VK_ESCAPE),
    KV_KEY(VK_SPACE),   KV_KEY(VK_PRIOR),    KV_KEY(VK_NEXT),      KV_KEY(VK_END),       KV_KEY(VK_HOME),
    KV_KEY(VK_LEFT),    KV_KEY(VK_UP),       KV_KEY(VK_RIGHT),     KV_KEY(VK_DOWN),      KV_KEY(VK_SNAPSHOT),
    KV_KEY(VK_INSERT),  KV_KEY(VK_DELETE),   KV_KEY(VK_0),         KV_KEY(VK_1),         KV_KEY(VK_2),
    KV_KEY(VK_3),       KV_KEY(VK_4),        KV_KEY(VK_5),         KV_KEY(VK_6),         KV_KEY(VK_7),
    KV_KEY(VK_8),       KV_KEY(VK_9),        KV_KEY(VK_A),         KV_KEY(VK_B),         KV_KEY(VK_C),
    KV_KEY(VK_D),       KV_KEY(VK_E),        KV_KEY(VK_F),         KV_KEY(VK_G),         KV_KEY(VK_H),
    KV_KEY(VK_I),       KV_KEY(VK_J),        KV_KEY(VK_K),         KV_KEY(VK_L),         KV_KEY(VK_M),
    KV_KEY(VK_N),       KV_KEY(VK_O),        KV_KEY(VK_P),         KV_KEY(VK_Q),         KV_KEY(VK_R),
    KV_KEY(VK_S),       KV_KEY(VK_T),        KV_KEY(VK_U),         KV_KEY(VK_V),         KV_KEY(VK_W),
    KV_KEY(VK_X),       KV_KEY(VK_Y),        KV_KEY(VK_Z),         KV_KEY(VK_LWIN),      KV_KEY(VK_RWIN),
    KV_KEY(VK_APPS),    KV_KEY(VK_NUMPAD0),  KV_KEY(VK_NUMPAD1),   KV_KEY(VK_NUMPAD2),   KV_KEY(VK_NUMPAD3),
    KV_KEY(VK_NUMPAD4), KV_KEY(VK_NUMPAD5),  KV_KEY(VK_NUMPAD6),   KV_KEY(VK_NUMPAD7),   KV_KEY(VK_NUMPAD8),
    KV_KEY(VK_NUMPAD9), KV_KEY(VK_MULTIPLY), KV_KEY(VK_ADD),       KV_KEY(VK_SUBTRACT),  KV_KEY(VK_DECIMAL),
    KV_KEY(VK_DIVIDE),  KV_KEY(VK_F1),       KV_KEY(VK_F2),        KV_KEY(VK_F3),        KV_KEY(VK_F4),
    KV_KEY(VK_F5),      KV_KEY(VK_F6),       KV_KEY(VK_F7),        KV_KEY(VK_F8),        KV_KEY(VK_F9),
    KV_KEY(VK_F10),     KV_KEY(VK_F11),      KV_KEY(VK_F12),       KV_KEY(VK_NUMLOCK),   KV_KEY(VK_SCROLL),
    KV_KEY(VK_OEM_1),   KV_KEY(VK_OEM_PLUS), KV_KEY(VK_OEM_COMMA), KV_KEY(VK_OEM_MINUS), KV_KEY(VK_OEM_PERIOD),
    KV_KEY(VK_OEM_2),   KV_KEY(VK_OEM_3),    KV_KEY(VK_OEM_4),     KV_KEY(VK_OEM_5),     KV_KEY(VK_OEM_6),
    KV_KEY(VK_OEM_7),
};
#undef KV_KEY

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// '\r' counts as blank so that lines ending in "\r\n" parse; '\n' is absent because
// ParseInputScript has already cut the text there.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words are views into the line, so the text behind it must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        // Trailing blanks leave i equal to start, so no empty word is ever added and ParseLine may
        // count on every word having a character.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Looks at the tick alone: with a stable sort, events of one tick then keep their written order.
bool EarlierTick(const ScriptedKey& a, const ScriptedKey& b) { return a.tick < b.tick; }

// A message of pieces appended in turn (a literal + a temporary string makes g++ 12 warn,
// falsely, of a copy that may overlap: -Wrestrict, GCC bug 105329).
template <class... Pieces>
std::string Join(const Pieces&... pieces) {
    std::string out;
    (out.append(std::string_view(pieces)), ...);
    return out;
}

[[noreturn]] void Fail(int line, const std::string& what) {
    throw std::invalid_argument("line " + std::to_string(line) + ": " + what);
}

ScriptedKey ParseLine(int lineNumber, const std::vector<std::string_view>& words) {
    if (words.size() != 3)
        Fail(lineNumber, "expected \"TICK down|up KEY\", found " + std::to_string(words.size()) + " word" +
                             (words.size() == 1 ? "" : "s"));
    ScriptedKey event;
    event.line = lineNumber;
    const std::string_view tick = words[0];
    // from_chars alone would take a minus sign.
    const bool digits = std::all_of(tick.begin(), tick.end(), [](char c) { return c >= '0' && c <= '9'; });
    // from_chars stops at the first character it cannot use and reports a number too large for the
    // type. "12x" therefore fails on the digits, and 99999999999999999999 on the error code.
    const auto [end, error] = std::from_chars(tick.data(), tick.data() + tick.size(), event.tick);
    if (!digits || error != std::errc{} || end != tick.data() + tick.size())
        Fail(lineNumber, Join("the tick \"", tick, "\" is not a whole number from 0 up"));
    if (SameNameIgnoringCase(words[1], "down"))
        event.down = true;
    else if (SameNameIgnoringCase(words[1], "up"))
        event.down = false;
    else
        Fail(lineNumber, Join("\"", words[1], "\" is neither down nor up"));
    const auto key = FindVirtualKey(words[2]);
    if (!key) Fail(lineNumber, Join("unknown key \"", words[2], "\""));
    event.key = *key;
    return event;
}

}  // namespace

std::span<const VirtualKeyName> VirtualKeyNames() { return kKeyNames; }

std::optional<VirtualKey> FindVirtualKey(std::string_view name) {
    if (name.size() == 1) {
        const char c = Upper(name[0]);
        // A lone letter or digit is its own key code once in upper case: "a" gives 'A', 65. Other
        // single characters never reach the table.
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return VirtualKey{c};
        return std::nullopt;
    }
    for (const VirtualKeyName& entry : kKeyNames)
        if (SameNameIgnoringCase(entry.name, name)) return entry.key;
    return std::nullopt;
}

std::string NameOfVirtualKey(VirtualKey key) {
    for (const VirtualKeyName& entry : kKeyNames)
        if (entry.key == key) return std::string(entry.name);
    char hex[16];
    // Pads to two digits, so code 7 reads "0x07".
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(key));
    return hex;
}

std::vector<ScriptedKey> ParseInputScript(std::string_view text) {
    // A script saved by a Windows editor may begin with a byte-order mark.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.starts_with(bom)) text.remove_prefix(bom.size());
    std::vector<ScriptedKey> events;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // The last line may lack its '\n'. Then eol is npos, and eol + 1 would wrap to 0 and leave
        // the loop running forever, so the whole rest is taken off instead.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // Counted before anything is skipped, so blank and comment lines keep the numbers in step
        // with an editor's.
        ++lineNumber;
        line = line.substr(0, line.find('#'));
        const auto words = Words(line);
        if (!words.empty()) events.push_back(ParseLine(lineNumber, words));
    }
    std::stable_sort(events.begin(), events.end(), EarlierTick);
    return events;
}

InputScript::InputScript(std::vector<ScriptedKey> events) : events_(std::move(events)) {
    // EventsBefore stops at the first later event, so a list handed in directly must be put in
    // order too.
    std::stable_sort(events_.begin(), events_.end(), EarlierTick);
}

// Includes the given tick itself. With events at ticks 3, 5 and 9, asking for 5 gives the first
// two, then 6 gives none and 9 the third. The span points into events_ and is good only while that
// list stands.
std::span<const ScriptedKey> InputScript::EventsBefore(std::int64_t tick) {
    const std::size_t first = next_;
    while (next_ < events_.size() && events_[next_].tick <= tick) ++next_;
    return std::span(events_).subspan(first, next_ - first);
}

InputScript LoadInputScript(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Opening a directory as a stream can succeed on Linux, hence the second test.
    if (!in || std::filesystem::is_directory(file))
        throw std::runtime_error("cannot read the input script " + file.string());
    std::ostringstream text;
    // An empty file sets the fail bit on text, which does no harm: str() is then empty and the
    // script has no events.
    text << in.rdbuf();
    try {
        return InputScript(ParseInputScript(text.str()));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(file.string() + ": " + e.what());
    }
}

}  // namespace kv
