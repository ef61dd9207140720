#include "commands/commands.h"
#include "core/export/export.h"

namespace tmbr {

Status cmdLu(CommandContext& ctx) {
  // The drive list is the one thing lu does: without it the process stops.
  Result<std::vector<std::string>> drives = getUSBs(ctx.os);
  if (!drives.ok()) return Status::Fatal(drives.status().message());
  ctx.console.write(formatDriveTable(*drives));
  return Status::Ok();
}

Status cmdPu(CommandContext& ctx) {
  Result<ExportOutcome> outcome =
      pushToUSB(ctx.os, ctx.console, ctx.locations.rootPath, ctx.workFolder, ctx.args[0]);
  if (!outcome.ok()) return outcome.status();
  if (outcome->rootUnreadable) return Status::Fatal(*outcome->rootUnreadable);
  const std::vector<Status>& failures = outcome->failures;
  if (failures.empty()) {
    ctx.console.plainLine("done");
    return Status::Ok();
  }
  // One red line per archive that is missing; the last one ends the run.
  for (size_t i = 0; i + 1 < failures.size(); ++i) ctx.console.redLine(failures[i].message());
  return failures.back();
}

}  // namespace tmbr
