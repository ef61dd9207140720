// The kinds of the store's blobs, remembered: a listing of the files folder
// that tells only what each entry is (listBlobKinds) is kept in the user's
// cache folder (cache_file.h; format in docs/caches.md) together with the
// state the folder was in. Blobs come and go, or change kind, only through
// entries of the folder, and every such change gives the folder new times:
// while its state stays the same, so does the listing. A listing in which
// any entry needed a look of its own (a link, whose target may change
// without the folder) is not remembered.
#pragma once

#include <string>

#include "core/selection/file_selection.h"
#include "core/store/store.h"

namespace tmbr {

class Platform;

// The store's files folder as looked at now: `stamp` is the stamp of its
// state (0 when it cannot be told), and `settled` says that the state was
// older than the look by more than the file system's time step
// (Platform::timeStepNs). A settled stamp that is found again later says
// that no entry of the folder came, went or was renamed over in between:
// any such change after the look gives the folder later times.
struct BlobsFolderLook {
  uint64_t stamp = 0;
  bool settled = false;
  FileState state;     // the folder's state
  int64_t atNs = 0;    // the clock just before the state was looked at
  int64_t stepNs = 0;  // the file system's time step there
  // What a cache may keep to tell the folder again: the stamp when settled,
  // else 0 (nothing).
  uint64_t toKeep() const { return settled ? stamp : 0; }
};
BlobsFolderLook lookAtBlobsFolder(Platform& os, const std::string& storePath);

// listBlobKinds, from the cache when the folder is in the state the cache
// was made in and that state is older than the cache by more than the file
// system's time step; else listed, and remembered. `look`, when given, is
// a look at the folder taken before this call (lookAtBlobsFolder), which
// then stands for the folder's state; else the folder is looked at here.
BlobListing listBlobKindsRemembered(Platform& os, const std::string& storePath,
                                    const BlobsFolderLook* look = nullptr);

}  // namespace tmbr
