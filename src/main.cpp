/*
 * Turns the command line into one CommandLine record and runs the program with it. CLI11 writes
 * most options straight into the record; screenshots and the join address arrive as text and are
 * parsed after app.parse. Session options that exclude each other are refused before RunProgram
 * starts. The exit status is RunProgram's own, 1 for an exception that leaves it, 2 for malformed
 * screenshot or join text, and the parser's for its own errors and for --help.
 */
#include <CLI/CLI.hpp>

#include <clocale>
#include <cstdio>
#include <exception>

#include "app/command_line.h"
#include "frontend/program.h"

int main(int argc, char** argv) {
    // Takes the locale from the environment; without this call the C library stays in the "C"
    // locale. LC_ALL includes number formatting, so printf and strtod may use a decimal comma from
    // here on.
    std::setlocale(LC_ALL, "");
    kv::CommandLine options;
    CLI::App app{"Korvastel: a networked top-down war game for up to 16 players"};
    app.add_flag("--headless", options.headless, "run without a window or sound (tests, scripts, servers)");
    app.add_option("--dir", options.dir,
                   "the program's folder: logs and settings are written here, data read from here first");
    app.add_flag("--start", options.start,
                 "start play at once with the start-up dialog's saved choices, as its start button does");
    // This flag and --window write the same field from callbacks, which run only when the flag is
    // given. With neither, the field keeps the value CommandLine gave it.
    app.add_flag_function(
        "--fullscreen", [&](std::int64_t) { options.fullScreen = true; }, "play full screen");
    app.add_flag_function(
        "--window", [&](std::int64_t) { options.fullScreen = false; }, "play in a window");
    app.add_option("--bits", options.bits, "colour depth of the display: 8 (256 colours) or 16")
        ->check(CLI::IsMember({8, 16}));
    app.add_flag("--no-background", options.noBackground, "do not draw the map background");
    app.add_option("--ticks", options.ticks, "after N play ticks, leave play as the Escape key does")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--wait-players", options.waitPlayers,
                   "hold the first tick until the session has N players; --ticks and the input script count from there")
        ->check(CLI::Range(1, 16));
    app.add_option("--input-script", options.inputScript,
                   "feed key presses from a file: lines 'TICK down|up KEY', KEY like VK_LEFT, VK_SPACE or a letter");
    // Collected as plain text first, since one TICK:FILE.png argument has to be split into two
    // values. The parser keeps a reference to this vector, so it must live until app.parse
    // returns.
    std::vector<std::string> shots;
    app.add_option("--screenshot", shots, "write a PNG of the screen after a tick: TICK:FILE.png (repeatable)");
    app.add_flag("--draw", options.draw,
                 "draw every frame of a --headless run, as a window does (by default only screenshots are drawn)");
    app.add_option("--trace", options.trace, "write one JSON line of the game's state after every tick");
    app.add_option("--record", options.record, "write the game's replay to FILE (network games go to replays/ anyway)");
    app.add_option("--replay", options.replay,
                   "play a replay: the recorded game again, tick for tick, with no session");
    app.add_option("--delivery-log", options.deliveryLog,
                   "write a line for every network record sent and taken in, with the time (measuring delivery)");
    app.add_option("--seed", options.seed, "seed the random numbers (reproducible runs)");
    app.add_option("--tick-ms", options.tickMs, "frame timer interval in ms (the game still moves 20 units a tick)")
        ->check(CLI::Range(1, 1000));
    app.add_option("--scale", options.scale,
                   "window size as a multiple of 640 x 480 (0 = the largest that fits; a larger one is cut to it)")
        ->check(CLI::Range(0, 16));
    app.add_flag("--music", options.music,
                 "play the music list, looped, while in play (default: MUSIC=1 in section [SYSTEM] of Korvastel.ini)");
    // The option pointers are kept for the needs and excludes rules below.
    auto* solo = app.add_flag("--solo", options.solo,
                              "play alone: this machine hosts a session of its own, no network");
    auto* host = app.add_flag("--host", options.host, "host a network session (no connection dialog)");
    // needs makes --session without --host a parse error instead of a name that is silently
    // ignored.
    app.add_option("--session", options.sessionName, "the name of the session --host creates")->needs(host);
    std::string join;
    auto* joinOption = app.add_option("--join", join,
                                      "join the session of a host: ADDRESS or ADDRESS:PORT (no dialog)");
    // excludes returns the option it was called on, so this chain bars --solo from --host and from
    // --join. It says nothing about --host with --join, which is why the next line is needed.
    solo->excludes(host)->excludes(joinOption);
    host->excludes(joinOption);
    // At most 15, so that one of the 16 places is left for a player who is not a bot.
    app.add_option("--bots", options.bots,
                   "add N computer players (BOT1 ...) to the session this machine hosts or joins, 0 to 15")
        ->check(CLI::Range(0, 15));
    // Port 0 is refused: to the system it means "any free port", which other machines could not
    // know to join.
    app.add_option("--port", options.port, "the port a session listens on or is joined at (default 1944)")
        ->check(CLI::Range(1, 65535));
    auto* find = app.add_flag("--find", options.find,
                              "list the games hosted on the local network (asked at --port, default 1944) and end");
    find->excludes(solo)->excludes(host)->excludes(joinOption);
    app.add_flag("--no-port-mapping", options.noPortMapping,
                 "when hosting, do not ask the home router to forward the port (UPnP, NAT-PMP)");
    app.add_option("--name", options.name, "the player's name (default: the system's user name)");
    // The same numbers as the unit list's entries, 0 to 3.
    app.add_option("--unit", options.unit, "the unit: 0 隼 (Japanese fighter), 1 Spitfire, 2 M3 tank, 3 Type 97 tank")
        ->check(CLI::Range(0, 3));
    app.add_flag("--login", options.login,
                 "log in at start through the login server of the settings ([LOGIN] URL, or KORVASTEL_LOGIN_URL)"
                 " and join the game server it names");
    try {
        app.parse(argc, argv);
        for (const auto& shot : shots) options.screenshots.push_back(kv::ParseScreenshotRequest(shot));
        if (!join.empty()) {
            const kv::JoinAddress address = kv::ParseJoinAddress(join);
            options.join = address.host;
            // A port in the join address wins over --port: with "--join HOST:2000 --port 3000"
            // port 2000 is used, while "--join HOST" leaves 3000 in place.
            if (address.port) options.port = address.port;
        }
    } catch (const CLI::ParseError& e) {
        // --help also arrives here as a ParseError; exit prints the fitting text and returns 0 for
        // help, another status for a real error.
        return app.exit(e);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "korvastel: %s\n", e.what());
        return 2;
    }
    // A separate block, so that a std::invalid_argument thrown during the run gives status 1 and
    // is not taken for a bad argument, which gives 2.
    try {
        return kv::RunProgram(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvastel: %s\n", e.what());
        return 1;
    }
}
