// Unpacking a save point: every file of its tree file, with the bytes of its
// blob, below a target folder (store format: docs/store-format.md). Used by
// rs, rls and rlsf and by every comparison that needs a save point as a
// plain folder. Nothing is ever written outside the target folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/store.h"

namespace tmbr {

class Console;
class Platform;

// Unpacks the save point `logName` of the store at `storePath` below
// `unpackPath`, which is created first. A name that is not plain, or one
// without a tree file, gives the red line "no log with this name" (the folder
// stays, empty); a tree file or blob that cannot be read gives a plain
// "os: <error>" line. Nothing else is printed and the caller learns nothing.
void readFromStore(Platform& os, Console& console, const std::string& storePath,
                   const std::string& unpackPath, const std::string& logName);

// Writes the files of `tree` below `unpackPath`, each with the bytes of its
// blob. Keys that are absolute or that climb out of the folder, and keys
// whose way down passes a link, are skipped with a plain "os: ..." line; so
// is a blob that cannot be read. Folders are created as needed; failures to
// create folders or to write files are not reported.
void unpackTree(Platform& os, Console& console, const std::string& storePath,
                const std::string& unpackPath, const Tree& tree);

// A file that unpacking save point `logName` would write: its path relative
// to the unpack folder (clean, host separators) and its blob's name.
struct UnpackEntry {
  std::string rel;
  std::string blob;
  uint64_t size = 0;  // the blob's size
};

// The files unpacking `logName` would write, in tree order, without writing
// anything, and with the same messages unpacking gives for an unknown name,
// an unreadable tree file, a key that leaves the folder or a blob that
// cannot be read (those entries are left out). Comparisons use this instead
// of writing the save point out to disk.
std::vector<UnpackEntry> savePointEntries(Platform& os, Console& console,
                                          const std::string& storePath, const std::string& logName);

// Unpacks `logName` into the read-out folder of `inFolder`, below a folder
// named after the save point (removed first when it exists), then prints
// "Read to:  <folder>". A name that is not plain only prints the red line
// "no log with this name".
void readOut(Platform& os, Console& console, const std::string& inFolder,
             const std::string& storePath, const std::string& logName);

}  // namespace tmbr
