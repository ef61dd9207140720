// The start-up steps and the command table.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tmbr {

// Sets the process up for the command of `argv` before anything else runs:
// a command that holds every file of a large project in memory gets a large
// heap (Platform::prepareForLargeHeap), which may start the program again.
void prepareForCommand(Platform& os, char** argv);

// Runs one command line (word 0 is the program) and returns the exit status.
int runTamberlock(Platform& os, const std::vector<std::string>& words);

}  // namespace tmbr
