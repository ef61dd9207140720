// What every command receives from the dispatcher.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/locations.h"
#include "base/status.h"
#include "platform/platform.h"

namespace tmbr {

struct CommandContext {
  Platform& os;
  Console& console;
  Locations locations;
  std::string workFolder;         // the process's current folder
  std::vector<std::string> args;  // the words after the command word

  // At most one scratch item, removed with everything below it when the
  // command returns normally; a command that fails leaves it behind.
  std::optional<std::string> pendingCleanup;
  void registerCleanup(std::string path) { pendingCleanup = std::move(path); }
};

// A command's work. A failed Status ends the run: kFailure as a red line and
// exit status 1, kFatal as text on standard error and exit status 2.
using CommandHandler = Status (*)(CommandContext&);

}  // namespace tmbr
