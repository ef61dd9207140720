#include "commands/commands.h"

namespace tmbr {

Status cmdSw(CommandContext&) {
  return notBuiltYet("sw");
}

}  // namespace tmbr
