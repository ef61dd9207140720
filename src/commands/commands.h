// The command bodies, one family per file.
#pragma once

#include "commands/command_context.h"

namespace tmbr {

Status cmdIw(CommandContext& ctx);    // status_commands.cpp
Status cmdVofc(CommandContext& ctx);  // status_commands.cpp
Status cmdSw(CommandContext& ctx);    // save_commands.cpp
Status cmdRs(CommandContext& ctx);    // read_commands.cpp
Status cmdRls(CommandContext& ctx);   // read_commands.cpp
Status cmdRlsf(CommandContext& ctx);  // read_commands.cpp
Status cmdVclc(CommandContext& ctx);  // diff_commands.cpp
Status cmdVolc(CommandContext& ctx);  // diff_commands.cpp
Status cmdVas(CommandContext& ctx);   // log_commands.cpp
Status cmdSas(CommandContext& ctx);   // log_commands.cpp
Status cmdLu(CommandContext& ctx);    // export_commands.cpp
Status cmdPu(CommandContext& ctx);    // export_commands.cpp

// Start-up step 1: prints the update notice when a newer version is out.
void runUpdateCheck(Platform& os, Console& console);  // update_commands.cpp

}  // namespace tmbr
