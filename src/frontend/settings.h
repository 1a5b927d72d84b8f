// The settings file "Korvastel.ini" and the four small helpers that read and write it.
// Each helper opens the file afresh, does one read or one write, and closes it, so the file
// on disk is always the whole truth and another tool may edit it between two calls.
//
// Reading rules:
// - a boolean is read as an integer: any non-zero number is true, 0 is false, "0x" or "0X"
//   starts a hexadecimal number, and anything that is not a number gives the default;
// - a string is read up to 1023 characters;
// - a missing file or key gives the default.
// Booleans are written as "1" and "0". A write that fails throws ProfileFileError naming
// the file and the reason; the file then keeps what it held before.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/profile_file.h"

namespace kv {

inline constexpr std::string_view SettingsFileName = "Korvastel.ini";
inline constexpr std::string_view SystemSection = "SYSTEM";
inline constexpr std::size_t MaxSettingLength = 1023;  // characters of a string setting

// An integer as the settings file holds it, or nothing when the text is not a number
// (surrounding blanks are the profile file's to trim, not ours).
std::optional<long long> ParseSettingInteger(std::string_view text);

// The helpers, bound to the program's folder: a file name without a folder part names a file
// there, a name with one is used unchanged. Tests bind them to a folder of their own.
class Settings {
public:
    explicit Settings(std::filesystem::path programFolder) : folder_(std::move(programFolder)) {}

    std::filesystem::path PathOf(std::string_view fileName) const;

    bool ReadSettingBool(std::string_view fileName, std::string_view section, std::string_view key,
                         bool defaultValue) const;
    std::string ReadSettingString(std::string_view fileName, std::string_view section, std::string_view key,
                                  std::string_view defaultValue) const;
    void WriteSettingBool(std::string_view fileName, std::string_view section, std::string_view key, bool value) const;
    void WriteSettingString(std::string_view fileName, std::string_view section, std::string_view key,
                            std::string_view value) const;

private:
    std::filesystem::path folder_;
};

// The start-up dialog's choices as the settings file keeps them, section "SYSTEM".
struct StartupSettings {
    std::string playerName;      // "PLAYERNAME"
    bool firstRun = true;        // "FIRST": as read; always written back as false
    bool useEightBit = true;     // "EIGHTBIT"
    bool useFullScreen = true;   // "FULLSCR"
    bool showBackground = true;  // "BGD"
};

// Which of the player's choices a run writes back. A run that shows the dialog writes
// them all; one started at once only those the command line or the player made, so that
// a scripted run does not leave behind choices nobody made (full screen off, say).
struct StartupKeys {
    bool playerName = true;
    bool useEightBit = true;
    bool useFullScreen = true;
    bool showBackground = true;
    static StartupKeys None() { return {false, false, false, false}; }
};

// The dialog's creation: every key with its default.
StartupSettings ReadStartupSettings(const Settings& settings);
// The program's end: "PLAYERNAME", then "FIRST" = false, "EIGHTBIT", "FULLSCR", "BGD", in this
// order, in one rewrite of the file; a failed write throws and none of them is written.
// Keys left out of `keys` keep what the file holds ("FIRST" is always written).
void WriteStartupSettings(const Settings& settings, const StartupSettings& values, const StartupKeys& keys = {});

// Looks up an environment variable; nothing when it is unset. Tests pass their own.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> ProcessEnvironment(const char* name);

// Where the login exchange goes and what it must present: section "LOGIN", keys "URL",
// "AGENT" and "KEY", each replaced by a non-empty KORVASTEL_LOGIN_URL, KORVASTEL_LOGIN_AGENT
// or KORVASTEL_LOGIN_KEY. None of them has a value built in. The key must match the login
// server's and is never logged or shown.
struct LoginSettings {
    std::string url;    // the server's login page; empty: no login exchange
    std::string agent;  // sent as the request's User-Agent
    std::string key;    // the text the server data's cipher key is made from

    bool Configured() const { return !url.empty(); }
};
LoginSettings ReadLoginSettings(const Settings& settings, const EnvironmentLookup& environment = ProcessEnvironment);

// The maker's pages the start-up dialog links to: section "WEB", keys "HOME" and "NEWS".
struct WebSettings {
    std::string home;  // the maker's home page
    std::string news;  // the network-play news page
};
WebSettings ReadWebSettings(const Settings& settings);

}  // namespace kv
