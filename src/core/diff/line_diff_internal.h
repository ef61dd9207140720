// Pieces of the line-difference search shared between its source files and
// reached by the tests; not part of the interface of line_diff.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/diff/line_diff.h"

namespace tmbr::linediff {

using LineId = int32_t;

// The lines as small integers: equal lines, equal numbers.
void internLines(const std::vector<std::string_view>& oldLines,
                 const std::vector<std::string_view>& newLines, std::vector<LineId>& a,
                 std::vector<LineId>& b);

// When the linear-space search stops a middle-snake search and splits by
// bit-parallel rows instead: after `snakeWorkPerRowWord` x rows x row words
// plus `snakeWorkFloor` steps. The bit-parallel rows keep one match mask per
// line while those take at most `maskWordsBound` words (8 MiB). Tests set the
// extremes to force either way.
struct LinearSpaceTuning {
  std::ptrdiff_t snakeWorkPerRowWord = 2;
  std::ptrdiff_t snakeWorkFloor = 4096;
  size_t maskWordsBound = size_t{1} << 20;
};

// Marks the lines outside a longest common subsequence of a and b, in linear
// space. Both marks vectors must be sized to their side and all false.
void linearSpaceMarks(const std::vector<LineId>& a, const std::vector<LineId>& b,
                      std::vector<bool>& aChanged, std::vector<bool>& bChanged,
                      const LinearSpaceTuning& tuning = {});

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

  std::ptrdiff_t split(const std::vector<LineId>& a, const std::vector<LineId>& b,
                       std::ptrdiff_t a0, std::ptrdiff_t a1, std::ptrdiff_t b0, std::ptrdiff_t b1);

 private:
  // After the rows a[from], a[from + step], ... (`rows` of them), bit p of the
  // result is 0 where the row's length grows at column p; column p is
  // b[c0 + p * cstep].
  void row(const std::vector<LineId>& a, const std::vector<LineId>& b, std::ptrdiff_t from,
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
