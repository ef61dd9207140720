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
  tmbr::writeDetailedChanges(os, argv[1], argv[2], argv[3],
                             [&os](std::string_view piece) { os.writeStdout(piece); });
  return 0;
}
