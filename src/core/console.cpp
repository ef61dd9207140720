/*
 * Decides on colour from the environment, writes lines to a sink, runs a pager or an editor as a
 * child process, and aligns cells that are separated by tabs. Colour takes two steps: a snapshot
 * of the environment, then a decision that depends on that snapshot alone. The table holds its
 * lines until it is flushed, because the width of a column can depend on lines that come later.
 */
#include "core/console.h"

#include "platform/platform.h"

namespace tmbr {

namespace {
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

std::string joinValues(std::initializer_list<std::string_view> values) {
  std::string text;
  bool first = true;
  for (std::string_view v : values) {
    if (!first) text.push_back(' ');
    text.append(v);
    first = false;
  }
  return text;
}
}  // namespace

ColourEnvironment readColourEnvironment(Platform& os) {
  ColourEnvironment e;
  auto get = [&os](const char* name) { return os.getEnv(name).value_or(""); };
  e.NO_COLOR = get("NO_COLOR");
  e.COLORTERM = get("COLORTERM");
  e.FORCE_COLOR = get("FORCE_COLOR");
  e.TERM_PROGRAM = get("TERM_PROGRAM");
  e.TERMINAL_EMULATOR = get("TERMINAL_EMULATOR");
  e.TERM = get("TERM");
  e.ConEmuANSI = get("ConEmuANSI");
  e.ANSICONSet = os.getEnv("ANSICON").has_value();
  e.hostIsWindows = os.pathStyle() == PathStyle::kWindows;
  e.hostSupportsColour = os.hostSupportsColour();
  return e;
}

ColourDecision decideColour(const ColourEnvironment& e) {
  ColourDecision d;
  // A non-empty NO_COLOR wins over everything, FORCE_COLOR included. An empty one counts as unset,
  // since the reader turns a missing variable into an empty string.
  if (!e.NO_COLOR.empty()) return d;
  const bool jedi = e.TERMINAL_EMULATOR == "JetBrains-JediTerm" && e.TERM != "screen";
  const bool windowsNew = e.hostIsWindows && e.hostSupportsColour;
  d.colour = !e.COLORTERM.empty() || !e.FORCE_COLOR.empty() || e.TERM_PROGRAM == "Apple_Terminal" ||
             e.TERM_PROGRAM == "Terminus" || e.TERM_PROGRAM == "Hyper" ||
             e.TERM_PROGRAM == "iTerm.app" || jedi || e.ConEmuANSI == "ON" || windowsNew ||
             (e.hostIsWindows && !e.hostSupportsColour && e.ANSICONSet);
  // The first tests that hold decide where the support comes from.
  const bool fromEarlierTest = !e.COLORTERM.empty() || !e.FORCE_COLOR.empty() ||
                               e.TERM_PROGRAM == "Apple_Terminal" || e.TERM_PROGRAM == "Terminus" ||
                               e.TERM_PROGRAM == "Hyper" || e.TERM_PROGRAM == "iTerm.app";
  // Needed only where the support rests on JediTerm or on Windows itself. On a capable Windows
  // host with none of the other variables set this is true; with COLORTERM set, or with ConEmuANSI
  // at ON and no JediTerm, colour is on but this stays false.
  d.switchOnVirtualTerminal = !fromEarlierTest && (jedi || (!(e.ConEmuANSI == "ON") && windowsNew));
  return d;
}

std::string stripColourSequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() &&
             ((text[j] >= '0' && text[j] <= '9') || text[j] == ';' || text[j] == '?')) {
        ++j;
      }
      // Only a sequence that ends in 'm' is dropped. Otherwise the escape byte is kept and the
      // scan moves on by one, so ESC [2K passes through whole, as does a sequence cut off by the
      // end of the text.
      if (j < text.size() && text[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

void Console::redLine(std::initializer_list<std::string_view> values) {
  std::string text = joinValues(values);
  std::string line;
  if (text.empty()) {
    line = "\n";
  } else if (colour_) {
    line.append(kRed).append(text).append(kReset).append("\n");
  } else if (text.find("[0m") != std::string::npos) {
    line = stripColourSequences(text) + "\n";
  } else {
    line = text + "\n";
  }
  emit(line);
}

void Console::plainLine(std::initializer_list<std::string_view> values) {
  emit(joinValues(values) + "\n");
}

Status printWithPager(Platform& os, const std::string& text) {
  return printWithPager(
      os, [&text](const std::function<void(std::string_view)>& write) { write(text); });
}

Status printWithPager(Platform& os, const TextWriter& writeText) {
  ProcessSpec child;
  child.stdinWriter = writeText;
  child.discardStderr = true;
  child.program = "more";
  if (os.pathStyle() != PathStyle::kWindows) {
    // POSIX hosts honour $PAGER, as their own tools do.
    auto pager = os.getEnv("PAGER");
    if (pager && !pager->empty()) {
      child.program = *pager;
      // Through the shell, so that PAGER may carry arguments, as in "less -R".
      child.throughShell = true;
    }
  }
  Result<int> r = os.runProcess(child);
  std::string failure;
  if (!r.ok()) {
    failure = r.status().message();
  } else if (*r != 0) {
    failure = "exit status " + std::to_string(*r);
  } else {
    return Status::Ok();
  }
  return Status::Failure("Error occured.\nError: " + failure + "\n");
}

Status runEditor(Platform& os, const std::string& path) {
  ProcessSpec child;
  child.args = {path};
  child.program = "Edit";
  if (os.pathStyle() != PathStyle::kWindows) {
    child.program = "vi";
    // VISUAL is asked before EDITOR and an empty value counts as unset; vi stays when neither
    // gives a command.
    for (const char* name : {"VISUAL", "EDITOR"}) {
      auto v = os.getEnv(name);
      if (v && !v->empty()) {
        child.program = *v;
        child.throughShell = true;
        break;
      }
    }
  }
  Result<int> r = os.runProcess(child);
  if (!r.ok()) return r.status();
  if (*r != 0) return Status::Failure("exit status " + std::to_string(*r));
  return Status::Ok();
}

size_t utf8Length(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx and are not counted: "é" is C3 A9, and only C3
    // adds to the length.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

void AlignedTable::add(std::string_view text) {
  // Text after the last line feed waits here for the next call, so a line may arrive in several
  // pieces.
  pending_.append(text);
  size_t pos;
  while ((pos = pending_.find('\n')) != std::string::npos) {
    std::string_view lineText(pending_.data(), pos);
    Line line;
    size_t start = 0;
    for (;;) {
      size_t tab = lineText.find('\t', start);
      std::string_view cell =
          lineText.substr(start, tab == std::string_view::npos ? tab : tab - start);
      // The cell copies its text because lineText points into pending_, which is erased below. A
      // trailing tab leaves an empty last cell.
      line.push_back(Cell{std::string(cell), utf8Length(cell)});
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    lines_.push_back(std::move(line));
    pending_.erase(0, pos + 1);
  }
}

// Column blocks as an elastic tab-stop writer forms them: a column's width is
// taken over the run of consecutive lines that have a cell in that column.
void AlignedTable::format(std::string& out, size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t self = line0; self < line1; ++self) {
    // The last cell of a line has no tab after it, so it neither opens nor widens a column.
    if (column + 1 >= lines_[self].size()) continue;
    writeLines(out, line0, self);
    line0 = self;
    size_t width = static_cast<size_t>(minWidth_);
    for (; self < line1; ++self) {
      const Line& line = lines_[self];
      if (column + 1 >= line.size()) break;
      size_t w = line[column].width + static_cast<size_t>(padding_);
      if (w > width) width = w;
    }
    // The width is pushed only while the block's lines are formatted for the next column, so
    // widths_ holds just the columns to the left. With the default settings, "a\tb" above "ccc\td"
    // gives max(1, 1+1, 3+1) = 4, and b and d both start at offset 4.
    widths_.push_back(width);
    format(out, line0, self);
    widths_.pop_back();
    line0 = self;
    // The line that ended the block has no cell here; the loop steps past it.
  }
  writeLines(out, line0, line1);
}

void AlignedTable::writeLines(std::string& out, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const Line& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      out.append(line[j].text);
      if (j < widths_.size() && j + 1 < line.size()) {
        // With a padding of zero or more this cannot wrap below zero, because the width was taken
        // over a block that includes this line.
        out.append(widths_[j] - line[j].width, ' ');
      }
    }
    out.push_back('\n');
  }
}

std::string AlignedTable::flush() {
  std::string out;
  format(out, 0, lines_.size());
  lines_.clear();
  widths_.clear();
  // An unfinished line goes out as it came, with its tabs and without a line feed.
  if (!pending_.empty()) {
    out.append(pending_);
    pending_.clear();
  }
  return out;
}

}  // namespace tmbr
