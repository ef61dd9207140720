// What differs, file by file, between two states of a project: the working
// folder against its last save point, or one save point against another.
// Files are compared by their bytes only.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace tmbr {

class Console;
class Platform;

struct FolderChanges {
  std::vector<std::string> NewFiles;
  std::vector<std::string> ModifiedFiles;
  std::vector<std::string> DeletedFiles;
  std::vector<std::string> LargeIgnoredFiles;

  bool hasChanges() const {
    return !NewFiles.empty() || !ModifiedFiles.empty() || !DeletedFiles.empty();
  }
};

// A copy with every occurrence of `toClearPath` removed from every path.
FolderChanges clearStorePath(const FolderChanges& aFolderChangesObj,
                             const std::string& toClearPath);

// The changes text: the three headings (and the large-file section when
// there are large files), each path indented by four spaces with every
// occurrence of `inFolder` removed.
std::string printProjectChanges(const FolderChanges& aFolderChangesObj,
                                const std::string& inFolder);

// How much of a comparison a caller needs.
enum class CompareDepth {
  kFull,       // every list complete
  kAnyChange,  // stop comparing contents once one change is known
};

// The working folder `inFolder` against the last save point of `storePath`,
// compared straight against the blobs the tree file names (nothing is
// unpacked). Paths are absolute working-folder paths. Fails only when the
// working folder's ignore.txt cannot be read.
Result<FolderChanges> findChangesWorkDir(Platform& os, Console& console,
                                         const std::string& inFolder, const std::string& storePath,
                                         CompareDepth depth = CompareDepth::kFull);

// Two folders, `pathA` older and `pathB` newer; every path lies under `pathB`.
FolderChanges findChangesTwoFolders(Platform& os, Console& console, const std::string& pathA,
                                    const std::string& pathB);

// Two save points of one store, compared tree against tree; every path is
// relative to the save points' root and begins with the separator.
FolderChanges findChangesTwoSavePoints(Platform& os, Console& console, const std::string& storePath,
                                       const std::string& oldName, const std::string& newName);

struct TreeStatus {
  std::string text;
  bool canCommitState = false;
};

// The status text and whether a save would record anything. With kAnyChange
// the text is exact only when there is nothing to save (what the save shows).
Result<TreeStatus> treeStatus(Platform& os, Console& console, const std::string& inFolder,
                              const std::string& storePath,
                              CompareDepth depth = CompareDepth::kFull);

}  // namespace tmbr
