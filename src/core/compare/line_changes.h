// The line differences of one file between two folders, as shown by vclc
// and volc.
#pragma once

#include <string>
#include <string_view>

namespace tmbr {

class Platform;

// The unified difference of `inspectingFilename` below `pathA` (old side) and
// below `pathB` (new side), followed by "\n\n", with every occurrence of
// `pathA` and then of `pathB` replaced by "OLD" and "NEW". A file that cannot
// be read counts as empty.
std::string getDetailedChanges(Platform& os, const std::string& pathA, const std::string& pathB,
                               const std::string& inspectingFilename);

// The same for texts already read: `oldText` stands for the file below
// `pathA`, `newText` for the one below `pathB`.
std::string getDetailedChanges(Platform& os, const std::string& oldText,
                               const std::string& newText, const std::string& pathA,
                               const std::string& pathB, const std::string& inspectingFilename);

}  // namespace tmbr
