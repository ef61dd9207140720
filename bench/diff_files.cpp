// Whole-process peer of `git diff --no-index`: prints the line differences of
// FOLDER_A/NAME and FOLDER_B/NAME as vclc and volc show them.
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
  const std::string text = tmbr::getDetailedChanges(os, argv[1], argv[2], argv[3]);
  os.writeStdout(text);
  return 0;
}
