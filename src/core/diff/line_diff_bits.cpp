// Bit-parallel rows of the longest-common-subsequence table (Allison-Dix,
// Hyyrö): 64 columns per machine word, so a row costs columns / 64 steps.
// The linear-space search uses it to split a problem whose differences are
// too many for the greedy searches to be cheap.
#include <bit>

#include "core/diff/line_diff_internal.h"

namespace tmbr::linediff {

namespace {

// Zero bits of `v` among its first `count` bits.
std::ptrdiff_t zerosBefore(const std::vector<uint64_t>& v, std::ptrdiff_t count) {
  const size_t full = toSize(count) / 64;
  const size_t rest = toSize(count) % 64;
  std::ptrdiff_t ones = 0;
  for (size_t w = 0; w < full; ++w) ones += std::popcount(v[w]);
  if (rest != 0) ones += std::popcount(v[full] & ((uint64_t{1} << rest) - 1));
  return count - ones;
}
}  // namespace

template <typename Id>
void BitParallelSplitter::row(const std::vector<Id>& a, const std::vector<Id>& b,
                              std::ptrdiff_t from, std::ptrdiff_t step, std::ptrdiff_t rows,
                              std::ptrdiff_t c0, std::ptrdiff_t cstep, std::ptrdiff_t columns) {
  const size_t words = (toSize(columns) + 63) / 64;
  bits_.assign(words, ~uint64_t{0});
  next_.resize(toSize(columns));
  auto column = [&](std::ptrdiff_t p) { return b[toSize(c0 + p * cstep)]; };
  size_t distinct = 0;
  for (std::ptrdiff_t p = columns - 1; p >= 0; --p) {
    int32_t& h = head_[toSize(column(p))];
    if (h < 0) ++distinct;
    next_[toSize(p)] = h;
    h = static_cast<int32_t>(p);
  }

  // The match mask of a line: one bit per column holding it. With few
  // distinct lines (and so many columns per line) the masks are built once;
  // otherwise each row sets and clears the few bits of its line.
  const bool maskPerLine = distinct * words <= maskWordsBound_;
  std::vector<uint64_t>& masks = match_;
  if (maskPerLine) {
    masks.assign(distinct * words, 0);
    slot_.resize(head_.size());
    size_t next = 0;
    for (std::ptrdiff_t p = 0; p < columns; ++p) {
      const auto line = toSize(column(p));
      if (head_[line] == p) slot_[line] = next++;  // first column of this line
      masks[slot_[line] * words + toSize(p) / 64] |= uint64_t{1} << (toSize(p) % 64);
    }
  } else {
    masks.assign(words, 0);
  }

  for (std::ptrdiff_t r = 0; r < rows; ++r) {
    const auto line = toSize(a[toSize(from + r * step)]);
    const int32_t first = head_[line];
    const uint64_t* match = masks.data();
    if (maskPerLine) {
      if (first < 0) continue;  // a line no column holds changes nothing
      match += slot_[line] * words;
    } else {
      for (int32_t p = first; p >= 0; p = next_[toSize(p)]) {
        masks[toSize(p) / 64] |= uint64_t{1} << (toSize(p) % 64);
      }
    }
    uint64_t carry = 0;
    for (size_t w = 0; w < words; ++w) {
      const uint64_t v = bits_[w];
      const uint64_t u = v & match[w];
      const uint64_t sum = v + u;
      const uint64_t total = sum + carry;
      carry = (sum < v || total < sum) ? 1 : 0;
      bits_[w] = total | (v & ~match[w]);
    }
    if (!maskPerLine) {
      for (int32_t p = first; p >= 0; p = next_[toSize(p)]) masks[toSize(p) / 64] = 0;
    }
  }
  for (std::ptrdiff_t p = 0; p < columns; ++p) head_[toSize(column(p))] = -1;
}

template <typename Id>
std::ptrdiff_t BitParallelSplitter::split(const std::vector<Id>& a, const std::vector<Id>& b,
                                          std::ptrdiff_t a0, std::ptrdiff_t a1, std::ptrdiff_t b0,
                                          std::ptrdiff_t b1) {
  const std::ptrdiff_t mid = a0 + (a1 - a0) / 2;
  const std::ptrdiff_t m = b1 - b0;

  // Lengths of a[a0, mid) against b[b0, b0 + j), for every j.
  row(a, b, a0, 1, mid - a0, b0, 1, m);
  std::vector<std::ptrdiff_t> forward(toSize(m) + 1, 0);
  for (std::ptrdiff_t j = 1; j <= m; ++j) {
    const size_t p = toSize(j - 1);
    const bool grows = (bits_[p / 64] >> (p % 64) & 1) == 0;
    forward[toSize(j)] = forward[toSize(j - 1)] + (grows ? 1 : 0);
  }

  // Lengths of a[mid, a1) against b[b0 + j, b1), from the reversed texts.
  row(a, b, a1 - 1, -1, a1 - mid, b1 - 1, -1, m);
  std::ptrdiff_t best = -1;
  std::ptrdiff_t bestJ = 0;
  std::ptrdiff_t backward = zerosBefore(bits_, m);  // j = 0: all of b
  for (std::ptrdiff_t j = 0; j <= m; ++j) {
    if (j > 0) {
      const size_t p = toSize(m - j);  // column b[b0 + j - 1] leaves the suffix
      const bool grew = (bits_[p / 64] >> (p % 64) & 1) == 0;
      backward -= grew ? 1 : 0;
    }
    if (forward[toSize(j)] + backward > best) {
      best = forward[toSize(j)] + backward;
      bestJ = j;
    }
  }
  return b0 + bestJ;
}

template std::ptrdiff_t BitParallelSplitter::split(const std::vector<uint8_t>&,
                                                   const std::vector<uint8_t>&, std::ptrdiff_t,
                                                   std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t);
template std::ptrdiff_t BitParallelSplitter::split(const std::vector<uint16_t>&,
                                                   const std::vector<uint16_t>&, std::ptrdiff_t,
                                                   std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t);
template std::ptrdiff_t BitParallelSplitter::split(const std::vector<LineId>&,
                                                   const std::vector<LineId>&, std::ptrdiff_t,
                                                   std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t);

}  // namespace tmbr::linediff
