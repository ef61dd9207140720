#include "core/store/blob_index.h"

#include <algorithm>
#include <unordered_set>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/console.h"
#include "core/store/blob_digests.h"
#include "core/store/store.h"
#include "platform/platform.h"

namespace tmbr {

uint64_t contentDigest(std::string_view bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

BlobIndex::BlobIndex(Platform& os, Console& console, std::string storePath, BlobDigests* digests)
    : BlobIndex(os, console, storePath, digests, listBlobs(os, storePath)) {}

namespace {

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
    insertBySize(blobs_.size() - 1);
  }
  listed_ = blobs_.size();
  auto hashOf = [this](size_t i) { return contentDigest(blobs_[i].name); };
  listedByName_.reserve(listed_);
  for (size_t i = 0; i < listed_; ++i) listedByName_.add(hashOf(i), i, hashOf);
  // A blob is the first that holds its bytes when every blob of its size
  // before it in name order is told apart from it by its digest alone.
  firstOfItsBytes_.assign(listed_, 0);
  for (const auto& [size, list] : bySize_) {
    std::unordered_set<uint64_t> seen;
    for (size_t i : list) {
      const Blob& b = blobs_[i];
      if (b.unreadable || !b.digest) break;  // every later one would need reading
      if (seen.insert(*b.digest).second) firstOfItsBytes_[i] = 1;
    }
  }
}

std::string BlobIndex::pathOf(size_t index) const {
  if (index >= listed_ && stagedAt_) return stagedAt_(blobs_[index].name);
  return os_.join(folder_, blobs_[index].name);
}

void BlobIndex::learn(Blob& b, uint64_t digest) {
  b.digest = digest;
  if (digests_ != nullptr && b.stamp != 0) {
    digests_->note(b.name, b.stamp, digest);
  }
}

void BlobIndex::insertBySize(size_t index) {
  const Blob& b = blobs_[index];
  if (b.unreadable) return;
  std::vector<size_t>& list = bySize_[b.size];
  auto pos =
      std::lower_bound(list.begin(), list.end(), b.name,
                       [this](size_t i, const std::string& n) { return blobs_[i].name < n; });
  list.insert(pos, index);
}

std::string BlobIndex::find(std::string_view content, uint64_t digest) {
  auto it = bySize_.find(content.size());
  if (it == bySize_.end()) return {};
  for (size_t i : it->second) {
    Blob& b = blobs_[i];
    if (b.unreadable || (b.digest && *b.digest != digest)) continue;
    Result<std::string> bytes = os_.readFile(pathOf(i));
    if (!bytes.ok()) {
      console_->plainLine({"file error:", bytes.status().message()});
      b.unreadable = true;
      continue;
    }
    learn(b, contentDigest(*bytes));
    if (*b.digest == digest && *bytes == content) return b.name;
  }
  return {};
}

std::optional<std::string> BlobIndex::findQuietly(std::string_view content, uint64_t digest) {
  auto it = bySize_.find(content.size());
  if (it == bySize_.end()) return std::string();
  for (size_t i : it->second) {
    Blob& b = blobs_[i];
    if (b.unreadable) return std::nullopt;
    std::optional<uint64_t> known;
    {
      std::lock_guard<std::mutex> lock(digestsMutex_);
      known = b.digest;
    }
    if (known && *known != digest) continue;
    Result<std::string> bytes = os_.readFile(pathOf(i));
    if (!bytes.ok()) return std::nullopt;
    const uint64_t d = contentDigest(*bytes);
    {
      std::lock_guard<std::mutex> lock(digestsMutex_);
      learn(b, d);
    }
    if (d == digest && *bytes == content) return b.name;
  }
  return std::string();
}

const BlobIndex::Blob* BlobIndex::listedBlob(const std::string& name) const {
  const std::optional<size_t> i =
      listedByName_.find(contentDigest(name), [&](size_t k) { return blobs_[k].name == name; });
  return i ? &blobs_[*i] : nullptr;
}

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

std::optional<std::string> BlobIndex::firstHolding(const std::string& name, uint64_t stamp) {
  const Blob* found = listedBlob(name);
  if (found == nullptr || found->stamp == 0 || found->stamp != stamp) {
    return std::nullopt;
  }
  // Told as the index was made: one that would need reading leaves it to
  // the search.
  if (!firstOfItsBytes_[static_cast<size_t>(found - blobs_.data())]) return std::nullopt;
  return found->name;
}

void BlobIndex::noteWritten() {
  stagedAt_ = nullptr;  // every blob is in the files folder now
  if (digests_ == nullptr) return;
  digests_->reserveNotes(blobs_.size() - listed_);
  for (size_t i = listed_; i < blobs_.size(); ++i) {
    Blob& b = blobs_[i];
    Result<FileInfo> info = os_.stat(os_.join(filesFolderPath(os_, storePath_), b.name));
    if (!info.ok() || !b.digest) continue;
    const FileState state = fileStateOf(*info);
    b.stamp = knownStamp(state);
    b.fileId = info->fileId;
    digests_->note(b.name, tmbr::stampOf(state), *b.digest);
  }
}

std::string BlobIndex::nextName() {
  uint64_t n = entries_ + 1;
  auto taken = [this](const std::string& name) {
    return listedBlob(name) != nullptr || folders_.count(name) != 0 || addedBlob(name) != nullptr;
  };
  while (taken(blobName(n))) ++n;
  return blobName(n);
}

void BlobIndex::add(const std::string& name, std::string_view content, uint64_t digest) {
  ++entries_;
  blobs_.push_back(Blob{name, content.size(), digest, false, {}});
  insertBySize(blobs_.size() - 1);
  addedByName_.add(contentDigest(name), blobs_.size() - 1 - listed_,
                   [this](size_t k) { return contentDigest(blobs_[listed_ + k].name); });
}

}  // namespace tmbr
