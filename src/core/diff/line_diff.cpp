// The edit script: Myers' greedy O(ND) search in its published form, with the
// path recovered by walking back through the choices it made.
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
using Index = std::ptrdiff_t;

size_t toSize(Index i) {
  return static_cast<size_t>(i);
}
Index toIndex(size_t s) {
  return static_cast<Index>(s);
}

// Bytes of the trace of steps 1..steps (step d holds d+1 bits).
size_t traceBytes(size_t steps) {
  if (steps > (size_t{1} << 31)) return std::numeric_limits<size_t>::max();
  return (steps * (steps + 3) / 2 + 63) / 64 * sizeof(uint64_t);
}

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
void recoverPath(const Trace& trace, Index dEnd, const std::vector<LineId>& a,
                 const std::vector<LineId>& b, std::vector<bool>& aChanged,
                 std::vector<bool>& bChanged) {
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

// The greedy search. Returns false when its trace would outgrow the bound.
bool greedyMarks(const std::vector<LineId>& a, const std::vector<LineId>& b, size_t maxTraceBytes,
                 std::vector<bool>& aChanged, std::vector<bool>& bChanged) {
  const Index n = toIndex(a.size());
  const Index m = toIndex(b.size());

  // The last step whose bits fit; V need not be wider than that step reaches.
  Index reach = 0;
  while (reach < n + m && traceBytes(toSize(reach + 1)) <= maxTraceBytes) ++reach;
  const Index offset = reach + 1;
  std::vector<Index> v(toSize(2 * reach + 3), 0);  // all furthest positions start at 0
  auto V = [&v, offset](Index k) -> Index& { return v[toSize(offset + k)]; };

  Trace trace(traceBytes(toSize(reach)));
  for (Index d = 0; d <= reach; ++d) {
    if (d > 0) trace.beginStep(d);
    for (Index k = -d; k <= d; k += 2) {
      const bool down = k == -d || (k != d && V(k - 1) < V(k + 1));
      if (down && d > 0) trace.setDown(d, k);
      Index x = down ? V(k + 1) : V(k - 1) + 1;
      Index y = x - k;
      while (x < n && y < m && a[toSize(x)] == b[toSize(y)]) {
        ++x;
        ++y;
      }
      V(k) = x;
      // No point outside the grid can get here first (it would take more
      // steps than the shortest path), so this point is (n, m).
      if (x >= n && y >= m) {
        recoverPath(trace, d, a, b, aChanged, bChanged);
        return true;
      }
    }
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
