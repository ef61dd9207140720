// The tree-index cache of a store: for a few tree files, where the members
// of each first name lie in the file, so that a reader of one file of a
// save point (vclc, volc, rlsf) reads the few members that can land on it
// instead of the whole tree. An index holds only while the tree file is in
// the very state (size, times, file number, mode: its stamp, stampOf) it
// had when it was read whole, settled well before that read; anything else
// reads the whole file, as without the cache. Tree files are written once,
// under a temporary name, and renamed into place, and no command changes
// one after; like a blob's entry in the blob-digest cache, an index stays
// good for the life of its file. Kept in the user's cache folder
// (cache_file.h; format in docs/caches.md).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tmbr {

class Platform;

// Consecutive members of a tree file whose keys share a group: the host's
// form of their first name (Platform::nameKey of plainFirstName), or, for
// keys that are not plain, no group (empty). Bytes [begin, end) of the file
// run from the first member's opening quote to the last one's closing
// quote, with the commas between them.
struct TreeRun {
  std::string group;
  uint64_t begin = 0;
  uint64_t end = 0;
  bool operator==(const TreeRun&) const = default;
};

// An index is worth keeping only when it is far smaller than its tree, and
// small: never with more than this many runs.
inline constexpr size_t kMostTreeRuns = 4096;
bool worthIndexing(const std::vector<TreeRun>& runs, uint64_t treeBytes);

class TreeIndexes {
 public:
  // The most trees a cache keeps; the ones noted last are kept.
  static constexpr size_t kMostTrees = 16;

  // An empty cache when the file is missing, damaged, of another version or
  // of another store.
  static TreeIndexes load(Platform& os, const std::string& storePath);

  TreeIndexes() = default;
  TreeIndexes(TreeIndexes&& other) noexcept;
  TreeIndexes& operator=(TreeIndexes&& other) noexcept;

  // The runs of save point `name`'s tree file when it is in the state of
  // stamp `stamp` and `size` bytes long; nullptr when not known for that
  // state.
  const std::vector<TreeRun>* find(std::string_view name, uint64_t stamp, uint64_t size) const;

  // Notes the runs of save point `name`'s tree file, read whole in the
  // state of stamp `stamp` (not zero) and `size` bytes long. Safe on
  // several threads.
  void note(std::string name, uint64_t stamp, uint64_t size, std::vector<TreeRun> runs);

  // Writes the cache when something was noted. Failures are silent.
  void save(Platform& os, const std::string& storePath);

 private:
  struct Entry {
    std::string name;
    uint64_t stamp = 0;
    uint64_t size = 0;
    std::vector<TreeRun> runs;
  };

  std::vector<Entry> entries_;  // as the file lists them: noted last first
  std::mutex notedMutex_;
  std::vector<Entry> noted_;
};

}  // namespace tmbr
