// vclc and volc: the line differences of one file through the pager. The
// saved side is read straight from the store; nothing is unpacked.
#include "commands/commands.h"
#include "core/compare/comparison_sides.h"
#include "core/compare/line_changes.h"
#include "core/store/store.h"
#include "core/store/unpack.h"

namespace tmbr {

namespace {

// The bytes of `fileName` in save point `name`, empty when it holds no such
// file; an unknown name is said in red and reads as an empty save point.
std::string savedText(CommandContext& ctx, const std::string& store, const std::string& name) {
  Result<SavedFile> saved = readSavedFile(ctx.os, ctx.console, store, name, ctx.args.back());
  showUnknownSavePoint(ctx, saved.status());
  return saved.ok() ? std::move(saved->bytes) : std::string();
}

}  // namespace

// The last save point against the working folder.
Status cmdVclc(CommandContext& ctx) {
  Result<std::string> storeFolder = ctx.storeFolder();
  if (!storeFolder.ok()) return storeFolder.status();
  // Without a save point the name is empty and names no save point, so every
  // line of the file shows as added.
  const std::string oldText = savedText(ctx, *storeFolder, getLatestLog(ctx.os, *storeFolder));
  const std::string newText = readOrEmpty(ctx.os, ctx.os.join(ctx.workFolder, ctx.args[0]));
  // The saved side is labelled as if it were unpacked at a fresh scratch
  // path, which the labels then name OLD.
  const std::string oldRoot = ctx.locations.newScratchPath(ctx.os);
  return showInPager(ctx, [&](const std::function<void(std::string_view)>& write) {
    writeDetailedChanges(ctx.os, oldText, newText, oldRoot, ctx.workFolder, ctx.args[0], write);
  });
}

// Two save points against each other.
Status cmdVolc(CommandContext& ctx) {
  const std::string store = getStorePath(ctx.os, ctx.workFolder);
  const std::string oldText = savedText(ctx, store, ctx.args[0]);
  const std::string newText = savedText(ctx, store, ctx.args[1]);
  const std::string oldRoot = ctx.locations.newScratchPath(ctx.os);
  const std::string newRoot = ctx.locations.newScratchPath(ctx.os);
  return showInPager(ctx, [&](const std::function<void(std::string_view)>& write) {
    writeDetailedChanges(ctx.os, oldText, newText, oldRoot, newRoot, ctx.args[2], write);
  });
}

}  // namespace tmbr
