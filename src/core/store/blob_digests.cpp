/*
 * Keeps blob digests from one run to the next, as a list sorted by name in memory and as a cache
 * file on disk. load fills the list, whose names are views into the loaded bytes. find searches
 * that list alone, so a digest noted in this run is not found until it has been saved and loaded
 * again. note just queues under a mutex, and save merges the queue with the list into a new file.
 */
#include "core/store/blob_digests.h"

#include <algorithm>

#include "core/store/cache_file.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

constexpr const char* kBlobsMagic = "TMBRBLOB";
constexpr uint32_t kBlobsVersion = 1;
constexpr const char* kBlobsSuffix = "blobs";

}  // namespace

// The mutex cannot be moved, so each object keeps its own and neither move takes a lock: no other
// thread may be noting in either object meanwhile.
BlobDigests::BlobDigests(BlobDigests&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      entries_(std::move(other.entries_)),
      noted_(std::move(other.noted_)) {}

BlobDigests& BlobDigests::operator=(BlobDigests&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  entries_ = std::move(other.entries_);
  noted_ = std::move(other.noted_);
  return *this;
}

BlobDigests BlobDigests::load(Platform& os, const std::string& storePath) {
  BlobDigests cache;
  const std::optional<std::string> path = cacheFilePath(os, storePath, kBlobsSuffix);
  if (!path) return cache;
  CacheBytes bytes = readCacheFile(os, *path);
  if (bytes.empty()) return cache;
  // Moved into the cache before parsing, because the names read below are views into these bytes
  // and must live as long as entries_.
  cache.bytes_ = std::move(bytes);
  CacheReader in(cache.bytes_, kBlobsMagic, kBlobsVersion);
  const std::string_view store = in.text();
  const uint64_t count = in.u64();
  if (!in.ok() || store != os.nameKey(storePath)) {
    cache.bytes_.clear();
    return cache;
  }
  std::optional<std::vector<Entry>> entries = readSortedEntries<Entry>(
      in, count,
      [](CacheReader& r) {
        Entry e;
        e.name = r.text();
        e.stamp = r.u64();
        e.digest = r.u64();
        return e;
      },
      [](const Entry& e) { return e.name; });
  if (!entries) {
    cache.bytes_.clear();
    return cache;
  }
  cache.entries_ = std::move(*entries);
  return cache;
}

std::optional<uint64_t> BlobDigests::find(std::string_view name, uint64_t stamp) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  if (it == entries_.end() || it->name != name) return std::nullopt;
  // Stamp 0 stands for an unknown state, so it never matches, not even an entry stored with 0.
  if (stamp == 0 || it->stamp != stamp) return std::nullopt;
  return it->digest;
}

void BlobDigests::note(std::string name, uint64_t stamp, uint64_t digest) {
  if (stamp == 0) return;
  std::lock_guard<std::mutex> lock(notedMutex_);
  noted_.push_back(Noted{std::move(name), stamp, digest});
}

void BlobDigests::save(Platform& os, const std::string& storePath) {
  std::vector<Noted> noted;
  {
    std::lock_guard<std::mutex> lock(notedMutex_);
    // Taken out under the lock so that the merge and the write run without it; the notes are gone
    // from the queue even when nothing gets written.
    noted.swap(noted_);
  }
  // Only what changes the cache's answers is worth a write.
  std::erase_if(noted, [this](const Noted& n) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), n.name,
                               [](const Entry& e, std::string_view v) { return e.name < v; });
    return it != entries_.end() && it->name == n.name && it->stamp == n.stamp &&
           it->digest == n.digest;
  });
  if (noted.empty()) return;
  const std::optional<std::string> path = cacheFilePath(os, storePath, kBlobsSuffix);
  if (!path) return;
  // Stable, so that notes of one name stay in the order they were queued and the last of a run is
  // the latest.
  std::stable_sort(noted.begin(), noted.end(),
                   [](const Noted& a, const Noted& b) { return a.name < b.name; });
  // Merged by name; a new note replaces the old entry, and of two notes of
  // one name the later counts. Merged twice, to count and to write, so that
  // neither the merged list nor the file's text is ever held whole.
  auto merge = [&](const auto& visit) {
    // With entries a, c and notes b, c, c this visits a, b and the second note of c, and steps
    // past the old c: three visits.
    size_t i = 0;
    size_t j = 0;
    while (i < entries_.size() || j < noted.size()) {
      if (j == noted.size() || (i < entries_.size() && entries_[i].name < noted[j].name)) {
        visit(entries_[i++]);
        continue;
      }
      size_t last = j;
      while (last + 1 < noted.size() && noted[last + 1].name == noted[j].name) ++last;
      if (i < entries_.size() && entries_[i].name == noted[j].name) ++i;
      const Noted& n = noted[last];
      visit(Entry{n.name, n.stamp, n.digest});
      j = last + 1;
    }
  };
  uint64_t count = 0;
  // load reads the count ahead of the entries, so it has to be known before the first one is
  // written.
  merge([&count](const Entry&) { ++count; });
  writeCacheFile(os, *path, kBlobsMagic, kBlobsVersion, [&](CacheWriter& w) {
    w.text(os.nameKey(storePath));
    w.u64(count);
    merge([&w](const Entry& e) {
      w.text(e.name);
      w.u64(e.stamp);
      w.u64(e.digest);
    });
  });
}

}  // namespace tmbr
