// Finds, for a file's bytes, the blob that already holds them. Built once per
// save from one listing of the store's files folder: blob sizes and states up
// front, content digests from the blob-digest cache where it knows them and
// else computed only for blobs whose size matches a file, kept up to date as
// the save writes new blobs. A blob is reused only after its bytes have been
// compared in full, or when the file is known to hold them already.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash_slots.h"
#include "core/selection/file_selection.h"
#include "core/store/store.h"

namespace tmbr {

class BlobDigests;
class Console;
class Platform;

uint64_t contentDigest(std::string_view bytes);
// contentDigest of the bytes of file `path`, read a piece at a time.
Result<uint64_t> fileContentDigest(Platform& os, const std::string& path);

class BlobIndex {
 public:
  // `digests`, when given, answers for blobs it knows and is told what is
  // learnt; it must outlive the index.
  BlobIndex(Platform& os, Console& console, std::string storePath, BlobDigests* digests = nullptr);
  // The same from a listing of the files folder made already (listBlobs),
  // so that it can be made beside other work.
  BlobIndex(Platform& os, Console& console, std::string storePath, BlobDigests* digests,
            const BlobListing& listed);

  // Where the index reports from now on: one made beside other work can
  // hold its lines until that work's lines are shown.
  void reportTo(Console& console) { console_ = &console; }

  // The name of the first blob, in the byte order of blob names, whose bytes
  // equal `content`; empty when there is none. A blob that cannot be read is
  // reported with a "file error" line and never used.
  std::string find(std::string_view content, uint64_t digest);

  // The same search, safe to run on several threads at once before any blob
  // is added, and silent: nullopt when it meets a blob it cannot read (the
  // caller then searches again with find, which reports it).
  std::optional<std::string> findQuietly(std::string_view content, uint64_t digest);

  // For a file known to hold the bytes of stored blob `name` as it was in
  // the state of stamp `stamp`: the blob that find would give for those
  // bytes (the first in name order that holds them), told without reading
  // anything. nullopt when the blob's state has changed since, or when the
  // answer needs reading (the caller then reads the file and searches).
  // What is known of blob `name` as listed or, for a blob of this save,
  // once in place (noteWritten): the stamp of its state (stampOf) and its
  // file number (inode, file index); each 0 when unknown.
  struct Known {
    uint64_t stamp = 0;
    uint64_t fileId = 0;
  };
  Known knownOf(const std::string& name) const;

  // Safe beside findQuietly. `known`, when given, is set to knownOf the
  // blob given.
  std::optional<std::string> firstHolding(std::string_view name, uint64_t stamp,
                                          Known* known = nullptr);

  // Tells the digest cache of the blobs this save wrote, now in place (and
  // forgets where they were before).
  void noteWritten();

  // False when no blob has `size` bytes, so no blob can hold a file of that size.
  bool hasBlobOfSize(uint64_t size) const {
    const auto [from, to] = listedOfSize(size);
    return from != to || addedBySize_.count(size) != 0;
  }

  // The name for the next new blob: one more than the entries of the files
  // folder, or the next number whose name is free.
  std::string nextName();

  // Room for `count` more blobs, so that adding them never moves the ones
  // listed (a copy of them all, beside them, while it lasts).
  void reserveForAdditions(size_t count) {
    blobs_.reserve(blobs_.size() + count);
    addedByName_.reserve(count);
  }

  // Records a blob written by this save, readable where `stagedAt` says
  // (given its name) until it is moved into the files folder (noteWritten).
  void add(const std::string& name, std::string_view content, uint64_t digest);
  // Where the blobs this save adds are until they are in place.
  void readAddedAt(std::function<std::string(const std::string& name)> stagedAt) {
    stagedAt_ = std::move(stagedAt);
  }

 private:
  // 80 bytes: a store holds a blob for nearly every file.
  struct Blob {
    std::string name;
    uint64_t size = 0;
    std::optional<uint64_t> digest;
    bool unreadable = false;
    // The stamp of its state (stampOf) as the listing found it; 0 when
    // unknown, as for a blob of this save until it is in place.
    uint64_t stamp = 0;
    uint64_t fileId = 0;  // its file number, when known
  };
  // Adds blob `index`, added by this save, to the blobs of its size.
  void insertAddedBySize(size_t index);
  // The listed blobs of `size` (their indices into blobs_), in name order.
  std::pair<const uint32_t*, const uint32_t*> listedOfSize(uint64_t size) const;
  // Calls `visit(index)` for each blob of `size`, listed or added, in the
  // byte order of their names, until it returns true.
  template <typename Visit>
  void forEachOfSize(uint64_t size, Visit&& visit) const;
  const Blob* listedBlob(std::string_view name) const;
  const Blob* addedBlob(const std::string& name) const;
  std::string pathOf(size_t index) const;  // where the bytes of blobs_[index] are
  // Records the digest of a blob just read (under digestsMutex_ when threads run).
  void learn(Blob& b, uint64_t digest);

  Platform& os_;
  Console* console_;
  std::string storePath_;
  std::string folder_;  // the files folder
  std::vector<Blob> blobs_;
  // The listed blobs that could be read, by size and then in the byte order
  // of their names (the listing's order), and where each size's run of them
  // begins, found by the size's hash: one sort, where a list per size took
  // an allocation for nearly every blob.
  std::vector<uint32_t> listedBySize_;
  HashSlots sizeRuns_;
  // size -> blobs of that size this save added, in the byte order of their names
  std::unordered_map<uint64_t, std::vector<size_t>> addedBySize_;
  std::set<std::string> folders_;  // listed entries that are folders, not blobs
  BlobDigests* digests_ = nullptr;
  size_t listed_ = 0;                  // blobs_[0, listed_) came from the listing, in name order
  std::vector<char> firstOfItsBytes_;  // by listed blob: firstHolding's answer, made once
  HashSlots listedByName_;             // blobs_[0, listed_) by name
  // blobs_[listed_, end) are the blobs this save added, found by name here.
  HashSlots addedByName_;
  // Where the bytes of a blob this save added are until it is in the files
  // folder; empty once it is.
  std::function<std::string(const std::string& name)> stagedAt_;
  std::mutex digestsMutex_;  // guards Blob::digest during findQuietly
  uint64_t entries_ = 0;
};

}  // namespace tmbr
