// Edit scripts in linear space: Myers' divide and conquer around the middle
// snake. A forward and a backward greedy search run at the same time until
// their furthest points overlap on a diagonal; the forward point found there
// lies on a shortest path, so the problem splits into two halves with about
// half the differences each. Memory is two arrays of furthest positions, as
// wide as the number of differences one search may reach.
//
// Exact mode (`linearSpaceMarks`), for differences too large for the greedy
// search's trace: a shortest script. The middle-snake search costs about
// (lines x differences); where that would exceed the cost of bit-parallel rows
// of the common-subsequence table (lines x lines / 64), the problem is split
// at its middle row by those rows instead (Hirschberg's split). Every step
// counts against the step budget, and the search gives up when it runs out.
//
// Bounded mode (`boundedMarks`), once the budget is spent: no bit-parallel
// rows, and a middle-snake search that takes more than a fixed number of
// steps S is cut short. The problem is then split at the furthest point each
// half reached (the forward one with the largest x + y, the backward one
// nearest the start): each lies on a path from its corner, so every split is
// a correct one. The pieces between the corners and those points hold no
// more differences than the search covered, so their own searches are cheap
// and as a rule exact. A cut search of d differences took about 2 d^2 steps
// plus the equal lines it followed, and the split moves past at least d lines
// plus those equal lines: about sqrt(S) steps a line, so the whole costs time
// linear in the lines, at the price of a script that may be longer than the
// shortest.
//
// Lines that occur on one side only can never be kept, so they are marked
// changed before either search and left out of it; this does not change the
// length of the script and makes unrelated texts cheap.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>

#include "core/diff/line_diff_internal.h"

namespace tmbr::linediff {

namespace {

struct Piece {
  Index a0, a1, b0, b1;
  Index lines() const { return (a1 - a0) + (b1 - b0); }
};

template <typename Id>
class MiddleSnakeDiff {
 public:
  // `budget`: the steps of the exact search; null for the bounded search.
  MiddleSnakeDiff(const std::vector<Id>& a, const std::vector<Id>& b, std::vector<bool>& aChanged,
                  std::vector<bool>& bChanged, size_t symbols, const LinearSpaceTuning& tuning,
                  StepBudget* budget)
      : a_(a), b_(b), aChanged_(aChanged), bChanged_(bChanged), tuning_(tuning), budget_(budget) {
    if (budget_ != nullptr) splitter_.emplace(symbols, tuning.maskWordsBound);
    // One search reaches step d only after (d + 1)(d + 2) steps, so the
    // arrays need not be wider than the steps it may take.
    const double steps = budget_ != nullptr ? static_cast<double>(budget_->remaining())
                                            : static_cast<double>(tuning.boundedSplitSteps);
    const auto total = static_cast<Index>(a.size() + b.size());
    reach_ = std::min(total, static_cast<Index>(std::sqrt(steps)) + 2);
    offset_ = reach_ + 1;
    forward_.assign(toSize(2 * reach_ + 3), 0);
    backward_.assign(toSize(2 * reach_ + 3), 0);
  }

  // Marks the changed lines of a[a0, a1) against b[b0, b1). False when the
  // step budget ran out. `minEdits`: a lower bound of the edits, or 0.
  bool compare(Index a0, Index a1, Index b0, Index b1, size_t minEdits) {
    for (;;) {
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
        return true;
      }
      if (b0 == b1) {
        for (Index i = a0; i < a1; ++i) aChanged_[toSize(i)] = true;
        return true;
      }
      if (a1 - a0 == 1) {
        // One old line that differs from both ends of the new side: keep it
        // where it occurs, if it does.
        const Index at = std::find(b_.begin() + b0, b_.begin() + b1, A(a0)) - b_.begin();
        for (Index j = b0; j < b1; ++j) bChanged_[toSize(j)] = j != at;
        aChanged_[toSize(a0)] = at == b1;
        return true;
      }
      // Both sides are non-empty and differ at both ends, so at least two
      // edits are needed and every split point lies strictly inside: all
      // pieces are smaller problems.
      Piece pieces[3] = {};
      int count = 0;
      if (budget_ != nullptr) {
        if (!exactSplit({a0, a1, b0, b1}, minEdits, pieces)) return false;
        count = 2;
      } else {
        count = boundedSplit({a0, a1, b0, b1}, pieces);
      }
      minEdits = 0;
      // The pieces other than the largest hold at most half the lines each,
      // so recursing into them keeps the depth within log2 of the lines; this
      // loop goes on with the largest.
      int largest = 0;
      for (int p = 1; p < count; ++p) {
        if (pieces[p].lines() > pieces[largest].lines()) largest = p;
      }
      for (int p = 0; p < count; ++p) {
        if (p == largest) continue;
        const Piece& s = pieces[p];
        if (!compare(s.a0, s.a1, s.b0, s.b1, 0)) return false;
      }
      const Piece& next = pieces[largest];
      a0 = next.a0;
      a1 = next.a1;
      b0 = next.b0;
      b1 = next.b1;
    }
  }

 private:
  enum class Outcome { kMet, kCutShort, kOverBudget };

  Id A(Index i) const { return a_[toSize(i)]; }
  Id B(Index j) const { return b_[toSize(j)]; }
  Index& F(Index k) { return forward_[toSize(offset_ + k)]; }
  Index& R(Index k) { return backward_[toSize(offset_ + k)]; }

  // A shortest-path split into two pieces; false when the budget runs out.
  bool exactSplit(const Piece& p, size_t minEdits, Piece* pieces) {
    const Index words = (p.b1 - p.b0 + 63) / 64;
    const auto rowWords = static_cast<uint64_t>((p.a1 - p.a0) * words);
    if (minEdits > 0) {
      // Meeting in the middle takes at least (minEdits / 2)^2 steps, the
      // bit-parallel rows at least rows x words: when both are beyond the
      // budget, no split of this problem can be had within it.
      const uint64_t half = minEdits / 2;
      if (std::min(half * half, rowWords) > budget_->remaining()) return false;
    }
    const Index limit =
        tuning_.snakeWorkPerRowWord * (p.a1 - p.a0) * words + tuning_.snakeWorkFloor;
    Index x = 0;
    Index y = 0;
    Index done = 0;
    const Outcome outcome = split(p, limit, x, y, done);
    if (outcome == Outcome::kOverBudget) return false;
    if (outcome == Outcome::kCutShort) {
      if (!budget_->spend(rowWords + 2 * static_cast<uint64_t>(p.b1 - p.b0))) return false;
      x = p.a0 + (p.a1 - p.a0) / 2;
      y = splitter_->split(a_, b_, p.a0, p.a1, p.b0, p.b1);
    }
    pieces[0] = {p.a0, x, p.b0, y};
    pieces[1] = {x, p.a1, y, p.b1};
    return true;
  }

  // A split of the bounded search: at the middle snake when the search meets
  // within its steps, else at the furthest points. Returns the piece count.
  int boundedSplit(const Piece& p, Piece* pieces) {
    Index x = 0;
    Index y = 0;
    Index done = 0;
    if (split(p, tuning_.boundedSplitSteps, x, y, done) == Outcome::kMet) {
      pieces[0] = {p.a0, x, p.b0, y};
      pieces[1] = {x, p.a1, y, p.b1};
      return 2;
    }
    const Index n = p.a1 - p.a0;
    const Index m = p.b1 - p.b0;
    // The furthest points after `done` complete steps each way, in lines
    // consumed from their own corner. Points off the grid are skipped: they
    // lie on no path.
    Index fx = 0;
    Index fy = 0;
    Index bx = 0;
    Index by = 0;
    for (Index k = -done; k <= done; k += 2) {
      const Index fk = F(k);
      const Index rk = R(k);
      if (fk <= n && fk - k >= 0 && fk - k <= m && 2 * fk - k > fx + fy && 2 * fk - k < n + m) {
        fx = fk;
        fy = fk - k;
      }
      if (rk <= n && rk - k >= 0 && rk - k <= m && 2 * rk - k > bx + by && 2 * rk - k < n + m) {
        bx = rk;
        by = rk - k;
      }
    }
    const Index fa = p.a0 + fx;  // the forward point
    const Index fb = p.b0 + fy;
    const Index ba = p.a1 - bx;  // the backward point
    const Index bb = p.b1 - by;
    if (fx + fy == 0 && bx + by == 0) {
      // No step completed: any point splits correctly; the middle shrinks both.
      pieces[0] = {p.a0, p.a0 + n / 2, p.b0, p.b0 + m / 2};
      pieces[1] = {p.a0 + n / 2, p.a1, p.b0 + m / 2, p.b1};
      return 2;
    }
    if (fa <= ba && fb <= bb) {
      pieces[0] = {p.a0, fa, p.b0, fb};
      pieces[1] = {fa, ba, fb, bb};
      pieces[2] = {ba, p.a1, bb, p.b1};
      return 3;
    }
    // The two points cross: split at the one that went further.
    const Index sa = fx + fy >= bx + by ? fa : ba;
    const Index sb = fx + fy >= bx + by ? fb : bb;
    pieces[0] = {p.a0, sa, p.b0, sb};
    pieces[1] = {sa, p.a1, sb, p.b1};
    return 2;
  }

  // The middle-snake search of piece p. kMet: (outX, outY) is a point on a
  // shortest path, about half of its edits from either end. kCutShort: more
  // than `limit` steps were needed; `done` steps were completed each way.
  // kOverBudget: the exact search's budget ran out. Backward positions count
  // lines from the ends; backward diagonal c corresponds to forward diagonal
  // delta - c.
  Outcome split(const Piece& p, Index limit, Index& outX, Index& outY, Index& done) {
    const Index a0 = p.a0;
    const Index a1 = p.a1;
    const Index b0 = p.b0;
    const Index b1 = p.b1;
    const Index n = a1 - a0;
    const Index m = b1 - b0;
    const Index delta = n - m;
    const bool odd = (delta % 2) != 0;
    // The budget of the exact search, checked after every diagonal so that a
    // long search stops within one snake of it; the bounded search has none.
    const uint64_t cap =
        budget_ != nullptr ? budget_->remaining() : std::numeric_limits<uint64_t>::max();
    uint64_t work = 0;
    auto finish = [&](Outcome o) {
      if (budget_ != nullptr) (void)budget_->spend(work);
      return o;
    };
    F(1) = 0;
    R(1) = 0;
    done = 0;
    for (Index d = 0;; ++d) {
      work += static_cast<uint64_t>(2 * d + 2);
      if (work > cap) return finish(Outcome::kOverBudget);
      // The second test only guards the arrays: within the budget or the
      // bounded search's steps no search gets that far.
      if (work > static_cast<uint64_t>(limit) || d > reach_) {
        done = d - 1;
        return finish(Outcome::kCutShort);
      }
      for (Index k = -d; k <= d; k += 2) {
        Index x = (k == -d || (k != d && F(k - 1) < F(k + 1))) ? F(k + 1) : F(k - 1) + 1;
        Index y = x - k;
        const Index x0 = x;
        while (x < n && y < m && A(a0 + x) == B(b0 + y)) {
          ++x;
          ++y;
        }
        work += static_cast<uint64_t>(x - x0);
        if (work > cap) return finish(Outcome::kOverBudget);
        F(k) = x;
        const Index c = delta - k;
        if (odd && c >= -(d - 1) && c <= d - 1 && x + R(c) >= n) {
          outX = a0 + x;
          outY = b0 + x - k;
          return finish(Outcome::kMet);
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
        work += static_cast<uint64_t>(x - x0);
        if (work > cap) return finish(Outcome::kOverBudget);
        R(c) = x;
        const Index k = delta - c;
        if (!odd && k >= -d && k <= d && F(k) + x >= n) {
          outX = a0 + F(k);
          outY = b0 + F(k) - k;
          return finish(Outcome::kMet);
        }
      }
    }
  }

  const std::vector<Id>& a_;
  const std::vector<Id>& b_;
  std::vector<bool>& aChanged_;
  std::vector<bool>& bChanged_;
  LinearSpaceTuning tuning_;
  StepBudget* budget_;
  std::optional<BitParallelSplitter> splitter_;
  Index reach_ = 0;
  Index offset_ = 0;
  std::vector<Index> forward_;
  std::vector<Index> backward_;
};

// Per line number, the sides it occurs on: bit 0 old, bit 1 new.
template <typename Id>
std::vector<uint8_t> sidesOf(const std::vector<Id>& a, const std::vector<Id>& b) {
  std::vector<uint8_t> sides(symbolsOf(a, b), 0);
  for (Id id : a) sides[static_cast<size_t>(id)] |= 1;
  for (Id id : b) sides[static_cast<size_t>(id)] |= 2;
  return sides;
}

// The lines of `side` that also occur on the other side, with their
// positions; the others are marked changed.
template <typename Id>
void keepShared(const std::vector<Id>& side, const std::vector<uint8_t>& sides,
                std::vector<Id>& kept, std::vector<uint32_t>& where, std::vector<bool>& changed) {
  for (size_t i = 0; i < side.size(); ++i) {
    if (sides[static_cast<size_t>(side[i])] == 3) {
      kept.push_back(side[i]);
      where.push_back(static_cast<uint32_t>(i));
    } else {
      changed[i] = true;
    }
  }
}

// Runs one search on the shared lines and carries its marks back.
template <typename Id>
bool searchShared(const std::vector<Id>& a, const std::vector<Id>& b, std::vector<bool>& aChanged,
                  std::vector<bool>& bChanged, StepBudget* budget, size_t minEdits,
                  const LinearSpaceTuning& tuning) {
  const std::vector<uint8_t> sides = sidesOf(a, b);
  const auto shared = [&sides](Id id) { return sides[static_cast<size_t>(id)] == 3; };
  const size_t unshared =
      static_cast<size_t>(std::count_if(a.begin(), a.end(), std::not_fn(shared)) +
                          std::count_if(b.begin(), b.end(), std::not_fn(shared)));
  const size_t symbols = sides.size();
  const size_t sharedEdits = minEdits > unshared ? minEdits - unshared : 0;
  if (unshared == 0) {
    // Every line may be kept (repetitive texts): searched where they lie,
    // without copies.
    MiddleSnakeDiff diff(a, b, aChanged, bChanged, symbols, tuning, budget);
    return diff.compare(0, static_cast<Index>(a.size()), 0, static_cast<Index>(b.size()),
                        sharedEdits);
  }
  std::vector<Id> keptA;
  std::vector<Id> keptB;
  std::vector<uint32_t> whereA;
  std::vector<uint32_t> whereB;
  keepShared(a, sides, keptA, whereA, aChanged);
  keepShared(b, sides, keptB, whereB, bChanged);
  std::vector<bool> changedA(keptA.size(), false);
  std::vector<bool> changedB(keptB.size(), false);
  MiddleSnakeDiff diff(keptA, keptB, changedA, changedB, symbols, tuning, budget);
  if (!diff.compare(0, static_cast<Index>(keptA.size()), 0, static_cast<Index>(keptB.size()),
                    sharedEdits)) {
    return false;
  }
  for (size_t i = 0; i < changedA.size(); ++i) {
    if (changedA[i]) aChanged[whereA[i]] = true;
  }
  for (size_t j = 0; j < changedB.size(); ++j) {
    if (changedB[j]) bChanged[whereB[j]] = true;
  }
  return true;
}

}  // namespace

template <typename Id>
bool linearSpaceMarks(const std::vector<Id>& a, const std::vector<Id>& b,
                      std::vector<bool>& aChanged, std::vector<bool>& bChanged, StepBudget& budget,
                      size_t minEdits, const LinearSpaceTuning& tuning) {
  return searchShared(a, b, aChanged, bChanged, &budget, minEdits, tuning);
}

template <typename Id>
void boundedMarks(const std::vector<Id>& a, const std::vector<Id>& b, std::vector<bool>& aChanged,
                  std::vector<bool>& bChanged, const LinearSpaceTuning& tuning) {
  (void)searchShared(a, b, aChanged, bChanged, nullptr, 0, tuning);
}

template bool linearSpaceMarks(const std::vector<uint8_t>&, const std::vector<uint8_t>&,
                               std::vector<bool>&, std::vector<bool>&, StepBudget&, size_t,
                               const LinearSpaceTuning&);
template bool linearSpaceMarks(const std::vector<uint16_t>&, const std::vector<uint16_t>&,
                               std::vector<bool>&, std::vector<bool>&, StepBudget&, size_t,
                               const LinearSpaceTuning&);
template bool linearSpaceMarks(const std::vector<LineId>&, const std::vector<LineId>&,
                               std::vector<bool>&, std::vector<bool>&, StepBudget&, size_t,
                               const LinearSpaceTuning&);
template void boundedMarks(const std::vector<uint8_t>&, const std::vector<uint8_t>&,
                           std::vector<bool>&, std::vector<bool>&, const LinearSpaceTuning&);
template void boundedMarks(const std::vector<uint16_t>&, const std::vector<uint16_t>&,
                           std::vector<bool>&, std::vector<bool>&, const LinearSpaceTuning&);
template void boundedMarks(const std::vector<LineId>&, const std::vector<LineId>&,
                           std::vector<bool>&, std::vector<bool>&, const LinearSpaceTuning&);

}  // namespace tmbr::linediff
