// The three steps of the line difference on generated texts: a long text with
// 1% of its lines replaced, and two unrelated texts.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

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
  for (auto _ : state) {
    benchmark::DoNotOptimize(tmbr::unifiedDiff(oldText, newText, "OLD/f", "NEW/f"));
  }
}
BENCHMARK(BM_SmallChange)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Unrelated(benchmark::State& state) {
  std::mt19937 rngA(2);
  std::mt19937 rngB(3);
  const int n = static_cast<int>(state.range(0));
  const std::string oldText = text(rngA, n);
  const std::string newText = text(rngB, n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tmbr::unifiedDiff(oldText, newText, "OLD/f", "NEW/f"));
  }
}
BENCHMARK(BM_Unrelated)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
