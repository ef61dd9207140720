// The files of a store's caches: kept in the user's cache folder, outside
// the store, never needed to read a store, and rebuilt whenever they are
// missing or in doubt (format: docs/caches.md). This file holds what the
// caches share: where a store's cache files live, and a little-endian
// reader and writer for their fields with a closing checksum.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tmbr {

class Platform;

// The cache file of kind `suffix` ("work", "blobs") of the store at
// `storePath`; nullopt when the host has no cache folder.
std::optional<std::string> cacheFilePath(Platform& os, const std::string& storePath,
                                         std::string_view suffix);

class MappedFile;

// The bytes of a cache file as read: mapped into memory where the host maps
// files (Platform::mapFile; cache files are only ever replaced by a rename),
// else a copy. Moving it leaves the bytes where they are.
class CacheBytes {
 public:
  CacheBytes();
  explicit CacheBytes(std::unique_ptr<MappedFile> file);
  CacheBytes(CacheBytes&&) noexcept;
  CacheBytes& operator=(CacheBytes&&) noexcept;
  ~CacheBytes();
  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }  // NOLINT: read as bytes
  bool empty() const { return view_.empty(); }
  void clear();

 private:
  std::unique_ptr<MappedFile> file_;
  std::string_view view_;
};

// The bytes of a cache file; empty when it is missing or cannot be read.
CacheBytes readCacheFile(Platform& os, const std::string& path);

class CacheWriter {
 public:
  // Starts with the 8-byte magic and the format version.
  CacheWriter(std::string_view magic, uint32_t version);
  ~CacheWriter();
  CacheWriter(const CacheWriter&) = delete;
  CacheWriter& operator=(const CacheWriter&) = delete;
  void u16(uint16_t v) { fixed(v, 2); }
  void u32(uint32_t v) { fixed(v, 4); }
  void u64(uint64_t v) { fixed(v, 8); }
  void i64(int64_t v) { fixed(static_cast<uint64_t>(v), 8); }
  void text(std::string_view s);  // u32 length, then the bytes
  // The bytes written, followed by the checksum of them all (with a sink,
  // what the sink has not had yet).
  std::string finish();

  // From now on, whenever what is held passes a piece's size, hands it to
  // `sink` and keeps none of it: a file of many entries is never held
  // whole. The checksum still covers every byte. A sink that fails is not
  // called again.
  void streamTo(std::function<bool(std::string_view piece)> sink);
  // False once the sink has failed.
  bool streaming() const { return !sinkFailed_; }

 private:
  struct Digest;
  void fixed(uint64_t v, int bytes);
  void handOn();  // a full piece to the sink
  std::string out_;
  std::function<bool(std::string_view)> sink_;
  std::unique_ptr<Digest> digest_;  // of what the sink has had
  bool sinkFailed_ = false;
};

// Writes a cache file of `magic` and `version` whose fields `fill` writes,
// a piece at a time, so that a cache of many entries is never held whole:
// under a temporary name, then renamed over the old one, creating its
// folder. Failures are dropped: a cache that cannot be written only means
// the next command reads more. `mayReplace`, when given, is asked once the
// new file is complete and before it replaces the old one (it may wait): on
// false the new file is dropped.
void writeCacheFile(Platform& os, const std::string& path, std::string_view magic, uint32_t version,
                    const std::function<void(CacheWriter& out)>& fill,
                    const std::function<bool()>& mayReplace = {});

class CacheReader {
 public:
  // Checks the magic, the version and the closing checksum; when any is
  // wrong, ok() is false and every read gives zero.
  CacheReader(std::string_view bytes, std::string_view magic, uint32_t version);
  bool ok() const { return ok_; }
  // True once every byte before the checksum has been read, and nothing
  // was read past it.
  bool atEnd() const { return ok_ && pos_ == end_; }
  uint16_t u16() { return static_cast<uint16_t>(fixed(2)); }
  uint32_t u32() { return static_cast<uint32_t>(fixed(4)); }
  uint64_t u64() { return fixed(8); }
  int64_t i64() { return static_cast<int64_t>(fixed(8)); }
  std::string_view text();
  // Where the next read starts, and a reader of the same checked bytes
  // that starts at such a place, to read a field again later.
  size_t position() const { return pos_; }
  CacheReader at(size_t position) const {
    CacheReader r = *this;
    r.pos_ = position;
    return r;
  }

 private:
  uint64_t fixed(int bytes);
  std::string_view bytes_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool ok_ = false;
};

// Reads `count` entries with `readOne` (Entry readOne(CacheReader&)); their
// keys (`keyOf`) must rise strictly, and the entries must end the file.
// nullopt when any of that does not hold: the file is damaged.
template <typename Entry, typename ReadOne, typename KeyOf>
std::optional<std::vector<Entry>> readSortedEntries(CacheReader& in, uint64_t count,
                                                    ReadOne readOne, KeyOf keyOf) {
  std::vector<Entry> entries;
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    Entry e = readOne(in);
    if (!entries.empty() && !(keyOf(entries.back()) < keyOf(e))) return std::nullopt;
    entries.push_back(e);
  }
  if (!in.atEnd() || entries.size() != count) return std::nullopt;
  return entries;
}

}  // namespace tmbr
