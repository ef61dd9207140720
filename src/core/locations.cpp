/*
 * Works out where things live on disk, deriving each path from the home folder, the project folder
 * or random characters. The project's paths are only computed, as suffixed names beside the
 * project; GetRootPath alone creates a folder. The lock path is built on the store path, so
 * isLockFileName must match the suffix the two share.
 */
#include "core/locations.h"

#include <random>

#include "platform/platform.h"

namespace tmbr {

Result<std::string> GetRootPath(Platform& os) {
  Result<std::string> home = os.homeFolder();
  if (!home.ok()) return Status::Failure("os error: " + home.status().message());
  const std::string snap = os.getEnv("SNAP_USER_COMMON").value_or("");
  const std::string prefix = os.join(os.join(*home, "snap"), "go");
  // An unset variable counts as empty. With home /home/a, /home/a/snap/go/1 gives
  // /home/a/tamberlock, while /data/b is returned as it is, with no folder made.
  if (snap.empty() || snap.compare(0, prefix.size(), prefix) == 0) {
    std::string root = os.join(*home, "tamberlock");
    (void)os.makeFolders(root, kFolderMode);  // a failure shows later, where the root is used
    return root;
  }
  return snap;
}

static std::string besideProject(Platform& os, const std::string& inFolderPath,
                                 const char* suffix) {
  return os.join(os.dir(inFolderPath), os.base(inFolderPath) + suffix);
}

std::string getStorePath(Platform& os, const std::string& inFolderPath) {
  return besideProject(os, inFolderPath, "_tmbr");
}

std::string getProjectOutPath(Platform& os, const std::string& inFolderPath) {
  return besideProject(os, inFolderPath, "_tbout");
}

std::string getLockPath(Platform& os, const std::string& inFolderPath) {
  return getStorePath(os, inFolderPath) + ".lock";
}

bool isLockFileName(std::string_view name) {
  constexpr std::string_view kSuffix = "_tmbr.lock";
  // "_tmbr.lock" alone is the lock file of a project at a drive root.
  return name.size() >= kSuffix.size() &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

bool DoesPathExists(Platform& os, const std::string& p) {
  Result<FileInfo> info = os.stat(p);
  // Other errors, such as denied access, count as existing, so a path that cannot be examined is
  // not taken for absent.
  return info.ok() || !info.status().isNotFound();
}

std::string UntestedRandomString(size_t length) {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // One generator per thread: a command writes caches on threads of its own.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Both bounds are included: 61 is the last of the 62 characters, so the closing zero is never
  // drawn.
  std::uniform_int_distribution<size_t> pick(0, 61);
  std::string s;
  s.reserve(length);
  for (size_t i = 0; i < length; ++i) s.push_back(kAlphabet[pick(generator)]);
  return s;
}

std::string Locations::newScratchPath(Platform& os) const {
  return os.join(TMP_FOLDER, UntestedRandomString(50));
}

}  // namespace tmbr
