#include "commands/commands.h"
#include "core/compare/folder_changes.h"

namespace tmbr {

namespace {

Status ensureStoreFolder(CommandContext& ctx, const std::string& storePath) {
  if (DoesPathExists(ctx.os, storePath)) return Status::Ok();
  Status s = ctx.os.makeFolders(storePath, kFolderMode);
  return s.ok() ? s : Status::Failure(s.message());
}

}  // namespace

Status cmdIw(CommandContext& ctx) {
  const std::string storePath = getStorePath(ctx.os, ctx.workFolder);
  if (Status s = ensureStoreFolder(ctx, storePath); !s.ok()) return s;
  Result<TreeStatus> st = treeStatus(ctx.os, ctx.console, ctx.workFolder, storePath);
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
