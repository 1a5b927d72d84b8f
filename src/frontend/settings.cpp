/*
 * Turns the text of the settings file into typed values and back. The Settings methods resolve a
 * file name against the program's folder, hand one read or write to the profile file functions and
 * convert the text; no setting is remembered between calls. The start-up, login and web functions
 * build on them and fix the sections, keys and defaults. Login values ask the environment first
 * and the file second.
 */
#include "frontend/settings.h"

#include <cstdlib>
#include <vector>

#include "platform/utf8.h"

namespace kv {
namespace {

constexpr std::string_view LoginSection = "LOGIN";
constexpr std::string_view WebSection = "WEB";

// A digit too large for the base gives -1 like any other foreign character, so 'a' is 10 in base
// 16 but refused in base 10.
int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

// Cuts a UTF-8 text after `count` characters, never inside one.
std::string FirstCharacters(std::string text, std::size_t count) {
    // `kept` counts bytes while `seen` counts characters; advancing by whole units keeps the cut
    // from splitting a multi-byte character.
    std::size_t kept = 0;
    for (std::size_t seen = 0; seen < count && kept < text.size(); ++seen)
        kept += NextUtf8Unit(std::string_view(text).substr(kept)).Length;
    text.resize(kept);
    return text;
}

}  // namespace

// The whole text must be digits after the prefix or sign, so "12a", "0x" and "-" give nothing. A
// sign and "0x" exclude each other: in "-0x10" the 'x' is met as a decimal digit and refused.
std::optional<long long> ParseSettingInteger(std::string_view text) {
    // The settings were once read as 32-bit integers: a hexadecimal number may use all 32
    // bits, a decimal one must lie in the signed range; anything outside is no number.
    int base = 10;
    bool negative = false;
    long long limit = 0x7FFFFFFFLL;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        // Hexadecimal values stay positive: "0xFFFFFFFF" gives 4294967295, not -1.
        limit = 0xFFFFFFFFLL;
        text.remove_prefix(2);
    } else if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
        if (negative) limit = 0x80000000LL;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        const int digit = DigitValue(c, base);
        if (digit < 0) return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so `value` is at most 32 bits wide before the next
        // multiplication and a long row of digits cannot overflow it.
        if (value > limit) return std::nullopt;
    }
    return negative ? -value : value;
}

std::filesystem::path Settings::PathOf(std::string_view fileName) const {
    const std::filesystem::path name(fileName);
    return name.has_parent_path() ? name : folder_ / name;
}

bool Settings::ReadSettingBool(std::string_view fileName, std::string_view section, std::string_view key,
                               bool defaultValue) const {
    const auto text = ReadProfileString(PathOf(fileName), section, key);
    if (!text) return defaultValue;
    // Text that is present but no number, such as "yes" or an empty one, falls back to the default
    // just as a missing key does.
    const auto number = ParseSettingInteger(*text);
    return number ? *number != 0 : defaultValue;
}

std::string Settings::ReadSettingString(std::string_view fileName, std::string_view section, std::string_view key,
                                        std::string_view defaultValue) const {
    auto text = ReadProfileString(PathOf(fileName), section, key);
    // The default stands in only when the read gives nothing; an empty text that was read stays
    // empty. The length limit applies to the default too.
    return FirstCharacters(text ? std::move(*text) : std::string(defaultValue), MaxSettingLength);
}

void Settings::WriteSettingBool(std::string_view fileName, std::string_view section, std::string_view key,
                                bool value) const {
    WriteProfileString(PathOf(fileName), section, key, value ? "1" : "0");
}

void Settings::WriteSettingString(std::string_view fileName, std::string_view section, std::string_view key,
                                  std::string_view value) const {
    WriteProfileString(PathOf(fileName), section, key, value);
}

StartupSettings ReadStartupSettings(const Settings& settings) {
    StartupSettings s;
    s.playerName = settings.ReadSettingString(SettingsFileName, SystemSection, "PLAYERNAME", "");
    s.firstRun = settings.ReadSettingBool(SettingsFileName, SystemSection, "FIRST", true);
    s.useEightBit = settings.ReadSettingBool(SettingsFileName, SystemSection, "EIGHTBIT", true);
    s.useFullScreen = settings.ReadSettingBool(SettingsFileName, SystemSection, "FULLSCR", true);
    s.showBackground = settings.ReadSettingBool(SettingsFileName, SystemSection, "BGD", true);
    return s;
}

// Keys switched off in `keys` are not put in the list, which leaves their stored values alone.
void WriteStartupSettings(const Settings& settings, const StartupSettings& values, const StartupKeys& keys) {
    // One rewrite for the five: the program is often ended (or killed) right here, and
    // five rewrites left a new name beside an old colour depth when it was.
    auto flag = [](bool value) { return std::string_view(value ? "1" : "0"); };
    std::vector<ProfileEntry> entries;
    if (keys.playerName) entries.push_back({"PLAYERNAME", values.playerName});
    // Takes no account of `keys` or values.firstRun, so even StartupKeys::None() leaves one entry
    // to write.
    entries.push_back({"FIRST", flag(false)});
    if (keys.useEightBit) entries.push_back({"EIGHTBIT", flag(values.useEightBit)});
    if (keys.useFullScreen) entries.push_back({"FULLSCR", flag(values.useFullScreen)});
    if (keys.showBackground) entries.push_back({"BGD", flag(values.showBackground)});
    WriteProfileStrings(settings.PathOf(SettingsFileName), SystemSection, entries);
}

std::optional<std::string> ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied because the buffer getenv points to may change when the environment does. A variable
    // set to nothing comes back as an empty string, not as unset; ReadLoginSettings sorts that
    // out.
    return std::string(value);
}

LoginSettings ReadLoginSettings(const Settings& settings, const EnvironmentLookup& environment) {
    // An empty variable counts as unset, so a stray "export X=" cannot blank a setting.
    auto read = [&](std::string_view key, const char* variable) {
        if (auto value = environment(variable); value && !value->empty()) {
            // Cut to the same length as a value from the file, so both sources obey one limit.
            return FirstCharacters(std::move(*value), MaxSettingLength);
        }
        return settings.ReadSettingString(SettingsFileName, LoginSection, key, "");
    };
    LoginSettings login;
    login.url = read("URL", "KORVASTEL_LOGIN_URL");
    login.agent = read("AGENT", "KORVASTEL_LOGIN_AGENT");
    login.key = read("KEY", "KORVASTEL_LOGIN_KEY");
    return login;
}

WebSettings ReadWebSettings(const Settings& settings) {
    // The values fill WebSettings by position, home first and then news; both are strings, so a
    // swap would still compile.
    return {settings.ReadSettingString(SettingsFileName, WebSection, "HOME", ""),
            settings.ReadSettingString(SettingsFileName, WebSection, "NEWS", "")};
}

}  // namespace kv
