// How the program starts beyond what the game's own command line holds: the front end's
// own options.
#pragma once

#include "app/command_line.h"

namespace kv {

struct FrontEndOptions {
    // Run the login exchange at start, as the "HTTP-LOGIN-SYSTEM" button would with its
    // question answered yes (--login).
    bool login = false;
};

// Runs the program to its end; returns the exit status.
int RunProgram(const CommandLine& options, const FrontEndOptions& frontEnd);

}  // namespace kv
