#include "core/compare/line_changes.h"

#include "core/compare/comparison_sides.h"
#include "core/diff/line_diff.h"
#include "base/text.h"
#include "platform/platform.h"

namespace tmbr {

std::string getDetailedChanges(Platform& os, const std::string& pathA, const std::string& pathB,
                               const std::string& inspectingFilename) {
  const std::string newText = readOrEmpty(os, os.join(pathB, inspectingFilename));
  const std::string oldText = readOrEmpty(os, os.join(pathA, inspectingFilename));
  return getDetailedChanges(os, oldText, newText, pathA, pathB, inspectingFilename);
}

std::string getDetailedChanges(Platform& os, const std::string& oldText,
                               const std::string& newText, const std::string& pathA,
                               const std::string& pathB, const std::string& inspectingFilename) {
  const std::string newPath = os.join(pathB, inspectingFilename);
  const std::string oldPath = os.join(pathA, inspectingFilename);
  std::string diff = unifiedDiff(oldText, newText, oldPath, newPath);
  diff.append("\n\n");
  return text::replaceAll(text::replaceAll(diff, pathA, "OLD"), pathB, "NEW");
}

}  // namespace tmbr
