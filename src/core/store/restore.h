// Restoring the working folder, or one file of it, from the last save point.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "core/selection/ignore_rules.h"
#include "core/store/unpack.h"
#include "platform/platform.h"

namespace tmbr {

class Console;

// The rules that decide what a save point can hold: those of the working
// folder's ignore.txt, or only ".git/" when it has none that can be read.
IgnoreRules restoreRules(Platform& os, const std::string& workFolder);

// Removes every entry of `workFolder` that a save point could hold, and
// leaves in place what none can: entries the rules exclude (folders named
// .git among them), files over the size limit, files that cannot be read,
// links to folders or to nothing, named pipes, sockets and devices, names
// that are not valid UTF-8, the stores of nested projects and lock files.
// Folders left empty are removed unless the rules exclude them. Files that
// could not be removed are returned.
std::vector<NotWritten> clearForRestore(Platform& os, const std::string& workFolder,
                                        const IgnoreRules& rules);

// What a restore may learn from elsewhere, without changing its outcome.
struct RestoreHooks {
  // A file of the save point, as the hooks are told of it.
  struct File {
    std::string_view rel;   // below the working folder
    std::string_view full;  // its place
    std::string_view blob;
    // The stamp (stampOf) of the blob's state as the store's listing saw
    // it; 0 when not known.
    uint64_t blobStamp = 0;
    uint64_t blobFile = 0;  // the blob's file number, 0 when not known
  };
  // Says, from what the host tells of the working file (`info`), that it
  // still holds the bytes of its blob: neither is read then, and the file
  // is left alone. May be called on two threads at once. Unset: every file
  // is compared by its bytes.
  std::function<bool(const File& file, const FileInfo& info)> knownUnchanged;
  // Told of every file that holds the bytes of its blob once the restore is
  // done, whether it was left alone or written, with what the host told of
  // it then (for a file left alone, as it was looked at before the restore).
  std::function<void(const File& file, const FileInfo& info)> settled;
};

struct RestoreOutcome {
  // NotFound (kUnknownSavePoint) when the save point's tree file is missing;
  // then nothing was changed.
  Status lookup;
  // Files of the save point that could not be put in place: each keeps what
  // it held (its reason was shown on an "os:" line).
  std::vector<NotWritten> notRestored;
  // Files the save point does not hold that could not be removed.
  std::vector<NotWritten> notRemoved;
};

// rls: the working folder becomes the last save point. Fails with "No
// history. Exiting" without one. Nothing is changed when the tree file exists
// but cannot be read or is not a JSON object, or when a blob it names is not
// a readable regular file (a red line names the files concerned). Then each
// file of the save point whose bytes differ is written beside its place and
// renamed over it (a file that already holds them is left alone, with its
// time and mode), and what the save point does not hold is removed last;
// ignore.txt is never removed while the save point holds it. Kept in place is
// what no save point can hold (clearForRestore), and the stores and lock
// files of nested projects are never rewritten.
Result<RestoreOutcome> restoreWorkFolder(Platform& os, Console& console,
                                         const std::string& workFolder,
                                         const RestoreHooks& hooks = {});

// rlsf: reads the file `fileName` (relative to the working folder; one
// leading separator allowed) of the last save point straight from the store
// and puts it into the working folder (placeFile: written beside and renamed
// over, never through a link, creating missing folders). Fails with "No
// history. Exiting", with "the file: <fileName> wasn't in the last save
// point." when the name leaves the folder or names no file of the save point
// (a folder included), or with "the file: <fileName> was not restored: <why>".
// `lookup` receives the lookup of the save point (NotFound,
// kUnknownSavePoint, when its tree file is missing).
Status restoreOneFile(Platform& os, Console& console, const std::string& workFolder,
                      const std::string& fileName, Status& lookup);

}  // namespace tmbr
