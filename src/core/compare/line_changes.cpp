#include "core/compare/line_changes.h"

#include "base/text.h"
#include "core/diff/line_diff.h"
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

void writeDetailedChanges(Platform& os, const std::string& pathA, const std::string& pathB,
                          const std::string& inspectingFilename,
                          const std::function<void(std::string_view)>& out) {
  const std::string newPath = os.join(pathB, inspectingFilename);
  const std::string oldPath = os.join(pathA, inspectingFilename);
  const std::string newText = readOrEmpty(os, newPath);
  const std::string oldText = readOrEmpty(os, oldPath);
  // pathA becomes OLD in the whole text, then pathB becomes NEW in the result.
  text::StreamReplacer toNew(pathB, "NEW", out);
  text::StreamReplacer toOld(pathA, "OLD",
                             [&toNew](std::string_view piece) { toNew.write(piece); });
  writeUnifiedDiff(oldText, newText, oldPath, newPath,
                   [&toOld](std::string_view piece) { toOld.write(piece); });
  toOld.write("\n\n");
  toOld.finish();
  toNew.finish();
}

std::string getDetailedChanges(Platform& os, const std::string& pathA, const std::string& pathB,
                               const std::string& inspectingFilename) {
  std::string text;
  writeDetailedChanges(os, pathA, pathB, inspectingFilename,
                       [&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace tmbr
