// A look at the platform until the game's own windows arrive: the battlefield map
// scrolls under a flight of units, drawn by the real display, image list and sprite
// engine, on the real frame timer.
#pragma once

#include <filesystem>

#include "app/command_line.h"

namespace kv {

// Runs the demo; returns the program's exit status.
int RunPlatformDemo(const CommandLine& options, const std::filesystem::path& programFolder,
                    const std::filesystem::path& dataFolder);

}  // namespace kv
