/*
 * Renders a store's log as text, reading it again on each call and walking the entries from the
 * back so that the last one comes first.
 */
#include "core/store/log_views.h"

#include "base/text.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

// The entries of the log, or none when it is missing, unreadable or
// unparsable: the views then show nothing.
std::vector<LogEntry> logEntries(Platform& os, const std::string& backupsPath) {
  LogRead log = readLog(os, backupsPath);
  return log.parsed() ? std::move(log.entries) : std::vector<LogEntry>{};
}

}  // namespace

std::string logBlock(const LogEntry& entry) {
  std::string block;
  block.append("Save Point Name:  ").append(entry.name).append("\n");
  block.append("Time:  ").append(entry.datetime).append("\n");
  block.append("Message:\n\n");
  // Every piece between line feeds, empty ones included.
  std::string_view msg = entry.msg;
  for (;;) {
    // Without a line feed, `lf` is npos and substr takes all that remains. The message "a\nb\n"
    // gives three lines, the last holding only the four spaces of the indent.
    const size_t lf = msg.find('\n');
    block.append("    ").append(text::trimSpace(msg.substr(0, lf))).append("\n");
    if (lf == std::string_view::npos) break;
    msg.remove_prefix(lf + 1);
  }
  block.append("\n");
  return block;
}

// One word is enough, and it may sit inside a longer one: "fix" matches "prefix". An empty list
// matches nothing.
bool messageMatches(std::string_view msg, const std::vector<std::string_view>& words) {
  for (std::string_view word : words) {
    if (msg.find(word) != std::string_view::npos) return true;
  }
  return false;
}

std::string allLogs(Platform& os, const std::string& backupsPath) {
  const std::vector<LogEntry> entries = logEntries(os, backupsPath);
  std::string shown;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) shown += logBlock(*it);
  return shown;
}

std::string searchLogs(Platform& os, const std::string& backupsPath, std::string_view searchStr) {
  const std::vector<std::string_view> words = text::splitWords(searchStr);
  // Returns before the log is read, as no entry could match.
  if (words.empty()) return {};
  const std::vector<LogEntry> entries = logEntries(os, backupsPath);
  std::string shown;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (messageMatches(it->msg, words)) shown += logBlock(*it);
  }
  return shown;
}

}  // namespace tmbr
