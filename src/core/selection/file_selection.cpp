#include "core/selection/file_selection.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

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

// What the walk does with an entry of a folder it listed.
enum class EntryStep : char { kLeaveOut, kFile, kEnter, kBadName, kError };

// A folder of the walk, listed (each entry examined in one listing), with
// what the walk does with each entry.
struct ListedFolder {
  std::string full;
  WalkedFolder folder;  // set once it is listed
  Result<std::vector<FolderEntry>> entries = std::vector<FolderEntry>{};
  std::vector<EntryStep> steps;
};

// The folders of a walk, listed on a thread of their own in the order the
// walk takes them (each folder before the ones inside it), while the walk
// goes through what was listed: the listing and the look at every entry
// are most of a walk's time. At most about kMostAhead entries wait. Each
// side sleeps only when it must, and is woken once the other has done a
// good part of its work, not at every folder: a walk of 4,000 folders that
// woke the other side at each one spent longer switching than it saved.
class ListingsAhead {
 public:
  static constexpr size_t kMostAhead = 8192;
  static constexpr size_t kWakeWalkAt = 1024;  // entries waiting

  ListingsAhead(Platform& os, bool skipGitFolders, const WalkFilter& leaveOut)
      : os_(os), skipGitFolders_(skipGitFolders), leaveOut_(leaveOut) {}

  void listFrom(const std::string& full, const std::string& rel) {
    lister_ = std::jthread([this, full, rel] {
      list(full, rel);
      const std::lock_guard<std::mutex> lock(mutex_);
      listed_ = true;
      if (walkWaits_) changed_.notify_one();
    });
  }

  // The next folder of the walk.
  std::unique_ptr<ListedFolder> next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (waiting_.empty()) {
      walkWaits_ = true;
      changed_.wait(lock, [this] { return walkMayGoOn(); });
      walkWaits_ = false;
    }
    std::unique_ptr<ListedFolder> f = std::move(waiting_.front());
    waiting_.pop_front();
    entriesWaiting_ -= f->steps.size();
    if (listerWaits_ && entriesWaiting_ < kMostAhead / 2) changed_.notify_one();
    return f;
  }

 private:
  void list(const std::string& full, const std::string& rel) {
    auto f = std::make_unique<ListedFolder>();
    f->full = full;
    f->entries = os_.listFolderInfo(full, /*followLinks=*/false);
    std::vector<std::pair<std::string, std::string>> inside;
    if (f->entries.ok()) {
      f->folder = walkedFolder(os_, full, rel);
      const WalkedFolder& folder = f->folder;
      f->steps.reserve(f->entries->size());
      for (const FolderEntry& e : *f->entries) {
        EntryStep step = EntryStep::kFile;
        if (!utf8::isValid(e.name)) {
          step = EntryStep::kBadName;
        } else if (!e.error.ok()) {
          step = EntryStep::kError;
        } else if (leaveOut_ && leaveOut_(folder.filterFolder, e.name, e.info)) {
          step = EntryStep::kLeaveOut;
        } else if (e.info.kind == FileKind::kFolder) {
          step = skipGitFolders_ && e.name == ".git" ? EntryStep::kLeaveOut : EntryStep::kEnter;
        }
        if (step == EntryStep::kEnter) {
          inside.emplace_back(folder.fullPrefix + e.name, folder.relPrefix + e.name);
        }
        f->steps.push_back(step);
      }
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!mayList()) {
        listerWaits_ = true;
        changed_.wait(lock, [this] { return mayList(); });
        listerWaits_ = false;
      }
      entriesWaiting_ += f->steps.size();
      waiting_.push_back(std::move(f));
      if (walkWaits_ && walkMayGoOn()) changed_.notify_one();
    }
    for (const auto& [childFull, childRel] : inside) list(childFull, childRel);
  }

  bool mayList() const { return waiting_.empty() || entriesWaiting_ < kMostAhead; }
  // The walk, once it waits, goes on with a good part of the work listed
  // (or all that is left).
  bool walkMayGoOn() const {
    return !waiting_.empty() && (entriesWaiting_ >= kWakeWalkAt || listerWaits_ || listed_);
  }

  Platform& os_;
  const bool skipGitFolders_;
  const WalkFilter& leaveOut_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<ListedFolder>> waiting_;
  size_t entriesWaiting_ = 0;
  bool walkWaits_ = false;    // the walk waits for a folder
  bool listerWaits_ = false;  // the lister waits for room
  bool listed_ = false;       // every folder is listed
  std::jthread lister_;       // last: joined before the rest goes
};

// The walk of the folder the listings give next, and of every folder in it.
void walkFolder(Console& console, ListingsAhead& listings, const WalkVisitor& onFile) {
  const std::unique_ptr<ListedFolder> f = listings.next();
  if (!f->entries.ok()) {
    reportWalkFailure(console, f->full, f->entries.status());
    return;
  }
  const WalkedFolder& folder = f->folder;
  std::string childFull, childRel;
  for (size_t i = 0; i < f->steps.size(); ++i) {
    const FolderEntry& e = (*f->entries)[i];
    const EntryStep step = f->steps[i];
    if (step == EntryStep::kLeaveOut) continue;
    childFull.assign(folder.fullPrefix).append(e.name);
    childRel.assign(folder.relPrefix).append(e.name);
    switch (step) {
      case EntryStep::kBadName:
        reportWalkFailure(console, childFull,
                          Status::Failure("the name is not valid UTF-8, which no save point can "
                                          "hold; left out"));
        break;
      case EntryStep::kError:
        reportWalkFailure(console, childFull, e.error);
        break;
      case EntryStep::kFile:
        onFile(childFull, childRel, e.info);
        break;
      case EntryStep::kEnter:
        walkFolder(console, listings, onFile);
        break;
      case EntryStep::kLeaveOut:
        break;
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
  ListingsAhead listings(os, skipGitFolders, leaveOut);
  listings.listFrom(inFolder, "");
  walkFolder(console, listings, onFile);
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
