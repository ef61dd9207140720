// Whole-process peer of `git diff --no-index`: prints the line differences of
// FOLDER_A/NAME and FOLDER_B/NAME as vclc and volc show them, written out
// piece by piece as they are made.
//
//   tamberlock_diff_files FOLDER_A FOLDER_B NAME
#include <cstdio>
#include <string>

#include "core/compare/line_changes.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: tamberlock_diff_files FOLDER_A FOLDER_B NAME\n", stderr);
    return 2;
  }
  tmbr::Platform& os = tmbr::Platform::host();
  const std::string a = argv[1], b = argv[2], name = argv[3];
  auto read = [&os](const std::string& path) {
    tmbr::Result<std::string> bytes = os.readFile(path);
    return bytes.ok() ? std::move(*bytes) : std::string();
  };
  const std::string oldText = read(os.join(a, name));
  const std::string newText = read(os.join(b, name));
  tmbr::writeDetailedChanges(os, oldText, newText, a, b, name,
                             [&os](std::string_view piece) { os.writeStdout(piece); });
  return 0;
}
