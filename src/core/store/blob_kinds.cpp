#include "core/store/blob_kinds.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/selection/file_selection.h"
#include "core/store/cache_file.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

constexpr const char* kKindsMagic = "TMBRKIND";
constexpr uint32_t kKindsVersion = 2;
constexpr const char* kKindsSuffix = "kinds";
constexpr uint8_t kRegularKind = 0;
constexpr uint8_t kFolderKind = 1;

// The remembered listing, when the cache at `path` was made with the folder
// in state `folder` long enough before it was taken.
std::optional<BlobListing> loadKinds(Platform& os, const std::string& path,
                                     const std::string& storePath, const FileState& folder,
                                     int64_t stepNs) {
  const CacheBytes bytes = readCacheFile(os, path);
  if (bytes.empty()) return std::nullopt;
  CacheReader in(bytes, kKindsMagic, kKindsVersion);
  const std::string_view store = in.text();
  const uint64_t stamp = in.u64();
  const int64_t taken = in.i64();
  const std::string_view bits = in.text();
  const uint64_t count = in.u64();
  if (!in.ok() || store != os.nameKey(storePath) || stamp != stampOf(folder)) return std::nullopt;
  // A folder changed within a time step of the listing could have changed
  // again since without new times.
  if (!settledBefore(folder, taken, stepNs)) return std::nullopt;
  // Each entry takes six bytes of the file at least: a count past that is damage.
  if (count > bytes.view().size() / 6) return std::nullopt;
  // Bit n (of byte n / 8, from the lowest): file blobName(n) is there. No
  // blob is numbered 0.
  if (!bits.empty() && (static_cast<unsigned char>(bits[0]) & 1u) != 0) return std::nullopt;
  BlobListing listing;
  for (size_t i = 0; i < bits.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bits[i]);
    for (unsigned b = 0; b < 8; ++b) {
      if ((byte >> b) & 1u) listing.addFileByNumber(8 * static_cast<uint64_t>(i) + b);
    }
  }
  FolderEntry entry;
  entry.kindOnly = true;
  std::string_view last;  // into `bytes`, which outlives the loop
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    const uint8_t kind = static_cast<uint8_t>(in.u16());
    const std::string_view name = in.text();
    if (!in.ok() || (kind != kRegularKind && kind != kFolderKind)) return std::nullopt;
    if (i > 0 && !(last < name)) return std::nullopt;
    last = name;
    entry.name = name;
    entry.info.kind = kind == kFolderKind ? FileKind::kFolder : FileKind::kRegular;
    listing.add(entry);
  }
  if (!in.atEnd() || listing.entries().size() != count) return std::nullopt;
  return listing;
}

}  // namespace

BlobListing listBlobKindsRemembered(Platform& os, const std::string& storePath,
                                    const BlobsFolderLook* look) {
  // The folder's state first, then the listing: a change made after the
  // state was taken gives the folder a state of its own.
  const BlobsFolderLook folder = look != nullptr ? *look : lookAtBlobsFolder(os, storePath);
  const std::optional<std::string> path = cacheFilePath(os, storePath, kKindsSuffix);
  if (folder.stamp == 0 || !path) return listBlobKinds(os, storePath);
  if (std::optional<BlobListing> remembered =
          loadKinds(os, *path, storePath, folder.state, folder.stepNs)) {
    return std::move(*remembered);
  }
  BlobListing listing = listBlobKinds(os, storePath);
  const std::vector<BlobListing::Blob>& entries = listing.entries();
  const bool told = std::all_of(entries.begin(), entries.end(), [](const BlobListing::Blob& b) {
    return b.examined && b.kindOnly &&
           (b.kind == FileKind::kRegular || b.kind == FileKind::kFolder);
  });
  // A folder changed within a time step of now could not be trusted later
  // either: nothing is written for it.
  if (!told || entries.empty() || !folder.settled) return listing;
  // Nearly every entry is a file named by its number: those are written as
  // one bit each, the rest (and numbers far past the count) by name.
  const uint64_t upTo = blobNumbersUpTo(entries.size());
  std::string bits;
  std::vector<const BlobListing::Blob*> named;
  for (const BlobListing::Blob& b : entries) {
    const uint64_t n = b.kind == FileKind::kRegular ? blobNumber(b.name) : 0;
    if (n == 0 || n > upTo) {
      named.push_back(&b);
      continue;
    }
    if (n / 8 >= bits.size()) bits.resize(n / 8 + 1, '\0');
    bits[n / 8] = static_cast<char>(static_cast<unsigned char>(bits[n / 8]) | (1u << (n % 8)));
  }
  writeCacheFile(os, *path, kKindsMagic, kKindsVersion, [&](CacheWriter& out) {
    out.text(os.nameKey(storePath));
    out.u64(folder.stamp);
    out.i64(folder.atNs);
    out.text(bits);
    out.u64(named.size());
    for (const BlobListing::Blob* b : named) {
      out.u16(b->kind == FileKind::kFolder ? kFolderKind : kRegularKind);
      out.text(b->name);
    }
  });
  return listing;
}

BlobsFolderLook lookAtBlobsFolder(Platform& os, const std::string& storePath) {
  // The clock first, then the state: a change made after the clock was
  // read gives the folder later times than any it had when it was settled.
  const int64_t started = os.nowNs();
  const std::string files = filesFolderPath(os, storePath);
  const Result<FileInfo> info = os.stat(files);
  if (!info.ok() || info->kind != FileKind::kFolder) return {};
  const FileState folder = entryStateOf(*info);
  if (!folder.known()) return {};
  const int64_t step = os.timeStepNs(files, *info);
  return BlobsFolderLook{stampOf(folder), settledBefore(folder, started, step), folder, started,
                         step};
}

}  // namespace tmbr
