// A platform whose disk stops accepting anything after a given number of
// changes, as when the power goes or the process is killed: every later
// write, rename, flush or removal fails and nothing after it reaches the disk.
#pragma once

#include <atomic>

#include "forwarding_platform.h"

namespace tmbr::testing {

class FaultyPlatform : public ForwardingPlatform {
 public:
  explicit FaultyPlatform(long changesAllowed) : budget_(changesAllowed) {}

  bool failed() const { return budget_ < 0; }

  Result<std::unique_ptr<WritableFile>> openWrite(const std::string& p, uint32_t m) override {
    if (!spend()) return crashed();
    auto f = base_.openWrite(p, m);
    if (!f.ok()) return f.status();
    return std::unique_ptr<WritableFile>(new File(*this, std::move(*f)));
  }
  Result<std::unique_ptr<WritableFile>> createNew(const std::string& p, uint32_t m) override {
    if (!spend()) return crashed();
    auto f = base_.createNew(p, m);
    if (!f.ok()) return f.status();
    return std::unique_ptr<WritableFile>(new File(*this, std::move(*f)));
  }
  Status makeFolders(const std::string& p, uint32_t m) override {
    return spend() ? base_.makeFolders(p, m) : crashed();
  }
  Status removeAll(const std::string& p) override {
    return spend() ? base_.removeAll(p) : crashed();
  }
  Status removeEmptyFolder(const std::string& p) override {
    return spend() ? base_.removeEmptyFolder(p) : crashed();
  }
  Status rename(const std::string& f, const std::string& t) override {
    return spend() ? base_.rename(f, t) : crashed();
  }
  Result<bool> renameIfFree(const std::string& f, const std::string& t) override {
    if (!spend()) return crashed();
    return base_.renameIfFree(f, t);
  }
  Status syncFiles(const std::vector<std::string>& p) override {
    return spend() ? base_.syncFiles(p) : crashed();
  }
  Status syncFolder(const std::string& p) override {
    return spend() ? base_.syncFolder(p) : crashed();
  }

 private:
  class File : public WritableFile {
   public:
    File(FaultyPlatform& owner, std::unique_ptr<WritableFile> f)
        : owner_(owner), f_(std::move(f)) {}
    Status append(std::string_view d) override {
      if (!owner_.spend()) {
        // A crash in the middle of a write leaves part of it behind.
        (void)f_->append(d.substr(0, d.size() / 2));
        return crashed();
      }
      return f_->append(d);
    }
    Status sync() override { return owner_.spend() ? f_->sync() : crashed(); }
    Status close() override { return f_->close(); }

   private:
    FaultyPlatform& owner_;
    std::unique_ptr<WritableFile> f_;
  };

  static Status crashed() { return Status::Failure("injected crash"); }
  bool spend() { return --budget_ >= 0; }
  // Spent by every thread of a command (a save writes its caches on one of
  // its own).
  std::atomic<long> budget_;
};

}  // namespace tmbr::testing
