// Properties of the edit script on random inputs: it turns the old lines into
// the new ones, it is as short as a longest common subsequence allows, and the
// greedy search gives the same path as the textbook form that keeps a copy of
// every furthest-position array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/diff/line_diff.h"
#include "core/diff/line_diff_internal.h"

namespace tmbr {
namespace {

using Lines = std::vector<std::string_view>;
using linediff::splitLines;

// Applies the script; fails the test when a kept line differs or a side is
// not consumed exactly.
std::vector<std::string_view> apply(const EditScript& s, const Lines& a, const Lines& b) {
  std::vector<std::string_view> out;
  size_t i = 0;
  size_t j = 0;
  for (EditOp op : s.ops) {
    if (op == EditOp::kKeep) {
      EXPECT_TRUE(i < a.size() && j < b.size() && a[i] == b[j]);
      if (i < a.size()) out.push_back(a[i]);
      ++i;
      ++j;
    } else if (op == EditOp::kRemove) {
      ++i;
    } else {
      if (j < b.size()) out.push_back(b[j]);
      ++j;
    }
  }
  EXPECT_EQ(i, a.size());
  EXPECT_EQ(j, b.size());
  return out;
}

bool removalsFirst(const EditScript& s) {
  for (size_t p = 1; p < s.ops.size(); ++p) {
    if (s.ops[p - 1] == EditOp::kAdd && s.ops[p] == EditOp::kRemove) return false;
  }
  return true;
}

size_t lcsLength(const Lines& a, const Lines& b) {
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  return t[a.size()][b.size()];
}

// The textbook form: a copy of the whole array before every step, the path
// walked back through the copies.
std::vector<EditOp> textbookOps(const Lines& a, const Lines& b) {
  const long n = static_cast<long>(a.size());
  const long m = static_cast<long>(b.size());
  const long max = n + m;
  std::vector<long> v(static_cast<size_t>(2 * max + 3), 0);
  auto at = [max](std::vector<long>& arr, long k) -> long& {
    return arr[static_cast<size_t>(k + max + 1)];
  };
  std::vector<std::vector<long>> trace;
  long dEnd = -1;
  for (long d = 0; d <= max && dEnd < 0; ++d) {
    trace.push_back(v);
    for (long k = -d; k <= d; k += 2) {
      long x =
          (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) ? at(v, k + 1) : at(v, k - 1) + 1;
      long y = x - k;
      while (x < n && y < m && a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)]) {
        ++x;
        ++y;
      }
      at(v, k) = x;
      if (x >= n && y >= m) {
        dEnd = d;
        break;
      }
    }
  }
  std::vector<bool> aChanged(a.size(), false);
  std::vector<bool> bChanged(b.size(), false);
  long x = n;
  long y = m;
  for (long d = dEnd; d > 0; --d) {
    std::vector<long>& prev = trace[static_cast<size_t>(d)];
    const long k = x - y;
    const bool down = k == -d || (k != d && at(prev, k - 1) < at(prev, k + 1));
    const long pk = down ? k + 1 : k - 1;
    const long px = at(prev, pk);
    const long py = px - pk;
    if (down) {
      bChanged[static_cast<size_t>(py)] = true;
    } else {
      aChanged[static_cast<size_t>(px)] = true;
    }
    x = px;
    y = py;
  }
  return linediff::opsFromMarks(aChanged, bChanged);
}

// Random lines from a small alphabet, so that equal lines are common; the
// last line sometimes lacks its line feed.
std::string randomText(std::mt19937& rng, size_t maxLines, int alphabet) {
  std::uniform_int_distribution<size_t> count(0, maxLines);
  std::uniform_int_distribution<int> letter(0, alphabet - 1);
  std::string text;
  const size_t n = count(rng);
  for (size_t i = 0; i < n; ++i) {
    text += static_cast<char>('a' + letter(rng));
    text += '\n';
  }
  if (!text.empty() && rng() % 5 == 0) text.pop_back();
  return text;
}

// The most lines of each side in a round: both short, both long, or a short
// side against a long one (a small saved file against a grown working file)
// and the other way round.
std::pair<size_t, size_t> sideLengths(int round, size_t longest) {
  switch (round % 4) {
    case 0:
      return {longest, longest};
    case 1:
      return {8, longest};
    case 2:
      return {longest, 8};
    default:
      return {40, 40};
  }
}

// A correct script: it turns a into b, removals first in every change.
void checkValid(const EditScript& s, const Lines& a, const Lines& b, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(apply(s, a, b), b);
  EXPECT_TRUE(removalsFirst(s));
}

// A correct and shortest script.
void checkScript(const EditScript& s, const Lines& a, const Lines& b, const std::string& what) {
  checkValid(s, a, b, what);
  EXPECT_EQ(s.edits(), a.size() + b.size() - 2 * lcsLength(a, b)) << what;
}

TEST(EditScriptProperty, GreedyIsShortestAndFollowsTheTextbookPath) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 4000; ++round) {
    const std::string oldText = randomText(rng, 12, 3);
    const std::string newText = randomText(rng, 12, 3);
    const Lines a = splitLines(oldText);
    const Lines b = splitLines(newText);
    const EditScript s = computeEditScript(oldText, newText);
    const std::string what = "old=" + oldText + " new=" + newText;
    checkScript(s, a, b, what);
    EXPECT_EQ(s.ops, textbookOps(a, b)) << what;
    if (HasFailure()) return;
  }
}

TEST(EditScriptProperty, LinearSpaceFallbackIsShortest) {
  std::mt19937 rng(77);
  for (int round = 0; round < 1500; ++round) {
    const int alphabet = 2 + round % 6;
    const std::string oldText = randomText(rng, 60, alphabet);
    const std::string newText = randomText(rng, 60, alphabet);
    const Lines a = splitLines(oldText);
    const Lines b = splitLines(newText);
    checkScript(computeEditScript(oldText, newText, DiffLimits{0}), a, b,
                "old=" + oldText + " new=" + newText);
    if (HasFailure()) return;
  }
}

TEST(EditScriptProperty, BothSplitsOfTheLinearSpaceSearchAreShortest) {
  // Every split by middle snakes, or every split by bit-parallel rows (with
  // sides of more than 64 lines, so rows span several words), with match
  // masks kept per line or set row by row.
  const linediff::LinearSpaceTuning snakesOnly{1 << 30, 1 << 30, 0, 4096};
  const linediff::LinearSpaceTuning rowsOnly{0, 0, size_t{1} << 20, 4096};
  const linediff::LinearSpaceTuning rowsOnlyNoMasks{0, 0, 0, 4096};
  std::mt19937 rng(99);
  for (int round = 0; round < 600; ++round) {
    const int alphabet = 2 + round % 9;
    const std::string oldText = randomText(rng, round % 3 == 0 ? 200 : 30, alphabet);
    const std::string newText = randomText(rng, round % 3 == 0 ? 200 : 30, alphabet);
    const Lines a = splitLines(oldText);
    const Lines b = splitLines(newText);
    std::vector<linediff::LineId> ia;
    std::vector<linediff::LineId> ib;
    linediff::internLines(oldText, newText, ia, ib);
    for (const auto& tuning : {snakesOnly, rowsOnly, rowsOnlyNoMasks}) {
      std::vector<bool> aChanged(a.size(), false);
      std::vector<bool> bChanged(b.size(), false);
      linediff::StepBudget unbounded(UINT64_MAX);
      ASSERT_TRUE(linediff::linearSpaceMarks(ia, ib, aChanged, bChanged, unbounded, 0, tuning));
      EditScript s;
      s.ops = linediff::opsFromMarks(aChanged, bChanged);
      checkScript(s, a, b, "old=" + oldText + " new=" + newText);
    }
    if (HasFailure()) return;
  }
}

TEST(EditScriptProperty, GreedyGivesUpAtTheBoundAndTheFallbackTakesOver) {
  // The same lines in another order: every line can be matched, so only the
  // search itself finds out that the trace would outgrow a small bound.
  std::mt19937 rng(5);
  std::vector<std::string> shuffled;
  for (int i = 0; i < 400; ++i) shuffled.push_back(std::to_string(i) + "\n");
  std::string oldText;
  for (const std::string& l : shuffled) oldText += l;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::string newText;
  for (const std::string& l : shuffled) newText += l;
  const Lines a = splitLines(oldText);
  const Lines b = splitLines(newText);

  const EditScript bounded = computeEditScript(oldText, newText, DiffLimits{4096});
  EXPECT_EQ(bounded.method, EditScript::Method::kLinearSpace);
  checkScript(bounded, a, b, "bounded");

  const EditScript unbounded = computeEditScript(oldText, newText, DiffLimits{size_t{1} << 30});
  EXPECT_EQ(unbounded.method, EditScript::Method::kGreedy);
  checkScript(unbounded, a, b, "unbounded");
  EXPECT_EQ(unbounded.ops, textbookOps(a, b));
}

TEST(EditScriptProperty, StepBoundKeepsTheExactScriptWithinItAndACorrectOneBeyond) {
  // Against the unbounded searches: with at least as many steps as they
  // took, the same script by the same method; with fewer, the bounded search,
  // whose script is still correct. Both the greedy search and (with no room
  // for a trace) the linear-space one are bounded this way.
  std::mt19937 rng(4242);
  constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
  for (int round = 0; round < 1500; ++round) {
    const int alphabet = 2 + round % 5;
    const auto [oldMost, newMost] = sideLengths(round, 150);
    const std::string oldText = randomText(rng, oldMost, alphabet);
    const std::string newText = randomText(rng, newMost, alphabet);
    const Lines a = splitLines(oldText);
    const Lines b = splitLines(newText);
    const std::string what = "old=" + oldText + " new=" + newText;
    for (const size_t trace : {size_t{8} << 20, size_t{0}}) {
      const EditScript exact = computeEditScript(oldText, newText, DiffLimits{trace, kUnbounded});
      const uint64_t steps = exact.searchSteps;
      std::uniform_int_distribution<uint64_t> any(0, steps);
      for (const uint64_t bound : {uint64_t{0}, steps / 2, any(rng), steps - 1, steps, steps + 1}) {
        if (bound > steps && steps == 0) continue;  // steps - 1 wrapped around
        const EditScript s = computeEditScript(oldText, newText, DiffLimits{trace, bound});
        if (bound >= steps) {
          EXPECT_EQ(s.method, exact.method) << what << " bound " << bound;
          EXPECT_EQ(s.ops, exact.ops) << what << " bound " << bound;
        } else {
          EXPECT_EQ(s.method, EditScript::Method::kBounded) << what << " bound " << bound;
          checkValid(s, a, b, what + " bound " + std::to_string(bound));
        }
      }
    }
    if (HasFailure()) return;
  }
}

TEST(EditScriptProperty, BoundedSearchIsCorrectWhateverItsSplitSteps) {
  // From no step at all (every split at the middle of the piece) to enough
  // for every middle snake to meet, when the script is a shortest one.
  std::mt19937 rng(31337);
  for (int round = 0; round < 800; ++round) {
    const int alphabet = 2 + round % 7;
    const auto [oldMost, newMost] = sideLengths(round, 300);
    const std::string oldText = randomText(rng, oldMost, alphabet);
    const std::string newText = randomText(rng, newMost, alphabet);
    const Lines a = splitLines(oldText);
    const Lines b = splitLines(newText);
    std::vector<linediff::LineId> ia;
    std::vector<linediff::LineId> ib;
    linediff::internLines(oldText, newText, ia, ib);
    for (const std::ptrdiff_t splitSteps : {0, 1, 7, 60, 400, 1 << 30}) {
      linediff::LinearSpaceTuning tuning;
      tuning.boundedSplitSteps = splitSteps;
      std::vector<bool> aChanged(a.size(), false);
      std::vector<bool> bChanged(b.size(), false);
      linediff::boundedMarks(ia, ib, aChanged, bChanged, tuning);
      EditScript s;
      s.ops = linediff::opsFromMarks(aChanged, bChanged);
      const std::string what =
          "old=" + oldText + " new=" + newText + " steps " + std::to_string(splitSteps);
      if (splitSteps == 1 << 30) {
        checkScript(s, a, b, what);
      } else {
        checkValid(s, a, b, what);
      }
    }
    if (HasFailure()) return;
  }
}

// Lines "a" and "b" at random: every line matches half the other side, the
// case that makes exact searches slow.
std::string randomAB(std::mt19937& rng, size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += rng() % 2 == 0 ? "a\n" : "b\n";
  return text;
}

TEST(EditScriptProperty, PastTheBoundLongRepetitiveTextsGetACloseScript) {
  // 3,000 lines each way need about 1,130 edits; the bounded search, cut
  // short after every 16384 steps, stays within 15% of that. And a short text
  // against a long one, as a small saved file against a grown working file
  // (with the default bound, bit-parallel rows find a shortest script here).
  std::mt19937 rng(8);
  const std::string oldText = randomAB(rng, 3000);
  const std::string newText = randomAB(rng, 3000);
  const Lines a = splitLines(oldText);
  const Lines b = splitLines(newText);
  const EditScript exact =
      computeEditScript(oldText, newText, DiffLimits{size_t{8} << 20, UINT64_MAX});
  const EditScript bounded =
      computeEditScript(oldText, newText, DiffLimits{size_t{8} << 20, 100000});
  EXPECT_EQ(exact.method, EditScript::Method::kGreedy);
  EXPECT_EQ(bounded.method, EditScript::Method::kBounded);
  checkValid(bounded, a, b, "3000 lines");
  EXPECT_GE(bounded.edits(), exact.edits());
  EXPECT_LE(bounded.edits(), exact.edits() * 115 / 100);

  const std::string longText = randomAB(rng, 60000);
  const Lines c = splitLines(longText);
  const EditScript grown =
      computeEditScript(oldText, longText, DiffLimits{size_t{8} << 20, 100000});
  EXPECT_EQ(grown.method, EditScript::Method::kBounded);
  checkValid(grown, a, c, "3000 against 60000 lines");
}

TEST(EditScriptProperty, EverySearchMarksTheSameLinesWhateverTheWidthOfTheNumbers) {
  // Texts of a few distinct lines are numbered in bytes; the same numbers in
  // two and four bytes must lead every search to the same marks.
  std::mt19937 rng(4242);
  const linediff::LinearSpaceTuning rowsOnly{0, 0, size_t{1} << 20, 4096};
  for (int round = 0; round < 200; ++round) {
    const int alphabet = 2 + round % 9;
    const auto [oldMost, newMost] = sideLengths(round, 200);
    const std::string oldText = randomText(rng, oldMost, alphabet);
    const std::string newText = randomText(rng, newMost, alphabet);
    const linediff::LineIds ids = linediff::internLines(oldText, newText);
    ASSERT_TRUE(std::holds_alternative<linediff::SideIds<uint8_t>>(ids));
    const auto& narrow = std::get<linediff::SideIds<uint8_t>>(ids);
    using Marks = std::vector<std::vector<bool>>;
    auto marksOf = [&](const auto& a, const auto& b) {
      Marks marks;
      auto fresh = [&] {
        marks.emplace_back(a.size(), false);
        marks.emplace_back(b.size(), false);
      };
      fresh();
      linediff::StepBudget budget(UINT64_MAX);
      size_t lastStep = 0;
      EXPECT_EQ(linediff::greedyMarks(a, b, size_t{1} << 20, budget, marks[0], marks[1], lastStep),
                linediff::GreedyResult::kFound);
      fresh();
      EXPECT_TRUE(linediff::linearSpaceMarks(a, b, marks[2], marks[3], budget, 0, rowsOnly));
      fresh();
      EXPECT_TRUE(linediff::linearSpaceMarks(a, b, marks[4], marks[5], budget));
      fresh();
      linediff::LinearSpaceTuning cut;
      cut.boundedSplitSteps = 7;
      linediff::boundedMarks(a, b, marks[6], marks[7], cut);
      return marks;
    };
    auto widened = [](const std::vector<uint8_t>& v, auto width) {
      return std::vector<decltype(width)>(v.begin(), v.end());
    };
    const Marks want = marksOf(narrow.a, narrow.b);
    const std::string what = "old=" + oldText + " new=" + newText;
    EXPECT_EQ(marksOf(widened(narrow.a, uint16_t{}), widened(narrow.b, uint16_t{})), want) << what;
    EXPECT_EQ(marksOf(widened(narrow.a, linediff::LineId{}), widened(narrow.b, linediff::LineId{})),
              want)
        << what;
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace tmbr
