#include "core/diff/line_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/diff/line_diff_internal.h"

namespace tmbr {
namespace {

// Lines "1\n" to "n\n", with the numbered lines given replaced.
std::string numbered(int n, const std::map<int, std::string>& replaced = {}) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    auto it = replaced.find(i);
    text += it != replaced.end() ? it->second : std::to_string(i);
    text += '\n';
  }
  return text;
}

// The lines from..to of numbered(), each with a prefix.
std::string lines(char prefix, int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

constexpr const char* kHead = "--- O/f\n+++ N/f\n";

struct DiffCase {
  const char* name;
  std::string oldText;
  std::string newText;
  std::string want;
};

TEST(UnifiedDiff, RenderedText) {
  const DiffCase cases[] = {
      {"identical", "a\nb\n", "a\nb\n", ""},
      {"both empty", "", "", ""},
      {"old side empty", "", "a\nb\n", std::string(kHead) + "@@ -1 +1,2 @@\n+a\n+b\n"},
      {"new side empty", "a\nb\n", "", std::string(kHead) + "@@ -1,2 +1 @@\n-a\n-b\n"},
      {"one line each", "a\n", "b\n", std::string(kHead) + "@@ -1 +1 @@\n-a\n+b\n"},
      {"old lacks final line feed", "a\nb", "a\nb\nc\n",
       std::string(kHead) + "@@ -1,2 +1,3 @@\n a\n-b\n\\ No newline at end of file\n+b\n+c\n"},
      {"new lacks final line feed", "a\nb\nc\n", "a\nb",
       std::string(kHead) + "@@ -1,3 +1,2 @@\n a\n-b\n-c\n+b\n\\ No newline at end of file\n"},
      {"unchanged last line without line feed", "x\ny", "z\ny",
       std::string(kHead) + "@@ -1,2 +1,2 @@\n-x\n+z\n y\n\\ No newline at end of file\n"},
      {"new empty side without line feed", "", "a",
       std::string(kHead) + "@@ -1 +1 @@\n+a\n\\ No newline at end of file\n"},
      {"one-line replacement in a long text", numbered(20), numbered(20, {{10, "X"}}),
       std::string(kHead) + "@@ -7,7 +7,7 @@\n" + lines(' ', 7, 9) + "-10\n+X\n" +
           lines(' ', 11, 13)},
      {"changes at lines 3, 6 and 25 of 30", numbered(30),
       numbered(30, {{3, "C"}, {6, "F"}, {25, "Y"}}),
       std::string(kHead) + "@@ -1,9 +1,9 @@\n" + lines(' ', 1, 2) + "-3\n+C\n" + lines(' ', 4, 5) +
           "-6\n+F\n" + lines(' ', 7, 9) + "@@ -22,7 +22,7 @@\n" + lines(' ', 22, 24) +
           "-25\n+Y\n" + lines(' ', 26, 28)},
      {"change in the first line", numbered(10), numbered(10, {{1, "X"}}),
       std::string(kHead) + "@@ -1,4 +1,4 @@\n-1\n+X\n" + lines(' ', 2, 4)},
      {"six unchanged lines apart share a hunk", numbered(20), numbered(20, {{5, "E"}, {12, "L"}}),
       std::string(kHead) + "@@ -2,14 +2,14 @@\n" + lines(' ', 2, 4) + "-5\n+E\n" +
           lines(' ', 6, 11) + "-12\n+L\n" + lines(' ', 13, 15)},
      {"seven apart do not, the middle line is in neither", numbered(20),
       numbered(20, {{5, "E"}, {13, "M"}}),
       std::string(kHead) + "@@ -2,7 +2,7 @@\n" + lines(' ', 2, 4) + "-5\n+E\n" + lines(' ', 6, 8) +
           "@@ -10,7 +10,7 @@\n" + lines(' ', 10, 12) + "-13\n+M\n" + lines(' ', 14, 16)},
      {"additions at the end", numbered(10), numbered(11),
       std::string(kHead) + "@@ -8,3 +8,4 @@\n" + lines(' ', 8, 10) + "+11\n"},
      {"removal counted from the lines before it", numbered(12), numbered(12, {{9, ""}}),
       std::string(kHead) + "@@ -6,7 +6,7 @@\n" + lines(' ', 6, 8) + "-9\n+\n" +
           lines(' ', 10, 12)},
      {"removals before additions within a change", "k\na\nb\nk\n", "k\nc\nd\nk\n",
       std::string(kHead) + "@@ -1,4 +1,4 @@\n k\n-a\n-b\n+c\n+d\n k\n"},
      {"CR LF lines differ from LF lines", "a\r\nb\r\n", "a\nb\r\n",
       std::string(kHead) + "@@ -1,2 +1,2 @@\n-a\r\n+a\n b\r\n"},
      // Two shortest scripts exist; the tie-breaking of the search takes the
      // old line first.
      {"swapped lines", "a\nb\n", "b\na\n", std::string(kHead) + "@@ -1,2 +1,2 @@\n-a\n b\n+a\n"},
      // Equal furthest positions on both neighbours: the point comes from
      // diagonal k-1, so the first old line is kept and the second removed.
      {"tie between neighbours", "a\na\n", "b\na\n",
       std::string(kHead) + "@@ -1,2 +1,2 @@\n+b\n a\n-a\n"},
  };
  for (const DiffCase& c : cases) {
    EXPECT_EQ(unifiedDiff(c.oldText, c.newText, "O/f", "N/f"), c.want) << c.name;
  }
}

TEST(UnifiedDiff, LinesAreCutAfterEveryLineFeed) {
  using V = std::vector<std::string_view>;
  const std::pair<std::string_view, V> cases[] = {
      {"", V{}},
      {"\n", V{"\n"}},
      {"a\r\n\nb", V{"a\r\n", "\n", "b"}},
      {"a\n", V{"a\n"}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(linediff::splitLines(text), want) << text;
    EXPECT_EQ(linediff::countLines(text), want.size()) << text;
  }
}

// Checks the numbers of internLines against a map of the smaller text's
// lines; `smallIsNew` says which side that is.
void expectNumbering(const std::string& oldText, const std::string& newText, bool smallIsNew,
                     const std::string& what) {
  std::vector<linediff::LineId> a;
  std::vector<linediff::LineId> b;
  linediff::internLines(oldText, newText, a, b);
  const std::vector<std::string_view> oldLines = linediff::splitLines(oldText);
  const std::vector<std::string_view> newLines = linediff::splitLines(newText);
  ASSERT_EQ(a.size(), oldLines.size()) << what;
  ASSERT_EQ(b.size(), newLines.size()) << what;
  const auto& smallLines = smallIsNew ? newLines : oldLines;
  const auto& smallIds = smallIsNew ? b : a;
  const auto& largeLines = smallIsNew ? oldLines : newLines;
  const auto& largeIds = smallIsNew ? a : b;
  std::map<std::string_view, linediff::LineId> numbers;
  for (size_t j = 0; j < smallLines.size(); ++j) {
    const auto [it, fresh] =
        numbers.emplace(smallLines[j], static_cast<linediff::LineId>(numbers.size()));
    ASSERT_EQ(smallIds[j], it->second) << what << ": small line " << j << ": " << smallLines[j];
  }
  const auto alone = static_cast<linediff::LineId>(numbers.size());
  for (size_t i = 0; i < largeLines.size(); ++i) {
    const auto it = numbers.find(largeLines[i]);
    ASSERT_EQ(largeIds[i], it != numbers.end() ? it->second : alone)
        << what << ": large line " << i << ": " << largeLines[i];
  }
}

TEST(UnifiedDiff, LineNumbersAreEqualExactlyForEqualLines) {
  // Thousands of distinct lines (the numbering's table grows many times),
  // lines that are prefixes of others, and last lines without a line feed,
  // which equal no line that has one. The smaller text (here the new one) is
  // numbered in the order its lines first occur; lines of the larger text
  // that it lacks share the next number.
  std::string oldText;
  std::string newText;
  for (int i = 0; i < 6000; ++i) oldText += std::to_string(i * 7 % 5000) + "\n";
  for (int i = 0; i < 3000; ++i) newText += std::to_string(i * 13 % 7000) + "\n";
  oldText += "1\n12\n1";
  newText += "12\n1\n12";
  expectNumbering(oldText, newText, true, "numbers");
  // Both kinds of old lines are common: those the new text holds and those
  // that share its last number.
  const std::vector<std::string_view> oldLines = linediff::splitLines(oldText);
  const std::vector<std::string_view> newLines = linediff::splitLines(newText);
  const std::set<std::string_view> newSet(newLines.begin(), newLines.end());
  const auto shared = static_cast<size_t>(
      std::count_if(oldLines.begin(), oldLines.end(),
                    [&](std::string_view line) { return newSet.count(line) != 0; }));
  EXPECT_GT(shared, 1000u);
  EXPECT_LT(shared, oldLines.size() - 1000);
}

TEST(UnifiedDiff, LineNumbersTakeTheNarrowestWidthThatHoldsThem) {
  // The numbers are 0 to the count of the smaller text's distinct lines, the
  // last one shared by the lines only the larger text holds; so 255 distinct
  // lines still fit a byte and 256 do not. The smaller texts here have more
  // lines than distinct ones, so the numbers are first given in a wider width
  // and then narrowed.
  struct Case {
    size_t distinct;  // distinct lines of the smaller text
    size_t width;     // bytes a number takes
  };
  const Case cases[] = {{1, 1},     {255, 1},   {256, 2},   {257, 2},  {300, 2},
                        {65535, 2}, {65536, 4}, {65537, 4}, {70000, 4}};
  for (const Case& c : cases) {
    // The smaller text: its distinct lines, then each again in another
    // order; the larger text repeats some of them and has lines of its own.
    std::string small;
    for (size_t i = 0; i < c.distinct; ++i) small += std::to_string(i) + "\n";
    for (size_t i = 0; i < c.distinct; i += 3) small += std::to_string(c.distinct - 1 - i) + "\n";
    std::string large = small;
    for (size_t i = 0; i < c.distinct; i += 2) large += "x" + std::to_string(i) + "\n";
    for (const bool smallIsNew : {false, true}) {
      const std::string& oldText = smallIsNew ? large : small;
      const std::string& newText = smallIsNew ? small : large;
      const std::string what = std::to_string(c.distinct) + (smallIsNew ? " new" : " old");
      const linediff::LineIds ids = linediff::internLines(oldText, newText);
      const size_t width = std::visit(
          [](const auto& sides) { return sizeof(typename decltype(sides.a)::value_type); }, ids);
      EXPECT_EQ(width, c.width) << what;
      expectNumbering(oldText, newText, smallIsNew, what);
    }
  }
}

TEST(UnifiedDiff, HunkStartsCountEveryEarlierLine) {
  // Lines removed before a hunk shift the new start below the old one.
  const std::string oldText = "r1\nr2\nr3\n" + numbered(20);
  const std::string newText = numbered(20, {{15, "X"}});
  const EditScript script = computeEditScript(oldText, newText);
  const std::vector<Hunk> hunks = buildHunks(script);
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(hunks[0].oldFirst, 0u);
  EXPECT_EQ(hunks[0].oldCount, 6u);
  EXPECT_EQ(hunks[0].newCount, 3u);
  EXPECT_EQ(hunks[1].oldFirst + 1, 15u);  // 3 removed + 11 unchanged lines before it
  EXPECT_EQ(hunks[1].newFirst + 1, 12u);
}

TEST(UnifiedDiff, MethodFollowsTheInput) {
  const std::string_view same = "a\nb\n";
  EXPECT_EQ(computeEditScript(same, same).method, EditScript::Method::kGreedy);
  EXPECT_EQ(computeEditScript("", same).method, EditScript::Method::kTrivial);
  const std::string_view other = "c\nd\n";
  EXPECT_EQ(computeEditScript(same, other).method, EditScript::Method::kTrivial);
  EXPECT_EQ(computeEditScript(same, other).edits(), 4u);

  // Beyond the bound the linear-space search takes over.
  const std::string oldText = numbered(40);
  const std::string newText = numbered(40, {{3, "x"}, {9, "y"}, {30, "z"}});
  const EditScript greedy = computeEditScript(oldText, newText);
  const EditScript linear = computeEditScript(oldText, newText, DiffLimits{0});
  EXPECT_EQ(greedy.method, EditScript::Method::kGreedy);
  EXPECT_EQ(linear.method, EditScript::Method::kLinearSpace);
  EXPECT_EQ(linear.ops, greedy.ops);  // only one shortest script here

  // The step bound: exactly the steps the greedy search takes keep it; one
  // fewer gives the bounded search, which here finds the same script.
  const DiffLimits enough{size_t{8} << 20, greedy.searchSteps};
  const DiffLimits fewer{size_t{8} << 20, greedy.searchSteps - 1};
  EXPECT_EQ(computeEditScript(oldText, newText, enough).method, EditScript::Method::kGreedy);
  const EditScript bounded = computeEditScript(oldText, newText, fewer);
  EXPECT_EQ(bounded.method, EditScript::Method::kBounded);
  EXPECT_EQ(bounded.ops, greedy.ops);
}

}  // namespace
}  // namespace tmbr
