// Restoring the working folder, or one file of it, from the last save point.
#pragma once

#include <string>

#include "core/selection/ignore_rules.h"
#include "base/status.h"

namespace tmbr {

class Console;
class Platform;

// The rules that decide what a save point can hold: those of the working
// folder's ignore.txt, or only ".git/" when it has none that can be read.
IgnoreRules restoreRules(Platform& os, const std::string& workFolder);

// Removes every entry of `workFolder` that a save point could hold, and
// leaves in place what none can: entries the rules exclude (folders named
// .git among them), files over the size limit, and entries whose size cannot
// be read. Folders left empty are removed unless the rules exclude them.
// Failures to list or remove are ignored.
void clearForRestore(Platform& os, const std::string& workFolder, const IgnoreRules& rules);

// rls: the working folder becomes the last save point. Fails with "No
// history. Exiting" without one; fails without changing anything when the
// tree file exists but cannot be read or is not a JSON object. Returns the
// lookup of the save point: NotFound (kUnknownSavePoint) when its tree file
// is missing, and then nothing was changed.
struct RestoreOutcome {
  Status lookup;
};
Result<RestoreOutcome> restoreWorkFolder(Platform& os, Console& console, const std::string& workFolder);

// rlsf: reads the file `fileName` (relative to the working folder; one
// leading separator allowed) of the last save point straight from the store
// and writes it into the working folder, creating missing folders. Fails with
// "No history. Exiting", or with "the file: <fileName> wasn't in the last
// save point." when the name leaves the folder or names no file of the save
// point (a folder included). `lookup` receives the lookup of the save point
// (NotFound, kUnknownSavePoint, when its tree file is missing).
Status restoreOneFile(Platform& os, Console& console, const std::string& workFolder,
                      const std::string& fileName, Status& lookup);

}  // namespace tmbr
