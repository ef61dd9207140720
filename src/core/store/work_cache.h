// The working-file cache of a store: for its last save point, what the host
// said about each working file (FileState) and about its blob (a stamp of
// the blob's state) when that file's bytes were last found equal to the
// blob's. A file whose state still matches, whose blob is in the same state,
// and which has not changed since shortly before the entry was taken, holds
// those bytes still: it need not be read. Anything in doubt is read, as
// without the cache. The cache may also keep the settled state of the
// store's files folder (BlobsFolderLook) in which its blobs' stamps were
// told: while the folder is found in that state again, no blob was added,
// removed or renamed over, and blobs are never written in place, so each
// blob is in the state its entries noted without a look at it. Kept in the
// user's cache folder (cache_file.h; format in docs/caches.md): a missing,
// damaged or outdated cache only means that files are read.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash_slots.h"
#include "base/text_blocks.h"
#include "core/selection/file_selection.h"
#include "core/store/cache_file.h"
#include "platform/platform.h"

namespace tmbr {

class BlobListing;

// The coarsest time step of the file systems a project may live on (FAT
// keeps times to 2 s): a file whose times lie closer than this to the moment
// an entry was taken may have changed again within the same tick.
inline constexpr int64_t kTimeGranularityNs = Platform::kCoarsestTimeStepNs;

// The size in bytes of the working-file cache of the store at `storePath`
// (about 110 bytes a file; 0 when there is none): a measure of a project's
// size that costs one look at one file.
uint64_t workCacheSize(Platform& os, const std::string& storePath);

class WorkCache {
 public:
  WorkCache() = default;
  // Moved, never copied: the loaded entries are read from its own file.
  WorkCache(WorkCache&&) = default;
  WorkCache& operator=(WorkCache&&) = default;
  WorkCache(const WorkCache&) = delete;
  WorkCache& operator=(const WorkCache&) = delete;

  // A cache that knows nothing yet; what is noted is known as of `startedNs`.
  static WorkCache empty(int64_t startedNs) {
    WorkCache c;
    c.startedNs_ = startedNs;
    return c;
  }

  // The cache of the store at `storePath` when it was written for save point
  // `saveName` with the tree text whose digest is `treeDigest`; an empty
  // cache otherwise. `startedNs` is the clock at the start of this command,
  // before any file was looked at: what this command notes is known as of
  // that moment.
  static WorkCache load(Platform& os, const std::string& storePath, const std::string& saveName,
                        uint64_t treeDigest, int64_t startedNs);
  // The same before the tree is read: the cache of `saveName` whatever its
  // tree, to be kept by keepOnlyFor once the tree's digest is known.
  static WorkCache loadForAnyTree(Platform& os, const std::string& storePath,
                                  const std::string& saveName, int64_t startedNs);
  // Forgets what was loaded unless it was written for the tree text whose
  // digest is `treeDigest`.
  void keepOnlyFor(uint64_t treeDigest);

  // True when the cache kept the files folder's state and the folder, whose
  // stamp is `folderStampNow` (BlobsFolderLook), is still in it: every
  // entry's blob stamp then holds without a look at the blob.
  bool blobsAsNoted(uint64_t folderStampNow) const {
    return !bytes_.empty() && blobsFolder_ != 0 && blobsFolder_ == folderStampNow;
  }
  // Whether anything was loaded: a listing of the blobs that tells their
  // file numbers is then worth making (vouchForBlobs).
  bool loaded() const { return !bytes_.empty(); }
  // Decides for which entries the noted blob state holds without a look at
  // the blob: for all of them while blobsAsNoted(folderStampNow); else for
  // each whose blob `listed` (when given) tells with the very file number
  // it noted, the same file, which no command ever rewrites in place.
  void vouchForBlobs(uint64_t folderStampNow, const BlobListing* listed);
  // The state of blob `blob` that the entry for `key` noted, when it noted
  // that blob and vouchForBlobs vouched for it.
  struct NotedBlob {
    uint64_t stamp = 0;
    uint64_t fileId = 0;
    bool operator==(const NotedBlob&) const = default;
  };
  std::optional<NotedBlob> vouchedBlob(std::string_view key, std::string_view blob) const;
  // The loaded entry for a key, looked up once for several of the questions
  // here (an empty one when there is none).
  struct Looked {
    std::optional<size_t> entry;
  };
  Looked lookUp(std::string_view key) const { return Looked{indexOf(key)}; }
  std::optional<NotedBlob> vouchedBlob(const Looked& looked, std::string_view blob) const;
  // Each vouched-for entry's blob, its noted state, and its size (the size
  // of the file that held its bytes), in key order.
  void forEachVouchedBlob(const std::function<void(std::string_view blob, const NotedBlob& noted,
                                                   uint64_t size)>& each) const;

  // True when the file at tree key `key`, in state `now`, is known to hold
  // the bytes of blob `blob`, whose state has the stamp `blobStamp`.
  bool knownToHold(std::string_view key, std::string_view blob, uint64_t blobStamp,
                   const FileState& now) const;
  bool knownToHold(const Looked& looked, std::string_view blob, uint64_t blobStamp,
                   const FileState& now) const;

  struct Held {
    std::string_view blob;  // empty when nothing is known
    uint64_t blobStamp = 0;
  };
  // The blob the file at `key`, in state `now`, is known to hold, provided
  // that blob is still in the state of the stamp.
  Held knownBlob(std::string_view key, const FileState& now) const;

  // Notes that the file at `key`, in state `state`, holds the bytes of
  // `blob`, whose state has the stamp `blobStamp` and whose file number is
  // `blobFile` (0 when not known). Only regular files are noted. The cache
  // keeps its own copies of the three.
  void note(std::string_view key, std::string_view blob, uint64_t blobStamp, const FileState& state,
            uint64_t blobFile = 0);
  // The same without copies: the caller keeps `key`, `blob` and `*state`
  // alive and unchanged until save() (a comparison's own sides and states).
  void noteKept(std::string_view key, std::string_view blob, uint64_t blobStamp,
                const FileState* state, uint64_t blobFile = 0);

  // Room for `count` notes, so that noting many files does not make the
  // list of notes grow past what it holds.
  void reserveNotes(size_t count) { noted_.reserve(count); }

  // Writes what was noted as the cache of `saveName` (tree digest
  // `treeDigest`), unless it says nothing new. Failures are silent. Ends
  // the cache's use: afterwards it knows nothing. `blobsFolder`, when not 0,
  // is the settled stamp of the files folder (BlobsFolderLook::toKeep) taken
  // before any blob stamp noted was told: one told later, or carried over
  // while the folder stayed in that state, holds for it. `mayReplace`, when
  // given, is asked before the new file replaces the old one
  // (writeCacheFile): a cache can be made beside the work it is for and put
  // in place only once that work is done.
  void save(Platform& os, const std::string& storePath, const std::string& saveName,
            uint64_t treeDigest, uint64_t blobsFolder = 0,
            const std::function<bool()>& mayReplace = {});

  // A note as its caller holds it; one without a known state (a null or
  // unknown `state`) notes nothing.
  struct Note {
    std::string_view key;
    std::string_view blob;
    uint64_t blobStamp = 0;
    const FileState* state = nullptr;
    uint64_t blobFile = 0;  // the blob's file number, 0 when not known
  };
  // The same as noting `count` notes, `noteAt(i)` for each i in turn, and
  // saving, but without a list of them beside the loaded cache: the caller
  // keeps what they point to alive and unchanged during the call. Only for
  // a cache with nothing noted.
  void saveNotes(Platform& os, const std::string& storePath, const std::string& saveName,
                 uint64_t treeDigest, uint64_t blobsFolder, size_t count,
                 const std::function<Note(size_t)>& noteAt);

 private:
  struct Entry {
    std::string_view key;
    std::string_view blob;
    uint64_t blobStamp = 0;
    uint64_t blobFile = 0;
    FileState state;
  };
  // Copies of noted texts and states, in blocks that never move.
  struct Kept {
    TextBlocks texts;
    std::deque<FileState> states;
  };
  static Entry readEntry(CacheReader& r);
  static WorkCache loadChecked(Platform& os, const std::string& storePath,
                               const std::string& saveName, std::optional<uint64_t> treeDigest,
                               int64_t startedNs);
  // The index of the loaded entry for `key`, if there is one.
  std::optional<size_t> indexOf(std::string_view key) const;
  std::optional<Entry> find(std::string_view key) const;
  Entry entryAt(size_t i) const;
  bool trusted(const Entry& e, const FileState& now) const;
  // Whether the notes say nothing the loaded cache does not say already.
  bool holdsNothingNew(const std::string& saveName, uint64_t treeDigest, uint64_t blobsFolder,
                       size_t count, const std::function<Note(size_t)>& noteAt) const;
  // Lets go of the loaded cache.
  void forgetLoaded();
  // Writes `notes` (each with a known state) as the cache of `saveName`.
  void write(Platform& os, const std::string& storePath, const std::string& saveName,
             uint64_t treeDigest, uint64_t blobsFolder, std::vector<Note> notes,
             const std::function<bool()>& mayReplace = {}) const;

  // The loaded file, and where each of its entries begins in it, by key in
  // byte order: an entry is read from the file when it is asked for, so a
  // loaded cache takes little more room than its file.
  CacheBytes bytes_;
  CacheReader reader_{std::string_view(), "", 0};  // of bytes_, once checked
  std::vector<uint32_t> entryAt_;
  HashSlots byKey_;  // the entries by their keys
  std::string saveName_;
  uint64_t treeDigest_ = 0;
  uint64_t blobsFolder_ = 0;  // the files folder's kept stamp, 0 for none
  // Which entries' blob states hold without a look (vouchForBlobs).
  bool vouchAll_ = false;
  std::vector<bool> vouched_;
  bool vouchesFor(size_t entry) const {
    return vouchAll_ || (entry < vouched_.size() && vouched_[entry]);
  }
  int64_t takenNs_ = 0;      // when the loaded entries were known
  int64_t startedNs_ = 0;    // when what is noted now is known
  std::vector<Note> noted_;  // 48 bytes each, texts and states held by the caller or `kept_`
  Kept kept_;
};

}  // namespace tmbr
