// Hunks of an edit script and their unified text, written in pieces as the
// lines are read from the two texts.
#include <algorithm>

#include "core/diff/line_diff.h"
#include "core/diff/line_diff_internal.h"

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

// Collects the text and hands it on in pieces of about kPieceBytes: few
// calls, and never the whole text at once.
class PieceWriter {
 public:
  explicit PieceWriter(const TextSink& out) : out_(out) { buffer_.reserve(kPieceBytes + 256); }

  void append(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kPieceBytes) flush();
  }

  // A line after its one-character prefix; a line without a line feed
  // (the last of its text) is followed by the marker.
  void addLine(char prefix, std::string_view line) {
    buffer_.push_back(prefix);
    append(line);
    if (line.empty() || line.back() != '\n') append("\n\\ No newline at end of file\n");
  }

  void flush() {
    if (buffer_.empty()) return;
    out_(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr size_t kPieceBytes = size_t{64} << 10;
  const TextSink& out_;
  std::string buffer_;
};

// Walks the lines of a text forward.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  // Moves on to line `index`, which is not behind the cursor.
  void skipTo(size_t index) {
    for (; line_ < index; ++line_) pos_ = linediff::lineEnd(text_, pos_);
  }

  std::string_view next() {
    const size_t end = linediff::lineEnd(text_, pos_);
    const std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end;
    ++line_;
    return line;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 0;
};

// " -start" or " -start,count": a count of 0 or 1 is left out.
void appendRange(PieceWriter& out, char sign, size_t first, size_t count) {
  std::string range{' ', sign};
  range.append(std::to_string(first + 1));
  if (count >= 2) {
    range.push_back(',');
    range.append(std::to_string(count));
  }
  out.append(range);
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

void renderUnified(const std::vector<Hunk>& hunks, const EditScript& script,
                   std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                   std::string_view newLabel, const TextSink& out) {
  if (hunks.empty()) return;
  PieceWriter writer(out);
  writer.append("--- ");
  writer.append(oldLabel);
  writer.append("\n+++ ");
  writer.append(newLabel);
  writer.append("\n");
  LineCursor oldLines(oldText);
  LineCursor newLines(newText);
  for (const Hunk& h : hunks) {
    writer.append("@@");
    appendRange(writer, '-', h.oldFirst, h.oldCount);
    appendRange(writer, '+', h.newFirst, h.newCount);
    writer.append(" @@\n");
    oldLines.skipTo(h.oldFirst);
    newLines.skipTo(h.newFirst);
    for (size_t p = h.opBegin; p < h.opEnd; ++p) {
      switch (script.ops[p]) {
        case EditOp::kKeep:
          writer.addLine(' ', oldLines.next());
          (void)newLines.next();
          break;
        case EditOp::kRemove:
          writer.addLine('-', oldLines.next());
          break;
        case EditOp::kAdd:
          writer.addLine('+', newLines.next());
          break;
      }
    }
  }
  writer.flush();
}

void writeUnifiedDiff(std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                      std::string_view newLabel, const TextSink& out, const DiffLimits& limits) {
  const EditScript script = computeEditScript(oldText, newText, limits);
  renderUnified(buildHunks(script), script, oldText, newText, oldLabel, newLabel, out);
}

std::string unifiedDiff(std::string_view oldText, std::string_view newText,
                        std::string_view oldLabel, std::string_view newLabel,
                        const DiffLimits& limits) {
  std::string text;
  writeUnifiedDiff(
      oldText, newText, oldLabel, newLabel, [&text](std::string_view piece) { text.append(piece); },
      limits);
  return text;
}

}  // namespace tmbr
