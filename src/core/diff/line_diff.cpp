// Lines, their numbering, and the choice of search for the edit script: the
// greedy search of record (line_diff_greedy.cpp) while its trace and the step
// bound allow, then a shortest script in linear space (line_diff_linear.cpp)
// within what is left of the bound, and past the bound the bounded search.
#include "core/diff/line_diff.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/diff/line_diff_internal.h"

namespace tmbr {

namespace {

using linediff::LineId;

// A lower bound of the number of edits: every line beyond the number of
// equal lines the other side could match is removed or added.
template <typename Id>
size_t minimalEditsBound(const std::vector<Id>& a, const std::vector<Id>& b) {
  const size_t symbols = linediff::symbolsOf(a, b);
  std::vector<uint32_t> inA(symbols, 0);
  std::vector<uint32_t> inB(symbols, 0);
  for (Id id : a) ++inA[static_cast<size_t>(id)];
  for (Id id : b) ++inB[static_cast<size_t>(id)];
  size_t matchable = 0;
  for (size_t i = 0; i < inA.size(); ++i) matchable += std::min(inA[i], inB[i]);
  return a.size() + b.size() - 2 * matchable;
}

// Marks the changed lines by the searches in turn and tells which one found
// them; `steps` is what the exact searches took of the step bound.
template <typename Id>
EditScript::Method searchMarks(const std::vector<Id>& a, const std::vector<Id>& b, size_t bound,
                               const DiffLimits& limits, std::vector<bool>& aChanged,
                               std::vector<bool>& bChanged, uint64_t& steps) {
  // The greedy search needs a trace of `bound` steps and visits at least
  // bound (bound + 1) / 2 + 1 diagonals; when either is beyond its limit it is
  // not started.
  linediff::StepBudget budget(limits.maxSearchSteps);
  size_t minEdits = bound;
  linediff::GreedyResult greedy = linediff::GreedyResult::kTraceFull;
  const uint64_t greedyFloor = static_cast<uint64_t>(bound) * (bound + 1) / 2 + 1;
  if (linediff::traceBytes(bound) <= limits.maxTraceBytes) {
    if (greedyFloor > budget.remaining()) {
      greedy = linediff::GreedyResult::kOverBudget;
    } else {
      size_t lastStep = 0;
      greedy =
          linediff::greedyMarks(a, b, limits.maxTraceBytes, budget, aChanged, bChanged, lastStep);
      minEdits = std::max(minEdits, lastStep + 1);
    }
  }
  EditScript::Method method = EditScript::Method::kBounded;
  if (greedy == linediff::GreedyResult::kFound) {
    method = EditScript::Method::kGreedy;
  } else if (greedy == linediff::GreedyResult::kTraceFull &&
             linediff::linearSpaceMarks(a, b, aChanged, bChanged, budget, minEdits)) {
    // Too many differences for the greedy trace: a shortest edit script in
    // linear space. It is as short as the greedy one and a correct
    // difference, but where several shortest scripts exist it may show
    // another one.
    method = EditScript::Method::kLinearSpace;
  } else {
    // Past the step bound: the script of record is out of reach, and a
    // correct one is found in about linear time.
    aChanged.assign(a.size(), false);
    bChanged.assign(b.size(), false);
    linediff::boundedMarks(a, b, aChanged, bChanged);
  }
  steps = budget.used();
  return method;
}

}  // namespace

size_t EditScript::edits() const {
  return static_cast<size_t>(
      std::count_if(ops.begin(), ops.end(), [](EditOp op) { return op != EditOp::kKeep; }));
}

namespace linediff {

size_t countLines(std::string_view text) {
  const auto feeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(countLines(text));
  for (size_t start = 0; start < text.size();) {
    const size_t end = lineEnd(text, start);
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

namespace {

// Open addressing over 32 bits of each line's hash: 8 bytes a slot, at most
// three quarters full, doubled as distinct lines come; no node per line, no
// table of all lines. A number leads back to its line by where the line
// first starts in the text.
class LineNumbering {
 public:
  explicit LineNumbering(std::string_view text) : text_(text) {}

  // The number of `line`, which starts at `start` of the text; numbered
  // anew when it is the first of its kind.
  LineId add(std::string_view line, size_t start) {
    const uint32_t hash = hashOf(line);
    Slot& slot = table_[slotOf(line, hash)];
    if (slot.idPlusOne != 0) return static_cast<LineId>(slot.idPlusOne - 1);
    const auto id = static_cast<LineId>(first_.size());
    first_.push_back(start);
    slot = Slot{hash, static_cast<uint32_t>(id) + 1};
    if (first_.size() * 4 > table_.size() * 3) grow();
    return id;
  }

  // The number of a line of another text, or -1 when this text lacks it.
  LineId find(std::string_view line) const {
    const Slot& slot = table_[slotOf(line, hashOf(line))];
    return static_cast<LineId>(slot.idPlusOne) - 1;
  }

  size_t size() const { return first_.size(); }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t idPlusOne = 0;  // 0: free
  };

  static uint32_t hashOf(std::string_view line) {
    return static_cast<uint32_t>(XXH3_64bits(line.data(), line.size()));
  }

  // The slot that holds `line`, or the free one where it would go.
  size_t slotOf(std::string_view line, uint32_t hash) const {
    const size_t mask = table_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = table_[i];
      if (slot.idPlusOne == 0 || (slot.hash == hash && sameLine(slot.idPlusOne - 1, line))) {
        return i;
      }
    }
  }

  bool sameLine(uint32_t id, std::string_view line) const {
    const size_t start = first_[id];
    if (text_.size() - start < line.size() ||
        std::memcmp(text_.data() + start, line.data(), line.size()) != 0) {
      return false;
    }
    // A line with its line feed ends where `line` does; one without it is
    // the last of its text.
    return line.back() == '\n' || start + line.size() == text_.size();
  }

  void grow() {
    std::vector<Slot> bigger(table_.size() * 2);
    const size_t mask = bigger.size() - 1;
    for (const Slot& slot : table_) {
      if (slot.idPlusOne == 0) continue;
      size_t i = slot.hash & mask;
      while (bigger[i].idPlusOne != 0) i = (i + 1) & mask;
      bigger[i] = slot;
    }
    table_.swap(bigger);
  }

  std::string_view text_;
  std::vector<Slot> table_ = std::vector<Slot>(1024);
  std::vector<size_t> first_;  // per number: where its first line starts
};

template <typename Each>
void forEachLine(std::string_view text, Each each) {
  for (size_t start = 0; start < text.size();) {
    const size_t end = lineEnd(text, start);
    each(text.substr(start, end - start), start);
    start = end;
  }
}

// The numbers in another width, which holds them all; the old ones are freed.
template <typename To, typename From>
std::vector<To> as(std::vector<From>&& ids) {
  if constexpr (std::is_same_v<To, From>) {
    return std::move(ids);
  } else {
    std::vector<To> out(ids.begin(), ids.end());
    std::vector<From>().swap(ids);
    return out;
  }
}

// Looks up the lines of the larger text, once the smaller one is numbered.
template <typename Id>
LineIds lookUpLarger(const LineNumbering& numbering, std::string_view large, bool oldIsSmaller,
                     std::vector<Id> smallIds) {
  const auto alone = static_cast<Id>(numbering.size());
  std::vector<Id> largeIds;
  largeIds.reserve(countLines(large));
  forEachLine(large, [&](std::string_view line, size_t) {
    const LineId id = numbering.find(line);
    largeIds.push_back(id < 0 ? alone : static_cast<Id>(id));
  });
  SideIds<Id> ids;
  ids.a = std::move(oldIsSmaller ? smallIds : largeIds);
  ids.b = std::move(oldIsSmaller ? largeIds : smallIds);
  return ids;
}

template <typename Id>
constexpr bool holds(size_t number) {
  return number <= static_cast<size_t>(std::numeric_limits<Id>::max());
}

template <typename Id>
using WiderThan = std::conditional_t<std::is_same_v<Id, uint8_t>, uint16_t, LineId>;

// Numbers the lines of the smaller text from `start` on into `smallIds`.
// When a number outgrows Id, the numbers so far move to the next width and
// the numbering goes on there (the line that did not fit is numbered again
// and keeps its number). Then the numbers move to the narrowest width that
// holds them and the one after them, which the lines only the larger text
// holds share, and the larger text is looked up.
template <typename Id>
LineIds numberSides(LineNumbering& numbering, std::string_view small, std::string_view large,
                    bool oldIsSmaller, size_t start, std::vector<Id> smallIds) {
  while (start < small.size()) {
    const size_t end = lineEnd(small, start);
    const LineId id = numbering.add(small.substr(start, end - start), start);
    if constexpr (!std::is_same_v<Id, LineId>) {
      if (!holds<Id>(static_cast<size_t>(id))) {
        std::vector<WiderThan<Id>> wider;
        wider.reserve(smallIds.capacity());
        wider.assign(smallIds.begin(), smallIds.end());
        std::vector<Id>().swap(smallIds);
        return numberSides(numbering, small, large, oldIsSmaller, start, std::move(wider));
      }
    }
    smallIds.push_back(static_cast<Id>(id));
    start = end;
  }
  const size_t symbols = numbering.size() + 1;
  if (symbols <= size_t{1} << 8) {
    return lookUpLarger(numbering, large, oldIsSmaller, as<uint8_t>(std::move(smallIds)));
  }
  if (symbols <= size_t{1} << 16) {
    return lookUpLarger(numbering, large, oldIsSmaller, as<uint16_t>(std::move(smallIds)));
  }
  return lookUpLarger(numbering, large, oldIsSmaller, as<LineId>(std::move(smallIds)));
}

}  // namespace

LineIds internLines(std::string_view oldText, std::string_view newText) {
  // The smaller text is numbered line by line; the lines of the larger one
  // are only looked up. Those it alone holds can never be kept, and they are
  // never compared but with lines of the smaller text, so one number serves
  // them all: the table stays as small as the smaller text (a saved file
  // against a large working file).
  const bool oldIsSmaller = oldText.size() <= newText.size();
  const std::string_view small = oldIsSmaller ? oldText : newText;
  const std::string_view large = oldIsSmaller ? newText : oldText;
  LineNumbering numbering(small);
  // The numbering starts in the width its count of lines may need, so that
  // numbers of mostly distinct lines are given where they stay; but on
  // texts of short lines, where that width would take more than half the
  // text's bytes, it starts narrower and widens only as the numbers grow.
  const size_t smallLines = countLines(small);
  auto start = [&](auto width) {
    std::vector<decltype(width)> ids;
    ids.reserve(smallLines);
    return numberSides(numbering, small, large, oldIsSmaller, 0, std::move(ids));
  };
  const size_t halfBytes = small.size() / 2;
  if (smallLines >= size_t{1} << 16 && smallLines * sizeof(LineId) <= halfBytes) {
    return start(LineId{});
  }
  if (smallLines >= size_t{1} << 8 && smallLines * sizeof(uint16_t) <= halfBytes) {
    return start(uint16_t{});
  }
  return start(uint8_t{});
}

void internLines(std::string_view oldText, std::string_view newText, std::vector<LineId>& a,
                 std::vector<LineId>& b) {
  std::visit(
      [&](const auto& ids) {
        a.assign(ids.a.begin(), ids.a.end());
        b.assign(ids.b.begin(), ids.b.end());
      },
      internLines(oldText, newText));
}

std::vector<EditOp> opsFromMarks(const std::vector<bool>& aChanged,
                                 const std::vector<bool>& bChanged) {
  std::vector<EditOp> ops;
  ops.reserve(aChanged.size() + bChanged.size());
  size_t i = 0;
  size_t j = 0;
  while (i < aChanged.size() || j < bChanged.size()) {
    if (i < aChanged.size() && aChanged[i]) {
      ops.push_back(EditOp::kRemove);
      ++i;
    } else if (j < bChanged.size() && bChanged[j]) {
      ops.push_back(EditOp::kAdd);
      ++j;
    } else {
      ops.push_back(EditOp::kKeep);
      ++i;
      ++j;
    }
  }
  return ops;
}

}  // namespace linediff

namespace {

// Every old line removed, then every new line added: the one script when a
// side is empty or no line occurs on both sides.
std::vector<EditOp> allChanged(size_t oldLines, size_t newLines) {
  std::vector<EditOp> ops(oldLines + newLines, EditOp::kAdd);
  std::fill_n(ops.begin(), oldLines, EditOp::kRemove);
  return ops;
}

}  // namespace

EditScript computeEditScript(std::string_view oldText, std::string_view newText,
                             const DiffLimits& limits) {
  EditScript script;
  const size_t n = linediff::countLines(oldText);
  const size_t m = linediff::countLines(newText);
  // An empty side leaves one path only: no search. Beyond the range of line
  // numbers (two thousand million lines) the same script is still a correct
  // difference, though not a short one.
  if (n == 0 || m == 0 || n + m >= static_cast<size_t>(std::numeric_limits<LineId>::max())) {
    script.ops = allChanged(n, m);
    return script;
  }

  std::vector<bool> aChanged(n, false);
  std::vector<bool> bChanged(m, false);
  bool unrelated = false;
  {
    // The line numbers live only while the search runs, so that they and
    // the script are never held at the same time.
    linediff::LineIds ids = linediff::internLines(oldText, newText);
    std::visit(
        [&](const auto& sides) {
          const size_t bound = minimalEditsBound(sides.a, sides.b);
          // No line occurs on both sides: every path removes all and adds
          // all, and with removals first in the one run of changes they all
          // read the same.
          unrelated = bound == n + m;
          if (!unrelated) {
            script.method = searchMarks(sides.a, sides.b, bound, limits, aChanged, bChanged,
                                        script.searchSteps);
          }
        },
        ids);
  }
  if (unrelated) {
    script.ops = allChanged(n, m);
    return script;
  }
  script.ops = linediff::opsFromMarks(aChanged, bChanged);
  return script;
}

}  // namespace tmbr
