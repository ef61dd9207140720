#include "core/store/save_writer.h"

#include <atomic>
#include <optional>
#include <vector>

#include "core/store/blob_index.h"
#include "core/console.h"
#include "core/selection/file_selection.h"
#include "core/locations.h"
#include "core/whole_file.h"
#include "base/parallel.h"
#include "core/store/store.h"
#include "base/text.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

constexpr const char* kTempPrefix = ".tmp-";

// Temporary files live in the store folder itself: on the same file system
// as their final places, and outside the files folder, whose entries are the
// blobs and are counted for numbering.
class StagedFiles {
 public:
  StagedFiles(Platform& os, std::string storePath) : os_(os), storePath_(std::move(storePath)) {}

  // Writes `data` under a fresh temporary name; returns that name.
  Result<std::string> stage(std::string_view data, std::string finalPath) {
    std::string temp = os_.join(storePath_, kTempPrefix + UntestedRandomString(20));
    Result<std::unique_ptr<WholeFile>> file =
        WholeFile::create(os_, std::move(temp), std::move(finalPath), kFileMode);
    if (!file.ok()) return file.status();
    staged_.push_back(std::move(*file));
    WholeFile& f = *staged_.back();
    Status s = f.append(data);
    if (s.ok()) s = f.finish(/*sync=*/false);  // flushed together in commit()
    if (!s.ok()) return s;
    return f.tempPath();
  }

  // Flushes every staged file, then renames each into place and flushes the
  // folders that received them.
  Status commit() {
    std::vector<std::string> temps;
    for (const auto& f : staged_) temps.push_back(f->tempPath());
    if (Status s = os_.syncFiles(temps); !s.ok()) return s;
    std::vector<std::string> folders;
    for (const auto& f : staged_) {
      if (Status r = f->moveIntoPlace(); !r.ok()) return r;
      std::string folder = os_.dir(f->finalPath());
      if (folders.empty() || folders.back() != folder) folders.push_back(folder);
    }
    staged_.clear();
    for (const std::string& f : folders) {
      if (Status s = os_.syncFolder(f); !s.ok()) return s;
    }
    return Status::Ok();
  }

 private:
  Platform& os_;
  std::string storePath_;
  std::vector<std::unique_ptr<WholeFile>> staged_;  // a failed save removes what is left
};

// Leftovers of a save that was stopped part way; nothing refers to them.
void removeStaleTemporaries(Platform& os, const std::string& storePath) {
  Result<std::vector<std::string>> names = os.listFolder(storePath);
  if (!names.ok()) return;
  for (const std::string& n : *names) {
    if (n.rfind(kTempPrefix, 0) == 0) (void)os.removeAll(os.join(storePath, n));
  }
}

Result<std::vector<LogEntry>> readLogForSave(Platform& os, const std::string& storePath) {
  const std::string path = logFilePath(os, storePath);
  if (!DoesPathExists(os, path)) return std::vector<LogEntry>{};
  Result<std::string> text = os.readFile(path);
  if (!text.ok()) {
    return Status::Failure("the save-point log cannot be read, nothing was saved: " +
                           text.status().message());
  }
  std::optional<std::vector<LogEntry>> entries = parseLog(*text);
  if (!entries) {
    return Status::Failure("the save-point log " + path + " is not a valid log, nothing was saved");
  }
  return std::move(*entries);
}

// For each file, the stored blob that already holds its bytes, found on two
// threads; empty where there is none, or where the file or a candidate blob
// cannot be read (those files are then handled one by one, in order, with
// their messages). A blob that is stored already can never equal a blob this
// save writes, so the first match in blob order is the same either way.
std::vector<std::string> findStoredBlobs(Platform& os, BlobIndex& index,
                                         const std::vector<std::string>& paths,
                                         const std::vector<uint64_t>& sizes) {
  std::vector<std::string> found(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) {
      // No stored blob of the size the walk saw: nothing to read here (a file
      // that changed size since is read and searched again one by one).
      if (i < sizes.size() && !index.hasBlobOfSize(sizes[i])) continue;
      Result<std::string> content = os.readFile(paths[i]);
      if (!content.ok()) continue;
      std::optional<std::string> match = index.findQuietly(*content, contentDigest(*content));
      if (match) found[i] = std::move(*match);
    }
  };
  runOnTwoThreads(paths.size(), work);
  return found;
}

}  // namespace

Status checkLogBeforeSave(Platform& os, const std::string& storePath) {
  return readLogForSave(os, storePath).status();
}

bool messageIsEmpty(const std::string& msg) {
  return text::trimSpace(msg).empty();
}

Status innerWriteWithDT(Platform& os, Console& console, const std::string& msg,
                        const std::string& inFolder, const std::string& storePath,
                        const std::string& saveStampName, int64_t toWriteDT) {
  const std::string trees = treesFolderPath(os, storePath);
  const std::string files = filesFolderPath(os, storePath);
  (void)os.makeFolders(trees, kFolderMode);
  (void)os.makeFolders(files, kFolderMode);
  removeStaleTemporaries(os, storePath);

  Result<std::vector<LogEntry>> log = readLogForSave(os, storePath);
  if (!log.ok()) return log.status();

  std::string prefix = inFolder;
  if (prefix.empty() || prefix.back() != os.separator()) prefix.push_back(os.separator());

  Result<ToSaveFiles> selection = getToSaveFiles(os, console, inFolder);
  if (!selection.ok()) return selection.status();

  StagedFiles blobs(os, storePath);
  BlobIndex index(os, console, storePath);
  const std::vector<std::string> reused =
      findStoredBlobs(os, index, selection->toSave, selection->toSaveSizes);
  Tree tree;
  console.progress().stage("Saving", selection->toSave.size());
  for (size_t i = 0; i < selection->toSave.size(); ++i) {
    console.progress().advance(1);
    const std::string& path = selection->toSave[i];
    // Listed paths all begin with the working folder; only that prefix goes.
    const std::string key =
        path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
    if (!reused[i].empty()) {
      tree[key] = reused[i];
      continue;
    }
    Result<std::string> content = os.readFile(path);
    if (!content.ok()) {
      console.plainLine({"file error:", content.status().message()});
      continue;
    }
    const uint64_t digest = contentDigest(*content);
    std::string name = index.find(*content, digest);
    if (name.empty()) {
      name = index.nextName();
      Result<std::string> temp = blobs.stage(*content, os.join(files, name));
      if (!temp.ok()) return temp.status();
      index.add(name, *temp, *content, digest);
    }
    tree[key] = name;
  }
  if (Status s = blobs.commit(); !s.ok()) return s;

  StagedFiles treeFile(os, storePath);
  Result<std::string> t =
      treeFile.stage(writeTree(tree), treeFilePath(os, storePath, saveStampName));
  if (!t.ok()) return t.status();
  if (Status s = treeFile.commit(); !s.ok()) return s;

  log->push_back(LogEntry{formatDateTime(os, toWriteDT), msg, saveStampName});
  StagedFiles logFile(os, storePath);
  Result<std::string> l = logFile.stage(writeLog(*log), logFilePath(os, storePath));
  if (!l.ok()) return l.status();
  return logFile.commit();
}

Status innerWrite(Platform& os, Console& console, const std::string& msg,
                  const std::string& inFolder, const std::string& storePath,
                  const std::string& saveStampName) {
  return innerWriteWithDT(os, console, msg, inFolder, storePath, saveStampName, os.nowUnix());
}

}  // namespace tmbr
