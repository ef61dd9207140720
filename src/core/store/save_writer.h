// Writes a save point into the store: every file to save as a blob unless an
// equal blob exists, then the tree file, then the log (formats in
// docs/store-format.md). Every file appears whole or not at all: each is
// written under a temporary name in the store folder, flushed, and renamed
// into place; the blobs reach the disk before the tree, the tree before the
// log. Killed at any moment, the store is at the old save point or the new.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace tmbr {

class Console;
class Platform;

// Checks that the log, when there is one, can be read and parsed; a save
// must never replace a log it cannot read.
Status checkLogBeforeSave(Platform& os, const std::string& storePath);

Status innerWriteWithDT(Platform& os, Console& console, const std::string& msg,
                        const std::string& inFolder, const std::string& storePath,
                        const std::string& saveStampName, int64_t toWriteDT);

// innerWriteWithDT stamped with the current time.
Status innerWrite(Platform& os, Console& console, const std::string& msg,
                  const std::string& inFolder, const std::string& storePath,
                  const std::string& saveStampName);

// True when nothing but white space remains of `msg` (it is never stored trimmed).
bool messageIsEmpty(const std::string& msg);

}  // namespace tmbr
