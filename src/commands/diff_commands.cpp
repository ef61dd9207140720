// vclc and volc: the line differences of one file through the pager.
#include "commands/commands.h"
#include "core/compare/line_changes.h"
#include "core/store/store.h"
#include "core/store/unpack.h"

namespace tmbr {

// The last save point against the working folder.
Status cmdVclc(CommandContext& ctx) {
  const std::string store = getStorePath(ctx.os, ctx.workFolder);
  if (!DoesPathExists(ctx.os, store)) {
    Status made = ctx.os.makeFolders(store, kFolderMode);
    if (!made.ok()) return Status::Failure(made.message());
  }
  // Without a save point the name is empty: unpacking reports it and leaves
  // the folder empty, so every line of the file shows as added.
  const std::string last = getLatestLog(ctx.os, store);
  const std::string unpacked = ctx.locations.newScratchPath(ctx.os);
  readFromStore(ctx.os, ctx.console, store, unpacked, last);
  ctx.registerCleanup(unpacked);
  return printWithPager(ctx.os, [&](const std::function<void(std::string_view)>& write) {
    writeDetailedChanges(ctx.os, unpacked, ctx.workFolder, ctx.args[0], write);
  });
}

// Two save points against each other.
Status cmdVolc(CommandContext& ctx) {
  const std::string store = getStorePath(ctx.os, ctx.workFolder);
  const std::string older = ctx.locations.newScratchPath(ctx.os);
  const std::string newer = ctx.locations.newScratchPath(ctx.os);
  readFromStore(ctx.os, ctx.console, store, older, ctx.args[0]);
  readFromStore(ctx.os, ctx.console, store, newer, ctx.args[1]);
  Status shown = printWithPager(ctx.os, [&](const std::function<void(std::string_view)>& write) {
    writeDetailedChanges(ctx.os, older, newer, ctx.args[2], write);
  });
  if (!shown.ok()) return shown;  // the two folders stay, as after any failure
  (void)ctx.os.removeAll(older);
  (void)ctx.os.removeAll(newer);
  return Status::Ok();
}

}  // namespace tmbr
