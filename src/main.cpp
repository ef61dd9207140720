#include "commands/dispatcher.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  tmbr::Platform& os = tmbr::Platform::host();
  if (argc > 1 && tmbr::holdsWholeProject(argv[1])) os.prepareForLargeHeap(argv);
  return tmbr::runTamberlock(os, os.commandLineWords(argc, argv));
}
