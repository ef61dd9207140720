// The drive letters as partitions.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace tmbr::win {

// One partition per removable drive (A: to Z:) that holds a readable volume:
// device and mount point "E:", the volume's file system, and the options "rw"
// or "ro", then "compress" when the volume compresses files. A drive without
// a medium is left out; the list fails only when the system gives none.
Result<std::vector<Partition>> listPartitions();

}  // namespace tmbr::win
