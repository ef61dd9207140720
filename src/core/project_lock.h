// One writer per project. Every command that works on a project holds a lock
// on the project's lock file (NAME_tmbr.lock beside the store folder) with
// the host's own locks: exclusive while it writes the store, the working
// folder or the read-out folder, shared while it only reads them. The host
// drops a lock when its process ends, however it ends, so a killed command
// never leaves a stale one behind.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/status.h"
#include "platform/platform.h"

namespace tmbr {

class Console;

// How long a command waits for another one to end, and how often it looks.
struct LockWait {
  std::chrono::milliseconds total{10000};
  std::chrono::milliseconds poll{100};
};

// Takes the project's lock in `mode`. While another command holds a lock
// that conflicts, says so once on a plain line and waits up to `wait.total`;
// then fails, with nothing done. A project without a store folder needs no
// lock unless the command makes one (`makesStore`): nullptr then. A lock file
// that cannot be had (a folder the user may not write, a file of another
// kind at its name) fails a writing command and lets a reading one go on
// without a lock (nullptr).
// `waited`, when given, tells whether another command held the lock first.
Result<std::unique_ptr<FileLock>> lockProject(Platform& os, Console& console,
                                              const std::string& workFolder, LockMode mode,
                                              bool makesStore, const LockWait& wait = {},
                                              bool* waited = nullptr);

}  // namespace tmbr
