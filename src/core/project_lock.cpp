/*
 * Tries for the project's lock at intervals until it is had or the deadline passes. The caller
 * gets a lock to hold while it works, a null pointer that means go on without one, or a failure
 * that means stop.
 */
#include "core/project_lock.h"

#include "core/console.h"
#include "core/locations.h"

namespace tmbr {

Result<std::unique_ptr<FileLock>> lockProject(Platform& os, Console& console,
                                              const std::string& workFolder, LockMode mode,
                                              bool makesStore, const LockWait& wait, bool* waited) {
  if (waited != nullptr) *waited = false;
  if (!makesStore && !DoesPathExists(os, getStorePath(os, workFolder))) {
    return std::unique_ptr<FileLock>();  // nothing there to guard
  }
  const std::string path = getLockPath(os, workFolder);
  const auto deadline = os.now() + wait.total;
  bool told = false;
  for (;;) {
    Result<std::unique_ptr<FileLock>> lock = os.tryLockFile(path, mode);
    // An error is final and is not tried again; a null lock in a good result means another holder,
    // which is worth waiting for.
    if (!lock.ok()) {
      if (mode == LockMode::kShared) return std::unique_ptr<FileLock>();
      return Status::Failure("cannot lock the project (" + lock.status().message() +
                             "); nothing was done");
    }
    if (*lock) return lock;
    // Looked at only after a try, so even a zero wait.total makes one attempt.
    if (os.now() >= deadline) {
      return Status::Failure(
          "another tamberlock command is still working on this project; nothing was done. Try "
          "again when it has ended.");
    }
    if (waited != nullptr) *waited = true;
    if (!told) {
      console.plainLine("another tamberlock command is working on this project; waiting for it");
      told = true;
    }
    os.pause(wait.poll);
  }
}

}  // namespace tmbr
