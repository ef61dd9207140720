// Lines, their numbering, and the choice of search for the edit script: the
// greedy search of record (line_diff_greedy.cpp) while its trace and the step
// bound allow, then a shortest script in linear space (line_diff_linear.cpp)
// within what is left of the bound, and past the bound the bounded search.
#include "core/diff/line_diff.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/diff/line_diff_internal.h"

namespace tmbr {

namespace {

using linediff::LineId;

// A lower bound of the number of edits: every line beyond the number of
// equal lines the other side could match is removed or added.
size_t minimalEditsBound(const std::vector<LineId>& a, const std::vector<LineId>& b) {
  LineId ids = 0;
  for (LineId id : a) ids = std::max(ids, id + 1);
  for (LineId id : b) ids = std::max(ids, id + 1);
  std::vector<uint32_t> inA(static_cast<size_t>(ids), 0);
  std::vector<uint32_t> inB(static_cast<size_t>(ids), 0);
  for (LineId id : a) ++inA[static_cast<size_t>(id)];
  for (LineId id : b) ++inB[static_cast<size_t>(id)];
  size_t matchable = 0;
  for (size_t i = 0; i < inA.size(); ++i) matchable += std::min(inA[i], inB[i]);
  return a.size() + b.size() - 2 * matchable;
}

// Marks the changed lines by the searches in turn and tells which one found
// them; `steps` is what the exact searches took of the step bound.
EditScript::Method searchMarks(const std::vector<LineId>& a, const std::vector<LineId>& b,
                               size_t bound, const DiffLimits& limits, std::vector<bool>& aChanged,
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

}  // namespace

void internLines(std::string_view oldText, std::string_view newText, std::vector<LineId>& a,
                 std::vector<LineId>& b) {
  // The smaller text is numbered line by line; the lines of the larger one
  // are only looked up. Those it alone holds can never be kept, and they are
  // never compared but with lines of the smaller text, so one number serves
  // them all: the table stays as small as the smaller text (a saved file
  // against a large working file).
  const bool oldIsSmaller = oldText.size() <= newText.size();
  const std::string_view small = oldIsSmaller ? oldText : newText;
  const std::string_view large = oldIsSmaller ? newText : oldText;
  std::vector<LineId>& smallIds = oldIsSmaller ? a : b;
  std::vector<LineId>& largeIds = oldIsSmaller ? b : a;
  LineNumbering numbering(small);
  smallIds.clear();
  smallIds.reserve(countLines(small));
  forEachLine(small, [&](std::string_view line, size_t start) {
    smallIds.push_back(numbering.add(line, start));
  });
  const auto alone = static_cast<LineId>(numbering.size());
  largeIds.clear();
  largeIds.reserve(countLines(large));
  forEachLine(large, [&](std::string_view line, size_t) {
    const LineId id = numbering.find(line);
    largeIds.push_back(id < 0 ? alone : id);
  });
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
  {
    // The line numbers live only while the search runs, so that they and
    // the script are never held at the same time.
    std::vector<LineId> a;
    std::vector<LineId> b;
    linediff::internLines(oldText, newText, a, b);
    const size_t bound = minimalEditsBound(a, b);
    if (bound == n + m) {
      // No line occurs on both sides: every path removes all and adds all,
      // and with removals first in the one run of changes they all read the
      // same.
      script.ops = allChanged(n, m);
      return script;
    }
    script.method = searchMarks(a, b, bound, limits, aChanged, bChanged, script.searchSteps);
  }
  script.ops = linediff::opsFromMarks(aChanged, bChanged);
  return script;
}

}  // namespace tmbr
