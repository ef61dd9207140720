#include "core/unpack.h"

#include <set>

#include "core/console.h"
#include "core/locations.h"
#include "core/quoting.h"
#include "platform/platform.h"

namespace tmbr {
namespace {

// Decides where a tree key may be written below the unpack folder. A store
// can come from elsewhere (an exported archive, say), so its keys are not
// trusted: the target must lie strictly inside the folder, and no folder on
// the way down, nor the target itself, may be a link that leads elsewhere.
class UnpackTargets {
 public:
  UnpackTargets(Platform& os, std::string root) : os_(os), root_(std::move(root)) {}

  Result<std::string> target(const std::string& key) {
    if (key.empty() || os_.isAbsolute(key) || os_.isSeparator(key.front()) ||
        paths::volumeNameLength(os_.pathStyle(), key) > 0) {
      return refuse(key, "is not a relative path");
    }
    std::string path = os_.join(root_, key);
    if (!os_.isStrictlyInside(root_, path)) return refuse(key, "leaves the unpack folder");
    if (!wayDownIsPlain(os_.dir(path))) return refuse(key, "passes through a link");
    Result<FileInfo> existing = os_.lstat(path);
    if (existing.ok() && existing->kind == FileKind::kSymlink) {
      return refuse(key, "names a link");
    }
    return path;
  }

 private:
  Status refuse(const std::string& key, const char* why) const {
    return Status::Failure("tree entry " + quoteForMessage(key) + " " + why);
  }

  // True when every existing folder from below the root down to `folder` is
  // a real folder and not a link.
  bool wayDownIsPlain(const std::string& folder) {
    std::vector<std::string> chain;
    for (std::string f = folder; f != root_ && os_.isStrictlyInside(root_, f); f = os_.dir(f)) {
      if (plainFolders_.count(f) != 0) break;
      chain.push_back(f);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Result<FileInfo> info = os_.lstat(*it);
      if (!info.ok()) return true;  // missing: made below as real folders
      if (info->kind == FileKind::kSymlink) return false;
      if (info->kind == FileKind::kFolder) plainFolders_.insert(*it);
    }
    return true;
  }

  Platform& os_;
  std::string root_;
  std::set<std::string> plainFolders_;
};

}  // namespace

void unpackTree(Platform& os, Console& console, const std::string& storePath,
                const std::string& unpackPath, const Tree& tree) {
  UnpackTargets targets(os, os.clean(unpackPath));
  for (const auto& [key, blob] : tree) {
    Result<std::string> path = targets.target(key);
    if (!path.ok()) {
      console.plainLine({"os:", path.status().message()});
      continue;
    }
    Result<std::string> data = readBlob(os, storePath, blob);
    if (!data.ok()) {
      console.plainLine({"os:", data.status().message()});
      continue;
    }
    (void)os.makeFolders(os.dir(*path), kFolderMode);  // not reported
    (void)os.writeFile(*path, *data, kFileMode);       // not reported
  }
}

void readFromStore(Platform& os, Console& console, const std::string& storePath,
                   const std::string& unpackPath, const std::string& logName) {
  (void)os.makeFolders(unpackPath, kFolderMode);  // not reported
  if (!isPlainName(logName) || !DoesPathExists(os, treeFilePath(os, storePath, logName))) {
    console.redLine("no log with this name");
    return;
  }
  Result<std::string> text = os.readFile(treeFilePath(os, storePath, logName));
  if (!text.ok()) {
    console.plainLine({"os:", text.status().message()});
    return;
  }
  unpackTree(os, console, storePath, unpackPath, parseTree(*text));
}

void readOut(Platform& os, Console& console, const std::string& inFolder,
             const std::string& storePath, const std::string& logName) {
  if (!isPlainName(logName)) {
    console.redLine("no log with this name");
    return;
  }
  const std::string target = os.join(getProjectOutPath(os, inFolder), logName);
  (void)os.removeAll(target);  // a missing target is no error; failures are not reported
  readFromStore(os, console, storePath, target, logName);
  console.plainLine({"Read to: ", target});
}

}  // namespace tmbr
