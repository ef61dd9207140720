#include "base/parallel.h"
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
  // The two sides are read at once, their lines held and shown in order.
  const std::vector<FolderEntry> blobs = listBlobKinds(ctx.os, storePath);
  struct HeldSide {
    Result<Side> side = Side{};
    std::string printed;
  };
  auto read = [&](const std::string& name, HeldSide& out) {
    Console held([&out](std::string_view t) { out.printed.append(t); }, ctx.console.colour());
    out.side = sideFromSavePoint(ctx.os, held, storePath, name, &blobs);
  };
  HeldSide heldOlder;
  HeldSide heldNewer;
  runBothAtOnce([&] { read(ctx.args[0], heldOlder); }, [&] { read(ctx.args[1], heldNewer); });
  auto side = [&](HeldSide& held) {
    ctx.console.write(held.printed);
    showUnknownSavePoint(ctx, held.side.status());
    return held.side.ok() ? std::move(*held.side) : Side{};
  };
  const Side older = side(heldOlder);
  const Side newer = side(heldNewer);
  ctx.console.plainLine(
      printProjectChanges(findChangesTwoSavePoints(ctx.os, older, newer, storePath), ""));
  return Status::Ok();
}

}  // namespace tmbr
