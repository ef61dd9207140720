#include "core/store/save_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/parallel.h"
#include "base/runs.h"
#include "base/text.h"
#include "base/text_blocks.h"
#include "core/console.h"
#include "core/locations.h"
#include "core/selection/file_selection.h"
#include "core/store/blob_digests.h"
#include "core/store/blob_index.h"
#include "core/store/blob_kinds.h"
#include "core/store/store.h"
#include "core/store/work_cache.h"
#include "core/whole_file.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

constexpr const char* kTempPrefix = ".tmp-";

// A temporary file that vanished before its rename was removed by another
// program writing the same store.
Status lostRaceOr(const Status& s) {
  if (!s.isNotFound()) return s;
  return Status::Failure("another program changed the store at the same time");
}

// Temporary files live in the store folder itself: on the same file system
// as their final places, and outside the files folder, whose entries are the
// blobs and are counted for numbering.
class StagedFiles {
 public:
  StagedFiles(Platform& os, std::string storePath) : os_(os), storePath_(std::move(storePath)) {}

  // Writes `data` under a fresh temporary name; returns that name, which
  // lives until the files are committed.
  Result<std::string_view> stage(std::string_view data, std::string finalPath) {
    std::string temp = os_.join(storePath_, kTempPrefix + UntestedRandomString(20));
    Result<std::unique_ptr<WholeFile>> file =
        WholeFile::create(os_, std::move(temp), std::move(finalPath), kFileMode);
    if (!file.ok()) return file.status();
    staged_.push_back(std::move(*file));
    WholeFile& f = *staged_.back();
    Status s = f.append(data);
    // Flushed together in commit(); its writing begins now, beside the
    // work done before then.
    if (s.ok()) f.out().startWriteBack();
    if (s.ok()) s = f.finish(/*sync=*/false);
    if (!s.ok()) return s;
    return std::string_view(f.tempPath());
  }

  // Flushes every staged file, then renames each into place and flushes the
  // folders that received them.
  Status commit() {
    std::vector<std::string> temps;
    for (const auto& f : staged_) temps.push_back(f->tempPath());
    if (Status s = os_.syncFiles(temps); !s.ok()) return lostRaceOr(s);
    std::vector<std::string> folders;
    for (const auto& f : staged_) {
      if (Status r = f->moveIntoPlace(); !r.ok()) return lostRaceOr(r);
      std::string folder = os_.dir(f->finalPath());
      if (folders.empty() || folders.back() != folder) folders.push_back(folder);
    }
    staged_.clear();
    moved_ = true;
    for (const std::string& f : folders) {
      if (Status s = os_.syncFolder(f); !s.ok()) return s;
    }
    return Status::Ok();
  }

  // True once every staged file is in place (a later failure was a flush).
  bool moved() const { return moved_; }

 private:
  Platform& os_;
  std::string storePath_;
  std::vector<std::unique_ptr<WholeFile>> staged_;  // a failed save removes what is left
  bool moved_ = false;
};

// The blobs of a save, staged as StagedFiles stages files, but kept as
// nothing more than their names: a blob's temporary name is made from its
// own name, so a save of many new files holds no list of paths.
class StagedBlobs {
 public:
  StagedBlobs(Platform& os, const std::string& storePath)
      : os_(os),
        tempPrefix_(os.join(storePath, kTempPrefix + UntestedRandomString(20) + "-")),
        files_(filesFolderPath(os, storePath)) {}
  // Removes what was staged and not moved.
  ~StagedBlobs() {
    for (size_t i = moved_; i < names_.size(); ++i) (void)os_.removeAll(tempPath(names_[i]));
  }
  StagedBlobs(const StagedBlobs&) = delete;
  StagedBlobs& operator=(const StagedBlobs&) = delete;

  // Where blob `name` is until it is moved into the files folder.
  std::string tempPath(std::string_view name) const { return tempPrefix_ + std::string(name); }

  // Writes `data` as blob `name`, under its temporary name.
  Status stage(std::string_view data, std::string_view name) {
    Result<std::unique_ptr<WholeFile>> file =
        WholeFile::create(os_, tempPath(name), os_.join(files_, name), kFileMode);
    if (!file.ok()) return file.status();
    Status s = (*file)->append(data);
    if (s.ok()) s = (*file)->finish(/*sync=*/false);  // flushed together in commit()
    if (!s.ok()) return s;
    (*file)->release();
    names_.push_back(texts_.keep(name));
    return Status::Ok();
  }

  // Flushes every staged blob, then moves each into its place, never over
  // another file (a name taken meanwhile is a lost race), and flushes the
  // files folder.
  Status commit() {
    if (names_.empty()) return Status::Ok();
    if (Status s =
            os_.syncFilesNamed(names_.size(), [this](size_t i) { return tempPath(names_[i]); });
        !s.ok()) {
      return lostRaceOr(s);
    }
    for (; moved_ < names_.size(); ++moved_) {
      const std::string finalPath = os_.join(files_, names_[moved_]);
      Result<bool> moved = os_.renameIfFree(tempPath(names_[moved_]), finalPath);
      if (!moved.ok()) return lostRaceOr(moved.status());
      if (!*moved) {
        return Status::Failure("another program wrote " + finalPath +
                               " into the store at the same time");
      }
    }
    return os_.syncFolder(files_);
  }

 private:
  Platform& os_;
  std::string tempPrefix_;
  std::string files_;
  TextBlocks texts_;
  std::vector<std::string_view> names_;  // in the order staged
  size_t moved_ = 0;                     // names_[0, moved_) are in place
};

// The files a save stores, read in order on a second thread ahead of the
// loop that stores them, so that reading one file and writing the blob of
// the one before go on at once. At most about kAheadBytes of read files wait
// (always at least one file).
class FilesReadAhead {
 public:
  struct Read {
    Result<std::optional<std::string>> content;  // as readProjectFile gives it
    uint64_t digest = 0;                         // of the content, when there is one
  };

  // Reads `paths[i]` for every i in `which`, in that order.
  FilesReadAhead(Platform& os, const std::vector<std::string>& paths, std::vector<size_t> which)
      : os_(os), paths_(paths), which_(std::move(which)), reader_([this] { run(); }) {}
  ~FilesReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  FilesReadAhead(const FilesReadAhead&) = delete;
  FilesReadAhead& operator=(const FilesReadAhead&) = delete;

  // The read of `paths[i]`: the next file to read, in order.
  Read take(size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty(); });
    std::pair<size_t, Read> front = std::move(ready_.front());
    ready_.pop_front();
    readyBytes_ -= bytesOf(front.second);
    lock.unlock();
    changed_.notify_all();
    if (front.first == i) return std::move(front.second);
    // Never so while the caller takes the files in order; read here rather
    // than use another file's bytes.
    return readOne(os_, paths_[i]);
  }

 private:
  static constexpr size_t kAheadBytes = size_t{2} << 20;

  static Read readOne(Platform& os, const std::string& path) {
    Read r{readProjectFile(os, path), 0};
    if (r.content.ok() && *r.content) r.digest = contentDigest(**r.content);
    return r;
  }
  static size_t bytesOf(const Read& r) {
    return r.content.ok() && *r.content ? (*r.content)->size() : 0;
  }

  void run() {
    for (const size_t i : which_) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock,
                      [this] { return stopped_ || ready_.empty() || readyBytes_ < kAheadBytes; });
        if (stopped_) return;
      }
      Read r = readOne(os_, paths_[i]);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        readyBytes_ += bytesOf(r);
        ready_.emplace_back(i, std::move(r));
      }
      changed_.notify_all();
    }
  }

  Platform& os_;
  const std::vector<std::string>& paths_;
  const std::vector<size_t> which_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<size_t, Read>> ready_;
  size_t readyBytes_ = 0;
  bool stopped_ = false;
  std::jthread reader_;  // last: joined before the rest goes
};

// What a failed save says: that nothing was saved and why, in the words of
// the failure but without the name of a temporary file, which means nothing
// to the user ("no space left on device", say).
Status nothingSaved(Platform& os, const std::string& storePath, const Status& s) {
  // The host's texts read "<call> <path>: <what happened>".
  std::string cause = s.message();
  const std::string temporary = os.join(storePath, kTempPrefix);
  const size_t path = cause.find(' ') + 1;
  const size_t after = cause.find(": ", path);
  if (path != 0 && after != std::string::npos &&
      cause.compare(path, temporary.size(), temporary) == 0) {
    cause = cause.substr(after + 2);
  }
  return Status::Failure("nothing was saved: writing to the store " + storePath +
                         " failed: " + cause);
}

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
// save writes, so the first match in blob order is the same either way. A
// file that the working-file cache knows to hold a blob's bytes is not read.
// A stored blob found for a file, and what the index knows of it when the
// cache told it (else the index is asked once the save's blobs are in place).
struct FoundBlob {
  std::string name;
  BlobIndex::Known known;
};

std::vector<FoundBlob> findStoredBlobs(Platform& os, BlobIndex& index, const WorkCache& cache,
                                       const ToSaveFiles& selection, const std::string& prefix) {
  const std::vector<std::string>& paths = selection.toSave;
  const std::vector<uint64_t>& sizes = selection.toSaveSizes;
  std::vector<FoundBlob> found(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) {
      if (i < selection.toSaveStates.size()) {
        const WorkCache::Held held = cache.knownBlob(
            std::string_view(paths[i]).substr(prefix.size()), selection.toSaveStates[i]);
        if (!held.blob.empty()) {
          std::optional<std::string> first =
              index.firstHolding(held.blob, held.blobStamp, &found[i].known);
          if (first) {
            found[i].name = std::move(*first);
            continue;
          }
        }
      }
      // No stored blob of the size the walk saw: nothing to read here (a file
      // that changed size since is read and searched again one by one).
      if (i < sizes.size() && !index.hasBlobOfSize(sizes[i])) continue;
      Result<std::optional<std::string>> content = readProjectFile(os, paths[i]);
      if (!content.ok() || !*content) continue;
      std::optional<std::string> match = index.findQuietly(**content, contentDigest(**content));
      if (match) found[i].name = std::move(*match);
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

  // The blobs are listed, and what the caches know of the last save point
  // and of the blobs is read, on a second thread while the folder is walked
  // (a jthread joins wherever this returns). What this save learns is known
  // as of before the walk.
  const int64_t started = os.nowNs();
  std::optional<WorkCache> lastCache;
  BlobDigests digests;
  // What making the blob index printed, shown after the walk's lines.
  std::string indexPrinted;
  Console indexConsole([&indexPrinted](std::string_view t) { indexPrinted.append(t); },
                       console.colour());
  // Made on the second thread. Let go, with the digests and the blobs found,
  // once the save's blobs are in place and the next working-file cache knows
  // their states.
  std::optional<BlobIndex> index;
  std::jthread lister([&] {
    BlobListing listedBlobs;
    // The files folder first: the working-file cache vouches for the blobs
    // it noted while the folder is in the state it kept, or while a blob is
    // the file it noted (WorkCache::vouchForBlobs); their sizes and states
    // are then taken from it instead of a look at each.
    const BlobsFolderLook blobsFolder = lookAtBlobsFolder(os, storePath);
    if (!log->empty()) {
      const std::string& last = log->back().name;
      // Only the tree's digest is needed here: it is read a piece at a time.
      Result<uint64_t> lastTree = isPlainName(last)
                                      ? fileContentDigest(os, treeFilePath(os, storePath, last))
                                      : Result<uint64_t>(Status::NotFound(last));
      if (lastTree.ok()) lastCache = WorkCache::load(os, storePath, last, *lastTree, started);
    }
    if (lastCache && lastCache->loaded()) {
      listedBlobs = listBlobKinds(os, storePath);
      lastCache->vouchForBlobs(blobsFolder.stamp, &listedBlobs);
      lastCache->forEachVouchedBlob(
          [&](std::string_view blob, const WorkCache::NotedBlob& noted, uint64_t size) {
            listedBlobs.takeState(blob, size, noted.stamp, noted.fileId);
          });
      listedBlobs.lookAtTheRest(os, filesFolderPath(os, storePath));
    } else {
      listedBlobs = listBlobs(os, storePath);
    }
    digests = BlobDigests::load(os, storePath);
    index.emplace(os, indexConsole, storePath, &digests, listedBlobs);
  });
  Result<ToSaveFiles> selection = getToSaveFiles(os, console, inFolder);
  lister.join();
  if (!selection.ok()) return selection.status();
  console.write(indexPrinted);
  index->reportTo(console);

  StagedBlobs blobs(os, storePath);
  index->readAddedAt([&blobs](const std::string& name) { return blobs.tempPath(name); });
  const WorkCache none;
  std::vector<FoundBlob> reused =
      findStoredBlobs(os, *index, lastCache ? *lastCache : none, *selection, prefix);
  lastCache.reset();  // all it knew is in `reused` now
  index->reserveForAdditions(static_cast<size_t>(std::count_if(
      reused.begin(), reused.end(), [](const FoundBlob& f) { return f.name.empty(); })));
  // The tree's members, each with the file it was made for (by index),
  // sorted by key once all are known: far smaller than a Tree.
  struct Member {
    std::string_view key;  // in the file's path, which the selection keeps
    std::string blob;
    size_t file = 0;
    BlobIndex::Known known;  // when the cache told it
  };
  std::vector<Member> tree;
  tree.reserve(selection->toSave.size());
  console.progress().stage("Saving", selection->toSave.size());
  // The files no stored blob was found for are read ahead.
  std::vector<size_t> toRead;
  for (size_t i = 0; i < reused.size(); ++i) {
    if (reused[i].name.empty()) toRead.push_back(i);
  }
  std::optional<FilesReadAhead> ahead(std::in_place, os, selection->toSave, std::move(toRead));
  for (size_t i = 0; i < selection->toSave.size(); ++i) {
    console.progress().advance(1);
    const std::string& path = selection->toSave[i];
    // Listed paths all begin with the working folder; only that prefix goes.
    std::string_view key = path;
    if (path.compare(0, prefix.size(), prefix) == 0) key.remove_prefix(prefix.size());
    if (!reused[i].name.empty()) {
      tree.push_back(Member{key, std::move(reused[i].name), i, reused[i].known});
      continue;
    }
    FilesReadAhead::Read read = ahead->take(i);
    if (!read.content.ok()) {
      console.plainLine({"file error:", read.content.status().message()});
      continue;
    }
    if (!*read.content) continue;  // grown past the size limit since the walk: a large file now
    const std::string& content = **read.content;
    const uint64_t digest = read.digest;
    std::string name = index->find(content, digest);
    if (name.empty()) {
      name = index->nextName();
      if (Status staged = blobs.stage(content, name); !staged.ok()) {
        return nothingSaved(os, storePath, staged);
      }
      index->add(name, content, digest);
    }
    tree.push_back(Member{key, std::move(name), i, {}});
  }
  ahead.reset();
  std::vector<FoundBlob>().swap(reused);
  // In key order, each key once (the last, as a Tree would keep it).
  // (The walk's order is mostly key order already.)
  const auto byKey = [](const Member& a, const Member& b) { return a.key < b.key; };
  sortMostlySorted(tree, byKey);
  keepLastOfRuns(tree, [](const Member& a, const Member& b) { return a.key == b.key; });

  // The tree file is written, and its writing to the disk begun, while the
  // blobs are flushed; it is put in place after them.
  StagedFiles treeFile(os, storePath);
  std::string treeText = writeTree(tree.size(), [&tree](size_t j) {
    return TreeMember{tree[j].key, tree[j].blob};
  });
  const uint64_t treeDigest = contentDigest(treeText);
  Result<std::string_view> t = treeFile.stage(treeText, treeFilePath(os, storePath, saveStampName));
  std::string().swap(treeText);
  if (!t.ok()) return nothingSaved(os, storePath, t.status());

  if (Status s = blobs.commit(); !s.ok()) {
    return nothingSaved(os, storePath, s);
  }
  index->noteWritten();
  // What the working-file cache of the new save point will say: each file
  // in the state the walk saw, with its blob. The notes point into the
  // tree and the walk's states, which both stay until the cache is written.
  WorkCache nextCache = WorkCache::empty(selection->startedNs);
  nextCache.reserveNotes(tree.size());
  for (const Member& m : tree) {
    if (m.file >= selection->toSaveStates.size()) continue;
    const BlobIndex::Known blob = m.known.stamp != 0 ? m.known : index->knownOf(m.blob);
    if (blob.stamp != 0) {
      nextCache.noteKept(m.key, m.blob, blob.stamp, &selection->toSaveStates[m.file], blob.fileId);
    }
  }
  index.reset();

  // The caches are written on a second thread while the tree and the log
  // go to the disk; the working-file cache replaces the last one only once
  // the log names the new save point. (Declared before the gate, so that
  // the gate opens, whichever way this returns, before the thread is joined.)
  std::optional<std::jthread> cacheWriter;
  struct Gate {
    std::promise<bool> promise;
    bool set = false;
    void open(bool logMoved) {
      if (!set) promise.set_value(logMoved);
      set = true;
    }
    ~Gate() { open(false); }
  } gate;
  cacheWriter.emplace([&, logMoved = gate.promise.get_future()]() mutable {
    digests.save(os, storePath);
    digests = BlobDigests{};
    nextCache.save(os, storePath, saveStampName, treeDigest, 0,
                   [&logMoved] { return logMoved.get(); });
  });

  if (Status s = treeFile.commit(); !s.ok()) return nothingSaved(os, storePath, s);

  const bool firstSave = log->empty();
  log->push_back(LogEntry{formatDateTime(os, toWriteDT), msg, saveStampName});
  StagedFiles logFile(os, storePath);
  Result<std::string_view> l = logFile.stage(writeLog(*log), logFilePath(os, storePath));
  if (!l.ok()) return nothingSaved(os, storePath, l.status());
  Status s = logFile.commit();
  // A first save made the store folder: its entry in the folder above must
  // reach the disk too, or a power cut could lose the whole store.
  if (s.ok() && firstSave) s = os.syncFolder(os.dir(storePath));
  gate.open(logFile.moved());
  if (s.ok()) return s;
  if (!logFile.moved()) return nothingSaved(os, storePath, s);
  return Status::Failure(saveStampName +
                         " was saved, but may not have reached the disk: " + s.message());
}

Status innerWrite(Platform& os, Console& console, const std::string& msg,
                  const std::string& inFolder, const std::string& storePath,
                  const std::string& saveStampName) {
  return innerWriteWithDT(os, console, msg, inFolder, storePath, saveStampName, os.nowUnix());
}

}  // namespace tmbr
