// The settings file "Korvastel.ini", which players and other tools edit by hand: read
// as a profile file, every entry looked up, written back, and read by the settings
// helpers the program uses at start and writes at its end.
//
// What must hold for any file: writing the text out and reading it again finds every
// entry as before; setting one entry changes that entry only; and the start-up choices
// the program writes at its end read back as written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/settings.h"
#include "platform/profile_file.h"
#include "support/fuzz_machine.h"

namespace {

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "settings file: %s\n", what);
    std::abort();
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The section and key names the text seems to hold, found loosely (the profile file's
// reader decides what they are), plus the ones the program reads.
std::vector<std::pair<std::string, std::string>> Probes(std::string_view text) {
    std::vector<std::string> sections{"SYSTEM", "LOGIN", "WEB"};
    std::vector<std::string> keys{"PLAYERNAME", "FIRST", "EIGHTBIT", "FULLSCR", "BGD", "URL", "AGENT", "KEY", "HOME"};
    while (!text.empty() && sections.size() + keys.size() < 40) {
        const auto end = text.find_first_of("\r\n");
        const std::string_view line = Trimmed(text.substr(0, end));
        text = end == text.npos ? std::string_view{} : text.substr(end + 1);
        if (line.starts_with('[')) {
            if (const auto close = line.find(']'); close != line.npos)
                sections.emplace_back(Trimmed(line.substr(1, close - 1)));
        } else if (const auto equals = line.find('='); equals != line.npos) {
            keys.emplace_back(Trimmed(line.substr(0, equals)));
        }
    }
    std::vector<std::pair<std::string, std::string>> probes;
    for (const auto& section : sections)
        for (const auto& key : keys) probes.emplace_back(section, key);
    return probes;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kv::fuzz::ScratchFolder folder("korvastel_fuzz_settings");
    // The input: the file; its last line, when it has three '|'-separated parts, is
    // also an entry to set.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto probes = Probes(text);

    const kv::ProfileFile file = kv::ProfileFile::FromText(text);
    const kv::ProfileFile again = kv::ProfileFile::FromText(file.Text());
    for (const auto& [section, key] : probes)
        if (file.Get(section, key) != again.Get(section, key)) Broken("an entry changed on writing the file out");

    const std::string_view lastLine = text.substr(
        text.find_last_of("\r\n") == text.npos ? 0 : text.find_last_of("\r\n") + 1);
    const auto bar = lastLine.find('|');
    const auto bar2 = bar == lastLine.npos ? lastLine.npos : lastLine.find('|', bar + 1);
    if (bar2 != lastLine.npos) {
        const std::string_view section = lastLine.substr(0, bar);
        const std::string_view key = lastLine.substr(bar + 1, bar2 - bar - 1);
        const std::string_view value = lastLine.substr(bar2 + 1);
        kv::ProfileFile edited = kv::ProfileFile::FromText(text);
        bool stored = true;
        try {
            edited.Set(section, key, value);
        } catch (const kv::ProfileFileError&) {
            stored = false;
        }
        if (stored) {
            const kv::ProfileFile reread = kv::ProfileFile::FromText(edited.Text());
            // A value with blanks or quotes round it reads back without them.
            const std::string_view plain = Trimmed(value);
            const bool quoted = plain.size() >= 2 && (plain.front() == '"' || plain.front() == '\'') &&
                                plain.back() == plain.front();
            if (!quoted && reread.Get(section, key) != std::optional<std::string>(std::string(plain)))
                Broken("a set entry does not read back");
            for (const auto& [s, k] : probes) {
                if (SameIgnoringCase(Trimmed(s), Trimmed(section)) && SameIgnoringCase(Trimmed(k), Trimmed(key)))
                    continue;
                if (file.Get(s, k) != reread.Get(s, k)) Broken("setting one entry changed another");
            }
        }
    }

    // The program's own reads and writes, on the file in a folder.
    kv::fuzz::WriteFile(folder.Path() / kv::SettingsFileName, {data, size});
    const kv::Settings settings(folder.Path());
    kv::StartupSettings startup = kv::ReadStartupSettings(settings);
    const kv::LoginSettings login = kv::ReadLoginSettings(settings, [](const char*) { return std::nullopt; });
    (void)login.Configured();
    (void)kv::ReadWebSettings(settings);
    for (const auto& [section, key] : probes)
        if (auto value = file.Get(section, key)) (void)kv::ParseSettingInteger(*value);
    try {
        kv::WriteStartupSettings(settings, startup);
    } catch (const kv::ProfileFileError&) {
        return 0;  // a name the file cannot hold (a NUL in it): refused, the file kept
    }
    const kv::StartupSettings written = kv::ReadStartupSettings(settings);
    startup.firstRun = false;
    if (written.firstRun || written.useEightBit != startup.useEightBit ||
        written.useFullScreen != startup.useFullScreen || written.showBackground != startup.showBackground)
        Broken("the start-up choices do not read back as written");
    return 0;
}
