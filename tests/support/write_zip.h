// The zip writer over one folder: the folder's entries (not the folder
// itself) as the archive's top level. The program itself always archives a
// project and its store side by side (writeZipSources); the tests and
// write_zip_tool use this to look at the writer alone.
#pragma once

#include <string>
#include <vector>

#include "core/console.h"
#include "core/export/zip_writer.h"
#include "platform/platform.h"

namespace tmbr {

// A folder that cannot be listed gives an archive with no entries.
inline Status WriteZip(Platform& os, Console& console, const std::string& inFolder,
                       const std::string& outZipPath, const ZipOptions& options = {}) {
  std::vector<ZipSource> sources;
  Result<std::vector<std::string>> names = os.listFolder(inFolder);
  if (names.ok()) {
    // The walk below the top never follows a link, these entries included.
    for (const std::string& n : *names) sources.push_back({n, os.join(inFolder, n), false});
  } else {
    console.plainLine({"zip:", names.status().message()});
  }
  return writeZipSources(os, console, sources, outZipPath, options);
}

}  // namespace tmbr
