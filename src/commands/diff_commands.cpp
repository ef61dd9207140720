// vclc and volc: the line differences of one file through the pager. The
// saved side is read straight from the store; nothing is unpacked.
#include "base/parallel.h"
#include "commands/commands.h"
#include "core/compare/comparison_sides.h"
#include "core/compare/line_changes.h"
#include "core/store/store.h"
#include "core/store/unpack.h"

namespace tmbr {

namespace {

// The file of save point `name`, read with its lines held, so that two
// reads can run at once and still show their lines in order.
struct HeldRead {
  Result<SavedFile> saved = SavedFile{};
  std::string printed;
};

HeldRead readHeld(CommandContext& ctx, const std::string& store, const std::string& name) {
  HeldRead r;
  Console held([&r](std::string_view t) { r.printed.append(t); }, ctx.console.colour());
  r.saved = readSavedFile(ctx.os, held, store, name, ctx.args.back());
  return r;
}

// The bytes of the file read, empty when the save point holds no such file,
// after the read's lines; an unknown name is said in red and reads as an
// empty save point.
std::string savedText(CommandContext& ctx, HeldRead read) {
  ctx.console.write(read.printed);
  showUnknownSavePoint(ctx, read.saved.status());
  return read.saved.ok() ? std::move(read.saved->bytes) : std::string();
}

}  // namespace

// The last save point against the working folder.
Status cmdVclc(CommandContext& ctx) {
  Result<std::string> storeFolder = ctx.storeFolder();
  if (!storeFolder.ok()) return storeFolder.status();
  // Without a save point the name is empty and names no save point, so every
  // line of the file shows as added.
  const std::string oldText =
      savedText(ctx, readHeld(ctx, *storeFolder, getLatestLog(ctx.os, *storeFolder)));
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
  // The two save points are read at once.
  HeldRead older;
  HeldRead newer;
  runBothAtOnce([&] { older = readHeld(ctx, store, ctx.args[0]); },
                [&] { newer = readHeld(ctx, store, ctx.args[1]); });
  const std::string oldText = savedText(ctx, std::move(older));
  const std::string newText = savedText(ctx, std::move(newer));
  const std::string oldRoot = ctx.locations.newScratchPath(ctx.os);
  const std::string newRoot = ctx.locations.newScratchPath(ctx.os);
  return showInPager(ctx, [&](const std::function<void(std::string_view)>& write) {
    writeDetailedChanges(ctx.os, oldText, newText, oldRoot, newRoot, ctx.args[2], write);
  });
}

}  // namespace tmbr
