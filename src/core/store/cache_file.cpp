#include "core/store/cache_file.h"

#include <memory>

#include "base/text.h"
#include "core/locations.h"
#include "core/store/blob_index.h"
#include "core/whole_file.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

constexpr const char* kCacheFolderName = "tamberlock";
constexpr size_t kMagicBytes = 8;
constexpr size_t kChecksumBytes = 8;
// Private to the user: the caches name the user's files.
constexpr uint32_t kCacheFileMode = 0600;
constexpr uint32_t kCacheFolderMode = 0700;

}  // namespace

std::optional<std::string> cacheFilePath(Platform& os, const std::string& storePath,
                                         std::string_view suffix) {
  Result<std::string> folder = os.userCacheFolder();
  if (!folder.ok() || folder->empty()) return std::nullopt;
  // One name per store: the digest of the form under which the host tells
  // its path apart from others.
  std::string name;
  const uint64_t digest = contentDigest(os.nameKey(storePath));
  text::appendHex(name, static_cast<uint32_t>(digest >> 32), 8);
  text::appendHex(name, static_cast<uint32_t>(digest), 8);
  name += ".";
  name += suffix;
  return os.join(*folder, kCacheFolderName, name);
}

std::optional<std::string> readCacheFile(Platform& os, const std::string& path) {
  Result<std::string> bytes = os.readFile(path);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

void writeCacheFile(Platform& os, const std::string& path, std::string_view bytes) {
  (void)os.makeFolders(os.dir(path), kCacheFolderMode);
  Result<std::unique_ptr<WholeFile>> file =
      WholeFile::create(os, path + ".tmp-" + UntestedRandomString(12), path, kCacheFileMode);
  if (!file.ok()) return;
  // Not forced onto the disk: a cache cut short by a crash fails its
  // checksum and is rebuilt.
  if ((*file)->append(bytes).ok() && (*file)->finish(/*sync=*/false).ok()) {
    (void)(*file)->moveIntoPlace();
  }
}

CacheWriter::CacheWriter(std::string_view magic, uint32_t version) {
  out_.assign(magic.substr(0, kMagicBytes));
  out_.resize(kMagicBytes, '\0');
  u32(version);
}

void CacheWriter::fixed(uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void CacheWriter::text(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  out_.append(s);
}

std::string CacheWriter::finish() {
  const uint64_t sum = contentDigest(out_);
  fixed(sum, kChecksumBytes);
  return std::move(out_);
}

CacheReader::CacheReader(std::string_view bytes, std::string_view magic, uint32_t version)
    : bytes_(bytes) {
  if (bytes.size() < kMagicBytes + 4 + kChecksumBytes) return;
  std::string want(magic.substr(0, kMagicBytes));
  want.resize(kMagicBytes, '\0');
  if (bytes.substr(0, kMagicBytes) != want) return;
  end_ = bytes.size() - kChecksumBytes;
  uint64_t stored = 0;
  for (size_t i = 0; i < kChecksumBytes; ++i) {
    stored |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[end_ + i])) << (8 * i);
  }
  if (stored != contentDigest(bytes.substr(0, end_))) return;
  ok_ = true;
  pos_ = kMagicBytes;
  if (u32() != version) ok_ = false;  // another version's layout: not ours to read
}

uint64_t CacheReader::fixed(int bytes) {
  if (!ok_ || end_ - pos_ < static_cast<size_t>(bytes)) {
    ok_ = false;
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[pos_ + static_cast<size_t>(i)]))
         << (8 * i);
  }
  pos_ += static_cast<size_t>(bytes);
  return v;
}

std::string_view CacheReader::text() {
  const uint32_t n = u32();
  if (!ok_ || end_ - pos_ < n) {
    ok_ = false;
    return {};
  }
  std::string_view s = bytes_.substr(pos_, n);
  pos_ += n;
  return s;
}

}  // namespace tmbr
