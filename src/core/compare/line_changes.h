// The line differences of one file between two sides, as shown by vclc and
// volc.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tmbr {

class Platform;

// The unified difference of the file `inspectingFilename`, whose old bytes
// `oldText` stand for the file below `pathA` and whose new bytes `newText`
// for the file below `pathB`, followed by "\n\n", with every occurrence of
// `pathA` and then of `pathB` replaced by "OLD" and "NEW". The text goes to
// `out` in pieces as it is written, so that it is never held whole beside
// the two files.
void writeDetailedChanges(Platform& os, const std::string& oldText, const std::string& newText,
                          const std::string& pathA, const std::string& pathB,
                          const std::string& inspectingFilename,
                          const std::function<void(std::string_view)>& out);

// The same for the files below two folders, read whole; a file that cannot
// be read counts as empty. The text is returned whole.
std::string getDetailedChanges(Platform& os, const std::string& pathA, const std::string& pathB,
                               const std::string& inspectingFilename);

}  // namespace tmbr
