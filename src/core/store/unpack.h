// Unpacking a save point: every file of its tree file, with the bytes of its
// blob, below a target folder (store format: docs/store-format.md). Used by
// rs, rls and rlsf and by every comparison that needs a save point as a
// plain folder. Nothing is ever written outside the target folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_blocks.h"
#include "core/store/store.h"

namespace tmbr {

class Console;
class Platform;
class TreeIndexes;

// The text the user is shown, in red, for a save point name that is not
// plain or has no tree file; the command goes on.
inline constexpr const char* kUnknownSavePoint = "no log with this name";

// Unpacks the save point `logName` of the store at `storePath` below
// `unpackPath`, which is created first. A name that is not plain, or one
// without a tree file, returns NotFound with kUnknownSavePoint (the folder
// stays, empty); a tree file or blob that cannot be read gives a plain
// "os: <error>" line. Nothing else is printed.
Status readFromStore(Platform& os, Console& console, const std::string& storePath,
                     const std::string& unpackPath, const std::string& logName);

// A file of a save point that could not be written where it belongs.
struct NotWritten {
  std::string key;  // its tree key
  Status why;
};

// Writes the files of `tree` below `unpackPath`, each with the bytes of its
// blob. Keys that are absolute, that climb out of the folder, that name what
// the host cannot hold (tree_keys.h) or the same file as an earlier key, and
// keys whose way down passes a link, are skipped with a plain "os: ..."
// line; so is a blob that cannot be read. Folders are created as needed. A
// folder or file that cannot be written gets an "os: ..." line too, and is
// returned (a file cut short is removed).
std::vector<NotWritten> unpackTree(Platform& os, Console& console, const std::string& storePath,
                                   const std::string& unpackPath, const Tree& tree);

// The texts a save point's entries point into: its tree, and the relative
// paths that are not spelled as their keys are.
struct SavePointTexts {
  TreeMembers tree;
  TextBlocks places;
};

// A file that unpacking save point `logName` would write: its path relative
// to the unpack folder (clean, host separators), its blob's name, the blob's
// size (unless the listing had only its kind) and the stamp of the blob's
// state (stampOf; 0 when not known). The texts live as long as the
// SavePointTexts they were read into.
using UnpackEntryVisitor = std::function<void(std::string_view rel, std::string_view blob,
                                              std::optional<uint64_t> size, uint64_t blobStamp)>;

// Calls `each` for every file unpacking `logName` would write, in tree
// order, without writing anything, its texts read into `texts`: NotFound
// for an unknown name as readFromStore, and the same messages unpacking
// gives for an unreadable tree file, a key that leaves the folder or a blob
// that cannot be read (those entries are left out). Comparisons use this instead of writing the
// save point out to disk. `treeDigest`, when given, receives the digest of
// the tree file's text (0 when it could not be read). `blobs`, when given,
// is asked once the tree is read for a listing of the files folder
// (listBlobs or listBlobKinds) to use instead of listing it again: one that
// another thread may have been making meanwhile. `expect`, when given,
// first learns how many entries there are at most.
using BlobListingWhenDone = std::function<const BlobListing*()>;
Status forEachSavePointEntry(Platform& os, Console& console, const std::string& storePath,
                             const std::string& logName, uint64_t* treeDigest,
                             const BlobListingWhenDone& blobs, SavePointTexts& texts,
                             const UnpackEntryVisitor& each,
                             const std::function<void(size_t count)>& expect = {});

// Save point `logName`'s tree file, opened for reading: NotFound
// (kUnknownSavePoint) for an unknown name.
Result<std::unique_ptr<ReadableFile>> openTreeFile(Platform& os, const std::string& storePath,
                                                   const std::string& logName);
// The part of forEachSavePointEntry after the tree is read: `each` for
// every member of `texts.tree.members` that unpacking would write, in that
// order, with the same messages. A reader that has picked the members
// itself (views of `texts.tree.text`, in key order) starts here.
void forEachTreeMember(Platform& os, Console& console, const std::string& storePath,
                       const BlobListingWhenDone& blobs, SavePointTexts& texts,
                       const UnpackEntryVisitor& each,
                       const std::function<void(size_t count)>& expect = {});

// One file of a save point as unpacking would leave it, read straight from
// the store without unpacking anything.
struct SavedFile {
  bool found = false;  // false: unpacking would leave no file at that name
  std::string bytes;
};

// The file `fileName` (relative to the save point's root; either separator;
// one leading separator allowed) of save point `logName`: the blob of the
// tree key that unpacking would write last at that place, matched as the
// host's file system matches names. NotFound (kUnknownSavePoint) for an
// unknown name. Prints the "os" lines unpacking gives for this file alone:
// its tree file or its blob cannot be read, or its own key is refused. A
// name that leaves the folder, or denotes a folder, is no file.
Result<SavedFile> readSavedFile(Platform& os, Console& console, const std::string& storePath,
                                const std::string& logName, const std::string& fileName);
// The same through the tree indexes `indexes` (tree_index.h), which learn
// the index of a tree file read whole; the caller saves them. Safe on
// several threads with one `indexes`.
Result<SavedFile> readSavedFile(Platform& os, Console& console, const std::string& storePath,
                                const std::string& logName, const std::string& fileName,
                                TreeIndexes& indexes);

struct ReadOutcome {
  std::string target;  // the folder the save point was unpacked into
  Status lookup;       // readFromStore's answer: NotFound when there was no tree file
  std::vector<NotWritten> notWritten;  // files that could not be written there
};

// Unpacks `logName` into the read-out folder of `inFolder`, below a folder
// named after the save point (removed first when it exists). A name that is
// not plain returns NotFound with kUnknownSavePoint, and nothing is removed
// or created.
Result<ReadOutcome> readOut(Platform& os, Console& console, const std::string& inFolder,
                            const std::string& storePath, const std::string& logName);

}  // namespace tmbr
