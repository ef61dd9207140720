#include "commands/commands.h"
#include "core/update_check.h"

namespace tmbr {

void runUpdateCheck(Platform& os, Console& console) {
  // Without a root folder there is no place for the cache; the run stops at
  // start-up step 4 anyway and says why there.
  Result<std::string> root = GetRootPath(os);
  if (!root.ok()) return;
  const UpdateCheck check{os, console, *root, versionFileUrl(os)};
  if (!hasUpdate(check)) return;
  console.redLine("tamberlock has an update");
  console.redLine("Go to " + downloadSiteUrl() + " and download again.");
  console.plainLine();
}

}  // namespace tmbr
