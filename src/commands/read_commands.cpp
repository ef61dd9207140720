// rs, rls, rlsf: reading save points back (core/unpack.*, core/restore.*).
#include "commands/commands.h"
#include "core/store/restore.h"
#include "core/store/unpack.h"

namespace tmbr {

Status cmdRs(CommandContext& ctx) {
  readOut(ctx.os, ctx.console, ctx.workFolder, getStorePath(ctx.os, ctx.workFolder), ctx.args[0]);
  return Status::Ok();
}

Status cmdRls(CommandContext& ctx) {
  return restoreWorkFolder(ctx.os, ctx.console, ctx.workFolder);
}

Status cmdRlsf(CommandContext& ctx) {
  // The unpacked save point is removed when the command ends normally; after
  // a failure it stays in the scratch folder.
  const std::string scratch = ctx.locations.newScratchPath(ctx.os);
  ctx.registerCleanup(scratch);
  return restoreOneFile(ctx.os, ctx.console, ctx.workFolder, scratch, ctx.args[0]);
}

}  // namespace tmbr
