#include "commands/commands.h"

namespace tmbr {

// The update check arrives with its own change; until then a start makes no
// request and prints nothing.
void runUpdateCheck(Platform&, Console&) {}

}  // namespace tmbr
