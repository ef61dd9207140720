// Child processes on Windows: the search on PATH, the command line, the run.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "platform/platform.h"

namespace tmbr::win {

// The program's full path: a name without folder is looked up in the folders
// of PATH (not the current folder), trying the PATHEXT extensions when it has
// none of them. Empty when nothing is found.
std::string findProgram(const std::string& program);

// One command-line word quoted so that CommandLineToArgvW gives it back.
std::wstring quoteArgument(const std::wstring& arg);

Result<int> runProcess(const ProcessSpec& child);

}  // namespace tmbr::win
