#include "core/store/work_cache.h"

#include <algorithm>
#include <cstring>

#include "core/store/blob_index.h"
#include "core/store/cache_file.h"
#include "core/store/store.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

constexpr const char* kWorkMagic = "TMBRWORK";
constexpr uint32_t kWorkVersion = 2;
constexpr const char* kWorkSuffix = "work";

bool keyLess(std::string_view a, std::string_view b) {
  return a < b;
}

// The header's fields, up to the entries.
struct Header {
  std::string_view store;
  std::string_view saveName;
  uint64_t treeDigest = 0;
  int64_t takenNs = 0;
  uint64_t blobsFolder = 0;
  uint64_t count = 0;
};

Header readHeader(CacheReader& in) {
  Header h;
  h.store = in.text();
  h.saveName = in.text();
  h.treeDigest = in.u64();
  h.takenNs = in.i64();
  h.blobsFolder = in.u64();
  h.count = in.u64();
  return h;
}

}  // namespace

WorkCache::Entry WorkCache::readEntry(CacheReader& r) {
  Entry e;
  e.key = r.text();
  e.blob = r.text();
  e.blobStamp = r.u64();
  e.blobFile = r.u64();
  e.state.size = r.u64();
  e.state.modifiedNs = r.i64();
  e.state.changedNs = r.i64();
  e.state.fileId = r.u64();
  e.state.volumeId = r.u64();
  e.state.mode = r.u32();
  return e;
}

WorkCache::Entry WorkCache::entryAt(size_t i) const {
  CacheReader r = reader_.at(entryAt_[i]);
  return readEntry(r);
}

uint64_t workCacheSize(Platform& os, const std::string& storePath) {
  const std::optional<std::string> path = cacheFilePath(os, storePath, kWorkSuffix);
  if (!path) return 0;
  Result<FileInfo> info = os.stat(*path);
  return info.ok() && info->kind == FileKind::kRegular ? info->size : 0;
}

WorkCache WorkCache::load(Platform& os, const std::string& storePath, const std::string& saveName,
                          uint64_t treeDigest, int64_t startedNs) {
  return loadChecked(os, storePath, saveName, treeDigest, startedNs);
}

WorkCache WorkCache::loadForAnyTree(Platform& os, const std::string& storePath,
                                    const std::string& saveName, int64_t startedNs) {
  return loadChecked(os, storePath, saveName, std::nullopt, startedNs);
}

void WorkCache::keepOnlyFor(uint64_t treeDigest) {
  if (treeDigest != treeDigest_) forgetLoaded();
}

WorkCache WorkCache::loadChecked(Platform& os, const std::string& storePath,
                                 const std::string& saveName, std::optional<uint64_t> treeDigest,
                                 int64_t startedNs) {
  WorkCache cache;
  cache.startedNs_ = startedNs;
  const std::optional<std::string> path = cacheFilePath(os, storePath, kWorkSuffix);
  if (!path) return cache;
  CacheBytes bytes = readCacheFile(os, *path);
  if (bytes.empty()) return cache;
  // Entries are found by where they begin, in 32 bits.
  if (bytes.view().size() > UINT32_MAX) return cache;
  cache.bytes_ = std::move(bytes);
  cache.reader_ = CacheReader(cache.bytes_, kWorkMagic, kWorkVersion);
  CacheReader& in = cache.reader_;
  const Header h = readHeader(in);
  // Another store under the same file name, or the cache of another save
  // point or of another tree: nothing in it holds.
  auto forget = [&cache] {
    cache.bytes_.clear();
    cache.entryAt_.clear();
    cache.byKey_.clear();
    return std::move(cache);
  };
  if (!in.ok() || h.store != os.nameKey(storePath) || h.saveName != saveName ||
      (treeDigest && h.treeDigest != *treeDigest)) {
    return forget();
  }
  // Every entry is read once to check the file, and only where it begins
  // is kept; keys must rise strictly, and the entries must end the file.
  std::string_view lastKey;
  for (uint64_t i = 0; i < h.count && in.ok(); ++i) {
    cache.entryAt_.push_back(static_cast<uint32_t>(in.position()));
    const Entry e = readEntry(in);
    if (i > 0 && !keyLess(lastKey, e.key)) return forget();
    lastKey = e.key;
  }
  if (!in.atEnd() || cache.entryAt_.size() != h.count) return forget();
  auto hashOf = [&cache](size_t i) {
    return contentDigest(cache.reader_.at(cache.entryAt_[i]).text());
  };
  cache.byKey_.reserve(cache.entryAt_.size());
  for (size_t i = 0; i < cache.entryAt_.size(); ++i) cache.byKey_.add(hashOf(i), i, hashOf);
  cache.saveName_ = saveName;
  cache.treeDigest_ = h.treeDigest;
  cache.blobsFolder_ = h.blobsFolder;
  cache.takenNs_ = h.takenNs;
  return cache;
}

std::optional<size_t> WorkCache::indexOf(std::string_view key) const {
  // Commands ask for keys mostly in key order, the entries' order: the few
  // entries after the one this thread found last are tried first, a look at
  // the part of the file just read, before the table (a look at a place of
  // its own, likely not in the processor's caches). Only the answer's place
  // is remembered, for any cache: it is a guess, checked like any other.
  constexpr size_t kNearby = 4;
  thread_local size_t next = 0;
  const size_t end = std::min(entryAt_.size(), next + kNearby);
  for (size_t i = next; i < end; ++i) {
    if (reader_.at(entryAt_[i]).text() == key) {
      next = i + 1;
      return i;
    }
  }
  const std::optional<size_t> found = byKey_.find(
      contentDigest(key), [&](size_t i) { return reader_.at(entryAt_[i]).text() == key; });
  if (found) next = *found + 1;
  return found;
}

std::optional<WorkCache::Entry> WorkCache::find(std::string_view key) const {
  const std::optional<size_t> i = indexOf(key);
  if (!i) return std::nullopt;
  return entryAt(*i);
}

// An entry holds when the file is in the very state it noted, and that
// state was older, by more than a tick of any file system's clock, than the
// moment the entry was taken: a write after that moment gives the file a
// later time, so it cannot hide behind an equal state.
bool WorkCache::trusted(const Entry& e, const FileState& now) const {
  return now.known() && e.state == now && settledBefore(now, takenNs_, kTimeGranularityNs);
}

bool WorkCache::knownToHold(std::string_view key, std::string_view blob, uint64_t blobStamp,
                            const FileState& now) const {
  return knownToHold(lookUp(key), blob, blobStamp, now);
}

bool WorkCache::knownToHold(const Looked& looked, std::string_view blob, uint64_t blobStamp,
                            const FileState& now) const {
  if (!looked.entry) return false;
  const Entry e = entryAt(*looked.entry);
  return e.blob == blob && e.blobStamp == blobStamp && trusted(e, now);
}

void WorkCache::vouchForBlobs(uint64_t folderStampNow, const BlobListing* listed) {
  vouchAll_ = blobsAsNoted(folderStampNow);
  vouched_.clear();
  if (vouchAll_ || listed == nullptr || entryAt_.empty()) return;
  vouched_.assign(entryAt_.size(), false);
  for (size_t i = 0; i < entryAt_.size(); ++i) {
    const Entry e = entryAt(i);
    if (e.blobFile == 0) continue;
    const BlobListing::Blob* b = listed->find(e.blob);
    vouched_[i] = b != nullptr && b->kind == FileKind::kRegular && b->fileId == e.blobFile;
  }
}

std::optional<WorkCache::NotedBlob> WorkCache::vouchedBlob(std::string_view key,
                                                           std::string_view blob) const {
  return vouchedBlob(lookUp(key), blob);
}

std::optional<WorkCache::NotedBlob> WorkCache::vouchedBlob(const Looked& looked,
                                                           std::string_view blob) const {
  const std::optional<size_t> i = looked.entry;
  if (!i || !vouchesFor(*i)) return std::nullopt;
  const Entry e = entryAt(*i);
  if (e.blob != blob) return std::nullopt;
  return NotedBlob{e.blobStamp, e.blobFile};
}

void WorkCache::forEachVouchedBlob(
    const std::function<void(std::string_view blob, const NotedBlob& noted, uint64_t size)>& each)
    const {
  for (size_t i = 0; i < entryAt_.size(); ++i) {
    if (!vouchesFor(i)) continue;
    const Entry e = entryAt(i);
    each(e.blob, NotedBlob{e.blobStamp, e.blobFile}, e.state.size);
  }
}

WorkCache::Held WorkCache::knownBlob(std::string_view key, const FileState& now) const {
  const std::optional<Entry> e = find(key);
  if (!e || !trusted(*e, now)) return {};
  return Held{e->blob, e->blobStamp};
}

void WorkCache::note(std::string_view key, std::string_view blob, uint64_t blobStamp,
                     const FileState& state, uint64_t blobFile) {
  if (!state.known()) return;
  kept_.states.push_back(state);
  noted_.push_back(Note{kept_.texts.keep(key), kept_.texts.keep(blob), blobStamp,
                        &kept_.states.back(), blobFile});
}

void WorkCache::noteKept(std::string_view key, std::string_view blob, uint64_t blobStamp,
                         const FileState* state, uint64_t blobFile) {
  if (state == nullptr || !state->known()) return;
  noted_.push_back(Note{key, blob, blobStamp, state, blobFile});
}

bool WorkCache::holdsNothingNew(const std::string& saveName, uint64_t treeDigest,
                                uint64_t blobsFolder, size_t count,
                                const std::function<Note(size_t)>& noteAt) const {
  // Each loaded entry noted once, just as it was, and none that a fresh
  // moment of taking would turn from doubtful into trusted. (A key noted
  // twice counts as something new.)
  if (saveName != saveName_ || treeDigest != treeDigest_ || blobsFolder != blobsFolder_ ||
      bytes_.empty()) {
    return false;
  }
  auto racy = [](const FileState& s, int64_t taken) {
    return !settledBefore(s, taken, kTimeGranularityNs);
  };
  std::vector<bool> matched(entryAt_.size());
  size_t notes = 0;
  // Notes come mostly in the entries' order: the entry after the last one
  // found is tried first, a look that stays in the part of the file just read.
  size_t next = 0;
  for (size_t k = 0; k < count; ++k) {
    const Note n = noteAt(k);
    if (n.state == nullptr || !n.state->known()) continue;
    const std::optional<size_t> i =
        next < entryAt_.size() && reader_.at(entryAt_[next]).text() == n.key ? next
                                                                             : indexOf(n.key);
    if (!i || matched[*i]) return false;
    matched[*i] = true;
    next = *i + 1;
    ++notes;
    const Entry e = entryAt(*i);
    if (n.blob != e.blob || n.blobStamp != e.blobStamp || n.blobFile != e.blobFile ||
        !(*n.state == e.state) || (racy(e.state, takenNs_) && !racy(*n.state, startedNs_))) {
      return false;
    }
  }
  return notes == entryAt_.size();
}

void WorkCache::forgetLoaded() {
  blobsFolder_ = 0;
  vouchAll_ = false;
  std::vector<bool>().swap(vouched_);
  bytes_.clear();
  std::vector<uint32_t>().swap(entryAt_);
  byKey_.clear();
  reader_ = CacheReader(std::string_view(), "", 0);
}

void WorkCache::save(Platform& os, const std::string& storePath, const std::string& saveName,
                     uint64_t treeDigest, uint64_t blobsFolder,
                     const std::function<bool()>& mayReplace) {
  const bool same = holdsNothingNew(saveName, treeDigest, blobsFolder, noted_.size(),
                                    [this](size_t i) { return noted_[i]; });
  forgetLoaded();
  if (!same) {
    write(os, storePath, saveName, treeDigest, blobsFolder, std::move(noted_), mayReplace);
  }
  std::vector<Note>().swap(noted_);
  kept_ = Kept{};
}

void WorkCache::saveNotes(Platform& os, const std::string& storePath, const std::string& saveName,
                          uint64_t treeDigest, uint64_t blobsFolder, size_t count,
                          const std::function<Note(size_t)>& noteAt) {
  const bool same = holdsNothingNew(saveName, treeDigest, blobsFolder, count, noteAt);
  forgetLoaded();
  if (same) return;
  std::vector<Note> notes;
  notes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const Note n = noteAt(i);
    if (n.state != nullptr && n.state->known()) notes.push_back(n);
  }
  write(os, storePath, saveName, treeDigest, blobsFolder, std::move(notes));
}

void WorkCache::write(Platform& os, const std::string& storePath, const std::string& saveName,
                      uint64_t treeDigest, uint64_t blobsFolder, std::vector<Note> notes,
                      const std::function<bool()>& mayReplace) const {
  // The notes in key order, by their indices (so that only those move); a
  // key noted twice keeps its last note.
  std::vector<size_t> order(notes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto byKey = [&notes](size_t a, size_t b) {
    const int c = notes[a].key.compare(notes[b].key);
    return c != 0 ? c < 0 : a < b;
  };
  // A save notes its tree's members, in key order already.
  if (!std::is_sorted(order.begin(), order.end(), byKey)) {
    std::sort(order.begin(), order.end(), byKey);
  }
  size_t kept = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && notes[order[i + 1]].key == notes[order[i]].key) continue;
    order[kept++] = order[i];
  }
  order.resize(kept);
  const std::optional<std::string> path = cacheFilePath(os, storePath, kWorkSuffix);
  if (!path) return;
  // Written as it is made: the cache of a large project is never held
  // whole beside what the command holds.
  const auto fill = [&](CacheWriter& w) {
    w.text(os.nameKey(storePath));
    w.text(saveName);
    w.u64(treeDigest);
    w.i64(startedNs_);
    w.u64(blobsFolder);
    w.u64(order.size());
    for (size_t i : order) {
      const Note& n = notes[i];
      w.text(n.key);
      w.text(n.blob);
      w.u64(n.blobStamp);
      w.u64(n.blobFile);
      w.u64(n.state->size);
      w.i64(n.state->modifiedNs);
      w.i64(n.state->changedNs);
      w.u64(n.state->fileId);
      w.u64(n.state->volumeId);
      w.u32(n.state->mode);
    }
  };
  writeCacheFile(os, *path, kWorkMagic, kWorkVersion, fill, mayReplace);
}

}  // namespace tmbr
