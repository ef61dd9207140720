// vclc and volc: the line differences of one file through the pager. The
// saved side is read straight from the store; nothing is unpacked.
#include <optional>
#include <thread>
#include <utility>

#include "commands/commands.h"
#include "core/compare/comparison_sides.h"
#include "core/compare/line_changes.h"
#include "core/console.h"
#include "core/store/store.h"
#include "core/store/tree_index.h"
#include "core/store/unpack.h"

namespace tmbr {

namespace {

// The bytes of `fileName` in save point `name`, empty when it holds no such
// file; an unknown name is said in red and reads as an empty save point.
std::string savedText(CommandContext& ctx, const std::string& store, const std::string& name,
                      TreeIndexes& indexes) {
  Result<SavedFile> saved =
      readSavedFile(ctx.os, ctx.console, store, name, ctx.args.back(), indexes);
  showUnknownSavePoint(ctx, saved.status());
  return saved.ok() ? std::move(saved->bytes) : std::string();
}

// The same for two save points, read side by side: the newer on a second
// thread, its lines held until the older's are shown.
std::pair<std::string, std::string> savedTexts(CommandContext& ctx, const std::string& store,
                                               const std::string& olderName,
                                               const std::string& newerName, TreeIndexes& indexes) {
  std::optional<Result<SavedFile>> newer;
  std::string newerPrinted;
  std::string olderText;
  {
    std::jthread reader([&] {
      Console held([&](std::string_view t) { newerPrinted.append(t); }, ctx.console.colour());
      newer.emplace(readSavedFile(ctx.os, held, store, newerName, ctx.args.back(), indexes));
    });
    olderText = savedText(ctx, store, olderName, indexes);
  }
  ctx.console.write(newerPrinted);
  showUnknownSavePoint(ctx, newer->status());
  return {std::move(olderText), newer->ok() ? std::move((*newer)->bytes) : std::string()};
}

}  // namespace

// The last save point against the working folder.
Status cmdVclc(CommandContext& ctx) {
  Result<std::string> storeFolder = ctx.storeFolder();
  if (!storeFolder.ok()) return storeFolder.status();
  // Without a save point the name is empty and names no save point, so every
  // line of the file shows as added.
  std::string oldText, newText;
  TreeIndexes indexes;
  // What the reading learnt of the tree is written while the text is shown;
  // the command waits for it at its end.
  std::jthread saver;
  const auto read = [&] {
    indexes = TreeIndexes::load(ctx.os, *storeFolder);
    oldText = savedText(ctx, *storeFolder, getLatestLog(ctx.os, *storeFolder), indexes);
    saver = std::jthread([&] { indexes.save(ctx.os, *storeFolder); });
    newText = readOrEmpty(ctx.os, ctx.os.join(ctx.workFolder, ctx.args[0]));
  };
  // The saved side is labelled as if it were unpacked at a fresh scratch
  // path, which the labels then name OLD.
  const std::string oldRoot = ctx.locations.newScratchPath(ctx.os);
  return showInPagerAfter(ctx, read, [&](const std::function<void(std::string_view)>& write) {
    writeDetailedChanges(ctx.os, oldText, newText, oldRoot, ctx.workFolder, ctx.args[0], write);
  });
}

// Two save points against each other.
Status cmdVolc(CommandContext& ctx) {
  const std::string store = getStorePath(ctx.os, ctx.workFolder);
  std::pair<std::string, std::string> texts;
  TreeIndexes indexes;
  std::jthread saver;  // as in vclc
  const auto read = [&] {
    indexes = TreeIndexes::load(ctx.os, store);
    texts = savedTexts(ctx, store, ctx.args[0], ctx.args[1], indexes);
    saver = std::jthread([&] { indexes.save(ctx.os, store); });
  };
  const std::string oldRoot = ctx.locations.newScratchPath(ctx.os);
  const std::string newRoot = ctx.locations.newScratchPath(ctx.os);
  return showInPagerAfter(ctx, read, [&](const std::function<void(std::string_view)>& write) {
    writeDetailedChanges(ctx.os, texts.first, texts.second, oldRoot, newRoot, ctx.args[2], write);
  });
}

}  // namespace tmbr
