/*
 * Readies the process, then runs the command and returns its exit status.
 */
#include "commands/dispatcher.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  tmbr::Platform& os = tmbr::Platform::host();
  tmbr::prepareForCommand(os, argv);
  return tmbr::runTamberlock(os, os.commandLineWords(argc, argv));
}
