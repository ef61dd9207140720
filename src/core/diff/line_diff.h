// Line differences of two texts in three steps: the edit script (a shortest
// sequence of kept, removed and added lines), the hunks (changes with their
// context) and the unified text.
//
// The lines of a text each end with their own line feed; only the last line
// of a text can lack one, and an empty text has no line. The texts are read
// where they lie: no table of lines is kept, only a number per line while
// the script is searched (one byte when the smaller text has at most 255
// distinct lines, two up to 65,535, else four) and one byte per line of the
// script; the hunks are found and the unified text is handed on in pieces
// as it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tmbr {

enum class EditOp : uint8_t { kKeep, kRemove, kAdd };

struct EditScript {
  // How the script was found.
  enum class Method : uint8_t {
    kTrivial,      // a side is empty or no line occurs on both sides
    kGreedy,       // the greedy search, the path of record
    kLinearSpace,  // a shortest script, for differences too large for the greedy trace
    kBounded,      // a correct script, maybe not a shortest, past DiffLimits::maxSearchSteps
  };

  // In text order; kKeep consumes one old and one new line, kRemove one old
  // line, kAdd one new line. In every run of changes the removals come first.
  std::vector<EditOp> ops;
  Method method = Method::kTrivial;
  // Steps the exact search took, or had taken when it gave up.
  uint64_t searchSteps = 0;

  // Removed plus added lines.
  size_t edits() const;
};

struct DiffLimits {
  // Bound on the memory that the greedy search may spend on its trace (one
  // bit per visited diagonal, D(D+1)/2 bits for D differences). 8 MiB allow
  // about 11,500 differences, as many steps as 256 MB of recorded positions
  // would. Beyond it the shortest edit script is found in linear space.
  size_t maxTraceBytes = size_t{8} << 20;
  // Bound on the work of finding a shortest script: diagonals visited, line
  // pairs compared and words of bit-parallel rows, by the greedy search and
  // the linear-space one together. Within it the script is exactly the one
  // of the searches above; past it a correct but possibly longer script is
  // found in about linear time (EditScript::Method::kBounded). 2^27 steps
  // take about half a second. They let the greedy search run to its trace
  // bound even on repetitive text (123 million steps for 200,000 random lines
  // "a" or "b"), so in practice the bound stops the linear-space search,
  // whose cost grows with lines x differences.
  uint64_t maxSearchSteps = uint64_t{1} << 27;
};

EditScript computeEditScript(std::string_view oldText, std::string_view newText,
                             const DiffLimits& limits = {});

struct Hunk {
  size_t oldFirst = 0;  // 0-based index of the hunk's first old-side line
  size_t oldCount = 0;  // unchanged plus removed lines
  size_t newFirst = 0;  // 0-based index of the hunk's first new-side line
  size_t newCount = 0;  // unchanged plus added lines
  size_t opBegin = 0;   // the hunk's lines as a range of EditScript::ops
  size_t opEnd = 0;
};

// Lines of context around each change; changes at most twice this many
// unchanged lines apart share a hunk.
constexpr size_t kContextLines = 3;

std::vector<Hunk> buildHunks(const EditScript& script);

// Takes a text piece by piece, in order.
using TextSink = std::function<void(std::string_view)>;

// "--- old\n+++ new\n" and the hunks, in pieces of about 64 KiB; nothing
// when there is no hunk.
void renderUnified(const std::vector<Hunk>& hunks, const EditScript& script,
                   std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                   std::string_view newLabel, const TextSink& out);

// The three steps on two whole texts.
void writeUnifiedDiff(std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                      std::string_view newLabel, const TextSink& out,
                      const DiffLimits& limits = {});

// The same, as one text.
std::string unifiedDiff(std::string_view oldText, std::string_view newText,
                        std::string_view oldLabel, std::string_view newLabel,
                        const DiffLimits& limits = {});

}  // namespace tmbr
