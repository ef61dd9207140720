#include "core/store/restore.h"

#include <algorithm>
#include <vector>

#include "core/console.h"
#include "core/selection/file_selection.h"
#include "core/locations.h"
#include "core/store/store.h"
#include "core/store/unpack.h"
#include "platform/platform.h"

namespace tmbr {
namespace {

bool ignored(Platform& os, const IgnoreRules& rules, const std::string& rel, bool folder) {
  std::string tested = IgnoreRules::testedPath(os.toSlash(rel));
  // A folder is excluded when a file directly inside it would be.
  if (folder) tested.push_back('/');
  return rules.isIgnored(tested);
}

// `keep`: folders never touched (the store and read-out folders, which lie
// inside a working folder at a drive root or at "/").
void clearFolder(Platform& os, const std::string& full, const std::string& rel,
                 const IgnoreRules& rules, const std::vector<std::string>& keep) {
  Result<std::vector<std::string>> names = os.listFolder(full);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    const std::string childFull = os.join(full, name);
    const std::string childRel = rel.empty() ? name : os.join(rel, name);
    if (std::find(keep.begin(), keep.end(), childFull) != keep.end()) continue;
    Result<FileInfo> info = os.lstat(childFull);
    if (!info.ok()) continue;
    if (info->kind == FileKind::kFolder) {
      if (name == ".git") continue;  // ".git/" is always the last rule
      clearFolder(os, childFull, childRel, rules, keep);
      Result<std::vector<std::string>> left = os.listFolder(childFull);
      if (left.ok() && left->empty() && !ignored(os, rules, childRel, true)) {
        (void)os.removeAll(childFull);
      }
      continue;
    }
    if (ignored(os, rules, childRel, false)) continue;
    Result<FileInfo> target = os.stat(childFull);  // sized through links
    if (!target.ok() || target->kind == FileKind::kFolder || target->size > kSizeLimit) continue;
    (void)os.removeAll(childFull);
  }
}

}  // namespace

IgnoreRules restoreRules(Platform& os, const std::string& workFolder) {
  Result<std::string> text = os.readFile(os.join(workFolder, kIgnoreFileName));
  return text.ok() ? IgnoreRules::fromText(*text) : IgnoreRules::gitOnly();
}

void clearForRestore(Platform& os, const std::string& workFolder, const IgnoreRules& rules) {
  clearFolder(os, workFolder, "", rules,
              {getStorePath(os, workFolder), getProjectOutPath(os, workFolder)});
}

Result<RestoreOutcome> restoreWorkFolder(Platform& os, Console& console, const std::string& workFolder) {
  const std::string storePath = getStorePath(os, workFolder);
  const std::string name = getLatestLog(os, storePath);
  if (name.empty()) return Status::Failure("No history. Exiting");
  const std::string treePath = treeFilePath(os, storePath, name);
  if (!isPlainName(name) || !DoesPathExists(os, treePath)) {
    // No tree file: nothing is removed.
    return RestoreOutcome{readFromStore(os, console, storePath, workFolder, name)};
  }
  {
    // The tree is read before anything is removed, so that a tree that
    // cannot be used never leaves the working folder empty.
    Result<std::string> text = os.readFile(treePath);
    if (!text.ok()) {
      console.plainLine({"os:", text.status().message()});
      return Status::Failure("the tree file of " + name + " cannot be read. Nothing was changed.");
    }
    std::optional<Tree> tree = parseTreeStrict(*text);
    if (!tree) {
      return Status::Failure("the tree file of " + name + " is not valid. Nothing was changed.");
    }
    clearForRestore(os, workFolder, restoreRules(os, workFolder));
    unpackTree(os, console, storePath, workFolder, *tree);
  }
  return RestoreOutcome{};
}

Status restoreOneFile(Platform& os, Console& console, const std::string& workFolder,
                      const std::string& fileName, Status& lookup) {
  const std::string storePath = getStorePath(os, workFolder);
  const std::string name = getLatestLog(os, storePath);
  if (name.empty()) return Status::Failure("No history. Exiting");
  // Joining never lets a leading separator replace the folder, so the form
  // the change lists print ("/src/a.c") is relative like "src/a.c"; only a
  // name that still leaves the folder once joined and cleaned names no file.
  Result<SavedFile> saved = readSavedFile(os, console, storePath, name, fileName);
  lookup = saved.status();
  if (!saved.ok() || !saved->found) {
    return Status::Failure("the file: " + fileName + " wasn't in the last save point.");
  }
  const std::string& data = saved->bytes;

  const std::string target = os.join(workFolder, fileName);
  (void)os.makeFolders(os.dir(target), kFolderMode);  // a later write failure says why
  Status written = os.writeFile(target, data, kFileMode);
  if (!written.ok()) return Status::Failure(written.message());
  return Status::Ok();
}

}  // namespace tmbr
