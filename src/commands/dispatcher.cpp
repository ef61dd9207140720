#include "commands/dispatcher.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "commands/command_context.h"
#include "commands/commands.h"
#include "commands/help_text.h"
#include "core/project_lock.h"
#include "core/store/work_cache.h"

namespace tmbr {

namespace {

// How a command holds the project's lock (core/project_lock.h).
enum class Locking {
  kNone,       // works on no project (or, pu, on all of them, reading only)
  kShared,     // reads the project
  kExclusive,  // writes the store, the working folder or the read-out folder
  // Reads under a shared lock while the editor is open (other commands may
  // still look at the project meanwhile), and writes under the exclusive one.
  kSharedThenExclusive,
};

struct CommandEntry {
  std::string_view word;
  int words;  // words in all, the program's own path included
  std::string_view usage;
  CommandHandler handler;
  Locking locking;
  bool makesStore;    // creates the store folder when it is missing
  bool wholeProject;  // holds every file of a project, or of a save point, in memory
};

constexpr CommandEntry kCommands[] = {
    {"iw", 2, "expecting no arguments.", cmdIw, Locking::kShared, true, true},
    {"sw", 2, "expecting no argument.", cmdSw, Locking::kSharedThenExclusive, true, true},
    {"rs", 3, "expecting 1 arguments: saveName", cmdRs, Locking::kExclusive, false, true},
    {"vas", 2, "expecting no argument", cmdVas, Locking::kShared, false, false},
    {"sas", 3, "expecting 1 argument: searchString", cmdSas, Locking::kShared, false, false},
    {"vclc", 3, "expecting 1 arguments: filename", cmdVclc, Locking::kShared, true, false},
    // vofc reads two save points side by side, holding what differs only.
    {"vofc", 4, "expecting 2 arguments: oldSavePoint and newSavePoint", cmdVofc, Locking::kShared,
     false, false},
    {"volc", 5, "expecting 3 arguments: oldSavePoint, newSavePoint and filename", cmdVolc,
     Locking::kShared, false, false},
    {"rls", 2, "expecting no arguments", cmdRls, Locking::kExclusive, false, true},
    {"rlsf", 3, "expecting a filename", cmdRlsf, Locking::kExclusive, false, false},
    {"lu", 2, "expecting no arguments", cmdLu, Locking::kNone, false, false},
    // The export reads every project as it stands; it neither takes nor needs a lock.
    {"pu", 3, "expecting 1 argument: usbpath", cmdPu, Locking::kNone, false, false},
};

int stopFatal(Platform& os, const std::string& text) {
  os.writeStderr(text + "\n");
  return 2;
}

}  // namespace

// From a working-file cache of this size on (about 19,000 files) a large
// heap saves more than the restart costs (about 4 ms): iw on /usr/include's
// 8,000 files took 7% longer with it, on 50,000 files 11-23% less long.
constexpr uint64_t kLargeProjectCacheBytes = uint64_t{2} << 20;
// From this size on (about 2,400 files) the first 32 MiB of the heap are set
// up in large pages in place: iw 12% faster on 4,800 files, 9% on
// /usr/include's 8,000; on 1,000 files it made no difference.
constexpr uint64_t kMidSizedProjectCacheBytes = uint64_t{256} << 10;
constexpr size_t kMidSizedHeapBytes = size_t{32} << 20;

void prepareForCommand(Platform& os, char** argv) {
  if (argv[0] == nullptr || argv[1] == nullptr) return;
  const std::string_view word = argv[1];
  const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandEntry& e) { return e.word == word; });
  if (entry == std::end(kCommands) || !entry->wholeProject) return;
  Result<std::string> work = os.currentFolder();
  if (!work.ok()) return;
  const uint64_t cacheBytes = workCacheSize(os, getStorePath(os, *work));
  if (cacheBytes >= kLargeProjectCacheBytes) {
    os.prepareForLargeHeap(argv);
  } else if (cacheBytes >= kMidSizedProjectCacheBytes) {
    os.prepareForMidSizedHeap(kMidSizedHeapBytes);
  }
}

int runTamberlock(Platform& os, const std::vector<std::string>& words) {
  const ColourDecision colour = decideColour(readColourEnvironment(os));
  if (colour.switchOnVirtualTerminal) os.enableVirtualTerminal();
  Console console([&os](std::string_view t) { os.writeStdout(t); }, colour.colour);
  Progress progress([&os](std::string_view t) { os.writeStderr(t); }, os.stderrIsTerminal());
  console.attachProgress(&progress);
  struct EndProgress {
    Progress& p;
    ~EndProgress() { p.finish(); }
  } endProgress{progress};

  // 1. the update check never stops the run
  runUpdateCheck(os, console);

  // 2. the working folder
  Result<std::string> work = os.currentFolder();
  if (!work.ok()) return stopFatal(os, work.status().message());

  // 3. the command word
  if (words.size() < 2) {
    console.redLine("expected a command. Open help to view commands.");
    return 1;
  }

  // 4. the root folder, 5. the scratch folder
  Result<std::string> root = GetRootPath(os);
  if (!root.ok()) return stopFatal(os, root.status().message());
  Locations locations{*root, os.join(*root, ".tmp")};
  (void)os.makeFolders(locations.TMP_FOLDER, kFolderMode);  // commands meet their own failures

  // 6. dispatch
  const std::string& word = words[1];
  if (word == "h" || word == "help" || word == "--help") {
    console.plainLine(HelpMessageWindows);
    return 0;
  }
  if (word == "pwd") {
    console.plainLine(locations.rootPath);
    return 0;
  }
  for (const CommandEntry& entry : kCommands) {
    if (word != entry.word) continue;
    if (words.size() != static_cast<size_t>(entry.words)) {
      console.redLine(entry.usage);
      return 1;
    }
    CommandContext ctx{
        os, console, locations, *work, std::vector<std::string>(words.begin() + 2, words.end()),
        {}, {},      nullptr};
    if (entry.locking != Locking::kNone) {
      const LockMode mode =
          entry.locking == Locking::kExclusive ? LockMode::kExclusive : LockMode::kShared;
      Result<std::unique_ptr<FileLock>> lock =
          lockProject(os, console, *work, mode, entry.makesStore);
      if (!lock.ok()) {
        console.redLine(lock.status().message());
        return 1;
      }
      ctx.lock = std::move(*lock);
    }
    Status s = entry.handler(ctx);
    // Only an empty folder goes; one that the command filled stays.
    if (ctx.createdStoreFolder) (void)os.removeEmptyFolder(*ctx.createdStoreFolder);
    if (s.isFatal()) return stopFatal(os, s.message());
    if (!s.ok()) {
      console.redLine(s.message());
      return 1;
    }
    for (const std::string& item : ctx.pendingCleanup) (void)os.removeAll(item);
    return 0;
  }

  std::string rest;
  for (size_t i = 1; i < words.size(); ++i) {
    if (i > 1) rest.push_back(' ');
    rest += words[i];
  }
  console.redLine({"Invalid arguments:", rest});
  return 0;
}

Status showInPager(CommandContext& ctx, const std::string& text) {
  ctx.console.progress().finish();
  return printWithPager(ctx.os, text);
}

Status showInPager(CommandContext& ctx, const TextWriter& writeText) {
  ctx.console.progress().finish();
  return printWithPager(ctx.os, writeText);
}

Status showInPagerAfter(CommandContext& ctx, const std::function<void()>& prepare,
                        const TextWriter& writeText) {
  if (ctx.os.stdoutIsTerminal()) {
    prepare();
    return showInPager(ctx, writeText);
  }
  bool prepared = false;
  ctx.console.progress().finish();
  Status shown = printWithPager(ctx.os, [&](const std::function<void(std::string_view)>& write) {
    prepared = true;
    prepare();
    ctx.console.progress().finish();
    writeText(write);
  });
  if (!prepared) prepare();  // the pager took no text
  return shown;
}

void showUnknownSavePoint(CommandContext& ctx, const Status& lookup) {
  if (lookup.isNotFound()) ctx.console.redLine(lookup.message());
}

Status CommandContext::lockForWriting(bool& waited) {
  lock.reset();  // the host cannot trade one for the other in place
  Result<std::unique_ptr<FileLock>> exclusive = lockProject(
      os, console, workFolder, LockMode::kExclusive, /*makesStore=*/true, LockWait{}, &waited);
  if (!exclusive.ok()) return exclusive.status();
  lock = std::move(*exclusive);
  return Status::Ok();
}

Result<std::string> CommandContext::storeFolder() {
  std::string path = getStorePath(os, workFolder);
  if (DoesPathExists(os, path)) return path;
  Status made = os.makeFolders(path, kFolderMode);
  if (!made.ok()) return Status::Failure(made.message());
  createdStoreFolder = path;
  return path;
}

}  // namespace tmbr
