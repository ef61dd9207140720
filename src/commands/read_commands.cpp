#include "commands/commands.h"

namespace tmbr {

Status cmdRs(CommandContext&) {
  return notBuiltYet("rs");
}

Status cmdRls(CommandContext&) {
  return notBuiltYet("rls");
}

Status cmdRlsf(CommandContext&) {
  return notBuiltYet("rlsf");
}

}  // namespace tmbr
