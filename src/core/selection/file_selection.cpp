#include "core/selection/file_selection.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

struct PendingFolder;

// A folder of the walk, listed (each entry examined in one listing), with
// what the walk does with each entry and the folders it enters, in order.
struct ListedFolder {
  std::string full;
  WalkedFolder folder;  // set once it is listed
  Result<std::vector<FolderEntry>> entries = std::vector<FolderEntry>{};
  std::vector<EntryStep> steps;
  std::vector<std::shared_ptr<PendingFolder>> inside;  // one per kEnter step
};

// A folder the walk will enter, and its listing once a thread has made it.
struct PendingFolder {
  enum class State : char { kWaiting, kListing, kListed };
  PendingFolder(std::string fullPath, std::string relPath)
      : full(std::move(fullPath)), rel(std::move(relPath)) {}
  std::string full;
  std::string rel;
  State state = State::kWaiting;
  std::unique_ptr<ListedFolder> listed;
};

// The folders of a walk, listed by two threads of their own, nearly in the
// order the walk takes them, while the walk goes through what was listed:
// the listing and the look at every entry are most of a walk's time, and
// where a core is free two threads list a large tree sooner than one (three
// were slower than two on two cores). Once a folder is listed, the folders
// inside it are next, the first of them first; the walk takes each folder
// as it comes to it, and lists it itself if no thread has begun it. At most
// about kMostAhead entries wait. The walk sleeps only when it must, and is
// woken once a good part of the work is listed, not at every folder: a walk
// of 4,000 folders that woke the other side at each one spent longer
// switching than it saved.
class ListingsAhead {
 public:
  static constexpr size_t kMostAhead = 8192;
  static constexpr size_t kWakeWalkAt = 1024;  // entries waiting
  static constexpr int kListers = 2;

  ListingsAhead(Platform& os, bool skipGitFolders, const WalkFilter& leaveOut)
      : os_(os), skipGitFolders_(skipGitFolders), leaveOut_(leaveOut) {}

  ~ListingsAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : listers_) t.join();
  }

  ListingsAhead(const ListingsAhead&) = delete;
  ListingsAhead& operator=(const ListingsAhead&) = delete;

  // The walk's first folder; the threads begin with it.
  std::shared_ptr<PendingFolder> listFrom(const std::string& full, const std::string& rel) {
    auto root = std::make_shared<PendingFolder>(full, rel);
    toList_.push_back(root);
    for (int i = 0; i < kListers; ++i) listers_.emplace_back([this] { listFolders(); });
    return root;
  }

  // The listing of folder `p`, once it is made: by a thread, or here.
  std::unique_ptr<ListedFolder> take(const std::shared_ptr<PendingFolder>& p) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (p->state == PendingFolder::State::kWaiting) {
      p->state = PendingFolder::State::kListing;
      lock.unlock();
      std::unique_ptr<ListedFolder> f = list(p->full, p->rel);
      lock.lock();
      finish(*p, std::move(f));
    } else if (p->state != PendingFolder::State::kListed) {
      walkWaitsFor_ = p.get();
      walked_.wait(lock, [&] { return walkMayGoOn(); });
      walkWaitsFor_ = nullptr;
    }
    std::unique_ptr<ListedFolder> f = std::move(p->listed);
    entriesWaiting_ -= f->steps.size();
    if (listersWaitForRoom_ > 0 && entriesWaiting_ < kMostAhead / 2) work_.notify_all();
    return f;
  }

 private:
  void listFolders() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!stop_ && (toList_.empty() || entriesWaiting_ >= kMostAhead)) {
        const bool forRoom = !toList_.empty();
        (forRoom ? listersWaitForRoom_ : listersIdle_) += 1;
        // A walk waiting for a listed folder goes on once nothing more comes.
        if (walkWaitsFor_ != nullptr && walkMayGoOn()) walked_.notify_one();
        work_.wait(lock);
        (forRoom ? listersWaitForRoom_ : listersIdle_) -= 1;
      }
      if (stop_) return;
      // Next: the folder found last, so that the threads go down the tree
      // as the walk does.
      std::shared_ptr<PendingFolder> p = std::move(toList_.back());
      toList_.pop_back();
      if (p->state != PendingFolder::State::kWaiting) continue;  // the walk took it
      p->state = PendingFolder::State::kListing;
      lock.unlock();
      std::unique_ptr<ListedFolder> f = list(p->full, p->rel);
      lock.lock();
      finish(*p, std::move(f));
      if (walkWaitsFor_ != nullptr && walkMayGoOn()) walked_.notify_one();
    }
  }

  // Under the lock: the listing of `p` is there, and the folders inside it
  // are to be listed, the first of them first.
  void finish(PendingFolder& p, std::unique_ptr<ListedFolder> f) {
    entriesWaiting_ += f->steps.size();
    for (auto it = f->inside.rbegin(); it != f->inside.rend(); ++it) toList_.push_back(*it);
    const size_t found = f->inside.size();
    p.listed = std::move(f);
    p.state = PendingFolder::State::kListed;
    if (found > 0 && listersIdle_ > 0) {
      if (found > 1) {
        work_.notify_all();
      } else {
        work_.notify_one();
      }
    }
  }

  // The walk, once it waits, goes on when its folder is listed together
  // with a good part of what follows it (or all that may be listed).
  bool walkMayGoOn() const {
    return walkWaitsFor_->state == PendingFolder::State::kListed &&
           (entriesWaiting_ >= kWakeWalkAt || listersIdle_ + listersWaitForRoom_ == kListers);
  }

  std::unique_ptr<ListedFolder> list(const std::string& full, const std::string& rel) {
    auto f = std::make_unique<ListedFolder>();
    f->full = full;
    f->entries = os_.listFolderInfo(full, /*followLinks=*/false);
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
          f->inside.push_back(std::make_shared<PendingFolder>(folder.fullPrefix + e.name,
                                                              folder.relPrefix + e.name));
        }
        f->steps.push_back(step);
      }
    }
    return f;
  }

  Platform& os_;
  const bool skipGitFolders_;
  const WalkFilter& leaveOut_;
  std::mutex mutex_;
  std::condition_variable work_;    // the listing threads wait here
  std::condition_variable walked_;  // the walk waits here
  std::vector<std::shared_ptr<PendingFolder>> toList_;
  size_t entriesWaiting_ = 0;  // listed, not yet taken by the walk
  const PendingFolder* walkWaitsFor_ = nullptr;
  int listersIdle_ = 0;         // waiting for a folder to list
  int listersWaitForRoom_ = 0;  // waiting for the walk to take what is listed
  bool stop_ = false;
  std::vector<std::thread> listers_;
};

// The walk of folder `p`, and of every folder in it.
void walkFolder(Console& console, ListingsAhead& listings, const std::shared_ptr<PendingFolder>& p,
                const WalkVisitor& onFile) {
  const std::unique_ptr<ListedFolder> f = listings.take(p);
  if (!f->entries.ok()) {
    reportWalkFailure(console, f->full, f->entries.status());
    return;
  }
  const WalkedFolder& folder = f->folder;
  std::string childFull, childRel;
  size_t entered = 0;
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
        walkFolder(console, listings, f->inside[entered++], onFile);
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
  walkFolder(console, listings, listings.listFrom(inFolder, ""), onFile);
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
