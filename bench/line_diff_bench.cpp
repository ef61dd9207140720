// The three steps of the line difference on generated texts, in process: a
// long text with 1% of its lines replaced, two unrelated texts, and two texts
// of random "a" and "b" lines, within the step bound (25,000 lines) and past
// it (200,000 and 350,000). The counters give the edits and the steps the
// exact search took of its bound.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/diff/line_diff.h"

namespace {

std::string sourceLine(std::mt19937& rng) {
  static const char* const kCommon[] = {"", "", "}", "    }", "{", "    return 0;"};
  if (rng() % 4 == 0) return kCommon[rng() % 6];
  return "    int v" + std::to_string(rng() % 100000) + " = f" + std::to_string(rng() % 1000) +
         "(x);";
}

std::string text(std::mt19937& rng, int lines) {
  std::string t;
  for (int i = 0; i < lines; ++i) t += sourceLine(rng) + "\n";
  return t;
}

// The whole difference, the unified text handed to a sink that drops it.
void run(benchmark::State& state, const std::string& oldText, const std::string& newText) {
  size_t written = 0;
  for (auto _ : state) {
    tmbr::writeUnifiedDiff(oldText, newText, "OLD/f", "NEW/f",
                           [&written](std::string_view piece) { written += piece.size(); });
  }
  benchmark::DoNotOptimize(written);
  const tmbr::EditScript script = tmbr::computeEditScript(oldText, newText);
  state.counters["edits"] = static_cast<double>(script.edits());
  state.counters["steps"] = static_cast<double>(script.searchSteps);
  state.counters["bounded"] = script.method == tmbr::EditScript::Method::kBounded ? 1 : 0;
}

void BM_SmallChange(benchmark::State& state) {
  std::mt19937 rng(1);
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(sourceLine(rng));
  std::string oldText;
  for (const std::string& l : lines) oldText += l + "\n";
  for (int c = 0; c < n / 100; ++c) {
    lines[rng() % lines.size()] = "changed " + std::to_string(c);
  }
  std::string newText;
  for (const std::string& l : lines) newText += l + "\n";
  run(state, oldText, newText);
}
BENCHMARK(BM_SmallChange)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Unrelated(benchmark::State& state) {
  std::mt19937 rngA(2);
  std::mt19937 rngB(3);
  const int n = static_cast<int>(state.range(0));
  run(state, text(rngA, n), text(rngB, n));
}
BENCHMARK(BM_Unrelated)->Arg(20000)->Unit(benchmark::kMillisecond);

std::string abText(std::mt19937& rng, int lines) {
  std::string t;
  for (int i = 0; i < lines; ++i) t += rng() % 2 == 0 ? "a\n" : "b\n";
  return t;
}

void BM_RepetitiveAB(benchmark::State& state) {
  std::mt19937 rngA(4);
  std::mt19937 rngB(5);
  const int n = static_cast<int>(state.range(0));
  run(state, abText(rngA, n), abText(rngB, n));
}
BENCHMARK(BM_RepetitiveAB)->Arg(25000)->Arg(200000)->Arg(350000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
