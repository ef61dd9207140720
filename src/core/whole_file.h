// Writing a file whole: under a temporary name first, renamed over the final
// name only once complete, so that the final name always shows the old file
// or the whole new one, never a part of it, and a link planted at the final
// name is replaced, never written through (or, for a store's blobs, the
// final name is never replaced at all). The store's files, the update
// cache and the export's archives are all written this way
// (docs/store-format.md says in which order the store's files are).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tmbr {

class Platform;
class WritableFile;

class WholeFile {
 public:
  // Creates `tempPath`, which must not exist and must lie on the same file
  // system as `finalPath` (the same folder, or the store folder for the
  // store's files).
  static Result<std::unique_ptr<WholeFile>> create(Platform& os, std::string tempPath,
                                                   std::string finalPath, uint32_t mode);
  // Removes the temporary file unless it was moved into place.
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Until finish().
  WritableFile& out() { return *file_; }
  Status append(std::string_view data);
  // Closes the file (and lets go of it: a save may hold many finished
  // files until it moves them); with `sync`, forces its data onto the disk
  // first.
  Status finish(bool sync);
  // Renames the finished file over the final name.
  Status moveIntoPlace();

  // Leaves the finished temporary file to the caller, who moves it into
  // place or removes it: this object no longer removes it.
  void release() { moved_ = true; }

  const std::string& tempPath() const { return tempPath_; }
  const std::string& finalPath() const { return finalPath_; }

 private:
  WholeFile(Platform& os, std::unique_ptr<WritableFile> file, std::string tempPath,
            std::string finalPath);

  Platform& os_;
  std::unique_ptr<WritableFile> file_;
  std::string tempPath_;
  std::string finalPath_;
  bool moved_ = false;
};

// How a whole-file write failed, for callers that word the stages apart.
enum class WholeFileStage { kCreate, kWrite, kMove };

struct WholeFileFailure {
  WholeFileStage stage = WholeFileStage::kCreate;
  Status status;
};

// Writes `data` as the whole file `path`, forced onto the disk, through a
// temporary file beside it named `path` + `tempSuffix`. Empty on success.
std::unique_ptr<WholeFileFailure> replaceWhole(Platform& os, const std::string& path,
                                               std::string_view data, uint32_t mode,
                                               const std::string& tempSuffix);

}  // namespace tmbr
