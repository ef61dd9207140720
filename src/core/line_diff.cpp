// The edit script: Myers' greedy O(ND) search in its published form, with the
// path recovered from the furthest positions it recorded.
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
// with (old lines + new lines) x D. The recovery at step D reads only V after
// step D-1 on diagonals k-1 and k+1, which lie in -(D-1)..D-1 and have the
// parity of D-1; those are exactly the D entries written at step D-1. So row
// d of the trace keeps the d+1 entries written at step d, and the trace of a
// search that ends at step D holds D(D+1)/2 entries: it grows with D squared
// and not with the length of the texts. Same comparisons, same path.
#include "core/line_diff.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tmbr {

namespace {

using linediff::LineId;
using Index = std::ptrdiff_t;

size_t toSize(Index i) {
  return static_cast<size_t>(i);
}
Index toIndex(size_t s) {
  return static_cast<Index>(s);
}

// Bytes of a trace of rows 0..steps-1 (row d holds d+1 positions).
size_t traceBytes(size_t steps) {
  if (steps > (size_t{1} << 31)) return std::numeric_limits<size_t>::max();
  return steps * sizeof(std::vector<int32_t>) + steps * (steps + 1) / 2 * sizeof(int32_t);
}

// The trace: row d holds V[-d], V[-d+2], ..., V[d] after step d.
class Trace {
 public:
  explicit Trace(size_t maxBytes) : maxBytes_(maxBytes) {}

  // False when the row would take the trace beyond its bound.
  bool record(Index d, const std::vector<Index>& v, Index offset) {
    if (traceBytes(toSize(d + 1)) > maxBytes_) return false;
    std::vector<int32_t>& row = rows_.emplace_back(toSize(d + 1));
    for (Index k = -d; k <= d; k += 2) {
      row[toSize((k + d) / 2)] = static_cast<int32_t>(v[toSize(offset + k)]);
    }
    return true;
  }

  // V[k] after step d (k with the parity of d, within -d..d).
  Index at(Index d, Index k) const { return rows_[toSize(d)][toSize((k + d) / 2)]; }

 private:
  size_t maxBytes_;
  std::vector<std::vector<int32_t>> rows_;
};

// Walks back from the end point (n, m) reached at step dEnd and marks the
// removed and added lines of the path.
void recoverPath(const Trace& trace, Index dEnd, Index n, Index m, std::vector<bool>& aChanged,
                 std::vector<bool>& bChanged) {
  Index x = n;
  Index y = m;
  for (Index d = dEnd; d > 0; --d) {
    const Index k = x - y;
    const bool down = k == -d || (k != d && trace.at(d - 1, k - 1) < trace.at(d - 1, k + 1));
    const Index prevK = down ? k + 1 : k - 1;
    const Index prevX = trace.at(d - 1, prevK);
    const Index prevY = prevX - prevK;
    // The lines between the move and (x, y) are equal lines: kept.
    if (down) {
      bChanged[toSize(prevY)] = true;  // the move consumed new line prevY
    } else {
      aChanged[toSize(prevX)] = true;  // the move consumed old line prevX
    }
    x = prevX;
    y = prevY;
  }
  // What is left, from (0, 0) to (x, y), is the snake of step 0.
}

// The greedy search. Returns false when its trace would outgrow the bound.
bool greedyMarks(const std::vector<LineId>& a, const std::vector<LineId>& b, size_t maxTraceBytes,
                 std::vector<bool>& aChanged, std::vector<bool>& bChanged) {
  const Index n = toIndex(a.size());
  const Index m = toIndex(b.size());
  // The trace stores positions as 32-bit values; x never exceeds n + m.
  if (n + m >= std::numeric_limits<int32_t>::max()) return false;

  // The last step the search can take is the last one whose predecessors'
  // rows fit; V need not be wider than that step reaches.
  Index reach = 0;
  while (reach < n + m && traceBytes(toSize(reach + 1)) <= maxTraceBytes) ++reach;
  const Index offset = reach + 1;
  std::vector<Index> v(toSize(2 * reach + 3), 0);  // all furthest positions start at 0
  auto V = [&v, offset](Index k) -> Index& { return v[toSize(offset + k)]; };

  Trace trace(maxTraceBytes);
  for (Index d = 0; d <= reach; ++d) {
    for (Index k = -d; k <= d; k += 2) {
      Index x = (k == -d || (k != d && V(k - 1) < V(k + 1))) ? V(k + 1) : V(k - 1) + 1;
      Index y = x - k;
      while (x < n && y < m && a[toSize(x)] == b[toSize(y)]) {
        ++x;
        ++y;
      }
      V(k) = x;
      // No point outside the grid can get here first (it would take more
      // steps than the shortest path), so this point is (n, m).
      if (x >= n && y >= m) {
        recoverPath(trace, d, n, m, aChanged, bChanged);
        return true;
      }
    }
    if (!trace.record(d, v, offset)) return false;
  }
  return false;
}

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

  // The trace of a search that needs at least `bound` steps; when even that
  // is over the limit the search is not started.
  if (traceBytes(bound) <= limits.maxTraceBytes &&
      greedyMarks(a, b, limits.maxTraceBytes, aChanged, bChanged)) {
    script.method = EditScript::Method::kGreedy;
  } else {
    // Too many differences for the greedy trace within the bound: find a
    // shortest edit script in linear space instead. It is as short as the
    // greedy one and a correct difference, but where several shortest
    // scripts exist it may show another one.
    aChanged.assign(a.size(), false);
    bChanged.assign(b.size(), false);
    linediff::linearSpaceMarks(a, b, aChanged, bChanged);
    script.method = EditScript::Method::kLinearSpace;
  }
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
