/*
 * Turns a cache's fields into checksummed little-endian bytes and back, and names, maps and
 * replaces the files that hold them. writeCacheFile sends a CacheWriter's pieces to a temporary
 * file, the checksum last, and that file takes the final name only once every piece was written.
 * On the way back, readCacheFile yields the bytes, and a CacheReader checks them whole before it
 * gives out a field. The reader only borrows the bytes, so the CacheBytes must outlive it. A
 * failed read leaves the reader failed for good, so a caller may read several fields and test ok()
 * once afterwards.
 */
#include "core/store/cache_file.h"

#include <array>
#include <memory>
#include <utility>

#define XXH_INLINE_ALL
#include <xxhash.h>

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
  // The high half goes first, each half at a fixed eight digits, so the name has one length:
  // digest 0x0000000100000002 with suffix "work" gives 0000000100000002.work.
  const uint64_t digest = contentDigest(os.nameKey(storePath));
  text::appendHex(name, static_cast<uint32_t>(digest >> 32), 8);
  text::appendHex(name, static_cast<uint32_t>(digest), 8);
  name += ".";
  name += suffix;
  return os.join(*folder, kCacheFolderName, name);
}

CacheBytes::CacheBytes() = default;
CacheBytes::CacheBytes(std::unique_ptr<MappedFile> file) : file_(std::move(file)) {
  if (file_) view_ = file_->bytes();
}
// Moving a string_view only copies it, so the source's view is emptied by hand; otherwise it would
// still point at bytes that the source no longer owns.
CacheBytes::CacheBytes(CacheBytes&& other) noexcept
    : file_(std::move(other.file_)), view_(std::exchange(other.view_, {})) {}
CacheBytes& CacheBytes::operator=(CacheBytes&& other) noexcept {
  file_ = std::move(other.file_);
  view_ = std::exchange(other.view_, {});
  return *this;
}
CacheBytes::~CacheBytes() = default;
void CacheBytes::clear() {
  file_.reset();
  view_ = {};
}

CacheBytes readCacheFile(Platform& os, const std::string& path) {
  Result<std::unique_ptr<MappedFile>> file = os.mapFile(path);
  // A missing file becomes empty bytes, which CacheReader refuses as too short, so callers need no
  // separate path for it.
  if (!file.ok()) return CacheBytes();
  return CacheBytes(std::move(*file));
}

namespace {
// What a streaming writer holds before it hands it on.
constexpr size_t kPieceBytes = 64 * 1024;
}  // namespace

struct CacheWriter::Digest {
  XXH3_state_t state;
};

CacheWriter::CacheWriter(std::string_view magic, uint32_t version) {
  // The magic is cut or zero-padded to exactly eight bytes, and CacheReader shapes the one it
  // expects in the same way.
  out_.assign(magic.substr(0, kMagicBytes));
  out_.resize(kMagicBytes, '\0');
  u32(version);
}

CacheWriter::~CacheWriter() = default;

void CacheWriter::fixed(uint64_t v, int bytes) {
  // The low byte goes first whatever the host's byte order: u32(0x01020304) appends 04 03 02 01.
  // The array limits `bytes` to 8.
  std::array<char, 8> b{};
  for (int i = 0; i < bytes; ++i)
    b[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  out_.append(b.data(), static_cast<size_t>(bytes));
  // Tested after the append, so a piece may be longer than kPieceBytes but never splits a number.
  if (sink_ && out_.size() >= kPieceBytes) handOn();
}

void CacheWriter::text(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  out_.append(s);
  if (sink_ && out_.size() >= kPieceBytes) handOn();
}

// Must come before finish(). What is already held, such as the magic and version, stays in out_
// and leaves with the first piece, so the digest started here still covers it.
void CacheWriter::streamTo(std::function<bool(std::string_view piece)> sink) {
  sink_ = std::move(sink);
  digest_ = std::make_unique<Digest>();
  XXH3_64bits_reset(&digest_->state);
  out_.reserve(kPieceBytes + kPieceBytes / 4);
}

void CacheWriter::handOn() {
  // The digest takes the piece before out_ is cleared. After a sink failure pieces are still
  // dropped here, so memory stays bounded while the caller goes on writing.
  XXH3_64bits_update(&digest_->state, out_.data(), out_.size());
  if (!sinkFailed_ && !sink_(out_)) sinkFailed_ = true;
  out_.clear();
}

std::string CacheWriter::finish() {
  uint64_t sum = 0;
  // Both branches must give the same sum for the same bytes, because CacheReader checks with
  // contentDigest however the file was written.
  if (digest_) {
    XXH3_64bits_update(&digest_->state, out_.data(), out_.size());
    sum = XXH3_64bits_digest(&digest_->state);
  } else {
    sum = contentDigest(out_);
  }
  for (size_t i = 0; i < kChecksumBytes; ++i) {
    out_.push_back(static_cast<char>((sum >> (8 * i)) & 0xff));
  }
  return std::move(out_);
}

void writeCacheFile(Platform& os, const std::string& path, std::string_view magic, uint32_t version,
                    const std::function<void(CacheWriter& out)>& fill,
                    const std::function<bool()>& mayReplace) {
  (void)os.makeFolders(os.dir(path), kCacheFolderMode);
  // The temporary file lies in the same folder as the final one, since a rename cannot cross file
  // systems.
  Result<std::unique_ptr<WholeFile>> file =
      WholeFile::create(os, path + ".tmp-" + UntestedRandomString(12), path, kCacheFileMode);
  if (!file.ok()) return;
  WholeFile& f = **file;
  CacheWriter out(magic, version);
  out.streamTo([&f](std::string_view piece) { return f.append(piece).ok(); });
  fill(out);
  const std::string rest = out.finish();
  // A file that missed a piece, or that cannot be finished, is never put in
  // place (WholeFile removes it). Not forced onto the disk: a cache cut
  // short by a crash fails its checksum and is rebuilt. Its writing is
  // begun, though, so that replacing the last cache does not wait for it.
  if (!out.streaming() || !f.append(rest).ok()) return;
  f.out().startWriteBack();
  if (f.finish(/*sync=*/false).ok() && (!mayReplace || mayReplace())) {
    (void)f.moveIntoPlace();
  }
}

CacheReader::CacheReader(std::string_view bytes, std::string_view magic, uint32_t version)
    : bytes_(bytes) {
  // The least is 8 + 4 + 8 = 20 bytes. This keeps the subtraction for end_ from wrapping and
  // leaves room for the version.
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
  // Set before the version is read, because fixed() gives only zero while ok_ is false.
  ok_ = true;
  pos_ = kMagicBytes;
  if (u32() != version) ok_ = false;  // another version's layout: not ours to read
}

uint64_t CacheReader::fixed(int bytes) {
  // Compares what is left rather than pos_ + bytes, which cannot wrap while pos_ is at most end_.
  // A place passed to at() must therefore come from position().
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

// The result is a view into the reader's bytes, not a copy, and is valid only as long as they are.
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
