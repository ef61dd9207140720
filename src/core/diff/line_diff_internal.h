// Pieces of the line-difference search shared between its source files and
// reached by the tests; not part of the interface of line_diff.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diff/line_diff.h"

namespace tmbr::linediff {

// Positions in the searches are signed (diagonals run below zero); the
// vectors they index are not.
using Index = std::ptrdiff_t;
inline size_t toSize(Index i) {
  return static_cast<size_t>(i);
}
inline Index toIndex(size_t s) {
  return static_cast<Index>(s);
}

// A line's number. The searches take the numbers of a diff in the narrowest
// width that holds them all (uint8_t, uint16_t or LineId); each search is
// built for the three.
using LineId = int32_t;

// Where the line that starts at `pos` (before the end of the text) ends: just
// past its line feed, or at the end of the text.
inline size_t lineEnd(std::string_view text, size_t pos) {
  const void* lf = std::memchr(text.data() + pos, '\n', text.size() - pos);
  return lf == nullptr ? text.size()
                       : static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
}

size_t countLines(std::string_view text);

// The lines of a text as lineEnd cuts them, one view each; for the tests,
// as the searches and the rendering walk the texts without such a table.
std::vector<std::string_view> splitLines(std::string_view text);

// The lines of both texts as small integers: two lines on different sides
// have equal numbers exactly when they are equal. The smaller text's lines
// are numbered from 0 in the order they first occur, equal lines alike; all
// lines of the larger text that the smaller one lacks share the next number.
// The numbers come in one byte each while there are at most 256 of them, in
// two up to 65,536, else in four: on texts of short lines they would take
// more memory than the texts.
template <typename Id>
struct SideIds {
  std::vector<Id> a;  // the old text's lines
  std::vector<Id> b;  // the new text's lines
};
using LineIds = std::variant<SideIds<uint8_t>, SideIds<uint16_t>, SideIds<LineId>>;
LineIds internLines(std::string_view oldText, std::string_view newText);

// One more than the largest number on either side.
template <typename Id>
size_t symbolsOf(const std::vector<Id>& a, const std::vector<Id>& b) {
  size_t symbols = 0;
  for (Id id : a) symbols = std::max(symbols, static_cast<size_t>(id) + 1);
  for (Id id : b) symbols = std::max(symbols, static_cast<size_t>(id) + 1);
  return symbols;
}

// The same numbers, four bytes each whatever their width; for the tests.
void internLines(std::string_view oldText, std::string_view newText, std::vector<LineId>& a,
                 std::vector<LineId>& b);

// The steps of the exact search, counted against DiffLimits::maxSearchSteps:
// diagonals visited, line pairs compared along snakes, and words of
// bit-parallel rows. Setting up (reading, interning, counting lines) is
// linear in the lines and not counted.
class StepBudget {
 public:
  explicit StepBudget(uint64_t limit) : limit_(limit) {}
  uint64_t used() const { return used_; }
  uint64_t remaining() const { return used_ >= limit_ ? 0 : limit_ - used_; }
  // Takes `steps`; false once more steps have been taken than the bound allows.
  bool spend(uint64_t steps) {
    used_ += steps;
    return used_ <= limit_;
  }

 private:
  uint64_t limit_;
  uint64_t used_ = 0;
};

enum class GreedyResult : uint8_t {
  kFound,       // the marks hold the path of record
  kTraceFull,   // more differences than the trace bound allows
  kOverBudget,  // the step bound ran out first
};

// The greedy search and the recovery of its path (line_diff_greedy.cpp).
// `lastStep` is the number of differences searched when it stopped.
template <typename Id>
GreedyResult greedyMarks(const std::vector<Id>& a, const std::vector<Id>& b, size_t maxTraceBytes,
                         StepBudget& budget, std::vector<bool>& aChanged,
                         std::vector<bool>& bChanged, size_t& lastStep);

// Bytes of the greedy trace of a search of `steps` differences.
size_t traceBytes(size_t steps);

// When the linear-space search stops a middle-snake search and splits by
// bit-parallel rows instead: after `snakeWorkPerRowWord` x rows x row words
// plus `snakeWorkFloor` steps. The bit-parallel rows keep one match mask per
// line while those take at most `maskWordsBound` words (8 MiB). The bounded
// search takes a split by furthest points after `boundedSplitSteps` steps of
// one middle-snake search. Tests set the extremes to force either way.
struct LinearSpaceTuning {
  std::ptrdiff_t snakeWorkPerRowWord = 2;
  std::ptrdiff_t snakeWorkFloor = 4096;
  size_t maskWordsBound = size_t{1} << 20;
  std::ptrdiff_t boundedSplitSteps = 16384;
};

// Marks the lines outside a longest common subsequence of a and b, in linear
// space, within `budget`. False when the budget ran out; the marks are then
// partial. `minEdits` is a known lower bound of the edits: a search that could
// not end within the budget is not started. Both marks vectors must be sized
// to their side and all false.
template <typename Id>
bool linearSpaceMarks(const std::vector<Id>& a, const std::vector<Id>& b,
                      std::vector<bool>& aChanged, std::vector<bool>& bChanged, StepBudget& budget,
                      size_t minEdits = 0, const LinearSpaceTuning& tuning = {});

// Marks the lines of some common subsequence of a and b, in time about linear
// in the lines: the same divide and conquer, but a middle-snake search that
// takes more than `tuning.boundedSplitSteps` is cut short and the problem is
// split at the furthest points its two halves reached. Those points lie on
// paths from the corners, so the marks always describe a correct script,
// though not always a shortest one.
template <typename Id>
void boundedMarks(const std::vector<Id>& a, const std::vector<Id>& b, std::vector<bool>& aChanged,
                  std::vector<bool>& bChanged, const LinearSpaceTuning& tuning = {});

// The ops of a path given by the changed lines of each side, removals first in
// every run of changes.
std::vector<EditOp> opsFromMarks(const std::vector<bool>& aChanged,
                                 const std::vector<bool>& bChanged);

// Finds, by bit-parallel longest-common-subsequence rows, the column j in
// [b0, b1] where a longest common subsequence of a[a0, a1) and b[b0, b1)
// crosses the middle row a0 + (a1 - a0) / 2. Takes O((a1 - a0) x (b1 - b0) / 64)
// steps whatever the number of differences. Needs a1 - a0 >= 2.
class BitParallelSplitter {
 public:
  // `symbols`: one more than the largest line number in a and b. Match masks
  // per line are kept while they take at most `maskWordsBound` words.
  BitParallelSplitter(size_t symbols, size_t maskWordsBound)
      : maskWordsBound_(maskWordsBound), head_(symbols, -1) {}

  template <typename Id>
  std::ptrdiff_t split(const std::vector<Id>& a, const std::vector<Id>& b, std::ptrdiff_t a0,
                       std::ptrdiff_t a1, std::ptrdiff_t b0, std::ptrdiff_t b1);

 private:
  // After the rows a[from], a[from + step], ... (`rows` of them), bit p of the
  // result is 0 where the row's length grows at column p; column p is
  // b[c0 + p * cstep].
  template <typename Id>
  void row(const std::vector<Id>& a, const std::vector<Id>& b, std::ptrdiff_t from,
           std::ptrdiff_t step, std::ptrdiff_t rows, std::ptrdiff_t c0, std::ptrdiff_t cstep,
           std::ptrdiff_t columns);

  size_t maskWordsBound_;
  std::vector<int32_t> head_;  // per line number: first column holding it, or -1
  std::vector<int32_t> next_;  // per column: next column with the same line
  std::vector<size_t> slot_;   // per line number: its mask, when masks are kept
  std::vector<uint64_t> bits_;
  std::vector<uint64_t> match_;
};

}  // namespace tmbr::linediff
