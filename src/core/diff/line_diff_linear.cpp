// A shortest edit script in linear space, for differences too large for the
// greedy search's trace: Myers' divide and conquer around the middle snake.
// A forward and a backward greedy search run at the same time until their
// furthest points overlap on a diagonal; the forward point found there lies
// on a shortest path, so the problem splits into two halves with about half
// the differences each. Memory is two arrays of furthest positions.
//
// The middle-snake search costs about (lines x differences); where that
// would exceed the cost of bit-parallel rows of the common-subsequence table
// (lines x lines / 64), the problem is split at its middle row by those rows
// instead (Hirschberg's split), so a pair of long unrelated texts costs no
// more than the table itself in words, and still linear memory.
//
// Lines that occur on one side only can never be kept, so they are marked
// changed before the search and left out of it; this does not change the
// length of the script and makes unrelated texts cheap.
#include <algorithm>
#include <cstddef>
#include <unordered_set>

#include "core/diff/line_diff_internal.h"

namespace tmbr::linediff {

namespace {

using Index = std::ptrdiff_t;

size_t toSize(Index i) {
  return static_cast<size_t>(i);
}

class MiddleSnakeDiff {
 public:
  MiddleSnakeDiff(const std::vector<LineId>& a, const std::vector<LineId>& b,
                  std::vector<bool>& aChanged, std::vector<bool>& bChanged, size_t symbols,
                  const LinearSpaceTuning& tuning)
      : a_(a),
        b_(b),
        aChanged_(aChanged),
        bChanged_(bChanged),
        splitter_(symbols, tuning.maskWordsBound),
        tuning_(tuning) {
    const Index total = static_cast<Index>(a.size() + b.size());
    offset_ = total + 1;
    forward_.assign(toSize(2 * total + 3), 0);
    backward_.assign(toSize(2 * total + 3), 0);
  }

  // Marks the changed lines of a[a0, a1) against b[b0, b1).
  void compare(Index a0, Index a1, Index b0, Index b1) {
    while (a0 < a1 && b0 < b1 && A(a0) == B(b0)) {
      ++a0;
      ++b0;
    }
    while (a0 < a1 && b0 < b1 && A(a1 - 1) == B(b1 - 1)) {
      --a1;
      --b1;
    }
    if (a0 == a1) {
      for (Index j = b0; j < b1; ++j) bChanged_[toSize(j)] = true;
      return;
    }
    if (b0 == b1) {
      for (Index i = a0; i < a1; ++i) aChanged_[toSize(i)] = true;
      return;
    }
    if (a1 - a0 == 1) {
      // One old line that differs from both ends of the new side: keep it
      // where it occurs, if it does.
      const Index at = std::find(b_.begin() + b0, b_.begin() + b1, A(a0)) - b_.begin();
      for (Index j = b0; j < b1; ++j) bChanged_[toSize(j)] = j != at;
      aChanged_[toSize(a0)] = at == b1;
      return;
    }
    // Both sides are non-empty and differ at both ends, so at least two
    // edits are needed and the split point lies strictly inside: both halves
    // are smaller problems.
    Index x = 0;
    Index y = 0;
    const Index words = (b1 - b0 + 63) / 64;
    const Index budget = tuning_.snakeWorkPerRowWord * (a1 - a0) * words + tuning_.snakeWorkFloor;
    if (!split(a0, a1, b0, b1, budget, x, y)) {
      x = a0 + (a1 - a0) / 2;
      y = splitter_.split(a_, b_, a0, a1, b0, b1);
    }
    compare(a0, x, b0, y);
    compare(x, a1, y, b1);
  }

 private:
  LineId A(Index i) const { return a_[toSize(i)]; }
  LineId B(Index j) const { return b_[toSize(j)]; }
  Index& F(Index k) { return forward_[toSize(offset_ + k)]; }
  Index& R(Index k) { return backward_[toSize(offset_ + k)]; }

  // A point (x, y) on a shortest path through the sub-problem, about half of
  // its edits from either end. Backward positions count lines from the ends;
  // backward diagonal c corresponds to forward diagonal delta - c. False when
  // the search takes more than `budget` steps.
  bool split(Index a0, Index a1, Index b0, Index b1, Index budget, Index& outX, Index& outY) {
    const Index n = a1 - a0;
    const Index m = b1 - b0;
    const Index delta = n - m;
    const bool odd = (delta % 2) != 0;
    F(1) = 0;
    R(1) = 0;
    Index work = 0;
    for (Index d = 0;; ++d) {
      work += 2 * d + 2;
      if (work > budget) return false;
      for (Index k = -d; k <= d; k += 2) {
        Index x = (k == -d || (k != d && F(k - 1) < F(k + 1))) ? F(k + 1) : F(k - 1) + 1;
        Index y = x - k;
        const Index x0 = x;
        while (x < n && y < m && A(a0 + x) == B(b0 + y)) {
          ++x;
          ++y;
        }
        work += x - x0;
        F(k) = x;
        const Index c = delta - k;
        if (odd && c >= -(d - 1) && c <= d - 1 && x + R(c) >= n) {
          outX = a0 + x;
          outY = b0 + x - k;
          return true;
        }
      }
      for (Index c = -d; c <= d; c += 2) {
        Index x = (c == -d || (c != d && R(c - 1) < R(c + 1))) ? R(c + 1) : R(c - 1) + 1;
        Index y = x - c;
        const Index x0 = x;
        while (x < n && y < m && A(a1 - 1 - x) == B(b1 - 1 - y)) {
          ++x;
          ++y;
        }
        work += x - x0;
        R(c) = x;
        const Index k = delta - c;
        if (!odd && k >= -d && k <= d && F(k) + x >= n) {
          outX = a0 + F(k);
          outY = b0 + F(k) - k;
          return true;
        }
      }
    }
  }

  const std::vector<LineId>& a_;
  const std::vector<LineId>& b_;
  std::vector<bool>& aChanged_;
  std::vector<bool>& bChanged_;
  BitParallelSplitter splitter_;
  LinearSpaceTuning tuning_;
  Index offset_ = 0;
  std::vector<Index> forward_;
  std::vector<Index> backward_;
};

// The lines of `side` that also occur in `other`, with their positions.
void keepShared(const std::vector<LineId>& side, const std::vector<LineId>& other,
                std::vector<LineId>& shared, std::vector<size_t>& where,
                std::vector<bool>& changed) {
  const std::unordered_set<LineId> inOther(other.begin(), other.end());
  for (size_t i = 0; i < side.size(); ++i) {
    if (inOther.count(side[i]) != 0) {
      shared.push_back(side[i]);
      where.push_back(i);
    } else {
      changed[i] = true;
    }
  }
}

}  // namespace

void linearSpaceMarks(const std::vector<LineId>& a, const std::vector<LineId>& b,
                      std::vector<bool>& aChanged, std::vector<bool>& bChanged,
                      const LinearSpaceTuning& tuning) {
  std::vector<LineId> sharedA;
  std::vector<LineId> sharedB;
  std::vector<size_t> whereA;
  std::vector<size_t> whereB;
  keepShared(a, b, sharedA, whereA, aChanged);
  keepShared(b, a, sharedB, whereB, bChanged);

  std::vector<bool> changedA(sharedA.size(), false);
  std::vector<bool> changedB(sharedB.size(), false);
  LineId symbols = 0;
  for (LineId id : sharedA) symbols = std::max(symbols, id + 1);
  for (LineId id : sharedB) symbols = std::max(symbols, id + 1);
  MiddleSnakeDiff diff(sharedA, sharedB, changedA, changedB, static_cast<size_t>(symbols), tuning);
  diff.compare(0, static_cast<Index>(sharedA.size()), 0, static_cast<Index>(sharedB.size()));
  for (size_t i = 0; i < changedA.size(); ++i) {
    if (changedA[i]) aChanged[whereA[i]] = true;
  }
  for (size_t j = 0; j < changedB.size(); ++j) {
    if (changedB[j]) bChanged[whereB[j]] = true;
  }
}

}  // namespace tmbr::linediff
