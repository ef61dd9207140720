// Putting one file of a save point at its place in the working folder (rls,
// rlsf). The bytes are written beside the place under a temporary name and
// renamed over it, so the place holds the old file or the whole new one,
// never a part; a link standing at the place is replaced, never written
// through; and no folder on the way down may be a link, so nothing is ever
// written outside the folder.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace tmbr {

class Platform;

// Makes the missing folders between `root` and the file `target` (strictly
// inside it), one at a time. Fails, creating nothing further, at a link or
// at anything else that is not a folder.
Status makeWayDown(Platform& os, const std::string& root, const std::string& target);

// Writes `data` as the file `target` (strictly inside `root`), making the
// missing folders on the way. A regular file that stood there keeps its
// permission bits; a new file gets those of every restored file. Fails,
// leaving the place as it was, where a folder stands at it, where the way
// down fails, or where the write or the rename fails (a full disk, a file
// another program holds open).
Status placeFile(Platform& os, const std::string& root, const std::string& target,
                 std::string_view data);

}  // namespace tmbr
