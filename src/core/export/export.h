// Export to a removable drive: the list of writable removable mount points,
// and every project of the root folder with its store folder as one zip
// archive per project in the folder "tamberlock" under a given path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "core/export/zip_writer.h"
#include "platform/platform.h"

namespace tmbr {

class Console;

// The mount points to offer, in the lister's order: those mounted "rw" whose
// text begins with "/run/media" or "/media" (plain prefix tests); on Windows,
// whose lister yields only removable drives, every drive mounted "rw".
std::vector<std::string> getUSBs(const std::vector<Partition>& partitions, PathStyle style);

// The same over the host's partitions; fails when the lister does.
Result<std::vector<std::string>> getUSBs(Platform& os);

// The `lu` table: a header and one numbered row per mount point, aligned.
std::string formatDriveTable(const std::vector<std::string>& mountPoints);

struct ExportOutcome {
  std::vector<std::string> archives;  // written, in project order
  std::vector<Status> failures;       // one per archive that could not be written
  // Set, with the reason, when the root folder could not be listed: the
  // export stopped after emptying the destination, and wrote nothing.
  std::optional<std::string> rootUnreadable;
};

// The projects of `rootPath`, in byte order of their names: folders (not
// links) whose name does not end in "_tmbr" and whose store folder exists.
// Fails when the root folder cannot be listed.
Result<std::vector<std::string>> selectProjects(Platform& os, const std::string& rootPath);

// Empties (or creates) `usbPath`/tamberlock and writes one archive per
// project into it: the project folder's entries, then its store folder's,
// as if the two sat side by side, all bearing the time of the export.
// Refuses, removing nothing, when that folder is the root folder, holds it
// or lies inside it.
// A root folder that cannot be listed is told in `rootUnreadable`.
// `workFolder` anchors relative paths.
Result<ExportOutcome> pushToUSB(Platform& os, Console& console, const std::string& rootPath,
                                const std::string& workFolder, const std::string& usbPath,
                                const ZipOptions& options = {});

}  // namespace tmbr
