// The blob-digest cache of a store: blob name -> the blob's state and the
// digest of its bytes (contentDigest), so that blobs need not be read again
// to be told apart. An entry holds only while the blob is in the very state
// (size, times, file number, mode: its stamp, stampOf) it had when its bytes
// were read or written; anything else is read, as without the cache. A blob is written
// once, under a temporary name, and renamed into place; it never changes
// after, so an entry stays good. A blob in the state it was read in is also
// still readable. Kept in the user's cache folder (cache_file.h; format in
// docs/caches.md).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/cache_file.h"

namespace tmbr {

class Platform;

class BlobDigests {
 public:
  // An empty cache when the file is missing, damaged, of another version or
  // of another store.
  static BlobDigests load(Platform& os, const std::string& storePath);

  BlobDigests() = default;
  BlobDigests(BlobDigests&& other) noexcept;
  BlobDigests& operator=(BlobDigests&& other) noexcept;

  // The digest of blob `name` when its state has the stamp `stamp`;
  // nullopt when not known for that state.
  std::optional<uint64_t> find(std::string_view name, uint64_t stamp) const;

  // Notes that blob `name`, in the state of stamp `stamp`, holds bytes
  // whose digest is `digest`. A zero stamp (no state known) is not noted.
  // Safe on several threads.
  void note(std::string name, uint64_t stamp, uint64_t digest);
  // Room for `count` more notes, so that many notes do not grow the list of
  // them past what it holds.
  void reserveNotes(size_t count) {
    std::lock_guard<std::mutex> lock(notedMutex_);
    noted_.reserve(noted_.size() + count);
  }

  // Writes the cache when something was noted. Failures are silent.
  void save(Platform& os, const std::string& storePath);

 private:
  struct Entry {
    std::string_view name;
    uint64_t stamp = 0;
    uint64_t digest = 0;
  };
  struct Noted {
    std::string name;
    uint64_t stamp = 0;
    uint64_t digest = 0;
  };

  CacheBytes bytes_;            // the loaded file; entries point into it
  std::vector<Entry> entries_;  // by name, in byte order
  std::mutex notedMutex_;
  std::vector<Noted> noted_;
};

}  // namespace tmbr
