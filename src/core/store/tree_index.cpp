#include "core/store/tree_index.h"

#include <algorithm>
#include <optional>

#include "core/store/cache_file.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

constexpr const char* kTreesMagic = "TMBRTREE";
// Version 1, written by no release, also kept a digest of each run: it is
// read as no cache.
constexpr uint32_t kTreesVersion = 2;
constexpr const char* kTreesSuffix = "trees";

// The fields of a run in the file besides its group's text.
constexpr uint64_t kRunFieldBytes = 4 + 2 * 8;
// The most bytes an index takes in the file: a cache is read whole.
constexpr uint64_t kMostIndexBytes = 64 * 1024;

std::optional<std::vector<TreeRun>> readRuns(CacheReader& in, uint64_t size) {
  const uint64_t count = in.u64();
  std::vector<TreeRun> runs;
  uint64_t last = 0;
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    TreeRun r;
    r.group = std::string(in.text());
    r.begin = in.u64();
    r.end = in.u64();
    // In file order, apart, and inside the tree's bytes.
    if (r.begin < last || r.end <= r.begin || r.end > size) return std::nullopt;
    last = r.end;
    runs.push_back(std::move(r));
  }
  if (!in.ok()) return std::nullopt;
  return runs;
}

}  // namespace

bool worthIndexing(const std::vector<TreeRun>& runs, uint64_t treeBytes) {
  uint64_t bytes = 0;
  for (const TreeRun& r : runs) bytes += r.group.size() + kRunFieldBytes;
  return !runs.empty() && runs.size() <= kMostTreeRuns &&
         bytes <= std::min(treeBytes / 8, kMostIndexBytes);
}

TreeIndexes::TreeIndexes(TreeIndexes&& other) noexcept
    : entries_(std::move(other.entries_)), noted_(std::move(other.noted_)) {}

TreeIndexes& TreeIndexes::operator=(TreeIndexes&& other) noexcept {
  entries_ = std::move(other.entries_);
  noted_ = std::move(other.noted_);
  return *this;
}

TreeIndexes TreeIndexes::load(Platform& os, const std::string& storePath) {
  TreeIndexes cache;
  const std::optional<std::string> path = cacheFilePath(os, storePath, kTreesSuffix);
  if (!path) return cache;
  const CacheBytes bytes = readCacheFile(os, *path);
  if (bytes.empty()) return cache;
  CacheReader in(bytes, kTreesMagic, kTreesVersion);
  const std::string_view store = in.text();
  const uint64_t count = in.u64();
  if (!in.ok() || store != os.nameKey(storePath) || count > kMostTrees) return cache;
  std::vector<Entry> entries;
  for (uint64_t i = 0; i < count; ++i) {
    Entry e;
    e.name = std::string(in.text());
    e.stamp = in.u64();
    e.size = in.u64();
    std::optional<std::vector<TreeRun>> runs = readRuns(in, e.size);
    if (!runs) return cache;
    e.runs = std::move(*runs);
    const bool named = std::any_of(entries.begin(), entries.end(),
                                   [&](const Entry& other) { return other.name == e.name; });
    if (named) return cache;
    entries.push_back(std::move(e));
  }
  if (!in.atEnd()) return cache;
  cache.entries_ = std::move(entries);
  return cache;
}

const std::vector<TreeRun>* TreeIndexes::find(std::string_view name, uint64_t stamp,
                                              uint64_t size) const {
  for (const Entry& e : entries_) {
    if (e.name != name) continue;
    if (stamp == 0 || e.stamp != stamp || e.size != size) return nullptr;
    return &e.runs;
  }
  return nullptr;
}

void TreeIndexes::note(std::string name, uint64_t stamp, uint64_t size, std::vector<TreeRun> runs) {
  if (stamp == 0) return;
  std::lock_guard<std::mutex> lock(notedMutex_);
  noted_.push_back(Entry{std::move(name), stamp, size, std::move(runs)});
}

void TreeIndexes::save(Platform& os, const std::string& storePath) {
  std::vector<Entry> noted;
  {
    std::lock_guard<std::mutex> lock(notedMutex_);
    noted.swap(noted_);
  }
  // Only what changes the cache's answers is worth a write.
  std::erase_if(noted, [this](const Entry& n) {
    const std::vector<TreeRun>* known = find(n.name, n.stamp, n.size);
    return known != nullptr && *known == n.runs;
  });
  if (noted.empty()) return;
  const std::optional<std::string> path = cacheFilePath(os, storePath, kTreesSuffix);
  if (!path) return;
  // The notes first, the last of them first, then the entries loaded; each
  // name once, as its first place in that order has it.
  std::vector<const Entry*> kept;
  auto keep = [&kept](const Entry& e) {
    if (kept.size() == kMostTrees) return;
    const bool named =
        std::any_of(kept.begin(), kept.end(), [&](const Entry* k) { return k->name == e.name; });
    if (!named) kept.push_back(&e);
  };
  for (auto it = noted.rbegin(); it != noted.rend(); ++it) keep(*it);
  for (const Entry& e : entries_) keep(e);
  writeCacheFile(os, *path, kTreesMagic, kTreesVersion, [&](CacheWriter& w) {
    w.text(os.nameKey(storePath));
    w.u64(kept.size());
    for (const Entry* e : kept) {
      w.text(e->name);
      w.u64(e->stamp);
      w.u64(e->size);
      w.u64(e->runs.size());
      for (const TreeRun& r : e->runs) {
        w.text(r.group);
        w.u64(r.begin);
        w.u64(r.end);
      }
    }
  });
}

}  // namespace tmbr
