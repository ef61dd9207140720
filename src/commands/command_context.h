// What every command receives from the dispatcher.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "core/console.h"
#include "core/locations.h"
#include "platform/platform.h"

namespace tmbr {

struct CommandContext {
  Platform& os;
  Console& console;
  Locations locations;
  std::string workFolder;         // the process's current folder
  std::vector<std::string> args;  // the words after the command word

  // Scratch items, removed with everything below them when the command
  // returns normally; a command that fails leaves them behind.
  std::vector<std::string> pendingCleanup;
  void registerCleanup(std::string path) { pendingCleanup.push_back(std::move(path)); }

  // The working folder's store folder, created with its parents when missing.
  // One that this command created and nothing filled is removed again when
  // the command ends, however it ends: a command run in the wrong folder
  // leaves no stray store folder behind.
  Result<std::string> storeFolder();
  std::optional<std::string> createdStoreFolder;

  // The project's lock, as the command table says the command holds it.
  std::unique_ptr<FileLock> lock;
  // For a command that reads under a shared lock first (sw while its editor
  // is open): trades it for the exclusive lock, waiting as at the start.
  // `waited` tells whether another command came first, and so may have
  // changed the project meanwhile.
  Status lockForWriting(bool& waited);
};

// Says in red that a save point name names no save point, when `lookup` is
// that failure; the command goes on.
void showUnknownSavePoint(CommandContext& ctx, const Status& lookup);

// Shows `text` through the pager, which takes the terminal from the
// progress line for good.
Status showInPager(CommandContext& ctx, const std::string& text);
Status showInPager(CommandContext& ctx, const TextWriter& writeText);
// The same for a text that `prepare` first gathers (it may print lines of
// its own). Where standard output is not a terminal the pager is started
// first and `prepare` runs while it starts: what `prepare` prints reaches
// the output before any of the text, which the pager has not had yet. On a
// terminal the pager could hold the screen while those lines are printed,
// so `prepare` runs before it starts. Either way a pager that cannot be
// started is told of after what `prepare` printed.
Status showInPagerAfter(CommandContext& ctx, const std::function<void()>& prepare,
                        const TextWriter& writeText);

// A command's work. A failed Status ends the run: kFailure as a red line and
// exit status 1, kFatal as text on standard error and exit status 2.
using CommandHandler = Status (*)(CommandContext&);

}  // namespace tmbr
