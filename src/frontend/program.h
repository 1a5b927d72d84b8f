// The program: its five windows in their order, and the one loop of the game thread.
#pragma once

#include "app/command_line.h"

namespace kv {

// Runs the program to its end; returns the exit status.
int RunProgram(const CommandLine& options);

}  // namespace kv
