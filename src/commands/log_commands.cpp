#include "commands/commands.h"

namespace tmbr {

Status cmdVas(CommandContext&) {
  return notBuiltYet("vas");
}

Status cmdSas(CommandContext&) {
  return notBuiltYet("sas");
}

}  // namespace tmbr
