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

// Calls `each` with every change of the script in order, one at a time: a
// script of millions of changes keeps no list of them.
template <typename Each>
void forEachChange(const EditScript& script, Each each) {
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
    each(c);
  }
}

// Calls `each` with every hunk of the script in order, one at a time.
template <typename Each>
void forEachHunk(const EditScript& script, Each each) {
  size_t oldLines = 0;
  for (EditOp op : script.ops) oldLines += op != EditOp::kAdd ? 1 : 0;

  Hunk hunk;
  Change last;
  bool open = false;
  auto close = [&] {
    // After the last change of a hunk come only unchanged lines, as many on
    // the new side as on the old.
    const size_t trail = std::min(kContextLines, oldLines - last.oldEnd);
    hunk.opEnd = last.opEnd + trail;
    hunk.oldCount = last.oldEnd + trail - hunk.oldFirst;
    hunk.newCount = last.newEnd + trail - hunk.newFirst;
    each(hunk);
  };
  forEachChange(script, [&](const Change& c) {
    if (open && c.oldBegin - last.oldEnd <= 2 * kContextLines) {
      last = c;
      return;
    }
    if (open) close();
    const size_t lead = std::min(kContextLines, c.oldBegin);
    hunk = Hunk{};
    hunk.oldFirst = c.oldBegin - lead;
    hunk.newFirst = c.newBegin - lead;
    hunk.opBegin = c.opBegin - lead;
    last = c;
    open = true;
  });
  if (open) close();
}

// Collects the text and hands it on in pieces of about kPieceBytes: few
// calls, and never the whole text at once.
class PieceWriter {
 public:
  explicit PieceWriter(const TextSink& out) : out_(out) {}

  // Makes room for a piece, once there is text to write.
  void begin() { buffer_.reserve(kPieceBytes + 256); }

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

// Writes the unified text hunk by hunk; the two labels go before the first.
class UnifiedWriter {
 public:
  UnifiedWriter(const EditScript& script, std::string_view oldText, std::string_view newText,
                std::string_view oldLabel, std::string_view newLabel, const TextSink& out)
      : script_(script),
        oldLabel_(oldLabel),
        newLabel_(newLabel),
        writer_(out),
        oldLines_(oldText),
        newLines_(newText) {}

  void add(const Hunk& h) {
    if (!started_) {
      writer_.begin();
      writer_.append("--- ");
      writer_.append(oldLabel_);
      writer_.append("\n+++ ");
      writer_.append(newLabel_);
      writer_.append("\n");
      started_ = true;
    }
    writer_.append("@@");
    appendRange(writer_, '-', h.oldFirst, h.oldCount);
    appendRange(writer_, '+', h.newFirst, h.newCount);
    writer_.append(" @@\n");
    oldLines_.skipTo(h.oldFirst);
    newLines_.skipTo(h.newFirst);
    for (size_t p = h.opBegin; p < h.opEnd; ++p) {
      switch (script_.ops[p]) {
        case EditOp::kKeep:
          writer_.addLine(' ', oldLines_.next());
          (void)newLines_.next();
          break;
        case EditOp::kRemove:
          writer_.addLine('-', oldLines_.next());
          break;
        case EditOp::kAdd:
          writer_.addLine('+', newLines_.next());
          break;
      }
    }
  }

  void finish() { writer_.flush(); }

 private:
  const EditScript& script_;
  std::string_view oldLabel_;
  std::string_view newLabel_;
  PieceWriter writer_;
  LineCursor oldLines_;
  LineCursor newLines_;
  bool started_ = false;
};

}  // namespace

std::vector<Hunk> buildHunks(const EditScript& script) {
  std::vector<Hunk> hunks;
  forEachHunk(script, [&hunks](const Hunk& h) { hunks.push_back(h); });
  return hunks;
}

void renderUnified(const std::vector<Hunk>& hunks, const EditScript& script,
                   std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                   std::string_view newLabel, const TextSink& out) {
  UnifiedWriter writer(script, oldText, newText, oldLabel, newLabel, out);
  for (const Hunk& h : hunks) writer.add(h);
  writer.finish();
}

void writeUnifiedDiff(std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                      std::string_view newLabel, const TextSink& out, const DiffLimits& limits) {
  const EditScript script = computeEditScript(oldText, newText, limits);
  // Hunk by hunk: the hunks of a script of many scattered changes would
  // take more memory than the texts.
  UnifiedWriter writer(script, oldText, newText, oldLabel, newLabel, out);
  forEachHunk(script, [&writer](const Hunk& h) { writer.add(h); });
  writer.finish();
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
