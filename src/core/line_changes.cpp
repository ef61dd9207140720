/*
 * Renders the difference of one file between two folders as a unified diff, with the folder paths
 * replaced by OLD and NEW. A file that cannot be read counts as empty, so its lines show as all
 * added or all removed.
 */
#include "core/line_changes.h"

#include "core/line_diff.h"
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

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match without moving on, and the loop would not end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
    out.append(text.substr(start, hit - start)).append(to);
    // Goes on behind the hit, so inserted text is not searched: "aaa" with "aa" to "b" gives "ba".
    start = hit + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string getDetailedChanges(Platform& os, const std::string& pathA, const std::string& pathB,
                               const std::string& inspectingFilename) {
  const std::string newPath = os.join(pathB, inspectingFilename);
  const std::string oldPath = os.join(pathA, inspectingFilename);
  const std::string newText = readOrEmpty(os, newPath);
  const std::string oldText = readOrEmpty(os, oldPath);
  std::string text = unifiedDiff(oldText, newText, oldPath, newPath);
  text.append("\n\n");
  return replaceAll(replaceAll(text, pathA, "OLD"), pathB, "NEW");
}

}  // namespace tmbr
