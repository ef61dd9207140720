#include "core/store/restore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash_slots.h"
#include "base/parallel.h"
#include "base/text_blocks.h"
#include "base/utf8.h"
#include "core/console.h"
#include "core/locations.h"
#include "core/selection/file_selection.h"
#include "core/store/blob_digests.h"
#include "core/store/blob_index.h"
#include "core/store/blob_kinds.h"
#include "core/store/place_file.h"
#include "core/store/store.h"
#include "core/store/tree_keys.h"
#include "core/store/unpack.h"
#include "core/store/work_cache.h"

namespace tmbr {
namespace {

// What a restore leaves where it is because no save point can hold it, and
// what it never enters.
class Keeper {
 public:
  Keeper(Platform& os, const std::string& root, const IgnoreRules& rules)
      : os_(os),
        rules_(rules),
        // A working folder at a drive root (or at "/") holds its own store
        // and read-out folders.
        own_{getStorePath(os, root), getProjectOutPath(os, root)} {}

  // Why no save point can hold the entry `full` (`rel` below the working
  // folder), which is not a folder: empty when one can, so a restore may
  // remove or replace it.
  std::string unholdable(const std::string& full, const std::string& rel, const FileInfo& info) {
    if (isLockFileName(os_.base(full))) return "it is a project's lock file";
    if (ignored(rel, false)) return "ignore.txt excludes it";
    FileInfo target = info;
    if (info.kind == FileKind::kSymlink) {
      Result<FileInfo> followed = os_.stat(full);
      if (!followed.ok()) return "it is a link to nothing";
      target = *followed;
      if (target.kind == FileKind::kFolder) return "it is a link to a folder";
    }
    if (target.kind != FileKind::kRegular) return "it is not a regular file";
    if (target.size > kSizeLimit) return "it is larger than the size limit";
    if (!os_.openRead(full).ok()) return "it cannot be read";
    return {};
  }

  // True for a folder that a restore never enters: .git, the store of a
  // nested project, the project's own store and read-out folders.
  bool keepsFolder(const std::string& parent, const std::string& name, const std::string& full) {
    return name == ".git" || own_.count(full) != 0 || isNestedStore(os_, parent, name);
  }
  bool isOwn(const std::string& full) const { return own_.count(full) != 0; }

  // A folder is excluded when a file directly inside it would be.
  bool ignored(const std::string& rel, bool folder) const {
    std::string tested = IgnoreRules::testedPath(os_.toSlash(rel));
    if (folder) tested.push_back('/');
    return rules_.isIgnored(tested);
  }

 private:
  Platform& os_;
  const IgnoreRules& rules_;
  std::set<std::string> own_;
};

// The places a restore writes, in the host's form (Platform::nameKey).
// The places of a restore's files, in the host's form of names (nameKey):
// copies in blocks, found through a table of their hashes.
class Planned {
 public:
  void reserve(size_t count) {
    places_.reserve(count);
    byPlace_.reserve(count);
  }
  // `hash`: the place's contentDigest.
  void insert(std::string_view place, uint64_t hash) {
    if (find(hash, place)) return;
    places_.push_back(texts_.keep(place));
    byPlace_.add(hash, places_.size() - 1, [this](size_t i) { return contentDigest(places_[i]); });
  }
  size_t count(std::string_view place) const { return find(contentDigest(place), place) ? 1 : 0; }

 private:
  bool find(uint64_t hash, std::string_view place) const {
    return byPlace_.find(hash, [&](size_t i) { return places_[i] == place; }).has_value();
  }

  TextBlocks texts_;
  std::vector<std::string_view> places_;
  HashSlots byPlace_;
};

bool removeUnheld(Platform& os, Keeper& keeper, const std::string& full, const std::string& rel,
                  const Planned& planned, std::vector<NotWritten>& notRemoved, bool spread = false);

// Sweeps the folder `name` of `parent` (`full`, `rel` below the working
// folder) as removeUnheld does, unless it is one that is never entered, and
// removes it when that leaves it empty. True when it stays.
bool sweepFolder(Platform& os, Keeper& keeper, const std::string& parent, const std::string& name,
                 const std::string& full, const std::string& rel, const Planned& planned,
                 std::vector<NotWritten>& notRemoved, bool spread) {
  if (keeper.keepsFolder(parent, name, full) ||
      removeUnheld(os, keeper, full, rel, planned, notRemoved, spread)) {
    return true;
  }
  // Listed again only where it may have been emptied.
  Result<std::vector<std::string>> left = os.listFolder(full);
  if (left.ok() && left->empty() && !keeper.ignored(rel, true)) {
    (void)os.removeAll(full);  // an empty folder that stays is no loss
  }
  return false;
}

// Removes what a save point could hold below `full` unless `planned` names
// it; folders left empty go too, unless the rules exclude them. True when
// something is known to stay in `full`; false says only that it may be
// empty now. With `spread`, the folders inside are swept on two threads
// (from the first folder down that holds more than one); what could not be
// removed is still listed in name order.
bool removeUnheld(Platform& os, Keeper& keeper, const std::string& full, const std::string& rel,
                  const Planned& planned, std::vector<NotWritten>& notRemoved, bool spread) {
  Result<std::vector<std::string>> names = os.listFolder(full);
  if (!names.ok()) return true;  // what cannot be listed stays
  bool stays = false;
  // Found once, not cleaned again for every entry (a listed name is one
  // plain element).
  const std::string prefix = os.joinPrefix(full);
  // Spread: the folders inside, swept once the files are done, and what
  // could not be removed, kept by entry until all are done.
  struct Inner {
    size_t entry;
    std::string full, rel;
  };
  std::vector<Inner> inner;
  std::vector<std::vector<NotWritten>> byEntry(spread ? names->size() : 0);
  std::string childFull;
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    // No save point can hold a name that is not UTF-8.
    if (!utf8::isValid(name)) {
      stays = true;
      continue;
    }
    childFull.assign(prefix).append(name);
    if (planned.count(os.nameKey(childFull)) != 0 || keeper.isOwn(childFull)) {
      stays = true;
      continue;
    }
    std::string childRel = rel.empty() ? name : os.join(rel, name);
    Result<FileInfo> info = os.lstat(childFull);
    if (!info.ok()) continue;
    if (info->kind == FileKind::kFolder) {
      if (spread) {
        inner.push_back(Inner{i, childFull, std::move(childRel)});
      } else if (sweepFolder(os, keeper, full, name, childFull, childRel, planned, notRemoved,
                             false)) {
        stays = true;
      }
      continue;
    }
    if (!keeper.unholdable(childFull, childRel, *info).empty()) {
      stays = true;
      continue;
    }
    if (Status s = os.removeAll(childFull); !s.ok()) {
      (spread ? byEntry[i] : notRemoved).push_back(NotWritten{childRel, s});
    }
  }
  if (!spread) return stays;
  if (inner.size() == 1) {
    // Spread from further down.
    const Inner& f = inner.front();
    if (sweepFolder(os, keeper, full, (*names)[f.entry], f.full, f.rel, planned, byEntry[f.entry],
                    true)) {
      stays = true;
    }
  } else if (!inner.empty()) {
    std::atomic<bool> anyStays{false};
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t k = next.fetch_add(1); k < inner.size(); k = next.fetch_add(1)) {
        const Inner& f = inner[k];
        if (sweepFolder(os, keeper, full, (*names)[f.entry], f.full, f.rel, planned,
                        byEntry[f.entry], false)) {
          anyStays = true;
        }
      }
    };
    std::thread helper(work);
    work();
    helper.join();
    if (anyStays) stays = true;
  }
  for (std::vector<NotWritten>& n : byEntry) {
    for (NotWritten& w : n) notRemoved.push_back(std::move(w));
  }
  return stays;
}

// Where the path below `root` begins in a path inside it.
size_t relativeStart(Platform& os, const std::string& root, std::string_view full) {
  size_t start = std::min(root.size(), full.size());
  while (start < full.size() && os.isSeparator(full[start])) ++start;
  return start;
}

// The path below `root` of a path inside it.
std::string relativeTo(Platform& os, const std::string& root, const std::string& full) {
  return full.substr(relativeStart(os, root, full));
}

// What the files folder's listing and the digest cache told of a blob.
struct BlobSeen {
  bool readable = false;
  bool sizeKnown = false;
  uint64_t size = 0;
  uint64_t stamp = 0;   // of its state as listed or looked at; 0 when not known
  uint64_t fileId = 0;  // its file number, 0 when not known
};

// One file of the save point and its place.
struct Item {
  std::string_view key, blob;  // views of the save point's tree
  std::string full;
  size_t relAt = 0;                // where the path below the root begins in `full`
  const BlobSeen* seen = nullptr;  // set once the blobs are checked
  std::string_view rel() const { return std::string_view(full).substr(relAt); }
  RestoreHooks::File hooked() const {
    return RestoreHooks::File{rel(), full, blob, seen != nullptr ? seen->stamp : 0,
                              seen != nullptr ? seen->fileId : 0};
  }
};

// Whether two files hold the same bytes; false when either cannot be read.
bool sameBytes(Platform& os, const std::string& a, const std::string& b) {
  Result<std::unique_ptr<ReadableFile>> fa = os.openRead(a);
  Result<std::unique_ptr<ReadableFile>> fb = os.openRead(b);
  if (!fa.ok() || !fb.ok()) return false;
  const auto bufA = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
  const auto bufB = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
  for (;;) {
    Result<size_t> na = (*fa)->read(bufA.get(), kReadChunkBytes);
    if (!na.ok()) return false;
    size_t got = 0;
    while (got < *na) {  // the same amount from the other file
      Result<size_t> nb = (*fb)->read(bufB.get() + got, *na - got);
      if (!nb.ok() || *nb == 0) return false;
      got += *nb;
    }
    if (*na == 0) {
      Result<size_t> tail = (*fb)->read(bufB.get(), 1);
      return tail.ok() && *tail == 0;
    }
    if (std::memcmp(bufA.get(), bufB.get(), *na) != 0) return false;
  }
}

class WorkFolderRestore {
 public:
  // `digests`, when given, vouches for blobs of the files folder's listing
  // `listed` (entries in name order) that it has seen read: they are not
  // opened again to be checked.
  WorkFolderRestore(Platform& os, Console& console, std::string root, const std::string& storePath,
                    const IgnoreRules& rules, const RestoreHooks& hooks,
                    const BlobDigests* digests = nullptr, const BlobListing* listed = nullptr)
      : os_(os),
        console_(console),
        root_(std::move(root)),
        storePath_(storePath),
        keeper_(os, root_, rules),
        hooks_(hooks),
        digests_(digests),
        listed_(listed) {}

  // For a blob the listing tells by its kind only: the state that the
  // working-file cache `known` vouches for (vouchForBlobs done), noted for
  // the file at a key. `known` must outlive the restore.
  void takeVouchedStatesFrom(const WorkCache* known) { known_ = known; }

  // The files of `tree` that may be written at all, each with its place.
  // Keys that cannot be, and keys that would rewrite what belongs to another
  // project (a nested store, a lock file), get an "os:" line.
  // `tree` must outlive the restore.
  void plan(const TreeMembers& tree) {
    SameFileKeys sameFile(os_);
    sameFile.reserve(tree.members.size());
    items_.reserve(tree.members.size());
    planned_.reserve(tree.members.size());
    for (const auto& [key, blob] : tree.members) {
      Result<std::string> full = treeKeyTarget(os_, root_, key);
      std::string place = full.ok() ? os_.nameKey(*full) : std::string();
      const uint64_t hash = contentDigest(place);
      Status s = full.ok() ? sameFile.claimPlace(key, place, hash) : full.status();
      if (s.ok() && belongsElsewhere(*full)) {
        s = refuseTreeKey(key, "lies in what belongs to another project; left alone");
      }
      if (!s.ok()) {
        console_.plainLine({"os:", s.message()});
        continue;
      }
      planned_.insert(place, hash);
      const size_t relAt = relativeStart(os_, root_, *full);
      items_.push_back(Item{key, blob, std::move(*full), relAt, nullptr});
    }
  }

  // Every blob the save point needs must be a readable regular file; the
  // files whose blobs are not are returned, after an "os:" line per blob.
  std::vector<std::string> unreadableFiles() {
    std::vector<std::string> files;
    // Room for a blob a file: what items point to never moves.
    blobs_.reserve(items_.size());
    blobsByName_.reserve(items_.size());
    auto hashOf = [this](size_t i) { return contentDigest(blobs_[i].first); };
    for (Item& item : items_) {
      const uint64_t hash = contentDigest(item.blob);
      std::optional<size_t> at =
          blobsByName_.find(hash, [&](size_t i) { return blobs_[i].first == item.blob; });
      if (!at) {
        BlobSeen seen;
        Status s = checkBlob(item.key, item.blob, seen);
        if (!s.ok()) console_.plainLine({"os:", s.message()});
        blobs_.emplace_back(item.blob, seen);
        at = blobs_.size() - 1;
        blobsByName_.add(hash, *at, hashOf);
      }
      item.seen = &blobs_[*at].second;
      if (!item.seen->readable) files.emplace_back(item.key);
    }
    return files;
  }

  RestoreOutcome run() {
    RestoreOutcome out;
    std::vector<FileInfo> seen(items_.size());
    const std::vector<char> unchanged = findUnchanged(seen);
    for (size_t i = 0; i < items_.size(); ++i) {
      const Item& item = items_[i];
      if (!unchanged[i]) {
        Status s = clearWayDown(item);
        if (s.ok()) s = clearPlace(item, out.notRemoved);
        if (s.ok()) {
          Result<std::string> data = readBlob(os_, storePath_, std::string(item.blob));
          s = data.ok() ? placeFile(os_, root_, item.full, *data) : data.status();
        }
        if (!s.ok()) {
          console_.plainLine({"os:", s.message()});
          out.notRestored.push_back(NotWritten{std::string(item.key), s});
          continue;
        }
        if (hooks_.settled) {
          Result<FileInfo> info = os_.lstat(item.full);
          seen[i] = info.ok() ? *info : FileInfo{};
        }
      }
      if (hooks_.settled) hooks_.settled(item.hooked(), seen[i]);
    }
    // Last, so that an interrupted restore has removed nothing it still needed.
    (void)removeUnheld(os_, keeper_, root_, "", planned_, out.notRemoved, /*spread=*/true);
    for (const NotWritten& n : out.notRemoved) console_.plainLine({"os:", n.why.message()});
    return out;
  }

 private:
  // A place inside a nested project's store, or a lock file. Files of one
  // folder come one after another, so the answer for their folders (nothing
  // is changed while planning) is kept from the file before.
  bool belongsElsewhere(const std::string& full) {
    // `full` is clean and lies below the root: its name follows the last
    // separator.
    size_t sep = full.size();
    while (sep > 0 && !os_.isSeparator(full[sep - 1])) --sep;
    const std::string_view name = std::string_view(full).substr(sep);
    if (isLockFileName(name)) return true;
    if (keeper_.isOwn(full) ||
        (mayBeStoreName(name) && isNestedStore(os_, os_.dir(full), std::string(name)))) {
      return true;
    }
    const std::string_view folder = std::string_view(full).substr(0, sep);
    if (folder != lastFolder_) {
      lastFolderElsewhere_ = folderElsewhere(os_.dir(full));
      lastFolder_ = folder;
    }
    return lastFolderElsewhere_;
  }

  // Whether folder `f` (clean), or one of its folders below the root, is
  // the project's own or a nested project's store. Each folder is looked at
  // once: the files of a tree come folder by folder, but a folder's files
  // can come before and after those of a folder inside it.
  bool folderElsewhere(const std::string& f) {
    if (!os_.isStrictlyInside(root_, f)) return false;
    if (const auto known = foldersElsewhere_.find(f); known != foldersElsewhere_.end()) {
      return known->second;
    }
    const bool elsewhere = keeper_.isOwn(f) || isNestedStore(os_, os_.dir(f), os_.base(f)) ||
                           folderElsewhere(os_.dir(f));
    foldersElsewhere_.emplace(f, elsewhere);
    return elsewhere;
  }

  // Whether `blob`, named for the file at `key`, can be read; `seen`
  // receives what is known of it.
  Status checkBlob(std::string_view key, std::string_view blobName, BlobSeen& seen) {
    const std::string blob(blobName);
    if (!isPlainName(blob)) {
      return Status::Failure("the blob name \"" + blob + "\" is not a file name");
    }
    const BlobListing::Blob* e = listed_ != nullptr ? listed_->find(blob) : nullptr;
    // A blob listed by its kind alone has the state the working-file cache
    // vouches for, if it does.
    const bool kindOnly = e != nullptr && e->kindOnly;
    if (e != nullptr && !kindOnly) {
      seen.stamp = e->stamp;
      seen.fileId = e->fileId;
    }
    if (kindOnly && e->kind == FileKind::kRegular && known_ != nullptr) {
      if (const std::optional<WorkCache::NotedBlob> noted = known_->vouchedBlob(key, blobName)) {
        seen.stamp = noted->stamp;
        seen.fileId = noted->fileId;
      }
    }
    // A blob in the state in which the digest cache saw it read is readable.
    if (digests_ != nullptr && e != nullptr && e->kind == FileKind::kRegular && seen.stamp != 0 &&
        digests_->find(blob, seen.stamp).has_value()) {
      seen.sizeKnown = !kindOnly;
      seen.size = e->size;
      seen.readable = true;
      return Status::Ok();
    }
    const std::string path = blobFilePath(os_, storePath_, blob);
    Result<std::unique_ptr<ReadableFile>> file = os_.openRead(path);
    if (!file.ok()) return file.status();
    Result<FileInfo> info = os_.stat(path);
    if (!info.ok()) return info.status();
    if (kindOnly) {
      seen.stamp = stampOf(fileStateOf(*info));
      seen.fileId = info->fileId;
    }
    seen.sizeKnown = true;
    seen.size = info->size;
    seen.readable = true;
    return Status::Ok();
  }

  // For each file, whether its place already holds its bytes; compared on
  // two threads, nothing written.
  // `seen` receives what the host told of each file.
  std::vector<char> findUnchanged(std::vector<FileInfo>& seen) {
    std::vector<char> unchanged(items_.size(), 0);
    // Files of one folder come one after another (the tree is in key
    // order): each run of them is looked at with its folder found once. A
    // run is kept short so that both threads have work to the end.
    constexpr size_t kMostInRun = 256;
    struct Run {
      size_t begin, end;
    };
    std::vector<Run> runs;
    std::vector<size_t> nameAt(items_.size());
    std::string_view runFolder;
    for (size_t i = 0; i < items_.size(); ++i) {
      const std::string& full = items_[i].full;
      size_t at = full.size();
      while (at > 0 && !os_.isSeparator(full[at - 1])) --at;
      nameAt[i] = at;
      const std::string_view folder = std::string_view(full).substr(0, at);
      if (runs.empty() || folder != runFolder || i - runs.back().begin == kMostInRun) {
        runs.push_back(Run{i, i});
        runFolder = folder;
      }
      runs.back().end = i + 1;
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t r = next.fetch_add(1); r < runs.size(); r = next.fetch_add(1)) {
        const Run run = runs[r];
        os_.lstatEachIn(
            os_.dir(items_[run.begin].full), run.end - run.begin,
            [&](size_t k) {
              const std::string& full = items_[run.begin + k].full;
              return std::string_view(full).substr(nameAt[run.begin + k]);
            },
            [&](size_t k, const Result<FileInfo>& info) {
              const size_t i = run.begin + k;
              const Item& item = items_[i];
              if (!info.ok() || info->kind != FileKind::kRegular) return;
              seen[i] = *info;
              if (hooks_.knownUnchanged && hooks_.knownUnchanged(item.hooked(), *info)) {
                unchanged[i] = 1;
                return;
              }
              if (item.seen->sizeKnown && info->size != item.seen->size) return;
              const std::string blob = blobFilePath(os_, storePath_, std::string(item.blob));
              unchanged[i] = sameBytes(os_, item.full, blob) ? 1 : 0;
            });
      }
    };
    runOnTwoThreads(items_.size(), work);
    return unchanged;
  }

  // Where the save point has a folder on the way to a file and the working
  // folder has something else, that goes first, unless no save point could
  // hold it: then the file is not restored.
  Status clearWayDown(const Item& item) {
    std::vector<std::string> chain;
    for (std::string f = os_.dir(item.full); os_.isStrictlyInside(root_, f); f = os_.dir(f)) {
      chain.push_back(f);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Result<FileInfo> info = os_.lstat(*it);
      if (!info.ok()) return Status::Ok();  // missing from here down: made as folders
      if (info->kind == FileKind::kFolder) continue;
      if (planned_.count(os_.nameKey(*it)) != 0) {
        return Status::Failure(*it + " is a file of the save point, not a folder");
      }
      const std::string why = keeper_.unholdable(*it, relativeTo(os_, root_, *it), *info);
      if (!why.empty()) {
        return Status::Failure(*it +
                               " stands where the save point has a folder, and is kept: " + why);
      }
      return os_.removeAll(*it);
    }
    return Status::Ok();
  }

  // A folder standing where the save point has a file is emptied of what a
  // save point could hold, and removed when nothing is left in it.
  Status clearPlace(const Item& item, std::vector<NotWritten>& notRemoved) {
    Result<FileInfo> info = os_.lstat(item.full);
    if (!info.ok() || info->kind != FileKind::kFolder) return Status::Ok();
    if (keeper_.keepsFolder(os_.dir(item.full), os_.base(item.full), item.full)) {
      return Status::Failure(item.full + " is a folder that is kept");
    }
    (void)removeUnheld(os_, keeper_, item.full, std::string(item.rel()), planned_, notRemoved);
    Result<std::vector<std::string>> left = os_.listFolder(item.full);
    if (left.ok() && left->empty()) return os_.removeAll(item.full);
    return Status::Failure(item.full +
                           " is a folder that holds what no save point can hold, which is kept");
  }

  Platform& os_;
  Console& console_;
  const std::string root_;
  const std::string& storePath_;
  Keeper keeper_;
  const RestoreHooks& hooks_;
  std::vector<Item> items_;
  Planned planned_;  // the places of items_
  // What was seen of each blob of items_, by name.
  std::vector<std::pair<std::string_view, BlobSeen>> blobs_;
  HashSlots blobsByName_;
  std::string lastFolder_;  // belongsElsewhere's last folder (as written), and its answer
  bool lastFolderElsewhere_ = false;
  std::unordered_map<std::string, bool> foldersElsewhere_;  // folderElsewhere's answers
  const BlobDigests* digests_;
  const BlobListing* listed_;
  const WorkCache* known_ = nullptr;
};

}  // namespace

IgnoreRules restoreRules(Platform& os, const std::string& workFolder) {
  Result<std::string> text = os.readFile(os.join(workFolder, kIgnoreFileName));
  return text.ok() ? IgnoreRules::fromText(*text) : IgnoreRules::gitOnly();
}

std::vector<NotWritten> clearForRestore(Platform& os, const std::string& workFolder,
                                        const IgnoreRules& rules) {
  const std::string root = os.clean(workFolder);
  Keeper keeper(os, root, rules);
  std::vector<NotWritten> notRemoved;
  (void)removeUnheld(os, keeper, root, "", {}, notRemoved);
  return notRemoved;
}

Result<RestoreOutcome> restoreWorkFolder(Platform& os, Console& console,
                                         const std::string& workFolder, const RestoreHooks& hooks) {
  const std::string storePath = getStorePath(os, workFolder);
  const std::string name = getLatestLog(os, storePath);
  if (name.empty()) return Status::Failure("No history. Exiting");
  const std::string treePath = treeFilePath(os, storePath, name);
  if (!isPlainName(name) || !DoesPathExists(os, treePath)) {
    // No tree file: nothing is changed.
    return RestoreOutcome{Status::NotFound(kUnknownSavePoint), {}, {}};
  }
  // The caches let files and blobs known to be unchanged go unread: a file
  // whose state the working-file cache vouches for is left alone, and the
  // next command learns the state of every file the restore settled. What
  // this restore learns is known as of now.
  const int64_t started = os.nowNs();
  // The blobs are listed on a second thread while the tree is read and
  // planned (a jthread joins wherever this returns): by their kinds only
  // when there is a working-file cache, which vouches for the states of the
  // blobs it noted while the files folder is in the state it kept (looked at
  // before any blob), or while a blob is the file it noted (a fresh listing
  // tells each one's file number).
  BlobListing listed;
  BlobsFolderLook blobsFolder;
  WorkCache known;
  std::jthread lister([&] {
    blobsFolder = lookAtBlobsFolder(os, storePath);
    known = WorkCache::loadForAnyTree(os, storePath, name, started);
    if (known.blobsAsNoted(blobsFolder.stamp)) {
      listed = listBlobKindsRemembered(os, storePath, &blobsFolder);
    } else {
      listed = known.loaded() ? listBlobKinds(os, storePath) : listBlobs(os, storePath);
    }
  });
  // Everything is checked before anything changes: the tree, then its blobs.
  Result<std::string> text = os.readFile(treePath);
  if (!text.ok()) {
    console.plainLine({"os:", text.status().message()});
    return Status::Failure("the tree file of " + name + " cannot be read. Nothing was changed.");
  }
  const uint64_t treeDigest = contentDigest(*text);
  TreeMembers tree;
  tree.text = std::move(*text);
  if (!readMembers(tree)) {
    return Status::Failure("the tree file of " + name + " is not valid. Nothing was changed.");
  }
  WorkCache next = WorkCache::empty(started);
  const BlobDigests digests = BlobDigests::load(os, storePath);
  RestoreHooks withCaches;
  withCaches.knownUnchanged = [&](const RestoreHooks::File& f, const FileInfo& info) {
    if (hooks.knownUnchanged && hooks.knownUnchanged(f, info)) return true;
    return f.blobStamp != 0 && known.knownToHold(f.rel, f.blob, f.blobStamp, fileStateOf(info));
  };
  withCaches.settled = [&](const RestoreHooks::File& f, const FileInfo& info) {
    if (hooks.settled) hooks.settled(f, info);
    if (f.blobStamp != 0) next.note(f.rel, f.blob, f.blobStamp, fileStateOf(info), f.blobFile);
  };
  // The rules as they stand before the restore decide what it keeps.
  const IgnoreRules rules = restoreRules(os, workFolder);
  WorkFolderRestore restore(os, console, os.clean(workFolder), storePath, rules, withCaches,
                            &digests, &listed);
  restore.plan(tree);
  lister.join();
  known.keepOnlyFor(treeDigest);
  known.vouchForBlobs(blobsFolder.stamp, &listed);
  restore.takeVouchedStatesFrom(&known);
  const std::vector<std::string> lost = restore.unreadableFiles();
  if (!lost.empty()) {
    std::string names;
    for (const std::string& key : lost) names += (names.empty() ? "" : ", ") + key;
    return Status::Failure("the store has lost the saved bytes of " + names + " (" + name +
                           "), so it cannot be restored. Nothing was changed.");
  }
  RestoreOutcome outcome = restore.run();
  next.save(os, storePath, name, treeDigest, blobsFolder.toKeep());
  return outcome;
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

  const std::string root = os.clean(workFolder);
  Status written = placeFile(os, root, os.join(root, fileName), data);
  if (!written.ok()) {
    return Status::Failure("the file: " + fileName + " was not restored: " + written.message());
  }
  return Status::Ok();
}

}  // namespace tmbr
