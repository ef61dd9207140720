// The views of a store's log: every save point, or those whose message holds
// a search word, newest first, as one text for the pager.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.h"

namespace tmbr {

class Platform;

// One entry's block:
//   Save Point Name:  <name>
//   Time:  <datetime>
//   Message:
//   (empty line)
//       <each line of the message, trimmed of white space>
//   (empty line)
std::string logBlock(const LogEntry& entry);

// True when at least one word occurs in the message (bytes, case-sensitive).
bool messageMatches(std::string_view msg, const std::vector<std::string_view>& words);

// The blocks of all entries, last entry first; "" when logs.json of the store
// folder `backupsPath` is missing, unreadable or unparsable.
std::string allLogs(Platform& os, const std::string& backupsPath);

// The same for the entries whose message holds a word of `searchStr`; a blank
// search string has no words and shows nothing.
std::string searchLogs(Platform& os, const std::string& backupsPath, std::string_view searchStr);

}  // namespace tmbr
