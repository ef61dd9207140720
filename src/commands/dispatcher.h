// The start-up steps and the command table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tmbr {

// Whether command `word` holds every file of a project or of a save point
// in memory (Platform::prepareForLargeHeap is then worth its cost).
bool holdsWholeProject(std::string_view word);

// Runs one command line (word 0 is the program) and returns the exit status.
int runTamberlock(Platform& os, const std::vector<std::string>& words);

}  // namespace tmbr
