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

struct Side;

// Two save points of the store at `storePath` (their sides, from
// sideFromSavePoint), compared tree against tree; every path is relative to
// the save points' root and begins with the separator.
FolderChanges findChangesTwoSavePoints(Platform& os, const Side& older, const Side& newer,
                                       const std::string& storePath);

struct ToSaveFiles;
class WorkCache;
struct BlobsFolderLook;

// The working folder `inFolder`, as `selection` lists it, against save point
// `latest` of `storePath` as `saved` holds it (sideFromSavePoint), compared
// straight against the blobs its tree file names (nothing is unpacked).
// Paths are absolute working-folder paths. `lookup` is set to `saved`'s
// status: NotFound (kUnknownSavePoint) when the save point has no tree file;
// the working folder is then compared with an empty side. `known`, when
// given, is the working-file cache of `latest` as the caller loaded it
// (WorkCache::load, with a start no later than the selection's); else it is
// loaded here. `blobsFolder`, when given, is a look at the store's files
// folder taken before `saved` was listed (lookAtBlobsFolder): the cache then
// vouches for its blobs while the folder is in the state it kept, and keeps
// that look's state when it is written.
FolderChanges findChangesWorkDir(Platform& os, const std::string& inFolder,
                                 const std::string& storePath, const std::string& latest,
                                 const ToSaveFiles& selection, Result<Side> saved,
                                 CompareDepth depth, Status& lookup, WorkCache* known = nullptr,
                                 const BlobsFolderLook* blobsFolder = nullptr);

struct TreeStatus {
  std::string text;
  bool canCommitState = false;
  // NotFound (kUnknownSavePoint) when the log names a last save point that
  // has no tree file: the working folder was compared with an empty side.
  Status savePointLookup;
};

// The status text and whether a save would record anything: the working
// folder compared straight against the blobs the last save point's tree
// file names (nothing is unpacked). With kAnyChange the text is exact only
// when there is nothing to save (what the save shows). Fails only when the
// working folder's ignore.txt cannot be read.
Result<TreeStatus> treeStatus(Platform& os, Console& console, const std::string& inFolder,
                              const std::string& storePath,
                              CompareDepth depth = CompareDepth::kFull);

}  // namespace tmbr
