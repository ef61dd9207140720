// The start-up steps and the command table.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tmbr {

// Runs one command line (word 0 is the program) and returns the exit status.
int runTamberlock(Platform& os, const std::vector<std::string>& words);

}  // namespace tmbr
