// The line differences of one file between two folders, as shown by vclc
// and volc.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tmbr {

class Platform;

// The unified difference of `inspectingFilename` below `pathA` (old side) and
// below `pathB` (new side), followed by "\n\n", with every occurrence of
// `pathA` and then of `pathB` replaced by "OLD" and "NEW". A file that cannot
// be read counts as empty. The text goes to `out` in pieces as it is written,
// so that it is never held whole beside the two files.
void writeDetailedChanges(Platform& os, const std::string& pathA, const std::string& pathB,
                          const std::string& inspectingFilename,
                          const std::function<void(std::string_view)>& out);

// The same text, whole.
std::string getDetailedChanges(Platform& os, const std::string& pathA, const std::string& pathB,
                               const std::string& inspectingFilename);

}  // namespace tmbr
