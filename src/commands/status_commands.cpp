#include "commands/commands.h"
#include "core/compare/comparison_sides.h"
#include "core/compare/folder_changes.h"
#include "core/store/store.h"

namespace tmbr {

Status cmdIw(CommandContext& ctx) {
  Result<std::string> storePath = ctx.storeFolder();
  if (!storePath.ok()) return storePath.status();
  Result<TreeStatus> st = treeStatus(ctx.os, ctx.console, ctx.workFolder, *storePath);
  if (!st.ok()) return st.status();
  showUnknownSavePoint(ctx, st->savePointLookup);
  ctx.console.plainLine(st->text);
  return Status::Ok();
}

Status cmdVofc(CommandContext& ctx) {
  const std::string storePath = getStorePath(ctx.os, ctx.workFolder);
  // An unknown name is said in red and compared as an empty save point.
  // Both sides share one listing of the blobs, which names them and tells
  // their kinds; the few blobs whose sizes matter are looked at later.
  const BlobListing blobs = listBlobKinds(ctx.os, storePath);
  auto side = [&](const std::string& name) {
    Result<Side> s = sideFromSavePoint(ctx.os, ctx.console, storePath, name, &blobs);
    showUnknownSavePoint(ctx, s.status());
    return s.ok() ? std::move(*s) : Side{};
  };
  const Side older = side(ctx.args[0]);
  const Side newer = side(ctx.args[1]);
  ctx.console.plainLine(
      printProjectChanges(findChangesTwoSavePoints(ctx.os, older, newer, storePath), ""));
  return Status::Ok();
}

}  // namespace tmbr
