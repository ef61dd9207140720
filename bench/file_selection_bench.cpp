// The walk for the files to save, with and without entering folders named
// .git, on a project of 1000 source files beside a .git folder of 20000
// objects; and the cost of the ignore rules per path.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "core/console.h"
#include "core/locations.h"
#include "core/selection/file_selection.h"
#include "core/selection/ignore_rules.h"
#include "platform/platform.h"

namespace tmbr {
namespace {

namespace fs = std::filesystem;

// The project, made once and removed when the benchmark ends.
struct Project {
  fs::path path;
  ~Project() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::string& project() {
  static Project made{fs::temp_directory_path() / ("tmbr-bench-" + UntestedRandomString(12))};
  static const std::string path = [] {
    const fs::path& p = made.path;
    auto write = [](const fs::path& f, const std::string& text) {
      fs::create_directories(f.parent_path());
      std::ofstream(f, std::ios::binary) << text;
    };
    write(p / "ignore.txt", "*.o\nbuild/\n# comment\n*.log\n!keep.log\n");
    for (int d = 0; d < 50; ++d) {
      for (int f = 0; f < 20; ++f) {
        write(p / ("src" + std::to_string(d)) / ("file" + std::to_string(f) + ".c"), "int x;\n");
      }
    }
    for (int d = 0; d < 200; ++d) {
      for (int f = 0; f < 100; ++f) {
        write(p / ".git" / "objects" / std::to_string(d) / std::to_string(f), "x");
      }
    }
    return p.string();
  }();
  return path;
}

void BM_GetToSaveFiles(benchmark::State& state) {
  Platform& os = Platform::host();
  Console console([](std::string_view) {}, false);
  const std::string& work = project();
  for (auto _ : state) {
    Result<ToSaveFiles> r = getToSaveFiles(os, console, work);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetToSaveFiles)->Unit(benchmark::kMillisecond);

// The same outcome without the pruning: list everything, then apply the rules.
void BM_WalkEverythingThenFilter(benchmark::State& state) {
  Platform& os = Platform::host();
  Console console([](std::string_view) {}, false);
  const std::string& work = project();
  for (auto _ : state) {
    IgnoreRules rules = IgnoreRules::fromText(*os.readFile(os.join(work, "ignore.txt")));
    std::vector<std::string> kept;
    for (const std::string& p : getAllFilesInFolder(os, console, work)) {
      const std::string rel = p.substr(work.size() + 1);
      if (!rules.isIgnored(IgnoreRules::testedPath(os.toSlash(rel)))) kept.push_back(p);
    }
    std::vector<std::string> toSave;
    for (const std::string& p : kept) {
      Result<FileInfo> info = os.stat(p);
      if (info.ok() && info->size <= kSizeLimit) toSave.push_back(p);
    }
    benchmark::DoNotOptimize(toSave);
  }
}
BENCHMARK(BM_WalkEverythingThenFilter)->Unit(benchmark::kMillisecond);

// A few everyday rules (0), and an empty ignore.txt (1), for a path that no
// rule matches (most paths of a project) and for one that a rule matches.
void BM_IgnoreRulesPerPath(benchmark::State& state) {
  IgnoreRules rules = IgnoreRules::fromText(
      state.range(0) == 0
          ? "*.o\nbuild/\n# "
            "comment\n*.log\n!keep.log\n/out\ndocs/*.md\n**/temp\nnode_modules/\n*.tmp\n"
          : "");
  const std::string path =
      state.range(1) == 0 ? "/src/module/sub/file_name_42.c" : "/src/module/sub/file_name_42.log";
  for (auto _ : state) benchmark::DoNotOptimize(rules.isIgnored(path));
}
BENCHMARK(BM_IgnoreRulesPerPath)->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
}  // namespace tmbr

BENCHMARK_MAIN();
