// Lines, their numbering, and the choice of search for the edit script: the
// greedy search of record (line_diff_greedy.cpp) while its trace and the step
// bound allow, then a shortest script in linear space (line_diff_linear.cpp)
// within what is left of the bound, and past the bound the bounded search.
#include "core/diff/line_diff.h"

#include <algorithm>
#include <cstddef>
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
  std::vector<size_t> inA(static_cast<size_t>(ids), 0);
  std::vector<size_t> inB(static_cast<size_t>(ids), 0);
  for (LineId id : a) ++inA[static_cast<size_t>(id)];
  for (LineId id : b) ++inB[static_cast<size_t>(id)];
  size_t matchable = 0;
  for (size_t i = 0; i < inA.size(); ++i) matchable += std::min(inA[i], inB[i]);
  return a.size() + b.size() - 2 * matchable;
}

}  // namespace

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

size_t EditScript::edits() const {
  return static_cast<size_t>(
      std::count_if(ops.begin(), ops.end(), [](EditOp op) { return op != EditOp::kKeep; }));
}

namespace linediff {

void internLines(const std::vector<std::string_view>& oldLines,
                 const std::vector<std::string_view>& newLines, std::vector<LineId>& a,
                 std::vector<LineId>& b) {
  // Open addressing over the lines' hashes: one small table, no node per
  // line. A slot names the first line that had its text.
  const size_t total = oldLines.size() + newLines.size();
  size_t capacity = 16;
  while (capacity < total + total / 4) capacity *= 2;
  struct Slot {
    uint64_t hash = 0;
    uint32_t first = 0;  // index into old lines, then new lines
    LineId id = -1;
  };
  std::vector<Slot> table(capacity);
  LineId nextId = 0;
  auto lineAt = [&](uint32_t i) {
    return i < oldLines.size() ? oldLines[i] : newLines[i - oldLines.size()];
  };
  auto idOf = [&](std::string_view line, size_t index) {
    const uint64_t hash = XXH3_64bits(line.data(), line.size());
    for (size_t i = static_cast<size_t>(hash) & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
      Slot& slot = table[i];
      if (slot.id < 0) {
        slot = Slot{hash, static_cast<uint32_t>(index), nextId++};
        return slot.id;
      }
      if (slot.hash == hash && lineAt(slot.first) == line) return slot.id;
    }
  };
  a.clear();
  b.clear();
  a.reserve(oldLines.size());
  b.reserve(newLines.size());
  for (size_t i = 0; i < oldLines.size(); ++i) a.push_back(idOf(oldLines[i], i));
  for (size_t j = 0; j < newLines.size(); ++j) {
    b.push_back(idOf(newLines[j], oldLines.size() + j));
  }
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

EditScript computeEditScript(const std::vector<std::string_view>& oldLines,
                             const std::vector<std::string_view>& newLines,
                             const DiffLimits& limits) {
  EditScript script;
  std::vector<bool> aChanged(oldLines.size(), false);
  std::vector<bool> bChanged(newLines.size(), false);

  // An empty side leaves one path only: no search.
  if (oldLines.empty() || newLines.empty()) {
    aChanged.assign(oldLines.size(), true);
    bChanged.assign(newLines.size(), true);
    script.ops = linediff::opsFromMarks(aChanged, bChanged);
    return script;
  }

  if (oldLines.size() + newLines.size() >=
      static_cast<size_t>(std::numeric_limits<LineId>::max())) {
    // Beyond the range of line numbers (two thousand million lines): still a
    // correct difference, though not a short one.
    aChanged.assign(oldLines.size(), true);
    bChanged.assign(newLines.size(), true);
    script.ops = linediff::opsFromMarks(aChanged, bChanged);
    return script;
  }

  std::vector<LineId> a;
  std::vector<LineId> b;
  linediff::internLines(oldLines, newLines, a, b);

  const size_t bound = minimalEditsBound(a, b);
  if (bound == a.size() + b.size()) {
    // No line occurs on both sides: every path removes all and adds all, and
    // with removals first in the one run of changes they all read the same.
    aChanged.assign(a.size(), true);
    bChanged.assign(b.size(), true);
    script.ops = linediff::opsFromMarks(aChanged, bChanged);
    return script;
  }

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
  if (greedy == linediff::GreedyResult::kFound) {
    script.method = EditScript::Method::kGreedy;
  } else if (greedy == linediff::GreedyResult::kTraceFull &&
             linediff::linearSpaceMarks(a, b, aChanged, bChanged, budget, minEdits)) {
    // Too many differences for the greedy trace: a shortest edit script in
    // linear space. It is as short as the greedy one and a correct
    // difference, but where several shortest scripts exist it may show
    // another one.
    script.method = EditScript::Method::kLinearSpace;
  } else {
    // Past the step bound: the script of record is out of reach, and a
    // correct one is found in about linear time.
    aChanged.assign(a.size(), false);
    bChanged.assign(b.size(), false);
    linediff::boundedMarks(a, b, aChanged, bChanged);
    script.method = EditScript::Method::kBounded;
  }
  script.searchSteps = budget.used();
  script.ops = linediff::opsFromMarks(aChanged, bChanged);
  return script;
}

std::string unifiedDiff(std::string_view oldText, std::string_view newText,
                        std::string_view oldLabel, std::string_view newLabel,
                        const DiffLimits& limits) {
  const std::vector<std::string_view> oldLines = splitLines(oldText);
  const std::vector<std::string_view> newLines = splitLines(newText);
  const EditScript script = computeEditScript(oldLines, newLines, limits);
  return renderUnified(buildHunks(script), script, oldLines, newLines, oldLabel, newLabel);
}

}  // namespace tmbr
