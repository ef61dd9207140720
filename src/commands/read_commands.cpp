// rs, rls, rlsf: reading save points back (core/unpack.*, core/restore.*).
#include "commands/commands.h"
#include "core/store/restore.h"
#include "core/store/unpack.h"

namespace tmbr {

Status cmdRs(CommandContext& ctx) {
  Result<ReadOutcome> read = readOut(ctx.os, ctx.console, ctx.workFolder,
                                     getStorePath(ctx.os, ctx.workFolder), ctx.args[0]);
  if (!read.ok()) {  // a name that is not plain: nothing else happened
    showUnknownSavePoint(ctx, read.status());
    return Status::Ok();
  }
  showUnknownSavePoint(ctx, read->lookup);
  ctx.console.plainLine({"Read to: ", read->target});
  return Status::Ok();
}

Status cmdRls(CommandContext& ctx) {
  Result<RestoreOutcome> restored = restoreWorkFolder(ctx.os, ctx.console, ctx.workFolder);
  if (!restored.ok()) return restored.status();
  showUnknownSavePoint(ctx, restored->lookup);
  ctx.console.plainLine("done");
  return Status::Ok();
}

Status cmdRlsf(CommandContext& ctx) {
  Status lookup;
  Status restored = restoreOneFile(ctx.os, ctx.console, ctx.workFolder, ctx.args[0], lookup);
  showUnknownSavePoint(ctx, lookup);
  if (!restored.ok()) return restored;
  ctx.console.plainLine("done");
  return Status::Ok();
}

}  // namespace tmbr
