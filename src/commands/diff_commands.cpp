#include "commands/commands.h"

namespace tmbr {

Status cmdVclc(CommandContext&) {
  return notBuiltYet("vclc");
}

Status cmdVolc(CommandContext&) {
  return notBuiltYet("volc");
}

}  // namespace tmbr
