// Child processes on Windows: the search on PATH, the command line, the run.
#pragma once

#include <string>
#include <string_view>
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

// The words of a command line, split as CommandLineToArgvW splits them (the
// program's name up to the next blank, or between quotes without escapes;
// then backslashes before a quote halved, quotes toggling a quoted stretch,
// three quotes in a row giving one), without loading the shell's library
// into every start of the program. An empty line gives no words.
std::vector<std::wstring> splitCommandLine(std::wstring_view line);

Result<int> runProcess(const ProcessSpec& child);

}  // namespace tmbr::win
