#include "core/compare/folder_changes.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/parallel.h"
#include "base/text.h"
#include "core/compare/comparison_sides.h"
#include "core/console.h"
#include "core/selection/file_selection.h"
#include "core/store/blob_digests.h"
#include "core/store/blob_index.h"
#include "core/store/blob_kinds.h"
#include "core/store/store.h"
#include "core/store/work_cache.h"
#include "platform/platform.h"

namespace tmbr {

FolderChanges clearStorePath(const FolderChanges& in, const std::string& toClearPath) {
  FolderChanges out = in;
  for (auto* list :
       {&out.NewFiles, &out.ModifiedFiles, &out.DeletedFiles, &out.LargeIgnoredFiles}) {
    for (std::string& p : *list) p = text::removeAll(p, toClearPath);
  }
  return out;
}

std::string printProjectChanges(const FolderChanges& c, const std::string& inFolder) {
  std::string out;
  auto section = [&](const char* heading, const std::vector<std::string>& list) {
    out += heading;
    for (const std::string& p : list) out += "    " + text::removeAll(p, inFolder) + "\n";
    out += "\n\n";
  };
  section("New Files: \n", c.NewFiles);
  section("Modified Files: \n", c.ModifiedFiles);
  section("Deleted Files: \n", c.DeletedFiles);
  if (!c.LargeIgnoredFiles.empty()) section("Large Ignored Files: \n", c.LargeIgnoredFiles);
  return out;
}

namespace {

struct SideComparison {
  std::vector<const SideFile*> added;     // newer side only, in walk order
  std::vector<const SideFile*> modified;  // both sides, contents differ, in walk order
  std::vector<const SideFile*> deleted;   // older side only, in walk order
  // Both sides, the same contents (newer, older); complete only when
  // `complete` is.
  std::vector<std::pair<const SideFile*, const SideFile*>> same;
  bool complete = true;
};

// Says whether a newer file holds the older one's bytes, where a cache can
// tell; nullopt leaves it to a comparison of the bytes.
using KnownSame = std::function<std::optional<bool>(const SideFile& newer, const SideFile& older)>;

// Compares by relative path, then by content. Content comparisons run on two
// threads; with kAnyChange they stop once any change is known.
SideComparison compareSides(Platform& os, const Side& older, const Side& newer, CompareDepth depth,
                            const KnownSame& knownSame = {}) {
  SideComparison r;
  std::vector<std::pair<const SideFile*, const SideFile*>> pairs;  // newer, older
  // Both sides are in one order: one pass pairs them up. What differs
  // between two sides in byte order is put in walk order at the end.
  const char sep = os.separator();
  const bool inBytes = (older.order == SideOrder::kBytes || older.files.empty()) &&
                       (newer.order == SideOrder::kBytes || newer.files.empty());
  const auto before = [sep, inBytes](std::string_view x, std::string_view y) {
    return inBytes ? x < y : walkOrderLess(sep, x, y);
  };
  const auto inWalkOrder = [sep, inBytes](std::vector<const SideFile*>& list) {
    if (!inBytes) return;
    std::sort(list.begin(), list.end(), [sep](const SideFile* x, const SideFile* y) {
      return walkOrderLess(sep, x->rel, y->rel);
    });
  };
  const std::vector<SideFile>& nf = newer.files;
  const std::vector<SideFile>& of = older.files;
  size_t a = 0;
  size_t b = 0;
  while (a < nf.size() || b < of.size()) {
    // Most files are on both sides: one test of equal bytes pairs them.
    if (a < nf.size() && b < of.size() && nf[a].rel == of[b].rel) {
      pairs.emplace_back(&nf[a++], &of[b++]);
    } else if (b == of.size() || (a < nf.size() && before(nf[a].rel, of[b].rel))) {
      r.added.push_back(&nf[a++]);
    } else if (a == nf.size() || before(of[b].rel, nf[a].rel)) {
      r.deleted.push_back(&of[b++]);
    } else {
      pairs.emplace_back(&nf[a++], &of[b++]);
    }
  }
  inWalkOrder(r.added);
  inWalkOrder(r.deleted);
  const bool stopEarly = depth == CompareDepth::kAnyChange;
  if (stopEarly && (!r.added.empty() || !r.deleted.empty())) {
    r.complete = pairs.empty();
    return r;
  }

  // 0: not compared (stopped early), 1: differs, 2: the same
  std::vector<char> differs(pairs.size(), 0);
  std::atomic<size_t> next{0};
  std::atomic<bool> found{false};
  auto work = [&] {
    for (;;) {
      if (stopEarly && found.load(std::memory_order_relaxed)) return;
      const size_t i = next.fetch_add(1);
      if (i >= pairs.size()) return;
      const auto [n, o] = pairs[i];
      std::optional<bool> known;
      if (!n->blob.empty() && n->blob == o->blob) known = true;  // one blob, one content
      if (!known && knownSame) known = knownSame(*n, *o);
      if (known ? *known : sameContent(os, *n, newer.source(os, *n), *o, older.source(os, *o))) {
        differs[i] = 2;
      } else {
        differs[i] = 1;
        found.store(true, std::memory_order_relaxed);
      }
    }
  };
  runOnTwoThreads(pairs.size(), work);
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (differs[i] == 1) r.modified.push_back(pairs[i].first);
    if (differs[i] == 2) r.same.push_back(pairs[i]);
    if (differs[i] == 0) r.complete = false;
  }
  inWalkOrder(r.modified);
  return r;
}

// The lists of a comparison: added and modified files named by `present`
// (they are on the newer side), deleted ones by `gone`.
template <typename Present, typename Gone>
FolderChanges listChanges(const SideComparison& c, Present present, Gone gone) {
  FolderChanges out;
  for (const SideFile* f : c.added) out.NewFiles.push_back(present(*f));
  for (const SideFile* f : c.modified) out.ModifiedFiles.push_back(present(*f));
  for (const SideFile* f : c.deleted) out.DeletedFiles.push_back(gone(*f));
  return out;
}

// A selection together with the lines its walk printed.
struct RecordedSelection {
  Result<ToSaveFiles> selection;
  std::string printed;
};

RecordedSelection selectRecording(Platform& os, Console& console, const std::string& inFolder) {
  std::string printed;
  Console tee(
      [&](std::string_view t) {
        printed.append(t);
        console.write(t);
      },
      console.colour());
  tee.attachProgress(&console.progress());
  Result<ToSaveFiles> selection = getToSaveFiles(os, tee, inFolder);
  return RecordedSelection{std::move(selection), std::move(printed)};
}

}  // namespace

FolderChanges findChangesTwoSavePoints(Platform& os, const Side& older, const Side& newer,
                                       const std::string& storePath) {
  const std::string sep(1, os.separator());
  auto rooted = [&](const SideFile& f) { return sep + std::string(f.rel); };
  // Two blobs of one size are told apart by their digests where the cache
  // knows both; else both are read, and their digests noted. The cache is
  // read only once two such blobs are met: most changed files change size.
  BlobDigests digests;
  std::once_flag digestsLoaded;
  auto loadedDigests = [&]() -> BlobDigests& {
    std::call_once(digestsLoaded, [&] { digests = BlobDigests::load(os, storePath); });
    return digests;
  };
  // A side's listing may have named a blob without its size and state: then
  // the blob is looked at now (only blobs of differing names get here).
  struct BlobState {
    std::optional<uint64_t> size;
    uint64_t stamp = 0;
  };
  auto stateOf = [&os](const Side& side, const SideFile& f) {
    if (f.size()) return BlobState{f.size(), f.blobStamp};
    Result<FileInfo> info = os.stat(side.source(os, f));
    if (!info.ok() || info->kind != FileKind::kRegular) return BlobState{};
    return BlobState{info->size, stampOf(fileStateOf(*info))};
  };
  const KnownSame known = [&](const SideFile& n, const SideFile& o) -> std::optional<bool> {
    if (n.blob.empty() || o.blob.empty() || n.blob == o.blob) return std::nullopt;
    const BlobState ns = stateOf(newer, n);
    const BlobState olds = stateOf(older, o);
    // Sizes that differ tell, unless one is empty (an unreadable blob counts
    // as empty, which only reading tells).
    if (ns.size && olds.size && *ns.size != *olds.size) {
      return *ns.size != 0 && *olds.size != 0 ? std::optional<bool>(false) : std::nullopt;
    }
    BlobDigests& cache = loadedDigests();
    const std::optional<uint64_t> nd = cache.find(n.blob, ns.stamp);
    const std::optional<uint64_t> od = cache.find(o.blob, olds.stamp);
    if (nd && od && *nd != *od) return false;
    Result<std::string> nb = os.readFile(newer.source(os, n));
    Result<std::string> ob = os.readFile(older.source(os, o));
    if (!nb.ok() || !ob.ok()) return std::nullopt;  // an unreadable blob counts as empty
    cache.note(std::string(n.blob), ns.stamp, contentDigest(*nb));
    cache.note(std::string(o.blob), olds.stamp, contentDigest(*ob));
    return *nb == *ob;
  };
  FolderChanges out =
      listChanges(compareSides(os, older, newer, CompareDepth::kFull, known), rooted, rooted);
  digests.save(os, storePath);
  return out;
}

FolderChanges findChangesWorkDir(Platform& os, const std::string& inFolder,
                                 const std::string& storePath, const std::string& latest,
                                 const ToSaveFiles& selection, Result<Side> saved,
                                 CompareDepth depth, Status& lookup, WorkCache* known,
                                 const BlobsFolderLook* blobsFolder) {
  lookup = saved.status();
  const Side older = saved.ok() ? std::move(*saved) : Side{};
  const Side newer = sideFromPaths(os, inFolder, selection.toSave, &selection.toSaveSizes,
                                   &selection.toSaveStates);
  // Files whose state has not changed since they were last found equal to
  // their blobs are not read again.
  WorkCache loaded;
  if (known == nullptr && saved.ok()) {
    loaded = WorkCache::load(os, storePath, latest, older.treeDigest, selection.startedNs);
  }
  WorkCache& cache = known != nullptr ? *known : loaded;
  const BlobsFolderLook folder = blobsFolder != nullptr ? *blobsFolder : BlobsFolderLook{};
  // A side listed by kinds only knows no blob's state: a blob is looked at
  // when its file is compared, unless the cache vouches for the state it
  // noted (WorkCache::vouchForBlobs), and its state kept by the file's place
  // in the side (each file is compared once, on one of the two threads).
  std::vector<WorkCache::NotedBlob> lookedUp;
  // `entry`: the cache's entry for the file, when the caller looked it up.
  auto blobState = [&](const SideFile& o,
                       std::optional<WorkCache::Looked> entry = {}) -> WorkCache::NotedBlob {
    if (o.size() || o.blob.empty()) return {o.blobStamp, 0};
    const auto at = static_cast<size_t>(&o - older.files.data());
    if (lookedUp[at].stamp == 0) {
      if (!entry) entry = cache.lookUp(o.rel);
      if (const std::optional<WorkCache::NotedBlob> v = cache.vouchedBlob(*entry, o.blob)) {
        lookedUp[at] = *v;
      } else if (Result<FileInfo> info = os.stat(older.source(os, o));
                 info.ok() && info->kind == FileKind::kRegular) {
        lookedUp[at] = {stampOf(fileStateOf(*info)), info->fileId};
      }
    }
    return lookedUp[at];
  };
  if (std::any_of(older.files.begin(), older.files.end(),
                  [](const SideFile& f) { return !f.size() && !f.blob.empty(); })) {
    lookedUp.assign(older.files.size(), WorkCache::NotedBlob{});
  }
  const KnownSame knownSame = [&](const SideFile& n, const SideFile& o) -> std::optional<bool> {
    if (n.state == nullptr || o.blob.empty()) return std::nullopt;
    // Both sides have the file's path: one look-up serves both questions.
    const WorkCache::Looked entry = cache.lookUp(n.rel);
    if (cache.knownToHold(entry, o.blob, blobState(o, entry).stamp, *n.state)) return true;
    return std::nullopt;
  };
  const SideComparison compared = compareSides(os, older, newer, depth, knownSame);
  if (saved.ok() && compared.complete) {
    cache.saveNotes(os, storePath, latest, older.treeDigest, folder.toKeep(), compared.same.size(),
                    [&](size_t i) {
                      const auto& [n, o] = compared.same[i];
                      const WorkCache::NotedBlob b = blobState(*o);
                      return WorkCache::Note{n->rel, o->blob, b.stamp, n->state, b.fileId};
                    });
  }
  FolderChanges out = listChanges(
      compared, [&](const SideFile& f) { return newer.source(os, f); },
      [&](const SideFile& f) { return os.join(inFolder, f.rel); });
  out.LargeIgnoredFiles = selection.large;
  return out;
}

Result<TreeStatus> treeStatus(Platform& os, Console& console, const std::string& inFolder,
                              const std::string& storePath, CompareDepth depth) {
  const std::string latest = getLatestLog(os, storePath);
  // Before any file is looked at: what this command learns is known as of then.
  const int64_t started = os.nowNs();
  // The last save point's side, and the working-file cache kept for it, are
  // read on a second thread while the walk runs; its lines wait until the
  // walk's are shown.
  Result<Side> saved = Side{};
  WorkCache known;
  BlobsFolderLook blobsFolder;
  std::string savedPrinted;
  std::thread reader;
  if (!latest.empty()) {
    reader = std::thread([&] {
      Console held([&](std::string_view t) { savedPrinted.append(t); }, console.colour());
      // The files folder is looked at before any blob: the cache may keep
      // that look for every blob state told after it.
      blobsFolder = lookAtBlobsFolder(os, storePath);
      known = WorkCache::loadForAnyTree(os, storePath, latest, started);
      // Whether anything changed is mostly known after a few files, and the
      // blobs the cache vouches for need no look: the blobs are then listed
      // by kinds only, and only those of the files compared that the cache
      // does not vouch for are looked at. The listing is remembered when the
      // cache vouches for every blob or there is no cache, and else made
      // afresh, since it tells each blob's file number.
      const bool fewBlobLooks = depth == CompareDepth::kAnyChange || known.loaded();
      const bool remembered = known.blobsAsNoted(blobsFolder.stamp) || !known.loaded();
      BlobListing kinds;
      const BlobListingWhenDone byKinds = [&]() -> const BlobListing* {
        kinds = remembered ? listBlobKindsRemembered(os, storePath, &blobsFolder)
                           : listBlobKinds(os, storePath);
        return &kinds;
      };
      saved = sideFromSavePoint(os, held, storePath, latest,
                                fewBlobLooks ? byKinds : BlobListingWhenDone{});
      if (saved.ok()) {
        known.keepOnlyFor(saved->treeDigest);
        known.vouchForBlobs(blobsFolder.stamp, fewBlobLooks ? &kinds : nullptr);
      } else {
        known = WorkCache{};
      }
    });
  }
  // One walk serves both the status and its comparison; what the walk
  // printed is shown a second time, as a second listing would show it.
  RecordedSelection recorded = selectRecording(os, console, inFolder);
  if (reader.joinable()) reader.join();
  if (!recorded.selection.ok()) return recorded.selection.status();
  const ToSaveFiles& selection = *recorded.selection;
  TreeStatus st;
  if (!latest.empty()) {
    console.write(recorded.printed);
    console.write(savedPrinted);
    FolderChanges changes =
        findChangesWorkDir(os, inFolder, storePath, latest, selection, std::move(saved), depth,
                           st.savePointLookup, &known, &blobsFolder);
    if (changes.hasChanges()) {
      st.text = printProjectChanges(changes, inFolder);
      st.canCommitState = true;
    } else {
      st.text = "no changes made to working folder '" + inFolder + "'";
    }
    return st;
  }
  if (!selection.toSave.empty()) {
    st.text = "New Files: \n";
    for (const std::string& p : selection.toSave) {
      st.text += "    " + text::removeAll(p, inFolder) + "\n";
    }
    st.text += "\n\n";
    st.canCommitState = true;
    return st;
  }
  st.text = "empty working folder '" + inFolder + "'";
  return st;
}

}  // namespace tmbr
