// Where everything lives: the root folder, the scratch folder, the store and
// read-out folders beside a project, and random names for scratch items.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace tmbr {

class Platform;

// The root folder: HOME/tamberlock (created when missing), or the value of
// SNAP_USER_COMMON unless that value begins with HOME/snap/go.
Result<std::string> GetRootPath(Platform& os);

std::string getStorePath(Platform& os, const std::string& inFolderPath);
std::string getProjectOutPath(Platform& os, const std::string& inFolderPath);
// The project's lock file, beside the store folder: NAME_tmbr.lock. It lies
// outside the store, whose contents are fixed by the store format.
std::string getLockPath(Platform& os, const std::string& inFolderPath);

// True for a name that a project's lock file bears ("NAME_tmbr.lock", or
// "_tmbr.lock" for a project at a drive root). Such
// files belong to the commands of that project: never saved, never removed.
bool isLockFileName(std::string_view name);

// False only when the path, its folder or a network path is not found.
bool DoesPathExists(Platform& os, const std::string& p);

// `length` characters drawn uniformly from 0-9, A-Z, a-z.
std::string UntestedRandomString(size_t length);

// The scratch folder and fresh scratch paths within it.
struct Locations {
  std::string rootPath;
  std::string TMP_FOLDER;  // rootPath joined with ".tmp"

  // TMP_FOLDER joined with 50 random characters.
  std::string newScratchPath(Platform& os) const;
};

constexpr uint32_t kFolderMode = 0777;
constexpr uint32_t kFileMode = 0777;

}  // namespace tmbr
