// Which files of the working folder belong to the project: the walk, the
// rules of ignore.txt and the size split. Paths handed out are full paths
// (the given folder joined with each entry's path below it), in walk order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "core/selection/ignore_rules.h"
#include "platform/platform.h"

namespace tmbr {

class Console;
class Platform;

inline constexpr uint64_t kSizeLimit = 700000;  // bytes; larger files are never saved
inline constexpr const char* kIgnoreFileName = "ignore.txt";

// What the host tells of a file without reading it. Two equal states of a
// regular file mean that it was not written in between, unless both writes
// fell within one tick of the file system's clock (the working-file cache,
// core/store/work_cache.h, allows for that).
struct FileState {
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  uint64_t fileId = 0;
  uint64_t volumeId = 0;
  uint32_t mode = 0;
  bool operator==(const FileState&) const = default;
  // False for the state of anything but a regular file (say, a link, whose
  // own state tells nothing of what it leads to): never trusted or noted.
  bool known() const { return modifiedNs != 0 || changedNs != 0; }
};

// The state of a regular file; an unknown state for anything else.
FileState fileStateOf(const FileInfo& info);
// The same for an entry of any kind, for a reader that knows what the
// state of, say, a folder tells.
FileState entryStateOf(const FileInfo& info);

// Whether state `s` was last changed more than `stepNs` (a tick of the file
// system's clock) before `takenNs`: a change after `takenNs` then gives it a
// later time, so it cannot hide behind an equal state.
bool settledBefore(const FileState& s, int64_t takenNs, int64_t stepNs);

// A number that stands for a state: equal states give equal stamps, and
// two different states almost never do.
uint64_t stampOf(const FileState& state);

struct ToSaveFiles {
  std::vector<std::string> toSave, large;
  std::vector<uint64_t> toSaveSizes;    // the size of each file of toSave, as the split read it
  std::vector<FileState> toSaveStates;  // the state of each file of toSave, as the walk saw it
  int64_t startedNs = 0;  // the clock (ns since 1970) just before the walk looked at any file
};

// The bytes of a file to save, read no further than the size limit allows:
// nullopt when the file holds more than kSizeLimit bytes (it grew since it
// was listed, or another file was put in its place), which makes it a large
// file. Only a regular file is read (Platform::openRead).
Result<std::optional<std::string>> readProjectFile(Platform& os, const std::string& path);

// Reads ignore.txt of the working folder. A failed Status carries the exact
// red text "The input '<inFolder>' doesn't have a 'ignore.txt' file".
Result<IgnoreRules> readIgnoreRules(Platform& os, const std::string& inFolder);

// The files to save and the large files of the working folder, both in walk
// order, split by size following links: at most kSizeLimit bytes to save,
// more are large. A path whose size cannot be read (it vanished, or it is a
// link to nothing) can be neither saved nor compared, and is left out. Folders named .git are not
// entered: ".git/" is always the last rule, so nothing inside them can be saved.
Result<ToSaveFiles> getToSaveFiles(Platform& os, Console& console, const std::string& inFolder);

// Every file below `inFolder`, at any depth, depth first in byte order of the
// names; links are listed, never entered.
std::vector<std::string> getAllFilesInFolder(Platform& os, Console& console,
                                             const std::string& inFolder);

// True for the folder `name` in `folder` when it is the store of another
// project nested in this one: a folder NAME_tmbr beside a folder NAME that
// holds ignore.txt, or a NAME_tmbr folder that holds a log. Like the
// project's own store, it belongs to its project alone: never saved, never
// removed or rewritten by a restore.
bool isNestedStore(Platform& os, const std::string& folder, const std::string& name);
// Whether a store may bear the name `name` (NAME_tmbr): a name that cannot
// is never a nested store, which needs no look at the disk to tell.
bool mayBeStoreName(std::string_view name);

// The walk itself. `onFile` gets each non-folder entry's full path, its
// path relative to `inFolder` (host separators, no leading separator) and
// what examining it without following links found. An
// entry that cannot be examined, or a folder that cannot be listed, prints
// the line "prevent panic by handling failure accessing a path "<path>":
// <error>" and is skipped; the walk goes on with the next entry. So is an
// entry whose name is not valid UTF-8, which no tree key can hold (it would
// come back under another name). Entries for which `leaveOut`, given the
// folder, the name and what examining it found, says yes are neither listed
// nor entered. `onFile` and the lines are on the caller's thread, in walk
// order; `leaveOut` is asked on the threads that list the folders, two at
// once, and on the caller's.
using WalkVisitor = std::function<void(const std::string& fullPath, const std::string& relPath,
                                       const FileInfo& info)>;
using WalkFilter =
    std::function<bool(const std::string& folder, const std::string& name, const FileInfo& info)>;
void walkFiles(Platform& os, Console& console, const std::string& inFolder, bool skipGitFolders,
               const WalkVisitor& onFile, const WalkFilter& leaveOut = {});

}  // namespace tmbr
