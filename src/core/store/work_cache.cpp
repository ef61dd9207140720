#include "core/store/work_cache.h"

#include <algorithm>

#include "core/store/cache_file.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

constexpr const char* kWorkMagic = "TMBRWORK";
constexpr uint32_t kWorkVersion = 1;
constexpr const char* kWorkSuffix = "work";

bool keyLess(std::string_view a, std::string_view b) {
  return a < b;
}

}  // namespace

WorkCache WorkCache::load(Platform& os, const std::string& storePath, const std::string& saveName,
                          uint64_t treeDigest, int64_t startedNs) {
  WorkCache cache;
  cache.startedNs_ = startedNs;
  const std::optional<std::string> path = cacheFilePath(os, storePath, kWorkSuffix);
  if (!path) return cache;
  std::optional<std::string> bytes = readCacheFile(os, *path);
  if (!bytes) return cache;
  cache.bytes_ = std::move(*bytes);
  CacheReader in(cache.bytes_, kWorkMagic, kWorkVersion);
  const std::string_view store = in.text();
  const std::string_view name = in.text();
  const uint64_t digest = in.u64();
  const int64_t taken = in.i64();
  const uint64_t count = in.u64();
  // Another store under the same file name, or the cache of another save
  // point or of another tree: nothing in it holds.
  if (!in.ok() || store != os.nameKey(storePath) || name != saveName || digest != treeDigest) {
    cache.bytes_.clear();
    return cache;
  }
  std::optional<std::vector<Entry>> entries = readSortedEntries<Entry>(
      in, count,
      [](CacheReader& r) {
        Entry e;
        e.key = r.text();
        e.blob = r.text();
        e.blobStamp = r.u64();
        e.state.size = r.u64();
        e.state.modifiedNs = r.i64();
        e.state.changedNs = r.i64();
        e.state.fileId = r.u64();
        e.state.volumeId = r.u64();
        e.state.mode = r.u32();
        return e;
      },
      [](const Entry& e) { return e.key; });
  if (!entries) {
    cache.bytes_.clear();
    return cache;
  }
  cache.entries_ = std::move(*entries);
  cache.saveName_ = saveName;
  cache.treeDigest_ = treeDigest;
  cache.takenNs_ = taken;
  return cache;
}

const WorkCache::Entry* WorkCache::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return keyLess(e.key, k); });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

// An entry holds when the file is in the very state it noted, and that
// state was older, by more than a tick of any file system's clock, than the
// moment the entry was taken: a write after that moment gives the file a
// later time, so it cannot hide behind an equal state.
bool WorkCache::trusted(const Entry& e, const FileState& now) const {
  if (!now.known() || !(e.state == now)) return false;
  const int64_t latest = std::max(now.modifiedNs, now.changedNs);
  return latest < takenNs_ - kTimeGranularityNs;
}

bool WorkCache::knownToHold(std::string_view key, std::string_view blob, uint64_t blobStamp,
                            const FileState& now) const {
  const Entry* e = find(key);
  return e != nullptr && e->blob == blob && e->blobStamp == blobStamp && trusted(*e, now);
}

WorkCache::Held WorkCache::knownBlob(std::string_view key, const FileState& now) const {
  const Entry* e = find(key);
  if (e == nullptr || !trusted(*e, now)) return {};
  return Held{e->blob, e->blobStamp};
}

void WorkCache::note(std::string key, std::string blob, uint64_t blobStamp,
                     const FileState& state) {
  if (!state.known()) return;
  noted_.push_back(Noted{std::move(key), std::move(blob), blobStamp, state});
}

void WorkCache::save(Platform& os, const std::string& storePath, const std::string& saveName,
                     uint64_t treeDigest) {
  std::stable_sort(noted_.begin(), noted_.end(),
                   [](const Noted& a, const Noted& b) { return keyLess(a.key, b.key); });
  // A key noted twice keeps its last note: the kept notes gather at the back.
  const auto kept = std::unique(noted_.rbegin(), noted_.rend(),
                                [](const Noted& a, const Noted& b) { return a.key == b.key; });
  noted_.erase(noted_.begin(), kept.base());
  // Nothing new: the same entries, and none that a fresh moment of taking
  // would turn from doubtful into trusted.
  auto racy = [](const FileState& s, int64_t taken) {
    return std::max(s.modifiedNs, s.changedNs) >= taken - kTimeGranularityNs;
  };
  bool same = saveName == saveName_ && treeDigest == treeDigest_ && !bytes_.empty() &&
              noted_.size() == entries_.size();
  for (size_t i = 0; same && i < noted_.size(); ++i) {
    const Noted& n = noted_[i];
    const Entry& e = entries_[i];
    same = n.key == e.key && n.blob == e.blob && n.blobStamp == e.blobStamp && n.state == e.state &&
           !(racy(e.state, takenNs_) && !racy(n.state, startedNs_));
  }
  if (same) return;
  const std::optional<std::string> path = cacheFilePath(os, storePath, kWorkSuffix);
  if (!path) return;
  CacheWriter out(kWorkMagic, kWorkVersion);
  out.text(os.nameKey(storePath));
  out.text(saveName);
  out.u64(treeDigest);
  out.i64(startedNs_);
  out.u64(noted_.size());
  for (const Noted& n : noted_) {
    out.text(n.key);
    out.text(n.blob);
    out.u64(n.blobStamp);
    out.u64(n.state.size);
    out.i64(n.state.modifiedNs);
    out.i64(n.state.changedNs);
    out.u64(n.state.fileId);
    out.u64(n.state.volumeId);
    out.u32(n.state.mode);
  }
  writeCacheFile(os, *path, out.finish());
}

}  // namespace tmbr
