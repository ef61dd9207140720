#include "commands/commands.h"
#include "core/compare/folder_changes.h"

namespace tmbr {

Status cmdIw(CommandContext& ctx) {
  Result<std::string> storePath = ctx.storeFolder();
  if (!storePath.ok()) return storePath.status();
  Result<TreeStatus> st = treeStatus(ctx.os, ctx.console, ctx.workFolder, *storePath);
  if (!st.ok()) return st.status();
  ctx.console.plainLine(st->text);
  return Status::Ok();
}

Status cmdVofc(CommandContext& ctx) {
  const std::string storePath = getStorePath(ctx.os, ctx.workFolder);
  FolderChanges changes =
      findChangesTwoSavePoints(ctx.os, ctx.console, storePath, ctx.args[0], ctx.args[1]);
  ctx.console.plainLine(printProjectChanges(changes, ""));
  return Status::Ok();
}

}  // namespace tmbr
