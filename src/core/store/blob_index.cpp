/*
 * Looks for a stored blob with given bytes by narrowing first by size, then by digest, and reading
 * only what is left to compare in full. The constructor turns one listing into blobs_ and tables
 * of indices into it, by name and by size. Blobs added later go behind the listed ones with tables
 * of their own, and a search by size merges both in name order. Threads may share findQuietly and
 * firstHolding before the first add. Once the new blobs are in place, noteWritten makes later
 * reads go to the files folder.
 */
#include "core/store/blob_index.h"

#include <algorithm>
#include <memory>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/console.h"
#include "core/store/blob_digests.h"
#include "core/store/store.h"
#include "platform/platform.h"

namespace tmbr {

// Also hashes the names for the tables by name. Digests are kept on disk between runs, so a change
// of hash here needs a new kBlobsVersion, or old entries would be compared with new values.
uint64_t contentDigest(std::string_view bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

Result<uint64_t> fileContentDigest(Platform& os, const std::string& path) {
  Result<std::unique_ptr<ReadableFile>> file = os.openRead(path);
  if (!file.ok()) return file.status();
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  const auto piece = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
  for (;;) {
    Result<size_t> n = (*file)->read(piece.get(), kReadChunkBytes);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    XXH3_64bits_update(&state, piece.get(), *n);
  }
  return static_cast<uint64_t>(XXH3_64bits_digest(&state));
}

BlobIndex::BlobIndex(Platform& os, Console& console, std::string storePath, BlobDigests* digests)
    : BlobIndex(os, console, storePath, digests, listBlobs(os, storePath)) {}

namespace {

// The hash a size is found by among the runs of blobs of one size.
uint64_t sizeHash(uint64_t size) {
  uint64_t h = size * 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 29);
}

// The stamp of a state, 0 for an unknown one (a stamp that happened to be 0
// only costs a read).
uint64_t knownStamp(const FileState& state) {
  return state.known() ? tmbr::stampOf(state) : 0;
}

}  // namespace

BlobIndex::BlobIndex(Platform& os, Console& console, std::string storePath, BlobDigests* digests,
                     const BlobListing& listed)
    : os_(os), console_(&console), storePath_(std::move(storePath)), digests_(digests) {
  folder_ = filesFolderPath(os_, storePath_);
  entries_ = listed.entries().size();  // none when the folder cannot be listed (no blobs yet)
  blobs_.reserve(listed.entries().size());
  for (const BlobListing::Blob& e : listed.entries()) {
    if (e.examined && e.kind == FileKind::kFolder) {  // a walk would list its files
      folders_.emplace(e.name);
      continue;
    }
    Blob b{std::string(e.name), e.examined ? e.size : 0, std::nullopt, false, {}};
    if (!e.examined || e.kind != FileKind::kRegular) {
      // Read only to learn the error text; even when the read works, the entry is never used as a
      // blob.
      Result<std::string> r = os_.readFile(os_.join(folder_, b.name));
      console_->plainLine({"file error:", r.ok() ? "not a regular file" : r.status().message()});
      b.unreadable = true;
    } else {
      b.stamp = e.stateKnown ? e.stamp : 0;
      b.fileId = e.fileId;
      // A blob in the state its digest was taken in holds the same bytes,
      // and can still be read.
      if (digests_ != nullptr) b.digest = digests_->find(b.name, b.stamp);
    }
    blobs_.push_back(std::move(b));
  }
  listed_ = blobs_.size();
  auto hashOf = [this](size_t i) { return contentDigest(blobs_[i].name); };
  listedByName_.reserve(listed_);
  for (size_t i = 0; i < listed_; ++i) listedByName_.add(hashOf(i), i, hashOf);
  // By size, and by name within a size: the listing is in name order.
  std::vector<std::pair<uint64_t, uint32_t>> bySize;
  bySize.reserve(listed_);
  for (size_t i = 0; i < listed_; ++i) {
    // Unreadable blobs are left out of the size table, so no search by size meets them, but they
    // stay in listedByName_ and keep their names taken.
    if (!blobs_[i].unreadable) bySize.emplace_back(blobs_[i].size, static_cast<uint32_t>(i));
  }
  std::sort(bySize.begin(), bySize.end());
  listedBySize_.reserve(bySize.size());
  for (const auto& [size, i] : bySize) listedBySize_.push_back(i);
  std::vector<std::pair<uint64_t, uint32_t>>().swap(bySize);
  // Blobs of one size are few: each such run is put in name order in case
  // the listing was not.
  const auto byName = [this](uint32_t x, uint32_t y) { return blobs_[x].name < blobs_[y].name; };
  for (auto run = listedBySize_.begin(); run != listedBySize_.end();) {
    auto end = run + 1;
    while (end != listedBySize_.end() && blobs_[*end].size == blobs_[*run].size) ++end;
    if (end - run > 1 && !std::is_sorted(run, end, byName)) std::sort(run, end, byName);
    run = end;
  }
  // A blob is the first that holds its bytes when every blob of its size
  // before it in name order is told apart from it by its digest alone.
  firstOfItsBytes_.assign(listed_, 0);
  std::vector<uint64_t> seen;
  const auto runHash = [this](size_t at) { return sizeHash(blobs_[listedBySize_[at]].size); };
  for (size_t at = 0; at < listedBySize_.size();) {
    const uint64_t size = blobs_[listedBySize_[at]].size;
    sizeRuns_.add(sizeHash(size), at, runHash);
    seen.clear();
    // With digests A, B, A, none, C in name order, the first two are marked: the third repeats A,
    // and the fourth might hold the same bytes as the fifth, so nothing from there on is marked.
    bool told = true;
    for (; at < listedBySize_.size() && blobs_[listedBySize_[at]].size == size; ++at) {
      const Blob& b = blobs_[listedBySize_[at]];
      if (!told || !b.digest) {
        told = false;  // every later one would need reading
        continue;
      }
      if (std::find(seen.begin(), seen.end(), *b.digest) == seen.end()) {
        seen.push_back(*b.digest);
        firstOfItsBytes_[listedBySize_[at]] = 1;
      }
    }
  }
}

// The hash leads to the run and the comparison of sizes confirms it. The result is a half-open
// range, empty as two null pointers when no listed blob has the size.
std::pair<const uint32_t*, const uint32_t*> BlobIndex::listedOfSize(uint64_t size) const {
  const std::optional<size_t> at = sizeRuns_.find(
      sizeHash(size), [&](size_t p) { return blobs_[listedBySize_[p]].size == size; });
  if (!at) return {nullptr, nullptr};
  const uint32_t* from = listedBySize_.data() + *at;
  const uint32_t* end = listedBySize_.data() + listedBySize_.size();
  const uint32_t* to = from;
  while (to != end && blobs_[*to].size == size) ++to;
  return {from, to};
}

// Merges two lists that are each in name order: listed a and d with added b are visited as a, b,
// d. visit must not add blobs, as that would shift the positions and can move the blobs it refers
// to.
template <typename Visit>
void BlobIndex::forEachOfSize(uint64_t size, Visit&& visit) const {
  auto [listed, listedEnd] = listedOfSize(size);
  const std::vector<size_t>* added = nullptr;
  if (auto it = addedBySize_.find(size); it != addedBySize_.end()) added = &it->second;
  size_t a = 0;
  const size_t addedCount = added != nullptr ? added->size() : 0;
  while (listed != listedEnd || a < addedCount) {
    size_t next = 0;
    if (a == addedCount ||
        (listed != listedEnd && blobs_[*listed].name < blobs_[(*added)[a]].name)) {
      next = *listed++;
    } else {
      next = (*added)[a++];
    }
    if (visit(next)) return;
  }
}

std::string BlobIndex::pathOf(size_t index) const {
  if (index >= listed_ && stagedAt_) return stagedAt_(blobs_[index].name);
  return os_.join(folder_, blobs_[index].name);
}

// A blob with stamp 0 keeps its digest here only, since the cache could not match it to a state
// later; noteWritten passes on the digests of added blobs.
void BlobIndex::learn(Blob& b, uint64_t digest) {
  b.digest = digest;
  if (digests_ != nullptr && b.stamp != 0) {
    digests_->note(b.name, b.stamp, digest);
  }
}

// The blob must already be in blobs_, as its size and name are read from there.
void BlobIndex::insertAddedBySize(size_t index) {
  std::vector<size_t>& list = addedBySize_[blobs_[index].size];
  auto pos =
      std::lower_bound(list.begin(), list.end(), blobs_[index].name,
                       [this](size_t i, const std::string& n) { return blobs_[i].name < n; });
  list.insert(pos, index);
}

std::string BlobIndex::find(std::string_view content, uint64_t digest) {
  std::string found;
  forEachOfSize(content.size(), [&](size_t i) {
    Blob& b = blobs_[i];
    // Only a known, different digest rules a blob out unread; one with no digest or with the same
    // digest is read and compared.
    if (b.unreadable || (b.digest && *b.digest != digest)) return false;
    Result<std::string> bytes = os_.readFile(pathOf(i));
    if (!bytes.ok()) {
      console_->plainLine({"file error:", bytes.status().message()});
      b.unreadable = true;
      return false;
    }
    learn(b, contentDigest(*bytes));
    if (*b.digest == digest && *bytes == content) found = b.name;
    return !found.empty();
  });
  return found;
}

// Ends in one of three ways: a name, an empty string when no blob matches, or nullopt at the first
// unreadable blob, even if a later one would match. It reads the unreadable flag without a lock,
// so find, which sets it, must not run at the same time.
std::optional<std::string> BlobIndex::findQuietly(std::string_view content, uint64_t digest) {
  std::optional<std::string> found = std::string();
  forEachOfSize(content.size(), [&](size_t i) {
    Blob& b = blobs_[i];
    if (b.unreadable) {
      found.reset();
      return true;
    }
    std::optional<uint64_t> known;
    {
      // Held just to copy the digest, so that threads can read files side by side. Two may read
      // the same blob, and then both record its digest.
      std::lock_guard<std::mutex> lock(digestsMutex_);
      known = b.digest;
    }
    if (known && *known != digest) return false;
    Result<std::string> bytes = os_.readFile(pathOf(i));
    if (!bytes.ok()) {
      found.reset();
      return true;
    }
    const uint64_t d = contentDigest(*bytes);
    {
      std::lock_guard<std::mutex> lock(digestsMutex_);
      learn(b, d);
    }
    if (d == digest && *bytes == content) {
      found = b.name;
      return true;
    }
    return false;
  });
  return found;
}

const BlobIndex::Blob* BlobIndex::listedBlob(std::string_view name) const {
  const std::optional<size_t> i =
      listedByName_.find(contentDigest(name), [&](size_t k) { return blobs_[k].name == name; });
  return i ? &blobs_[*i] : nullptr;
}

// addedByName_ counts from 0 at the first added blob, so listed_ is added to get the index into
// blobs_: with listed_ at 10, number 2 is blobs_[12].
const BlobIndex::Blob* BlobIndex::addedBlob(const std::string& name) const {
  const std::optional<size_t> i = addedByName_.find(
      contentDigest(name), [&](size_t k) { return blobs_[listed_ + k].name == name; });
  return i ? &blobs_[listed_ + *i] : nullptr;
}

BlobIndex::Known BlobIndex::knownOf(const std::string& name) const {
  const Blob* b = listedBlob(name);
  if (b == nullptr) b = addedBlob(name);
  return b != nullptr ? Known{b->stamp, b->fileId} : Known{};
}

// The only name it gives back is `name` itself. It goes by the marks made in the constructor, not
// by Blob::digest, so it needs no lock while findQuietly records digests.
std::optional<std::string> BlobIndex::firstHolding(std::string_view name, uint64_t stamp,
                                                   Known* known) {
  const Blob* found = listedBlob(name);
  if (found == nullptr || found->stamp == 0 || found->stamp != stamp) {
    return std::nullopt;
  }
  // Told as the index was made: one that would need reading leaves it to
  // the search.
  if (!firstOfItsBytes_[static_cast<size_t>(found - blobs_.data())]) return std::nullopt;
  if (known != nullptr) *known = Known{found->stamp, found->fileId};
  return found->name;
}

void BlobIndex::noteWritten() {
  stagedAt_ = nullptr;  // every blob is in the files folder now
  if (digests_ == nullptr) return;
  digests_->reserveNotes(blobs_.size() - listed_);
  for (size_t i = listed_; i < blobs_.size(); ++i) {
    Blob& b = blobs_[i];
    Result<FileInfo> info = os_.stat(os_.join(filesFolderPath(os_, storePath_), b.name));
    // A blob that cannot be examined keeps stamp 0 and is left out of the cache.
    if (!info.ok() || !b.digest) continue;
    const FileState state = fileStateOf(*info);
    b.stamp = knownStamp(state);
    b.fileId = info->fileId;
    digests_->note(b.name, tmbr::stampOf(state), *b.digest);
  }
}

std::string BlobIndex::nextName() {
  // Folders and unreadable entries count too. With 7 entries the first try is 8; if gaps in the
  // numbering have left 8 in use, 9 is tried. The name is not reserved until add is called.
  uint64_t n = entries_ + 1;
  auto taken = [this](const std::string& name) {
    return listedBlob(name) != nullptr || folders_.count(name) != 0 || addedBlob(name) != nullptr;
  };
  while (taken(blobName(n))) ++n;
  return blobName(n);
}

void BlobIndex::add(const std::string& name, std::string_view content, uint64_t digest) {
  ++entries_;
  // Appended first, since both tables below look the blob up by its index. Its stamp stays 0 until
  // noteWritten. Growing the vector can move every blob, so no search may run meanwhile.
  blobs_.push_back(Blob{name, content.size(), digest, false, {}});
  insertAddedBySize(blobs_.size() - 1);
  addedByName_.add(contentDigest(name), blobs_.size() - 1 - listed_,
                   [this](size_t k) { return contentDigest(blobs_[listed_ + k].name); });
}

}  // namespace tmbr
