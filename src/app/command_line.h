// The program's command-line options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct ScreenshotRequest {
    std::int64_t tick = 0;
    std::filesystem::path file;
};

struct CommandLine {
    bool headless = false;
    std::filesystem::path dir;        // the program's folder; empty = the default
    std::optional<std::int64_t> ticks;  // stop after this many ticks
    std::vector<ScreenshotRequest> screenshots;
    int scale = 0;
    bool fullScreen = false;
};

// Reads "TICK:FILE.png"; throws std::invalid_argument with a message for the user.
ScreenshotRequest ParseScreenshotRequest(const std::string& text);

// The folder the program reads and writes its files in: the given one, else the
// executable's folder, else (when that is not writable) $XDG_DATA_HOME/korvastel.
std::filesystem::path ProgramFolder(const std::filesystem::path& given, const std::filesystem::path& executable);

}  // namespace kv
