#include "core/selection/file_selection.h"

#include <algorithm>
#include <memory>

#include "base/quoting.h"
#include "base/utf8.h"
#include "core/console.h"
#include "core/locations.h"
#include "platform/platform.h"

namespace tmbr {
namespace {

void reportWalkFailure(Console& console, const std::string& path, const Status& s) {
  console.plainLine("prevent panic by handling failure accessing a path " + quoteForMessage(path) +
                    ": " + s.message());
}

// A folder of the walk: its full path and its path relative to the walk's
// root, each as joining a name to it begins (joining ends with the name
// alone: a listed name is one plain element, never "." or ".."), and the
// folder as the filter is told of it.
struct WalkedFolder {
  std::string fullPrefix;
  std::string relPrefix;
  std::string filterFolder;
};

WalkedFolder walkedFolder(Platform& os, const std::string& full, const std::string& rel) {
  // Found once per folder rather than cleaning the whole path again for
  // every entry.
  WalkedFolder f;
  f.fullPrefix = os.joinPrefix(full);
  f.relPrefix = rel.empty() ? std::string() : os.joinPrefix(rel);
  f.filterFolder = os.dir(f.fullPrefix + "x");
  return f;
}

// The entries of the folder `full`, each examined in one listing.
void walkFolder(Platform& os, Console& console, const std::string& full, const std::string& rel,
                bool skipGitFolders, const WalkVisitor& onFile, const WalkFilter& leaveOut) {
  Result<std::vector<FolderEntry>> entries = os.listFolderInfo(full, /*followLinks=*/false);
  if (!entries.ok()) {
    reportWalkFailure(console, full, entries.status());
    return;
  }
  const WalkedFolder folder = walkedFolder(os, full, rel);
  std::string childFull, childRel;
  for (FolderEntry& e : *entries) {
    childFull.assign(folder.fullPrefix).append(e.name);
    childRel.assign(folder.relPrefix).append(e.name);
    if (!utf8::isValid(e.name)) {
      reportWalkFailure(console, childFull,
                        Status::Failure("the name is not valid UTF-8, which no save point can "
                                        "hold; left out"));
      continue;
    }
    if (!e.error.ok()) {
      reportWalkFailure(console, childFull, e.error);
      continue;
    }
    if (leaveOut && leaveOut(folder.filterFolder, e.name, e.info)) continue;
    if (e.info.kind != FileKind::kFolder) {
      onFile(childFull, childRel, e.info);
    } else if (!(skipGitFolders && e.name == ".git")) {
      walkFolder(os, console, childFull, childRel, skipGitFolders, onFile, leaveOut);
    }
  }
}

}  // namespace

FileState fileStateOf(const FileInfo& info) {
  return info.kind == FileKind::kRegular ? entryStateOf(info) : FileState{};
}

FileState entryStateOf(const FileInfo& info) {
  return FileState{info.size,   info.modifiedNs, info.changedNs,
                   info.fileId, info.volumeId,   info.mode};
}

bool settledBefore(const FileState& s, int64_t takenNs, int64_t stepNs) {
  return std::max(s.modifiedNs, s.changedNs) < takenNs - stepNs;
}

uint64_t stampOf(const FileState& s) {
  // Each field stirred into the stamp in turn (the finaliser of splitmix64).
  uint64_t h = 0x9e3779b97f4a7c15ULL;
  auto mix = [&h](uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
  };
  mix(s.size);
  mix(static_cast<uint64_t>(s.modifiedNs));
  mix(static_cast<uint64_t>(s.changedNs));
  mix(s.fileId);
  mix(s.volumeId);
  mix(s.mode);
  return h;
}

void walkFiles(Platform& os, Console& console, const std::string& inFolder, bool skipGitFolders,
               const WalkVisitor& onFile, const WalkFilter& leaveOut) {
  Result<FileInfo> info = os.lstat(inFolder);
  if (!info.ok()) {
    reportWalkFailure(console, inFolder, info.status());
    return;
  }
  if (info->kind != FileKind::kFolder) {
    onFile(inFolder, "", *info);
    return;
  }
  walkFolder(os, console, inFolder, "", skipGitFolders, onFile, leaveOut);
}

namespace {
constexpr std::string_view kStoreSuffix = "_tmbr";
}  // namespace

bool mayBeStoreName(std::string_view name) {
  return name.size() > kStoreSuffix.size() && name.ends_with(kStoreSuffix);
}

bool isNestedStore(Platform& os, const std::string& folder, const std::string& name) {
  if (!mayBeStoreName(name)) return false;
  const std::string store = os.join(folder, name);
  Result<FileInfo> info = os.lstat(store);
  if (!info.ok() || info->kind != FileKind::kFolder) return false;
  const std::string project = os.join(folder, name.substr(0, name.size() - kStoreSuffix.size()));
  // The log's name is fixed by the store format (core/store/store.h).
  return os.lstat(os.join(project, kIgnoreFileName)).ok() ||
         os.lstat(os.join(store, "logs.json")).ok();
}

Result<std::optional<std::string>> readProjectFile(Platform& os, const std::string& path) {
  Result<std::unique_ptr<ReadableFile>> file = os.openRead(path);
  if (!file.ok()) return file.status();
  std::string data;
  const auto piece = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
  // One byte past the limit tells a large file from one at the limit.
  while (data.size() <= kSizeLimit) {
    const size_t want = std::min<size_t>(kReadChunkBytes, kSizeLimit + 1 - data.size());
    Result<size_t> n = (*file)->read(piece.get(), want);
    if (!n.ok()) return n.status();
    if (*n == 0) return std::optional<std::string>(std::move(data));
    data.append(piece.get(), *n);
  }
  return std::optional<std::string>();
}

Result<IgnoreRules> readIgnoreRules(Platform& os, const std::string& inFolder) {
  Result<std::string> text = os.readFile(os.join(inFolder, kIgnoreFileName));
  if (!text.ok()) {
    return Status::Failure("The input '" + inFolder + "' doesn't have a '" + kIgnoreFileName +
                           "' file");
  }
  return IgnoreRules::fromText(*text);
}

Result<ToSaveFiles> getToSaveFiles(Platform& os, Console& console, const std::string& inFolder) {
  Result<IgnoreRules> rules = readIgnoreRules(os, inFolder);
  if (!rules.ok()) return rules.status();
  ToSaveFiles out;
  out.startedNs = os.nowNs();
  // A working folder at a drive root (or at "/") holds its own store and
  // read-out folders; their files are never part of the project.
  const std::string storePath = getStorePath(os, inFolder);
  const std::string outPath = getProjectOutPath(os, inFolder);
  const bool ownFoldersInside = os.isStrictlyInside(inFolder, storePath);
  console.progress().stage("Looking through the working folder");
  // Stores of projects nested in this one, and the lock files of projects,
  // belong to those projects.
  const WalkFilter othersOwn = [&os](const std::string& folder, const std::string& name,
                                     const FileInfo& info) {
    if (info.kind == FileKind::kFolder) return isNestedStore(os, folder, name);
    return isLockFileName(name);
  };
  const char sep = os.separator();
  std::string tested;
  walkFiles(
      os, console, inFolder, /*skipGitFolders=*/true,
      [&](const std::string& full, const std::string& rel, const FileInfo& info) {
        console.progress().advance(1);
        if (ownFoldersInside &&
            (os.isStrictlyInside(storePath, full) || os.isStrictlyInside(outPath, full))) {
          return;
        }
        // The tested path: "/" and the relative path in "/" separators (the
        // walk's relative paths hold the host's separator only).
        tested.assign(1, '/');
        for (const char c : rel) tested.push_back(c == sep ? '/' : c);
        if (rules->isIgnored(tested)) return;
        // The size split follows links; for anything else the walk's
        // own look at the entry already holds the size.
        uint64_t size = info.size;
        if (info.kind == FileKind::kSymlink) {
          Result<FileInfo> target = os.stat(full);
          if (!target.ok()) return;  // cannot be sized: left out
          size = target->size;
        }
        if (size <= kSizeLimit) {
          out.toSave.push_back(full);
          out.toSaveSizes.push_back(size);
          out.toSaveStates.push_back(fileStateOf(info));
        } else {
          out.large.push_back(full);
        }
      },
      othersOwn);
  return out;
}

std::vector<std::string> getAllFilesInFolder(Platform& os, Console& console,
                                             const std::string& inFolder) {
  std::vector<std::string> files;
  walkFiles(
      os, console, inFolder, /*skipGitFolders=*/false,
      [&](const std::string& full, const std::string&, const FileInfo&) { files.push_back(full); });
  return files;
}

}  // namespace tmbr
