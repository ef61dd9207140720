/*
 * Prints project-wide change listings straight to the console, without the pager, while the
 * dispatcher holds the project's lock as shared.
 */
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
  // A failed lookup is no failed status: the red line comes first, the text still follows.
  showUnknownSavePoint(ctx, st->savePointLookup);
  ctx.console.plainLine(st->text);
  return Status::Ok();
}

Status cmdVofc(CommandContext& ctx) {
  // Unlike storeFolder() in iw, this does not create a missing store folder, matching makesStore
  // false in the command table.
  const std::string storePath = getStorePath(ctx.os, ctx.workFolder);
  // An unknown name is said in red and compared as an empty save point.
  const TwoSides sides =
      sidesOfTwoSavePoints(ctx.os, ctx.console, storePath, ctx.args[0], ctx.args[1],
                           [&ctx](const Status& read) { showUnknownSavePoint(ctx, read); });
  ctx.console.plainLine(printProjectChanges(
      findChangesTwoSavePoints(ctx.os, sides.older, sides.newer, storePath), ""));
  return Status::Ok();
}

}  // namespace tmbr
