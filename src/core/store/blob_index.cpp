#include "core/store/blob_index.h"

#include <algorithm>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/console.h"
#include "core/store/store.h"
#include "platform/platform.h"

namespace tmbr {

uint64_t contentDigest(std::string_view bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

BlobIndex::BlobIndex(Platform& os, Console& console, std::string storePath)
    : os_(os), console_(console), storePath_(std::move(storePath)) {
  const std::string folder = filesFolderPath(os_, storePath_);
  Result<std::vector<std::string>> names = os_.listFolder(folder);
  if (!names.ok()) return;  // no blobs yet
  entries_ = names->size();
  for (const std::string& name : *names) {
    taken_.insert(name);
    const std::string path = os_.join(folder, name);
    Result<FileInfo> info = os_.stat(path);
    if (info.ok() && info->kind == FileKind::kFolder) continue;  // a walk would list its files
    Blob b{name, path, info.ok() ? info->size : 0, std::nullopt, false};
    if (!info.ok() || info->kind != FileKind::kRegular) {
      Result<std::string> r = os_.readFile(path);
      console_.plainLine({"file error:", r.ok() ? "not a regular file" : r.status().message()});
      b.unreadable = true;
    }
    blobs_.push_back(std::move(b));
    insertBySize(blobs_.size() - 1);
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
    Result<std::string> bytes = os_.readFile(b.source);
    if (!bytes.ok()) {
      console_.plainLine({"file error:", bytes.status().message()});
      b.unreadable = true;
      continue;
    }
    b.digest = contentDigest(*bytes);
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
    Result<std::string> bytes = os_.readFile(b.source);
    if (!bytes.ok()) return std::nullopt;
    const uint64_t d = contentDigest(*bytes);
    {
      std::lock_guard<std::mutex> lock(digestsMutex_);
      b.digest = d;
    }
    if (d == digest && *bytes == content) return b.name;
  }
  return std::string();
}

std::string BlobIndex::nextName() {
  uint64_t n = entries_ + 1;
  while (taken_.count(blobName(n)) != 0) ++n;
  return blobName(n);
}

void BlobIndex::add(const std::string& name, const std::string& source, std::string_view content,
                    uint64_t digest) {
  taken_.insert(name);
  ++entries_;
  blobs_.push_back(Blob{name, source, content.size(), digest, false});
  insertBySize(blobs_.size() - 1);
}

}  // namespace tmbr
