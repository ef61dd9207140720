// Hunks of an edit script and their unified text.
#include <algorithm>

#include "core/diff/line_diff.h"

namespace tmbr {

namespace {

// A maximal run of removed and added lines.
struct Change {
  size_t opBegin = 0;
  size_t opEnd = 0;
  size_t oldBegin = 0;  // s: the first removed old line, or where the additions go
  size_t oldEnd = 0;    // e: s plus the removed lines
  size_t newBegin = 0;
  size_t newEnd = 0;
};

std::vector<Change> changesOf(const EditScript& script) {
  std::vector<Change> changes;
  size_t i = 0;
  size_t j = 0;
  const std::vector<EditOp>& ops = script.ops;
  for (size_t p = 0; p < ops.size();) {
    if (ops[p] == EditOp::kKeep) {
      ++i;
      ++j;
      ++p;
      continue;
    }
    Change c;
    c.opBegin = p;
    c.oldBegin = i;
    c.newBegin = j;
    for (; p < ops.size() && ops[p] != EditOp::kKeep; ++p) {
      if (ops[p] == EditOp::kRemove) {
        ++i;
      } else {
        ++j;
      }
    }
    c.opEnd = p;
    c.oldEnd = i;
    c.newEnd = j;
    changes.push_back(c);
  }
  return changes;
}

void appendLine(std::string& out, char prefix, std::string_view line) {
  out.push_back(prefix);
  out.append(line);
  if (line.empty() || line.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

// " -start" or " -start,count": a count of 0 or 1 is left out.
void appendRange(std::string& out, char sign, size_t first, size_t count) {
  out.push_back(' ');
  out.push_back(sign);
  out.append(std::to_string(first + 1));
  if (count >= 2) {
    out.push_back(',');
    out.append(std::to_string(count));
  }
}

}  // namespace

std::vector<Hunk> buildHunks(const EditScript& script) {
  const std::vector<Change> changes = changesOf(script);
  std::vector<Hunk> hunks;
  if (changes.empty()) return hunks;

  size_t oldLines = 0;
  for (EditOp op : script.ops) oldLines += op != EditOp::kAdd ? 1 : 0;

  auto open = [&hunks](const Change& c) {
    const size_t lead = std::min(kContextLines, c.oldBegin);
    Hunk h;
    h.oldFirst = c.oldBegin - lead;
    h.newFirst = c.newBegin - lead;
    h.opBegin = c.opBegin - lead;
    hunks.push_back(h);
  };
  auto close = [&hunks, oldLines](const Change& last) {
    // After the last change of a hunk come only unchanged lines, as many on
    // the new side as on the old.
    const size_t trail = std::min(kContextLines, oldLines - last.oldEnd);
    Hunk& h = hunks.back();
    h.opEnd = last.opEnd + trail;
    h.oldCount = last.oldEnd + trail - h.oldFirst;
    h.newCount = last.newEnd + trail - h.newFirst;
  };

  open(changes.front());
  for (size_t c = 1; c < changes.size(); ++c) {
    if (changes[c].oldBegin - changes[c - 1].oldEnd > 2 * kContextLines) {
      close(changes[c - 1]);
      open(changes[c]);
    }
  }
  close(changes.back());
  return hunks;
}

std::string renderUnified(const std::vector<Hunk>& hunks, const EditScript& script,
                          const std::vector<std::string_view>& oldLines,
                          const std::vector<std::string_view>& newLines, std::string_view oldLabel,
                          std::string_view newLabel) {
  std::string out;
  if (hunks.empty()) return out;
  // The size first, so that the text is written without moving.
  constexpr size_t kMarker = sizeof("\n\\ No newline at end of file\n");
  size_t size = oldLabel.size() + newLabel.size() + 16;
  for (const Hunk& h : hunks) {
    size += 64;  // the header
    for (size_t i = h.oldFirst; i < h.oldFirst + h.oldCount; ++i) size += oldLines[i].size() + 1;
    for (size_t j = h.newFirst; j < h.newFirst + h.newCount; ++j) size += newLines[j].size() + 1;
  }
  out.reserve(size + 2 * kMarker + 2);  // 2: the caller's "\n\n"
  out.append("--- ").append(oldLabel).append("\n");
  out.append("+++ ").append(newLabel).append("\n");
  for (const Hunk& h : hunks) {
    out.append("@@");
    appendRange(out, '-', h.oldFirst, h.oldCount);
    appendRange(out, '+', h.newFirst, h.newCount);
    out.append(" @@\n");
    size_t i = h.oldFirst;
    size_t j = h.newFirst;
    for (size_t p = h.opBegin; p < h.opEnd; ++p) {
      switch (script.ops[p]) {
        case EditOp::kKeep:
          appendLine(out, ' ', oldLines[i]);
          ++i;
          ++j;
          break;
        case EditOp::kRemove:
          appendLine(out, '-', oldLines[i]);
          ++i;
          break;
        case EditOp::kAdd:
          appendLine(out, '+', newLines[j]);
          ++j;
          break;
      }
    }
  }
  return out;
}

}  // namespace tmbr
