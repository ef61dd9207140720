#include "commands/commands.h"

namespace tmbr {

Status cmdLu(CommandContext&) {
  return notBuiltYet("lu");
}

Status cmdPu(CommandContext&) {
  return notBuiltYet("pu");
}

}  // namespace tmbr
