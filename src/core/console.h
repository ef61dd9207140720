// How tamberlock talks to the user: red error lines, plain lines, the pager,
// the editor and the aligned table. All of it goes to standard output.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "core/progress.h"
#include "platform/platform.h"

namespace tmbr {

// The environment variables that decide colour, read once at start.
struct ColourEnvironment {
  std::string NO_COLOR, COLORTERM, FORCE_COLOR, TERM_PROGRAM, TERMINAL_EMULATOR, TERM, ConEmuANSI;
  bool ANSICONSet = false;
  bool hostSupportsColour = false;  // Windows 10 build 10586 or later
  bool hostIsWindows = false;
};

struct ColourDecision {
  bool colour = false;
  bool switchOnVirtualTerminal = false;
};

ColourDecision decideColour(const ColourEnvironment& env);
ColourEnvironment readColourEnvironment(Platform& os);

// Removes every ESC [ digits/semicolons/question marks m sequence.
std::string stripColourSequences(std::string_view text);

class Console {
 public:
  using Sink = std::function<void(std::string_view)>;
  Console(Sink out, bool colour) : out_(std::move(out)), colour_(colour) {}

  bool colour() const { return colour_; }

  // The progress line of long work (one that never shows unless a progress
  // line was attached); it is erased before every line written here.
  Progress& progress() { return progress_ != nullptr ? *progress_ : silent_; }
  void attachProgress(Progress* progress) { progress_ = progress; }

  // One line: the values joined by single spaces, in red when colour is on.
  void redLine(std::initializer_list<std::string_view> values);
  void redLine(std::string_view text) { redLine({text}); }
  // One line: the values joined by single spaces; no values give an empty line.
  void plainLine(std::initializer_list<std::string_view> values);
  void plainLine(std::string_view text) { plainLine({text}); }
  void plainLine() { plainLine(std::initializer_list<std::string_view>{}); }
  // Raw text, nothing added.
  void write(std::string_view text) { emit(text); }

 private:
  void emit(std::string_view text) {
    if (progress_ != nullptr) progress_->clear();
    out_(text);
  }

  Sink out_;
  bool colour_;
  Progress* progress_ = nullptr;
  Progress silent_;
};

// Shows `text` through the pager and waits for it. The error's message is the
// whole red text to print ("Error occured.\nError: ...\n").
Status printWithPager(Platform& os, const std::string& text);

// The same for a text that `writeText` makes piece by piece while the pager
// runs, so that it is never held whole.
Status printWithPager(Platform& os, const TextWriter& writeText);

// Runs the text editor on `path` and waits for it.
Status runEditor(Platform& os, const std::string& path);

// Lines whose cells end in tab characters, written with the columns aligned
// (minimum width 1, one space of padding, left-aligned).
class AlignedTable {
 public:
  explicit AlignedTable(int minWidth = 1, int padding = 1)
      : minWidth_(minWidth), padding_(padding) {}
  // Adds text; lines end at "\n".
  void add(std::string_view text);
  // The aligned text of everything added; clears the table.
  std::string flush();

 private:
  struct Cell {
    std::string text;
    size_t width = 0;
  };
  using Line = std::vector<Cell>;
  void format(std::string& out, size_t line0, size_t line1);
  void writeLines(std::string& out, size_t line0, size_t line1);

  int minWidth_;
  int padding_;
  std::vector<Line> lines_;
  std::string pending_;
  std::vector<size_t> widths_;
};

// Number of characters (code points) of UTF-8 text.
size_t utf8Length(std::string_view text);

}  // namespace tmbr
