// A platform that forwards every call to the host; tests override the calls
// they want to change (environment, failures, path style).
#pragma once

#include <map>

#include "platform/platform.h"

namespace tmbr::testing {

// The optional fields and env are looked at on each call, so a test can change them between calls;
// nothing locks them, so they must not change while other threads use the platform. Calls with no
// override here, such as mapFile, run Platform's own code on this object.
class ForwardingPlatform : public Platform {
 public:
  // Keeps a reference only, so a base that is passed in must outlive this object.
  explicit ForwardingPlatform(Platform& base = Platform::host()) : base_(base) {}

  // The user's cache folder, when set: every store's caches go there.
  std::optional<std::string> cacheFolder;
  // Environment values that replace (or, with nullopt, remove) the host's.
  std::map<std::string, std::optional<std::string>> env;
  // Also decides which variable homeFolder() looks up. Calls that reach the disk still get their
  // paths unchanged.
  std::optional<PathStyle> style;
  // A clock that stands still, and the local time it shows, when set.
  std::optional<std::chrono::system_clock::time_point> fixedNow;
  // Returned whatever time is asked for, and not derived from fixedNow: a test that needs the two
  // to agree sets both.
  std::optional<LocalTime> fixedLocalTime;

  PathStyle pathStyle() const override { return style ? *style : base_.pathStyle(); }
  std::vector<std::string> commandLineWords(int argc, char** argv) override {
    return base_.commandLineWords(argc, argv);
  }
  // An entry in env settles the answer: nullopt or an empty value is a failure and does not fall
  // back to the host. Only when there is no entry is base_ asked.
  Result<std::string> homeFolder() override {
    auto it = env.find(homeVariable());
    if (it != env.end()) {
      if (!it->second || it->second->empty()) return Status::Failure("home folder not set");
      return *it->second;
    }
    return base_.homeFolder();
  }
  // An entry holding nullopt reads as an unset variable, while an empty value is returned as it
  // is, unlike in homeFolder(). Names must match exactly, case included.
  std::optional<std::string> getEnv(const std::string& name) override {
    auto it = env.find(name);
    if (it != env.end()) return it->second;
    return base_.getEnv(name);
  }
  Result<std::string> currentFolder() override { return base_.currentFolder(); }
  std::string tempFolder() override { return base_.tempFolder(); }
  // base_ knows nothing of env, so entries there do not move this folder; only cacheFolder does.
  Result<std::string> userCacheFolder() override {
    if (cacheFolder) return *cacheFolder;
    return base_.userCacheFolder();
  }
  std::chrono::system_clock::time_point now() override {
    return fixedNow ? *fixedNow : base_.now();
  }
  LocalTime localTime(int64_t t) override {
    return fixedLocalTime ? *fixedLocalTime : base_.localTime(t);
  }
  bool hostSupportsColour() override { return base_.hostSupportsColour(); }
  bool stderrIsTerminal() override { return base_.stderrIsTerminal(); }
  bool stdoutIsTerminal() override { return base_.stdoutIsTerminal(); }
  void enableVirtualTerminal() override { base_.enableVirtualTerminal(); }
  void writeStdout(std::string_view t) override { base_.writeStdout(t); }
  void writeStderr(std::string_view t) override { base_.writeStderr(t); }
  Result<FileInfo> stat(const std::string& p) override { return base_.stat(p); }
  Result<FileInfo> lstat(const std::string& p) override { return base_.lstat(p); }
  Result<std::vector<std::string>> listFolder(const std::string& p) override {
    return base_.listFolder(p);
  }
  // Made of this platform's own listFolder and (l)stat, so that a fault a
  // test puts into either shows in the listing too.
  Result<std::vector<FolderEntry>> listFolderInfo(const std::string& p, bool follow) override {
    Result<std::vector<std::string>> names = listFolder(p);
    // Only a failed listing fails the whole call; a failed look at one entry is kept in that
    // entry's error, and the others still come back.
    if (!names.ok()) return names.status();
    std::vector<FolderEntry> entries;
    for (std::string& n : *names) {
      // Has to be built before the name is moved into the entry below.
      const std::string full = join(p, n);
      // With follow set, a link to nothing gives an error; without it, the link itself is
      // described.
      Result<FileInfo> info = follow ? stat(full) : lstat(full);
      FolderEntry e{std::move(n), {}, {}};
      if (info.ok()) {
        e.info = *info;
      } else {
        e.error = info.status();
      }
      entries.push_back(std::move(e));
    }
    return entries;
  }
  Result<std::string> readFile(const std::string& p) override { return base_.readFile(p); }
  Result<std::unique_ptr<ReadableFile>> openRead(const std::string& p) override {
    return base_.openRead(p);
  }
  // The file returned is the base's own object, so later writes to it bypass this platform. A test
  // that wants those to fail must wrap the file, as File in faulty_platform.h does.
  Result<std::unique_ptr<WritableFile>> openWrite(const std::string& p, uint32_t m) override {
    return base_.openWrite(p, m);
  }
  Result<std::unique_ptr<WritableFile>> createNew(const std::string& p, uint32_t m) override {
    return base_.createNew(p, m);
  }
  Status makeFolders(const std::string& p, uint32_t m) override { return base_.makeFolders(p, m); }
  Status removeAll(const std::string& p) override { return base_.removeAll(p); }
  Status removeEmptyFolder(const std::string& p) override { return base_.removeEmptyFolder(p); }
  Status rename(const std::string& f, const std::string& t) override { return base_.rename(f, t); }
  Result<bool> renameIfFree(const std::string& f, const std::string& t) override {
    return base_.renameIfFree(f, t);
  }
  Status syncFiles(const std::vector<std::string>& p) override { return base_.syncFiles(p); }
  Status syncFolder(const std::string& p) override { return base_.syncFolder(p); }
  Status setMode(const std::string& p, uint32_t m) override { return base_.setMode(p, m); }
  Result<std::string> readLink(const std::string& p) override { return base_.readLink(p); }
  Result<std::string> realPath(const std::string& p) override { return base_.realPath(p); }
  // Follows the base's treatment of names, whatever style says.
  std::string nameKey(std::string_view p) override { return base_.nameKey(p); }
  Result<std::unique_ptr<FileLock>> tryLockFile(const std::string& p, LockMode m) override {
    return base_.tryLockFile(p, m);
  }
  // Goes to base_ even while fixedNow is set, so now() shows no time passing across a pause.
  void pause(std::chrono::milliseconds d) override { base_.pause(d); }
  Result<std::vector<Partition>> listPartitions() override { return base_.listPartitions(); }
  // The spec is passed on as given; values replaced in env are not added to it.
  Result<int> runProcess(const ProcessSpec& s) override { return base_.runProcess(s); }
  Result<HttpResponse> httpGet(const std::string& url, size_t maxBody) override {
    return base_.httpGet(url, maxBody);
  }

 protected:
  // Asks the virtual pathStyle() rather than reading style, so a subclass that overrides the
  // former changes the variable too.
  std::string homeVariable() const {
    return pathStyle() == PathStyle::kWindows ? "USERPROFILE" : "HOME";
  }
  // Open to subclasses, which can call it to reach the host past the overrides and settings above.
  Platform& base_;
};

}  // namespace tmbr::testing
