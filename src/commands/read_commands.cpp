// rs, rls, rlsf: reading save points back (core/unpack.*, core/restore.*).
#include "commands/commands.h"
#include "core/store/restore.h"
#include "core/store/unpack.h"

namespace tmbr {

namespace {

std::string keysOf(const std::vector<NotWritten>& files) {
  std::string names;
  for (const NotWritten& n : files) names += (names.empty() ? "" : ", ") + n.key;
  return names;
}

}  // namespace

Status cmdRs(CommandContext& ctx) {
  Result<ReadOutcome> read = readOut(ctx.os, ctx.console, ctx.workFolder,
                                     getStorePath(ctx.os, ctx.workFolder), ctx.args[0]);
  if (!read.ok()) {  // a name that is not plain: nothing else happened
    showUnknownSavePoint(ctx, read.status());
    return Status::Ok();
  }
  showUnknownSavePoint(ctx, read->lookup);
  ctx.console.plainLine({"Read to: ", read->target});
  if (read->notWritten.empty()) return Status::Ok();
  // The lines above say why; this one says what is missing from the copy.
  return Status::Failure("not written to " + read->target + " (" +
                         std::to_string(read->notWritten.size()) +
                         " of the save point's files): " + keysOf(read->notWritten));
}

Status cmdRls(CommandContext& ctx) {
  Result<RestoreOutcome> restored = restoreWorkFolder(ctx.os, ctx.console, ctx.workFolder);
  if (!restored.ok()) return restored.status();
  showUnknownSavePoint(ctx, restored->lookup);
  if (restored->notRestored.empty() && restored->notRemoved.empty()) {
    ctx.console.plainLine("done");
    return Status::Ok();
  }
  // The "os:" lines above say why.
  std::string text;
  if (!restored->notRestored.empty()) {
    text = "not restored, kept as they were: " + keysOf(restored->notRestored);
  }
  if (!restored->notRemoved.empty()) {
    text +=
        (text.empty() ? "" : "; ") + std::string("not removed: ") + keysOf(restored->notRemoved);
  }
  return Status::Failure(text);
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
