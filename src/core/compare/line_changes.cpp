#include "core/compare/line_changes.h"

#include "core/diff/line_diff.h"
#include "base/text.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

// The whole file, or the empty text when it cannot be read (missing, a
// folder, no access).
std::string readOrEmpty(Platform& os, const std::string& path) {
  Result<std::string> bytes = os.readFile(path);
  return bytes.ok() ? std::move(*bytes) : std::string();
}

}  // namespace

std::string getDetailedChanges(Platform& os, const std::string& pathA, const std::string& pathB,
                               const std::string& inspectingFilename) {
  const std::string newPath = os.join(pathB, inspectingFilename);
  const std::string oldPath = os.join(pathA, inspectingFilename);
  const std::string newText = readOrEmpty(os, newPath);
  const std::string oldText = readOrEmpty(os, oldPath);
  std::string diff = unifiedDiff(oldText, newText, oldPath, newPath);
  diff.append("\n\n");
  return text::replaceAll(text::replaceAll(diff, pathA, "OLD"), pathB, "NEW");
}

}  // namespace tmbr
