// The two sides of a comparison: ordered files, each with its path relative
// to the side's root and the place its bytes are read from. A side is built
// from the working folder's selection, a plain folder, or a tree file, so the
// last save point is compared without being written out to disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "core/store/unpack.h"

namespace tmbr {

class Console;
class Platform;
struct FileState;

// Its names point into what the side was made from (the paths given to
// sideFromPaths) or into the side's own `texts`.
// 56 bytes: a side of a large project holds one for every file.
struct SideFile {
  static constexpr uint64_t kUnknownSize = UINT64_MAX;

  SideFile() = default;
  SideFile(std::string_view relPath, std::string_view blobName, std::optional<uint64_t> sizeIfKnown,
           const FileState* walkState, uint64_t blobStateStamp)
      : rel(relPath),
        blob(blobName),
        state(walkState),
        blobStamp(blobStateStamp),
        knownSize(sizeIfKnown.value_or(kUnknownSize)) {}

  // Its size, when already known.
  std::optional<uint64_t> size() const {
    return knownSize == kUnknownSize ? std::nullopt : std::optional<uint64_t>(knownSize);
  }

  std::string_view rel;   // clean, host separators, no leading separator
  std::string_view blob;  // the blob's name for a tree side, else empty
  // For a working file, its state as the walk saw it (owned by the
  // selection the side was made from); else null.
  const FileState* state = nullptr;
  uint64_t blobStamp = 0;  // for a tree side, the stamp of the blob's state
  uint64_t knownSize = kUnknownSize;
};

// The order of a side's files: walk order (walkOrderLess of their rel), or
// the byte order of their rels, in which a tree lists its files nearly
// always already. Two sides are compared in walk order unless both are in
// byte order (or empty); a side in byte order is never compared with a
// non-empty side in walk order.
enum class SideOrder { kWalk, kBytes };

// One side: its files in its order, each rel once, so that two sides are
// compared by one pass over both.
struct Side {
  Side() = default;
  // Moved, never copied: its files point into its own names.
  Side(Side&&) = default;
  Side& operator=(Side&&) = default;
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  std::vector<SideFile> files;
  SideOrder order = SideOrder::kWalk;
  // For a save point, the texts of its files' relative paths and blob names.
  std::unique_ptr<SavePointTexts> texts;
  // Where the bytes are: below `root` for files of a folder, in the files
  // folder of the store at `storePath` for a save point.
  std::string root;
  std::string storePath;
  uint64_t treeDigest = 0;  // for a save point, the digest of its tree file's text

  // The full path of a file's bytes (a working file or a blob).
  std::string source(Platform& os, const SideFile& f) const;
};

// Files under `root` given as full paths: rel is the path without the prefix.
// `sizes` and `states`, when given, hold the size and the state of each path.
// The side points into `paths`, which must outlive it.
Side sideFromPaths(Platform& os, const std::string& root, const std::vector<std::string>& paths,
                   const std::vector<uint64_t>* sizes = nullptr,
                   const std::vector<FileState>* states = nullptr);

// The files that unpacking save point `logName` would write, in the order a
// walk of the unpacked folder would list them (or in byte order, for
// `order` kBytes), with the same messages: an
// "os" line for a tree file or blob that cannot be read, or a tree entry
// that leaves the folder. An unknown name gives NotFound (kUnknownSavePoint);
// the comparison then goes on with an empty side.
// `blobs`, when given, is asked once the tree is read for a listing of the
// store's files folder to use (listBlobs, or listBlobKinds: then sizes and
// stamps may be unknown).
Result<Side> sideFromSavePoint(Platform& os, Console& console, const std::string& storePath,
                               const std::string& logName, const BlobListingWhenDone& blobs = {},
                               SideOrder order = SideOrder::kWalk);

// The sides of save points `olderName` and `newerName`, in byte order, to
// be compared with each other: read at once (the newer on a second thread)
// with one listing of the blobs that tells their kinds only. The lines of
// each read are shown in turn, the older's first, and after each
// `afterSide` is told how the read went; a read that failed (an unknown
// name) gives an empty side. Files the two save points hold alike (one
// key, one blob that is there) may be left out of both sides, since no
// comparison of the two can find them changed.
struct TwoSides {
  Side older, newer;
};
TwoSides sidesOfTwoSavePoints(Platform& os, Console& console, const std::string& storePath,
                              const std::string& olderName, const std::string& newerName,
                              const std::function<void(const Status&)>& afterSide);

// Sorts relative paths in the order of a depth-first walk that lists each
// folder's entries in byte order.
bool walkOrderLess(char separator, std::string_view a, std::string_view b);

// The bytes of a file; a file that cannot be read counts as empty.
std::string readOrEmpty(Platform& os, const std::string& path);

// Whether two files, their bytes at `aSource` and `bSource`, hold the same
// bytes; a file that cannot be read counts as empty. Equal blob names are
// equal contents.
bool sameContent(Platform& os, const SideFile& a, const std::string& aSource, const SideFile& b,
                 const std::string& bSource);

}  // namespace tmbr
