// The edit script of record: Myers' greedy O(ND) search in its published
// form, with the path recovered by walking back through the choices it made.
//
// Coordinates: x counts old lines consumed, y new lines consumed, diagonal
// k = x - y. V[k] is the furthest x reached on diagonal k. At step D the
// search visits k = -D, -D+2, ..., D; it takes the point from diagonal k+1 by
// consuming a new line (x unchanged) when k == -D, or when k != D and
// V[k-1] < V[k+1]; otherwise from diagonal k-1 by consuming an old line. It
// then follows equal lines. The tie-breaking decides which of several
// shortest scripts is shown, so it is kept exactly.
//
// Memory: the textbook form copies all of V after every step, so memory grows
// with (old lines + new lines) x D, and walks back from the end re-making the
// comparison of each step on the copies to find the predecessor diagonal.
// Only the outcome of that comparison is needed, and it is the one the
// search itself made at (D, k): so the trace keeps one bit per visited
// diagonal (D + 1 bits at step D, D(D+1)/2 bits for a search of D steps),
// which gives the chain of diagonals of the path. The positions along it
// follow by replaying the chain from (0, 0): each move, then equal lines as
// far as they go, exactly as the search computed V on those diagonals.
// Same comparisons, same path; the trace grows with D squared, 32 times
// smaller than the positions themselves, and not with the length of the texts.
//
// Time: D squared diagonals plus the equal lines followed along them. Every
// diagonal and every compared pair is a step of the budget, checked after
// each diagonal, so a search that would run long stops within one snake of
// the bound.
#include <cstddef>
#include <limits>

#include "core/diff/line_diff_internal.h"

namespace tmbr::linediff {

namespace {

// Per step d >= 1 and diagonal k: whether the point came from diagonal k+1
// (a new line consumed). The steps' bits lie one after the other; steps
// 1..d take d(d+3)/2 bits.
class Trace {
 public:
  // Address space for the whole bound at once: the bits never move, and
  // pages that the search does not reach are never touched.
  explicit Trace(size_t maxBytes) { words_.reserve(maxBytes / sizeof(uint64_t)); }
  // Makes room for the bits of step d, all clear.
  void beginStep(Index d) { words_.resize(index(d, d) / 64 + 1, 0); }
  void setDown(Index d, Index k) {
    const size_t bit = index(d, k);
    words_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  bool down(Index d, Index k) const {
    const size_t bit = index(d, k);
    return (words_[bit / 64] >> (bit % 64) & 1) != 0;
  }

 private:
  // Steps 1..d-1 hold 2 + 3 + ... + d = d(d+1)/2 - 1 bits.
  static size_t index(Index d, Index k) {
    return toSize(d) * toSize(d + 1) / 2 - 1 + toSize((k + d) / 2);
  }
  std::vector<uint64_t> words_;
};

// The path of a search that ended at (n, m) after step dEnd: the chain of
// diagonals from the end back to 0, then the moves and equal lines replayed
// from the start.
template <typename Id>
void recoverPath(const Trace& trace, Index dEnd, const std::vector<Id>& a, const std::vector<Id>& b,
                 std::vector<bool>& aChanged, std::vector<bool>& bChanged) {
  const Index n = toIndex(a.size());
  const Index m = toIndex(b.size());
  std::vector<bool> downs(toSize(dEnd) + 1, false);
  Index k = n - m;
  for (Index d = dEnd; d > 0; --d) {
    const bool down = trace.down(d, k);
    downs[toSize(d)] = down;
    k = down ? k + 1 : k - 1;
  }
  Index x = 0;
  Index y = 0;
  for (Index d = 0; d <= dEnd; ++d) {
    if (d > 0) {
      if (downs[toSize(d)]) {
        bChanged[toSize(y++)] = true;
      } else {
        aChanged[toSize(x++)] = true;
      }
    }
    while (x < n && y < m && a[toSize(x)] == b[toSize(y)]) {
      ++x;
      ++y;
    }
  }
}

}  // namespace

size_t traceBytes(size_t steps) {
  if (steps > (size_t{1} << 31)) return std::numeric_limits<size_t>::max();
  return (steps * (steps + 3) / 2 + 63) / 64 * sizeof(uint64_t);
}

template <typename Id>
GreedyResult greedyMarks(const std::vector<Id>& a, const std::vector<Id>& b, size_t maxTraceBytes,
                         StepBudget& budget, std::vector<bool>& aChanged,
                         std::vector<bool>& bChanged, size_t& lastStep) {
  const Index n = toIndex(a.size());
  const Index m = toIndex(b.size());

  // The last step whose bits fit; V need not be wider than that step reaches.
  Index reach = 0;
  while (reach < n + m && traceBytes(toSize(reach + 1)) <= maxTraceBytes) ++reach;
  const Index offset = reach + 1;
  std::vector<Index> v(toSize(2 * reach + 3), 0);  // all furthest positions start at 0
  auto V = [&v, offset](Index k) -> Index& { return v[toSize(offset + k)]; };

  const uint64_t allowed = budget.remaining();
  uint64_t work = 0;
  Trace trace(traceBytes(toSize(reach)));
  for (Index d = 0; d <= reach; ++d) {
    if (d > 0) trace.beginStep(d);
    for (Index k = -d; k <= d; k += 2) {
      const bool down = k == -d || (k != d && V(k - 1) < V(k + 1));
      if (down && d > 0) trace.setDown(d, k);
      Index x = down ? V(k + 1) : V(k - 1) + 1;
      Index y = x - k;
      const Index x0 = x;
      while (x < n && y < m && a[toSize(x)] == b[toSize(y)]) {
        ++x;
        ++y;
      }
      V(k) = x;
      work += 1 + toSize(x - x0);
      lastStep = toSize(d);
      if (work > allowed) {
        (void)budget.spend(work);
        return GreedyResult::kOverBudget;
      }
      // No point outside the grid can get here first (it would take more
      // steps than the shortest path), so this point is (n, m).
      if (x >= n && y >= m) {
        (void)budget.spend(work);
        recoverPath(trace, d, a, b, aChanged, bChanged);
        return GreedyResult::kFound;
      }
    }
  }
  (void)budget.spend(work);
  return GreedyResult::kTraceFull;
}

template GreedyResult greedyMarks(const std::vector<uint8_t>&, const std::vector<uint8_t>&, size_t,
                                  StepBudget&, std::vector<bool>&, std::vector<bool>&, size_t&);
template GreedyResult greedyMarks(const std::vector<uint16_t>&, const std::vector<uint16_t>&,
                                  size_t, StepBudget&, std::vector<bool>&, std::vector<bool>&,
                                  size_t&);
template GreedyResult greedyMarks(const std::vector<LineId>&, const std::vector<LineId>&, size_t,
                                  StepBudget&, std::vector<bool>&, std::vector<bool>&, size_t&);

}  // namespace tmbr::linediff
