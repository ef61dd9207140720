#include "commands/commands.h"

namespace tmbr {

Status cmdIw(CommandContext&) {
  return notBuiltYet("iw");
}

Status cmdVofc(CommandContext&) {
  return notBuiltYet("vofc");
}

}  // namespace tmbr
