/*
 * Reads the command line into options, finds the folders and runs the game through
 * RunPlatformDemo. Two try blocks keep the exit statuses apart: a malformed screenshot request
 * gives 2, an exception while running gives 1, and the argument parser chooses its own.
 */
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "app/command_line.h"
#include "app/platform_demo.h"

int main(int argc, char** argv) {
    kv::CommandLine options;
    CLI::App app{"Korvastel: a networked top-down war game for up to 16 players"};
    app.add_flag("--headless", options.headless, "run without a window or sound (for tests and scripts)");
    app.add_option("--dir", options.dir, "the folder the game reads and writes its files in");
    app.add_option("--ticks", options.ticks, "stop after this many frame ticks")->check(CLI::NonNegativeNumber);
    std::vector<std::string> shots;
    app.add_option("--screenshot", shots, "write a PNG of the screen at a tick: TICK:FILE.png (may repeat)");
    app.add_option("--scale", options.scale, "window size as a multiple of 640 x 480 (0 = largest that fits)")
        ->check(CLI::Range(0, 16));
    app.add_flag("--fullscreen", options.fullScreen, "start in full screen");
    try {
        app.parse(argc, argv);
        for (const auto& shot : shots) options.screenshots.push_back(kv::ParseScreenshotRequest(shot));
    } catch (const CLI::ParseError& e) {
        // A request for --help arrives here as well; exit prints the text and returns 0 for it.
        return app.exit(e);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "korvastel: %s\n", e.what());
        return 2;
    }
    try {
        // The link names the running executable whatever the working directory or argv[0]. If it
        // cannot be read, the exception ends in status 1 below.
        const auto executable = std::filesystem::read_symlink("/proc/self/exe");
        const auto folder = kv::ProgramFolder(options.dir, executable);
        return kv::RunPlatformDemo(options, folder, executable.parent_path());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvastel: %s\n", e.what());
        return 1;
    }
}
