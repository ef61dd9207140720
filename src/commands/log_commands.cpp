// vas and sas: the log views through the pager.
#include "commands/commands.h"
#include "core/store/log_views.h"

namespace tmbr {

Status cmdVas(CommandContext& ctx) {
  const std::string store = getStorePath(ctx.os, ctx.workFolder);
  return showInPager(ctx, allLogs(ctx.os, store));
}

Status cmdSas(CommandContext& ctx) {
  const std::string store = getStorePath(ctx.os, ctx.workFolder);
  return showInPager(ctx, searchLogs(ctx.os, store, ctx.args[0]));
}

}  // namespace tmbr
