// The Linux mount table (/proc/self/mounts) and file-system list
// (/proc/filesystems) as text in, partition records out. Kept apart from the
// reading of the files so that it can be tested on any host.
#pragma once

#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tmbr {

// Mounts in table order whose file system is not marked "nodev" in
// `filesystems`. Fields are separated by blanks; "\040" and the other octal
// escapes of the table are decoded; options are split at commas.
std::vector<Partition> parseMountTable(std::string_view mounts, std::string_view filesystems);

}  // namespace tmbr
