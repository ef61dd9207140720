/*
 * Produces one file's unified difference as a stream: the diff writer feeds a first replacer,
 * whose output feeds a second, whose output reaches the caller's sink. The variant that returns a
 * string reads both files, runs the same chain and gathers the pieces.
 */
#include "core/compare/line_changes.h"

#include "base/text.h"
#include "core/compare/comparison_sides.h"
#include "core/diff/line_diff.h"
#include "platform/platform.h"

namespace tmbr {

void writeDetailedChanges(Platform& os, const std::string& oldText, const std::string& newText,
                          const std::string& pathA, const std::string& pathB,
                          const std::string& inspectingFilename,
                          const std::function<void(std::string_view)>& out) {
  const std::string newPath = os.join(pathB, inspectingFilename);
  const std::string oldPath = os.join(pathA, inspectingFilename);
  // pathA becomes OLD in the whole text, then pathB becomes NEW in the result.
  text::StreamReplacer toNew(pathB, "NEW", out);
  // Declared after toNew because its sink writes into toNew.
  text::StreamReplacer toOld(pathA, "OLD",
                             [&toNew](std::string_view piece) { toNew.write(piece); });
  writeUnifiedDiff(oldText, newText, oldPath, newPath,
                   [&toOld](std::string_view piece) { toOld.write(piece); });
  // The closing line feeds take the same path as the rest, so they stay in order. toOld is
  // finished first, since whatever it passes on still has to go through toNew.
  toOld.write("\n\n");
  toOld.finish();
  toNew.finish();
}

std::string getDetailedChanges(Platform& os, const std::string& pathA, const std::string& pathB,
                               const std::string& inspectingFilename) {
  const std::string newText = readOrEmpty(os, os.join(pathB, inspectingFilename));
  const std::string oldText = readOrEmpty(os, os.join(pathA, inspectingFilename));
  std::string text;
  writeDetailedChanges(os, oldText, newText, pathA, pathB, inspectingFilename,
                       [&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace tmbr
