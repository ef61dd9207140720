// vclc and volc: the line differences of one file through the pager.
#include "commands/commands.h"
#include "core/compare/line_changes.h"
#include "core/store/store.h"
#include "core/store/unpack.h"

namespace tmbr {

// The last save point against the working folder.
Status cmdVclc(CommandContext& ctx) {
  Result<std::string> storeFolder = ctx.storeFolder();
  if (!storeFolder.ok()) return storeFolder.status();
  const std::string& store = *storeFolder;
  // Without a save point the name is empty: unpacking reports it and leaves
  // the folder empty, so every line of the file shows as added.
  const std::string last = getLatestLog(ctx.os, store);
  const std::string unpacked = ctx.locations.newScratchPath(ctx.os);
  showUnknownSavePoint(ctx, readFromStore(ctx.os, ctx.console, store, unpacked, last));
  ctx.registerCleanup(unpacked);
  return printWithPager(ctx.os, getDetailedChanges(ctx.os, unpacked, ctx.workFolder, ctx.args[0]));
}

// Two save points against each other.
Status cmdVolc(CommandContext& ctx) {
  const std::string store = getStorePath(ctx.os, ctx.workFolder);
  const std::string older = ctx.locations.newScratchPath(ctx.os);
  const std::string newer = ctx.locations.newScratchPath(ctx.os);
  showUnknownSavePoint(ctx, readFromStore(ctx.os, ctx.console, store, older, ctx.args[0]));
  showUnknownSavePoint(ctx, readFromStore(ctx.os, ctx.console, store, newer, ctx.args[1]));
  ctx.registerCleanup(older);
  ctx.registerCleanup(newer);
  return printWithPager(ctx.os, getDetailedChanges(ctx.os, older, newer, ctx.args[2]));
}

}  // namespace tmbr
